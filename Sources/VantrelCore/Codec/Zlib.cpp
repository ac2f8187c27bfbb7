#include "Codec/Zlib.h"

#include "Codec/DeflateEncoder.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

namespace {

constexpr std::uint32_t adlerModulus = 65521;
// The most bytes that can be summed before the 32-bit sums could overflow.
constexpr std::size_t adlerChunk = 5552;

// Carries the sums over `n` bytes (at most adlerChunk) one at a time, unreduced.
inline void adlerBytes(std::uint32_t& a, std::uint32_t& b, const std::uint8_t* p, std::size_t n) {
    while (n-- > 0) {
        a += *p++;
        b += a;
    }
}

#if defined(__x86_64__)
// The same over `blocks` blocks of 16 bytes (at most adlerChunk bytes in all), 16 bytes a step:
// over a block, `a` gains the bytes' sum and `b` gains 16 times `a` as the block starts and the
// bytes weighted 16 ... 1. The lanes sum modulo 2^32, which the true sums (below 2^32 within a
// chunk) make exact.
[[gnu::target("ssse3")]] void adlerBlocks(std::uint32_t& a, std::uint32_t& b, const std::uint8_t* p,
                                          std::size_t blocks) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i weights = _mm_setr_epi8(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m128i ones = _mm_set1_epi16(1);
    __m128i sums = zero;     // the bytes' sum so far
    __m128i starts = zero;   // the bytes' sum as each block started, summed over the blocks
    __m128i weighted = zero; // the blocks' weighted bytes
    for (std::size_t i = 0; i < blocks; ++i, p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        starts = _mm_add_epi32(starts, sums);
        sums = _mm_add_epi32(sums, _mm_sad_epu8(bytes, zero));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_maddubs_epi16(bytes, weights), ones));
    }
    const auto total = [](__m128i v) {
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
        return static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
    };
    b += static_cast<std::uint32_t>(blocks * 16) * a + 16 * total(starts) + total(weighted);
    a += total(sums);
}

// Whether this processor has the instructions adlerBlocks() takes.
bool wideAdler() {
    static const bool supported = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3"));
    return supported;
}
#endif

} // namespace

std::uint32_t adler32(std::uint32_t adler, ByteView data) {
    std::uint32_t a = adler & 0xFFFF;
    std::uint32_t b = adler >> 16;
    const std::uint8_t* p = data.data();
    std::size_t n = data.size();
#if defined(__x86_64__)
    const bool wide = wideAdler();
#endif
    while (n > 0) {
        std::size_t take = n < adlerChunk ? n : adlerChunk;
        n -= take;
#if defined(__x86_64__)
        if (wide) {
            const std::size_t blocks = take / 16;
            adlerBlocks(a, b, p, blocks);
            p += blocks * 16;
            take -= blocks * 16;
        }
#endif
        adlerBytes(a, b, p, take);
        p += take;
        a %= adlerModulus;
        b %= adlerModulus;
    }
    return b << 16 | a;
}

} // namespace vantrel::Zlib
