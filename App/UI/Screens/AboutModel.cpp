/*
 * Turns the updater's facts and the app version into finished text and colours, keeping no state
 * between calls. updateLine() gives one line per phase, with hhmm() for the time of the last
 * check; the legends give only colours and text key stems, which the screen completes and
 * translates. Texts are looked up on each call, so the screen must ask again after a language
 * change.
 */
#include "Screens/AboutModel.h"

#include "Text/L10n.h"

#include <ctime>

namespace vantrel {

std::string AboutModel::title(const std::string& version) {
    return L10n::t("about.app", version.empty() ? std::string("?") : version);
}

std::string AboutModel::hhmm(std::int64_t wallMs) {
    // Division rounds toward zero, so a negative time with a remainder needs one second less: -1
    // ms gives 0 - 1 = -1, the last second before the epoch.
    const std::time_t seconds = static_cast<std::time_t>(wallMs / 1000 - (wallMs % 1000 < 0 ? 1 : 0));
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[8];
    std::strftime(text, sizeof text, "%H:%M", &local);
    return text;
}

AboutModel::UpdateLine AboutModel::updateLine(const UpdateFacts& facts) {
    const std::string checked = facts.lastCheckMs ? hhmm(*facts.lastCheckMs) : std::string();
    const std::string offered = facts.offered.value_or("");
    switch (facts.phase) {
    case UpdatePhase::idle:
    case UpdatePhase::checking:
        return {L10n::t("about.upd.checking"), Palette::info};
    case UpdatePhase::upToDate:
        return {L10n::t("about.upd.latest", checked), Palette::good};
    case UpdatePhase::pending:
        return {L10n::t("about.upd.pending", offered), Palette::info};
    case UpdatePhase::needsAdmin:
        // The only phase that sets `install`, which makes the screen show its button.
        return {L10n::t("about.upd.admin", offered), Palette::busy, true};
    case UpdatePhase::downloading: {
        std::string text = L10n::t("update.updating", offered);
        // Zero adds no number; 42 adds " 42%".
        if (facts.percent > 0)
            text += " " + std::to_string(facts.percent) + "%";
        return {text, Palette::info};
    }
    case UpdatePhase::installing:
        return {L10n::t("update.installing"), Palette::info};
    case UpdatePhase::failed:
        return {L10n::t("about.upd.failed", facts.error), Palette::bad};
    case UpdatePhase::noRelease:
        return {L10n::t("about.upd.none", checked), Palette::good};
    case UpdatePhase::error:
        return {L10n::t("about.upd.error", facts.error), Palette::busy};
    case UpdatePhase::devBuild:
        return {L10n::t("about.upd.dev"), Palette::gray};
    }
    // Reached only by a value outside the enum; without a `default`, compilers can warn when a new
    // phase has no case.
    return {L10n::t("about.upd.checking"), Palette::info};
}

std::vector<AboutModel::LegendRow> AboutModel::lights() {
    return {{blue, "light.blue.solid."},  {blue, "light.blue.blink."},  {green, "light.green.beat."},
            {green, "light.green.fast."}, {green, "light.green.slow."}, {red, "light.red.blink."},
            {red, "light.red.solid."},    {red, "light.red.2."},        {red, "light.red.3."}};
}

std::vector<AboutModel::LegendRow> AboutModel::keys() {
    return {{blue, "key.hold3."}, {blue, "key.hold8."}};
}

} // namespace vantrel
