/*
 * Takes a page through placement and halftoning one device row at a time and hands each finished
 * row to the caller's callback. The layout is settled first, the full-bleed check choosing between
 * fitting the page and printing it at actual size. The row loop then asks a function for the
 * source rows behind each device row. That function stands for a page held whole, one drawn in
 * bands into a reused buffer, or rows drawn beforehand, so one loop serves all three. Parts of one
 * page must share one layout.
 */
#include "Raster/SheetRaster.h"

#include "Raster/DeviceGrid.h"
#include "Raster/PageAnalysis.h"
#include "Raster/RenderError.h"
#include "Raster/StrokeWeight.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace vantrel::SheetRaster {

namespace {

// The rows of a page drawn in bands that the device rows read, drawn a band at a time as they
// are first asked for. The rows still asked for when a band runs out move to the top, the next
// band is drawn after them.
class BandWindow {
public:
    // The two rows beyond bandRows leave room for rows carried over: a refill that keeps two still
    // draws 130 - 2 = 128 new ones.
    BandWindow(PageBands& page, HugePages::Buffer& memory)
        : page_(page), memory_(memory), capacity_(std::min(page.height(), bandRows + 2)) {
        // Only ever grown (the rows are drawn before they are read): the memory one page's
        // bands were drawn in serves the next page's without a fault.
        memory_.atLeast(static_cast<std::size_t>(capacity_ * page.width()));
    }

    // The span must fit in capacity_ rows. The result points into the shared buffer and holds only
    // until the next call, since a refill moves and overwrites the rows; first_ tells which page
    // row the buffer starts with.
    PagePlacer::PageRows rows(const PagePlacer::RowSpan& span) {
        if (span.first < first_ || span.last >= first_ + count_)
            fill(span);
        return {memory_.data(), page_.width(), first_};
    }

private:
    // With rows 0 ... 129 of a 1000-row page held, a request for 129 ... 130 moves row 129 to the
    // top and draws min(130 - 1, 1000 - 130) = 129 rows from 130 on, so 129 ... 258 are held.
    void fill(const PagePlacer::RowSpan& span) {
        const std::int64_t width = page_.width();
        std::int64_t kept = 0;
        // A span that starts before the window or past its end keeps nothing, and the band is
        // drawn anew from span.first. Going backwards can happen: the stroke weight, starting a
        // part at row 100, asks for 100, 99, 101 and 98.
        if (span.first >= first_ && span.first < first_ + count_) {
            kept = first_ + count_ - span.first;
            // The ranges overlap when more than half the rows are kept, hence memmove. first_ must
            // still be the old one here.
            std::memmove(memory_.data(), memory_.data() + (span.first - first_) * width,
                         static_cast<std::size_t>(kept * width));
        }
        first_ = span.first;
        const std::int64_t from = first_ + kept;
        // The last band is cut at the page's foot; zero or less draws nothing and counts as no
        // rows.
        const std::int64_t rows = std::min(capacity_ - kept, page_.height() - from);
        if (rows > 0 && width > 0)
            page_.draw(0, from, width, rows, memory_.data() + kept * width);
        count_ = kept + std::max<std::int64_t>(rows, 0);
    }

    PageBands& page_;
    HugePages::Buffer& memory_;
    std::int64_t capacity_;
    std::int64_t first_ = 0;
    std::int64_t count_ = 0;
};

using RowsFor = StrokeWeight::RowsFor;

// Device rows first ... end - 1 of a placed page whose source rows `rowsFor` gives.
void rowLoop(const std::shared_ptr<const PagePlacer>& placer, const PagePlacer::Layout& layout,
             std::int64_t darkness, const RowsFor& rowsFor, std::int64_t first, std::int64_t end,
             const RowBody& body) {
    // Sized for the widest band, once per page.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(DeviceGrid::stride));
    std::vector<std::uint8_t> gray(static_cast<std::size_t>(DeviceGrid::widthPx));
    std::optional<StrokeWeight> stroke;
    // One StrokeWeight lives for the whole loop, so that neighbour rows placed for one device row
    // serve the next ones.
    if (darkness != 0) {
        stroke.emplace(placer, rowsFor, layout, darkness);
    }
    for (std::int64_t y = first; y < end; ++y) {
        if (stroke) {
            stroke->produceRow(y, row.data());
        } else {
            placer->produceRow(rowsFor(y), layout, y, row.data(), gray.data());
        }
        body(y, row.data());
    }
}

} // namespace

std::shared_ptr<const GrayPage> render(PageSource& source, std::int64_t index, PageSizePt size,
                                       const PrintableArea& printable) {
    // Points become pixels: 612 x 792 points give 612 / 72 * 600 = 5100 by 6600.
    GrayPage::checkSize(size.width / 72 * DeviceGrid::dpi, size.height / 72 * DeviceGrid::dpi);
    std::shared_ptr<const GrayPage> page = source.renderGrayWithin(index, DeviceGrid::dpi, printable);
    if (!page) {
        throw RenderError("the page source gave no page");
    }
    return page;
}

std::unique_ptr<PageBands> bands(PageSource& source, std::int64_t index, PageSizePt size,
                                 const PrintableArea& printable) {
    GrayPage::checkSize(size.width / 72 * DeviceGrid::dpi, size.height / 72 * DeviceGrid::dpi);
    std::unique_ptr<PageBands> page = source.bandsWithin(index, DeviceGrid::dpi, printable);
    if (!page) {
        throw RenderError("the page source gave no page");
    }
    return page;
}

