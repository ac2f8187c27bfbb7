// Three-part firmware versions ("2.4.1", optionally "v2.4.1") as printers, release
// manifests, the update drive and the app itself write them.
//
// The parser is strict: exactly three dot-separated pieces of 1 to 9 ASCII digits
// (leading zeros allowed), one optional leading "v" or "V", nothing trimmed. The
// comparison is numeric piece by piece, so 2.0.10 is above 2.0.9.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace vantrel::FwVersion {

using Parts = std::array<int, 3>; // major, minor, patch

// None for a text that is not a version (the empty text included).
std::optional<Parts> parse(std::string_view text);
// -1, 0 or 1 as `a` is below, equal to or above `b`; none when either does not parse.
std::optional<int> compare(std::string_view a, std::string_view b);
inline bool isValid(std::string_view text) {
    return parse(text).has_value();
}

} // namespace vantrel::FwVersion
