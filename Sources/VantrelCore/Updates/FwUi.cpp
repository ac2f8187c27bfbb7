/*
 * Answers questions about the shared update state for one printer: serials are matched in upper
 * case, firmware versions through the channel they map to.
 */
#include "Updates/FwUi.h"

#include "Base/Ascii.h"

namespace vantrel {

bool isRunning(FwPhase phase) {
    switch (phase) {
    case FwPhase::downloading:
    case FwPhase::checking:
    case FwPhase::uploading:
    case FwPhase::verifying:
    case FwPhase::restarting:
    case FwPhase::copying:
        return true;
    case FwPhase::idle:
    case FwPhase::done:
    case FwPhase::failed:
    case FwPhase::copied:
        return false;
    }
    return false;
}

FwPhase FwUi::statusFor(std::string_view other) const {
    // While "A1" uploads, "B2" gets uploading too, which shows that the one update slot is taken;
    // once "A1" is done, "B2" gets idle.
    if (running())
        return phase;
    return asciiUpper(other) == asciiUpper(serial) ? phase : FwPhase::idle;
}

std::optional<std::string> FwUi::rolledBackFor(std::string_view other) const {
    // The keys are stored in upper case, so the lookup must convert as well.
    const auto it = rolledBack.find(asciiUpper(other));
    if (it == rolledBack.end())
        return std::nullopt;
    return it->second;
}

std::optional<FwManifest> FwUi::manifestFor(std::string_view version) const {
    const auto it = releases.find(FwChannels::forVersion(version));
    if (it == releases.end())
        return std::nullopt;
    return it->second;
}

bool FwUi::emptyFor(std::string_view version) const {
    return empty.contains(FwChannels::forVersion(version));
}

} // namespace vantrel
