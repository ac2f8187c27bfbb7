// A document as the printer sees it: numbered pages, each with a sheet size and a way
// to render it as a gray page. Shared as std::shared_ptr<PageSource>; one thread at a time.
#pragma once

#include "Raster/GrayPage.h"

#include <cstdint>
#include <memory>

namespace vantrel {

// A sheet size in points, either orientation.
struct PageSizePt {
    double width = 0;
    double height = 0;

    friend bool operator==(const PageSizePt&, const PageSizePt&) = default;
};

class PageSource {
public:
    virtual ~PageSource() = default;

    // Number of pages, at least 1. Page indexes run from 0 to pageCount() - 1.
    virtual std::int64_t pageCount() const = 0;
    // The sheet the page is printed on.
    virtual PageSizePt pageSizePt(std::int64_t index) = 0;
    // The whole sheet at `dpi`, pixel (0, 0) at its top-left corner; throws on failure.
    virtual std::shared_ptr<GrayPage> renderGray(std::int64_t index, double dpi) = 0;
    // Releases the document; nothing is called afterwards.
    virtual void close() = 0;
};

} // namespace vantrel
