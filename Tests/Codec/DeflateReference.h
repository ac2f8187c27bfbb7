// Test tools for the DEFLATE encoder:
//  - `ReferenceDeflate`: a slow, literal transcription of the encoder's rules
//    (bit by bit, byte by byte, plain 64-bit positions), the model that the fast
//    encoder must match byte for byte;
//  - `traceFixedBlocks`: reads a stream of fixed-Huffman and stored blocks back
//    into blocks and tokens, to check the encoder's decisions.
#pragma once

#include "Base/Bytes.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace vantrel::test {

// The length and distance codes of RFC 1951 section 3.2.5.
inline constexpr int lenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr int lenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                     2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr int distBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                     33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                     1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr int distExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                      6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Works in absolute positions: win_ holds the bytes from base_ on, those before encoded_ are
// already in a block, and those before hashed_ have been offered to the hash chains. Call finish()
// once and last, since it writes the final block.
class ReferenceDeflate {
public:
    ReferenceDeflate() : head_(32768, -1), prev_(32768, -1) {}

    void write(ByteView bytes) {
        win_.insert(win_.end(), bytes.begin(), bytes.end());
        if (base_ + std::int64_t(win_.size()) - encoded_ >= 65536)
            block(false);
    }
    void syncFlush() {
        if (encoded_ < base_ + std::int64_t(win_.size()))
            block(false);
        // Final bit 0 and type 00 open a stored block; after the padding come its length 0 and the
        // complement 0xFFFF.
        bits(0, 3);
        align();
        for (std::uint8_t b : {0x00, 0x00, 0xFF, 0xFF})
            out.push_back(b);
    }
    void finish() {
        block(true);
        align();
    }

    Bytes out;

private:
    // Packs values lowest bit first. v must fit in n bits, or its upper bits would corrupt the
    // values after it. Fewer than 8 bits stay in the buffer between calls.
    void bits(std::uint64_t v, int n) {
        bitBuf_ |= v << bitCount_;
        bitCount_ += n;
        while (bitCount_ >= 8) {
            out.push_back(std::uint8_t(bitBuf_));
            bitBuf_ >>= 8;
            bitCount_ -= 8;
        }
    }
    void align() {
        if (bitCount_ > 0) {
            out.push_back(std::uint8_t(bitBuf_));
            bitBuf_ = 0;
            bitCount_ = 0;
        }
    }
    void huffman(std::uint32_t code, int n) { // most significant code bit first
        for (int i = n - 1; i >= 0; --i)
            bits((code >> i) & 1, 1);
    }
    // Uses the fixed code: 'x' is 120 and goes out as 0x30 + 120 = 0xA8 in 8 bits, end-of-block
    // 256 as seven zero bits.
    void symbol(int s) {
        if (s < 144)
            huffman(0x30 + s, 8);
        else if (s < 256)
            huffman(0x190 + s - 144, 9);
        else if (s < 280)
            huffman(s - 256, 7);
        else
            huffman(0xC0 + s - 280, 8);
    }
    std::uint8_t at(std::int64_t p) const { return win_[std::size_t(p - base_)]; }
    // Needs three bytes from p on. The 18-bit mix is folded into 0 to 32767, the index range of
    // head_: three bytes of 7 give 0x1CE7 and then 0x1CDE. Different bytes can share a value, so
    // block() compares them.
    int hashAt(std::int64_t p) const {
        int h = (at(p) << 10) ^ (at(p + 1) << 5) ^ at(p + 2);
        return (h & 0x7FFF) ^ (h >> 7);
    }
    void enterUpTo(std::int64_t q) {
        const std::int64_t end = base_ + std::int64_t(win_.size());
        for (; hashed_ < q; ++hashed_) {
            std::int64_t p = hashed_;
            // A position with fewer than three bytes from it to the end is passed over for good,
            // as hashed_ moves on regardless. The last two positions of a block therefore do not
            // become candidates, even after more bytes arrive.
            if (p < base_ || p + 2 >= end)
                continue;
            int h = hashAt(p);
            prev_[std::size_t(p % 32768)] = head_[std::size_t(h)];
            head_[std::size_t(h)] = p;
        }
    }
    void block(bool final) {
        bits(final ? 1 : 0, 1);
        bits(1, 2);
        const std::int64_t end = base_ + std::int64_t(win_.size());
        std::int64_t pos = encoded_;
        while (pos < end) {
            // Enters the positions before pos but not pos itself, so the prev_ slot of a candidate
            // exactly 32,768 back has not been overwritten yet.
            enterUpTo(pos);
            int bestLen = 0;
            std::int64_t bestDist = 0;
            if (end - pos > 2) {
                const int limit = int(std::min<std::int64_t>(end - pos, 258));
                std::int64_t c = head_[std::size_t(hashAt(pos))];
                int examined = 0;
                while (true) {
                    // An empty slot holds -1, which at position 0 looks like distance 1; the test
                    // against base_ stops it before it is used as an index.
                    if (pos - c < 1 || pos - c > 32768 || c < base_)
                        break;
                    ++examined;
                    // A candidate can only win if it also agrees at offset bestLen. Others skip
                    // the full comparison but still count towards the 48.
                    if (bestLen == 0 || at(c + bestLen) == at(pos + bestLen)) {
                        int n = 0;
                        while (n < limit && at(c + n) == at(pos + n))
                            ++n;
                        // Candidates come newest first, so at equal length the nearer one is kept.
                        if (n > bestLen) {
                            bestLen = n;
                            bestDist = pos - c;
                            if (n >= limit)
                                break;
                        }
                    }
                    c = prev_[std::size_t(c % 32768)];
                    if (c == -1 || examined == 48)
                        break;
                }
            }
            // Candidates that merely share a hash may agree on just 1 or 2 bytes, which is too
            // short for a match, so a literal is written.
            if (bestLen >= 3) {
                // Length 225 stops at base 195: i = 26, symbol 283, extra value 30 in 5 bits.
                // Length 258 takes i = 28 with no extra bits, because the search starts at the
                // top.
                int i = 28;
                while (lenBase[i] > bestLen)
                    --i;
                symbol(257 + i);
                bits(std::uint64_t(bestLen - lenBase[i]), lenExtra[i]);
                int j = 29;
                while (distBase[j] > bestDist)
                    --j;
                huffman(std::uint32_t(j), 5);
                bits(std::uint64_t(bestDist - distBase[j]), distExtra[j]);
                pos += bestLen;
            } else {
                symbol(at(pos));
                pos += 1;
            }
        }
        // Also enters the positions inside the last match, so that the next block can refer to
        // them.
        enterUpTo(end);
        encoded_ = end;
        symbol(256);
        // After a first block of 70,000 bytes, 37,232 are dropped and base_ becomes 37,232.
        if (win_.size() > 32768) {
            win_.erase(win_.begin(), win_.end() - 32768);
            base_ = end - 32768;
        }
    }

