#include "Base/Utf8.h"

#include <cstdint>

namespace vantrel {

namespace {
// The length of the well-formed sequence at `i`, or 0 when the bytes there do
// not start one; then `*subpart` is the length of the maximal subpart to replace.
std::size_t sequenceAt(std::string_view s, std::size_t i, std::size_t* subpart) {
    auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t lead = byte(i);
    if (lead < 0x80)
        return 1;

    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xbf; // allowed range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0)
            low = 0xa0; // no overlong forms
        if (lead == 0xed)
            high = 0x9f; // no surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0)
            low = 0x90; // no overlong forms
        if (lead == 0xf4)
            high = 0x8f; // nothing above U+10FFFF
    } else {
        *subpart = 1;
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const std::uint8_t lo = k == 1 ? low : 0x80;
        const std::uint8_t hi = k == 1 ? high : 0xbf;
        if (i + k >= s.size() || byte(i + k) < lo || byte(i + k) > hi) {
            *subpart = k;
            return 0;
        }
    }
    return length;
}
} // namespace

bool isValidUtf8(std::string_view bytes) {
    std::size_t subpart = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = sequenceAt(bytes, i, &subpart);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::string repairUtf8(std::string_view bytes) {
    if (isValidUtf8(bytes))
        return std::string(bytes);
    static constexpr std::string_view replacement = "\xef\xbf\xbd";
    std::string out;
    out.reserve(bytes.size() + 8);
    std::size_t subpart = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = sequenceAt(bytes, i, &subpart);
        if (n == 0) {
            out += replacement;
            i += subpart;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string_view cutUtf8(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes)
        return text;
    std::size_t end = maxBytes;
    // Step back over continuation bytes to the start of the character that is cut.
    while (end > 0 && (static_cast<std::uint8_t>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

} // namespace vantrel
