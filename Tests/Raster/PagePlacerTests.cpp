#include "Raster/DeviceGrid.h"
#include "Raster/PagePlacer.h"
#include "RasterTestSupport.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <random>

namespace vantrel {
namespace {

using test::Bitmap;

std::shared_ptr<const Halftone> halftone(std::int64_t darkness = 0) {
    return std::make_shared<const Halftone>(247, 0, darkness);
}

std::uint8_t placerPattern(std::int64_t x, std::int64_t y) {
    return static_cast<std::uint8_t>((x * 7 + y * 13) % 251);
}

std::vector<std::uint8_t> grayRow(const PagePlacer& p, const GrayPage& page, const PagePlacer::Layout& l,
                                  std::int64_t y, bool* placed = nullptr) {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(p.geometry().widthPx), 0x55);
    const bool result = p.produceGray(page.pixels.data(), page.stride, l, y, row.data());
    if (placed) {
        *placed = result;
    }
    return row;
}

TEST(PagePlacerTest, PlacementFollowsSheetAndSettings) {
    struct Case {
        const char* name;
        PlacementSettings settings;
        std::optional<PageGeometry> geometry;
        double leftMm;
        std::int64_t sourceX, sourceY;
    };
    // Expected values worked out with Python from the placement rules.
    const Case cases[] = {
        {"A4", {}, PageGeometry::a4(), 5.8, 137, -40},
        {"no geometry", {}, std::nullopt, 5.8, 137, -40},
        {"A5", {}, PageGeometry::forPage(419.53, 595.28), 5.957763888888894, 141, -40},
        {"Letter", {}, PageGeometry::forPage(612, 792), 8.74999999999999, 207, -40},
        {"A6 shifted",
         {4.0, 1.0, -0.5, 1.5, 7015},
         PageGeometry::forPage(297.64, 419.53),
         4.163055555555552,
         63,
         35},
    };
    for (const Case& c : cases) {
        const PagePlacer p(halftone(), c.settings, c.geometry);
        EXPECT_NEAR(p.leftMm(), c.leftMm, 1e-9) << c.name;
        EXPECT_EQ(p.sourceXAtDevice0(), c.sourceX) << c.name;
        EXPECT_EQ(p.sourceYAtDevice0(), c.sourceY) << c.name;
    }
    const PagePlacer noGeometry(halftone(), PlacementSettings{5.8, 0.3, 2, 0, 6000}, std::nullopt);
    EXPECT_EQ(noGeometry.geometry(), (PageGeometry{4736, 6000, 210, 297}));

    const PagePlacer origin(halftone(), PageGeometry::forPage(419.53, 595.28), 3.0, 4.0);
    EXPECT_EQ(origin.settings(), (PlacementSettings{3.0, 4.0, 0, 0, 4960}));
    EXPECT_EQ(origin.leftMm(), 3.0);
    EXPECT_EQ(origin.sourceXAtDevice0(), 71);
    EXPECT_EQ(origin.sourceYAtDevice0(), 94);
}

TEST(PagePlacerTest, ActualSizeOnA4ShowsColumn137FromRow40) {
    const PagePlacer p(halftone(), PlacementSettings{}, PageGeometry::a4());
    const auto page = test::grayPage(300, 100, placerPattern, 310);
    const auto l = p.plan(page->width, page->height, PlaceMode::actual, 5);
    EXPECT_EQ(l.mode, PlaceMode::actual);
    EXPECT_EQ(l.scale, 1);
    EXPECT_EQ(l.devX0, -137);
    EXPECT_EQ(l.devY0, 40);
    EXPECT_EQ(l.devX1(), 163);
    EXPECT_EQ(l.devY1(), 140);

    bool placed = true;
    EXPECT_EQ(grayRow(p, *page, l, 39, &placed), std::vector<std::uint8_t>(4736, 255));
    EXPECT_FALSE(placed);
    for (std::int64_t y : {40, 77, 139}) {
        const auto row = grayRow(p, *page, l, y, &placed);
        EXPECT_TRUE(placed);
        for (std::int64_t x = 0; x < 4736; ++x) {
            ASSERT_EQ(row[static_cast<std::size_t>(x)], x < 163 ? placerPattern(x + 137, y - 40) : 255)
                << x << "," << y;
        }
    }
    grayRow(p, *page, l, 140, &placed);
    EXPECT_FALSE(placed);

    // A blank row is all 0xFF without dithering, a placed row is dithered.
    std::vector<std::uint8_t> out(592, 0), scratch(4736);
    EXPECT_FALSE(p.produceRow(page->pixels.data(), page->stride, l, 7000, out.data(), scratch.data()));
    EXPECT_EQ(out, std::vector<std::uint8_t>(592, 0xFF));
    EXPECT_TRUE(p.produceRow(page->pixels.data(), page->stride, l, 40, out.data(), scratch.data()));
    std::vector<std::uint8_t> expected(592);
    halftone()->ditherRow(grayRow(p, *page, l, 40).data(), 4736, 40, expected.data());
    EXPECT_EQ(out, expected);
}

TEST(PagePlacerTest, CopyPathCutsAtBothEdges) {
    const PageGeometry g{64, 16, 20, 20};
    const auto page = test::grayPage(40, 4, placerPattern);
    struct Case {
        double devX0;
        std::int64_t firstDevice, firstSource, count;
    };
    const Case cases[] = {
        {0, 0, 0, 40},   {10, 10, 0, 40}, {30, 30, 0, 34}, {-5, 0, 5, 35},
        {-39, 0, 39, 1}, {2.5, 2, 0, 40}, {3.5, 4, 0, 40}, {-0.5, 0, 0, 40},
    };
    const PagePlacer p(halftone(), g, 0, 0);
    for (const Case& c : cases) {
        const PagePlacer::Layout l{PlaceMode::fit, 1, c.devX0, 2, 40, 4, nullptr};
        const auto row = grayRow(p, *page, l, 3);
        for (std::int64_t x = 0; x < 64; ++x) {
            const bool inside = x >= c.firstDevice && x < c.firstDevice + c.count;
            ASSERT_EQ(row[static_cast<std::size_t>(x)],
                      inside ? placerPattern(x - c.firstDevice + c.firstSource, 1) : 255)
                << c.devX0 << " column " << x;
        }
    }
    for (double devX0 : {64.0, 70.0, -40.0, -100.0}) {
        bool placed = true;
        grayRow(p, *page, {PlaceMode::fit, 1, devX0, 2, 40, 4, nullptr}, 3, &placed);
        EXPECT_FALSE(placed) << devX0;
    }
}

// Rows that halftone white are written without being placed, rows a page fills are halftoned
// where they lie: every row comes out as its placed gray row halftoned, for pages of white,
// near-white and inked rows at every shift, under tone settings whose white lies low and high.
TEST(PagePlacerTest, RowsComeOutAsTheirPlacedGrayHalftoned) {
    const PageGeometry g{64, 24, 20, 20};
    std::mt19937 random(7);
    for (const std::int64_t whitePoint : {247, 200, 20}) {
        const auto tone = std::make_shared<const Halftone>(whitePoint, 0, 0);
        const auto white = tone->paperFrom();
        // Per row: all paper, all just at the halftone's white, one pixel just below it, or ink.
        const auto page = test::grayPage(64, 24, [&](std::int64_t x, std::int64_t y) -> std::uint8_t {
            switch (y % 4) {
            case 0:
                return 255;
            case 1:
                return white;
            case 2:
                return x == (y * 5) % 64 ? static_cast<std::uint8_t>(white - 1) : 255;
            default:
                return static_cast<std::uint8_t>(random() % 256);
            }
        });
        const PagePlacer p(tone, g, 0, 0);
        for (const double devX0 : {0.0, 5.0, -7.0, 60.0, -63.0}) {
            const PagePlacer::Layout l{PlaceMode::actual, 1, devX0, 1, 64, 24, nullptr};
            for (std::int64_t y = 0; y < 24; ++y) {
                std::vector<std::uint8_t> out(8, 0x55), expected(8), scratch(64);
                const bool placed =
                    p.produceRow(page->pixels.data(), page->stride, l, y, out.data(), scratch.data());
                bool reached = false;
                tone->ditherRow(grayRow(p, *page, l, y, &reached).data(), 64, y, expected.data());
                EXPECT_EQ(out, expected) << whitePoint << " " << devX0 << " row " << y;
                EXPECT_EQ(placed, reached) << whitePoint << " " << devX0 << " row " << y;
            }
        }
    }
}

// The darkest pixel of a row, searched until one at or below `enough` turns up: then some
// such pixel, else the exact darkest, wherever in the row it lies.
TEST(PagePlacerTest, DarkestPixelStopsOnlyAtOneDarkEnough) {
    for (const std::int64_t count : {15, 16, 255, 256, 300, 1000}) {
        for (const std::int64_t at : {std::int64_t{0}, count / 2, count - 1}) {
            for (const std::uint8_t level : {0, 32, 33, 200}) {
                std::vector<std::uint8_t> row(static_cast<std::size_t>(count), 250);
                row[static_cast<std::size_t>(count / 3)] = 240; // a lighter one before it
                row[static_cast<std::size_t>(at)] = level;
                const std::uint8_t darkest = std::min<std::uint8_t>(level, 240);
                for (const std::uint8_t enough : {0, 32, 239}) {
                    const std::uint8_t found = PagePlacer::darkest(row.data(), count, enough);
                    if (darkest <= enough)
                        EXPECT_TRUE(found <= enough && found >= darkest)
                            << count << " " << at << " " << int(level) << " " << int(enough);
                    else
                        EXPECT_EQ(found, darkest)
                            << count << " " << at << " " << int(level) << " " << int(enough);
                }
            }
        }
    }
}

// The printable area is where the band lies on the sheet: on A4 and Letter the numbers of the
// queue's PPD (A4: 5.8 mm left, 3.71 mm right, 1.73 mm at the foot, none at the top, which the
// 2 mm shift moves down), and the sheet's pixels along its edges print on the band's first and
// last column and row.
TEST(PagePlacerTest, ThePrintableAreaIsWhereTheBandPrintsTheSheet) {
    struct Case {
        const char* name;
        PagePlacer placer;
        PrintableArea near; // within 0.01 mm
    };
    const Case cases[] = {
        {"A4", PagePlacer(halftone(), PlacementSettings{}, PageGeometry::a4()), {5.8, -1.693, 3.71, 1.725}},
        {"Letter",
         PagePlacer(halftone(), PlacementSettings{}, PageGeometry::forPage(612, 792)),
         {8.763, -1.693, 6.646, 1.693}},
        {"A6 shifted",
         PagePlacer(halftone(), PlacementSettings{4.0, 1.0, -0.5, 1.5, 7015},
                    PageGeometry::forPage(297.64, 419.53)),
         {2.667, 1.482, 7.168, -1.478}},
        {"origin", PagePlacer(halftone(), PageGeometry::a4(), 3.0, 4.0), {3.006, 3.979, 6.504, -3.948}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PrintableArea area = c.placer.printableArea();
        EXPECT_NEAR(area.leftMm, c.near.leftMm, 0.01);
        EXPECT_NEAR(area.topMm, c.near.topMm, 0.01);
        EXPECT_NEAR(area.rightMm, c.near.rightMm, 0.01);
        EXPECT_NEAR(area.bottomMm, c.near.bottomMm, 0.01);

        // A sheet at 600 dpi, white but for a line along each edge of the area that lies on it.
        const PageGeometry& g = c.placer.geometry();
        // Whole pixels from the sheet's left and top edges, and from its right and bottom ones,
        // which may lie a fraction of a pixel beyond its last pixels.
        const auto from = [](double mm) {
            return static_cast<std::int64_t>(std::ceil(mm / 25.4 * 600 - 1e-6));
        };
        const auto before = [](double sheetMm, double mm) {
            return static_cast<std::int64_t>(std::floor((sheetMm - mm) / 25.4 * 600 + 1e-6)) - 1;
        };
        const std::int64_t sheetW = std::llround(g.sheetWidthMm / 25.4 * 600);
        const std::int64_t sheetH = std::llround(g.sheetHeightMm / 25.4 * 600);
        const std::int64_t left = from(area.leftMm), right = before(g.sheetWidthMm, area.rightMm);
        const std::int64_t top = from(area.topMm), bottom = before(g.sheetHeightMm, area.bottomMm);
        const auto page = test::grayPage(sheetW, sheetH, [&](std::int64_t x, std::int64_t y) {
            const bool line = x == left || x == right || y == top || y == bottom;
            return static_cast<std::uint8_t>(line ? 0 : 255);
        });
        const auto layout = c.placer.plan(sheetW, sheetH, PlaceMode::actual, 0);
        const std::int64_t middle = g.rows / 2;
        const auto row = grayRow(c.placer, *page, layout, middle);
        if (left >= 0) {
            EXPECT_EQ(row.front(), 0) << "the area's left edge on the band's first column";
        }
        if (right < sheetW) {
            EXPECT_EQ(row.back(), 0) << "the area's right edge on the band's last column";
        }
        if (top >= 0) {
            EXPECT_EQ(grayRow(c.placer, *page, layout, 0)[2000], 0) << "the area's top on the first row";
        }
        if (bottom < sheetH) {
            EXPECT_EQ(grayRow(c.placer, *page, layout, g.rows - 1)[2000], 0) << "its foot on the last row";
        }
    }
}

TEST(PagePlacerTest, FitPlansCentreShrinkOrFallBack) {
    const PagePlacer p(halftone(), PlacementSettings{}, PageGeometry::a4());
    // A small page is not enlarged: scale 1, centred in the area inside the margin.
    const auto small = p.plan(1000, 2000, PlaceMode::fit, 5);
    EXPECT_EQ(small.mode, PlaceMode::fit);
    EXPECT_EQ(small.scale, 1);
    // The band starts 5.8 mm in and ends 3.709 mm before the right edge; its rows start
    // 1.7 mm above the sheet and end 1.732 mm before its foot. Insets: left 0,
    // right mmToPx(1.291) = 30, top mmToPx(6.7) = 158, bottom mmToPx(3.268) = 77.
    EXPECT_DOUBLE_EQ(small.devX0, (4736 - 30 - 1000) * 0.5);
    EXPECT_DOUBLE_EQ(small.devY0, (7015 - 158 - 77 - 2000) * 0.5 + 158);

    // A full sheet at 600 dpi shrinks to the available area and stays inside it.
    const auto sheet = p.plan(4961, 7016, PlaceMode::fit, 5);
    EXPECT_EQ(sheet.mode, PlaceMode::fit);
    EXPECT_LT(sheet.scale, 1);
    EXPECT_DOUBLE_EQ(sheet.scale, std::min((7015.0 - 158 - 77) / 7016, (4736.0 - 30) / 4961));
    EXPECT_GE(sheet.devX0, 0);
    EXPECT_LE(sheet.devX1(), 4736 - 30 + 1e-9);
    EXPECT_GE(sheet.devY0, 158 - 1e-9);
    EXPECT_LE(sheet.devY1(), 7015 - 77 + 1e-9);

    // A margin that leaves fewer than 8 pixels falls back to actual size.
    const auto none = p.plan(4961, 7016, PlaceMode::fit, 120);
    EXPECT_EQ(none.mode, PlaceMode::actual);
    EXPECT_EQ(none.scale, 1);
    EXPECT_EQ(none.devX0, -137);
    EXPECT_EQ(none.devY0, 40);
}

// Bilinear interpolation with exact weights, clamped at the page's edges.
double referencePixel(const GrayPage& page, const PagePlacer::Layout& l, std::int64_t x, std::int64_t y) {
    const double sx = (x + 0.5 - l.devX0) / l.scale - 0.5;
    const double sy = (y + 0.5 - l.devY0) / l.scale - 0.5;
    if (sx <= -1 || sx >= page.width || sy <= -1 || sy >= page.height) {
        return 255;
    }
    auto at = [&](double cx, double cy) {
        const auto c = static_cast<std::int64_t>(std::clamp(cx, 0.0, double(page.width - 1)));
        const auto r = static_cast<std::int64_t>(std::clamp(cy, 0.0, double(page.height - 1)));
        return double(page.row(r)[c]);
    };
    const double c0 = std::floor(sx), r0 = std::floor(sy);
    const double fx = c0 < 0 ? 0 : sx - c0, fy = r0 < 0 ? 0 : sy - r0;
    const double top = at(c0, r0) * (1 - fx) + at(c0 + 1, r0) * fx;
    const double bottom = at(c0, r0 + 1) * (1 - fx) + at(c0 + 1, r0 + 1) * fx;
    return top * (1 - fy) + bottom * fy;
}

// The 8-bit weights of the fit path against bilinear interpolation in doubles. Each weight
// is off by at most 1/512, so where neighbours differ by up to 255 in both directions the
// result may stray by up to 1.5 levels from the exact value: every pixel stays within one
// level of the exact value rounded to a gray level, and on smooth content within one level
// of the exact value itself.
TEST(PagePlacerTest, FitRowsStayWithinOneLevelOfExactBilinear) {
    std::mt19937 random(11);
    const PageGeometry g{256, 200, 40, 40};
    const PagePlacer p(halftone(), g, 0, 0);
    struct Kind {
        const char* name;
        std::function<std::uint8_t(std::int64_t, std::int64_t)> f;
        bool exact;
    };
    const Kind kinds[] = {
        {"gradient", [](std::int64_t x, std::int64_t y) { return std::uint8_t((x + 2 * y) * 255 / 3000); },
         true},
        {"hard edges",
         [](std::int64_t x, std::int64_t y) { return std::uint8_t(((x / 7 + y / 5) % 2) * 255); }, false},
        {"noise", [&](std::int64_t, std::int64_t) { return std::uint8_t(random()); }, false},
    };
    for (const Kind& kind : kinds) {
        for (const auto& [w, h, margin] :
             {std::tuple{400, 300, 2.0}, {301, 517, 1.0}, {1000, 999, 0.5}, {257, 201, 0.0}}) {
            const auto page = test::grayPage(w, h, kind.f, w + 3);
            const auto l = p.plan(w, h, PlaceMode::fit, margin);
            ASSERT_EQ(l.mode, PlaceMode::fit);
            ASSERT_LT(l.scale, 1);
            ASSERT_TRUE(l.columns) << "plan() works the column taps out once";
            PagePlacer::Layout bare = l;
            bare.columns = nullptr;
            // Taps planned for another page are not used.
            PagePlacer::Layout stale = p.plan(w + 1, h, PlaceMode::fit, margin);
            stale.scale = l.scale;
            stale.devX0 = l.devX0;
            stale.devY0 = l.devY0;
            stale.srcWidth = l.srcWidth;
            stale.srcHeight = l.srcHeight;
            for (std::int64_t y = 0; y < g.rows; ++y) {
                bool placed = false;
                const auto row = grayRow(p, *page, l, y, &placed);
                ASSERT_EQ(row, grayRow(p, *page, bare, y)) << "row " << y << " without the planned taps";
                ASSERT_EQ(row, grayRow(p, *page, stale, y)) << "row " << y << " with another page's taps";
                for (std::int64_t x = 0; x < g.widthPx; ++x) {
                    const double exact = placed ? referencePixel(*page, l, x, y) : 255;
                    const int ours = row[static_cast<std::size_t>(x)];
                    const double limit = 1.0;
                    ASSERT_LE(std::abs(ours - (kind.exact ? exact : std::nearbyint(exact))), limit)
                        << kind.name << " " << w << "x" << h << " at " << x << "," << y << ": " << ours
                        << " vs " << exact;
                }
            }
        }
    }
}

} // namespace
} // namespace vantrel

