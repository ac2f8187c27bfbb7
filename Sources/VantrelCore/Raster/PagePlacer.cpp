/*
 * Maps each device row of the printer's band back to the page's pixels and turns it into halftoned
 * bits. The constructors settle once where the band starts on the page; plan() then chooses scale
 * and offset for a page of a given size, and the row methods take that Layout with a device row.
 * sourceRows() tells which page rows must be at hand before produceRow() or produceGray() asks for
 * them. At scale 1 page rows are copied or dithered where they lie, at other scales two of them
 * are blended. The row methods change no member, so several threads can share a placer.
 */
#include "Raster/PagePlacer.h"

#include "Raster/DeviceGrid.h"
#include "Raster/PageAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vantrel {

namespace {

// The A4 sheet width less the widest band (210 - 200.49066666666667).
constexpr double a4SideRoomMm = 9.50933333333333;

// Without a geometry the band is the widest one on an A4 sheet, and only its row count comes from
// the settings.
PageGeometry bandFor(const PlacementSettings& s, const std::optional<PageGeometry>& geometry) {
    if (geometry) {
        return *geometry;
    }
    return {DeviceGrid::widthPx, s.pageRows, DeviceGrid::a4WidthMm, DeviceGrid::a4HeightMm};
}

// The value is whole after std::floor, so roundHalfEven only converts it; ceilToInt works the same
// way.
std::int64_t floorToInt(double v) {
    return DeviceGrid::roundHalfEven(std::floor(v));
}
std::int64_t ceilToInt(double v) {
    return DeviceGrid::roundHalfEven(std::ceil(v));
}

} // namespace

PagePlacer::PagePlacer(std::shared_ptr<const Halftone> halftone, PlacementSettings settings,
                       std::optional<PageGeometry> geometry)
    : halftone_(std::move(halftone)), s_(settings), g_(bandFor(settings, geometry)),
      leftMm_((g_.sheetWidthMm - static_cast<double>(g_.widthPx) * 25.4 / 600 - a4SideRoomMm) * 0.5 +
              s_.printableLeftMm),
      sourceXAtDevice0_(DeviceGrid::roundHalfEven((leftMm_ - s_.shiftXMm) * 600 / 25.4)),
      sourceYAtDevice0_(DeviceGrid::roundHalfEven((s_.printableTopMm - s_.shiftYMm) * 600 / 25.4)) {}

// Takes the band's origin on the sheet as given: no centring and no shift are applied.
PagePlacer::PagePlacer(std::shared_ptr<const Halftone> halftone, PageGeometry geometry, double originLeftMm,
                       double originTopMm)
    : halftone_(std::move(halftone)), s_{originLeftMm, originTopMm, 0, 0, geometry.rows}, g_(geometry),
      leftMm_(originLeftMm), sourceXAtDevice0_(DeviceGrid::mmToPx(originLeftMm)),
      sourceYAtDevice0_(DeviceGrid::mmToPx(originTopMm)) {}

// Works from the rounded pixel offsets rather than the settings' millimetres, so the margins agree
// with where rows are really placed. The right or bottom one is negative when the band runs past
// the sheet.
PrintableArea PagePlacer::printableArea() const {
    constexpr double mmPerPx = 25.4 / static_cast<double>(DeviceGrid::dpi);
    return {static_cast<double>(sourceXAtDevice0_) * mmPerPx,
            static_cast<double>(sourceYAtDevice0_) * mmPerPx,
            g_.sheetWidthMm - static_cast<double>(sourceXAtDevice0_ + g_.widthPx) * mmPerPx,
            g_.sheetHeightMm - static_cast<double>(sourceYAtDevice0_ + g_.rows) * mmPerPx};
}

