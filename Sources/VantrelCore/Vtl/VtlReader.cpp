#include "Vtl/VtlReader.h"

#include "Vtl/VtlErrors.h"

namespace vantrel {

namespace {

[[noreturn]] void tooShort() { throw VtlFormatError("VTL frame too short"); }

// PROVISIONAL: replaced by the shared UTF-8 repair of Base once it lands.
std::string repairUtf8(const std::uint8_t* s, std::size_t n) {
    std::string out;
    out.reserve(n);
    std::size_t i = 0;
    while (i < n) {
        std::uint8_t c = s[i];
        if (c < 0x80) { out.push_back(static_cast<char>(c)); ++i; continue; }
        int need = 0;
        std::uint8_t lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) need = 1;
        else if (c >= 0xE0 && c <= 0xEF) { need = 2; if (c == 0xE0) lo = 0xA0; if (c == 0xED) hi = 0x9F; }
        else if (c >= 0xF0 && c <= 0xF4) { need = 3; if (c == 0xF0) lo = 0x90; if (c == 0xF4) hi = 0x8F; }
        std::size_t j = i + 1;
        int got = 0;
        while (got < need && j < n && s[j] >= lo && s[j] <= hi) { ++j; ++got; lo = 0x80; hi = 0xBF; }
        if (need > 0 && got == need) out.append(reinterpret_cast<const char*>(s + i), j - i);
        else out += "\xEF\xBF\xBD";
        i = need == 0 ? i + 1 : j;
    }
    return out;
}

} // namespace

const std::uint8_t* VtlReader::take(std::size_t n) {
    if (n > remaining()) tooShort();
    const std::uint8_t* at = p_.data() + at_;
    at_ += n;
    return at;
}

std::uint8_t VtlReader::u8() { return *take(1); }

std::uint16_t VtlReader::u16() {
    const std::uint8_t* b = take(2);
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

std::uint32_t VtlReader::u32() {
    const std::uint8_t* b = take(4);
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

Bytes VtlReader::bytes(long n) {
    if (n < 0) tooShort();
    const std::uint8_t* b = take(static_cast<std::size_t>(n));
    return Bytes(b, b + n);
}

std::string VtlReader::str() {
    std::size_t n = u8();
    return text(static_cast<long>(n));
}

std::string VtlReader::text(long n) {
    if (n < 0) tooShort();
    const std::uint8_t* b = take(static_cast<std::size_t>(n));
    return repairUtf8(b, static_cast<std::size_t>(n));
}

Bytes VtlReader::rest() {
    Bytes out(p_.begin() + static_cast<long>(at_), p_.end());
    at_ = p_.size();
    return out;
}

} // namespace vantrel
