#include "Raster/BlueNoise.h"

namespace vantrel::BlueNoise {

const std::array<std::int32_t, n * n>& ranks() {
    static const std::array<std::int32_t, n* n> values = {
#include "Raster/BlueNoiseRanks.inc"
    };
    return values;
}

const std::array<std::int32_t, n * n>& table() {
    // A function-local static is initialised exactly once, even with threads racing.
    static const std::array<std::int32_t, n* n> values = [] {
        std::array<std::int32_t, n * n> thresholds{};
        for (int i = 0; i < n * n; ++i) {
            thresholds[i] = ranks()[i] * 255 / (n * n);
        }
        return thresholds;
    }();
    return values;
}

} // namespace vantrel::BlueNoise
