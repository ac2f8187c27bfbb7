// The part of a sheet the printer's band reaches: the sheet less a margin on each side, in
// millimetres, in the page's own coordinates (the placement's shifts applied), so that a page
// pixel lying inside it is printed. A negative margin is band reaching beyond that edge of the
// sheet. All zero, the default, stands for a sheet whose band is not known: the whole sheet.
#pragma once

namespace vantrel {

struct PrintableArea {
    double leftMm = 0;
    double topMm = 0;
    double rightMm = 0;
    double bottomMm = 0;

    // Left and right, and top and bottom, exchanged: the same area on the sheet turned by 180 degrees.
    constexpr PrintableArea turned180() const { return {rightMm, bottomMm, leftMm, topMm}; }

    friend bool operator==(const PrintableArea&, const PrintableArea&) = default;
};

} // namespace vantrel
