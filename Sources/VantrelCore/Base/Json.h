// JSON helpers for outside input.
//
// nlohmann::json keeps booleans apart from numbers (`is_boolean()` vs
// `is_number()`); these helpers add the limits that outside input needs.
#pragma once

#include "Base/Error.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

using Json = nlohmann::json;

VANTREL_ERROR(JsonError);

struct JsonLimits {
    std::size_t maxDepth = 32;
    std::size_t maxBytes = 1 << 20;
};

// Parses outside JSON text. Throws JsonError (with a short reason) for malformed
// text, text over `maxBytes`, or nesting deeper than `maxDepth`.
Json parseJson(std::string_view text, JsonLimits limits = {});
// The same, but nothing in place of an error.
std::optional<Json> tryParseJson(std::string_view text, JsonLimits limits = {}) noexcept;

// A JSON number as a 64-bit integer, any fraction cut toward zero; values beyond
// the 64-bit range saturate. The value must be a number (`is_number()`).
std::int64_t cutToInteger(const Json& number);

// Strict readers of one field of a record (`what` names the record in the error):
// each throws JsonError when the record is no object, the field is missing or it
// holds another type. A whole number written with a fraction part ("7015.0") is
// still an integer. They take nlohmann's ordered objects as well.
template <class J> const J& requiredField(const J& json, const char* key, std::string_view what) {
    if (!json.is_object()) {
        throw JsonError(std::string(what) + " must be an object");
    }
    const auto it = json.find(key);
    if (it == json.end()) {
        throw JsonError(std::string(what) + " lack \"" + key + "\"");
    }
    return *it;
}

template <class J> double requiredNumber(const J& json, const char* key, std::string_view what) {
    const J& value = requiredField(json, key, what);
    if (!value.is_number()) {
        throw JsonError(std::string(what) + ": \"" + key + "\" must be a number");
    }
    return value.template get<double>();
}

template <class J> std::int64_t requiredInteger(const J& json, const char* key, std::string_view what) {
    const J& value = requiredField(json, key, what);
    if (value.is_number_integer() &&
        !(value.is_number_unsigned() && value.template get<std::uint64_t>() > INT64_MAX)) {
        return value.template get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double d = value.template get<double>();
        if (std::isfinite(d) && std::trunc(d) == d && std::abs(d) < 9.0e18) {
            return static_cast<std::int64_t>(d);
        }
    }
    throw JsonError(std::string(what) + ": \"" + key + "\" must be an integer");
}

template <class J> bool requiredBool(const J& json, const char* key, std::string_view what) {
    const J& value = requiredField(json, key, what);
    if (!value.is_boolean()) {
        throw JsonError(std::string(what) + ": \"" + key + "\" must be true or false");
    }
    return value.template get<bool>();
}

} // namespace vantrel
