#include "Raster/PlacementSettings.h"

#include <cmath>
#include <string>

namespace vantrel {

namespace {

template <class J> const J& member(const J& json, const char* key) {
    if (!json.is_object()) {
        throw JsonError("placement settings must be an object");
    }
    const auto it = json.find(key);
    if (it == json.end()) {
        throw JsonError(std::string("placement settings lack \"") + key + "\"");
    }
    return *it;
}

template <class J> double number(const J& json, const char* key) {
    const J& value = member(json, key);
    if (!value.is_number()) {
        throw JsonError(std::string("placement setting \"") + key + "\" must be a number");
    }
    return value.template get<double>();
}

template <class J> std::int64_t integer(const J& json, const char* key) {
    const J& value = member(json, key);
    if (value.is_number_integer() &&
        !(value.is_number_unsigned() && value.template get<std::uint64_t>() > INT64_MAX)) {
        return value.template get<std::int64_t>();
    }
    // A whole number written with a fraction part ("7015.0") is still an integer.
    if (value.is_number_float()) {
        const double d = value.template get<double>();
        if (std::trunc(d) == d && std::abs(d) < 9.0e18) {
            return static_cast<std::int64_t>(d);
        }
    }
    throw JsonError(std::string("placement setting \"") + key + "\" must be an integer");
}

template <class J> PlacementSettings decode(const J& json) {
    return {number(json, "printableLeftMm"), number(json, "printableTopMm"), number(json, "shiftYMm"),
            number(json, "shiftXMm"), integer(json, "pageRows")};
}

} // namespace

nlohmann::ordered_json PlacementSettings::toJson() const {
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
