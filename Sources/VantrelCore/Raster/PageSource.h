// A document as the printer sees it: numbered pages, each with a sheet size and a way
// to render it as a gray page, whole or in bands. Shared as std::shared_ptr<PageSource>;
// one thread at a time.
#pragma once

#include "Raster/GrayPage.h"
#include "Raster/PageBands.h"
#include "Raster/Paper.h"
#include "Raster/PrintableArea.h"

#include <cstdint>
#include <memory>
#include <optional>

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
    // The same sheet to be drawn in bands (see PageBands for the threads that may draw them).
    // Sources that can draw a part of a page without the rest do so and do the page's
    // one-off work (reading, decoding) here; by default the page is rendered whole here and
    // its rows are copied out. Throws as renderGray() does; never gives nothing.
    virtual std::unique_ptr<PageBands> bands(std::int64_t index, double dpi);
    // The same two for a printer whose band reaches `printable` of the sheet. A source that
    // places what it draws by itself (pictures, each fitted to its sheet) keeps it there; by
    // default the page does not depend on it and these are renderGray() and bands().
    virtual std::shared_ptr<GrayPage> renderGrayWithin(std::int64_t index, double dpi,
                                                       const PrintableArea& printable);
    virtual std::unique_ptr<PageBands> bandsWithin(std::int64_t index, double dpi,
                                                   const PrintableArea& printable);
    // The paper a page larger than every paper the printer takes is shrunk onto; nothing for
    // a page that prints at its own size or on the paper the job chose (every page by default).
    virtual std::optional<Paper> shrunkOnto(std::int64_t index);
    // Releases the document; nothing is called afterwards.
    virtual void close() = 0;
};

} // namespace vantrel
