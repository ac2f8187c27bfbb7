/*
 * Reads the fields of a payload in order, with every fixed-size or counted read going through
 * take, which checks the length before it moves the cursor. The typed reads then assemble or copy
 * the bytes it points to.
 */
#include "Vtl/VtlReader.h"

#include "Base/Utf8.h"
#include "Vtl/VtlErrors.h"

namespace vantrel {

namespace {

[[noreturn]] void tooShort() {
    throw VtlFormatError("VTL frame too short");
}

} // namespace

const std::uint8_t* VtlReader::take(std::size_t n) {
    // Comparing with what remains avoids at_ + n, which could wrap around for a huge n.
    if (n > remaining())
        tooShort();
    const std::uint8_t* at = p_.data() + at_;
    at_ += n;
    return at;
}

std::uint8_t VtlReader::u8() {
    return *take(1);
}

std::uint16_t VtlReader::u16() {
    const std::uint8_t* b = take(2);
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

std::uint32_t VtlReader::u32() {
    const std::uint8_t* b = take(4);
    // Each byte is widened before its shift; as a signed int, 0x80 << 24 would reach the sign bit.
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

Bytes VtlReader::bytes(long n) {
    if (n < 0)
        tooShort();
    const std::uint8_t* b = take(static_cast<std::size_t>(n));
    return Bytes(b, b + n);
}

std::string VtlReader::str() {
    // One length byte limits the text to 255 bytes.
    std::size_t n = u8();
    return text(static_cast<long>(n));
}

std::string VtlReader::text(long n) {
    if (n < 0)
        tooShort();
    const std::uint8_t* b = take(static_cast<std::size_t>(n));
    return repairUtf8(std::string_view(reinterpret_cast<const char*>(b), static_cast<std::size_t>(n)));
}

Bytes VtlReader::rest() {
    Bytes out(p_.begin() + static_cast<long>(at_), p_.end());
    at_ = p_.size();
    return out;
}

} // namespace vantrel
