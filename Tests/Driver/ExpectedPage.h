// The page the printer should receive, worked out by the test from the pieces of the page
// pipeline: the page source's sheet at 600 dpi drawn for the band of its sheet, placed on that band and
// halftoned with the app's print settings. Compared bit for bit with what the printer emulator decoded, it
// checks the whole road between them (document hand-over, page choice, coding, compression).
#pragma once

#include "Base/Bytes.h"
#include "Jobs/PrintSettings.h"
#include "Raster/Halftone.h"
#include "Raster/PageGeometry.h"
#include "Raster/PagePlacer.h"
#include "Raster/PageSource.h"
#include "Raster/SheetRaster.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace vantrel::test {

// Rows of the band, one bit a pixel, 1 white (as EmulatedPage::bits). Without stroke
// weight, so the settings' darkness must be 0.
inline Bytes expectedBits(PageSource& source, std::int64_t index, const PrintSettings& settings) {
    if (settings.darkness != 0)
        throw std::invalid_argument("expectedBits: darkness 0 only");
    const PageSizePt size = source.pageSizePt(index);
    const PageGeometry g = PageGeometry::forPage(size.width, size.height);
    const auto halftone = std::make_shared<const Halftone>(settings.whitePoint, 0, settings.darkness);
    const PagePlacer placer(halftone, settings.placement, g);
    const auto page = SheetRaster::render(source, index, size, placer.printableArea());
    const auto layout =
        placer.plan(page->width, page->height, PagePlacer::modeFor(*page, settings.fullBleedFit),
                    settings.fullBleedMarginMm);
    Bytes bits(static_cast<std::size_t>(g.stride() * g.rows));
    std::vector<std::uint8_t> gray(static_cast<std::size_t>(g.widthPx));
    for (std::int64_t y = 0; y < g.rows; ++y)
        placer.produceRow(page->pixels.data(), page->stride, layout, y, bits.data() + y * g.stride(),
                          gray.data());
    return bits;
}

} // namespace vantrel::test
