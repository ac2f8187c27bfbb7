// The printer's device grid: a band of fixed width, 600 dots per inch, one bit per dot.
#pragma once

#include <cstdint>

namespace vantrel::DeviceGrid {

inline constexpr std::int64_t dpi = 600;              // every print rendering uses it
inline constexpr std::int64_t widthPx = 4736;         // widest band
inline constexpr std::int64_t stride = 592;           // bytes of one band row (4736 / 8)
inline constexpr std::int64_t a4HeightPx = 7015;      // rows of an A4 page
inline constexpr std::int64_t maxRows = 7100;         // most rows a page may have
inline constexpr std::int64_t maxBytesPerLine = 5120; // most bytes of one device line
inline constexpr double widthMm = 200.49066666666667; // the widest band in millimetres
inline constexpr double a4WidthMm = 210;
inline constexpr double a4HeightMm = 297;

// Millimetres to whole pixels: mm * 600 / 25.4, halves to even. Lengths beyond the
// 64-bit range saturate and a NaN gives 0; callers pass real margins and sizes.
std::int64_t mmToPx(double mm);

// A double to a whole number, halves to even, saturating at the 64-bit limits (NaN: 0).
std::int64_t roundHalfEven(double value);

} // namespace vantrel::DeviceGrid
