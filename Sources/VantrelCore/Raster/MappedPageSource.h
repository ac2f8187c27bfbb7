// A document made of pages of another document: page i of this source is some page of
// the inner source. Subclasses say which; sizes, renders and closing go to the inner one.
#pragma once

#include "Raster/PageSource.h"

#include <memory>

namespace vantrel {

class MappedPageSource : public PageSource {
public:
    PageSizePt pageSizePt(std::int64_t index) override;
    std::shared_ptr<GrayPage> renderGray(std::int64_t index, double dpi) override;
    std::unique_ptr<PageBands> bands(std::int64_t index, double dpi) override;
    std::shared_ptr<GrayPage> renderGrayWithin(std::int64_t index, double dpi,
                                               const PrintableArea& printable) override;
    std::unique_ptr<PageBands> bandsWithin(std::int64_t index, double dpi,
                                           const PrintableArea& printable) override;
    std::optional<Paper> shrunkOnto(std::int64_t index) override;
    void close() override;

    const std::shared_ptr<PageSource>& inner() const { return inner_; }

protected:
    explicit MappedPageSource(std::shared_ptr<PageSource> inner) : inner_(std::move(inner)) {}

    // The inner page that page `index` shows; a RenderError ("no page N") for a page
    // this source does not have.
    virtual std::int64_t innerIndex(std::int64_t index) const = 0;
    // The RenderError for page `index`, which this source does not have.
    [[noreturn]] static void noPage(std::int64_t index);

    std::shared_ptr<PageSource> inner_;
};

} // namespace vantrel
