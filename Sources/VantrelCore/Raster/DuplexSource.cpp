/*
 * Presents a document as a two-sided job. The constructor fixes the sheets, the back order and the
 * combined page order, which later calls only look up. An index resolves through the combined
 * order either to an inner page, turned if it is a back that needs it, or to -1, which yields a
 * white page sized from the sheet's front. Reprinting traces page numbers through the same back
 * order.
 */
#include "Raster/DuplexSource.h"

#include "Raster/RenderError.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace vantrel {

DuplexSource::DuplexSource(std::shared_ptr<PageSource> inner, std::int64_t copies)
    : inner_(std::move(inner)), sheets_(DuplexPlan::sheets(inner_->pageCount(), copies)),
      backOrder_(DuplexPlan::backSheets(static_cast<std::int64_t>(sheets_.size()))) {
    // Three pages in one copy make the sheets {0, 1} and {2, -1}, the back order 1, 0 and so the
    // page order 0, 2, -1, 1.
    order_.reserve(sheets_.size() * 2);
    for (const DuplexSheet& sheet : sheets_) {
        order_.push_back(sheet.front);
    }
    for (std::int64_t s : backOrder_) {
        order_.push_back(sheets_[static_cast<std::size_t>(s)].back);
    }
    std::vector<bool> landscape;
    auto isLandscape = [this](std::int64_t page) {
        const PageSizePt size = inner_->pageSizePt(page);
        return size.width > size.height;
    };
    for (const DuplexSheet& sheet : sheets_) {
        landscape.push_back(isLandscape(sheet.front));
        // A missing back has no size to ask for, so only real pages sway the decision.
        if (sheet.back >= 0) {
            landscape.push_back(isLandscape(sheet.back));
        }
    }
    turnBacks_ = DuplexPlan::turnBacks(landscape);
}

std::int64_t DuplexSource::pageCount() const {
    return static_cast<std::int64_t>(order_.size());
}

std::int64_t DuplexSource::entry(std::int64_t index) const {
    if (index < 0 || index >= pageCount()) {
        throw RenderError("no page " + std::to_string(index + 1));
    }
    return order_[static_cast<std::size_t>(index)];
}

// Valid only for an index in the back half; callers get here on a -1 entry, which only backs have.
std::int64_t DuplexSource::frontOfBack(std::int64_t index) const {
    const std::int64_t sheet = backOrder_[static_cast<std::size_t>(index - fronts())];
    return sheets_[static_cast<std::size_t>(sheet)].front;
}

PageSizePt DuplexSource::pageSizePt(std::int64_t index) {
    const std::int64_t e = entry(index);
    return inner_->pageSizePt(e >= 0 ? e : frontOfBack(index));
}

std::shared_ptr<GrayPage> DuplexSource::renderGray(std::int64_t index, double dpi) {
    return renderGrayWithin(index, dpi, {});
}

std::unique_ptr<PageBands> DuplexSource::bands(std::int64_t index, double dpi) {
    return bandsWithin(index, dpi, {});
}

std::shared_ptr<GrayPage> DuplexSource::renderGrayWithin(std::int64_t index, double dpi,
                                                         const PrintableArea& printable) {
    const std::int64_t e = entry(index);
    if (e >= 0) {
        // A turned back's page lies on the band turned.
        const bool turn = index >= fronts() && turnBacks_;
        // The turn is applied after the inner source has rendered, so the printable area is turned
        // beforehand to cover the right part of the finished page.
        auto page = inner_->renderGrayWithin(e, dpi, turn ? printable.turned180() : printable);
        // A source that gives no page is the encoder's to report.
        if (page && turn) {
            return turned180(*page, memory_);
        }
        return page;
    }
    const WhiteSize white = whiteBack(index, dpi);
    return memory_.white(white.width, white.height, white.rotated);
}

