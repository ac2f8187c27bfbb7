// The PDF and picture page sources: placement on the sheet, turns, errors, size checks.
#include "Codec/Zlib.h"
#include "Driver/DocumentSource.h"
#include "Driver/ImagePageSource.h"
#include "Driver/PdfPageSource.h"
#include "Platform/ImageDecoder.h"
#include "Platform/PdfDocument.h"
#include "Raster/DuplexSource.h"
#include "Raster/RenderError.h"
#include "Raster/TurnPlan.h"
#include "Support/TempDir.h"
#include "TestPdf.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <array>
#include <atomic>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

// A 100 pt black square in the top-left corner of a w x h page.
std::string topLeftSquare(double h) {
    // PDF measures y up from the bottom edge, so the square's lower corner sits at h - 100: 741.89
    // on a page 841.89 pt tall. The width plays no part, since the square starts at x = 0. It is
    // drawn in the page's own coordinates, before a /Rotate entry or a turn onto the sheet moves
    // it elsewhere.
    return "0 g 0 " + std::to_string(h - 100) + " 100 100 re f";
}

// The mean gray of a 9 x 9 patch around (x, y), given as fractions of the page.
double patch(const GrayPage& page, double fx, double fy) {
    // The cast cuts off the fraction: 0.05 of 595 pixels is 29.75, so the patch is centred on
    // column 29.
    const auto cx = static_cast<std::int64_t>(fx * static_cast<double>(page.width));
    const auto cy = static_cast<std::int64_t>(fy * static_cast<double>(page.height));
    double sum = 0;
    int n = 0;
    // The bounds are clipped to the page, so a patch near an edge covers fewer than 81 pixels
    // instead of reading outside the rows.
    for (std::int64_t y = std::max<std::int64_t>(0, cy - 4); y <= std::min(page.height - 1, cy + 4); ++y) {
        for (std::int64_t x = std::max<std::int64_t>(0, cx - 4); x <= std::min(page.width - 1, cx + 4); ++x) {
            sum += page.row(y)[x];
            ++n;
        }
    }
    // Dividing by the pixels really visited, and not by 81, keeps a patch cut by the page's edge a
    // true mean.
    return sum / n;
}

// MuPDF keeps boxes in single precision.
void expectSize(PageSizePt size, double width, double height) {
    // Near 842 neighbouring floats are about 0.00006 apart, so a thousandth of a point lets the
    // rounding through and still catches a wrong box.
    EXPECT_NEAR(size.width, width, 1e-3);
    EXPECT_NEAR(size.height, height, 1e-3);
}

// Runs the body and turns the outcome into text that a test can compare in one line. A RenderError
// gives its message and a normal return gives "no error". An exception of another type passes
// through and fails the test.
std::string renderError(const std::function<void()>& body) {
    try {
        body();
    } catch (const RenderError& error) {
        return error.what();
    }
    return "no error";
}

// Gives each test a temporary directory and numbered PDF files in it: doc0.pdf, doc1.pdf and so
// on. The running number lets one test keep several documents open without one overwriting
// another. GoogleTest builds a new fixture for each test, so the numbers start again at 0.
struct PageSourceFixture : ::testing::Test {
    test::TempDir dir;
    fs::path pdf(const std::vector<test::PdfPage>& pages) {
        auto file = dir / ("doc" + std::to_string(count++) + ".pdf");
        test::writePdf(file, pages);
        return file;
    }
    int count = 0;
};

} // namespace

// Draws one-page documents at 72 dpi, where a point is a pixel, and finds the marked corner again.
// Size and rotated flag alone would not tell a clockwise turn from a counterclockwise one; the
// place of the black square does.
TEST_F(PageSourceFixture, PlacementByOrientationAndPaper) {
    struct Row {
        const char* name;
        test::PdfPage page;
        // Empty means that the page keeps its own size and is not fitted onto a paper.
        std::optional<Paper> paper;
        PageTurn turn;
        std::int64_t width, height; // at 72 dpi
        bool rotated;
        double darkX, darkY; // where the top-left square lands
    };
    // The probe points follow from the geometry. A landscape page turned clockwise brings its
    // top-left corner to the top right, hence 0.95, 0.05. With /Rotate 90 the square is already at
    // the top right of the landscape view, and the turn takes it on to the bottom right, hence
    // 0.95, 0.97. A portrait page on a landscape sheet shrinks by 595.28 / 841.89 = 0.707 and is
    // centred, so the square begins about 210 pt along the long side and is probed at 0.28 * 842 =
    // 235.
    const Row rows[] = {
        {"portrait page, own size",
         {595.28, 841.89, topLeftSquare(841.89)},
         {},
         PageTurn::automatic,
         595,
         842,
         false,
         0.05,
         0.03},
        {"landscape page turned clockwise",
         {841.89, 595.28, topLeftSquare(595.28)},
         {},
         PageTurn::automatic,
         595,
         842,
         true,
         0.95,
         0.05},
        {"page rotated 90 is landscape, then turned",
         {595.28, 841.89, topLeftSquare(841.89), 90},
         {},
         PageTurn::automatic,
         595,
         842,
         true,
         0.95,
         0.97},
        {"page rotated -270 is the same",
         {595.28, 841.89, topLeftSquare(841.89), -270},
         {},
         PageTurn::automatic,
         595,
         842,
         true,
         0.95,
         0.97},
        {"A4 page on A4 is not refitted",
         {594, 842.6, topLeftSquare(842.6)},
         Paper::a4,
         PageTurn::automatic,
         594,
         843,
         false,
         0.05,
         0.03},
        {"A5 page enlarged onto A4",
         {419.53, 595.28, topLeftSquare(595.28)},
         Paper::a4,
         PageTurn::automatic,
         595,
         842,
         false,
         0.05,
         0.05},
        {"Letter page fitted onto A4",
         {612, 792, topLeftSquare(792)},
         Paper::a4,
         PageTurn::automatic,
         595,
         842,
         false,
         0.05,
         0.1},
        {"landscape chosen for a portrait page",
         {595.28, 841.89, topLeftSquare(841.89)},
         Paper::a4,
         PageTurn::landscape,
         595,
         842,
         true,
         0.94,
         0.28},
        {"portrait chosen for a landscape page",
         {841.89, 595.28, topLeftSquare(595.28)},
         Paper::a4,
         PageTurn::portrait,
         595,
         842,
         false,
         0.05,
         0.28},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PdfPageSource source(pdf({row.page}), row.paper, row.turn);
        ASSERT_EQ(source.pageCount(), 1);
        auto page = source.renderGray(0, 72);
        EXPECT_EQ(page->width, row.width);
        EXPECT_EQ(page->height, row.height);
        // Without padding between rows the pixels form one block of width * height bytes, which
        // the tests that compare whole pixel buffers rely on.
        EXPECT_EQ(page->stride, page->width);
        EXPECT_EQ(page->rotated, row.rotated);
        // The patch lies well inside the square in each row of the table, so a misplaced or
        // mirrored page gives white here and fails.
        EXPECT_LT(patch(*page, row.darkX, row.darkY), 40);
        EXPECT_GT(patch(*page, 0.5, 0.5), 250) << "the middle stays white";
    }
}

