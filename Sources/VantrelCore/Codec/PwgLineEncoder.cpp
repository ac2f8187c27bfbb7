#include "Codec/PwgLineEncoder.h"

#include <algorithm>
#include <cstring>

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

} // namespace

int encode(const std::uint8_t* src, int n, std::uint8_t* dst) {
    if (n < 1)
        return 0;
    std::uint8_t* d = dst;
    int litStart = 0;
    int litLength = 0;
    int i = 0;
    while (i < n) {
        const std::uint8_t b = src[i];
        const int most = std::min(maxPacket, n - i);
        int run = 1;
        while (run < most && src[i + run] == b)
            ++run;

        if (run >= 3 || (run == 2 && litLength == 0)) {
            d = literals(d, src + litStart, litLength);
            litLength = 0;
            *d++ = std::uint8_t(run - 1);
            *d++ = b;
            i += run;
            continue;
        }
        // One byte, or a pair while a literal is open: it joins the literal.
        if (litLength == 0)
            litStart = i;
        litLength += run;
        i += run;
        if (litLength >= maxPacket) {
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
