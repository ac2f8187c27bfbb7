#include "Raster/CopiesSource.h"

#include "Raster/RenderError.h"

#include <algorithm>
#include <string>

namespace vantrel {

CopiesSource::CopiesSource(std::shared_ptr<PageSource> inner, std::int64_t copies)
    : inner_(std::move(inner)), copies_(std::max<std::int64_t>(1, copies)) {}

std::int64_t CopiesSource::pageCount() const {
    return inner_->pageCount() * copies_;
}

std::int64_t CopiesSource::innerIndex(std::int64_t index) const {
    const std::int64_t n = inner_->pageCount();
    if (index < 0 || n < 1 || index / n >= copies_) {
        throw RenderError("no page " + std::to_string(index + 1));
    }
    return index % n;
}

PageSizePt CopiesSource::pageSizePt(std::int64_t index) {
    return inner_->pageSizePt(innerIndex(index));
}

std::shared_ptr<GrayPage> CopiesSource::renderGray(std::int64_t index, double dpi) {
    return inner_->renderGray(innerIndex(index), dpi);
}

void CopiesSource::close() {
    inner_->close();
}

} // namespace vantrel