namespace {

// A w x h page with a black frame 5 % of its shorter side inside its edges.
test::PdfPage framed(double w, double h) {
    // The line is half an inset wide and centred on the rectangle, so its ink runs from 0.75 to
    // 1.25 insets from the edge. Tying it to the page's size keeps it visible after shrinking: on
    // the 850.39 x 8503.94 pt banner it is 21.3 pt wide, and at about 0.099 of the size it still
    // covers 2.1 pixels at 72 dpi.
    const double inset = std::min(w, h) / 20;
    return {w, h,
            "0 G " + std::to_string(inset / 2) + " w " + std::to_string(inset) + " " + std::to_string(inset) +
                " " + std::to_string(w - 2 * inset) + " " + std::to_string(h - 2 * inset) + " re S"};
}

// The box of the ink on a page, and whether each of its sides is a line of ink along nine
// tenths of it: a frame seen whole.
struct InkBox {
    // -1 stands for "no ink found" and is what a blank page keeps. After a find, the four sides
    // are inclusive pixel positions.
    std::int64_t left = -1, top = -1, right = -1, bottom = -1;
    bool whole = false;

    explicit InkBox(const GrayPage& page) {
        // Dark pixels are counted per row and per column while the box is still growing. Only when
        // its sides are known can the counts of those four lines be looked up.
        std::vector<std::int64_t> rows(static_cast<std::size_t>(page.height)),
            columns(static_cast<std::size_t>(page.width));
        for (std::int64_t y = 0; y < page.height; ++y) {
            for (std::int64_t x = 0; x < page.width; ++x) {
                if (page.row(y)[x] < 128) {
                    ++rows[static_cast<std::size_t>(y)];
                    ++columns[static_cast<std::size_t>(x)];
                    // The first dark pixel replaces the -1, which a plain minimum would keep for
                    // good. Rows are visited downwards, so the first dark row fixes the top and
                    // the latest one so far is the bottom.
                    left = left < 0 || x < left ? x : left;
                    right = std::max(right, x);
                    top = top < 0 ? y : top;
                    bottom = y;
                }
            }
        }
        // A blank page leaves the box at -1, and those values must not reach the vectors below as
        // indexes. The result stays not whole.
        if (top < 0)
            return;
        // Nine tenths are compared in integers, without a division: a side 100 pixels long needs
        // 90 dark ones, since 90 * 10 >= 100 * 9. The tenth of slack allows for soft corners.
        const auto full = [](std::int64_t count, std::int64_t length) { return count * 10 >= length * 9; };
        // Rows are measured against the box's width and columns against its height. If one side of
        // the frame were cut off, the outermost ink there would be just the ends of the two
        // neighbouring sides, far short of nine tenths.
        whole = full(rows[static_cast<std::size_t>(top)], right - left + 1) &&
                full(rows[static_cast<std::size_t>(bottom)], right - left + 1) &&
                full(columns[static_cast<std::size_t>(left)], bottom - top + 1) &&
                full(columns[static_cast<std::size_t>(right)], bottom - top + 1);
    }
};

} // namespace

