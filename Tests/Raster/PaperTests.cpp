/*
 * Checks the arithmetic that puts a page or photo on paper, the limit on copies, and the selection
 * of printers by serial. Most tests are tables of inputs with results worked out by hand, run
 * through one loop that names the failing row. Sizes come in two units: points for paper and page
 * sizes, pixels for fitted rectangles, with printable bands given in millimetres. The photo tests
 * take their band from the same geometry and placer classes that place pages, so a change there
 * moves the expected offsets here.
 */
#include "Raster/PageOrder.h"
#include "Raster/PagePlacer.h"
#include "Raster/PaperFit.h"
#include "Raster/PrinterPick.h"

#include <gtest/gtest.h>
#include <limits>

namespace vantrel {
namespace {

TEST(PaperTest, KeysSizesAndPixels) {
    struct Case {
        Paper paper;
        const char* key;
        std::int64_t w600, h600;
    };
    const Case cases[] = {
        {Paper::a4, "A4", 4961, 7016}, {Paper::a5, "A5", 3496, 4961},         {Paper::a6, "A6", 2480, 3496},
        {Paper::b5, "B5", 4158, 5906}, {Paper::letter, "Letter", 5100, 6600},
    };
    // Count and order are both pinned: a paper added to allCases fails here until it has a row at
    // the same position.
    ASSERT_EQ(Papers::allCases.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(Papers::allCases[i], c.paper);
        EXPECT_EQ(Papers::key(c.paper), c.key);
        EXPECT_EQ(Papers::fromKey(c.key), c.paper);
        // Sizes round to the nearest pixel: A4 is 210 mm wide, 210 / 25.4 * 600 = 4960.6, so 4961.
        EXPECT_EQ(Papers::widthPx(c.paper, 600), c.w600) << c.key;
        EXPECT_EQ(Papers::heightPx(c.paper, 600), c.h600) << c.key;
    }
    // Keys match exactly, with no folding of case and no trimming of spaces.
    for (const char* other : {"a4", "A3", "", "Letter ", "legal"}) {
        EXPECT_FALSE(Papers::fromKey(other)) << other;
    }
    // Never below one pixel, however coarse.
    EXPECT_EQ(Papers::widthPx(Paper::a6, 0.01), 1);
    EXPECT_EQ(Papers::heightPx(Paper::a6, 0), 1);
}

TEST(PaperFitTest, FitTurnsScalesAndCentres) {
    struct Case {
        const char* name;
        std::int64_t w, h, sheetW, sheetH;
        bool allowRotate;
        double maxScale;
        PageTurn turn;
        // In order: turned, scale, x, y, width, height. Width and height are those on the sheet,
        // after any turn.
        Fit want;
    };
    constexpr double any = std::numeric_limits<double>::infinity();
    // The first row turned is 1000 x 2000, so the scale is min(1000 / 1000, 1400 / 2000) = 0.7,
    // giving 700 x 1400 at x = (1000 - 700) / 2 = 150. Left upright it only reaches min(0.5, 1.4)
    // = 0.5, or 1000 x 500 at y = 450. The sliver comes to 0.01 pixel high, is raised to 1, and is
    // then centred with that height: (1400 - 1) / 2 = 699.
    const Case cases[] = {
        {"wide on tall, auto",
         2000,
         1000,
         1000,
         1400,
         true,
         any,
         PageTurn::automatic,
         {true, 0.7, 150, 0, 700, 1400}},
        {"wide on tall, portrait",
         2000,
         1000,
         1000,
         1400,
         true,
         any,
         PageTurn::portrait,
         {false, 0.5, 0, 450, 1000, 500}},
        {"turning not allowed",
         2000,
         1000,
         1000,
         1400,
         false,
         any,
         PageTurn::automatic,
         {false, 0.5, 0, 450, 1000, 500}},
        {"landscape turns even when not allowed",
         2000,
         1000,
         1000,
         1400,
         false,
         any,
         PageTurn::landscape,
         {true, 0.7, 150, 0, 700, 1400}},
        {"square never turns under auto",
         500,
         500,
         1000,
         600,
         true,
         any,
         PageTurn::automatic,
         {false, 1.2, 200, 0, 600, 600}},
        {"square turns under landscape",
         500,
         500,
         1000,
         600,
         true,
         any,
         PageTurn::landscape,
         {true, 1.2, 200, 0, 600, 600}},
        {"same orientation stays",
         1000,
         2000,
         1000,
         1400,
         true,
         any,
         PageTurn::automatic,
         {false, 0.7, 150, 0, 700, 1400}},
        {"capped scale",
         100,
         200,
         1000,
         1400,
         true,
         1.0,
         PageTurn::automatic,
         {false, 1.0, 450, 600, 100, 200}},
        {"a sliver keeps one pixel",
         100000,
         1,
         1000,
         1400,
         false,
         any,
         PageTurn::automatic,
         {false, 0.01, 0, 699, 1000, 1}},
        {"zero sizes count as one", 0, -5, 0, 0, true, any, PageTurn::automatic, {false, 1.0, 0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PaperFit::fit(c.w, c.h, c.sheetW, c.sheetH, c.allowRotate, c.maxScale, c.turn), c.want)
            << c.name;
    }
}

TEST(PaperFitTest, PhotoFitsInsideTheMargin) {
    // A4 at 600 dpi: 4961 x 7016, margin round(118.11) = 118, area 4725 x 6780.
    const Fit tall = PaperFit::photo(1000, 2000, Paper::a4, 600, PageTurn::automatic);
    EXPECT_FALSE(tall.rotate);
    EXPECT_DOUBLE_EQ(tall.scale, 3.39);
    EXPECT_EQ(tall.w, 3390);
    EXPECT_EQ(tall.h, 6780);
    EXPECT_EQ(tall.x, 118 + (4725 - 3390) / 2);
    EXPECT_EQ(tall.y, 118);

    // A wide picture turns to fill the tall area; a small one is enlarged.
    const Fit wide = PaperFit::photo(300, 100, Paper::a4, 600, PageTurn::automatic);
    // Turned to 100 x 300 the picture gets min(47.25, 22.6) = 22.6; upright it would stop at 4725
    // / 300 = 15.75.
    EXPECT_TRUE(wide.rotate);
    EXPECT_DOUBLE_EQ(wide.scale, 22.6);
    EXPECT_EQ(wide.w, 2260);
    EXPECT_EQ(wide.h, 6780);
    EXPECT_EQ(wide.x, 118 + (4725 - 2260) / 2);

    EXPECT_FALSE(PaperFit::photo(300, 100, Paper::a4, 600, PageTurn::portrait).rotate);
    // A sheet too small for the margin: the whole sheet.
    const Fit tiny = PaperFit::photo(10, 10, Paper::a6, 1, PageTurn::automatic);
    // A6 at 1 dpi is about 4 x 6 pixels, so the square shrinks to 4 x 4 and touches the left edge.
    EXPECT_EQ(tiny.x, 0);
    EXPECT_GE(tiny.w, 1);
}

// A photo keeps 5 mm from each edge where the band reaches that far, and the band's edge where
// it does not: the band of A4 starts 5.8 mm from the left edge (137 pixels), Letter's 8.76 mm
// (207) and ends 6.65 mm (157) before its right edge.
TEST(PaperFitTest, PhotoStaysInsideTheBand) {
    // Gets the band from the default placement instead of writing it out. The offsets 137, 207 and
    // 157 in the table therefore hold only for these settings and this geometry.
    const auto band = [](Paper paper) {
        const PageGeometry g = PageGeometry::forPage(Papers::widthPt(paper), Papers::heightPt(paper));
        return PagePlacer(std::make_shared<const Halftone>(247, 0, 0), PlacementSettings{}, g)
            .printableArea();
    };
    struct Case {
        const char* name;
        Paper paper;
        PrintableArea printable;
        std::int64_t w, h;
        Fit want;
    };
    // Each side takes the larger of the 5 mm margin and the band's inset. A4 is left with 4961 -
    // 137 - 118 = 4706 pixels across and 6780 down, so a 1000-pixel square scales by 4.706 and
    // sits at y = 118 + 1037 = 1155. Negative insets lie outside the sheet and leave the margin in
    // force. In the rounding row the inset is a trace over 137 pixels, and a plain round-up would
    // start at 138. Insets of 150 mm on both sides exceed the 210 mm sheet, so margin and band are
    // both dropped.
    const Case cases[] = {
        // 4961 x 7016: the area 137 ... 4961 - 118 across, 118 ... 7016 - 118 down.
        {"A4, a square fills the width",
         Paper::a4,
         band(Paper::a4),
         1000,
         1000,
         {false, 4.706, 137, 118 + (6780 - 4706) / 2, 4706, 4706}},
        {"A4, a tall picture is centred",
         Paper::a4,
         band(Paper::a4),
         1000,
         2000,
         {false, 3.39, 137 + (4706 - 3390) / 2, 118, 3390, 6780}},
        // 5100 x 6600: the area is the band across, 207 ... 5100 - 157.
        {"Letter, a square fills the band",
         Paper::letter,
         band(Paper::letter),
         1000,
         1000,
         {false, 4.736, 207, 118 + (6364 - 4736) / 2, 4736, 4736}},
        {"no band known: 5 mm all round",
         Paper::a4,
         {},
         1000,
         1000,
         {false, 4.725, 118, 118 + (6780 - 4725) / 2, 4725, 4725}},
        {"a band beyond every edge: 5 mm all round",
         Paper::a4,
         {-3, -3, -3, -3},
         1000,
         1000,
         {false, 4.725, 118, 118 + (6780 - 4725) / 2, 4725, 4725}},
        {"a hair of rounding costs no pixel",
         Paper::a4,
         {137 * 25.4 / 600 + 1e-9, 0, 0, 0},
         1000,
         1000,
         {false, 4.706, 137, 118 + (6780 - 4706) / 2, 4706, 4706}},
        {"a band that leaves no room: the whole sheet",
         Paper::a4,
         {150, 0, 150, 0},
         1000,
         1000,
         {false, 4.961, 0, (7016 - 4961) / 2, 4961, 4961}},
    };
    for (const Case& c : cases) {
        const Fit fit = PaperFit::photo(c.w, c.h, c.paper, 600, PageTurn::automatic, c.printable);
        EXPECT_EQ(fit.rotate, c.want.rotate) << c.name;
        // Only the scale gets a tolerance; positions and sizes must match to the pixel.
        EXPECT_NEAR(fit.scale, c.want.scale, 1e-9) << c.name;
        EXPECT_EQ(fit.x, c.want.x) << c.name;
        EXPECT_EQ(fit.y, c.want.y) << c.name;
        EXPECT_EQ(fit.w, c.want.w) << c.name;
        EXPECT_EQ(fit.h, c.want.h) << c.name;
    }
}

TEST(PaperFitTest, SameSheetWithinOnePointFive) {
    EXPECT_TRUE(PaperFit::sameSheet(842, 595, Paper::a4));
    EXPECT_TRUE(PaperFit::sameSheet(595.28, 841.89, Paper::a4));
    // Exactly 1.5 points too wide and 1.5 too short: the tolerance includes its limit and works in
    // both directions. The first check above has the sides swapped, so orientation does not
    // matter.
    EXPECT_TRUE(PaperFit::sameSheet(613.5, 790.5, Paper::letter));
    EXPECT_FALSE(PaperFit::sameSheet(595.28, 844, Paper::a4)); // 2.11 points off
    EXPECT_FALSE(PaperFit::sameSheet(612, 792, Paper::a4));
}

TEST(PaperFitTest, OnlyAPageNoPaperHoldsIsShrunkOntoThePaperNearestItsShape) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double w, h;
        std::optional<Paper> onto;
    } cases[] = {
        {595.28, 841.89, std::nullopt}, {842, 595, std::nullopt},       {612, 792, std::nullopt},
        {596.5, 793, std::nullopt},     {419.53, 595.28, std::nullopt}, {100, 100, std::nullopt},
        {841.89, 1190.55, Paper::a4},   {1190.55, 841.89, Paper::a4},   {850.39, 8503.94, Paper::a4},
        {792, 1224, Paper::a4},         {1224, 1584, Paper::letter},    {612, 841.89, Paper::a4},
        {597, 700, std::nullopt},       {2000, 2000, Paper::letter},    {0, 900, std::nullopt},
        {nan, 900, std::nullopt},       {-900, -900, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PaperFit::shrinkOnto(c.w, c.h), c.onto) << c.w << " x " << c.h;
}

TEST(PaperFitTest, KindOfPickedFiles) {
    using K = PaperFit::Kind;
    // One unknown type spoils the whole pick, and a PDF counts as such only when it is alone: a
    // second PDF makes the pick mixed, just like a PDF with an image. Matching is case-sensitive.
    const std::pair<std::vector<std::string>, K> cases[] = {
        {{}, K::unsupported},
        {{"public.png", "public.jpeg"}, K::images},
        {{"image/webp"}, K::images},
        {{"com.adobe.pdf"}, K::pdf},
        {{"application/pdf"}, K::pdf},
        {{"com.adobe.pdf", "application/pdf"}, K::mixed},
        {{"com.adobe.pdf", "public.heic"}, K::mixed},
        {{"public.png", "public.plain-text"}, K::unsupported},
        {{"text/plain"}, K::unsupported},
        {{"Image/png"}, K::unsupported},
    };
    for (const auto& [types, kind] : cases) {
        EXPECT_EQ(PaperFit::kindOf(types), kind) << (types.empty() ? "(none)" : types.front());
    }
}

TEST(PageOrderTest, CopiesStayWithinTheLimits) {
    struct Case {
        std::int64_t copies, sheets, want;
    };
    // Copies times sheets is limited as well as copies alone. For 66 sheets, 992 copies make
    // 65472, while 993 would make 65538, which is too many; 2 x 32767 = 65534 still passes and 2 x
    // 32768 = 65536 does not. Results do not drop below one copy, and zero sheets leave only the
    // 999 limit.
    for (const Case& c :
         {Case{0, 10, 1}, Case{5000, 1, 999}, Case{5000, 100, 655}, Case{-3, 1, 1}, Case{7, 0, 7},
          Case{5000, 66, 992}, Case{2, 32767, 2}, Case{2, 32768, 1}, Case{0, 40000, 1}}) {
        EXPECT_EQ(PageOrder::clampCopies(c.copies, c.sheets), c.want) << c.copies << " x " << c.sheets;
        // Zero sheets count as one here, and the larger bound allows for a single copy of a
        // document that is itself over the limit.
        EXPECT_LE(PageOrder::clampCopies(c.copies, c.sheets) * std::max<std::int64_t>(c.sheets, 1),
                  std::max(PageOrder::maxSheets, c.sheets));
    }
    EXPECT_EQ(PageOrder::maxCopiesFor(65), 999);
    EXPECT_EQ(PageOrder::maxCopiesFor(66), 992);
    EXPECT_EQ(PageOrder::maxCopiesFor(0), 999);
    EXPECT_EQ(PageOrder::maxCopiesFor(40000), 1);
}

TEST(PrinterPickTest, SelectionFollowsTheRules) {
    EXPECT_TRUE(PrinterPick("ABCDEFGHIJK").selected().empty()); // 11 characters
    EXPECT_TRUE(PrinterPick(std::nullopt).selected().empty());
    PrinterPick pick("abcdefghijkl");
    EXPECT_TRUE(pick.has("ABCDEFGHIJKL"));
    EXPECT_TRUE(pick.has("abcdefghijkl"));

    pick.toggle("abcdefghijkl");
    EXPECT_FALSE(pick.has("ABCDEFGHIJKL"));
    pick.toggle("x00000000001");
    EXPECT_TRUE(pick.has("X00000000001"));

    const std::vector<std::string> shown{"x00000000001", "Y00000000002"};
    // An empty list does not count as all selected, although no printer in it is missing.
    EXPECT_FALSE(pick.allOf({}));
    EXPECT_FALSE(pick.allOf(shown));
    EXPECT_EQ(pick.targets(shown), std::vector<std::string>{"x00000000001"});
    pick.toggle("OTHER0000003"); // selected but not shown
    // Y00000000002 is not selected yet, so this call selects all. The same call below finds the
    // whole list selected and clears instead.
    pick.selectAllOrNone(shown);
    EXPECT_TRUE(pick.allOf(shown));
    EXPECT_EQ(pick.targets(shown), shown); // as spelled in the list, in its order
    pick.selectAllOrNone(shown);
    EXPECT_TRUE(pick.selected().empty()); // the serial that was not shown is cleared too
    EXPECT_EQ(PrinterPick("ABCDEFGHIJKL"), PrinterPick("abcdefghijkl"));
}

} // namespace
} // namespace vantrel
