// The preview of a printed sheet: the rows of printing (placement, full-bleed fitting,
// stroke weight, halftone dots), each picture pixel the share of the printed dots in its
// cell of the sheet. Only dots that fall on the sheet count, so areas the band does not
// reach stay paper white and a page's cut edges show.
//
// Runs on the caller's thread (the window's preview thread). `alive` is asked before the
// row loop and then every 256 rows; when it answers false the preview stops with
// CancellationError. Holds the page's gray pixels and one counter per picture pixel.
#pragma once

#include "Raster/GrayPage.h"
#include "Raster/Halftone.h"
#include "Raster/PageGeometry.h"
#include "Raster/PagePlacer.h"
#include "Raster/PageSource.h"
#include "Raster/PlacementSettings.h"
#include "Raster/SheetImage.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace vantrel::SheetPreview {

// How often the row loop asks `alive`.
inline constexpr std::int64_t aliveEveryRows = 256;

// The picture of `page` (rendered at 600 dpi) on the sheet of `geometry`, at most
// `maxHeight` pixels high (below 1 counts as 1), shrunk by a whole factor.
SheetImage onPaper(const GrayPage& page, const std::shared_ptr<const PagePlacer>& placer,
                   const PageGeometry& geometry, std::int64_t darkness, bool fullBleedFit,
                   double fullBleedMarginMm, std::int64_t maxHeight, const std::function<bool()>& alive);

// Renders page `index` of `source` at 600 dpi and previews it as it would print with
// `halftone` and `settings`. The source's errors pass through; a page too large to render
// fails with RenderError "page too large" before the source is asked.
SheetImage make(PageSource& source, std::int64_t index, const std::shared_ptr<const Halftone>& halftone,
                const PlacementSettings& settings, bool fullBleedFit, double fullBleedMarginMm,
                std::int64_t maxHeight, const std::function<bool()>& alive);

} // namespace vantrel::SheetPreview
