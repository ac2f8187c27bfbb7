/*
 * Shrinks a gray picture by a whole factor in two passes: the first adds every source pixel to the
 * sum of its cell, the second divides each sum by the number of pixels the cell really holds.
 */
#include "Raster/SheetImage.h"

#include <algorithm>
#include <vector>

namespace vantrel {

std::int64_t shrinkFactor(std::int64_t size, std::int64_t maxSize) {
    maxSize = std::max<std::int64_t>(1, maxSize);
    // Rounds the division up: 1000 pixels into 300 give 1299 / 300 = 4, and so 250 pixels. A size
    // of 0 gives 1.
    return std::max<std::int64_t>(1, (size + maxSize - 1) / maxSize);
}

SheetImage SheetImage::shrink(std::int64_t maxHeight) const {
    // The height alone sets the factor; the width is divided by the same one to keep the
    // proportions, and may stay large.
    const std::int64_t f = shrinkFactor(height, maxHeight);
    if (f < 2) {
        return *this;
    }
    const std::int64_t w = (width + f - 1) / f;
    const std::int64_t h = (height + f - 1) / f;
    std::vector<std::uint32_t> sums(static_cast<std::size_t>(w * h));
    for (std::int64_t y = 0; y < height; ++y) {
        std::uint32_t* sumRow = sums.data() + (y / f) * w;
        const std::uint8_t* row = pixels.data() + y * width;
        for (std::int64_t x = 0; x < width; ++x) {
            sumRow[x / f] += row[x];
        }
    }
    Bytes out(static_cast<std::size_t>(w * h));
    for (std::int64_t y = 0; y < h; ++y) {
        const std::int64_t cellH = std::min(f, height - y * f);
        for (std::int64_t x = 0; x < w; ++x) {
            // Cells at the right and bottom edges can be smaller: a width of 10 with f = 4 gives
            // columns of 4, 4 and 2 pixels. Dividing by f * f would darken them. Adding n / 2
            // rounds to the nearest value.
            const auto n = static_cast<std::uint32_t>(std::min(f, width - x * f) * cellH);
            out[static_cast<std::size_t>(y * w + x)] =
                static_cast<std::uint8_t>((sums[static_cast<std::size_t>(y * w + x)] + n / 2) / n);
        }
    }
    return SheetImage{w, h, std::move(out), sheetWidthMm, sheetHeightMm, turned, fullBleed};
}

} // namespace vantrel
