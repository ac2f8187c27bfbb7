// Numbers written as the original platform writes a double.
#pragma once

#include <string>

namespace vantrel {

// The shortest digits that read back as `value`, laid out as the original platform
// describes a double: decimal with at least one fractional digit ("5.0", "2.5",
// "0.0001", "9007199254740992.0") for magnitudes from 1e-4 up to 2^53, otherwise
// exponential with a signed exponent of at least two digits ("1e-05", "1e+16",
// "1.5e-07"); "-0.0", "inf", "-inf", "nan".
std::string formatDouble(double value);

} // namespace vantrel