// Covers both outcomes for a job without a chosen paper. A page too large for the papers takes the
// size of one of them with its whole frame inside, while a page that a paper holds keeps its own
// size and exact pixels. The row of 596.28 x 793 pt is one point over A4's width and one over
// Letter's length, yet is expected to stay as it is, so the check must allow that much slack. At
// 612 x 841.89 the excess is 16.7 pt or 49.9 pt, and the page goes onto A4.
TEST_F(PageSourceFixture, APageLargerThanEveryPaperIsShrunkWholeOntoTheNearestPaper) {
    struct Row {
        const char* name;
        test::PdfPage page;
        // The paper the page is shrunk onto, or empty when it prints at its own size. It also
        // picks which half of the loop below applies.
        std::optional<Paper> onto;
        bool rotated;
    } rows[] = {
        {"A3", framed(841.89, 1190.55), Paper::a4, false},
        {"A3 landscape, turned as every landscape page", framed(1190.55, 841.89), Paper::a4, true},
        {"A2", framed(1190.55, 1683.78), Paper::a4, false},
        {"a banner of 0.3 x 3 m", framed(850.39, 8503.94), Paper::a4, false},
        {"twice Letter", framed(1224, 1584), Paper::letter, false},
        // Pages a paper holds print as before: at their own size.
        {"A4", framed(595.28, 841.89), std::nullopt, false},
        {"Letter", framed(612, 792), std::nullopt, false},
        {"A4 wide, Letter long", framed(595.28 + 1, 792 + 1), std::nullopt, false},
        {"Letter wide, A4 long", framed(612, 841.89), Paper::a4, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path file = pdf({row.page});
        PdfPageSource source(file, std::nullopt, PageTurn::automatic);
        EXPECT_EQ(source.shrunkOnto(0), row.onto);
        EXPECT_EQ(PdfPageSource(file, Paper::a4, PageTurn::automatic).shrunkOnto(0), std::nullopt)
            << "a job on a chosen paper is fitted to it anyway";
        const double dpi = 72;
        const auto page = source.renderGray(0, dpi);
        EXPECT_EQ(page->rotated, row.rotated);
        if (row.onto) {
            // Compared exactly, unlike the sizes read from a PDF box: a shrunk page reports the
            // paper's own numbers.
            EXPECT_EQ(source.pageSizePt(0),
                      (PageSizePt{Papers::widthPt(*row.onto), Papers::heightPt(*row.onto)}));
            EXPECT_EQ(page->width, Papers::widthPx(*row.onto, dpi));
            EXPECT_EQ(page->height, Papers::heightPx(*row.onto, dpi));
            const InkBox ink(*page);
            // A whole frame that also keeps clear of the sheet's outermost pixels shows that the
            // page was reduced and not cropped. The box is printed on failure to show which side
            // went missing.
            EXPECT_TRUE(ink.whole) << ink.left << "," << ink.top << " - " << ink.right << "," << ink.bottom;
            EXPECT_GT(ink.left, 0);
            EXPECT_GT(ink.top, 0);
            EXPECT_LT(ink.right, page->width - 1);
            EXPECT_LT(ink.bottom, page->height - 1);
            continue;
        }
        // Byte for byte what the page at its own size always gave: MuPDF's own drawing of it.
        PdfDocument doc(file.string());
        const auto size = doc.displayedSize(0);
        ASSERT_TRUE(size);
        const double w = size->width, h = size->height;
        expectSize(source.pageSizePt(0), row.page.width, row.page.height);
        // Rounded to the nearest whole pixel, as the source has to do it: 595.28 gives 595 and
        // 841.89 gives 842.
        const auto width = static_cast<int>(std::nearbyint(w)), height = static_cast<int>(std::nearbyint(h));
        ASSERT_EQ(page->width, width);
        ASSERT_EQ(page->height, height);
        std::vector<std::uint8_t> own(static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
                                      255);
        // The matrix keeps the scale at 1 and shifts the page so that its centre falls on the
        // centre of the pixel grid. For A4 that is 595 / 2 - 595.28 / 2 = -0.14 across and 842 / 2
        // - 841.89 / 2 = 0.055 down. Another shift would change the gray of the frame's soft edges
        // and break the comparison.
        doc.render(0, {1, 0, 0, 1, width / 2.0 - w / 2, height / 2.0 - h / 2}, width, height, own.data());
        EXPECT_TRUE(std::equal(own.begin(), own.end(), page->pixels.begin()));
    }
}

// Checks the size reported without drawing. With no paper chosen it is the page as displayed,
// before the turn onto the sheet, so a landscape page still reports 841.89 x 595.28.
TEST_F(PageSourceFixture, PageSizes) {
    const auto landscape = pdf({{841.89, 595.28, ""}, {595.28, 841.89, "", 90}, {419.53, 595.28, ""}});
    PdfPageSource own(landscape, std::nullopt, PageTurn::automatic);
    expectSize(own.pageSizePt(0), 841.89, 595.28);
    expectSize(own.pageSizePt(1), 841.89, 595.28); // the rotation swaps before anything else
    // Asking for the size of a missing page gives a fallback, whereas drawing one throws, as the
    // Errors test shows. The document has three pages, so index 9 is well past the end.
    EXPECT_EQ(own.pageSizePt(9), (PageSizePt{595.28, 841.89})) << "a missing page counts as A4";
    PdfPageSource onLetter(landscape, Paper::letter, PageTurn::automatic);
    EXPECT_EQ(onLetter.pageSizePt(0), (PageSizePt{612, 792}));
    PdfPageSource planned(landscape, Paper::a4, PageTurn::portrait);
    // The expected sheet comes from TurnPlan itself, so the check is that the source reports what
    // the plan decided. A change of the plan's rules moves both sides together and is not caught
    // here.
    const auto plan = TurnPlan::plan(419.53, 595.28, Paper::a4, PageTurn::portrait);
    expectSize(planned.pageSizePt(2), plan.sheetWPt, plan.sheetHPt);
}

TEST_F(PageSourceFixture, RenderingAtPrintResolution) {
    // The line runs 400 pt across and 600 pt up, so its length is the root of 400 * 400 + 600 *
    // 600, about 721.1 pt.
    PdfPageSource source(pdf({{595.28, 841.89, "0 g 100 100 m 500 700 l 4 w S"}}), Paper::a4,
                         PageTurn::automatic);
    auto page = source.renderGray(0, 600);
    EXPECT_EQ(page->width, Papers::widthPx(Paper::a4, 600));
    EXPECT_EQ(page->height, Papers::heightPx(Paper::a4, 600));
    std::int64_t dark = 0;
    for (auto p : page->pixels)
        dark += p < 128;
    // A 4 pt line about 721 pt long: 4/72 * 721/72 square inches at 600 dpi.
    EXPECT_NEAR(static_cast<double>(dark), 4.0 / 72 * 721.1 / 72 * 600 * 600, 2500);
}

TEST_F(PageSourceFixture, LargePicturesDrawPageAfterPage) {
    // A 1200 x 1200 gray picture, left half black: its decoded copies are large blocks,
    // which MuPDF gets from their own mappings and hands back.
    std::string picture;
    // Built with the count and character constructor because the samples contain zero bytes, at
    // which a C string would end. A row is 600 black and 600 white samples, and the whole picture
    // takes 1,440,000 bytes.
    for (int y = 0; y < 1200; ++y)
        picture += std::string(600, '\0') + std::string(600, '\xff');
    const std::string content =
        "q 400 0 0 400 100 200 cm BI /W 1200 /H 1200 /CS /G /BPC 8 ID " + picture + " EI Q";
    // Both pages carry their own copy of the same inline picture, so the second one repeats the
    // large allocations after the first has released its blocks.
    PdfPageSource source(pdf({{595.28, 841.89, content}, {595.28, 841.89, content}}), std::nullopt,
                         PageTurn::automatic);
    Bytes first;
    for (std::int64_t index : {0, 1}) {
        SCOPED_TRACE(index);
        const auto page = source.renderGray(index, 150);
        // PDF y runs up: the picture spans 200 ... 600 pt from the bottom.
        EXPECT_LT(patch(*page, 200 / 595.28, 1 - 400 / 841.89), 20);
        // The picture spans 100 ... 500 pt across, with the change from black to white at 300. The
        // probes at 200 and 400 pt therefore sit in the middle of the halves.
        EXPECT_GT(patch(*page, 400 / 595.28, 1 - 400 / 841.89), 235);
        EXPECT_GT(patch(*page, 200 / 595.28, 0.1), 250) << "white above the picture";
        // The first page becomes the reference. A block handed back and reused with stale contents
        // would show up as a difference on the second, identical page.
        if (index == 0)
            first = page->pixels;
        else
            EXPECT_TRUE(page->pixels == first);
    }
}

// Checks both halves of the bargain: the pixel memory is really taken over, seen by its address,
// and no old pixels survive in it, seen by comparing with a source that had nothing to reuse.
TEST_F(PageSourceFixture, PagesReuseTheMemoryOfTheLastDroppedPage) {
    // A dark page, then a nearly white one, then a smaller one: each must come out as a
    // fresh source draws it, with nothing left of the page before.
    const auto file = pdf({{595.28, 841.89, "0 g 0 0 595.28 841.89 re f"},
                           {595.28, 841.89, "0 g 100 100 m 500 700 l 4 w S"},
                           {419.53, 595.28, "0 g 10 10 50 50 re f"}});
    PdfPageSource reused(file, std::nullopt, PageTurn::automatic);
    auto page = reused.renderGray(0, 100);
    // Kept as an address to compare with and not read through again, since the page that owned it
    // is dropped on the next line.
    const std::uint8_t* block = page->pixels.data();
    // The page must be released before the next one is drawn. While it is still held its memory is
    // in use and cannot be taken over.
    page.reset();
    for (std::int64_t index : {1, 2}) {
        SCOPED_TRACE(index);
        page = reused.renderGray(index, 100);
        // At 100 dpi the pages are 827 x 1169, 827 x 1169 and 583 x 827 pixels. The last needs
        // about half the bytes of the first and still has to land in the same block.
        EXPECT_EQ(page->pixels.data(), block);
        PdfPageSource fresh(file, std::nullopt, PageTurn::automatic);
        const auto expected = fresh.renderGray(index, 100);
        EXPECT_EQ(page->width, expected->width);
        EXPECT_EQ(page->height, expected->height);
        EXPECT_TRUE(page->pixels == expected->pixels);
        page.reset();
    }

    QImage black(300, 200, QImage::Format_RGB32);
    black.fill(qRgb(0, 0, 0));
    ASSERT_TRUE(black.save(QString::fromStdString((dir / "black.png").string())));
    QImage gray(100, 300, QImage::Format_RGB32);
    gray.fill(qRgb(128, 128, 128));
    ASSERT_TRUE(gray.save(QString::fromStdString((dir / "gray.png").string())));
    const std::vector<std::filesystem::path> files{dir / "black.png", dir / "gray.png"};
    // The same rule for pictures. The black one is landscape and gets turned, and the gray one is
    // tall and narrow, so it covers less of the sheet; black left beside it or a stale rotated
    // flag would tell.
    ImagePageSource pictures(files, Paper::a5, PageTurn::automatic);
    page = pictures.renderGray(0, 72);
    block = page->pixels.data();
    page.reset();
    page = pictures.renderGray(1, 72);
    EXPECT_EQ(page->pixels.data(), block);
    ImagePageSource fresh(files, Paper::a5, PageTurn::automatic);
    EXPECT_TRUE(page->pixels == fresh.renderGray(1, 72)->pixels);
    EXPECT_EQ(page->rotated, fresh.renderGray(1, 72)->rotated);
}

TEST_F(PageSourceFixture, Errors) {
    const auto two = pdf({{595.28, 841.89, ""}, {595.28, 841.89, ""}});
    PdfPageSource source(two, std::nullopt, PageTurn::automatic);
    // Indexes count from 0 and the message counts from 1, so index 2 of a two-page document is
    // reported as page 3.
    EXPECT_EQ(renderError([&] { source.renderGray(2, 72); }), "no page 3");

    // The stream is a temporary and closes at the end of the statement, so the text is on disk
    // before the source opens the file.
    std::ofstream(dir / "text.pdf") << "not a PDF at all";
    // Construction alone must throw: a PDF is opened at once, and nothing has been drawn yet. A
    // missing file gives the same message as one that is not a PDF.
    EXPECT_EQ(renderError([&] { PdfPageSource(dir / "text.pdf", std::nullopt, PageTurn::automatic); }),
              "not a readable PDF");
    EXPECT_EQ(renderError([&] { PdfPageSource(dir / "missing.pdf", std::nullopt, PageTurn::automatic); }),
              "not a readable PDF");
    const auto none = pdf(std::vector<test::PdfPage>{});
    EXPECT_EQ(renderError([&] { PdfPageSource(none, std::nullopt, PageTurn::automatic); }),
              "the document has no pages");

    // A4 at 10 million dpi is 10^15 pixels: refused before a byte is allocated.
    EXPECT_EQ(renderError([&] { source.renderGray(0, 1e7); }), "page too large");
    // 200 x 200 inches (14 G pixels at 600 dpi) is larger than every paper: shrunk onto one.
    PdfPageSource huge(pdf({{14400, 14400, ""}}), std::nullopt, PageTurn::automatic);
    // For a square page the paper's width sets the scale. Letter gives 612 / 14400 = 0.0425 and A4
    // gives 595.28 / 14400 = 0.0413, so Letter keeps the page larger.
    EXPECT_EQ(huge.pageSizePt(0), (PageSizePt{612, 792}));
    EXPECT_EQ(huge.renderGray(0, 72)->width, 612);
    PdfPageSource hugeOnA4(pdf({{14400, 14400, topLeftSquare(14400)}}), Paper::a4, PageTurn::automatic);
    EXPECT_EQ(hugeOnA4.renderGray(0, 72)->width, 595) << "on a paper it is only reduced";
}

// Feeds in boxes that break size arithmetic: one with no extent, one with a height but no width,
// and one of 1e40 points, beyond the largest single-precision number of about 3.4e38 and so
// infinite there. The source must open in each case and report a finite, positive size.
TEST_F(PageSourceFixture, CropBoxWithoutAreaNeverGivesANaNSize) {
    for (const char* box : {"0 0 0 0", "100 100 100 500", "0 0 1e40 1e40"}) {
        SCOPED_TRACE(box);
        PdfPageSource source(pdf({{595.28, 841.89, "", 0, std::string(box)}}), std::nullopt,
                             PageTurn::automatic);
        const auto size = source.pageSizePt(0);
        EXPECT_TRUE(std::isfinite(size.width) && std::isfinite(size.height) && size.width > 0 &&
                    size.height > 0);
        for (PageTurn turn : PageTurns::allCases) {
            // Built outside the try block, so opening the document must succeed for each turn.
            // Refusing is allowed from renderGray on, when the page is fitted onto the paper.
            PdfPageSource turned(pdf({{595.28, 841.89, "", 0, std::string(box)}}), Paper::a4, turn);
            // Two outcomes pass: a page with a positive width, or a RenderError. Another exception
            // type is not caught and fails the test.
            try {
                auto page = turned.renderGray(0, 72);
                EXPECT_GT(page->width, 0);
            } catch (const RenderError&) {
                // refused: as good as a page
            }
        }
    }
}

// Follows two pictures from file to sheet: a landscape PNG that the source has to turn, and a
// sideways JPEG that the decoder has to set upright first. Both end portrait, but just the first
// counts as rotated.
TEST_F(PageSourceFixture, PicturesStandUprightWithinTheMargin) {
    // 300 x 200, the left third black: a landscape picture, turned onto the portrait sheet.
    QImage wide(300, 200, QImage::Format_RGB32);
    wide.fill(Qt::white);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 100; ++x)
            wide.setPixel(x, y, qRgb(0, 0, 0));
    ASSERT_TRUE(wide.save(QString::fromStdString((dir / "wide.png").string())));

    // 200 x 100 stored sideways with EXIF orientation 6 (turn clockwise to view): the
    // stored left half is the viewed top half.
    QImage sideways(200, 100, QImage::Format_RGB32);
    sideways.fill(Qt::white);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            sideways.setPixel(x, y, qRgb(0, 0, 0));
    QImageWriter writer(QString::fromStdString((dir / "camera.jpg").string()), "jpeg");
    // Qt stores the pixels as they are and records the turn as the orientation tag, so the file
    // holds 200 x 100 and a decoder that ignores the tag would return a landscape picture.
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    ASSERT_TRUE(writer.write(sideways)) << writer.errorString().toStdString();

    auto upright = ImageDecoder::decode(dir / "camera.jpg");
    ASSERT_TRUE(upright);
    EXPECT_EQ(upright->width, 100);
    EXPECT_EQ(upright->height, 200);
    // The limits of 30 and 225 leave room for JPEG's loss, which keeps black and white from coming
    // back as exactly 0 and 255.
    EXPECT_LT(patch(*upright, 0.5, 0.2), 30);
    EXPECT_GT(patch(*upright, 0.5, 0.8), 225);

    ImagePageSource source({dir / "wide.png", dir / "camera.jpg"}, Paper::a4, PageTurn::automatic);
    EXPECT_EQ(source.pageCount(), 2);
    EXPECT_EQ(source.pageSizePt(0), (PageSizePt{Papers::widthPt(Paper::a4), Papers::heightPt(Paper::a4)}));
    auto first = source.renderGray(0, 150);
    EXPECT_EQ(first->width, Papers::widthPx(Paper::a4, 150));
    EXPECT_TRUE(first->rotated);
    // Turned clockwise: the picture's left edge is now at the top of the sheet.
    EXPECT_LT(patch(*first, 0.5, 0.1), 30);
    EXPECT_GT(patch(*first, 0.5, 0.9), 225);
    // 5 mm of margin stays white all round (5 mm at 150 dpi is 29.5 pixels).
    for (std::int64_t x = 0; x < first->width; ++x)
        ASSERT_EQ(first->row(10)[x], 255) << x;

    auto second = source.renderGray(1, 150);
    // The decoder has already applied the orientation, so the source sees a portrait picture of
    // 100 x 200 and has nothing left to turn.
    EXPECT_FALSE(second->rotated);
    EXPECT_LT(patch(*second, 0.5, 0.2), 30);
    EXPECT_GT(patch(*second, 0.5, 0.8), 225);
}

