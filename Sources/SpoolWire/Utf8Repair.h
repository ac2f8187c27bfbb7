// UTF-8 checking and repair for text that comes from outside (command-line
// arguments, names).
#pragma once

#include <string>
#include <string_view>

namespace vantrel::SpoolWire {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// The text with every ill-formed sequence replaced by U+FFFD, one replacement
// per maximal subpart (the practice of the Unicode standard, also Python's
// bytes.decode("utf-8", "replace")). Valid text comes back unchanged.
std::string repairUtf8(std::string_view bytes);

} // namespace vantrel::SpoolWire
