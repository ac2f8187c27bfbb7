// Rounding to the nearest integer, halves to the even neighbour.
#pragma once

#include <cmath>

namespace vantrel {

// 2.5 -> 2, 3.5 -> 4, -0.5 -> -0. Uses the default rounding mode, which nothing in
// the program changes. Never use std::round (halves away from zero) where this is meant.
inline double roundHalfEven(double value) {
    return std::nearbyint(value);
}

} // namespace vantrel
