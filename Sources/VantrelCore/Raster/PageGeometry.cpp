/*
 * Derives a sheet's band width and row count from its size in points, with near-A4 sizes snapped
 * to one constant and other sizes clamped to the device grid.
 */
#include "Raster/PageGeometry.h"

#include "Raster/DeviceGrid.h"

#include <algorithm>
#include <cmath>

namespace vantrel {

PageGeometry PageGeometry::forPage(double widthPt, double heightPt) {
    const double s = std::min(widthPt, heightPt);
    const double l = std::max(widthPt, heightPt);
    if (std::abs(s - 595.3) < 3 && std::abs(l - 841.9) < 3) {
        return a4();
    }
    // A sheet of 420 by 595 points gives 3500 - 225 = 3275, cut to 3272 columns.
    const std::int64_t f = DeviceGrid::roundHalfEven(600 * (s / 72));
    const std::int64_t d = f < 16 + bandLossPx ? 0 : f - bandLossPx; // any d below 16 gives 8
    const std::int64_t width = std::clamp<std::int64_t>(d / 8 * 8, 8, DeviceGrid::widthPx);
    const double rowsExact = std::floor(600 * (l / 72));
    // A NaN passes through std::clamp, and casting it to an integer is undefined.
    const std::int64_t rows = std::isnan(rowsExact)
                                  ? 8
                                  : static_cast<std::int64_t>(std::clamp<double>(
                                        rowsExact, 8, static_cast<double>(DeviceGrid::maxRows)));
    return {width, rows, s / 72 * 25.4, l / 72 * 25.4};
}

} // namespace vantrel
