/*
 * Turns the print settings into a JSON record and reads them back. Both directions spell out the
 * same seven keys, so a key renamed or added in one must change in the other, or a written record
 * no longer reads.
 */
#include "Jobs/PrintSettings.h"

#include "Base/Log.h"

#include <algorithm>
#include <string>

namespace vantrel {

namespace {
constexpr std::string_view what = "print settings";
} // namespace

Json PrintSettings::toJson() const {
    Json json = Json::object();
    // The placement goes through text: all this needs of its record is that dump() gives valid
    // JSON.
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
    PrintSettings settings;
    settings.placement = PlacementSettings::fromJson(requiredField(json, "placement", what));
    settings.whitePoint = requiredInteger(json, "whitePoint", what);
    settings.fullBleedFit = requiredBool(json, "fullBleedFit", what);
    settings.fullBleedMarginMm = requiredNumber(json, "fullBleedMarginMm", what);
    settings.waitForPrinterMinutes = requiredInteger(json, "waitForPrinterMinutes", what);
    settings.darkness = requiredInteger(json, "darkness", what);
    settings.duplex = requiredBool(json, "duplex", what);
    // For example 0 becomes 1 and 300 becomes 255, each with a warning, while 247 stays as it is
    // and logs nothing.
    auto held = std::clamp<std::int64_t>(settings.whitePoint, 1, 255);
    if (held != settings.whitePoint) {
        Log::warn("settings: white point " + std::to_string(settings.whitePoint) +
                  " is outside 1...255; using " + std::to_string(held));
        settings.whitePoint = held;
    }
    return settings;
}

} // namespace vantrel
