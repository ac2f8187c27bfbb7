// Byte arrays and hexadecimal text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Lower-case hexadecimal, two characters a byte.
std::string toHex(ByteView bytes);
// The value of one hexadecimal digit (either case); -1 for any other character.
int hexDigitValue(char c);
// Parses hexadecimal text of even length (either case); nothing for anything else.
std::optional<Bytes> fromHex(std::string_view text);

inline Bytes toBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}
inline std::string toString(ByteView bytes) {
    return std::string(bytes.begin(), bytes.end());
}
inline ByteView view(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace vantrel
