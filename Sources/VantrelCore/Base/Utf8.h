// UTF-8 checks, repair and cutting, for text that comes from outside (command-line
// arguments, names, printer messages). The CUPS backend uses them too.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel {

// Whether bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// U+FFFD in place of every ill-formed sequence, one per maximal subpart (the practice
// of the Unicode standard, also Python's bytes.decode("utf-8", "replace")). Valid text
// comes back unchanged.
std::string repairUtf8(std::string_view bytes);

// The longest prefix of `text` of at most `maxBytes` bytes that does not end inside
// a character. `text` should be valid UTF-8.
std::string_view cutUtf8(std::string_view text, std::size_t maxBytes);

} // namespace vantrel
