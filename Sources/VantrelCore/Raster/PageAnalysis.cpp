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

} // namespace vantrel::PageAnalysis
