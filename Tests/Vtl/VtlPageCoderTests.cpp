#include "Codec/PwgLineEncoder.h"
#include "Codec/Zlib.h"
#include "Vtl/VtlErrors.h"
#include "Vtl/VtlPage.h"
#include "Vtl/VtlPageCoder.h"

#include <cstdio>
#include <cups/raster.h>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace vantrel {
namespace {

using Page = std::vector<Bytes>;

// Inflates a zlib stream with zlib itself.
Bytes inflateWithZlib(const Bytes& stream, std::size_t size) {
    Bytes out(size + 1);
    uLongf length = uLongf(out.size());
    if (uncompress(out.data(), &length, stream.data(), uLong(stream.size())) != Z_OK) {
        throw std::runtime_error("zlib refused the stream");
    }
    out.resize(length);
    return out;
}

// An independent decoder of the printer's line coding: groups of a repeat byte,
// a reference byte (V32), and a PWG-coded line; references undo against the
// expanded line 32 rows above.
Page decode(const Bytes& coded, int bpl, int rows, bool v32) {
    Page page;
    std::size_t at = 0;
    auto next = [&]() -> std::uint8_t {
        if (at >= coded.size())
            throw std::runtime_error("coded page ends early");
        return coded[at++];
    };
    while (at < coded.size()) {
        const int repeat = next() + 1;
        const int reference = v32 ? next() : 0;
        if (reference != 0 && reference != 32)
            throw std::runtime_error("bad reference");
        Bytes line;
        while (int(line.size()) < bpl) {
            const int header = next();
            if (header < 128)
                line.insert(line.end(), std::size_t(header + 1), next());
            else
                for (int i = 0; i < 257 - header; ++i)
                    line.push_back(next());
        }
        if (int(line.size()) != bpl)
            throw std::runtime_error("line overruns its width");
        if (reference == 32) {
            if (page.size() < 32)
                throw std::runtime_error("reference above the page");
            const Bytes& above = page[page.size() - 32];
            for (int i = 0; i < bpl; ++i)
                line[std::size_t(i)] ^= above[std::size_t(i)];
        }
        for (int i = 0; i < repeat; ++i)
            page.push_back(line);
    }
    if (int(page.size()) != rows)
        throw std::runtime_error("wrong number of rows");
    return page;
}

Bytes code(const Page& page, int bpl, bool v32) {
    VtlPageCoder coder(bpl, int(page.size()), v32);
    for (const auto& line : page)
        coder.writeLine(ByteView(line));
    return coder.finish();
}

// Pages with the structure real ones have: blank stretches longer than a group,
// repeated lines, lines that recur 32 rows later, text-like and noisy lines.
Page makePage(int bpl, int rows, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    Page page;
    while (int(page.size()) < rows) {
        Bytes line(std::size_t(bpl), 0xFF);
        switch (rng() % 5) {
        case 0: { // blank stretch
            int n = 1 + int(rng() % 600);
            for (int i = 0; i < n && int(page.size()) < rows; ++i)
                page.push_back(line);
            continue;
        }
        case 1: // a line from 32 rows above, with a small change
            if (page.size() >= 32) {
                line = page[page.size() - 32];
                if (bpl > 0)
                    line[rng() % std::size_t(bpl)] ^= 0x10;
            }
            break;
        case 2: // text-like strokes
            for (int i = 0; i < bpl; ++i) {
                if (rng() % 6 == 0)
                    line[std::size_t(i)] = std::uint8_t(rng());
            }
            break;
        default: // halftone-like noise
            for (auto& b : line)
                b = std::uint8_t(rng());
        }
        int copies = rng() % 4 == 0 ? 1 + int(rng() % 3) : 1;
        for (int i = 0; i < copies && int(page.size()) < rows; ++i)
            page.push_back(line);
    }
    return page;
}

TEST(VtlPageCoder, BlankPageFoldsIntoGroupsOf256) {
    const Bytes blank(10, 0xFF);
    for (bool v32 : {false, true}) {
        VtlPageCoder coder(10, 300, v32);
        for (int i = 0; i < 300; ++i)
            coder.writeLine(blank.data());
        const Bytes expected =
            v32 ? Bytes{255, 0, 0x09, 0xFF, 43, 0, 0x09, 0xFF} : Bytes{255, 0x09, 0xFF, 43, 0x09, 0xFF};
        EXPECT_EQ(coder.finish(), expected) << "v32 " << v32;
    }
}

// Up to 32 lines there is nothing to refer to: V32 is the plain coding with a 0 after each repeat byte.
TEST(VtlPageCoder, ShortV32PageIsPlainWithZeroReferences) {
    const Page page = makePage(40, 32, 1);
    const Bytes plain = code(page, 40, false);
    const Bytes v32 = code(page, 40, true);
    const Page back = decode(plain, 40, 32, false);
    ASSERT_EQ(back, page);
    Bytes expected;
    std::size_t at = 0;
    // Re-walk the plain groups, inserting the reference byte.
    while (at < plain.size()) {
        expected.push_back(plain[at++]);
        expected.push_back(0);
        int got = 0;
        while (got < 40) {
            int h = plain[at];
            int len = h < 128 ? 2 : 1 + 257 - h;
            got += h < 128 ? h + 1 : 257 - h;
            expected.insert(expected.end(), plain.begin() + long(at), plain.begin() + long(at) + len);
            at += std::size_t(len);
        }
    }
    EXPECT_EQ(v32, expected);
}

TEST(VtlPageCoder, V32RefersToTheLine32RowsAboveWhenThatIsShorter) {
    std::mt19937 rng(2);
    Page page;
    for (int i = 0; i < 33; ++i) {
        Bytes busy(64);
        for (auto& b : busy)
            b = std::uint8_t(rng());
        page.push_back(busy);
    }
    page[32] = page[0]; // a busy line equal to the one 32 rows above
    const Bytes coded = code(page, 64, true);
    // 32 groups of one busy line with reference 0, then one group whose data is
    // the all-zero difference: 0x3F 0x00 (a run of 64 zero bytes).
    const Bytes last = {0, 32, 0x3F, 0x00};
    ASSERT_GE(coded.size(), last.size());
    EXPECT_TRUE(std::equal(last.begin(), last.end(), coded.end() - 4));
    std::size_t at = 0;
    for (int g = 0; g < 32; ++g) {
        EXPECT_EQ(coded[at + 1], 0) << "group " << g;
        at += 2 + std::size_t(PwgLineEncoder::encode(page[std::size_t(g)], 64).size());
    }
    EXPECT_EQ(at + 4, coded.size());
    EXPECT_EQ(decode(coded, 64, 33, true), page);
}

TEST(VtlPageCoder, PagesRoundTripThroughZlib) {
    struct Case {
        int widthPx;
        int rows;
        std::uint64_t seed;
    };
    const Case cases[] = {{1, 1, 1}, {7, 50, 2}, {8, 300, 3}, {4961, 700, 4}, {1023, 2000, 5}, {0, 3, 6}};
    for (const auto& c : cases) {
        const int bpl = (c.widthPx + 7) / 8;
        const Page page = makePage(bpl, c.rows, c.seed);
        for (bool v32 : {false, true}) {
            SCOPED_TRACE("width " + std::to_string(c.widthPx) + ", v32 " + std::to_string(v32));
            const Bytes coded = code(page, bpl, v32);
            const Bytes stream = Zlib::compress(coded);
            const Bytes inflated = inflateWithZlib(stream, coded.size());
            ASSERT_EQ(inflated, coded);
            EXPECT_EQ(Zlib::adler32(coded), adler32(1, coded.data(), uInt(coded.size())));
            EXPECT_EQ(decode(inflated, bpl, c.rows, v32), page);
        }
    }
}

TEST(VtlPageCoder, TakingBytesAsTheyComeGivesTheSamePage) {
    // The page encoder hands the coded bytes on as they come and the coder forgets them: the
    // bytes taken, in order, and then what end() gives are the page finish() gives, and its
    // length counts them all. One coder serves both pages in turn.
    VtlPageCoder taking(0, 0, false);
    for (const int widthPx : {9, 4961}) {
        const int bpl = (widthPx + 7) / 8;
        const Page page = makePage(bpl, 1500, std::uint64_t(widthPx));
        for (bool v32 : {false, true}) {
            SCOPED_TRACE("width " + std::to_string(widthPx) + ", v32 " + std::to_string(v32));
            taking.start(bpl, int(page.size()), v32);
            Bytes taken;
            std::size_t takes = 0;
            for (const auto& line : page) {
                taking.writeLine(ByteView(line));
                // Every other line only, so that takes with nothing new come too.
                if (++takes % 2 == 0) {
                    const ByteView bytes = taking.take();
                    taken.insert(taken.end(), bytes.begin(), bytes.end());
                }
            }
            const ByteView rest = taking.end();
            taken.insert(taken.end(), rest.begin(), rest.end());
            EXPECT_EQ(taken, code(page, bpl, v32));
            EXPECT_EQ(taking.codedLength(), taken.size());
        }
    }
}

TEST(VtlPageCoder, Errors) {
    const Bytes line(10, 0x00);
    {
        VtlPageCoder coder(10, 100, false);
        for (int i = 0; i < 99; ++i)
            coder.writeLine(line.data());
        try {
            coder.finish();
            FAIL();
        } catch (const VtlFormatError& e) {
            EXPECT_EQ(e.description(), "page declared 100 rows, got 99");
        }
    }
    {
        VtlPageCoder coder(10, 2, true);
        // A failed line leaves the coder as it was.
        try {
            coder.writeLine(ByteView(line).first(9));
            FAIL();
        } catch (const VtlFormatError& e) {
            EXPECT_EQ(e.description(), "line must be 10 bytes");
        }
        coder.writeLine(line);
        coder.writeLine(Bytes(12, 0x00)); // longer arrays give their first 10 bytes
        try {
            coder.writeLine(line.data());
            FAIL();
        } catch (const VtlFormatError& e) {
            EXPECT_EQ(e.description(), "more lines than the page declared");
        }
        EXPECT_EQ(coder.finish(), (Bytes{1, 0, 0x09, 0x00}));
    }
}

TEST(Zlib, EmptyInputAndAdler32) {
    EXPECT_EQ(Zlib::compress({}), (Bytes{0x78, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
    EXPECT_EQ(Zlib::adler32({}), 1u);
    // All 0xFF bytes push the sums hardest; lengths around the reduction interval.
    for (std::size_t n : {1, 5551, 5552, 5553, 100000, 1000000}) {
        const Bytes data(n, 0xFF);
        EXPECT_EQ(Zlib::adler32(data), adler32(1, data.data(), uInt(n))) << n;
    }
    // Any bytes, at lengths that leave every remainder of the 16-byte steps and the reduction
    // interval, carried on from a sum of bytes before them, as a stream's data comes.
    std::mt19937 random(7);
    Bytes mixed(70000);
    for (std::uint8_t& byte : mixed)
        byte = std::uint8_t(random());
    const std::uint32_t before = adler32(1, mixed.data(), 1000);
    for (std::size_t n : {0, 15, 16, 17, 5551, 5552, 5553, 5568, 11105, 69000}) {
        const ByteView rest(mixed.data() + 1000, n);
        EXPECT_EQ(Zlib::adler32(Zlib::adler32(1, ByteView(mixed.data(), 1000)), rest),
                  adler32(before, rest.data(), uInt(n)))
            << n;
    }
    // The header is one zlib accepts, whatever follows.
    const Bytes text(70000, 'q');
    EXPECT_EQ(inflateWithZlib(Zlib::compress(text), text.size()), text);
}

// The plain coded page is a PWG Raster page body: libcups reads it back to the bits.
TEST(VtlPageCoder, PlainCodingReadsBackThroughLibcups) {
    const int width = 1700;
    const int bpl = (width + 7) / 8;
    const int rows = 900;
    const Page page = makePage(bpl, rows, 7);
    const Bytes coded = code(page, bpl, false);

    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const int fd = fileno(file);
    cups_raster_t* out = cupsRasterOpen(fd, CUPS_RASTER_WRITE_PWG);
    ASSERT_NE(out, nullptr);
    cups_page_header2_t header{};
    header.HWResolution[0] = header.HWResolution[1] = 600;
    header.cupsWidth = width;
    header.cupsHeight = rows;
    header.cupsBitsPerColor = 1;
    header.cupsBitsPerPixel = 1;
    header.cupsBytesPerLine = bpl;
    header.cupsColorOrder = CUPS_ORDER_CHUNKED;
    header.cupsColorSpace = CUPS_CSPACE_K;
    header.cupsNumColors = 1;
    ASSERT_TRUE(cupsRasterWriteHeader2(out, &header));
    ASSERT_EQ(write(fd, coded.data(), coded.size()), ssize_t(coded.size()));
    cupsRasterClose(out);

    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    cups_raster_t* in = cupsRasterOpen(fd, CUPS_RASTER_READ);
    ASSERT_NE(in, nullptr);
    cups_page_header2_t read{};
    ASSERT_TRUE(cupsRasterReadHeader2(in, &read));
    EXPECT_EQ(read.cupsBytesPerLine, unsigned(bpl));
    EXPECT_EQ(read.cupsHeight, unsigned(rows));
    Bytes line(static_cast<std::size_t>(bpl));
    for (int y = 0; y < rows; ++y) {
        ASSERT_EQ(cupsRasterReadPixels(in, line.data(), unsigned(bpl)), unsigned(bpl)) << "row " << y;
        ASSERT_EQ(line, page[std::size_t(y)]) << "row " << y;
    }
    cupsRasterClose(in);
    std::fclose(file);
}

} // namespace
} // namespace vantrel
