#include "Codec/Zlib.h"

#include "Codec/ByteBuffer.h"
#include "Codec/DeflateEncoder.h"

namespace vantrel::Zlib {

Bytes compress(ByteView data) {
    ByteBuffer buffer;
    // DEFLATE, 32 KiB window, no dictionary; (0x78 << 8 | 0x01) is a multiple of 31.
    // Room for the worst case (9 bits a byte, header and trailer), so the buffer never regrows.
    buffer.bytes.reserve(data.size() + data.size() / 8 + 64);
    buffer.bytes = {0x78, 0x01};
    DeflateEncoder encoder(buffer);
    encoder.write(data);
    encoder.finish();
    const std::uint32_t check = adler32(data);
    for (int shift = 24; shift >= 0; shift -= 8)
        buffer.bytes.push_back(std::uint8_t(check >> shift));
    return std::move(buffer.bytes);
}

std::uint32_t adler32(ByteView data) {
    constexpr std::uint32_t modulus = 65521;
    // The most bytes that can be summed before the 32-bit sums could overflow.
    constexpr std::size_t chunk = 5552;
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    const std::uint8_t* p = data.data();
    std::size_t n = data.size();
    while (n > 0) {
        std::size_t take = n < chunk ? n : chunk;
        n -= take;
        while (take-- > 0) {
            a += *p++;
            b += a;
        }
        a %= modulus;
        b %= modulus;
    }
    return b << 16 | a;
}

} // namespace vantrel::Zlib
