/*
 * Checks the arithmetic that takes millimetres and points to device pixels at 600 to the inch, and
 * the JSON form of the placement settings. DeviceGrid rounds single lengths, while PageGeometry
 * turns a page size into the printed band: its width in whole bytes, its rows and the sheet in
 * millimetres. The settings are tested apart from both, as text written out and read back.
 */
#include "Base/Json.h"
#include "Raster/DeviceGrid.h"
#include "Raster/PageGeometry.h"
#include "Raster/PlacementSettings.h"

#include <cmath>
#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(DeviceGridTest, MillimetresToPixelsRoundHalvesToEven) {
    struct Case {
        double mm;
        std::int64_t px;
    };
    // Pixels are mm / 25.4 * 600: 5.8 mm is 137.007 px and gives 137, 210 mm is 4960.6 px and
    // gives 4961.
    for (const Case& c : {Case{25.4, 600}, Case{5.8, 137}, Case{0, 0}, Case{-1.7, -40}, Case{210, 4961},
                          Case{DeviceGrid::widthMm, 4736},
                          // 0.0635 mm is 1.5 px, 0.1905 mm is 4.5 px: halves go to the even side.
                          Case{0.0635, 2}, Case{0.1905, 4}, Case{-0.0635, -2}}) {
        EXPECT_EQ(DeviceGrid::mmToPx(c.mm), c.px) << c.mm;
    }
    EXPECT_EQ(DeviceGrid::roundHalfEven(4157.5), 4158);
    EXPECT_EQ(DeviceGrid::roundHalfEven(2.5), 2);
    EXPECT_EQ(DeviceGrid::roundHalfEven(-2.5), -2);
    // Outside the 64-bit range: saturated, never undefined.
    EXPECT_EQ(DeviceGrid::mmToPx(1e300), INT64_MAX);
    EXPECT_EQ(DeviceGrid::mmToPx(-1e300), INT64_MIN);
    // NaN has no nearest pixel and no side to saturate to, so it gives 0.
    EXPECT_EQ(DeviceGrid::mmToPx(std::nan("")), 0);
}

TEST(PageGeometryTest, SheetsGiveTheirBandAndRows) {
    struct Case {
        const char* name;
        double w, h;
        std::int64_t widthPx, rows;
    };
    // The shorter side is the width, whichever way the page lies. Rows are the length in pixels
    // rounded down, from 8 up to 7100: A5 is 4960.67 px long and has 4960 rows, "long" would have
    // 16666 and stops at 7100. Widths are multiples of 8, from 8 up to 4736, since a row packs
    // eight pixels a byte.
    const Case cases[] = {
        {"A4", 595.28, 841.89, 4736, 7015}, {"A4 landscape", 841.89, 595.28, 4736, 7015},
        {"near A4", 597, 840, 4736, 7015},  {"A5", 419.53, 595.28, 3264, 4960},
        {"A6", 297.64, 419.53, 2248, 3496}, {"B5", 498.9, 708.66, 3928, 5905},
        {"Letter", 612, 792, 4736, 6600},   {"3.3 pt narrower than A4", 592, 844, 4704, 7033},
        {"tiny", 20, 40, 8, 333},           {"two bytes", 29, 40, 16, 333},
        {"long", 612, 2000, 4736, 7100},    {"dot", 0.5, 0.9, 8, 8},
    };
    for (const Case& c : cases) {
        const PageGeometry g = PageGeometry::forPage(c.w, c.h);
        EXPECT_EQ(g.widthPx, c.widthPx) << c.name;
        EXPECT_EQ(g.rows, c.rows) << c.name;
        EXPECT_EQ(g.widthPx % 8, 0) << c.name;
        EXPECT_EQ(g.stride(), g.widthPx / 8) << c.name;
    }
}