TEST_F(PageSourceFixture, PictureDecodingIsCappedAndTransparencyIsPaper) {
    QImage big(4000, 1000, QImage::Format_ARGB32);
    big.fill(qRgba(0, 0, 0, 0));
    ASSERT_TRUE(big.save(QString::fromStdString((dir / "big.png").string())));
    auto picture = ImageDecoder::decode(dir / "big.png");
    ASSERT_TRUE(picture);
    // The longer side is brought down to 2800 and the other follows in proportion: 4000 * 0.7 =
    // 2800 and 1000 * 0.7 = 700.
    EXPECT_EQ(picture->width, 2800);
    EXPECT_EQ(picture->height, 700);
    // The pixels have black colour values with zero alpha. Dropping the alpha without blending
    // onto white would give 0 here, a solid black picture.
    EXPECT_EQ(patch(*picture, 0.5, 0.5), 255) << "transparent black lies on white paper";

    std::ofstream(dir / "notes.jpg") << "not a picture";
    EXPECT_FALSE(ImageDecoder::decode(dir / "notes.jpg"));
    // Unlike a PDF, a bad picture does not stop the source from being built. The error comes when
    // its page is drawn.
    ImagePageSource source({dir / "notes.jpg"}, Paper::a5, PageTurn::automatic);
    EXPECT_EQ(renderError([&] { source.renderGray(0, 72); }), "unreadable image");
}

