#include "Raster/PageOrder.h"

#include <algorithm>

namespace vantrel::PageOrder {

namespace {

// Half of maxSheets, rounded up: from here on two copies no longer fit.
constexpr std::int64_t oneCopyFrom = 32768;

} // namespace

std::int64_t maxCopiesFor(std::int64_t sheetsPerCopy) {
    if (sheetsPerCopy >= oneCopyFrom) {
        return 1;
    }
    return std::min(maxCopies, maxSheets / std::max<std::int64_t>(1, sheetsPerCopy));
}

std::int64_t clampCopies(std::int64_t copies, std::int64_t sheetsPerCopy) {
    if (sheetsPerCopy >= oneCopyFrom) {
        return 1;
    }
    return std::min(std::max<std::int64_t>(1, copies), maxCopiesFor(sheetsPerCopy));
}

} // namespace vantrel::PageOrder
