/*
 * Parses JSON under a size and a depth limit, and converts numbers to 64-bit integers without
 * overflow. The size is checked before parsing starts, the depth while it runs, so oversized input
 * is refused before a full tree is built.
 */
#include "Base/Json.h"

#include <cmath>
#include <limits>
#include <string>

namespace vantrel {

Json parseJson(std::string_view text, JsonLimits limits) {
    if (text.size() > limits.maxBytes) {
        throw JsonError("JSON text too large (" + std::to_string(text.size()) + " bytes)");
    }
    bool tooDeep = false;
    // The callback sees every value; refuse as soon as an object or array opens too deep.
    auto guard = [&](int depth, Json::parse_event_t event, Json&) {
        // The outermost container opens at depth 0, so a limit of 32 admits depths 0 to 31.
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

// Catches everything, running out of memory included, since an escaping exception would end the
// process under noexcept.
std::optional<Json> tryParseJson(std::string_view text, JsonLimits limits) noexcept {
    try {
        return parseJson(text, limits);
    } catch (...) {
        return std::nullopt;
    }
}

std::int64_t cutToInteger(const Json& number) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    // Unsigned values come first, because is_number_integer() is true for them too and a large one
    // would turn negative.
    if (number.is_number_unsigned()) {
        auto u = number.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(max) ? max : static_cast<std::int64_t>(u);
    }
    if (number.is_number_integer())
        return number.get<std::int64_t>();
    double d = std::trunc(number.get<double>());
    if (std::isnan(d))
        return 0;
    // The range is tested before the cast, which is undefined for a double that does not fit. 2^63
    // is one too many, while -2^63 still fits, hence >= here and < below.
    if (d >= 9223372036854775808.0)
        return max;
    if (d < -9223372036854775808.0)
        return min;
    return static_cast<std::int64_t>(d);
}

} // namespace vantrel