// Opens jobs through DocumentSource with different page lists, copies, papers and the two-sided
// flag, and reads the page order back from the drawn pixels. Counting squares identifies a page
// however the sources are stacked.
TEST_F(PageSourceFixture, DocumentSourceChoosesPagesTwoSidedAndCopies) {
    // Five pages, page i with i + 1 squares down its left edge, so the order shows.
    std::vector<test::PdfPage> pages;
    for (int i = 0; i < 5; ++i) {
        std::string content = "0 g";
        // Square k stands at 700 - 120 * k pt from the bottom, so the five lie between 220 and 800
        // pt with gaps of 20 pt and stay apart even at the low resolution used below.
        for (int k = 0; k <= i; ++k)
            content += " 0 " + std::to_string(700 - 120 * k) + " 100 100 re f";
        pages.push_back({595.28, 841.89, content});
    }
    const auto file = pdf(pages).string();
    auto squares = [](PageSource& source, std::int64_t index) {
        auto page = source.renderGray(index, 36);
        int found = 0;
        // The probe is the middle of square k, 750 - 120 * k pt from the bottom, changed into a
        // fraction from the top: for k = 0 it is 91.89 / 841.89 = 0.109. At 36 dpi a square is 50
        // pixels wide, so the 9-pixel patch fits with room to spare.
        for (int k = 0; k < 5; ++k)
            found += patch(*page, 0.05, (841.89 - 750 + 120 * k) / 841.89) < 40;
        return found;
    };
    // Draws the pages in the order the source gives them and notes the number of squares on each.
    // Original page i therefore appears as i + 1.
    auto order = [&](PageSource& source) {
        std::vector<int> out;
        for (std::int64_t i = 0; i < source.pageCount(); ++i)
            out.push_back(squares(source, i));
        return out;
    };
    using Pages = std::vector<std::int64_t>;
    auto whole =
        DocumentSource::open(JobDoc(std::string(JobDoc::pdf), {file}, std::nullopt, Pages{0, 1, 2, 3, 4}));
    EXPECT_EQ(order(*whole), (std::vector<int>{1, 2, 3, 4, 5}));
    auto reversed =
        DocumentSource::open(JobDoc(std::string(JobDoc::pdf), {file}, std::nullopt, Pages{4, 3, 2, 1, 0}));
    EXPECT_EQ(order(*reversed), (std::vector<int>{5, 4, 3, 2, 1}))
        << "as long as the document, yet not the whole";
    auto some = DocumentSource::open(JobDoc(std::string(JobDoc::pdf), {file}, std::nullopt, Pages{2, 0}, 2));
    // Copies repeat the chosen list as a set: pages 2 and 0 twice come out as 3, 1, 3, 1 squares,
    // not 3, 3, 1, 1.
    EXPECT_EQ(order(*some), (std::vector<int>{3, 1, 3, 1}));
    // An index past the end, an empty list, and a negative index after a good one. In the last
    // list one bad entry is enough to refuse the whole job.
    for (const Pages& bad : {Pages{6}, Pages{}, Pages{0, -1}}) {
        EXPECT_EQ(renderError([&] {
                      DocumentSource::open(JobDoc(std::string(JobDoc::pdf), {file}, std::nullopt, bad));
                  }),
                  "the chosen pages are not in the document");
    }
    auto twoSided = DocumentSource::open(JobDoc(std::string(JobDoc::pdf), {file}, std::nullopt, std::nullopt,
                                                2, std::nullopt, std::nullopt, true));
    // Checks just that a two-sided job is wrapped in a DuplexSource. The order of its sides is not
    // looked at here.
    EXPECT_NE(dynamic_cast<DuplexSource*>(twoSided.get()), nullptr);
    auto letter = DocumentSource::open(JobDoc(std::string(JobDoc::pdf), {file}, std::string("Letter")));
    EXPECT_EQ(letter->pageSizePt(0), (PageSizePt{612, 792}));
    // A paper name that is not known counts as no paper, so the page keeps its own size and the
    // job is not refused.
    auto unknownPaper = DocumentSource::open(JobDoc(std::string(JobDoc::pdf), {file}, std::string("A3")));
    expectSize(unknownPaper->pageSizePt(0), 595.28, 841.89);
    EXPECT_EQ(renderError([&] {
                  DocumentSource::open(JobDoc(std::string(JobDoc::pdf), {(dir / "gone.pdf").string()}));
              }),
              "not a readable PDF");
}

namespace {

// Text lines, each a different string, from the top of a page `h` points tall.
std::string textLines(double h, int lines) {
    // The ' operator moves down one line of 12 pt before it shows its text, so the first baseline
    // is at h - 52. With 62 lines on A4 the last one is at 841.89 - 40 - 62 * 12 = 57.89 pt, still
    // on the page.
    std::string content = "BT /F1 10 Tf 12 TL 40 " + std::to_string(h - 40) + " Td";
    for (int i = 0; i < lines; ++i)
        content +=
            " (Line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog 0123456789) '";
    return content + " ET";
}

// An inline gray picture of w x h pixels, noise over a gradient, drawn over the rectangle
// (x, y, width, height) in points.
std::string picture(int w, int h, double x, double y, double width, double height) {
    std::string pixels;
    std::uint32_t state = 12345;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            // Unsigned arithmetic wraps at 32 bits by definition, so the fixed start value gives
            // the same noise on each run and platform.
            state = state * 1664525 + 1013904223;
            // The ramps reach 199 across and 54 down, and the top four bits of the state add up to
            // 15. That can make 268 near the bottom right corner, where the mask wraps it to 12;
            // the picture has no need to be smooth there.
            pixels += static_cast<char>((c * 200 / w + r * 55 / h + (state >> 28)) & 0xFF);
        }
    // An image fills the unit square, so the matrix scales it to width x height points and moves
    // its lower left corner to (x, y). q and Q keep that matrix from touching content appended
    // later.
    return "q " + std::to_string(width) + " 0 0 " + std::to_string(height) + " " + std::to_string(x) + " " +
           std::to_string(y) + " cm BI /W " + std::to_string(w) + " /H " + std::to_string(h) +
           " /CS /G /BPC 8 ID " + pixels + " EI Q";
}