PagePlacer::Layout PagePlacer::plan(std::int64_t srcWidth, std::int64_t srcHeight, PlaceMode mode,
                                    double marginMm) const {
    // The page's first pixel lies at minus the page pixel found at device 0: if column 0 shows
    // page column 118, devX0 is -118.
    const Layout actual{PlaceMode::actual,
                        1,
                        -static_cast<double>(sourceXAtDevice0_),
                        -static_cast<double>(sourceYAtDevice0_),
                        srcWidth,
                        srcHeight,
                        nullptr};
    // An empty page would make the scale below divide by zero.
    if (mode == PlaceMode::actual || srcWidth < 1 || srcHeight < 1) {
        return actual;
    }
    // Band columns and rows to leave paper so that the page lies `marginMm` inside the sheet,
    // counted from the band's first column and row and from the sheet beyond its last ones.
    const PrintableArea band = printableArea();
    // Zero where the band already starts further in than the margin asks for; otherwise the
    // missing millimetres in pixels.
    auto inset = [](double mm) { return std::max<std::int64_t>(0, DeviceGrid::mmToPx(mm)); };
    const std::int64_t left = inset(marginMm - band.leftMm);
    const std::int64_t right = inset(marginMm - std::max(0.0, band.rightMm));
    const std::int64_t top = inset(marginMm - band.topMm);
    const std::int64_t bottom = inset(marginMm - std::max(0.0, band.bottomMm));

    const std::int64_t availW = g_.widthPx - left - right;
    const std::int64_t availH = g_.rows - top - bottom;
    // A margin that leaves almost no band is given up, and the page is placed at its actual size.
    if (availW < 8 || availH < 8) {
        return actual;
    }
    // The tighter direction decides, and the 1.0 keeps a small page from being enlarged. A page of
    // 4961 by 7016 in 4700 by 6900 free pixels gets 4700 / 4961 = 0.9474; it is then about 6647
    // rows high, and half of the 253 rows left over goes above it.
    const double scale = std::min({static_cast<double>(availH) / static_cast<double>(srcHeight),
                                   static_cast<double>(availW) / static_cast<double>(srcWidth), 1.0});
    Layout fitted{PlaceMode::fit,
                  scale,
                  (static_cast<double>(availW) - static_cast<double>(srcWidth) * scale) * 0.5 +
                      static_cast<double>(left),
                  (static_cast<double>(availH) - static_cast<double>(srcHeight) * scale) * 0.5 +
                      static_cast<double>(top),
                  srcWidth,
                  srcHeight,
                  nullptr};
    // At scale 1 the rows are copied at a whole-pixel offset, which needs no taps.
    if (scale != 1) {
        fitted.columns = taps(fitted);
    }
    return fitted;
}

bool PagePlacer::produceRow(const std::uint8_t* src, std::int64_t srcStride, const Layout& layout,
                            std::int64_t y, std::uint8_t* out, std::uint8_t* grayRow) const {
    return produceRow(PageRows{src, srcStride, 0}, layout, y, out, grayRow);
}

// Returns false only when the page has no pixels on device row `y`; `out` is then all paper, which
// is 1 bits. `grayRow` is working memory of widthPx bytes, and the two shortcuts for scale 1 leave
// it unwritten, so callers cannot count on its content.
bool PagePlacer::produceRow(const PageRows& src, const Layout& layout, std::int64_t y, std::uint8_t* out,
                            std::uint8_t* grayRow) const {
    // Most rows of a page of text are white: they are told from the page's pixels alone.
    if (layout.scale == 1) {
        const Part part = actualPart(src, layout, y);
        const std::uint8_t white = halftone_->paperFrom();
        // Asking for white - 1 lets the search stop at the first sign of ink, since any value at
        // or below it already fails the comparison. Columns beside the page are paper anyway, so
        // the page's own part decides for the whole row.
        if (part.count > 0 &&
            darkest(part.pixels, part.count, static_cast<std::uint8_t>(white - 1)) >= white) {
            std::memset(out, 0xFF, static_cast<std::size_t>((g_.widthPx + 7) / 8));
            return true;
        }
        // A row the page fills is halftoned where it lies.
        if (part.to == 0 && part.count == g_.widthPx) {
            ditherGray(part.pixels, y, out);
            return true;
        }
    }
    if (!produceGray(src, layout, y, grayRow)) {
        std::memset(out, 0xFF, static_cast<std::size_t>(stride()));
        return false;
    }
    ditherGray(grayRow, y, out);
    return true;
}

bool PagePlacer::produceGray(const std::uint8_t* src, std::int64_t srcStride, const Layout& layout,
                             std::int64_t y, std::uint8_t* grayRow) const {
    return produceGray(PageRows{src, srcStride, 0}, layout, y, grayRow);
}

