/*
 * Supplies the defaults for a source that only renders whole pages: the calls taking a printable
 * area ignore it and forward to the plain ones, and bands come from a full rendering.
 */
#include "Raster/PageSource.h"

#include "Raster/RenderError.h"

namespace vantrel {

std::unique_ptr<PageBands> PageSource::bands(std::int64_t index, double dpi) {
    std::shared_ptr<GrayPage> page = renderGray(index, dpi);
    // Stops a null page here, so PageBands::of() is never handed one.
    if (!page)
        throw RenderError("the page source gave no page");
    return PageBands::of(std::move(page));
}

std::shared_ptr<GrayPage> PageSource::renderGrayWithin(std::int64_t index, double dpi,
                                                       const PrintableArea& /*printable*/) {
    return renderGray(index, dpi);
}

std::unique_ptr<PageBands> PageSource::bandsWithin(std::int64_t index, double dpi,
                                                   const PrintableArea& /*printable*/) {
    return bands(index, dpi);
}

std::optional<Paper> PageSource::shrunkOnto(std::int64_t /*index*/) {
    return std::nullopt;
}

} // namespace vantrel