// A colour photo-like picture of w x h (smooth gradients, fine detail and noise) as a JPEG
// (Qt's), an image XObject named Im0 of its own.
test::PdfImage jpegPicture(int w, int h) {
    QImage photo(w, h, QImage::Format_RGB32);
    std::uint32_t state = 99;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            state = state * 1664525 + 1013904223;
            // The top five bits, 0 ... 31, are added to the red channel alone.
            const int noise = static_cast<int>(state >> 27);
            photo.setPixel(x, y,
                           qRgb((x * 255 / w + noise) & 0xFF, (y * 255 / h) & 0xFF, ((x ^ y) * 3) & 0xFF));
        }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // JPEG loses detail, but that does not disturb the tests: they compare drawings made from the
    // same encoded bytes with one another, not with this photo.
    photo.save(&buffer, "JPG", 85);
    // The dictionary has to match the bytes. DCTDecode hands the JPEG to the PDF reader as it is,
    // and the size given here must be that of the encoded picture.
    return {"Im0",
            "/Width " + std::to_string(w) + " /Height " + std::to_string(h) +
                " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
            bytes.toStdString()};
}

// The same kind of picture, stored as deflated RGB.
test::PdfImage flatePicture(int w, int h) {
    // Three bytes per pixel, row after row without padding, which is the layout that 8 bits per
    // component in DeviceRGB calls for.
    Bytes rgb;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            rgb.push_back(static_cast<std::uint8_t>(x * 255 / w));
            rgb.push_back(static_cast<std::uint8_t>((x * y) & 0xFF));
            rgb.push_back(static_cast<std::uint8_t>(y * 255 / h));
        }
    // FlateDecode expects a zlib stream. Unlike the JPEG, these samples come back exactly as they
    // went in.
    const Bytes packed = Zlib::compress(rgb);
    return {"Im0",
            "/Width " + std::to_string(w) + " /Height " + std::to_string(h) +
                " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode",
            std::string(packed.begin(), packed.end())};
}

// `page` with `image` drawn as Im0 through "a b c d e f cm", optionally inside a clip rectangle.
test::PdfPage withPicture(test::PdfPage page, test::PdfImage image, const std::string& matrix,
                          const std::string& clip = {}) {
    // The clip is set before the matrix, so its rectangle is in page points; after it, the numbers
    // would be measured in units of the picture. W n makes the path a clip without painting it,
    // and Q ends both clip and matrix.
    page.content += " q " + (clip.empty() ? "" : clip + " re W n ") + matrix + " cm /Im0 Do Q";
    // The picture is drawn by the fixed name Im0, so a page can take one such picture; a second
    // would share the name. The page came in by value, which leaves a template such as a4
    // unchanged for the next case.
    page.images.push_back(std::move(image));
    return page;
}

} // namespace

