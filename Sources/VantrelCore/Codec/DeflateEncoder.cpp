#include "Codec/DeflateEncoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <type_traits>

namespace vantrel {

namespace {

constexpr std::int64_t windowSize = 32768;
constexpr std::int64_t blockTrigger = 65536;
constexpr std::size_t outReserve = 81920;
constexpr int minMatch = 3;
constexpr int maxMatch = 258;
constexpr int maxCandidates = 48;
constexpr std::size_t hashSize = 32768;
constexpr std::int64_t chainMask = windowSize - 1;
// A slot in a `prev` entry that ends the chain there (no slot has this bit).
constexpr std::uint16_t chainEnd = 0x8000;
// Chain heads store 16-bit positions relative to an offset that moves up before a
// relative position could leave 16 bits (a match may run past the span's end).
constexpr std::int64_t rebaseSpan = 65536 - 2 * (maxMatch + 1);
// Room for the 8-byte stores of the bit writer beyond the last byte it keeps.
constexpr std::size_t storeSlack = 8;

constexpr std::uint16_t lenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t lenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t distBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                        33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t distExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

constexpr std::uint32_t reverseBits(std::uint32_t code, int length) {
    std::uint32_t r = 0;
    for (int i = 0; i < length; ++i)
        r |= ((code >> i) & 1u) << (length - 1 - i);
    return r;
}

// A bit string ready for least-significant-first packing.
struct Code {
    std::uint32_t bits = 0;
    std::uint8_t length = 0;
};

// The fixed Huffman code of a literal/length symbol, bits already reversed.
constexpr Code fixedCode(int symbol) {
    if (symbol < 144)
        return {reverseBits(0x30u + std::uint32_t(symbol), 8), 8};
    if (symbol < 256)
        return {reverseBits(0x190u + std::uint32_t(symbol - 144), 9), 9};
    if (symbol < 280)
        return {reverseBits(std::uint32_t(symbol - 256), 7), 7};
    return {reverseBits(0xC0u + std::uint32_t(symbol - 280), 8), 8};
}

struct Tables {
    std::array<Code, 288> literal{};
    // The length symbol followed by its extra bits, for each length 3...258.
    std::array<Code, maxMatch + 1> length{};
    // The distance code of distance d: near[d - 1] up to 256, far[(d - 1) >> 7] beyond.
    std::array<std::uint8_t, 256> near{};
    std::array<std::uint8_t, 256> far{};
    std::array<std::uint32_t, 30> distCode{};
};

constexpr Tables makeTables() {
    Tables t;
    for (int s = 0; s < 288; ++s)
        t.literal[s] = fixedCode(s);
    for (int len = minMatch; len <= maxMatch; ++len) {
        int i = 28;
        while (lenBase[i] > len)
            --i;
        Code sym = fixedCode(257 + i);
        t.length[len] = {sym.bits | (std::uint32_t(len - lenBase[i]) << sym.length),
                         std::uint8_t(sym.length + lenExtra[i])};
    }
    for (int d = 1; d <= int(windowSize); ++d) {
        int j = 29;
        while (distBase[j] > d)
            --j;
        if (d <= 256)
            t.near[d - 1] = std::uint8_t(j);
        else
            t.far[(d - 1) >> 7] = std::uint8_t(j);
    }
    for (int j = 0; j < 30; ++j)
        t.distCode[j] = reverseBits(std::uint32_t(j), 5);
    return t;
}

constexpr Tables tables = makeTables();

inline std::uint32_t hash3(const std::uint8_t* p) {
    std::uint32_t h = (std::uint32_t(p[0]) << 10) ^ (std::uint32_t(p[1]) << 5) ^ p[2];
    return (h & 0x7FFF) ^ (h >> 7);
}

inline std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// How many bytes from `a` and `b` on are equal, at most `limit`.
inline int matchLength(const std::uint8_t* a, const std::uint8_t* b, int limit) {
    int n = 0;
    while (n + 8 <= limit) {
        std::uint64_t x = load64(a + n) ^ load64(b + n);
        if (x != 0)
            return n + (__builtin_ctzll(x) >> 3);
        n += 8;
    }
    while (n < limit && a[n] == b[n])
        ++n;
    return n;
}

inline std::uint32_t load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Enters stream position `p` (whose three bytes start at `bytes`) into the chains: its
// `prev` entry names the two entries before it on its chain (the nearer in the low half).
inline void enter(std::uint16_t* head, std::uint32_t* prev, std::int64_t offset, std::int64_t p,
                  const std::uint8_t* bytes) {
    const std::uint32_t h = hash3(bytes);
    const std::uint16_t before = head[h];
    const std::int64_t earlier = before - 1 + offset;
    std::uint32_t link = std::uint32_t(chainEnd) | std::uint32_t(chainEnd) << 16;
    if (before != 0 && p - earlier < windowSize) {
        const std::uint32_t slot = std::uint32_t(earlier & chainMask);
        const std::uint32_t further = prev[slot] & 0xFFFF;
        link = slot | std::uint32_t(chainEnd) << 16;
        if (further != chainEnd && p - earlier + ((slot - further) & chainMask) < windowSize)
            link = slot | further << 16;
    }
    prev[p & chainMask] = link;
    head[h] = std::uint16_t(p - offset + 1);
}

// The chains and the window a match search reads: `w[i]` is the byte at window index i,
// and a chain entry `e` of `head` is the window index `e - 1 + headToIndex`.
struct Chains {
    const std::uint8_t* w;
    const std::uint16_t* head;
    const std::uint32_t* prev;
    std::int64_t headToIndex; // offset - base
    std::int64_t baseMod;     // base modulo the window, to find an index's `prev` entry
};

struct Match {
    int length = minMatch - 1; // below minMatch: no match
    std::int64_t distance = 0;
};

// The longest match, of at most `limit` (at least 3; with `wide`, at least 8) bytes, for
// the bytes at window index `here` among the first `maxCandidates` entries of their chain
// that lie within a window; of equally long ones the nearest.
template <bool wide>
[[gnu::always_inline]] inline Match longestMatch(const Chains& c, std::int64_t here, int limit) {
    // Only a match of three bytes or more is ever emitted, so the search may start from
    // a best length of 2: the first candidate that reaches the longest length of 3 or
    // more is the same as from 0.
    Match best;
    const std::uint8_t* cur = c.w + here;
    const std::uint16_t first = c.head[hash3(cur)];
    // A candidate can only beat the best length if it agrees on every byte up to and
    // including that length: the four bytes that end there (at first the three bytes at
    // the start) are compared before counting, which skips most candidates cheaply. With
    // `wide`, eight bytes: all of them up to a best length of 7, and fewer candidates
    // that are counted in vain after a long match.
    using Word = std::conditional_t<wide, std::uint64_t, std::uint32_t>;
    constexpr int checkBytes = int(sizeof(Word));
    const auto loadWord = [](const std::uint8_t* p) {
        if constexpr (wide)
            return load64(p);
        else
            return load32(p);
    };
    int checkAt = 0;
    Word checkMask = 0x00FFFFFF;
    Word checkValue = Word(cur[0]) | Word(cur[1]) << 8 | Word(cur[2]) << 16;
    // The walk follows the candidates' slots in `prev`, whose entries each name the two
    // entries before them, so it takes two candidates for every load it waits on; the
    // distances back follow from the slots. A candidate farther than a window, or before
    // the window's start, ends the walk, as do the last permitted candidate and a chain's
    // end.
    const std::int64_t reach = std::min(windowSize, here);
    std::int64_t distance = here - (first - 1 + c.headToIndex);
    std::int64_t slot = (here - distance + c.baseMod) & chainMask;
    if (first == 0 || distance > reach)
        return best;
    const auto consider = [&](std::int64_t d) {
        const std::uint8_t* cand = cur - d;
        if ((loadWord(cand + checkAt) & checkMask) == checkValue) {
            const int n = matchLength(cand, cur, limit);
            if (n > best.length) {
                best.length = n;
                best.distance = d;
                if (n >= limit)
                    return true;
                // The bytes 0...n, or the last `checkBytes` of them.
                checkAt = std::max(0, n + 1 - checkBytes);
                checkMask = n + 1 >= checkBytes ? ~Word(0) : (Word(1) << (8 * (n + 1))) - 1;
                checkValue = loadWord(cur + checkAt) & checkMask;
            }
        }
        return false;
    };
    for (int examined = 1;; examined += 2) {
        const std::uint32_t link = c.prev[slot];
        const std::uint32_t next = link & 0xFFFF, after = link >> 16;
        if (consider(distance) || examined == maxCandidates || next == chainEnd)
            break;
        const std::int64_t d2 = distance + ((slot - next) & chainMask);
        if (d2 > reach || consider(d2) || examined + 1 == maxCandidates || after == chainEnd)
            break;
        distance = d2 + ((next - after) & chainMask);
        if (distance > reach)
            break;
        slot = after;
    }
    return best;
}

// The last few positions of the input, where eight bytes cannot be read ahead.
[[gnu::noinline]] Match longestMatchNearTheEnd(const Chains& c, std::int64_t here, int limit) {
    return longestMatch<false>(c, here, limit);
}

// Packs codes least significant bit first into output whose room was reserved beforehand
// (with `storeSlack` to spare). Every code stores eight bytes and moves on by its whole
// bytes, with no branch to mispredict; fewer than 8 bits are left waiting.
struct BitPacker {
    std::uint8_t* o;
    std::uint64_t bits;
    int count;

