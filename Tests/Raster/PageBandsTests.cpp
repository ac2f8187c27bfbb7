// Pages drawn band by band against the same pages held whole: the printer's rows must be the
// same bytes, across every band seam, for every kind of page and placement.
#include "Raster/DeviceGrid.h"
#include "Raster/DuplexSource.h"
#include "Raster/Halftone.h"
#include "Raster/PageAnalysis.h"
#include "Raster/PageBands.h"
#include "Raster/PageGeometry.h"
#include "Raster/PagePlacer.h"
#include "Raster/PageSource.h"
#include "Raster/SheetRaster.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace vantrel {
namespace {

enum class Kind {
    text,  // stems of 1 to 6 pixels, rows of them
    photo, // every gray level, changing on every row and column
    bleed, // text with a dark frame along the sheet's edges
};

// The gray of pixel (x, y) of a w x h page of `kind`.
std::uint8_t pixel(Kind kind, std::int64_t w, std::int64_t h, std::int64_t x, std::int64_t y) {
    if (kind == Kind::bleed && (x < 25 || y < 25 || x >= w - 25 || y >= h - 25))
        return 40;
    if (kind == Kind::photo) {
        const auto hash = static_cast<std::uint32_t>((x * 7919) ^ (y * 104729)) * 2654435761U;
        return static_cast<std::uint8_t>((x * 255 / w + y * 255 / h) / 2 + (hash >> 28));
    }
    const bool line = y % 97 < 31 && x > 150 && x < w - 150;
    return line && (x * 13 + y / 97 * 5) % 41 < 1 + (y / 97) % 6 ? 0 : 255;
}

// A document whose pages are worked out pixel by pixel, so that any band of a page is exactly
// that part of the whole. It notes the largest rectangle it was asked to draw.
class WorkedOutSource : public PageSource {
public:
    WorkedOutSource(std::vector<Kind> kinds, bool landscape)
        : kinds_(std::move(kinds)), landscape_(landscape) {}

    std::int64_t pageCount() const override { return static_cast<std::int64_t>(kinds_.size()); }
    PageSizePt pageSizePt(std::int64_t) override {
        return landscape_ ? PageSizePt{841.89, 595.28} : PageSizePt{595.28, 841.89};
    }
    std::shared_ptr<GrayPage> renderGray(std::int64_t index, double dpi) override {
        Bands bands(*this, index, dpi);
        return bands.whole(memory_);
    }
    std::unique_ptr<PageBands> bands(std::int64_t index, double dpi) override {
        return std::make_unique<Bands>(*this, index, dpi);
    }
    void close() override {}

    std::int64_t mostRowsAtOnce = 0;
    std::int64_t pixelsDrawn = 0;

private:
    class Bands final : public PageBands {
    public:
        Bands(WorkedOutSource& source, std::int64_t index, double dpi)
            : PageBands(std::lround(source.pageSizePt(index).width / 72 * dpi),
                        std::lround(source.pageSizePt(index).height / 72 * dpi), false),
              source_(source), kind_(source.kinds_.at(static_cast<std::size_t>(index))) {}

        void draw(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
                  std::uint8_t* out) override {
            ASSERT_TRUE(x >= 0 && y >= 0 && w >= 1 && h >= 1 && x + w <= width() && y + h <= height());
            source_.mostRowsAtOnce = std::max(source_.mostRowsAtOnce, h);
            source_.pixelsDrawn += w * h;
            for (std::int64_t r = 0; r < h; ++r)
                for (std::int64_t c = 0; c < w; ++c)
                    out[r * w + c] = pixel(kind_, width(), height(), x + c, y + r);
        }

    private:
        WorkedOutSource& source_;
        Kind kind_;
    };

