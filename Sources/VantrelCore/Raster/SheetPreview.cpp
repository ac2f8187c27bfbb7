/*
 * Counts the printed dots that fall in each cell of a shrunken sheet and turns the counts into
 * gray. make prepares the geometry, the placer and the rendered page, then calls onPaper. That
 * builds a table from row bytes to picture columns once, lets SheetRaster::forEachRow deliver the
 * printed rows, and adds up their dots through the table. Cancellation leaves as an exception from
 * inside the row callback, so no partial picture is returned.
 */
#include "Raster/SheetPreview.h"

#include "Base/Rounding.h"
#include "Raster/DeviceGrid.h"
#include "Raster/PageAnalysis.h"
#include "Raster/SheetRaster.h"
#include "Runtime/CancellationError.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace vantrel::SheetPreview {

namespace {

constexpr double mmPerInch = 25.4;

// An A4 width of 210 mm at 600 dpi is 4960.6, so 4961 pixels; a tiny size still gives 1.
std::int64_t sheetPixels(double mm) {
    return std::max<std::int64_t>(1,
                                  static_cast<std::int64_t>(roundHalfEven(mm / mmPerInch * DeviceGrid::dpi)));
}

// Bits of one row byte that fall on one picture column.
struct Run {
    std::int64_t column;
    std::uint8_t mask;
};

// Eight row bytes of paper (all bits white).
bool allPaper(const std::uint8_t* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word == ~std::uint64_t{0};
}

// An empty function means that the preview cannot be cancelled.
void checkAlive(const std::function<bool()>& alive) {
    if (alive && !alive()) {
        throw CancellationError();
    }
}

} // namespace

