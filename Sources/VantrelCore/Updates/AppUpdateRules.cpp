/*
 * Decides by plain comparison of its arguments whether the app should update or repair itself,
 * touching no files, network or stored state. The caller keeps the attempt count and passes it in.
 */
#include "Updates/AppUpdateRules.h"

#include "Base/Trimmed.h"
#include "Updates/AppManifest.h"
#include "Updates/FwVersion.h"

#include <algorithm>
#include <string_view>

namespace vantrel::AppUpdateRules {

Gate gate(const std::string& current, const std::optional<AppManifest>& manifest, std::int64_t attempts,
          bool idle, bool repair) {
    if (!manifest)
        return Gate::nothing;
    // Positive when the manifest is newer; no value when either version does not parse.
    const std::optional<int> order = FwVersion::compare(manifest->version, current);
    if (!order || *order < 0 || (*order == 0 && !repair))
        return Gate::nothing;
    // Tested before idle, so a release that has used up its attempts reports gaveUp even on a busy
    // computer.
    if (attempts >= maxAttempts)
        return Gate::gaveUp;
    return idle ? Gate::install : Gate::wait;
}

bool appOnly(const std::optional<std::string>& installed, const std::optional<std::string>& incoming) {
    if (!installed || !incoming)
        return false;
    const std::string a = trimmed(*installed);
    const std::string b = trimmed(*incoming);
    // The length test keeps two empty or cut-off fingerprints from counting as equal.
    return a.size() >= 64 && a == b;
}

bool officeRepair(const std::optional<std::vector<std::uint16_t>>& bundled, std::uint16_t host) {
    if (!bundled)
        return false;
    return std::find(bundled->begin(), bundled->end(), host) == bundled->end();
}

} // namespace vantrel::AppUpdateRules
