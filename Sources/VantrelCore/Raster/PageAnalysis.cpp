/*
 * Looks for ink in a frame along the four edges of a page and answers at the first find. One
 * overload reads a finished page in memory; the other has just the frame drawn, strip by strip,
 * into a reusable buffer. Both use the same frame width and the same size test, so they agree on
 * the same pixels.
 */
#include "Raster/PageAnalysis.h"

#include "Raster/DeviceGrid.h"

#include <algorithm>

namespace vantrel::PageAnalysis {

namespace {

bool hasInk(const std::uint8_t* p, std::int64_t count) {
    return std::any_of(p, p + count, [](std::uint8_t v) { return v < inkThreshold; });
}

} // namespace

bool isFullBleed(const std::uint8_t* pixels, std::int64_t width, std::int64_t height, std::int64_t stride,
                 double edgeMm) {
    const std::int64_t n = std::max<std::int64_t>(1, DeviceGrid::mmToPx(edgeMm));
    // Half the size is rounded up: a width of 7 gives 4, so an edge of 3 pixels passes and leaves
    // one column in the middle, while 4 is refused.
    if (n >= width / 2 + width % 2 || n >= height / 2 + height % 2) { // 2n >= size, no overflow
        return false;
    }
    for (std::int64_t y = 0; y < height; ++y) {
        const std::uint8_t* row = pixels + y * stride;
        if (y < n || y >= height - n) {
            if (hasInk(row, width)) {
                return true;
            }
        } else if (hasInk(row, n) || hasInk(row + width - n, n)) {
            return true;
        }
    }
    return false;
}

bool isFullBleed(std::int64_t width, std::int64_t height, double edgeMm, const DrawRect& draw,
                 HugePages::Buffer& scratch, std::int64_t stripRows) {
    const std::int64_t n = std::max<std::int64_t>(1, DeviceGrid::mmToPx(edgeMm));
    if (n >= width / 2 + width % 2 || n >= height / 2 + height % 2) { // as above
        return false;
    }
    // A strip of zero rows would keep the loop below from advancing.
    stripRows = std::max<std::int64_t>(1, stripRows);
    // Rows y ... y + h - 1 of columns x ... x + w - 1, a strip at a time.
    auto inked = [&](std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
        for (std::int64_t top = y; top < y + h; top += stripRows) {
            // The last strip is cut to what remains: 2500 rows in strips of 1024 go as 1024, 1024
            // and 452.
            const std::int64_t rows = std::min(stripRows, y + h - top);
            // Never made smaller: the band drawn after this check uses the same memory.
            scratch.atLeast(static_cast<std::size_t>(w * rows));
            draw(x, top, w, rows, scratch.data());
            // Rows are packed w bytes apart, without padding, so the strip is searched as one run.
            if (hasInk(scratch.data(), w * rows)) {
                return true;
            }
        }
        return false;
    };
    // The side pieces leave out the corners, which the top and bottom pieces cover. For 100 x 200
    // pixels and an edge of 10 they are 10 x 180 each.
    return inked(0, 0, width, n) || inked(0, height - n, width, n) || inked(0, n, n, height - 2 * n) ||
           inked(width - n, n, n, height - 2 * n);
}

} // namespace vantrel::PageAnalysis
