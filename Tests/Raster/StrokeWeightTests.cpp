/*
 * Checks StrokeWeight, which thickens ink edges at positive darkness and thins them at negative
 * darkness before the page becomes black and white. Small gray pages, drawn as text art, computed
 * from a formula or filled from a seeded generator, go through strokePage, which runs placer, plan
 * and stroke and collects the rows in a Bitmap. That result is compared with hand-drawn art, with
 * the plain halftone from dithered, with the slow per-pixel model in referenceStroke, or with
 * golden images. Both sides of a comparison must use the same white point and device rows, or
 * their dither patterns would differ for reasons unrelated to strokes.
 */
#include "Raster/BlueNoise.h"
#include "Raster/StrokeWeight.h"
#include "RasterTestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>

namespace vantrel {
namespace {

using test::Bitmap;

// Places the page one to one on a band as wide as the page (a multiple of 8).
std::shared_ptr<const PagePlacer> placerFor(const GrayPage& page, std::int64_t darkness,
                                            std::int64_t paper = 247) {
    const PageGeometry g{page.width, page.height, 50, 50};
    return std::make_shared<const PagePlacer>(std::make_shared<const Halftone>(paper, 0, darkness), g, 0, 0);
}

// Produces the whole page through one StrokeWeight, asking for rows top down or, with reverse,
// bottom up. Each row is written at its own y, so the two orders give directly comparable bitmaps.
Bitmap strokePage(const GrayPage& page, std::int64_t darkness, std::int64_t* changed = nullptr,
                  bool reverse = false, std::int64_t paper = 247) {
    const auto p = placerFor(page, darkness, paper);
    const auto l = p->plan(page.width, page.height, PlaceMode::actual, 0);
    StrokeWeight stroke(p, page.pixels.data(), page.stride, l, darkness);
    Bitmap out(page.width, page.height);
    for (std::int64_t i = 0; i < page.height; ++i) {
        const std::int64_t y = reverse ? page.height - 1 - i : i;
        stroke.produceRow(y, out.row(y));
    }
    // Read after the last row, so the count covers the whole page.
    if (changed) {
        *changed = stroke.changed();
    }
    return out;
}

// What the halftone makes of a gray page, row by row at its device rows.
Bitmap dithered(const GrayPage& page, std::int64_t darkness) {
    // The white point matches the default of placerFor; pass the same darkness as the stroke when
    // the page holds mid grays, since the halftone takes it too.
    const Halftone h(247, 0, darkness);
    Bitmap out(page.width, page.height);
    for (std::int64_t y = 0; y < page.height; ++y) {
        h.ditherRow(page.row(y), page.width, y, out.row(y));
    }
    return out;
}

TEST(StrokeWeightTest, FullStrengthGrowsAndThinsEdges) {
    struct Case {
        const char* name;
        std::int64_t darkness;
        std::vector<std::string> page;
        std::vector<std::string> expected; // in gray art, dithered for the comparison
    };
    // At strength 5 the matrix limit is 5 * 51 = 255, so the art shows the edge rule at its
    // fullest. Thinning is lopsided on purpose: of a run on columns 2 and 3, column 2 goes because
    // paper lies left and ink right, while column 3 stays because column 1 is not ink.
    const Case cases[] = {
        {"a dot grows a cross, never diagonally",
         5,
         {"........", "........", "...#....", "........", "........"},
         {"........", "...#....", "..###...", "...#....", "........"}},
        {"a line grows on every side",
         5,
         {"........", "........", "..####..", "........", "........"},
         {"........", "..####..", ".######.", "..####..", "........"}},
        {"mid grays neither grow nor let ink grow into them",
         5,
         {"........", "..o.....", "..#o....", "..o.....", "........"},
         {"........", "..o.....", ".##o....", "..o.....", "........"}},
        {"the first and last rows see blank paper beyond the page",
         5,
         {"..#.....", "........", "........", "........", ".....#.."},
         {".###....", "..#.....", "........", ".....#..", "....###."}},
        {"a bar three tall keeps its middle row without its ends",
         -5,
         {"................", "..##########....", "..##########....", "..##########....", "................"},
         {"................", "................", "...########.....", "................",
          "................"}},
        {"a bar two tall keeps its lower row without its ends",
         -5,
         {"................", "..##########....", "..##########....", "................", "................"},
         {"................", "................", "...########.....", "................",
          "................"}},
        {"a run of two keeps one pixel",
         -5,
         {"........", "........", "..##....", "........", "........"},
         {"........", "........", "...#....", "........", "........"}},
        {"one pixel wide strokes never go",
         -5,
         {"#.......", ".#......", "..#.....", "...#....", "......#."},
         {"#.......", ".#......", "..#.....", "...#....", "......#."}},
        {"columns at the page's top and foot thin against blank rows",
         -5,
         {"..#....#", "..#....#", "..#.....", ".......#", ".......#"},
         {"........", "..#....#", "........", "........", ".......#"}},
        {"mid grays are no paper side of an edge",
         -5,
         {"........", "..o##...", "........", "........", "........"},
         {"........", "..o##...", "........", "........", "........"}},
    };
    for (const Case& c : cases) {
        const auto page = test::grayFromArt(c.page, 3);
        const auto expected = test::grayFromArt(c.expected);
        // The expected art is dithered rather than compared as gray, so an untouched mid gray
        // turns into the same dots on both sides.
        EXPECT_EQ(strokePage(*page, c.darkness).art(), dithered(*expected, c.darkness).art()) << c.name;
    }
}

// A text-like page: strokes of width 1 to 4 in both directions, dots and mid-gray blocks.
std::shared_ptr<GrayPage> textLikePage() {
    return test::grayPage(104, 64, [](std::int64_t x, std::int64_t y) -> std::uint8_t {
        // The page repeats in cells of 24 by 16 pixels. The cell's row sets the stem width and its
        // column the bar height, so one page holds several stroke sizes.
        const std::int64_t cx = x % 24, cy = y % 16;
        if (cx < (y / 16) + 1 && cy < 12) {
            return 0; // vertical stems 1 ... 4 wide
        }
        if (cy >= 13 && cy < 13 + (x / 24 % 3) + 1 && cx > 3 && cx < 20) {
            return 0; // horizontal bars 1 ... 3 tall
        }
        if (cx > 8 && cx < 16 && cy > 2 && cy < 8) {
            // These dots touch one another only at corners, so none has ink beside, above or below
            // it, and thinning has to leave them alone.
            return (x + y) % 5 == 0 ? 0 : 255; // dots
        }
        if (cx == 20 && cy == 5) {
            return 120;
        }
        return 255;
    });
}

TEST(StrokeWeightTest, WeakerDarknessChangesOnlyWhereTheMatrixIsBelowItsLimit) {
    const auto page = textLikePage();
    const Bitmap plain = dithered(*page, 0);
    for (std::int64_t sign : {1, -1}) {
        // Full strength marks the pixels the edge rule can change; a weaker level must pick its
        // changes from among these.
        const Bitmap full = strokePage(*page, 5 * sign);
        for (std::int64_t level = 1; level <= 4; ++level) {
            std::int64_t changed = 0;
            const Bitmap weak = strokePage(*page, level * sign, &changed);
            std::int64_t diffs = 0;
            for (std::int64_t y = 0; y < page->height; ++y) {
                for (std::int64_t x = 0; x < page->width; ++x) {
                    if (page->row(y)[x] != 0 && page->row(y)[x] != 255) {
                        continue; // dithered gray: its bit follows the tone, not the stroke
                    }
                    const bool candidate = full.white(x, y) != plain.white(x, y);
                    // The matrix is a 32 by 32 tile repeated over the page: x = 40, y = 33 reads
                    // entry 1 * 32 + 8 = 40. Level 2 accepts entries below 102, so a pixel chosen
                    // at one level is also chosen at the higher ones.
                    const bool chosen =
                        BlueNoise::table()[static_cast<std::size_t>((y & 31) * 32 + (x & 31))] < level * 51;
                    ASSERT_EQ(weak.white(x, y) != plain.white(x, y), candidate && chosen)
                        << "darkness " << level * sign << " at " << x << "," << y;
                    diffs += candidate && chosen;
                }
            }
            EXPECT_EQ(changed, diffs);
            // Without this, a stroke that changed nothing at a level could pass whenever no
            // candidate was chosen.
            EXPECT_GT(diffs, 0);
            EXPECT_EQ(strokePage(*page, level * sign), weak) << "the same page changes the same pixels";
        }
    }
}

// The rule one pixel at a time, on the page's own gray rows (placed one to one).
Bitmap referenceStroke(const GrayPage& page, std::int64_t d, std::int64_t paper) {
    const Halftone h(paper, 0, d);
    const std::int64_t w = page.width;
    const std::int64_t limit = std::abs(d) * 51;
    // Outside the page counts as blank paper, so ink on the border has an edge there.
    auto at = [&](std::int64_t x, std::int64_t y) -> int {
        return x < 0 || x >= w || y < 0 || y >= page.height ? 255 : page.row(y)[x];
    };
    // Ink is 0 to 32 and paper starts at the white point; with 247, levels 33 to 246 are neither
    // and take no part. With a white point of 20, levels 20 to 32 are both.
    auto K = [](int v) { return v <= 32; };
    auto P = [&](int v) { return v >= paper; };
    Bitmap out(w, page.height);
    for (std::int64_t y = 0; y < page.height; ++y) {
        // Changes go into a copy while neighbours are read from the page itself. Writing in place
        // would let a grown pixel grow again, or a removed one expose the next.
        std::vector<std::uint8_t> row(page.row(y), page.row(y) + w);
        for (std::int64_t x = 0; x < w; ++x) {
            if (BlueNoise::table()[static_cast<std::size_t>((y & 31) * 32 + (x & 31))] >= limit) {
                continue;
            }
            const int c = at(x, y);
            if (d > 0 && P(c) && (K(at(x - 1, y)) || K(at(x + 1, y)) || K(at(x, y - 1)) || K(at(x, y + 1)))) {
                row[static_cast<std::size_t>(x)] = 0;
            }
            // Left and top edges need one ink pixel behind them, right and bottom edges need two.
            // A run of three loses both ends, a run of two loses its first pixel, and a single
            // pixel has no ink behind it and stays.
            if (d < 0 && K(c) &&
                ((P(at(x - 1, y)) && K(at(x + 1, y))) ||
                 (P(at(x + 1, y)) && K(at(x - 1, y)) && K(at(x - 2, y))) ||
                 (P(at(x, y - 1)) && K(at(x, y + 1))) ||
                 (P(at(x, y + 1)) && K(at(x, y - 1)) && K(at(x, y - 2))))) {
                row[static_cast<std::size_t>(x)] = 255;
            }
        }
        h.ditherRow(row.data(), w, y, out.row(y));
    }
    return out;
}

TEST(StrokeWeightTest, RandomPagesFollowTheRulePixelByPixel) {
    std::mt19937 random(5);
    // The levels sit on both sides of each cutoff, 32 and 33 for ink, 246 and 247 for paper.
    // Repeating 0 and 255 makes ink meeting paper common.
    const std::uint8_t levels[] = {0, 0, 0, 32, 33, 128, 246, 247, 255, 255, 255, 255};
    for (std::int64_t w : {8, 12, 24, 40, 104}) {
        // With 37 rows the matrix wraps vertically, and the widths 40 and 104 wrap it sideways
        // too.
        const auto page = test::grayPage(
            w, 37, [&](std::int64_t, std::int64_t) { return levels[random() % std::size(levels)]; });
        for (std::int64_t d : {-5, -3, -1, 1, 2, 5}) {
            EXPECT_EQ(strokePage(*page, d).art(), referenceStroke(*page, d, 247).art()) << w << " " << d;
        }
    }
}

// Rows of paper are left unplaced where nothing changes them: the rule still holds beside them,
// for rows all white, all at the halftone's white, one pixel below it, ink next to paper rows,
// and white points at which paper is ink too.
TEST(StrokeWeightTest, PaperRowsFollowTheRulePixelByPixel) {
    std::mt19937 random(11);
    for (const std::int64_t paper : {247, 200, 20}) {
        for (const std::int64_t d : {-5, -2, 1, 5}) {
            const std::uint8_t white = Halftone(paper, 0, d).paperFrom();
            const auto below = static_cast<std::uint8_t>(white - 1);
            // Per band of rows: a few pixels of the first level among the second.
            const std::uint8_t kinds[][2] = {{255, 255},   {white, white}, {white, 255},
                                             {below, 255}, {0, 255},       {33, 255}};
            const auto page = test::grayPage(40, 48, [&](std::int64_t, std::int64_t y) {
                // The kind changes every one to three rows: rows 0 to 2 use kind 0, rows 3 to 5
                // kind 1, row 6 kind 2, rows 7 and 8 kind 3. Different kinds therefore meet at
                // many row borders.
                const auto* kind = kinds[(y / 3 + y / 7) % std::size(kinds)];
                return random() % 9 == 0 ? kind[0] : kind[1];
            });
            EXPECT_EQ(strokePage(*page, d, nullptr, false, paper).art(),
                      referenceStroke(*page, d, paper).art())
                << paper << " " << d;
        }
    }
}

// The rule looks two rows up and one row down, so any state kept between calls must not assume
// that y rises.
TEST(StrokeWeightTest, RowsAskedOutOfOrderAreTheSame) {
    const auto page = textLikePage();
    for (std::int64_t d : {3, -4}) {
        EXPECT_EQ(strokePage(*page, d, nullptr, true), strokePage(*page, d)) << d;
    }
}

TEST(StrokeWeightTest, GoldenTextPages) {
    const auto page = textLikePage();
    test::expectGolden("stroke-plus3", strokePage(*page, 3));
    test::expectGolden("stroke-minus5", strokePage(*page, -5));
}

} // namespace
} // namespace vantrel