// Follows the same arithmetic as actualPart() and blendRows(), so a caller that holds just these
// rows, both ends included, has what the row methods read. Empty means the device row is paper and
// no page row is needed.
std::optional<PagePlacer::RowSpan> PagePlacer::sourceRows(const Layout& layout, std::int64_t y) const {
    if (layout.scale == 1) {
        const std::int64_t r = y - DeviceGrid::roundHalfEven(layout.devY0);
        if (r < 0 || r >= layout.srcHeight)
            return std::nullopt;
        return RowSpan{r, r};
    }
    const auto blend = blendRows(layout, y);
    if (!blend)
        return std::nullopt;
    return RowSpan{blend->r0, blend->r1};
}

bool PagePlacer::produceGray(const PageRows& src, const Layout& layout, std::int64_t y,
                             std::uint8_t* grayRow) const {
    const bool placed =
        layout.scale == 1 ? copyRow(src, layout, y, grayRow) : resampleRow(src, layout, y, grayRow);
    // copyRow() and resampleRow() return false before they write anything, so the row must be
    // whitened here.
    if (!placed) {
        std::memset(grayRow, 255, static_cast<std::size_t>(g_.widthPx));
    }
    return placed;
}

void PagePlacer::ditherGray(const std::uint8_t* grayRow, std::int64_t y, std::uint8_t* out) const {
    halftone_->ditherRow(grayRow, g_.widthPx, y, out);
}

std::optional<std::uint8_t> PagePlacer::darkest(const PageRows& src, const Layout& layout, std::int64_t y,
                                                std::uint8_t enough) const {
    // Pixels of a scaled page are blended, so their darkest value cannot be read off one page row.
    if (layout.scale != 1)
        return std::nullopt;
    const Part part = actualPart(src, layout, y);
    return darkest(part.pixels, part.count, enough);
}

// The result is exact when it is above `enough`. At or below it, the search may have ended early
// and darker pixels may follow, so callers should only compare the result with `enough`. No pixels
// give 255.
std::uint8_t PagePlacer::darkest(const std::uint8_t* pixels, std::int64_t count, std::uint8_t enough) {
    std::uint8_t low = 255;
    std::int64_t x = 0;
#ifdef __SSE2__
    if (count >= 16) {
        const auto at = [pixels](std::int64_t i) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + i));
        };
        __m128i lows = _mm_set1_epi8(static_cast<char>(0xFF));
        // Four apart, so that the minima do not wait for one another.
        __m128i a = lows, b = lows, c = lows;
        // A row that has ink mostly has it early: looked for every 256 pixels.
        const __m128i stop = _mm_set1_epi8(static_cast<char>(enough));
        for (std::int64_t look = 256; x + 64 <= count; x += 64) {
            lows = _mm_min_epu8(lows, at(x));
            a = _mm_min_epu8(a, at(x + 16));
            b = _mm_min_epu8(b, at(x + 32));
            c = _mm_min_epu8(c, at(x + 48));
            if (x + 64 == look) {
                look += 256;
                const __m128i all = _mm_min_epu8(_mm_min_epu8(lows, a), _mm_min_epu8(b, c));
                // SSE2 has no unsigned "less or equal" for bytes, so the test is whether the
                // maximum with `stop` is still `stop`: with 249 as the stop, a minimum of 200
                // gives 249 and matches, while 252 stays 252 and does not.
                if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(all, stop), stop)) != 0) {
                    x = count; // the rest need not be read: the lanes' minimum is the answer
                    break;
                }
            }
        }
        for (; x + 16 <= count; x += 16)
            lows = _mm_min_epu8(lows, at(x));
        lows = _mm_min_epu8(_mm_min_epu8(lows, a), _mm_min_epu8(b, c));
        // Each shift folds the upper half of the remaining lanes onto the lower, 16 to 8 to 4 to 2
        // to 1, until byte 0 holds the minimum. The zeros shifted in spoil only higher bytes,
        // which no longer count.
        lows = _mm_min_epu8(lows, _mm_srli_si128(lows, 8));
        lows = _mm_min_epu8(lows, _mm_srli_si128(lows, 4));
        lows = _mm_min_epu8(lows, _mm_srli_si128(lows, 2));
        lows = _mm_min_epu8(lows, _mm_srli_si128(lows, 1));
        low = static_cast<std::uint8_t>(_mm_cvtsi128_si32(lows) & 0xFF);
    }
#endif
    // With SSE2 this reads the last pixels short of 16, or a row shorter than that; without it,
    // the whole row.
    for (; x < count; ++x)
        low = std::min(low, pixels[x]);
    return low;
}

