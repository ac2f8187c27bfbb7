/*
 * Sets single ink pixels on white pages and checks where ink makes a page full bleed: within 3 mm
 * of a side, with gray values below 240 counting as ink. The same pages then go to PagePlacer,
 * which has to fit exactly those pages when fitting is allowed and keep the rest at actual size.
 * Both classes are so held to one rule.
 */
#include "Raster/PageAnalysis.h"
#include "Raster/PagePlacer.h"
#include "RasterTestSupport.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(PageAnalysisTest, FullBleedMeansInkWithinTheEdge) {
    // 3 mm is 71 pixels; 2 mm 47, 4 mm 94.
    struct Ink {
        std::int64_t x, y;
        std::uint8_t value;
    };
    struct Case {
        const char* name;
        std::int64_t w, h;
        std::vector<Ink> ink;
        bool fullBleed;
    };
    // A page must be larger than both edges together: 142 pixels is 2 x 71 and leaves nothing
    // between them, while 143 leaves one pixel.
    const Case cases[] = {
        {"blank", 600, 800, {}, false},
        {"2 mm from the right edge", 600, 800, {{600 - 1 - 47, 400, 0}}, true},
        {"2 mm from the top", 600, 800, {{300, 47, 0}}, true},
        {"2 mm from the foot", 600, 800, {{300, 800 - 1 - 47, 0}}, true},
        {"2 mm from the left", 600, 800, {{47, 400, 0}}, true},
        {"on the edge's last pixel", 600, 800, {{70, 400, 0}}, true},
        {"just inside the edge",
         600,
         800,
         {{71, 400, 0}, {600 - 72, 400, 0}, {300, 71, 0}, {300, 800 - 72, 0}},
         false},
        {"4 mm inside every edge", 600, 800, {{94, 94, 0}, {505, 705, 0}, {300, 400, 0}}, false},
        {"a pixel of 240 is paper", 600, 800, {{0, 0, 240}, {599, 799, 240}}, false},
        {"a pixel of 239 is ink", 600, 800, {{599, 799, 239}}, true},
        {"too narrow to judge", 100, 800, {{0, 0, 0}, {50, 400, 0}}, false},
        {"too short to judge", 800, 142, {{0, 0, 0}}, false},
        {"just large enough", 143, 143, {{0, 0, 0}}, true},
    };
    for (const Case& c : cases) {
        // Rows carry 5 bytes of ink-coloured padding that must not count.
        auto page = test::grayPage(
            c.w, c.h, [](std::int64_t, std::int64_t) { return std::uint8_t(255); }, c.w + 5);
        for (std::int64_t y = 0; y < c.h; ++y) {
            // A scan running over the stride instead of the width would meet these zeros and call
            // even the blank page full bleed.
            std::fill_n(page->pixels.begin() + y * page->stride + c.w, 5, std::uint8_t(0));
        }
        for (const Ink& i : c.ink) {
            // Row offsets use the stride: at width 600, pixel (300, 47) lies at 47 * 605 + 300 =
            // 28735.
            page->pixels[static_cast<std::size_t>(i.y * page->stride + i.x)] = i.value;
        }
        EXPECT_EQ(PageAnalysis::isFullBleed(page->pixels.data(), c.w, c.h, page->stride, 3), c.fullBleed)
            << c.name;
        // modeFor is given no edge width, so the inks at 70 and 71 pixels pin its own edge to the
        // same 3 mm.
        EXPECT_EQ(PagePlacer::modeFor(*page, true), c.fullBleed ? PlaceMode::fit : PlaceMode::actual)
            << c.name;
        EXPECT_EQ(PagePlacer::modeFor(*page, false), PlaceMode::actual) << c.name;
    }
    // An edge that rounds to no pixel still looks at one.
    auto corner = test::grayPage(
        10, 10, [](std::int64_t x, std::int64_t y) { return std::uint8_t(x + y == 0 ? 0 : 255); });
    EXPECT_TRUE(PageAnalysis::isFullBleed(corner->pixels.data(), 10, 10, 10, 0));
}

} // namespace
} // namespace vantrel
