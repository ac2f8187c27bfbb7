// A document printed several times over, collated: 0 ... n - 1, 0 ... n - 1, ...
#pragma once

#include "Raster/MappedPageSource.h"

namespace vantrel {

class CopiesSource : public MappedPageSource {
public:
    // `copies` below 1 counts as 1.
    CopiesSource(std::shared_ptr<PageSource> inner, std::int64_t copies);

    std::int64_t pageCount() const override;
    std::int64_t copies() const { return copies_; }

private:
    std::int64_t innerIndex(std::int64_t index) const override;

    std::int64_t copies_;
};

} // namespace vantrel