    std::vector<Kind> kinds_;
    bool landscape_;
    GrayPageMemory memory_;
};

// The printer's rows of page `index`, from the page held whole or drawn in bands.
Bytes rows(PageSource& source, std::int64_t index, std::int64_t darkness, bool banded) {
    const PageSizePt size = source.pageSizePt(index);
    const PageGeometry g = PageGeometry::forPage(size.width, size.height);
    const auto placer = std::make_shared<const PagePlacer>(std::make_shared<const Halftone>(240, 0, darkness),
                                                           PlacementSettings{}, g);
    Bytes bits(static_cast<std::size_t>(g.stride() * g.rows));
    const auto keep = [&](std::int64_t y, const std::uint8_t* row) {
        std::memcpy(bits.data() + y * g.stride(), row, static_cast<std::size_t>(g.stride()));
    };
    if (banded) {
        HugePages::Buffer memory;
        auto bands = SheetRaster::bands(source, index, size, placer->printableArea());
        SheetRaster::forEachRow(*bands, placer, darkness, true, 5, memory, keep);
    } else {
        const auto page = SheetRaster::render(source, index, size, placer->printableArea());
        SheetRaster::forEachRow(*page, placer, darkness, true, 5, keep);
    }
    return bits;
}

TEST(PageBandsTest, BandedPagesGiveTheBytesOfWholePages) {
    struct Case {
        const char* name;
        std::vector<Kind> kinds;
        bool landscape;
        bool twoSided;
        std::int64_t index; // of the page printed
        std::int64_t darkness;
    };
    const Case cases[] = {
        {"text", {Kind::text}, false, false, 0, 0},
        {"photo", {Kind::photo}, false, false, 0, 0},
        {"full bleed, fitted (scaled)", {Kind::bleed}, false, false, 0, 0},
        {"full bleed, darker strokes", {Kind::bleed}, false, false, 0, 3},
        {"text, thinner strokes", {Kind::text}, false, false, 0, -4},
        {"landscape photo", {Kind::photo}, true, false, 0, 0},
        {"landscape full bleed", {Kind::bleed}, true, false, 0, 2},
        {"two-sided back, turned", {Kind::text, Kind::bleed}, false, true, 1, 0},
        {"two-sided white back", {Kind::text, Kind::photo, Kind::text}, false, true, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = std::make_shared<WorkedOutSource>(c.kinds, c.landscape);
        std::shared_ptr<PageSource> printed = source;
        if (c.twoSided)
            printed = std::make_shared<DuplexSource>(source, 1);
        const Bytes whole = rows(*printed, c.index, c.darkness, false);
        source->mostRowsAtOnce = 0;
        source->pixelsDrawn = 0;
        const Bytes banded = rows(*printed, c.index, c.darkness, true);
        std::size_t first = 0;
        while (first < whole.size() && whole[first] == banded[first])
            ++first;
        EXPECT_EQ(first, whole.size()) << "first difference in device row " << first / DeviceGrid::stride;
        // Never the whole page at once, and each of its rows drawn about once.
        EXPECT_LE(source->mostRowsAtOnce, SheetRaster::bandRows + 2);
        const std::int64_t pagePixels = 4961 * 7016;
        EXPECT_LE(source->pixelsDrawn, pagePixels + pagePixels / 5);
    }
}

TEST(PageBandsTest, FullBleedIsFoundFromTheEdgesAlone) {
    // Ink in one place at a time: inside the 3 mm edge (71 pixels at 600 dpi) or just off it.
    struct Case {
        std::int64_t x, y;
        bool fullBleed;
    };
    const std::int64_t w = 600, h = 900, n = 71;
    const Case cases[] = {
        {300, 0, true},          {300, n - 1, true},      {300, n, false},      {300, h - n, true},
        {300, h - n - 1, false}, {0, 450, true},          {n - 1, 450, true},   {n, 450, false},
        {w - n, 450, true},      {w - n - 1, 450, false}, {w - 1, h - 1, true}, {300, 450, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
        Bytes page(static_cast<std::size_t>(w * h), 255);
        page[static_cast<std::size_t>(c.y * w + c.x)] = 0;
        std::int64_t drawn = 0;
        HugePages::Buffer scratch;
        const bool found = PageAnalysis::isFullBleed(
            w, h, 3,
            [&](std::int64_t x, std::int64_t y, std::int64_t cw, std::int64_t ch, std::uint8_t* out) {
                drawn += cw * ch;
                for (std::int64_t r = 0; r < ch; ++r)
                    std::memcpy(out + r * cw, page.data() + (y + r) * w + x, static_cast<std::size_t>(cw));
            },
            scratch, 100);
        EXPECT_EQ(found, c.fullBleed);
        EXPECT_EQ(found, PageAnalysis::isFullBleed(page.data(), w, h, w, 3)) << "as for the whole page";
        EXPECT_LE(drawn, 2 * n * w + 2 * n * (h - 2 * n)) << "only the edges are drawn";
    }
}

} // namespace
} // namespace vantrel
