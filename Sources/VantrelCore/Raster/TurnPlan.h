// Whether one page's content is turned a quarter turn on its sheet and whether it prints
// at actual size or scaled to the sheet.
#pragma once

#include "Raster/PageTurn.h"
#include "Raster/Paper.h"

#include <optional>

namespace vantrel {

struct TurnPlan {
    // Content within this many points of the sheet in both directions prints at actual size.
    static constexpr double slack = 1.5;

    bool rotate = false;   // the content is turned a quarter turn
    bool actual = false;   // printed at actual size
    double contentWPt = 0; // the content as it stands on the sheet
    double contentHPt = 0;
    double sheetWPt = 0; // the sheet, portrait
    double sheetHPt = 0;

    // `w` x `h` points of content (both above 0) on `paper`, or on a sheet of the content's
    // own size standing upright when there is no paper. `automatic` turns landscape content
    // upright, `portrait` never turns, `landscape` always does.
    static TurnPlan plan(double w, double h, std::optional<Paper> paper, PageTurn turn);

    // Sheet points per content point: 1 at actual size, else the content fitted to the sheet.
    double scale() const;

    friend bool operator==(const TurnPlan&, const TurnPlan&) = default;
};

} // namespace vantrel
