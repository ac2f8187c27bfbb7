#include "Raster/PageSource.h"

#include "Raster/RenderError.h"

namespace vantrel {

std::unique_ptr<PageBands> PageSource::bands(std::int64_t index, double dpi) {
    std::shared_ptr<GrayPage> page = renderGray(index, dpi);
    if (!page)
        throw RenderError("the page source gave no page");
    return PageBands::of(std::move(page));
}

std::optional<Paper> PageSource::shrunkOnto(std::int64_t /*index*/) {
    return std::nullopt;
}

} // namespace vantrel
