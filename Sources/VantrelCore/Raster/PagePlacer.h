// Where a rendered page lands on the printer's band, row by row.
//
// At actual size the page's pixels map one to one onto device pixels, shifted by the
// printer's placement; a fitted page is scaled down (bilinear, 8-bit weights) to fit
// inside a margin and centred. Rows are produced one at a time into caller buffers.
// Used by one thread at a time; shared as std::shared_ptr<const PagePlacer>.
#pragma once

#include "Raster/GrayPage.h"
#include "Raster/Halftone.h"
#include "Raster/PageGeometry.h"
#include "Raster/PlacementSettings.h"
#include "Raster/PrintableArea.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace vantrel {

enum class PlaceMode {
    actual, // pixel for pixel
    fit,    // scaled to fit inside a margin and centred
};

class PagePlacer {
public:
    // How one device column of a scaled page is resampled: source columns c0 and c1 with
    // weights out of 256 (c0 < 0: the column lies beyond the page and stays paper).
    struct Tap {
        std::int32_t c0;
        std::int32_t c1;
        std::int16_t wLeft;
        std::int16_t wRight;
    };

    // The taps of the device columns x0, x0 + 1 ... of a scaled page, and the plan they
    // were worked out for.
    struct ColumnTaps {
        double scale;
        double devX0;
        std::int64_t srcWidth;
        std::int64_t x0;
        std::vector<Tap> taps;
    };

    // The plan for one page.
    struct Layout {
        PlaceMode mode = PlaceMode::actual;
        double scale = 1; // device pixels per source pixel: 1 at actual size, at most 1 fitted
        double devX0 = 0; // device position of the source page's top-left corner
        double devY0 = 0;
        std::int64_t srcWidth = 0; // source page size in pixels
        std::int64_t srcHeight = 0;
        // For a scaled page, the taps of the device columns it covers, the same on every row,
        // worked out once by plan(). Rows work each tap out as they go when there are none or
        // when they belong to other values of the fields above.
        std::shared_ptr<const ColumnTaps> columns;

        double devX1() const { return static_cast<double>(srcWidth) * scale + devX0; }
        double devY1() const { return static_cast<double>(srcHeight) * scale + devY0; }
    };

    // Rows of the source page: row `first` at `pixels`, the next ones `stride` bytes apart. A
    // whole page starts at row 0; a band of it at its first row.
    struct PageRows {
        const std::uint8_t* pixels = nullptr;
        std::int64_t stride = 0;
        std::int64_t first = 0;

        const std::uint8_t* row(std::int64_t r) const { return pixels + (r - first) * stride; }
    };

    // The first and last source rows that device row y reads; nothing for a row beyond the page.
    struct RowSpan {
        std::int64_t first;
        std::int64_t last;
    };

    // The placer for printing. Without a geometry the band is A4's: 4736 pixels wide,
    // the settings' `pageRows` rows, on a 210 x 297 mm sheet.
    PagePlacer(std::shared_ptr<const Halftone> halftone, PlacementSettings settings,
               std::optional<PageGeometry> geometry);
    // A placer with an explicit origin on the sheet and no shifts.
    PagePlacer(std::shared_ptr<const Halftone> halftone, PageGeometry geometry, double originLeftMm,
               double originTopMm);

    // The part of the sheet the band reaches: the page pixels that device column 0 and row 0
    // show, and those beyond the band's last column and row, as margins of the sheet.
    PrintableArea printableArea() const;

    // A fitted page lies `marginMm` inside the sheet where the band reaches that far, and inside
    // the band where it does not.
    Layout plan(std::int64_t srcWidth, std::int64_t srcHeight, PlaceMode mode, double marginMm) const;

    // Writes device row y as g.widthPx / 8 halftoned bytes into `out`, using `grayRow`
    // (g.widthPx bytes) as scratch. False when the row is blank paper (then all 0xFF). A row
    // of a page at actual size whose pixels all halftone white is written as 0xFF bytes
    // without being placed or halftoned.
    bool produceRow(const std::uint8_t* src, std::int64_t srcStride, const Layout& layout, std::int64_t y,
                    std::uint8_t* out, std::uint8_t* grayRow) const;
    bool produceRow(const PageRows& src, const Layout& layout, std::int64_t y, std::uint8_t* out,
                    std::uint8_t* grayRow) const;
    // Writes device row y as placed gray pixels (255 where the page does not reach).
    bool produceGray(const std::uint8_t* src, std::int64_t srcStride, const Layout& layout, std::int64_t y,
                     std::uint8_t* grayRow) const;
    // The same reading only the rows sourceRows() names, which `src` must hold.
    bool produceGray(const PageRows& src, const Layout& layout, std::int64_t y, std::uint8_t* grayRow) const;
    std::optional<RowSpan> sourceRows(const Layout& layout, std::int64_t y) const;
    // The darkest pixel of placed gray row y (255 when the page leaves it paper), read from
    // the page's own pixels without placing the row; nothing for a scaled page, whose rows
    // are placed to tell. The search may stop at the first pixel at or below `enough`, whose
    // level it then gives.
    std::optional<std::uint8_t> darkest(const PageRows& src, const Layout& layout, std::int64_t y,
                                        std::uint8_t enough = 0) const;
    // The darkest of `count` pixels, 255 for none, with the same `enough`.
    static std::uint8_t darkest(const std::uint8_t* pixels, std::int64_t count, std::uint8_t enough = 0);
    // Halftones g.widthPx pixels of a gray row as device row y.
    void ditherGray(const std::uint8_t* grayRow, std::int64_t y, std::uint8_t* out) const;

    // `fit` when `fullBleedFit` is set and the page is full bleed with a 3 mm edge.
    static PlaceMode modeFor(const GrayPage& page, bool fullBleedFit);

    const std::shared_ptr<const Halftone>& halftone() const { return halftone_; }
    const PlacementSettings& settings() const { return s_; }
    const PageGeometry& geometry() const { return g_; }
    double leftMm() const { return leftMm_; }
    std::int64_t sourceXAtDevice0() const { return sourceXAtDevice0_; }
    std::int64_t sourceYAtDevice0() const { return sourceYAtDevice0_; }
    std::int64_t stride() const { return g_.widthPx / 8; }

private:
    // At actual size, the page's pixels that device row y shows, from device column `to` on
    // (paper around them); no pixels when the page does not reach the row.
    struct Part {
        const std::uint8_t* pixels = nullptr;
        std::int64_t to = 0;
        std::int64_t count = 0;
    };
    Part actualPart(const PageRows& src, const Layout& layout, std::int64_t y) const;
    bool copyRow(const PageRows& src, const Layout& layout, std::int64_t y, std::uint8_t* grayRow) const;
    std::int64_t firstColumn(const Layout& layout) const;
    std::int64_t endColumn(const Layout& layout) const;
    static Tap tap(const Layout& layout, double inverse, std::int64_t x);
    std::shared_ptr<const ColumnTaps> taps(const Layout& layout) const;
    // The rows a scaled device row y blends, and the weight of the lower one out of 256.
    struct Blend {
        std::int64_t r0;
        std::int64_t r1;
        int wBottom;
    };
    static std::optional<Blend> blendRows(const Layout& layout, std::int64_t y);
    bool resampleRow(const PageRows& src, const Layout& layout, std::int64_t y, std::uint8_t* grayRow) const;

    std::shared_ptr<const Halftone> halftone_;
    PlacementSettings s_;
    PageGeometry g_;
    double leftMm_;
    std::int64_t sourceXAtDevice0_;
    std::int64_t sourceYAtDevice0_;
};

} // namespace vantrel
