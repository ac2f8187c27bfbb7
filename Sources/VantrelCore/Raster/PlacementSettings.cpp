/*
 * Converts the placement settings to and from JSON; one template serves both the plain and the
 * ordered JSON type, so the two readers accept the same input.
 */
#include "Raster/PlacementSettings.h"

#include <string>

namespace vantrel {

namespace {

constexpr std::string_view what = "placement settings";

template <class J> PlacementSettings decode(const J& json) {
    // The values are matched to the struct's fields by position, so this order must follow the
    // declaration, where shiftYMm comes before shiftXMm. Four neighbours are doubles, and swapping
    // two would still compile.
    return {requiredNumber(json, "printableLeftMm", what), requiredNumber(json, "printableTopMm", what),
            requiredNumber(json, "shiftYMm", what), requiredNumber(json, "shiftXMm", what),
            requiredInteger(json, "pageRows", what)};
}

} // namespace

nlohmann::ordered_json PlacementSettings::toJson() const {
    // The ordered type keeps keys as inserted, so these assignments fix the order in the output.
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["printableLeftMm"] = printableLeftMm;
    json["printableTopMm"] = printableTopMm;
    json["shiftYMm"] = shiftYMm;
    json["shiftXMm"] = shiftXMm;
    json["pageRows"] = pageRows;
    return json;
}

PlacementSettings PlacementSettings::fromJson(const Json& json) {
    return decode(json);
}

PlacementSettings PlacementSettings::fromJson(const nlohmann::ordered_json& json) {
    return decode(json);
}

} // namespace vantrel
