#include "Jobs/PrintSettings.h"

#include "Base/Log.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace vantrel {

namespace {

const Json& need(const Json& json, const char* key) {
    auto it = json.find(key);
    if (it == json.end()) {
        throw JsonError(std::string("print settings: \"") + key + "\" is missing");
    }
    return *it;
}

std::int64_t needInteger(const Json& json, const char* key) {
    const Json& v = need(json, key);
    if (v.is_number_integer()) {
        return cutToInteger(v);
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (std::isfinite(d) && d == std::trunc(d)) {
            return cutToInteger(v);
        }
    }
    throw JsonError(std::string("print settings: \"") + key + "\" is not a whole number");
}

double needNumber(const Json& json, const char* key) {
    const Json& v = need(json, key);
    if (!v.is_number()) {
        throw JsonError(std::string("print settings: \"") + key + "\" is not a number");
    }
    return v.get<double>();
}

bool needBool(const Json& json, const char* key) {
    const Json& v = need(json, key);
    if (!v.is_boolean()) {
        throw JsonError(std::string("print settings: \"") + key + "\" is not true or false");
    }
    return v.get<bool>();
}

} // namespace

Json PrintSettings::toJson() const {
    Json json = Json::object();
    json["placement"] = Json::parse(placement.toJson().dump());
    json["whitePoint"] = whitePoint;
    json["fullBleedFit"] = fullBleedFit;
    json["fullBleedMarginMm"] = fullBleedMarginMm;
    json["waitForPrinterMinutes"] = waitForPrinterMinutes;
    json["darkness"] = darkness;
    json["duplex"] = duplex;
    return json;
}

PrintSettings PrintSettings::fromJson(const Json& json) {
    if (!json.is_object()) {
        throw JsonError("print settings: not an object");
    }
    PrintSettings settings;
    settings.placement = PlacementSettings::fromJson(need(json, "placement"));
    settings.whitePoint = needInteger(json, "whitePoint");
    settings.fullBleedFit = needBool(json, "fullBleedFit");
    settings.fullBleedMarginMm = needNumber(json, "fullBleedMarginMm");
    settings.waitForPrinterMinutes = needInteger(json, "waitForPrinterMinutes");
    settings.darkness = needInteger(json, "darkness");
    settings.duplex = needBool(json, "duplex");
    auto held = std::clamp<std::int64_t>(settings.whitePoint, 1, 255);
    if (held != settings.whitePoint) {
        Log::warn("settings: white point " + std::to_string(settings.whitePoint) +
                  " is outside 1...255; using " + std::to_string(held));
        settings.whitePoint = held;
    }
    return settings;
}

} // namespace vantrel
