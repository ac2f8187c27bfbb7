// Band width and rows of one sheet at 600 dpi.
#pragma once

#include <cstdint>

namespace vantrel {

struct PageGeometry {
    std::int64_t widthPx = 4736; // a multiple of 8, 8 ... 4736
    std::int64_t rows = 7015;    // 8 ... 7100
    double sheetWidthMm = 210;   // the sheet's shorter side
    double sheetHeightMm = 297;  // the sheet's longer side

    // Pixels by which the band of a sheet other than A4 is narrower than the sheet,
    // before rounding down to a multiple of 8.
    static constexpr std::int64_t bandLossPx = 225;

    static constexpr PageGeometry a4() { return {4736, 7015, 210, 297}; }

    // The geometry of a sheet given in points, either orientation. A sheet within
    // 3 points of A4 in both directions is exactly `a4()`.
    static PageGeometry forPage(double widthPt, double heightPt);

    constexpr std::int64_t stride() const { return widthPx / 8; }

    friend bool operator==(const PageGeometry&, const PageGeometry&) = default;
};

} // namespace vantrel
