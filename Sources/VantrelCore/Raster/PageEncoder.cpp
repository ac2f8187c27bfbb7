#include "Raster/PageEncoder.h"

#include "Codec/Zlib.h"
#include "Raster/DeviceGrid.h"
#include "Raster/PageAnalysis.h"
#include "Raster/PageGeometry.h"
#include "Raster/PagePlacer.h"
#include "Raster/RenderError.h"
#include "Raster/RenderFailedError.h"
#include "Raster/StrokeWeight.h"
#include "Runtime/CancellationError.h"
#include "Vtl/VtlPageCoder.h"
#include "Vtl/VtlProtocol.h"

#include <optional>
#include <vector>

namespace vantrel {

namespace {

// How often the row loop asks whether the job still wants the page.
constexpr std::int64_t aliveEveryRows = 1024;

std::shared_ptr<GrayPage> render(PageSource& source, std::int64_t index, PageSizePt size) {
    try {
        // Refuse a sheet whose rendering would not fit in memory before anything is allocated.
        GrayPage::checkSize(size.width / 72 * DeviceGrid::dpi, size.height / 72 * DeviceGrid::dpi);
        auto page = source.renderGray(index, DeviceGrid::dpi);
        if (!page) {
            throw RenderError("the page source gave no page");
        }
        return page;
    } catch (...) {
        throw RenderFailedError(std::current_exception());
    }
}

} // namespace

PageEncoder::PageEncoder(std::shared_ptr<const Halftone> halftone, PlacementSettings placement,
                         bool fullBleedFit, double fullBleedMarginMm)
    : halftone_(std::move(halftone)), placement_(placement), fullBleedFit_(fullBleedFit),
      fullBleedMarginMm_(fullBleedMarginMm) {}

VtlPage PageEncoder::encode(PageSource& source, std::int64_t index, bool v32,
                            const std::function<bool()>& alive) const {
    const PageSizePt size = source.pageSizePt(index);
    const std::shared_ptr<const GrayPage> page = render(source, index, size);

    const PageGeometry geometry = PageGeometry::forPage(size.width, size.height);
    const auto placer = std::make_shared<const PagePlacer>(halftone_, placement_, geometry);
    const int bytesPerLine = static_cast<int>((geometry.widthPx + 7) / 8);
    VtlPageCoder coder(bytesPerLine, static_cast<int>(geometry.rows), v32);

    const std::uint8_t* pixels = page->pixels.data();
    const bool fullBleed =
        fullBleedFit_ && PageAnalysis::isFullBleed(pixels, page->width, page->height, page->stride, 3);
    const PagePlacer::Layout layout = placer->plan(
        page->width, page->height, fullBleed ? PlaceMode::fit : PlaceMode::actual, fullBleedMarginMm_);

    // Sized for the widest band, once per page.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(DeviceGrid::stride));
    std::vector<std::uint8_t> gray(static_cast<std::size_t>(DeviceGrid::widthPx));
    std::optional<StrokeWeight> stroke;
    if (halftone_->darkness() != 0) {
        stroke.emplace(placer, pixels, page->stride, layout, halftone_->darkness());
    }

    for (std::int64_t y = 0; y < geometry.rows; ++y) {
        if (stroke) {
            stroke->produceRow(y, row.data());
        } else {
            placer->produceRow(pixels, page->stride, layout, y, row.data(), gray.data());
        }
        coder.writeLine(row.data());
        if (y % aliveEveryRows == 0 && alive && !alive()) {
            throw CancellationError();
        }
    }

    const Bytes coded = coder.finish();
    VtlPage result;
    result.widthPx = static_cast<int>(geometry.widthPx);
    result.rows = static_cast<int>(geometry.rows);
    result.codedLength = static_cast<int>(coded.size());
    result.zlib = Zlib::compress(coded);
    result.enc = v32 ? VtlEncoding::v32Zlib : VtlEncoding::zlib;
    return result;
}

} // namespace vantrel
