/*
 * Repeats the inner source's whole page run, mapping an index back by remainder.
 */
#include "Raster/CopiesSource.h"

#include <algorithm>

namespace vantrel {

CopiesSource::CopiesSource(std::shared_ptr<PageSource> inner, std::int64_t copies)
    : MappedPageSource(std::move(inner)), copies_(std::max<std::int64_t>(1, copies)) {}

std::int64_t CopiesSource::pageCount() const {
    return inner_->pageCount() * copies_;
}

std::int64_t CopiesSource::innerIndex(std::int64_t index) const {
    const std::int64_t n = inner_->pageCount();
    // Testing n < 1 first avoids dividing by zero. With 3 pages and 2 copies index 6 is out, as 6
    // / 3 = 2.
    if (index < 0 || n < 1 || index / n >= copies_) {
        noPage(index);
    }
    return index % n;
}

} // namespace vantrel
