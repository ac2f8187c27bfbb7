// The one text form of a double that stored files and peers read.
#pragma once

#include <string>

namespace vantrel {

// The shortest digits that read back as `value`. Magnitudes from 1e-4 up to 2^53 are
// decimal with at least one fractional digit ("5.0", "2.5", "0.0001",
// "9007199254740992.0"); others are exponential with a signed exponent of at least two
// digits ("1e-05", "1e+16", "1.5e-07"). Specials: "-0.0", "inf", "-inf", "nan".
std::string formatDouble(double value);

} // namespace vantrel