    void put(std::uint32_t value, int n) {
        bits |= std::uint64_t(value) << count;
        count += n;
        std::memcpy(o, &bits, 8); // little-endian: the whole bytes are final
        o += count >> 3;
        bits >>= count & ~7;
        count &= 7;
    }
    void putLiteral(std::uint8_t byte) {
        const Code& lit = tables.literal[byte];
        put(lit.bits, lit.length);
    }
    void putMatch(const Match& m) {
        const Code& len = tables.length[m.length];
        const std::uint32_t d = std::uint32_t(m.distance);
        const int j = d <= 256 ? tables.near[d - 1] : tables.far[(d - 1) >> 7];
        const std::uint32_t dist = tables.distCode[j] | ((d - distBase[j]) << 5);
        put(len.bits | (dist << len.length), len.length + 5 + distExtra[j]);
    }
};

} // namespace

void DeflateEncoder::Buffer::reserve(std::size_t wanted) {
    if (wanted <= capacity)
        return;
    std::size_t grown = std::max(wanted, capacity + capacity / 2);
    auto fresh = std::make_unique_for_overwrite<std::uint8_t[]>(grown);
    if (size > 0)
        std::memcpy(fresh.get(), data.get(), size);
    data = std::move(fresh);
    capacity = grown;
}

DeflateEncoder::DeflateEncoder(ByteSink& out, Cut cut)
    : cut_(cut), sink_(&out), head_(std::make_unique<std::uint16_t[]>(hashSize)),
      prev_(std::make_unique_for_overwrite<std::uint32_t[]>(std::size_t(windowSize))) {
    outBuf_.reserve(outReserve);
    // `prev_` needs no start value: an entry is only read through its own
    // position, which was written when that position was entered.
}

DeflateEncoder::DeflateEncoder(Bytes& out, Cut cut)
    : cut_(cut), direct_(&out), head_(std::make_unique<std::uint16_t[]>(hashSize)),
      prev_(std::make_unique_for_overwrite<std::uint32_t[]>(std::size_t(windowSize))) {
    outBuf_.size = out.size();
}

void DeflateEncoder::restart(Bytes& out) {
    if (direct_ == nullptr)
        throw std::logic_error("only an encoder that writes into an array restarts");
    direct_ = &out;
    open_ = false;
    bitBuf_ = 0;
    bitCount_ = 0;
    outBuf_.size = out.size();
    win_.size = 0;
    base_ = 0;
    encoded_ = 0;
    hashed_ = 0;
    offset_ = 0;
    // As made: no chain has a head; `prev_` needs none (see the constructor).
    std::fill_n(head_.get(), hashSize, std::uint16_t(0));
}

void DeflateEncoder::reserveOut(std::size_t wanted) {
    if (direct_ == nullptr) {
        outBuf_.reserve(wanted);
    } else if (direct_->size() < wanted) {
        // The vector zeroes what it grows into: only ever a little beyond what is written.
        direct_->resize(wanted);
    }
}

void DeflateEncoder::write(ByteView bytes) {
    if (cut_ == Cut::asOneWrite) {
        writeAsOne(bytes);
        return;
    }
    if (win_.size == 0 && std::int64_t(bytes.size()) >= blockTrigger) {
        // No history and nothing waiting: the block is encoded straight from the
        // caller's bytes (a whole page in one write is the usual case).
        encodeBlock(false, bytes);
        return;
    }
    if (!bytes.empty()) {
        win_.reserve(win_.size + bytes.size());
        std::memcpy(win_.data.get() + win_.size, bytes.data(), bytes.size());
        win_.size += bytes.size();
    }
    if (waiting() >= blockTrigger)
        encodeBlock(false);
}

void DeflateEncoder::syncFlush() {
    if (cut_ == Cut::asOneWrite)
        throw std::logic_error("a stream written as one write has no flush");
    if (waiting() > 0)
        encodeBlock(false);
    putBits(0, 3);
    alignToByte();
    reserveOut(outBuf_.size + 4);
    std::uint8_t* o = outData() + outBuf_.size;
    o[0] = 0x00;
    o[1] = 0x00;
    o[2] = 0xFF;
    o[3] = 0xFF;
    outBuf_.size += 4;
    drain();
}

void DeflateEncoder::finish() {
    if (cut_ == Cut::asOneWrite) {
        finishAsOne();
        return;
    }
    encodeBlock(true);
    alignToByte();
    drain();
}

void DeflateEncoder::putBits(std::uint64_t value, int count) {
    bitBuf_ |= value << bitCount_;
    bitCount_ += count;
    reserveOut(outBuf_.size + 8);
    std::uint8_t* o = outData();
    while (bitCount_ >= 8) {
        o[outBuf_.size++] = std::uint8_t(bitBuf_);
        bitBuf_ >>= 8;
        bitCount_ -= 8;
    }
}

void DeflateEncoder::alignToByte() {
    if (bitCount_ > 0)
        putBits(0, 8 - bitCount_);
}

void DeflateEncoder::drain() {
    if (direct_ != nullptr) {
        direct_->resize(outBuf_.size);
        return;
    }
    if (outBuf_.size == 0)
        return;
    std::size_t n = outBuf_.size;
    outBuf_.size = 0;
    sink_->write(ByteView(outBuf_.data.get(), n));
}

// Enters every position from `hashed_` up to (not including) `upTo` whose three
// bytes are all in the window; the others are passed over for good.
void DeflateEncoder::enterPositions(std::int64_t upTo, ByteView window) {
    const std::int64_t end = base_ + std::int64_t(window.size());
    const std::int64_t last = std::min(upTo, end - 2);
    const std::uint8_t* w = window.data();
    for (std::int64_t p = std::max(hashed_, base_); p < last; ++p) {
        enter(head_.get(), prev_.get(), offset_, p, w + (p - base_));
    }
    hashed_ = std::max(hashed_, upTo);
}

void DeflateEncoder::encodeBlock(bool final, ByteView window) {
    openBlock(final);
    encodeUpTo(base_ + std::int64_t(window.size()), window);
    closeBlock(window);
}

void DeflateEncoder::openBlock(bool final) {
    putBits(final ? 0b011 : 0b010, 3);
}

void DeflateEncoder::encodeUpTo(std::int64_t stop, ByteView window) {
    const std::int64_t end = base_ + std::int64_t(window.size());
    const std::uint8_t* w = window.data(); // w[p - base] is the byte at stream position p
    const std::int64_t base = base_;
    std::uint16_t* head = head_.get();
    std::uint32_t* prev = prev_.get();
    BitPacker out{outData() + outBuf_.size, bitBuf_, bitCount_};

    std::int64_t pos = encoded_;
    while (pos < stop) {
        if (pos - offset_ >= rebaseSpan)
            rebaseChains(pos);
        // The stretch in which the chain heads' positions fit 16 bits.
        const std::int64_t segmentEnd = std::min(stop, offset_ + rebaseSpan);
        const std::int64_t offset = offset_;
        const Chains chains{w, head, prev, offset - base, base & chainMask};
        // The last match may run up to maxMatch - 1 bytes past the segment's end.
        outBuf_.size = std::size_t(out.o - outData());
        reserveBlockOut(std::min(end, segmentEnd + maxMatch) - pos);
        out.o = outData() + outBuf_.size;

        while (pos < segmentEnd) {
            // Make every earlier position searchable (the current one is not).
            const std::int64_t last = std::min(pos, end - 2);
            for (std::int64_t p = hashed_; p < last; ++p)
                enter(head, prev, offset, p, w + (p - base));
            hashed_ = pos;

            const std::int64_t remaining = end - pos;
            const int limit = int(std::min<std::int64_t>(remaining, maxMatch));
            const Match match = remaining >= 8  ? longestMatch<true>(chains, pos - base, limit)
                                : remaining > 2 ? longestMatchNearTheEnd(chains, pos - base, limit)
                                                : Match{};
            if (match.length >= minMatch) {
                out.putMatch(match);
                pos += match.length;
            } else {
                out.putLiteral(w[pos - base]);
                pos += 1;
            }
        }
    }

    outBuf_.size = std::size_t(out.o - outData());
    bitBuf_ = out.bits;
    bitCount_ = out.count;
    encoded_ = pos;
}

void DeflateEncoder::closeBlock(ByteView window) {
    const std::int64_t end = base_ + std::int64_t(window.size());
    enterPositions(end, window);
    encoded_ = end;
    putBits(tables.literal[256].bits, tables.literal[256].length);
    keepHistory(window, end);
    drain();
}

// The input goes into the window; once the one block is open, every position whose
// longest possible match lies within the input so far is encoded, as it would be with the
// whole input there, and the window keeps only the history a match can reach back to.
void DeflateEncoder::writeAsOne(ByteView bytes) {
    if (!bytes.empty()) {
        win_.reserve(win_.size + bytes.size());
        std::memcpy(win_.data.get() + win_.size, bytes.data(), bytes.size());
        win_.size += bytes.size();
    }
    const std::int64_t end = base_ + std::int64_t(win_.size);
    if (!open_) {
        // One write of less than the trigger would be one final block: that waits for the end.
        if (end < blockTrigger)
            return;
        openBlock(false);
        open_ = true;
    }
    const std::int64_t stop = end - maxMatch;
    if (stop <= encoded_)
        return;
    encodeUpTo(stop, ByteView(win_.data.get(), win_.size));
    drain();
    // Positions from `encoded_` on reach back a window at most; drop what lies before that
    // once there is a window of it, so the copy stays small against the input it frees.
    const std::int64_t keepFrom = encoded_ - windowSize;
    if (keepFrom - base_ >= windowSize) {
        const std::size_t drop = std::size_t(keepFrom - base_);
        std::memmove(win_.data.get(), win_.data.get() + drop, win_.size - drop);
        win_.size -= drop;
        base_ = keepFrom;
    }
}

void DeflateEncoder::finishAsOne() {
    if (!open_) {
        encodeBlock(true);
    } else {
        const ByteView window(win_.data.get(), win_.size);
        encodeUpTo(base_ + std::int64_t(win_.size), window);
        closeBlock(window);
        encodeBlock(true);
    }
    alignToByte();
    drain();
}

// Makes room for the codes of `bytes` input bytes and the end of the block at the worst:
// 9 bits a byte (literals 144...255, and no match costs more). Room is made segment by
// segment, so that output written straight into the caller's array zeroes little more
// than it writes.
void DeflateEncoder::reserveBlockOut(std::int64_t bytes) {
    reserveOut(outBuf_.size + std::size_t(bytes) * 9 / 8 + 16 + storeSlack);
}

// Moves the chain heads' offset up to a window behind `pos`: positions farther back can
// never match again, and the rest then fit 16 bits for another `rebaseSpan` positions.
void DeflateEncoder::rebaseChains(std::int64_t pos) {
    const std::int64_t fresh = pos - windowSize;
    // Below 65,536: a position is never more than `rebaseSpan` and a match past the offset.
    const auto shift = std::uint16_t(fresh - offset_);
    std::uint16_t* head = head_.get();
    for (std::size_t i = 0; i < hashSize; ++i) {
        // A subtraction that stops at 0 (one instruction for many entries, where there is one).
        head[i] = std::uint16_t(head[i] - std::min(head[i], shift));
    }
    offset_ = fresh;
}

// Keeps the last window of the input that ends at stream position `end` as history.
void DeflateEncoder::keepHistory(ByteView window, std::int64_t end) {
    if (window.data() != win_.data.get()) {
        const std::size_t keep = std::min(window.size(), std::size_t(windowSize));
        win_.reserve(std::size_t(windowSize));
        std::memcpy(win_.data.get(), window.data() + (window.size() - keep), keep);
        win_.size = keep;
        base_ = end - std::int64_t(keep);
    } else if (std::int64_t(win_.size) > windowSize) {
        std::memmove(win_.data.get(), win_.data.get() + (win_.size - std::size_t(windowSize)),
                     std::size_t(windowSize));
        win_.size = std::size_t(windowSize);
        base_ = end - windowSize;
    }
}

} // namespace vantrel
