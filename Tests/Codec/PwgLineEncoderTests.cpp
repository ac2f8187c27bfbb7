/*
 * Checks PwgLineEncoder against hand-written packets and against a slow reference encoder on
 * random lines. Each coded line is also run through a small decoder, which proves that it reads
 * back, while the comparison with the reference proves that the packets are cut in the same
 * places. Output buffers carry one extra marker byte to show that the encoder keeps within
 * maxEncodedLength. The random generator has a fixed seed, so a failing round comes back on the
 * next run.
 */
#include "Codec/PwgLineEncoder.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <string>

namespace vantrel {
namespace {

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The values wrap after 128 entries: index 127 gives 255 and index 128 gives 1. Neighbours still
// differ there, so no run can form.
Bytes distinct(int n) {
    Bytes out(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        out[std::size_t(i)] = std::uint8_t(i * 2 + 1); // no two neighbours equal
    return out;
}

// A PWG packet decoder, to check that every coded line reads back.
Bytes decode(const Bytes& coded) {
    Bytes out;
    for (std::size_t at = 0; at < coded.size();) {
        // A head below 128 repeats the next byte head + 1 times; otherwise 257 - head literal
        // bytes follow, so 0x81 brings 128 of them. The checked at() throws on a packet that is
        // cut short.
        int h = coded[at++];
        if (h < 128) {
            out.insert(out.end(), std::size_t(h + 1), coded.at(at++));
        } else {
            for (int i = 0; i < 257 - h; ++i)
                out.push_back(coded.at(at++));
        }
    }
    return out;
}

// The packing rules, one byte at a time: runs of three or more (and a pair where no
// literal is open) are repeats of at most 128; everything else collects into literals
// of at most 128.
Bytes referenceEncode(const Bytes& line) {
    Bytes out;
    const int n = int(line.size());
    // The open literal is the litLength bytes from litStart on; they are not yet in the output and
    // end where the scan stands.
    int litStart = 0, litLength = 0;
    const auto flushLiteral = [&](int length) {
        // For a length of 1 this is 256, which wraps to 0x00. That is the head of a repeat of one
        // byte, so a lone byte comes out as 0x00 and itself, and the decoder needs no special
        // case.
        out.push_back(std::uint8_t(257 - length));
        out.insert(out.end(), line.begin() + litStart, line.begin() + litStart + length);
        litStart += length;
        litLength -= length;
    };
    for (int i = 0; i < n;) {
        int run = 1;
        // The cap of 128 splits long runs: 200 zeros give a run of 128 (head 0x7F) and one of 72
        // (head 0x47).
        while (run < std::min(128, n - i) && line[std::size_t(i + run)] == line[std::size_t(i)])
            ++run;
        // Ending a literal for a pair would gain nothing, so a pair joins an open one. The pending
        // literal must go out before the repeat to keep the bytes in order.
        if (run >= 3 || (run == 2 && litLength == 0)) {
            while (litLength > 0)
                flushLiteral(std::min(litLength, 128));
            out.push_back(std::uint8_t(run - 1));
            out.push_back(line[std::size_t(i)]);
        } else {
            if (litLength == 0)
                litStart = i;
            litLength += run;
            // A pair can take the literal from 127 to 129. 128 bytes go out and one stays open,
            // with litStart moved on to it.
            if (litLength >= 128)
                flushLiteral(128);
        }
        i += run;
    }
    while (litLength > 0)
        flushLiteral(std::min(litLength, 128));
    return out;
}

TEST(PwgLineEncoder, Packets) {
    const Bytes d128 = distinct(128);
    const Bytes d129 = distinct(129);
    struct Case {
        const char* name;
        Bytes line;
        Bytes expected;
    };
    const Case cases[] = {
        {"empty", {}, {}},
        {"200 zeros", Bytes(200, 0), {0x7F, 0x00, 0x47, 0x00}},
        {"three different", {1, 2, 3}, {0xFE, 1, 2, 3}},
        {"single byte", {0x55}, {0x00, 0x55}},
        {"a pair inside a literal joins it", {1, 2, 2, 3}, {0xFD, 1, 2, 2, 3}},
        {"a pair first is a repeat", {2, 2, 1}, {0x01, 0x02, 0x00, 0x01}},
        {"129 different", d129, concat({{0x81}, Bytes(d129.begin(), d129.begin() + 128), {0x00, d129[128]}})},
        {"128 different then a pair", concat({d128, {7, 7}}), concat({{0x81}, d128, {0x01, 0x07}})},
        {"a run of three ends a literal", {9, 4, 4, 4}, {0x00, 9, 0x02, 4}},
        {"a pair that makes 129 leaves one byte", concat({distinct(127), {8, 8}}),
         concat({{0x81}, distinct(127), {8}, {0x00, 8}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes coded = PwgLineEncoder::encode(c.line, int(c.line.size()));
        EXPECT_EQ(coded, c.expected);
        EXPECT_LE(coded.size(), std::size_t(PwgLineEncoder::maxEncodedLength(int(c.line.size()))));
        EXPECT_EQ(decode(coded), c.line);
    }
    // The worst case for 129 bytes is a full literal of 1 + 128 bytes and a single byte coded in
    // 2, which makes 131.
    EXPECT_EQ(PwgLineEncoder::maxEncodedLength(129), 131);
    EXPECT_EQ(PwgLineEncoder::encode(Bytes{1, 2, 3}, 2), (Bytes{0xFF, 1, 2}))
        << "only the leading count bytes";
}

// Random lines of every kind code exactly as the rules give, decode back and never
// exceed the bound.
TEST(PwgLineEncoder, RandomLinesDecodeAndStayInBound) {
    std::mt19937 rng(1);
    for (int round = 0; round < 2000; ++round) {
        const int n = int(rng() % 700);
        Bytes line(static_cast<std::size_t>(n));
        if (round % 2 == 0) {
            // Gives 257 or a value from 1 to 3. With 1 the whole line is one run, with 2 or 3
            // pairs and short runs are frequent, and with 257 repeats are rare.
            const int alphabet = 1 + int(rng() % 4 == 0 ? 256 : rng() % 3);
            for (auto& b : line)
                b = std::uint8_t(rng() % unsigned(alphabet));
        } else {
            // Runs of any length, short and past a packet, as in the lines of a page.
            for (std::size_t at = 0; at < line.size();) {
                const std::size_t run =
                    std::min(line.size() - at, std::size_t(1 + rng() % (rng() % 2 ? 4 : 300)));
                std::fill_n(line.begin() + std::ptrdiff_t(at), run, std::uint8_t(rng() % 3 == 0 ? rng() : 0));
                at += run;
            }
        }
        // The extra last byte lies just past the bound and must still hold 0xEE after encoding.
        Bytes out(std::size_t(PwgLineEncoder::maxEncodedLength(n)) + 1, 0xEE);
        const int length = PwgLineEncoder::encode(line.data(), n, out.data());
        ASSERT_LE(length, PwgLineEncoder::maxEncodedLength(n));
        EXPECT_EQ(out.back(), 0xEE) << "writes past the bound";
        out.resize(std::size_t(length));
        ASSERT_EQ(decode(out), line);
        ASSERT_EQ(out, referenceEncode(line)) << "the packets the rules give";

        // Given up at a limit: the same coding below it, a length at least the limit otherwise.
        for (const int limit : {length - 1, length, length + 1, int(rng() % unsigned(length + 2))}) {
            Bytes below(std::size_t(PwgLineEncoder::maxEncodedLength(n)) + 1, 0xEE);
            const int got = PwgLineEncoder::encodeBelow(line.data(), n, below.data(), limit);
            EXPECT_EQ(below.back(), 0xEE) << "writes past the bound";
            // The limit is exclusive: a coding of exactly limit bytes counts as given up. In that
            // case just the returned length is checked, since the buffer may hold a partial line.
            if (length < limit) {
                ASSERT_EQ(got, length);
                below.resize(std::size_t(got));
                ASSERT_EQ(below, out);
            } else {
                ASSERT_GE(got, limit);
            }
        }
    }
}

} // namespace
} // namespace vantrel
