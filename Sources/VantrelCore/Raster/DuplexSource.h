// The page source of a manual two-sided job: all fronts, then all backs in the order
// the turned stack feeds (last sheet first), with white pages for sheets without a
// back, and backs turned by 180 degrees unless every page is landscape.
#pragma once

#include "Raster/DuplexPlan.h"
#include "Raster/PageSource.h"

#include <vector>

namespace vantrel {

class DuplexSource : public PageSource {
public:
    // Asks `inner` for the size of every page; renders nothing.
    DuplexSource(std::shared_ptr<PageSource> inner, std::int64_t copies);

    std::int64_t pageCount() const override; // twice the number of sheets
    PageSizePt pageSizePt(std::int64_t index) override;
    std::shared_ptr<GrayPage> renderGray(std::int64_t index, double dpi) override;
    std::unique_ptr<PageBands> bands(std::int64_t index, double dpi) override;
    // A turned back asks its page for the band turned as well.
    std::shared_ptr<GrayPage> renderGrayWithin(std::int64_t index, double dpi,
                                               const PrintableArea& printable) override;
    std::unique_ptr<PageBands> bandsWithin(std::int64_t index, double dpi,
                                           const PrintableArea& printable) override;
    void close() override;

    // The page turned by 180 degrees (stride = width), in a page taken from `memory`.
    static std::shared_ptr<GrayPage> turned180(const GrayPage& page, GrayPageMemory& memory);

    // The inner pages to print again for the page numbers (1-based, in this source's
    // order) that the printer reports as not printed: for each affected sheet with a
    // back its front and back, in sheet order, then the fronts of those without one.
    std::vector<std::int64_t> reprint(const std::vector<std::int64_t>& pageNumbers) const;

    // The length of the run of values equal to the last one at the end of the list when
    // it is 2 or longer, else 0.
    static std::int64_t loneFronts(const std::vector<std::int64_t>& pageNumbers);

    const std::shared_ptr<PageSource>& inner() const { return inner_; }
    const std::vector<DuplexSheet>& sheets() const { return sheets_; }
    const std::vector<std::int64_t>& backOrder() const { return backOrder_; }
    const std::vector<std::int64_t>& order() const { return order_; } // -1: a white back
    bool turnBacks() const { return turnBacks_; }
    std::int64_t fronts() const { return static_cast<std::int64_t>(sheets_.size()); }

private:
    // The size (width, height, rotated) of the white back `index`.
    struct WhiteSize {
        std::int64_t width;
        std::int64_t height;
        bool rotated;
    };
    WhiteSize whiteBack(std::int64_t index, double dpi);
    std::int64_t entry(std::int64_t index) const;
    // The front page of the sheet whose back is page `index`.
    std::int64_t frontOfBack(std::int64_t index) const;

    std::shared_ptr<PageSource> inner_;
    std::vector<DuplexSheet> sheets_;
    std::vector<std::int64_t> backOrder_;
    std::vector<std::int64_t> order_;
    bool turnBacks_ = false;
    // The turned backs and the white ones.
    GrayPageMemory memory_;
};

} // namespace vantrel
