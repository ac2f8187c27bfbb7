// JSON helpers for outside input.
//
// nlohmann::json keeps booleans apart from numbers (`is_boolean()` vs
// `is_number()`); these helpers add the limits that outside input needs.
#pragma once

#include "Base/Error.h"

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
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

} // namespace vantrel