// Cuts the page's row to the band at scale 1 and points into `src` without copying, so the part
// lives no longer than the caller's rows. With devX0 -118 and a page 4961 wide, a band of 4736
// columns starts at page column 118 and is filled: min(4843, 4736). With devX0 100 and a page 4000
// wide, the part starts at device column 100 and has 4000 pixels.
PagePlacer::Part PagePlacer::actualPart(const PageRows& src, const Layout& layout, std::int64_t y) const {
    const std::int64_t r = y - DeviceGrid::roundHalfEven(layout.devY0);
    if (r < 0 || r >= layout.srcHeight) {
        return {};
    }
    const std::int64_t dx = DeviceGrid::roundHalfEven(layout.devX0);
    std::int64_t from = 0; // source column
    std::int64_t to = 0;   // device column
    std::int64_t count = 0;
    if (dx > 0) {
        to = dx;
        count = std::min(layout.srcWidth, g_.widthPx - dx);
    } else if (-dx < layout.srcWidth) {
        from = -dx;
        count = std::min(layout.srcWidth + dx, g_.widthPx);
    }
    // Zero or less when the page lies wholly to the left or right of the band.
    if (count <= 0) {
        return {};
    }
    return {src.row(r) + from, to, count};
}

bool PagePlacer::copyRow(const PageRows& src, const Layout& layout, std::int64_t y,
                         std::uint8_t* grayRow) const {
    const Part part = actualPart(src, layout, y);
    if (part.count <= 0) {
        return false;
    }
    // Paper on either side of the page's row.
    std::memset(grayRow, 255, static_cast<std::size_t>(part.to));
    std::memcpy(grayRow + part.to, part.pixels, static_cast<std::size_t>(part.count));
    // Never a negative length: actualPart() keeps `to` plus `count` within the band's width.
    std::memset(grayRow + part.to + part.count, 255,
                static_cast<std::size_t>(g_.widthPx - part.to - part.count));
    return true;
}

// With endColumn() this gives a half-open range that takes in columns the page covers only partly.
// A page 1001 wide at scale 0.5 and devX0 12.4 spans columns 12 up to, not including, 513.
std::int64_t PagePlacer::firstColumn(const Layout& layout) const {
    return std::max<std::int64_t>(0, floorToInt(layout.devX0));
}

std::int64_t PagePlacer::endColumn(const Layout& layout) const {
    return std::min(g_.widthPx,
                    ceilToInt(layout.scale * static_cast<double>(layout.srcWidth) + layout.devX0));
}

// Finds the two page columns around a device pixel's centre and their weights, which add up to
// 256. At scale 0.5 and devX0 10, column 12 maps to (12.5 - 10) * 2 - 0.5 = 4.5, so columns 4 and
// 5 get 128 each.
PagePlacer::Tap PagePlacer::tap(const Layout& layout, double inverse, std::int64_t x) {
    const double sx = (static_cast<double>(x) + 0.5 - layout.devX0) * inverse - 0.5;
    // Written as a negation so that a NaN also counts as beyond the page; resampleRow() knows such
    // a tap by its negative c0.
    if (!(sx > -1 && sx < static_cast<double>(layout.srcWidth))) {
        return {-1, 0, 256, 0}; // beyond the page: the pixel stays paper
    }
    std::int64_t c0 = static_cast<std::int64_t>(std::floor(sx));
    std::int64_t c1 = c0 + 1;
    int wRight = static_cast<int>(std::nearbyint((sx - static_cast<double>(c0)) * 256));
    // Beside the outermost columns there is no neighbour to blend with, so the edge column takes
    // the full weight instead of a read outside the row.
    if (c0 < 0) {
        wRight = 0;
        c0 = 0;
    }
    if (c1 >= layout.srcWidth) {
        c1 = layout.srcWidth - 1;
    }
    return {static_cast<std::int32_t>(c0), static_cast<std::int32_t>(c1),
            static_cast<std::int16_t>(256 - wRight), static_cast<std::int16_t>(wRight)};
}

