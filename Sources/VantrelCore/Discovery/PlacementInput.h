// The six numbers of the placement settings as the user types them, and the log
// line of a saved set.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vantrel {

struct PlacementInput {
    double shiftY = 0;          // mm, -30...30: vertical shift of the printed band
    double shiftX = 0;          // mm, -30...30: horizontal shift
    int white = 255;            // 128...255: white point handed to the halftone
    double left = 0;            // mm, -30...30: printable left edge
    double top = 0;             // mm, -30...30: printable top edge
    double fullBleedMargin = 0; // mm, 0...30: margin of an edge-to-edge fit

    bool operator==(const PlacementInput&) const = default;

    // Exactly six texts in the order of the fields. Decimal fields take a decimal
    // comma and an exponent; white is a whole number. Spaces and tabs around a
    // text are ignored. Any unreadable, infinite or out-of-range field gives none;
    // nothing is clamped.
    static std::optional<PlacementInput> parse(const std::vector<std::string>& texts);

    // "settings: shiftY=1.5 shiftX=0.0 left=3.0 top=4.25 white=200 darkness=-1 fullbleed=true/2.0mm"
    std::string logLine(int darkness, bool fullBleed) const;
};

} // namespace vantrel
