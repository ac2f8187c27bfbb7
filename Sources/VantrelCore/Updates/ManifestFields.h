// The field rules that the firmware and the app release manifests share.
#pragma once

#include "Base/Json.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel::ManifestFields {

// The string under `key`; the empty text when it is missing or not a string.
inline std::string text(const Json& json, const char* key) {
    const auto it = json.find(key);
    return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// 1-128 bytes of ASCII letters, digits and "._-", not starting with ".".
inline bool plainFileName(std::string_view name) {
    if (name.empty() || name.size() > 128 || name.front() == '.')
        return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

// Exactly 64 lower-case hexadecimal digits.
inline bool digest(std::string_view hex) {
    if (hex.size() != 64)
        return false;
    for (char c : hex) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// The checked "version", "sha256" and "size" (1 to `maxSize`): the first broken one throws
// FwManifestError with its sentence.
std::string version(const Json& json);
std::string sha256(const Json& json);
std::int64_t size(const Json& json, std::int64_t maxSize);

} // namespace vantrel::ManifestFields
