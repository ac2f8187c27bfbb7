/*
 * Forwards each page request to the inner source after translating the page index through the
 * subclass's innerIndex(). The translation runs first, so an index it rejects by throwing never
 * reaches the inner source.
 */
#include "Raster/MappedPageSource.h"

#include "Raster/RenderError.h"

#include <string>

namespace vantrel {

PageSizePt MappedPageSource::pageSizePt(std::int64_t index) {
    return inner_->pageSizePt(innerIndex(index));
}

std::shared_ptr<GrayPage> MappedPageSource::renderGray(std::int64_t index, double dpi) {
    return inner_->renderGray(innerIndex(index), dpi);
}

std::unique_ptr<PageBands> MappedPageSource::bands(std::int64_t index, double dpi) {
    return inner_->bands(innerIndex(index), dpi);
}

std::shared_ptr<GrayPage> MappedPageSource::renderGrayWithin(std::int64_t index, double dpi,
                                                             const PrintableArea& printable) {
    return inner_->renderGrayWithin(innerIndex(index), dpi, printable);
}

std::unique_ptr<PageBands> MappedPageSource::bandsWithin(std::int64_t index, double dpi,
                                                         const PrintableArea& printable) {
    return inner_->bandsWithin(innerIndex(index), dpi, printable);
}

std::optional<Paper> MappedPageSource::shrunkOnto(std::int64_t index) {
    return inner_->shrunkOnto(innerIndex(index));
}

// The inner source is shared: closing this one closes it for its other holders too.
void MappedPageSource::close() {
    inner_->close();
}

// Indexes count from 0 but the message counts from 1, so index 0 reads "no page 1".
void MappedPageSource::noPage(std::int64_t index) {
    throw RenderError("no page " + std::to_string(index + 1));
}

} // namespace vantrel
