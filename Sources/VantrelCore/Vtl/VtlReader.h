// A cursor over one frame payload. Fields are little-endian; a read that needs
// more bytes than remain fails with VtlFormatError "VTL frame too short" and
// leaves the cursor where it was.
#pragma once

#include "Base/Bytes.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vantrel {

class VtlReader {
public:
    explicit VtlReader(ByteView payload) : p_(payload) {}

    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    // Exactly `n` raw bytes; a negative count counts as too short.
    Bytes bytes(long n);
    // Exactly N raw bytes, as a key, a code or a fingerprint of that size is kept.
    template <std::size_t N> std::array<std::uint8_t, N> array() {
        std::array<std::uint8_t, N> out{};
        const std::uint8_t* b = take(N);
        std::copy(b, b + N, out.begin());
        return out;
    }
    // A length byte and that many bytes of UTF-8; invalid sequences become U+FFFD.
    // When the text is missing, the length byte stays consumed.
    std::string str();
    // Exactly `n` bytes taken as UTF-8 text, repaired as for str().
    std::string text(long n);
    // Everything from the cursor to the end.
    Bytes rest();

    std::size_t remaining() const { return p_.size() - at_; }
    std::size_t position() const { return at_; }

private:
    const std::uint8_t* take(std::size_t n);

    ByteView p_;
    std::size_t at_ = 0;
};

} // namespace vantrel
