/*
 * Checks the on-screen picture of a printed sheet against the dots the printer would get.
 * Synthetic pages at 600 dpi go through SheetPreview, and the result is compared with rows from
 * SheetRaster shifted by PagePlacer, or with a larger preview shrunk afterwards. Both routes must
 * use the same halftone, darkness, fit flag and margin, or the pictures differ for reasons
 * unrelated to the preview. Pictures shrink by a whole factor f, the sheet height divided by the
 * height limit and rounded up, so many of the probes below divide sheet pixels by f.
 */
#include "Raster/DeviceGrid.h"
#include "Raster/PageGeometry.h"
#include "Raster/PagePlacer.h"
#include "Raster/SheetPreview.h"
#include "Raster/SheetRaster.h"
#include "RasterTestSupport.h"
#include "Runtime/CancellationError.h"

#include <cmath>
#include <gtest/gtest.h>

namespace vantrel {
namespace {

constexpr PageSizePt a4{595.28, 841.89};
constexpr PageSizePt a6{297.64, 419.53};

// Points to pixels at 600 dpi: A6 is 297.64 / 72 * 600 = 2480.3, so 2480 wide, and 3496 high.
std::int64_t px(double pt) {
    return std::lround(pt / 72 * 600);
}

std::shared_ptr<const Halftone> halftone(std::int64_t darkness = 0) {
    return std::make_shared<const Halftone>(247, 0, darkness);
}

// A sheet of `size` at 600 dpi whose pixel (x, y) is f(x, y).
std::shared_ptr<test::FakePageSource>
document(PageSizePt size, std::function<std::uint8_t(std::int64_t, std::int64_t)> f, bool rotated = false) {
    // The lambda outlives this call, so it captures by value. It ignores the dpi it is asked for
    // and delivers 600 dpi pixels; the page is built a second time because grayPage() leaves the
    // rotated flag false.
    return std::make_shared<test::FakePageSource>(std::vector<PageSizePt>{size}, [=](std::int64_t, double) {
        auto page = test::grayPage(px(size.width), px(size.height), f);
        return std::make_shared<GrayPage>(page->width, page->height, page->stride, page->pixels, rotated);
    });
}

// A dark block in the middle of the sheet, a gray stripe, white elsewhere.
std::uint8_t blockAndStripe(std::int64_t x, std::int64_t y) {
    if (x > 400 && x < 1800 && y > 500 && y < 1500) {
        return 0;
    }
    if (y > 2000 && y < 2600) {
        // A ramp from 0 at the left edge to 254 at the right edge of A6, which is 2480 pixels
        // wide. The stripe runs the full width and so reaches both side edges.
        return static_cast<std::uint8_t>(x * 255 / 2480);
    }
    return 255;
}

SheetImage preview(PageSource& source, std::int64_t maxHeight, bool fullBleedFit = true,
                   std::int64_t darkness = 0, const std::function<bool()>& alive = {}) {
    return SheetPreview::make(source, 0, halftone(darkness), PlacementSettings{}, fullBleedFit, 5, maxHeight,
                              alive);
}

TEST(SheetPreviewTest, WhitePageOnA4IsWhiteEverywhere) {
    auto source = document(a4, [](auto, auto) { return std::uint8_t{255}; });
    const SheetImage image = preview(*source, 700);
    // The factor is 7016 / 700 rounded up, 11, which gives 4961 / 11 = 451 across and 637.8,
    // rounded up to 638, down. The picture may thus stay well below the height limit.
    EXPECT_EQ(image.width, 451);
    EXPECT_EQ(image.height, 638);
    EXPECT_EQ(image.sheetWidthMm, 210);
    EXPECT_EQ(image.sheetHeightMm, 297);
    EXPECT_FALSE(image.turned);
    EXPECT_FALSE(image.fullBleed);
    EXPECT_EQ(image.pixels, Bytes(451 * 638, 255));
}

// At full size each picture pixel is one sheet pixel: black exactly where the printed row,
// shifted by the placement, has a dot.
TEST(SheetPreviewTest, FullSizePictureIsThePrintedDotsOnTheSheet) {
    for (std::int64_t darkness : {0, 3}) {
        auto source = document(a6, blockAndStripe);
        // A limit far above the sheet's 3496 rows keeps the factor at 1, so picture and sheet
        // pixels coincide.
        const SheetImage image = preview(*source, 100000, true, darkness);
        const PageGeometry g = PageGeometry::forPage(a6.width, a6.height);
        const std::int64_t sheetW = std::llround(g.sheetWidthMm / 25.4 * 600);
        const std::int64_t sheetH = std::llround(g.sheetHeightMm / 25.4 * 600);
        ASSERT_EQ(image.width, sheetW);
        ASSERT_EQ(image.height, sheetH);

        const auto placer = std::make_shared<const PagePlacer>(halftone(darkness), PlacementSettings{}, g);
        const auto page = source->renderGray(0, 600);
        Bytes want(static_cast<std::size_t>(sheetW * sheetH), 255);
        std::int64_t dots = 0;
        SheetRaster::forEachRow(*page, placer, darkness, true, 5,
                                [&](std::int64_t y, const std::uint8_t* row) {
                                    // Rows arrive in device coordinates, with device pixel 0 lying
                                    // at sourceXAtDevice0() and sourceYAtDevice0() on the sheet.
                                    // Adding these gives sheet coordinates.
                                    const std::int64_t sy = y + placer->sourceYAtDevice0();
                                    for (std::int64_t x = 0; x < g.widthPx; ++x) {
                                        const std::int64_t sx = x + placer->sourceXAtDevice0();
                                        const bool black = !((row[x / 8] >> (7 - x % 8)) & 1);
                                        // A cleared bit is a black dot. The band may reach past
                                        // the sheet, so dots outside it are dropped before
                                        // indexing into want.
                                        if (black && sx >= 0 && sx < sheetW && sy >= 0 && sy < sheetH) {
                                            want[static_cast<std::size_t>(sy * sheetW + sx)] = 0;
                                            ++dots;
                                        }
                                    }
                                });
        // Keeps two blank pictures from passing as equal. Before any fitting, the block alone
        // covers 1399 x 999 pixels, about 1.4 million.
        EXPECT_GT(dots, 1000000);
        EXPECT_TRUE(image.pixels == want) << "darkness " << darkness;
        // Pixel probes: paper left of the band, the block's inside solid, its surroundings white.
        EXPECT_EQ(image.at(2, 1000), 255);
        EXPECT_EQ(image.at(1000, 1000), 0);
        EXPECT_EQ(image.at(1000, 1800), 255);
    }
}

// A picture pixel is the share of black dots in its cell: the shrunk full-size picture,
// whose rounding differs only at exact halves.
TEST(SheetPreviewTest, ShrunkPixelsCountTheDotsOfTheirCell) {
    auto source = document(a6, blockAndStripe);
    const SheetImage full = preview(*source, 100000);
    for (std::int64_t maxHeight : {500, 300, 77}) {
        const SheetImage small = preview(*source, maxHeight);
        const SheetImage shrunk = full.shrink(maxHeight);
        ASSERT_EQ(small.width, shrunk.width);
        ASSERT_EQ(small.height, shrunk.height);
        for (std::size_t i = 0; i < small.pixels.size(); ++i) {
            ASSERT_LE(std::abs(small.pixels[i] - shrunk.pixels[i]), 1) << "pixel " << i;
        }
        EXPECT_LE(small.height, maxHeight);
    }
    // The stripe's gray shows as gray between white and black.
    const SheetImage small = preview(*source, 300);
    const std::int64_t f = (full.height + 299) / 300;
    // Here f is 12, so the probe is cell (114, 191), whose rows 2292 to 2303 lie inside the
    // stripe. The ramp is near its middle there, and the wide bounds leave room for the dot
    // pattern.
    const std::uint8_t mid = small.at((1240 + 137) / f, (2300 + 0) / f);
    EXPECT_GT(mid, 40);
    EXPECT_LT(mid, 215);
}

TEST(SheetPreviewTest, BandMarginsStayWhiteAndFullBleedIsFlagged) {
    auto black = document(a4, [](auto, auto) { return std::uint8_t{0}; });
    // Not fitted: the page prints at actual size, cut where the band ends.
    const SheetImage cut = preview(*black, 7016, false);
    EXPECT_TRUE(cut.fullBleed);
    const PagePlacer placer(halftone(), PlacementSettings{}, PageGeometry::a4());
    const std::int64_t left = placer.sourceXAtDevice0();
    const std::int64_t right = left + PageGeometry::a4().widthPx;
    // Without a left margin the probe at left - 1 would fall off the picture, so the test stops
    // here.
    ASSERT_GT(left, 0);
    for (std::int64_t y : {100, 3500, 6900}) {
        // The four probes pin both edges to the pixel: ink fills exactly the columns from left to
        // right - 1.
        EXPECT_EQ(cut.at(left - 1, y), 255);
        EXPECT_EQ(cut.at(left, y), 0);
        EXPECT_EQ(cut.at(right - 1, y), 0);
        EXPECT_EQ(cut.at(right, y), 255);
    }
    // The bottom rows the band does not reach stay paper.
    EXPECT_EQ(cut.at(2000, cut.height - 1), 255);

    // Fitted inside the 5 mm margin: the top rows that were cut ink are paper now.
    const SheetImage fitted = preview(*black, 7016, true);
    // Still flagged after fitting: the flag tells that the page's ink runs to the edge, not that
    // the fitted picture does.
    EXPECT_TRUE(fitted.fullBleed);
    // Row 60 lies within the 5 mm margin, which is 118 pixels at 600 dpi, so only the page that
    // was not fitted has ink there.
    EXPECT_EQ(cut.at(2480, 60), 0);
    EXPECT_EQ(fitted.at(2480, 60), 255);
    EXPECT_EQ(fitted.at(2480, 3500), 0);

    auto inner = document(a4, [](std::int64_t x, std::int64_t y) {
        return static_cast<std::uint8_t>(x > 500 && x < 4000 && y > 500 && y < 6000 ? 0 : 255);
    });
    EXPECT_FALSE(preview(*inner, 700).fullBleed);
}

TEST(SheetPreviewTest, QuarterTurnedPagesSayTheyAreTurned) {
    auto turned = document(a6, blockAndStripe, true);
    const SheetImage image = preview(*turned, 300);
    EXPECT_TRUE(image.turned);
    // With f = 12 this is cell (83, 83), covering sheet pixels 996 to 1007 both ways, well inside
    // the dark block.
    EXPECT_LT(image.at(1000 / 12, 1000 / 12), 128);
}

TEST(SheetPreviewTest, AliveIsAskedBeforeTheRowsAndEvery256Rows) {
    auto source = document(a4, blockAndStripe);
    int asks = 0;
    preview(*source, 700, true, 0, [&] { return ++asks > 0; });
    // Once after rendering, then rows 0, 256 ... 6912 of the 7015.
    EXPECT_EQ(asks, 1 + 28);

    for (int stopAt : {1, 2, 5}) {
        asks = 0;
        source->renders.clear();
        // The callback says no on ask number stopAt, and no further ask may follow. At 1 the
        // refusal comes before any row, but after the page was rendered, so one render is counted
        // in each round.
        EXPECT_THROW(preview(*source, 700, true, 0, [&] { return ++asks < stopAt; }), CancellationError);
        EXPECT_EQ(asks, stopAt);
        EXPECT_EQ(source->renders.size(), 1u);
    }
}

TEST(SheetPreviewTest, RenderErrorsPassThrough) {
    auto source = document(a6, blockAndStripe);
    source->failOn = 0;
    EXPECT_THROW(preview(*source, 300), RenderError);
    // 14400 points are 200 inches, or 120000 pixels a side at 600 dpi, about 14 GB of gray. The
    // size has to be refused from the points alone, before the source is asked to render.
    auto huge = std::make_shared<test::FakePageSource>(std::vector<PageSizePt>{{14400, 14400}},
                                                       [](std::int64_t, double) -> std::shared_ptr<GrayPage> {
                                                           ADD_FAILURE() << "rendered";
                                                           return nullptr;
                                                       });
    EXPECT_THROW(preview(*huge, 300), RenderError);
    EXPECT_TRUE(huge->renders.empty());
}

TEST(SheetImageTest, ShrinkTakesRoundedMeansOfItsCells) {
    const SheetImage image{451, 638, Bytes(451 * 638, 200), 210, 297, true, true};
    const SheetImage small = image.shrink(300);
    // f = 638 / 300 rounded up = 3, so 451 / 3 and 638 / 3 round up to 151 and 213. Cells cut by
    // the edge are averaged over the pixels they really have; dividing by 9 would darken the last
    // column and row.
    EXPECT_EQ(small.width, 151);
    EXPECT_EQ(small.height, 213);
    EXPECT_EQ(small.pixels, Bytes(151 * 213, 200));
    EXPECT_TRUE(small.turned);
    EXPECT_TRUE(small.fullBleed);
    EXPECT_EQ(small.sheetWidthMm, 210);
    // A limit at or above the height returns the picture unchanged; it is not enlarged.
    EXPECT_EQ(image.shrink(638), image);
    EXPECT_EQ(image.shrink(5000), image);
    EXPECT_EQ(image.shrink(0).height, 1);

    // 3 x 3 to height 2: f = 2, cells cut at the right and bottom edges, halves rounded up.
    const SheetImage tiny{3, 3, Bytes{0, 1, 10, 2, 2, 11, 7, 8, 255}, 1, 1, false, false};
    const SheetImage half = tiny.shrink(2);
    EXPECT_EQ(half.width, 2);
    EXPECT_EQ(half.height, 2);
    // The corner cell holds the single pixel 255 and keeps its value.
    EXPECT_EQ(half.pixels, (Bytes{(5 + 2) / 4, 11, 8, 255})); // (0+1+2+2)=5 -> 1; (10+11+1)/2 = 11; 15/2 -> 8
}

} // namespace
} // namespace vantrel