TEST_F(PageSourceFixture, BandsDrawExactlyTheWholePage) {
    // Pages MuPDF draws the same into any band are drawn band by band, byte for byte as the whole
    // page: text, upright rules and boxes, and pictures (decoded once, and those MuPDF samples
    // straight from the raster drawn here as it draws them on the whole page). Pages with
    // slanted or curved paths, shadings, or pictures cut by a clip are drawn whole.
    const std::string vector =
        "0.5 w 0 0 1 RG 297 421 m 497 421 l S 3 w 0.3 g 100 100 m 150 700 400 50 500 760 c S "
        "0.6 g 60 500 m 300 820 l 540 500 l h f 0 g 200 200 150 90 re f";
    // Horizontal and vertical edges, with butt caps and mitred corners, so that no slanted or
    // round outline arises. The dashed line is there because its pieces are still upright
    // rectangles.
    const std::string rules =
        "0.2 g 40 40 515 760 re f 1 g 60 60 475 720 re f 0 g 2 w 0 J 0 j "
        "72 700 m 520 700 l 520 300 l 72 300 l h S 0.5 w [4 2] 0 d 72 650 m 520 650 l S";
    const test::PdfPage a4{595.28, 841.89};
    struct Case {
        const char* name;
        test::PdfPage page;
        std::optional<Paper> paper;
        PageTurn turn;
        // Whether the page is expected to be drawn band by band. The pixels must match in either
        // case.
        bool inBands;
    };
    test::PdfPage shaded{595.28, 841.89,
                         "q 50 620 495 160 re W n /Sh0 sh Q q 300 100 200 300 re W n /Sh1 sh Q" +
                             textLines(841.89, 10)};
    // One axial and one radial shading, each painted through its own clip rectangle. The names Sh0
    // and Sh1 must match the sh operators in the content above.
    shaded.resources = "/Shading << /Sh0 << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [50 650 545 700] "
                       "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 1 0] /C1 [0 0 0.5] /N 1 >> >> "
                       "/Sh1 << /ShadingType 3 /ColorSpace /DeviceGray /Coords [400 250 0 400 250 150] "
                       "/Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >> >>";
    // The two clipped JPEGs differ in just the rectangle. Clip 30 400 520 390 is exactly where the
    // matrix puts the picture, so it cuts nothing and bands are expected; 100 450 300 200 cuts
    // into it and the page is drawn whole. The reduced JPEG really shrinks: 40 pt are 333 pixels
    // at 600 dpi, fewer than its 400 samples.
    const Case cases[] = {
        {"text", {595.28, 841.89, textLines(841.89, 62)}, std::nullopt, PageTurn::automatic, true},
        {"text, rotated page",
         {595.28, 841.89, textLines(841.89, 50), 90},
         std::nullopt,
         PageTurn::automatic,
         true},
        {"text, letter fitted onto A4", {612, 792, textLines(792, 60)}, Paper::a4, PageTurn::automatic, true},
        {"text, landscape turned upright",
         {841.89, 595.28, textLines(595.28, 40)},
         std::nullopt,
         PageTurn::automatic,
         true},
        {"rules and boxes",
         {595.28, 841.89, rules + textLines(841.89, 20)},
         std::nullopt,
         PageTurn::automatic,
         true},
        {"vector", {595.28, 841.89, vector}, std::nullopt, PageTurn::automatic, false},
        {"photo, enlarged",
         {595.28, 841.89, picture(300, 420, 20, 20, 555, 800)},
         std::nullopt,
         PageTurn::automatic,
         true},
        {"photo, reduced",
         {595.28, 841.89, picture(1600, 1200, 50, 300, 300, 225)},
         std::nullopt,
         PageTurn::automatic,
         true},
        {"text and photo, rotated page",
         {595.28, 841.89, textLines(841.89, 30) + picture(200, 150, 40, 40, 500, 300), 90},
         std::nullopt,
         PageTurn::automatic,
         true},
        {"JPEG, enlarged", withPicture(a4, jpegPicture(400, 300), "520 0 0 390 30 400"), std::nullopt,
         PageTurn::automatic, true},
        {"JPEG, in a clip of its own size",
         withPicture(a4, jpegPicture(400, 300), "520 0 0 390 30 400", "30 400 520 390"), std::nullopt,
         PageTurn::automatic, true},
        {"JPEG, quarter turn", withPicture(a4, jpegPicture(400, 300), "0 520 -390 0 450 200"), std::nullopt,
         PageTurn::automatic, true},
        {"JPEG, slanted", withPicture(a4, jpegPicture(400, 300), "400 100 -80 300 150 250"), std::nullopt,
         PageTurn::automatic, true},
        {"JPEG, off the page's edge", withPicture(a4, jpegPicture(400, 300), "700 0 0 525 -100 400"),
         std::nullopt, PageTurn::automatic, true},
        {"JPEG, reduced", withPicture(a4, jpegPicture(400, 300), "40 0 0 30 300 300"), std::nullopt,
         PageTurn::automatic, true},
        {"deflated RGB, enlarged", withPicture(a4, flatePicture(300, 200), "500 0 0 333 50 300"),
         std::nullopt, PageTurn::automatic, true},
        {"axial and radial shadings", shaded, std::nullopt, PageTurn::automatic, false},
        {"JPEG, cut by a clip",
         withPicture(a4, jpegPicture(400, 300), "520 0 0 390 30 400", "100 450 300 200"), std::nullopt,
         PageTurn::automatic, false},
        {"landscape chosen", {595.28, 841.89, vector}, Paper::a4, PageTurn::landscape, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PdfPageSource source(pdf({c.page}), c.paper, c.turn);
        const auto whole = source.renderGray(0, 600);
        const auto bands = source.bands(0, 600);
        ASSERT_EQ(bands->width(), whole->width);
        ASSERT_EQ(bands->height(), whole->height);
        EXPECT_EQ(bands->rotated(), whole->rotated);
        // held() gives null when the bands are drawn on demand, and a page when the source drew it
        // whole and serves the bands from it. Without this check a page falling back to whole
        // drawing would go unnoticed, since its pixels match anyway.
        EXPECT_EQ(bands->held() == nullptr, c.inBands);
        const std::int64_t w = whole->width;
        const std::int64_t h = whole->height;
        int most = 0;
        std::int64_t differing = 0;
        std::int64_t inked = 0;
        Bytes part;
        const auto compare = [&](std::int64_t x, std::int64_t y, std::int64_t cw, std::int64_t ch) {
            // The buffer starts black while most of a page is paper, so a pixel that draw leaves
            // untouched shows as a difference.
            part.assign(static_cast<std::size_t>(cw * ch), 0);
            bands->draw(x, y, cw, ch, part.data());
            for (std::int64_t r = 0; r < ch; ++r)
                for (std::int64_t col = 0; col < cw; ++col) {
                    const int a = whole->row(y + r)[x + col];
                    // The part is packed at its own width cw, not at the page's, so a narrow strip
                    // has its rows cw bytes apart.
                    const int b = part[static_cast<std::size_t>(r * cw + col)];
                    most = std::max(most, std::abs(a - b));
                    differing += a != b;
                    // Counted over all the rectangles drawn. It guards against two blank pages
                    // agreeing with each other and passing the test.
                    inked += b < 128;
                }
        };
        // The bands the printer's rows read, then the edges the full-bleed check reads, then
        // bands of an odd height at odd places.
        for (std::int64_t y = 0; y < h; y += 512)
            compare(0, y, w, std::min<std::int64_t>(512, h - y));
        // Strips of 71 pixels, about 3 mm at 600 dpi, down the left and right edges. They check
        // that a band may start at an x other than 0 and be narrower than the page.
        for (std::int64_t y = 0; y < h; y += 512) {
            compare(0, y, 71, std::min<std::int64_t>(512, h - y));
            compare(w - 71, y, 71, std::min<std::int64_t>(512, h - y));
        }
        // For an A4 page these start at rows 37, 2036, 4035 and 6034. The last three run across a
        // multiple of 512, so what one band drew above is drawn together here.
        for (std::int64_t y = 37; y < h; y += 1999)
            compare(0, y, w, std::min<std::int64_t>(333, h - y));
        EXPECT_GT(inked, 1000) << "the page has content";
        EXPECT_EQ(differing, 0) << "by at most " << most;
    }
}

// Takes one drawer from the source and the others from that drawer, then lets them fill one buffer
// in turns of 512 rows.
TEST_F(PageSourceFixture, DrawersOnSeveralThreadsDrawTheWholePage) {
    // Page 1 of a job is drawn by a few drawers at once, each on a thread of its own; they share
    // the page's pictures, which the first to meet one decodes for all. Byte for byte the whole
    // page. A page of text has no other drawer (each would make the page's glyphs anew).
    const test::PdfPage a4{595.28, 841.89};
    const std::string rules = "0 g 2 w 0 J 0 j 72 700 m 520 700 l 520 300 l 72 300 l h S";
    struct Case {
        const char* name;
        test::PdfPage page;
        bool drawers;
    };
    const Case cases[] = {
        {"JPEG, enlarged, and rules",
         withPicture({595.28, 841.89, rules}, jpegPicture(400, 300), "520 0 0 390 30 400"), true},
        {"JPEG, quarter turn", withPicture(a4, jpegPicture(400, 300), "0 520 -390 0 450 200"), true},
        {"two pictures",
         withPicture({595.28, 841.89, picture(1600, 1200, 50, 30, 300, 225)}, flatePicture(300, 200),
                     "500 0 0 333 50 300"),
         true},
        {"text", {595.28, 841.89, textLines(841.89, 62)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PdfPageSource source(pdf({c.page}), std::nullopt, PageTurn::automatic);
        const auto whole = source.renderGray(0, 600);
        std::vector<std::unique_ptr<PageBands>> drawers;
        drawers.push_back(source.bands(0, 600));
        // The drawers need a page that is drawn in bands. With a held page the threads would
        // merely copy finished pixels and prove nothing.
        ASSERT_EQ(drawers.front()->held(), nullptr);
        if (!c.drawers) {
            EXPECT_EQ(drawers.front()->another(), nullptr);
            continue;
        }
        for (int i = 0; i < 3; ++i) {
            drawers.push_back(drawers.front()->another());
            ASSERT_NE(drawers.back(), nullptr);
        }
        // The first drawer may go before the others.
        drawers.erase(drawers.begin());
        const std::int64_t w = whole->width;
        const std::int64_t h = whole->height;
        Bytes drawn(static_cast<std::size_t>(w * h), 0);
        std::vector<std::thread> threads;
        std::atomic<int> failures{0};
        // Drawer t takes bands t, t + 3, t + 6 and so on: the first one draws from rows 0, 1536
        // and 3072, the second from 512, 2048 and 3584. The rows do not overlap, so the threads
        // write into one buffer without a lock. The index is captured by value because the loop
        // changes it while the threads run.
        for (std::size_t t = 0; t < drawers.size(); ++t)
            threads.emplace_back([&, t] {
                try {
                    for (auto y = static_cast<std::int64_t>(t) * 512; y < h;
                         y += static_cast<std::int64_t>(drawers.size()) * 512)
                        drawers[t]->draw(0, y, w, std::min<std::int64_t>(512, h - y), drawn.data() + y * w);
                } catch (const std::exception&) {
                    // An exception leaving a thread's function would end the whole process. It is
                    // counted instead and reported after the join.
                    ++failures;
                }
            });
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(failures.load(), 0);
        std::int64_t differing = 0;
        for (std::int64_t y = 0; y < h; ++y)
            for (std::int64_t x = 0; x < w; ++x)
                differing += whole->row(y)[x] != drawn[static_cast<std::size_t>(y * w + x)];
        EXPECT_EQ(differing, 0);
    }
}

TEST_F(PageSourceFixture, RecordedPagesDrawOnSeveralThreadsAtOnce) {
    // As the page workers use them: pages opened one after another, then drawn band by band on
    // a thread each, the document closed meanwhile; then the next pages, whose drawing contexts
    // take over the glyphs the first ones cached. Every page is byte for byte the whole page.
    std::vector<test::PdfPage> pages;
    // Each page starts its text 10 pt lower than the one before and the second and fourth have
    // /Rotate 90, so no two are alike and a thread that drew from another page's recording would
    // be caught.
    for (int i = 0; i < 4; ++i)
        pages.push_back({595.28, 841.89, "0 0 1 rg " + textLines(841.89 - 10 * i, 62), i % 2 == 0 ? 0 : 90});
    const auto file = pdf(pages);
    std::vector<std::shared_ptr<GrayPage>> wholes;
    {
        // The reference pages are drawn by a source of their own, which is gone before the bands
        // are opened. The shared pointers keep the pixels for both rounds.
        PdfPageSource source(file, std::nullopt, PageTurn::automatic);
        for (int i = 0; i < 4; ++i)
            wholes.push_back(source.renderGray(i, 600));
    }
    // The second round opens the same pages after the first round's drawers are gone, which is
    // when cached glyphs can be taken over.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::unique_ptr<PageBands>> bands;
        {
            // The source closes at the end of this block, before a single band is drawn. The
            // PageBands must therefore hold what they need themselves.
            PdfPageSource source(file, std::nullopt, PageTurn::automatic);
            for (int i = 0; i < 4; ++i)
                bands.push_back(source.bands(i, 600));
        }
        // Each thread adds to its own element, so no lock is needed, and the totals are read after
        // the join.
        std::array<std::int64_t, 4> differing{};
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < 4; ++i)
            threads.emplace_back([&, i] {
                const GrayPage& whole = *wholes[i];
                Bytes band;
                for (std::int64_t y = 0; y < whole.height; y += 512) {
                    const std::int64_t rows = std::min<std::int64_t>(512, whole.height - y);
                    band.assign(static_cast<std::size_t>(whole.width * rows), 0);
                    bands[i]->draw(0, y, whole.width, rows, band.data());
                    // Counts rows, not pixels: the comparison with 0 turns a row into 0 or 1
                    // however many of its bytes differ.
                    for (std::int64_t r = 0; r < rows; ++r)
                        differing[i] += std::memcmp(band.data() + r * whole.width, whole.row(y + r),
                                                    static_cast<std::size_t>(whole.width)) != 0;
                }
            });
        for (std::thread& thread : threads)
            thread.join();
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(bands[i]->held(), nullptr) << "page " << i + 1 << " is drawn in bands";
            EXPECT_EQ(differing[i], 0) << "rows of page " << i + 1;
        }
    }
}