    std::uint64_t bitBuf_ = 0;
    int bitCount_ = 0;
    Bytes win_;
    std::int64_t base_ = 0;
    std::int64_t encoded_ = 0;
    std::int64_t hashed_ = 0;
    std::vector<std::int64_t> head_;
    std::vector<std::int64_t> prev_;
};

// One token of a fixed-Huffman block: a literal (length 0) or a match.
struct Token {
    int literal = 0;
    int length = 0;
    int distance = 0;
    bool operator==(const Token&) const = default;
};

struct TracedBlock {
    bool final = false;
    int type = 0; // 0 stored, 1 fixed Huffman
    std::vector<Token> tokens;
    std::size_t storedLength = 0;
};

// Reads a raw DEFLATE stream of stored and fixed-Huffman blocks; throws on
// anything else. Stops after the final block.
inline std::vector<TracedBlock> traceFixedBlocks(ByteView data) {
    std::size_t bitPos = 0;
    auto bit = [&]() -> int {
        if (bitPos / 8 >= data.size())
            throw std::runtime_error("stream ends early");
        int b = (data[bitPos / 8] >> (bitPos % 8)) & 1;
        ++bitPos;
        return b;
    };
    auto bitsLsb = [&](int n) {
        int v = 0;
        for (int i = 0; i < n; ++i)
            v |= bit() << i;
        return v;
    };
    auto code = [&](int n) {
        int v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 1) | bit();
        return v;
    };
    // Reads 7 bits, and an eighth or ninth only while the bits so far are no complete code. For
    // 0xA8 the first seven are 0x54, above 0x17, so the eighth is read and gives literal 120.
    auto litLen = [&]() {
        int v = code(7);
        if (v <= 0x17)
            return 256 + v;
        v = (v << 1) | bit();
        if (v >= 0x30 && v <= 0xBF)
            return v - 0x30;
        if (v >= 0xC0 && v <= 0xC7)
            return 280 + v - 0xC0;
        v = (v << 1) | bit();
        return 144 + v - 0x190;
    };
    std::vector<TracedBlock> blocks;
    // A stream that was only sync-flushed ends on a byte boundary between blocks.
    while (bitPos / 8 < data.size()) {
        TracedBlock b;
        b.final = bit() == 1;
        b.type = bitsLsb(2);
        if (b.type == 0) {
            // Rounds up to a byte boundary: bit 3 goes to 8, while 8 stays.
            bitPos = (bitPos + 7) / 8 * 8;
            int len = bitsLsb(16);
            int nlen = bitsLsb(16);
            if ((len ^ 0xFFFF) != nlen)
                throw std::runtime_error("bad stored length");
            b.storedLength = std::size_t(len);
            bitPos += std::size_t(len) * 8;
        } else if (b.type == 1) {
            while (true) {
                int s = litLen();
                if (s == 256)
                    break;
                if (s < 256) {
                    b.tokens.push_back({s, 0, 0});
                    continue;
                }
                int i = s - 257;
                int length = lenBase[i] + bitsLsb(lenExtra[i]);
                int j = code(5);
                int distance = distBase[j] + bitsLsb(distExtra[j]);
                b.tokens.push_back({0, length, distance});
            }
        } else {
            throw std::runtime_error("unexpected block type");
        }
        blocks.push_back(std::move(b));
        // Padding bits after the final block would otherwise be read as another header.
        if (blocks.back().final)
            break;
    }
    return blocks;
}

} // namespace vantrel::test
