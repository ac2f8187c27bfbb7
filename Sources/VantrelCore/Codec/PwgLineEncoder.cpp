#include "Codec/PwgLineEncoder.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace vantrel::PwgLineEncoder {

namespace {

constexpr int maxPacket = 128;

// Writes `n` (1...128) bytes as one literal packet; a single byte gets header 0x00.
inline std::uint8_t* literal(std::uint8_t* d, const std::uint8_t* s, int n) {
    *d++ = std::uint8_t(257 - n);
    std::memcpy(d, s, std::size_t(n));
    return d + n;
}

// Writes a collected literal of any length in packets of at most 128 bytes.
inline std::uint8_t* literals(std::uint8_t* d, const std::uint8_t* s, int n) {
    while (n > 0) {
        int take = std::min(n, maxPacket);
        d = literal(d, s, take);
        s += take;
        n -= take;
    }
    return d;
}

inline std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// How many bytes from `p` on equal `p[0]`, at most `most` (at least 1): eight bytes at a
// time against the byte repeated in a word, then the rest one by one.
inline int runLength(const std::uint8_t* p, int most) {
    const std::uint64_t pattern = std::uint64_t(p[0]) * 0x0101010101010101ull;
    int run = 1;
    while (run + 8 <= most) {
        const std::uint64_t differ = load64(p + run) ^ pattern;
        if (differ != 0)
            return run + (__builtin_ctzll(differ) >> 3); // little-endian: the lowest byte comes first
        run += 8;
    }
    while (run < most && p[run] == p[0])
        ++run;
    return run;
}

// The first index from `i` on whose byte the next one repeats, or `n` when there is none:
// every byte before it is a run of one. Eight neighbours are compared at a time: a zero byte
// in the difference of the bytes and the bytes one on marks a repeat, and the lowest byte
// that the borrow trick flags is the first zero.
inline int nextRepeat(const std::uint8_t* src, int i, int n) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    while (i + 9 <= n) {
        const std::uint64_t differ = load64(src + i) ^ load64(src + i + 1);
        const std::uint64_t zero = (differ - ones) & ~differ & highs;
        if (zero != 0)
            return i + (__builtin_ctzll(zero) >> 3);
        i += 8;
    }
    while (i + 1 < n && src[i] != src[i + 1])
        ++i;
    return i + 1 < n ? i : n;
}

} // namespace

int encode(const std::uint8_t* src, int n, std::uint8_t* dst) {
    return encodeBelow(src, n, dst, std::numeric_limits<int>::max());
}

int encodeBelow(const std::uint8_t* src, int n, std::uint8_t* dst, int limit) {
    if (n < 1)
        return 0;
    std::uint8_t* d = dst;
    int litStart = 0;
    int litLength = 0;
    int i = 0;
    while (i < n) {
        if (d - dst >= limit)
            return int(d - dst);
        const std::uint8_t b = src[i];
        const int most = std::min(maxPacket, n - i);
        const int run = runLength(src + i, most);

        if (run >= 3 || (run == 2 && litLength == 0)) {
            d = literals(d, src + litStart, litLength);
            litLength = 0;
            *d++ = std::uint8_t(run - 1);
            *d++ = b;
            i += run;
            continue;
        }
        // One byte, or a pair while a literal is open: it joins the literal, and so does every
        // single byte up to the next repeat.
        const int end = run == 1 ? nextRepeat(src, i + 1, n) : i + run;
        if (litLength == 0)
            litStart = i;
        litLength += end - i;
        i = end;
        while (litLength >= maxPacket) {
            d = literal(d, src + litStart, maxPacket);
            litStart += maxPacket;
            litLength -= maxPacket;
        }
    }
    d = literals(d, src + litStart, litLength);
    return int(d - dst);
}

Bytes encode(ByteView line, int count) {
    count = std::clamp(count, 0, int(line.size()));
    Bytes out(std::size_t(maxEncodedLength(count)));
    out.resize(std::size_t(encode(line.data(), count, out.data())));
    return out;
}

} // namespace vantrel::PwgLineEncoder
