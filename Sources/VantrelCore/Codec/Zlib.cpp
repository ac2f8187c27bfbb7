#include "Codec/Zlib.h"

#include "Codec/DeflateEncoder.h"

namespace vantrel::Zlib {

Bytes compress(ByteView data) {
    Bytes out;
    compress(data, out);
    return out;
}

namespace {

// DEFLATE, 32 KiB window, no dictionary; (0x78 << 8 | 0x01) is a multiple of 31.
void putHeader(Bytes& out) {
    out.clear();
    out.push_back(0x78);
    out.push_back(0x01);
}

void putCheck(Bytes& out, std::uint32_t check) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(check >> shift));
}

} // namespace

void compress(ByteView data, Bytes& out) {
    // Room for the worst case (9 bits a byte, header and trailer), so the array never
    // regrows; reserving touches no memory.
    out.clear();
    out.reserve(data.size() + data.size() / 8 + 64);
    putHeader(out);
    DeflateEncoder encoder(out);
    encoder.write(data);
    encoder.finish();
    putCheck(out, adler32(data));
}

Stream::Stream(Bytes& out) : out_(&out), encoder_((putHeader(out), out), DeflateEncoder::Cut::asOneWrite) {}

void Stream::restart(Bytes& out) {
    putHeader(out);
    out_ = &out;
    check_ = 1;
    encoder_.restart(out);
}

void Stream::write(ByteView data) {
    check_ = adler32(check_, data);
    encoder_.write(data);
}

void Stream::finish() {
    encoder_.finish();
    putCheck(*out_, check_);
}

std::uint32_t adler32(ByteView data) {
    return adler32(1, data);
}

std::uint32_t adler32(std::uint32_t adler, ByteView data) {
    constexpr std::uint32_t modulus = 65521;
    // The most bytes that can be summed before the 32-bit sums could overflow.
    constexpr std::size_t chunk = 5552;
    std::uint32_t a = adler & 0xFFFF;
    std::uint32_t b = adler >> 16;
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
