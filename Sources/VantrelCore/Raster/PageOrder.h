// Limits on the copies of one job: 1 to 999 copies, and copies times the sheets of one
// copy within 65535 (what the printer counts).
#pragma once

#include <cstdint>

namespace vantrel::PageOrder {

inline constexpr std::int64_t maxCopies = 999;
inline constexpr std::int64_t maxSheets = 65535;

// The most copies a job with `sheetsPerCopy` sheets a copy may have: 1 from 32768 sheets on.
std::int64_t maxCopiesFor(std::int64_t sheetsPerCopy);
// `copies` brought into 1 ... maxCopiesFor(sheetsPerCopy).
std::int64_t clampCopies(std::int64_t copies, std::int64_t sheetsPerCopy);

} // namespace vantrel::PageOrder
