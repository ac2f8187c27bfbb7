/*
 * Reads one manifest field per function and either returns a checked value or throws
 * FwManifestError, so a missing field fails like a malformed one.
 */
#include "Updates/ManifestFields.h"

#include "Base/Ascii.h"
#include "Updates/FwManifest.h"
#include "Updates/FwVersion.h"

namespace vantrel::ManifestFields {

std::string version(const Json& json) {
    std::string v = text(json, "version");
    // isValid() lets a leading "v" pass, so the first character is tested too; it refuses the
    // empty text first, which keeps front() valid.
    if (!FwVersion::isValid(v) || v.front() < '0' || v.front() > '9')
        throw FwManifestError("bad version '" + v + "'");
    return v;
}

std::string sha256(const Json& json) {
    std::string hex = asciiLower(text(json, "sha256"));
    if (!digest(hex))
        throw FwManifestError("bad sha256");
    return hex;
}

std::int64_t size(const Json& json, std::int64_t maxSize) {
    const auto it = json.find("size");
    // cutToInteger saturates, so 1e300 or -1e300 is refused as a whole number, never cast.
    const std::int64_t n = it != json.end() && it->is_number() ? cutToInteger(*it) : 0;
    if (n < 1 || n > maxSize)
        throw FwManifestError("bad size " + std::to_string(n));
    return n;
}

} // namespace vantrel::ManifestFields