std::shared_ptr<const PagePlacer::ColumnTaps> PagePlacer::taps(const Layout& layout) const {
    // The layout's values are stored with the taps so that resampleRow() can tell whether they
    // still belong to the layout it is given.
    auto columns = std::make_shared<ColumnTaps>(
        ColumnTaps{layout.scale, layout.devX0, layout.srcWidth, firstColumn(layout), {}});
    const std::int64_t x1 = endColumn(layout);
    const double inverse = 1 / layout.scale;
    for (std::int64_t x = columns->x0; x < x1; ++x) {
        columns->taps.push_back(tap(layout, inverse, x));
    }
    return columns;
}

// The vertical counterpart of tap(), with the same handling of edges and NaN. At scale 0.5 and
// devY0 0, device row 3 maps to 3.5 / 0.5 - 0.5 = 6.5: rows 6 and 7, with wBottom 128.
std::optional<PagePlacer::Blend> PagePlacer::blendRows(const Layout& layout, std::int64_t y) {
    const double sy = (static_cast<double>(y) + 0.5 - layout.devY0) / layout.scale - 0.5;
    if (!(sy > -1 && sy < static_cast<double>(layout.srcHeight))) {
        return std::nullopt;
    }
    std::int64_t r0 = static_cast<std::int64_t>(std::floor(sy));
    std::int64_t r1 = r0 + 1;
    double fy = sy - static_cast<double>(r0);
    if (r0 < 0) {
        fy = 0;
        r0 = 0;
    }
    if (r1 >= layout.srcHeight) {
        r1 = layout.srcHeight - 1;
    }
    return Blend{r0, r1, static_cast<int>(std::nearbyint(fy * 256))};
}

// `src` must hold both rows that blendRows() names for `y`; near the page's top or bottom they can
// be the same row.
bool PagePlacer::resampleRow(const PageRows& src, const Layout& layout, std::int64_t y,
                             std::uint8_t* grayRow) const {
    const double scale = layout.scale;
    const auto rows = blendRows(layout, y);
    if (!rows) {
        return false;
    }
    const int wBottom = rows->wBottom;
    const int wTop = 256 - wBottom;

    const std::int64_t x0 = firstColumn(layout);
    const std::int64_t x1 = endColumn(layout);
    if (x0 >= x1) {
        return false;
    }
    std::memset(grayRow, 255, static_cast<std::size_t>(g_.widthPx));
    const std::uint8_t* top = src.row(rows->r0);
    const std::uint8_t* bottom = src.row(rows->r1);
    // Plain locals: stores into the gray row may alias anything a lambda would read back.
    auto blend = [top, bottom, wTop, wBottom](const Tap& t, std::uint8_t& pixel) {
        if (t.c0 < 0) {
            return;
        }
        const int upper = top[t.c0] * t.wLeft + top[t.c1] * t.wRight;
        const int lower = bottom[t.c0] * t.wLeft + bottom[t.c1] * t.wRight;
        // The two weightings multiply to 65536, so adding half of that before the shift rounds to
        // nearest: black beside white at equal weights gives 127.5 and becomes 128. The largest
        // sum, 255 * 65536 + 32768, fits an int.
        pixel = static_cast<std::uint8_t>((upper * wTop + lower * wBottom + 32768) >> 16);
    };
    // The columns' taps are the same on every row: plan() works them out once per page.
    const ColumnTaps* planned = layout.columns.get();
    // Taps are used only if they match this layout and this band's columns exactly. A layout that
    // was changed or built without plan() gets each tap worked out here by the same formula, so
    // only speed differs.
    if (planned && planned->scale == scale && planned->devX0 == layout.devX0 &&
        planned->srcWidth == layout.srcWidth && planned->x0 == x0 &&
        static_cast<std::int64_t>(planned->taps.size()) == x1 - x0) {
        const Tap* t = planned->taps.data();
        for (std::int64_t x = x0; x < x1; ++x) {
            blend(t[x - x0], grayRow[x]);
        }
    } else {
        const double inverse = 1 / scale;
        for (std::int64_t x = x0; x < x1; ++x) {
            blend(tap(layout, inverse, x), grayRow[x]);
        }
    }
    return true;
}

PlaceMode PagePlacer::modeFor(const GrayPage& page, bool fullBleedFit) {
    // The page's pixels are analysed only when the setting asks for fitting; otherwise the answer
    // is actual size without reading them.
    if (fullBleedFit &&
        PageAnalysis::isFullBleed(page.pixels.data(), page.width, page.height, page.stride, 3)) {
        return PlaceMode::fit;
    }
    return PlaceMode::actual;
}

} // namespace vantrel
