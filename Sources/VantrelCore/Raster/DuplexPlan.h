// Pairing a document's pages into sheets for manual two-sided printing.
#pragma once

#include <cstdint>
#include <vector>

namespace vantrel {

// One sheet: the page on its front and the page on its back (-1: none).
struct DuplexSheet {
    std::int64_t front = 0;
    std::int64_t back = -1;

    friend bool operator==(const DuplexSheet&, const DuplexSheet&) = default;
};

namespace DuplexPlan {

// The backs are printed from the last sheet to the first.
inline constexpr bool backsReversed = true;

// Pages 0/1, 2/3 ... of every copy (at least one), copy after copy; an odd page count
// leaves the last sheet of each copy without a back.
std::vector<DuplexSheet> sheets(std::int64_t pageCount, std::int64_t copies);
// Sheet indexes in the order their backs print: n - 1, n - 2 ... 0.
std::vector<std::int64_t> backSheets(std::int64_t sheetCount);
// True when at least one page is not landscape; false for none or all landscape.
bool turnBacks(const std::vector<bool>& landscape);

} // namespace DuplexPlan

} // namespace vantrel
