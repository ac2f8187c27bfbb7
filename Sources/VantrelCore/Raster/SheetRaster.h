// The row loop of printing: a rendered page placed on the printer's band, with the stroke
// weight and the halftone, one device row at a time. The page encoder codes the rows; the
// sheet preview counts their dots.
#pragma once

#include "Base/Bytes.h"
#include "Raster/GrayPage.h"
#include "Raster/HugePages.h"
#include "Raster/PageBands.h"
#include "Raster/PagePlacer.h"
#include "Raster/PageSource.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace vantrel::SheetRaster {

// The edge within which ink makes a page full bleed.
inline constexpr double fullBleedEdgeMm = 3;
// The rows of a page drawn at once when it is drawn in bands: fewer cost more in drawing
// (every band passes over the whole page's content), more cost memory and the cache: a band of
// 128 rows of an A4 page (some 640 KB) is still in the core's own cache as it is halftoned, and
// pages coded at once do not crowd each other out of the shared one.
inline constexpr std::int64_t bandRows = 128;

// Page `index` of `source`, of sheet `size`, rendered at 600 dpi for a band that reaches
// `printable` of the sheet (PagePlacer::printableArea()). A page larger than GrayPage::maxPixels
// fails with RenderError "page too large" before the source is asked, a source that gives no
// page with RenderError; the source's own errors pass through.
std::shared_ptr<const GrayPage> render(PageSource& source, std::int64_t index, PageSizePt size,
                                       const PrintableArea& printable);
// The same page to be drawn in bands (PageSource::bandsWithin()), with the same checks.
std::unique_ptr<PageBands> bands(PageSource& source, std::int64_t index, PageSizePt size,
                                 const PrintableArea& printable);

// One device row: its number and placer->stride() bytes, bit 1 white, the leftmost pixel in
// the most significant bit. The bytes are valid during the call only.
using RowBody = std::function<void(std::int64_t y, const std::uint8_t* row)>;

// Calls `body` for device rows 0 ... rows - 1 of the placer's band, in order. A full-bleed
// page (when `fullBleedFit` is set) is fitted inside `fullBleedMarginMm`, any other page
// placed at actual size; a non-zero `darkness` runs the stroke weight. Whatever `body`
// throws stops the loop and passes through.
void forEachRow(const GrayPage& page, const std::shared_ptr<const PagePlacer>& placer, std::int64_t darkness,
                bool fullBleedFit, double fullBleedMarginMm, const RowBody& body);
// The same rows, byte for byte, for a page drawn band by band as the rows need it: the
// full-bleed check draws only the page's edges, and no more than bandRows + 2 rows of the page
// are held at once, in `memory` (kept by the caller from page to page). A page held whole
// (PageBands::held()) is read where it is.
void forEachRow(PageBands& page, const std::shared_ptr<const PagePlacer>& placer, std::int64_t darkness,
                bool fullBleedFit, double fullBleedMarginMm, HugePages::Buffer& memory, const RowBody& body);

// The same in parts, for several threads drawing the rows of one page at once: the layout the
// page is placed with (the full-bleed check draws the page's edges, in `memory`), then device
// rows first ... end - 1 of it, as forEachRow gives them, each part with a drawer of the page
// of its own (PageBands::another()) or the page itself, and memory of its own.
PagePlacer::Layout layout(PageBands& page, const PagePlacer& placer, bool fullBleedFit,
                          double fullBleedMarginMm, HugePages::Buffer& memory);
void forRows(PageBands& page, const std::shared_ptr<const PagePlacer>& placer,
             const PagePlacer::Layout& layout, std::int64_t darkness, std::int64_t first, std::int64_t end,
             HugePages::Buffer& memory, const RowBody& body);
// The page's rows that device rows first ... end - 1 read (the stroke weight's neighbours
// included); nothing when they read none.
std::optional<PagePlacer::RowSpan> sourceRows(const PagePlacer& placer, const PagePlacer::Layout& layout,
                                              std::int64_t first, std::int64_t end);
// Device rows first ... end - 1 from the page's rows in `rows`, which hold at least those
// sourceRows() names.
void forRows(const PagePlacer::PageRows& rows, const std::shared_ptr<const PagePlacer>& placer,
             const PagePlacer::Layout& layout, std::int64_t darkness, std::int64_t first, std::int64_t end,
             const RowBody& body);

} // namespace vantrel::SheetRaster
