#include "Raster/DeviceGrid.h"

#include <cmath>
#include <limits>

namespace vantrel::DeviceGrid {

std::int64_t roundHalfEven(double value) {
    const double rounded = std::nearbyint(value);
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    constexpr double limit = 9223372036854775808.0;
    if (std::isnan(rounded)) {
        return 0;
    }
    if (rounded >= limit) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (rounded < -limit) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(rounded);
}

std::int64_t mmToPx(double mm) {
    return roundHalfEven(mm * 600 / 25.4);
}

} // namespace vantrel::DeviceGrid
