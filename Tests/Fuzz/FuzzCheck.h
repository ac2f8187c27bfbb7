// Stops a fuzz target where a property it checks does not hold: libFuzzer, and the seed driver of
// builds without it, report the abort with the input that broke it.
#pragma once

#include <cstdlib>

namespace vantrel::fuzz {

inline void check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace vantrel::fuzz
