#include "Raster/SheetPreview.h"

#include "Base/Rounding.h"
#include "Raster/DeviceGrid.h"
#include "Raster/PageAnalysis.h"
#include "Raster/SheetRaster.h"
#include "Runtime/CancellationError.h"

#include <algorithm>
#include <bit>
#include <vector>

namespace vantrel::SheetPreview {

namespace {

constexpr double mmPerInch = 25.4;

std::int64_t sheetPixels(double mm) {
    return std::max<std::int64_t>(1,
                                  static_cast<std::int64_t>(roundHalfEven(mm / mmPerInch * DeviceGrid::dpi)));
}

void checkAlive(const std::function<bool()>& alive) {
    if (alive && !alive()) {
        throw CancellationError();
    }
}

} // namespace

SheetImage onPaper(const GrayPage& page, const std::shared_ptr<const PagePlacer>& placer,
                   const PageGeometry& geometry, std::int64_t darkness, bool fullBleedFit,
                   double fullBleedMarginMm, std::int64_t maxHeight, const std::function<bool()>& alive) {
    const std::int64_t sheetW = sheetPixels(geometry.sheetWidthMm);
    const std::int64_t sheetH = sheetPixels(geometry.sheetHeightMm);
    const std::int64_t f = shrinkFactor(sheetH, maxHeight);
    const std::int64_t pw = (sheetW + f - 1) / f;
    const std::int64_t ph = (sheetH + f - 1) / f;
    std::vector<std::uint32_t> counts(static_cast<std::size_t>(pw * ph));

    // Picture column of each device column (-1 off the sheet), and of each byte of a row when
    // all eight of its columns share one picture column (-1 otherwise), so that most bytes are
    // counted whole.
    const std::int64_t bandW = placer->geometry().widthPx;
    const std::int64_t stride = placer->stride();
    const std::int64_t x0 = placer->sourceXAtDevice0();
    const std::int64_t y0 = placer->sourceYAtDevice0();
    std::vector<std::int64_t> column(static_cast<std::size_t>(bandW));
    for (std::int64_t x = 0; x < bandW; ++x) {
        const std::int64_t sx = x + x0;
        column[static_cast<std::size_t>(x)] = sx >= 0 && sx < sheetW ? sx / f : -1;
    }
    std::vector<std::int64_t> byteColumn(static_cast<std::size_t>(stride));
    for (std::int64_t b = 0; b < stride; ++b) {
        const std::int64_t first = column[static_cast<std::size_t>(b * 8)];
        const bool whole = first >= 0 && column[static_cast<std::size_t>(b * 8 + 7)] == first;
        byteColumn[static_cast<std::size_t>(b)] = whole ? first : -1;
    }

    SheetRaster::forEachRow(
        page, placer, darkness, fullBleedFit, fullBleedMarginMm,
        [&](std::int64_t y, const std::uint8_t* row) {
            if (y % aliveEveryRows == 0) {
                checkAlive(alive);
            }
            const std::int64_t sy = y + y0;
            if (sy < 0 || sy >= sheetH) {
                return;
            }
            std::uint32_t* cells = counts.data() + (sy / f) * pw;
            for (std::int64_t b = 0; b < stride; ++b) {
                const auto dots = static_cast<std::uint8_t>(~row[b]);
                if (dots == 0) {
                    continue;
                }
                if (const std::int64_t c = byteColumn[static_cast<std::size_t>(b)]; c >= 0) {
                    cells[c] += static_cast<std::uint32_t>(std::popcount(dots));
                    continue;
                }
                for (int bit = 0; bit < 8; ++bit) {
                    if (dots & (0x80 >> bit)) {
                        const std::int64_t c = column[static_cast<std::size_t>(b * 8 + bit)];
                        if (c >= 0) {
                            ++cells[c];
                        }
                    }
                }
            }
        });

    Bytes pixels(static_cast<std::size_t>(pw * ph));
    for (std::int64_t py = 0; py < ph; ++py) {
        const std::int64_t cellH = std::min(f, sheetH - f * py);
        for (std::int64_t px = 0; px < pw; ++px) {
            const auto area = static_cast<std::uint64_t>(std::min(f, sheetW - f * px) * cellH);
            const std::uint64_t count = counts[static_cast<std::size_t>(py * pw + px)];
            pixels[static_cast<std::size_t>(py * pw + px)] =
                static_cast<std::uint8_t>(255 - (count * 255 + area / 2) / area);
        }
    }
    return SheetImage{pw,           ph,   std::move(pixels), geometry.sheetWidthMm, geometry.sheetHeightMm,
                      page.rotated, false};
}

SheetImage make(PageSource& source, std::int64_t index, const std::shared_ptr<const Halftone>& halftone,
                const PlacementSettings& settings, bool fullBleedFit, double fullBleedMarginMm,
                std::int64_t maxHeight, const std::function<bool()>& alive) {
    const PageSizePt size = source.pageSizePt(index);
    const std::shared_ptr<const GrayPage> page = SheetRaster::render(source, index, size);
    checkAlive(alive);
    const PageGeometry geometry = PageGeometry::forPage(size.width, size.height);
    const auto placer = std::make_shared<const PagePlacer>(halftone, settings, geometry);
    SheetImage image = onPaper(*page, placer, geometry, halftone->darkness(), fullBleedFit, fullBleedMarginMm,
                               maxHeight, alive);
    image.fullBleed = PageAnalysis::isFullBleed(page->pixels.data(), page->width, page->height, page->stride,
                                                SheetRaster::fullBleedEdgeMm);
    return image;
}

} // namespace vantrel::SheetPreview
