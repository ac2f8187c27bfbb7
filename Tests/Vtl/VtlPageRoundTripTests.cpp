// Pages coded by the page coder, sent in a session, decoded by the emulated printer.
#include "Codec/Zlib.h"
#include "Vtl/VtlPageCoder.h"
#include "Vtl/VtlTestSession.h"

#include <gtest/gtest.h>

using namespace vantrel;
using namespace vantrel::test;

namespace {

// Codes the bitmap line by line, then compresses the coded bytes. codedLength is the size before
// compression, which the printer compares with what the zlib data inflates to. A width that is not
// a multiple of 8 is rounded up to whole bytes, so 2401 pixels take 301 bytes a line.
VtlPage codedPage(int width, int rows, const Bytes& bits, bool v32) {
    const int bpl = (width + 7) / 8;
    VtlPageCoder coder(bpl, rows, v32);
    for (int y = 0; y < rows; ++y)
        coder.writeLine(bits.data() + static_cast<std::size_t>(y * bpl));
    Bytes coded = coder.finish();
    VtlPage page;
    page.widthPx = width;
    page.rows = rows;
    page.codedLength = static_cast<int>(coded.size());
    page.zlib = Zlib::compress(coded);
    page.enc = v32 ? VtlEncoding::v32Zlib : VtlEncoding::zlib;
    return page;
}

// White paper with black text-like strokes, runs of blank lines, stripes, and
// noise that repeats every 32 rows: every kind of group the coder makes.
Bytes testSheet(int width, int rows) {
    const int bpl = (width + 7) / 8;
    // All bits set is white; the strokes below are made by clearing bits.
    Bytes bits(static_cast<std::size_t>(bpl * rows), 0xFF);
    Bytes noise = noiseBits(width, rows, 3);
    for (int y = 0; y < rows; ++y) {
        std::uint8_t* line = bits.data() + static_cast<std::size_t>(y * bpl);
        // Bands of 12 rows alternate between strokes and blank paper: rows 100 to 107 fall in band
        // 8 and get strokes, rows 108 to 119 in band 9 stay white.
        if (y >= 100 && y < 400 && (y / 12) % 2 == 0) {
            for (int x = 40; x < width - 40; ++x)
                if ((x / 7 + y / 3) % 5 < 2)
                    line[x / 8] &= static_cast<std::uint8_t>(~(0x80 >> (x % 8)));
        } else if (y >= 500 && y < 700) {
            // Lines are 0x55 except where y is a multiple of 32, which gives 0xAA, so the stripes
            // shift by one pixel on rows such as 512 and 544.
            for (int b = 0; b < bpl; ++b)
                line[b] = static_cast<std::uint8_t>(0x55 << (y % 32 == 0));
        } else if (y >= 800 && y < 900) {
            // Busy lines that repeat every 32 rows: coded as their difference in V32.
            std::copy_n(noise.begin() + (y % 32) * bpl, bpl, line);
        }
    }
    return bits;
}

} // namespace

TEST(VtlPageRoundTrip, CodedPagesDecodeToTheSameBitmap) {
    const int width = 2401, rows = 1000;
    const Bytes bits = testSheet(width, rows);
    // The same sheet goes through both encodings, V32 on a protocol-2 session and plain zlib on a
    // protocol-1 one.
    for (bool v32 : {false, true}) {
        VtlTestSession s(v32 ? 2 : 1);
        s.open();
        ASSERT_EQ(s.client->requestJob(0, 2, "sheet", "ann", 0).kind, VtlGrant::Kind::ok);
        for (int pageNo = 1; pageNo <= 2; ++pageNo) {
            VtlPage page = codedPage(width, rows, bits, v32);
            ASSERT_EQ(s.client->pageBegin(page, pageNo, 2000), PageGrant::go);
            s.client->sendPageData(page);
        }
        s.client->endJob();
        ASSERT_TRUE(s.client->waitDone(2000));
        auto pages = s.printer.pages();
        ASSERT_EQ(pages.size(), 2u);
        for (const auto& p : pages) {
            EXPECT_TRUE(p.ok()) << p.fault;
            // The noise rows equal the row 32 above them, so a V32 page without such references
            // means the coder missed them.
            if (v32) {
                EXPECT_GT(p.refs32, 0);
            }
            EXPECT_EQ(p.enc, wire(v32 ? VtlEncoding::v32Zlib : VtlEncoding::zlib));
            // Whole bytes are compared, so the 7 padding bits at the end of each line must survive
            // too.
            EXPECT_EQ(p.bits, bits) << "v32 " << v32;
        }
        EXPECT_TRUE(s.printer.faults().empty());
    }
}

TEST(VtlPageRoundTrip, ThePrinterNoticesAPageThatDoesNotAddUp) {
    const Bytes bits(4 * 10, 0xFF);
    VtlPage page = codedPage(32, 10, bits, false);
    struct Case {
        std::string name;
        std::function<void(VtlPage&)> spoil;
        std::string fault;
    } cases[] = {
        {"length", [](VtlPage& p) { p.codedLength += 1; }, "inflates to"},
        {"rows", [](VtlPage& p) { p.rows += 1; }, "rows"},
        {"checksum", [](VtlPage& p) { p.zlib.back() ^= 1; }, "check"},
    };
    for (const auto& c : cases) {
        // A new session for each case makes pages()[0] the page spoiled in that case.
        VtlTestSession s;
        s.open();
        VtlPage bad = page;
        c.spoil(bad);
        ASSERT_EQ(s.client->pageBegin(bad, 1, 2000), PageGrant::go);
        s.client->sendPageData(bad);
        // No job end is awaited here, so the test waits until the printer has recorded the page
        // before reading its fault.
        ASSERT_TRUE(s.printer.waitUntil([&] { return !s.printer.pages().empty(); }));
        std::string fault = s.printer.pages()[0].fault;
        EXPECT_NE(fault.find(c.fault), std::string::npos) << c.name << ": " << fault;
    }
}
