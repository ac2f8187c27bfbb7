/*
 * Splits pages into front and back pairs, lists the sheets backwards for printing their backs, and
 * decides from the pages' orientations whether backs are turned.
 */
#include "Raster/DuplexPlan.h"

#include <algorithm>

namespace vantrel::DuplexPlan {

std::vector<DuplexSheet> sheets(std::int64_t pageCount, std::int64_t copies) {
    std::vector<DuplexSheet> result;
    const std::int64_t rounds = std::max<std::int64_t>(1, copies);
    if (pageCount > 0) {
        // Rounds up for an odd count: 3 pages and 2 copies give 2 * 2 = 4 sheets. The guard keeps
        // a negative count from becoming a huge size.
        result.reserve(static_cast<std::size_t>(rounds * ((pageCount + 1) / 2)));
    }
    for (std::int64_t copy = 0; copy < rounds; ++copy) {
        for (std::int64_t j = 0; j < pageCount; j += 2) {
            result.push_back({j, j + 1 < pageCount ? j + 1 : -1});
        }
    }
    return result;
}

std::vector<std::int64_t> backSheets(std::int64_t sheetCount) {
    std::vector<std::int64_t> order;
    for (std::int64_t s = sheetCount - 1; s >= 0; --s) {
        order.push_back(s);
    }
    return order;
}

bool turnBacks(const std::vector<bool>& landscape) {
    return std::any_of(landscape.begin(), landscape.end(), [](bool l) { return !l; });
}

} // namespace vantrel::DuplexPlan
