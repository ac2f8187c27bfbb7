// UTF-8 checks, repair and cutting.
//
// The check and the repair are shared with the CUPS backend, which links only
// SpoolWire; they live there and are offered here under the core's namespace.
#pragma once

#include "SpoolWire/Utf8Repair.h"

#include <cstddef>
#include <string_view>

namespace vantrel {

// Whether bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
using SpoolWire::isValidUtf8;
// U+FFFD in place of every ill-formed sequence, one per maximal subpart (the same
// result as Python's bytes.decode("utf-8", "replace")).
using SpoolWire::repairUtf8;

// The longest prefix of `text` of at most `maxBytes` bytes that does not end inside
// a character. `text` should be valid UTF-8.
std::string_view cutUtf8(std::string_view text, std::size_t maxBytes);

} // namespace vantrel