namespace vantrel {
namespace {

test::Bitmap placedPage(const PagePlacer& p, const GrayPage& page, PlaceMode mode, double marginMm) {
    const auto l = p.plan(page.width, page.height, mode, marginMm);
    test::Bitmap out(p.geometry().widthPx, p.geometry().rows);
    std::vector<std::uint8_t> scratch(static_cast<std::size_t>(p.geometry().widthPx));
    for (std::int64_t y = 0; y < p.geometry().rows; ++y) {
        p.produceRow(page.pixels.data(), page.stride, l, y, out.row(y), scratch.data());
    }
    return out;
}

// Synthetic sheets at 600 dpi through placement and halftone, kept as golden 1-bit pages.
TEST(PagePlacerTest, GoldenPages) {
    // A gray ramp from black to white with a dark frame, cut by the band at actual size.
    const auto ramp = test::grayPage(200, 150, [](std::int64_t x, std::int64_t y) -> std::uint8_t {
        if (x < 3 || y < 3 || x >= 197 || y >= 147) {
            return 0;
        }
        return static_cast<std::uint8_t>(y < 75 ? x * 255 / 199 : (199 - x) * 255 / 199);
    });
    const PageGeometry band{160, 120, 200 * 25.4 / 600, 150 * 25.4 / 600};
    const auto plain = std::make_shared<const Halftone>(247, 0, 0);
    test::expectGolden("placer-actual-ramp",
                       placedPage(PagePlacer(plain, band, 1.0, 0.5), *ramp, PlaceMode::actual, 0));
    test::expectGolden("placer-actual-ramp-dark",
                       placedPage(PagePlacer(std::make_shared<const Halftone>(247, 0, 5), band, 1.0, 0.5),
                                  *ramp, PlaceMode::actual, 0));

    // A full-bleed sheet (frame and diagonals to the edges) fitted inside a 1 mm margin.
    const auto bleed = test::grayPage(240, 180, [](std::int64_t x, std::int64_t y) -> std::uint8_t {
        if (x < 4 || y < 4 || x >= 236 || y >= 176 || std::abs(x * 3 - y * 4) < 4 ||
            std::abs((239 - x) * 3 - y * 4) < 4) {
            return 0;
        }
        return static_cast<std::uint8_t>(160 + (x + y) % 64);
    });
    ASSERT_EQ(PagePlacer::modeFor(*bleed, true), PlaceMode::fit);
    const PageGeometry sheet{160, 120, 240 * 25.4 / 600, 180 * 25.4 / 600};
    test::expectGolden("placer-fit-fullbleed",
                       placedPage(PagePlacer(plain, sheet, 0.5, 0.5), *bleed, PlaceMode::fit, 1.0));
}

} // namespace
} // namespace vantrel
