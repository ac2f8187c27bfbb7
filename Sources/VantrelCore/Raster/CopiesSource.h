// A document printed several times over, collated: 0 ... n - 1, 0 ... n - 1, ...
#pragma once

#include "Raster/PageSource.h"

namespace vantrel {

class CopiesSource : public PageSource {
public:
    // `copies` below 1 counts as 1.
    CopiesSource(std::shared_ptr<PageSource> inner, std::int64_t copies);

    std::int64_t pageCount() const override;
    PageSizePt pageSizePt(std::int64_t index) override;
    std::shared_ptr<GrayPage> renderGray(std::int64_t index, double dpi) override;
    void close() override;

    const std::shared_ptr<PageSource>& inner() const { return inner_; }
    std::int64_t copies() const { return copies_; }

private:
    std::int64_t innerIndex(std::int64_t index) const;

    std::shared_ptr<PageSource> inner_;
    std::int64_t copies_;
};

} // namespace vantrel
