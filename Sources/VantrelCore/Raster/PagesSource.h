// Chosen pages of a document, in printing order; repeats allowed.
#pragma once

#include "Raster/MappedPageSource.h"

#include <vector>

namespace vantrel {

class PagesSource : public MappedPageSource {
public:
    // Page i is inner page pages[i]; each entry must be a page of `inner`.
    PagesSource(std::shared_ptr<PageSource> inner, std::vector<std::int64_t> pages);

    std::int64_t pageCount() const override;
    const std::vector<std::int64_t>& pages() const { return pages_; }

private:
    std::int64_t innerIndex(std::int64_t index) const override;

    std::vector<std::int64_t> pages_;
};

} // namespace vantrel