// Pins down the behaviour of MuPDF that the whole-page rule rests on. If a version of the library
// drew slanted edges alike in bands, this test would fail and the rule could be reconsidered.
TEST_F(PageSourceFixture, SlantedEdgesMoveWhereABandCutsThem) {
    // Why pages of slanted paths are drawn whole: MuPDF's scan converter starts every edge afresh
    // at a band's top, which moves a thin slanted line by a sub-pixel on every row.
    const auto file = pdf({{595.28, 841.89, "0.5 w 0 G 40 40 m 555 800 l S"}});
    PdfDocument doc(file.string());
    // One point is 600 / 72 = 8.33 pixels, so the A4 page measures 4960.7 x 7015.75 and is drawn
    // on 4961 x 7016.
    const double scale = 600.0 / 72;
    const PdfDocument::Matrix matrix{scale, 0, 0, scale, 0, 0};
    const int w = 4961;
    const int h = 7016;
    Bytes whole(static_cast<std::size_t>(w) * h, 255);
    doc.render(0, matrix, w, h, whole.data());
    const auto recording = doc.record(0, matrix, w, h);
    // The recording reports that it does not suit bands, yet draw still works on it. The caller
    // has to ask first.
    EXPECT_FALSE(recording->inBands());
    Bytes band(static_cast<std::size_t>(w) * 512);
    int most = 0;
    // Starts at the second band: the first begins at the page's top just as the whole page does,
    // so no edge is cut there. The last start is row 6144, because the 360 rows left after it do
    // not fill the band buffer.
    for (int y = 512; y + 512 <= h; y += 512) {
        recording->draw(0, y, w, 512, band.data());
        for (std::size_t i = 0; i < band.size(); ++i)
            most = std::max(most, std::abs(int(band[i]) - int(whole[static_cast<std::size_t>(y) * w + i])));
    }
    EXPECT_GT(most, 4);
}

// Pictures have a source and a placement of their own, so their bands are checked apart from the
// PDF ones, both turned and unturned.
TEST_F(PageSourceFixture, PictureBandsAreExactlyTheWholePage) {
    QImage photo(640, 480, QImage::Format_RGB32);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            photo.setPixel(x, y, qRgb((x * 7 + y) & 0xFF, (x ^ y) & 0xFF, (y * 3) & 0xFF));
    ASSERT_TRUE(photo.save(QString::fromStdString((dir / "photo.png").string())));
    // The picture is landscape: automatic turns it onto the portrait sheet, while portrait leaves
    // it upright and smaller. That takes both directions of reading the picture through the band
    // drawing.
    for (PageTurn turn : {PageTurn::automatic, PageTurn::portrait}) {
        ImagePageSource source({dir / "photo.png"}, Paper::a4, turn);
        const auto whole = source.renderGray(0, 300);
        const auto bands = source.bands(0, 300);
        ASSERT_EQ(bands->width(), whole->width);
        ASSERT_EQ(bands->height(), whole->height);
        EXPECT_EQ(bands->rotated(), whole->rotated);
        // Odd rectangles, the page's corners and edges among them.
        for (const auto& [x, y, w, h] :
             std::vector<std::array<std::int64_t, 4>>{{0, 0, whole->width, 333},
                                                      {0, 333, whole->width, whole->height - 333},
                                                      {17, 900, 301, 77},
                                                      {whole->width - 5, whole->height - 9, 5, 9}}) {
            // Starts black, so white margin that a band forgets to fill is found as well.
            Bytes part(static_cast<std::size_t>(w * h), 0);
            bands->draw(x, y, w, h, part.data());
            for (std::int64_t r = 0; r < h; ++r)
                ASSERT_EQ(
                    0, std::memcmp(part.data() + r * w, whole->row(y + r) + x, static_cast<std::size_t>(w)))
                    << "row " << y + r;
        }
    }
}
