// Builds one outgoing frame: an 8-byte header followed by little-endian fields.
#pragma once

#include "Base/Bytes.h"
#include "Vtl/VtlProtocol.h"

#include <cstdint>
#include <string_view>

namespace vantrel {

class VtlWriter {
public:
    explicit VtlWriter(VtlType type);

    VtlWriter& u8(long long value);  // low 8 bits
    VtlWriter& u16(long long value); // low 16 bits
    VtlWriter& u32(std::uint32_t value);
    VtlWriter& bytes(ByteView data);
    // One length byte and at most 255 bytes of UTF-8, cut on a character boundary.
    VtlWriter& str(std::string_view text);

    VtlType type() const { return type_; }
    // The frame with its header filled in.
    Bytes toBytes() const;

    // Writes magic, type, 0 and the low 32 bits of `length` into the first 8 bytes of `frame`.
    static void header(Bytes& frame, VtlType type, std::uint64_t length);
    // A frame without payload.
    static Bytes empty(VtlType type);
    // How many leading bytes of `text` a str field carries: all of them up to 255,
    // otherwise the longest prefix of at most 255 bytes that ends on a character boundary.
    static std::size_t strLength(std::string_view text);

private:
    Bytes b_;
    VtlType type_;
};

} // namespace vantrel