TEST(PageGeometryTest, NearA4IsExactlyA4AndOtherSheetsKeepTheirUnroundedSize) {
    // 597 x 840 is less than 2 pt off A4 on either side and becomes A4 itself, with 210 x 297 mm.
    // The 592 pt page above, 3.3 pt too narrow, keeps its own size.
    EXPECT_EQ(PageGeometry::forPage(597, 840), PageGeometry::a4());
    EXPECT_EQ(PageGeometry::forPage(597, 840).sheetWidthMm, 210);
    EXPECT_EQ(PageGeometry::forPage(597, 840).sheetHeightMm, 297);

    const PageGeometry g = PageGeometry::forPage(708.66, 498.9);
    EXPECT_EQ(g, PageGeometry::forPage(498.9, 708.66));
    EXPECT_DOUBLE_EQ(g.sheetWidthMm, 498.9 / 72 * 25.4);
    EXPECT_DOUBLE_EQ(g.sheetHeightMm, 708.66 / 72 * 25.4);
}

TEST(PlacementSettingsTest, JsonRoundTripKeepsKeyOrder) {
    const PlacementSettings defaults;
    // The dump is compared as text, so the order of the keys and the fractions in 2.0 and 0.0
    // count as well.
    EXPECT_EQ(
        defaults.toJson().dump(),
        R"({"printableLeftMm":5.8,"printableTopMm":0.3,"shiftYMm":2.0,"shiftXMm":0.0,"pageRows":7015})");
    EXPECT_EQ(PlacementSettings::fromJson(defaults.toJson()), defaults);
    EXPECT_EQ(PlacementSettings::fromJson(parseJson(defaults.toJson().dump())), defaults);

    const PlacementSettings custom{4.25, -0.5, 0, 1.5, 6600};
    EXPECT_EQ(PlacementSettings::fromJson(parseJson(custom.toJson().dump())), custom);
    // Integers are numbers too, and a whole number written with a fraction is an integer.
    EXPECT_EQ(PlacementSettings::fromJson(parseJson(
                  R"({"printableLeftMm":5,"printableTopMm":0,"shiftYMm":2,"shiftXMm":0,"pageRows":7015.0})")),
              (PlacementSettings{5, 0, 2, 0, 7015}));
}

TEST(PlacementSettingsTest, ReadingFailsOnMissingOrMistypedKeys) {
    // In turn: two missing keys, a string, a boolean and a null in place of a length, then row
    // counts that are a fraction, a boolean and 2^64 - 1, which is past the signed 64-bit range,
    // and last an array instead of an object.
    const char* bad[] = {
        R"({"printableLeftMm":5.8,"printableTopMm":0.3,"shiftYMm":2.0,"shiftXMm":0.0})",
        R"({"printableTopMm":0.3,"shiftYMm":2.0,"shiftXMm":0.0,"pageRows":7015})",
        R"({"printableLeftMm":"5.8","printableTopMm":0.3,"shiftYMm":2.0,"shiftXMm":0.0,"pageRows":7015})",
        R"({"printableLeftMm":true,"printableTopMm":0.3,"shiftYMm":2.0,"shiftXMm":0.0,"pageRows":7015})",
        R"({"printableLeftMm":5.8,"printableTopMm":0.3,"shiftYMm":null,"shiftXMm":0.0,"pageRows":7015})",
        R"({"printableLeftMm":5.8,"printableTopMm":0.3,"shiftYMm":2.0,"shiftXMm":0.0,"pageRows":7015.5})",
        R"({"printableLeftMm":5.8,"printableTopMm":0.3,"shiftYMm":2.0,"shiftXMm":0.0,"pageRows":false})",
        R"({"printableLeftMm":5.8,"printableTopMm":0.3,"shiftYMm":2.0,"shiftXMm":0.0,"pageRows":18446744073709551615})",
        R"([5.8,0.3,2.0,0.0,7015])",
    };
    for (const char* text : bad) {
        EXPECT_THROW(PlacementSettings::fromJson(parseJson(text)), JsonError) << text;
    }
}

} // namespace
} // namespace vantrel
