// The one lock-guarded holder of the firmware-update state. Every operation may
// be called from any thread: it changes the state under the lock and, when the
// state changed, calls `onChange` with the new state after the lock is released,
// on the calling thread (so the callback may read the store or call it again).
// Two operations on two threads may deliver their callbacks in either order.
#pragma once

#include "Updates/FwUi.h"

#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace vantrel {

class FwUiStore {
public:
    using Changed = std::function<void(const FwUi&)>;

    FwUi ui() const;
    // Installed once by the owner, before the store is shared.
    void setChanged(Changed changed);

    // A release check may start: none runs and no update runs.
    bool checkStarted();
    // The channels that answered (a release, or none: nothing published); the others keep theirs.
    void checkEnded(const std::map<FwChannel, std::optional<FwManifest>>& got, bool failed, bool manual);
    void checkEnded(const std::optional<FwManifest>& release, bool manual);
    // Starts an update or copy of printer `serial`; false while one runs.
    bool begin(const std::string& serial);
    // Progress while running; the percentage is clamped to 0...100.
    void step(FwPhase phase, int pct);
    void backToOffer();
    void done(const std::string& version);
    void copied();
    void driveGone();
    void rolledBack(const std::string& serial, const std::string& version);
    void restoreRolledBack(const std::map<std::string, std::string>& map);
    void fail(const std::string& key, const std::string& arg, bool direct, const std::string& sig);
    // Clears a shown failure once the printer's offer signature differs from the one recorded.
    void noteState(const std::string& sig);

    // The failure to record when an update ends with an error rather than a result.
    static std::pair<std::string, std::string> failure(FwPhase phase, const std::exception& error);

private:
    // Applies `change` under the lock and tells the listener when the state changed.
    template <class F> auto apply(F change);

    mutable std::mutex lock_; // guards ui_ and changed_
    FwUi ui_;
    Changed changed_;
};

} // namespace vantrel
