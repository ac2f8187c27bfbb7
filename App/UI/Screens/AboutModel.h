// What the About screen shows, without a display: the title with the version, the self-updater's
// line over its eleven phases, and the status-light and PAPER-key legends.
#pragma once

#include "Text/Palette.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

// The self-updater's phases, in its own order.
enum class UpdatePhase {
    idle,
    checking,
    upToDate,
    pending,
    needsAdmin,
    downloading,
    installing,
    failed,
    noRelease,
    error,
    devBuild,
};
inline constexpr int updatePhaseCount = 11;

// What the About screen reads of the self-updater.
struct UpdateFacts {
    UpdatePhase phase = UpdatePhase::idle;
    std::optional<std::string> offered;      // the version of the release on offer
    int percent = 0;                         // of the running download
    std::string error;                       // "v<version>" when failed, the check's error when error
    std::optional<std::int64_t> lastCheckMs; // wall time of the last finished check
};

class AboutModel {
public:
    // The maker's web site.
    static constexpr const char* webSite = "https://www.kel.com.vn";
    static constexpr const char* company = "KEL Technology Co., Ltd.";

    static constexpr Palette::Argb blue = 0xFF1E6FD9;
    static constexpr Palette::Argb green = 0xFF2E9E44;
    static constexpr Palette::Argb red = 0xFFD93025;
    static constexpr Palette::Argb savedGreen = 0xFF1F7A34;

    // "KEL VANTREL Driver for Linux — version 1.2.3"; an empty version shows "?".
    static std::string title(const std::string& version);

    struct UpdateLine {
        std::string text;
        Palette::Argb colour = Palette::info;
        bool install = false; // the "Install now" button
        bool operator==(const UpdateLine&) const = default;
    };
    static UpdateLine updateLine(const UpdateFacts& facts);
    // "HH:mm" of a wall time, local time zone.
    static std::string hhmm(std::int64_t wallMs);

    struct LegendRow {
        Palette::Argb colour;
        std::string stem; // "light.blue.solid.": the texts are stem + "p" and stem + "m"
    };
    static std::vector<LegendRow> lights();
    static std::vector<LegendRow> keys();
};

} // namespace vantrel