std::unique_ptr<PageBands> DuplexSource::bandsWithin(std::int64_t index, double dpi,
                                                     const PrintableArea& printable) {
    const std::int64_t e = entry(index);
    if (e >= 0) {
        const bool turn = index >= fronts() && turnBacks_;
        auto page = inner_->bandsWithin(e, dpi, turn ? printable.turned180() : printable);
        if (turn)
            return PageBands::turned180(std::move(page));
        return page;
    }
    const WhiteSize white = whiteBack(index, dpi);
    return PageBands::white(white.width, white.height, white.rotated);
}

// A white back the size of its sheet's front, never turned.
DuplexSource::WhiteSize DuplexSource::whiteBack(std::int64_t index, double dpi) {
    const PageSizePt size = inner_->pageSizePt(frontOfBack(index));
    const double w = std::max(1.0, std::round(size.width / 72 * dpi));
    const double h = std::max(1.0, std::round(size.height / 72 * dpi));
    // The check comes before the casts, since converting a double beyond the integer's range is
    // undefined.
    GrayPage::checkSize(w, h);
    const auto wide = static_cast<std::int64_t>(w);
    const auto tall = static_cast<std::int64_t>(h);
    // A landscape back is stored on its side: width and height swap and the rotated flag is set.
    if (size.width > size.height)
        return {tall, wide, true};
    return {wide, tall, false};
}

void DuplexSource::close() {
    inner_->close();
}

std::shared_ptr<GrayPage> DuplexSource::turned180(const GrayPage& page, GrayPageMemory& memory) {
    const std::int64_t w = page.width;
    const std::int64_t h = page.height;
    auto turned = memory.unset(w, h, page.rotated);
    for (std::int64_t y = 0; y < h; ++y) {
        // Reading rows from the bottom and reversing each one amounts to a half turn. The source's
        // stride may exceed w, while the target's rows are packed.
        const std::uint8_t* from = page.row(h - 1 - y);
        std::uint8_t* to = turned->pixels.data() + y * w;
        std::reverse_copy(from, from + w, to);
    }
    return turned;
}

std::vector<std::int64_t> DuplexSource::reprint(const std::vector<std::int64_t>& pageNumbers) const {
    std::vector<std::int64_t> affected;
    const auto backs = static_cast<std::int64_t>(backOrder_.size());
    for (std::int64_t v : pageNumbers) {
        // Page numbers count from 1, so k is the 1-based place among the backs, and a front's
        // number gives k < 1. With 2 sheets, number 3 gives k = 1 and so sheet 1.
        const std::int64_t k = v - fronts();
        if (k >= 1 && k <= backs) {
            affected.push_back(backOrder_[static_cast<std::size_t>(k - 1)]);
        }
    }
    // Sorting restores sheet order and puts repeats side by side, as unique needs, so a back
    // reported twice selects its sheet once.
    std::sort(affected.begin(), affected.end());
    affected.erase(std::unique(affected.begin(), affected.end()), affected.end());

    std::vector<std::int64_t> pages;
    for (std::int64_t s : affected) {
        const DuplexSheet& sheet = sheets_[static_cast<std::size_t>(s)];
        if (sheet.back >= 0) {
            pages.push_back(sheet.front);
            pages.push_back(sheet.back);
        }
    }
    for (std::int64_t s : affected) {
        const DuplexSheet& sheet = sheets_[static_cast<std::size_t>(s)];
        if (sheet.back < 0) {
            pages.push_back(sheet.front);
        }
    }
    return pages;
}

std::int64_t DuplexSource::loneFronts(const std::vector<std::int64_t>& pageNumbers) {
    if (pageNumbers.size() < 2) {
        return 0;
    }
    const std::int64_t last = pageNumbers.back();
    // Reverse iterators measure the run from the end: {0, 1, 2, 2} gives 2, while {0, 1, 2} has a
    // run of 1 and gives 0.
    const auto run =
        std::find_if(pageNumbers.rbegin(), pageNumbers.rend(), [last](std::int64_t v) { return v != last; }) -
        pageNumbers.rbegin();
    return run >= 2 ? run : 0;
}

} // namespace vantrel
