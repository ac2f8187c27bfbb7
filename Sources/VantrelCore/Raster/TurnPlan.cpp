/*
 * Settles the turn first, since the content's sides are swapped by it before they are compared
 * with the sheet.
 */
#include "Raster/TurnPlan.h"

#include <algorithm>
#include <cmath>

namespace vantrel {

TurnPlan TurnPlan::plan(double w, double h, std::optional<Paper> paper, PageTurn turn) {
    TurnPlan p;
    switch (turn) {
    case PageTurn::automatic:
        p.rotate = w > h;
        break;
    case PageTurn::portrait:
        p.rotate = false;
        break;
    case PageTurn::landscape:
        p.rotate = true;
        break;
    }
    p.contentWPt = p.rotate ? h : w;
    p.contentHPt = p.rotate ? w : h;
    if (paper) {
        p.sheetWPt = Papers::widthPt(*paper);
        p.sheetHPt = Papers::heightPt(*paper);
    } else {
        p.sheetWPt = std::min(w, h);
        p.sheetHPt = std::max(w, h);
    }
    p.actual = std::abs(p.contentWPt - p.sheetWPt) < slack && std::abs(p.contentHPt - p.sheetHPt) < slack;
    return p;
}

double TurnPlan::scale() const {
    if (actual) {
        return 1;
    }
    // The smaller ratio keeps both sides on the sheet: 612 x 792 content on 595 x 842 gives
    // min(0.972, 1.063) = 0.972.
    return std::min(sheetWPt / contentWPt, sheetHPt / contentHPt);
}

} // namespace vantrel