SheetImage onPaper(const GrayPage& page, const std::shared_ptr<const PagePlacer>& placer,
                   const PageGeometry& geometry, std::int64_t darkness, bool fullBleedFit,
                   double fullBleedMarginMm, std::int64_t maxHeight, const std::function<bool()>& alive) {
    const std::int64_t sheetW = sheetPixels(geometry.sheetWidthMm);
    const std::int64_t sheetH = sheetPixels(geometry.sheetHeightMm);
    // For A4, 7016 rows with maxHeight 900 give f = 8 and a picture of 621 x 877, whose last
    // column covers just one sheet pixel.
    const std::int64_t f = shrinkFactor(sheetH, maxHeight);
    const std::int64_t pw = (sheetW + f - 1) / f;
    const std::int64_t ph = (sheetH + f - 1) / f;
    std::vector<std::uint32_t> counts(static_cast<std::size_t>(pw * ph));

    // Each byte of a row split into runs of bits that fall on one picture column (bits off the
    // sheet in none), so a byte is counted with one popcount per run: one or two runs a byte
    // once the picture is shrunk by 8 or more.
    const std::int64_t stride = placer->stride();
    const std::int64_t x0 = placer->sourceXAtDevice0();
    const std::int64_t y0 = placer->sourceYAtDevice0();
    std::vector<Run> runs;
    // The runs of byte b are those from firstRun[b] up to firstRun[b + 1]; the extra entry closes
    // the last byte. A byte wholly off the sheet has an empty range.
    std::vector<std::uint32_t> firstRun(static_cast<std::size_t>(stride) + 1);
    for (std::int64_t b = 0; b < stride; ++b) {
        firstRun[static_cast<std::size_t>(b)] = static_cast<std::uint32_t>(runs.size());
        for (int bit = 0; bit < 8; ++bit) {
            // Bit 0 is the leftmost pixel, the highest bit of the byte. With x0 = 3 and f = 8,
            // byte 0 covers sheet columns 3 to 10 and splits into mask 0xF8 for picture column 0
            // and 0x07 for column 1.
            const std::int64_t sx = b * 8 + bit + x0;
            if (sx < 0 || sx >= sheetW) {
                continue;
            }
            const auto mask = static_cast<std::uint8_t>(0x80 >> bit);
            // The first condition stops a byte from extending the previous byte's last run, whose
            // mask belongs to other bits.
            if (runs.size() > firstRun[static_cast<std::size_t>(b)] && runs.back().column == sx / f) {
                runs.back().mask |= mask;
            } else {
                runs.push_back({sx / f, mask});
            }
        }
    }
    firstRun[static_cast<std::size_t>(stride)] = static_cast<std::uint32_t>(runs.size());

    SheetRaster::forEachRow(
        page, placer, darkness, fullBleedFit, fullBleedMarginMm,
        [&](std::int64_t y, const std::uint8_t* row) {
            // Asked before the off-sheet test, so rows outside the sheet can also stop the
            // preview.
            if (y % aliveEveryRows == 0) {
                checkAlive(alive);
            }
            const std::int64_t sy = y + y0;
            if (sy < 0 || sy >= sheetH) {
                return;
            }
            std::uint32_t* cells = counts.data() + (sy / f) * pw;
            for (std::int64_t b = 0; b < stride; ++b) {
                // Skips eight blank bytes at once. The bound keeps the 8-byte read within the row,
                // and the loop's own increment adds the eighth step.
                if (b % 8 == 0 && b + 8 <= stride && allPaper(row + b)) {
                    b += 7;
                    continue;
                }
                // A set bit is white paper, so the byte is inverted to make dots the set bits that
                // popcount counts.
                const auto dots = static_cast<std::uint8_t>(~row[b]);
                if (dots == 0) {
                    continue;
                }
                const std::uint32_t end = firstRun[static_cast<std::size_t>(b) + 1];
                for (std::uint32_t r = firstRun[static_cast<std::size_t>(b)]; r < end; ++r) {
                    cells[runs[r].column] +=
                        static_cast<std::uint32_t>(std::popcount<std::uint8_t>(dots & runs[r].mask));
                }
            }
        });

    Bytes pixels(static_cast<std::size_t>(pw * ph));
    for (std::int64_t py = 0; py < ph; ++py) {
        const std::int64_t cellH = std::min(f, sheetH - f * py);
        for (std::int64_t px = 0; px < pw; ++px) {
            // Edge cells are divided by their own area, so a fully covered narrow cell still
            // reaches 0. The 64-bit type leaves room for count * 255.
            const auto area = static_cast<std::uint64_t>(std::min(f, sheetW - f * px) * cellH);
            const std::uint64_t count = counts[static_cast<std::size_t>(py * pw + px)];
            // Rounds the dark share to the nearest step: 32 dots in an 8 x 8 cell give (8160 + 32)
            // / 64 = 128, and so gray 127.
            pixels[static_cast<std::size_t>(py * pw + px)] =
                static_cast<std::uint8_t>(255 - (count * 255 + area / 2) / area);
        }
    }
    // fullBleed is left false here; make sets it afterwards from the gray page.
    return SheetImage{pw,           ph,   std::move(pixels), geometry.sheetWidthMm, geometry.sheetHeightMm,
                      page.rotated, false};
}

SheetImage make(PageSource& source, std::int64_t index, const std::shared_ptr<const Halftone>& halftone,
                const PlacementSettings& settings, bool fullBleedFit, double fullBleedMarginMm,
                std::int64_t maxHeight, const std::function<bool()>& alive) {
    const PageSizePt size = source.pageSizePt(index);
    const PageGeometry geometry = PageGeometry::forPage(size.width, size.height);
    // Must exist before rendering, because the page is rendered for the printable area the placer
    // reports.
    const auto placer = std::make_shared<const PagePlacer>(halftone, settings, geometry);
    const std::shared_ptr<const GrayPage> page =
        SheetRaster::render(source, index, size, placer->printableArea());
    // Gives up right after rendering if the preview is no longer wanted, before the tables and
    // counters are set up.
    checkAlive(alive);
    SheetImage image = onPaper(*page, placer, geometry, halftone->darkness(), fullBleedFit, fullBleedMarginMm,
                               maxHeight, alive);
    // Judged on the gray page as rendered, so the answer does not depend on fullBleedFit or on the
    // halftone.
    image.fullBleed = PageAnalysis::isFullBleed(page->pixels.data(), page->width, page->height, page->stride,
                                                SheetRaster::fullBleedEdgeMm);
    return image;
}

} // namespace vantrel::SheetPreview
