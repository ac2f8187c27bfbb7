#include "Raster/SheetRaster.h"

#include "Raster/DeviceGrid.h"
#include "Raster/PageAnalysis.h"
#include "Raster/RenderError.h"
#include "Raster/StrokeWeight.h"

#include <optional>
#include <vector>

namespace vantrel::SheetRaster {

std::shared_ptr<const GrayPage> render(PageSource& source, std::int64_t index, PageSizePt size) {
    GrayPage::checkSize(size.width / 72 * DeviceGrid::dpi, size.height / 72 * DeviceGrid::dpi);
    std::shared_ptr<const GrayPage> page = source.renderGray(index, DeviceGrid::dpi);
    if (!page) {
        throw RenderError("the page source gave no page");
    }
    return page;
}

void forEachRow(const GrayPage& page, const std::shared_ptr<const PagePlacer>& placer, std::int64_t darkness,
                bool fullBleedFit, double fullBleedMarginMm, const RowBody& body) {
    const std::uint8_t* pixels = page.pixels.data();
    const bool fullBleed = fullBleedFit && PageAnalysis::isFullBleed(pixels, page.width, page.height,
                                                                     page.stride, fullBleedEdgeMm);
    const PagePlacer::Layout layout = placer->plan(
        page.width, page.height, fullBleed ? PlaceMode::fit : PlaceMode::actual, fullBleedMarginMm);

    // Sized for the widest band, once per page.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(DeviceGrid::stride));
    std::vector<std::uint8_t> gray(static_cast<std::size_t>(DeviceGrid::widthPx));
    std::optional<StrokeWeight> stroke;
    if (darkness != 0) {
        stroke.emplace(placer, pixels, page.stride, layout, darkness);
    }

    const std::int64_t rows = placer->geometry().rows;
    for (std::int64_t y = 0; y < rows; ++y) {
        if (stroke) {
            stroke->produceRow(y, row.data());
        } else {
            placer->produceRow(pixels, page.stride, layout, y, row.data(), gray.data());
        }
        body(y, row.data());
    }
}

} // namespace vantrel::SheetRaster