void forEachRow(const GrayPage& page, const std::shared_ptr<const PagePlacer>& placer, std::int64_t darkness,
                bool fullBleedFit, double fullBleedMarginMm, const RowBody& body) {
    const std::uint8_t* pixels = page.pixels.data();
    const bool fullBleed = fullBleedFit && PageAnalysis::isFullBleed(pixels, page.width, page.height,
                                                                     page.stride, fullBleedEdgeMm);
    const PagePlacer::Layout layout = placer->plan(
        page.width, page.height, fullBleed ? PlaceMode::fit : PlaceMode::actual, fullBleedMarginMm);
    // A view, not a copy: each device row is given the whole page, counted from page row 0, so the
    // page must outlive the loop.
    const PagePlacer::PageRows whole{pixels, page.stride, 0};
    rowLoop(
        placer, layout, darkness, [whole](std::int64_t) { return whole; }, 0, placer->geometry().rows, body);
}

void forEachRow(PageBands& page, const std::shared_ptr<const PagePlacer>& placer, std::int64_t darkness,
                bool fullBleedFit, double fullBleedMarginMm, HugePages::Buffer& memory, const RowBody& body) {
    if (const GrayPage* whole = page.held()) {
        forEachRow(*whole, placer, darkness, fullBleedFit, fullBleedMarginMm, body);
        return;
    }
    // Both steps use `memory`: the edges drawn for the check are done with before the band window,
    // which starts out empty, draws over them.
    const PagePlacer::Layout placed = layout(page, *placer, fullBleedFit, fullBleedMarginMm, memory);
    forRows(page, placer, placed, darkness, 0, placer->geometry().rows, memory, body);
}

PagePlacer::Layout layout(PageBands& page, const PagePlacer& placer, bool fullBleedFit,
                          double fullBleedMarginMm, HugePages::Buffer& memory) {
    bool fullBleed = false;
    if (const GrayPage* whole = page.held())
        fullBleed = fullBleedFit && PageAnalysis::isFullBleed(whole->pixels.data(), whole->width,
                                                              whole->height, whole->stride, fullBleedEdgeMm);
    else if (fullBleedFit) {
        // The memory the band window needs (see BandWindow) at once: the edges are drawn where
        // the bands are drawn next, and a buffer grown by the window's two rows more would be
        // mapped and touched anew.
        memory.atLeast(static_cast<std::size_t>(std::min(page.height(), bandRows + 2) * page.width()));
        fullBleed = PageAnalysis::isFullBleed(
            page.width(), page.height(), fullBleedEdgeMm,
            [&page](std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, std::uint8_t* out) {
                page.draw(x, y, w, h, out);
            },
            memory, bandRows);
    }
    return placer.plan(page.width(), page.height(), fullBleed ? PlaceMode::fit : PlaceMode::actual,
                       fullBleedMarginMm);
}

void forRows(PageBands& page, const std::shared_ptr<const PagePlacer>& placer,
             const PagePlacer::Layout& layout, std::int64_t darkness, std::int64_t first, std::int64_t end,
             HugePages::Buffer& memory, const RowBody& body) {
    if (const GrayPage* whole = page.held()) {
        const PagePlacer::PageRows rows{whole->pixels.data(), whole->stride, 0};
        rowLoop(
            placer, layout, darkness, [rows](std::int64_t) { return rows; }, first, end, body);
        return;
    }
    BandWindow window(page, memory);
    const PagePlacer* p = placer.get();
    // A device row that reads no page row gets empty rows and leaves the window as it is. The
    // lambda refers to the window and the layout, so both must outlive rowLoop, whose StrokeWeight
    // keeps a copy of the lambda.
    rowLoop(
        placer, layout, darkness,
        [&window, &layout, p](std::int64_t y) {
            const auto span = p->sourceRows(layout, y);
            return span ? window.rows(*span) : PagePlacer::PageRows{};
        },
        first, end, body);
}

std::optional<PagePlacer::RowSpan> sourceRows(const PagePlacer& placer, const PagePlacer::Layout& layout,
                                              std::int64_t first, std::int64_t end) {
    // The stroke weight reads two rows above a device row and one below it.
    std::optional<PagePlacer::RowSpan> all;
    // For first 100 and end 200 this looks at device rows 98 ... 200, cut to the band. The
    // darkness is not known here, so the neighbours count even when the stroke weight will not
    // run.
    for (std::int64_t y = std::max<std::int64_t>(first - 2, 0); y < std::min(end + 1, placer.geometry().rows);
         ++y) {
        const std::optional<PagePlacer::RowSpan> span = placer.sourceRows(layout, y);
        if (!span)
            continue;
        // The first span found starts the union and later ones widen it, so the spans may come in
        // either order.
        if (!all)
            all = span;
        all->first = std::min(all->first, span->first);
        all->last = std::max(all->last, span->last);
    }
    return all;
}

void forRows(const PagePlacer::PageRows& rows, const std::shared_ptr<const PagePlacer>& placer,
             const PagePlacer::Layout& layout, std::int64_t darkness, std::int64_t first, std::int64_t end,
             const RowBody& body) {
    const PagePlacer* p = placer.get();
    rowLoop(
        placer, layout, darkness,
        [rows, &layout, p](std::int64_t y) {
            return p->sourceRows(layout, y) ? rows : PagePlacer::PageRows{};
        },
        first, end, body);
}

} // namespace vantrel::SheetRaster
