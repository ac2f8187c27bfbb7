// Where one printer puts its band on the sheet, in millimetres.
#pragma once

#include "Base/Json.h"

#include <cstdint>

namespace vantrel {

struct PlacementSettings {
    double printableLeftMm = 5.8; // left edge of an A4 sheet to the band's first pixel
    double printableTopMm = 0.3;  // top edge of the sheet to the first row
    double shiftYMm = 2.0;        // positive moves the content down the sheet
    double shiftXMm = 0;          // positive moves the content to the right
    std::int64_t pageRows = 7015; // rows of a page when no geometry is given

    // {"printableLeftMm", "printableTopMm", "shiftYMm", "shiftXMm", "pageRows"}, in that order.
    nlohmann::ordered_json toJson() const;
    // Requires all five keys: numbers, and an integer for "pageRows"; throws JsonError otherwise.
    static PlacementSettings fromJson(const Json& json);
    static PlacementSettings fromJson(const nlohmann::ordered_json& json);

    friend bool operator==(const PlacementSettings&, const PlacementSettings&) = default;
};

} // namespace vantrel
