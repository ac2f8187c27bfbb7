// Chosen pages of a document, in printing order; repeats allowed.
#pragma once

#include "Raster/PageSource.h"

#include <vector>

namespace vantrel {

class PagesSource : public PageSource {
public:
    // Page i is inner page pages[i]; each entry must be a page of `inner`.
    PagesSource(std::shared_ptr<PageSource> inner, std::vector<std::int64_t> pages);

    std::int64_t pageCount() const override;
    PageSizePt pageSizePt(std::int64_t index) override;
    std::shared_ptr<GrayPage> renderGray(std::int64_t index, double dpi) override;
    void close() override;

    const std::shared_ptr<PageSource>& inner() const { return inner_; }
    const std::vector<std::int64_t>& pages() const { return pages_; }

private:
    std::int64_t innerIndex(std::int64_t index) const;

    std::shared_ptr<PageSource> inner_;
    std::vector<std::int64_t> pages_;
};

} // namespace vantrel
