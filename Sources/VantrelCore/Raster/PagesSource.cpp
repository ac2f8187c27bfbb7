#include "Raster/PagesSource.h"

#include "Raster/RenderError.h"

#include <string>

namespace vantrel {

PagesSource::PagesSource(std::shared_ptr<PageSource> inner, std::vector<std::int64_t> pages)
    : inner_(std::move(inner)), pages_(std::move(pages)) {}

std::int64_t PagesSource::pageCount() const {
    return static_cast<std::int64_t>(pages_.size());
}

std::int64_t PagesSource::innerIndex(std::int64_t index) const {
    if (index < 0 || index >= pageCount()) {
        throw RenderError("no page " + std::to_string(index + 1));
    }
    return pages_[static_cast<std::size_t>(index)];
}

PageSizePt PagesSource::pageSizePt(std::int64_t index) {
    return inner_->pageSizePt(innerIndex(index));
}

std::shared_ptr<GrayPage> PagesSource::renderGray(std::int64_t index, double dpi) {
    return inner_->renderGray(innerIndex(index), dpi);
}

void PagesSource::close() {
    inner_->close();
}

} // namespace vantrel
