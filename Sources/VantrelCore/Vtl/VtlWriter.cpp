/*
 * Collects a frame in one buffer whose header bytes stay zero while the chained field calls append
 * the payload in wire order; toBytes() then fills in the header on a copy.
 */
#include "Vtl/VtlWriter.h"

#include "Vtl/VtlProtocol.h"

namespace vantrel {

VtlWriter::VtlWriter(VtlType type) : b_(VtlProtocol::header, 0), type_(type) {}

VtlWriter& VtlWriter::u8(long long value) {
    b_.push_back(static_cast<std::uint8_t>(value & 0xFF));
    return *this;
}

// A negative value goes out as two's complement: -2 becomes FE FF.
VtlWriter& VtlWriter::u16(long long value) {
    b_.push_back(static_cast<std::uint8_t>(value & 0xFF));
    b_.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
    return *this;
}

VtlWriter& VtlWriter::u32(std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        b_.push_back(static_cast<std::uint8_t>(value >> shift));
    return *this;
}

VtlWriter& VtlWriter::bytes(ByteView data) {
    b_.insert(b_.end(), data.begin(), data.end());
    return *this;
}

VtlWriter& VtlWriter::str(std::string_view text) {
    std::size_t n = strLength(text);
    b_.push_back(static_cast<std::uint8_t>(n));
    b_.insert(b_.end(), text.begin(), text.begin() + static_cast<long>(n));
    return *this;
}

std::size_t VtlWriter::strLength(std::string_view text) {
    if (text.size() <= 255)
        return text.size();
    // text[255] exists here, as the text has at least 256 bytes. With 254 ASCII bytes and then a
    // two-byte character, text[255] is a continuation byte, so n drops to 254 and the whole
    // character is left out.
    std::size_t n = 255;
    // Step back while the byte after the cut continues a character.
    while (n > 0 && (static_cast<std::uint8_t>(text[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

Bytes VtlWriter::toBytes() const {
    // The length counts the payload alone; b_ stays unchanged, so more fields may follow.
    Bytes out = b_;
    header(out, type_, out.size() - VtlProtocol::header);
    return out;
}

// `frame` must already hold eight bytes, since indexing does not grow it.
void VtlWriter::header(Bytes& frame, VtlType type, std::uint64_t length) {
    frame[0] = 'Q';
    frame[1] = 'V';
    frame[2] = wire(type);
    frame[3] = 0;
    for (int i = 0; i < 4; ++i)
        frame[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
}

Bytes VtlWriter::empty(VtlType type) {
    Bytes frame(VtlProtocol::header, 0);
    header(frame, type, 0);
    return frame;
}

} // namespace vantrel
