#include "Base/Json.h"

#include <string>

namespace vantrel {

Json parseJson(std::string_view text, JsonLimits limits) {
    if (text.size() > limits.maxBytes) {
        throw JsonError("JSON text too large (" + std::to_string(text.size()) + " bytes)");
    }
    bool tooDeep = false;
    // The callback sees every value; refuse as soon as an object or array opens too deep.
    auto guard = [&](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            static_cast<std::size_t>(depth) >= limits.maxDepth) {
            tooDeep = true;
            throw JsonError("JSON nested too deeply");
        }
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), guard);
    } catch (const JsonError&) {
        throw;
    } catch (const Json::exception& e) {
        throw JsonError(std::string("malformed JSON: ") + e.what());
    }
}

std::optional<Json> tryParseJson(std::string_view text, JsonLimits limits) noexcept {
    try {
        return parseJson(text, limits);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace vantrel
