/*
 * Presents a chosen list of another source's pages as a document of its own, translating each
 * index through that list.
 */
#include "Raster/PagesSource.h"

namespace vantrel {

PagesSource::PagesSource(std::shared_ptr<PageSource> inner, std::vector<std::int64_t> pages)
    : MappedPageSource(std::move(inner)), pages_(std::move(pages)) {}

std::int64_t PagesSource::pageCount() const {
    return static_cast<std::int64_t>(pages_.size());
}

std::int64_t PagesSource::innerIndex(std::int64_t index) const {
    // A negative index would turn into a huge one in the cast below.
    if (index < 0 || index >= pageCount()) {
        noPage(index);
    }
    return pages_[static_cast<std::size_t>(index)];
}

} // namespace vantrel
