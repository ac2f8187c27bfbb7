// The firmware-update situation every screen shows, as one value: the releases
// known per channel, the phase and progress of the current or last update (or
// copy onto the update drive) and its printer, the failure to show, the releases
// printers went back from, and the release check.
#pragma once

#include "Updates/FwChannel.h"
#include "Updates/FwManifest.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vantrel {

// Running: downloading, checking, uploading, verifying, restarting, copying.
enum class FwPhase {
    idle,
    downloading,
    checking,
    uploading,
    verifying,
    restarting,
    done,
    failed,
    copying,
    copied
};

// The steps an upload reports, each the phase of the same name.
enum class FwStep { checking, uploading, verifying, restarting };

inline FwPhase phaseOf(FwStep step) {
    switch (step) {
    case FwStep::checking:
        return FwPhase::checking;
    case FwStep::uploading:
        return FwPhase::uploading;
    case FwStep::verifying:
        return FwPhase::verifying;
    case FwStep::restarting:
        return FwPhase::restarting;
    }
    return FwPhase::checking;
}

bool isRunning(FwPhase phase);

// The outcome of one update.
struct FwResult {
    bool ok = false;
    std::string key;     // "fw.err.*" on failure, "fw.done" on success
    std::string arg;     // the text's {0}
    std::string detail;  // English, for the log
    bool direct = false; // the printer was on its own access point when the update began

    bool operator==(const FwResult&) const = default;
};

struct FwUi {
    std::map<FwChannel, FwManifest> releases;
    std::set<FwChannel> empty;
    std::string serial;
    FwPhase phase = FwPhase::idle;
    int pct = 0;
    std::string errorKey;
    std::string errorArg;
    bool direct = false;
    std::string doneVersion;
    std::map<std::string, std::string> rolledBack; // upper-case serial -> release version
    bool checking = false;
    bool checkFailed = false;
    std::string failSig;

    bool operator==(const FwUi&) const = default;

    bool running() const { return isRunning(phase); }
    // A running phase for any printer; a phase at rest only for its own.
    FwPhase statusFor(std::string_view serial) const;
    std::optional<std::string> rolledBackFor(std::string_view serial) const;
    // The release of the channel a printer on `version` belongs to.
    std::optional<FwManifest> manifestFor(std::string_view version) const;
    bool emptyFor(std::string_view version) const;
};

} // namespace vantrel
