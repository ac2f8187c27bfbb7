/*
 * Holds the update state behind one mutex and sends its changes through `apply`, which compares
 * the state before and after and calls the listener only on a difference. An update enters through
 * `begin`, moves through `step` and rests at done, copied or failed. `checkStarted` and
 * `checkEnded` bracket a release check, which shares the state but has its own flag.
 */
#include "Updates/FwUiStore.h"

#include "Base/Ascii.h"
#include "Base/Error.h"

#include <algorithm>
#include <type_traits>

namespace vantrel {

// The return type is deduced, so this body must stand before its first use. If `change` throws,
// the guard releases the lock and no listener is called.
template <class F> auto FwUiStore::apply(F change) {
    std::unique_lock guard(lock_);
    const FwUi before = ui_;
    if constexpr (std::is_void_v<decltype(change(ui_))>) {
        change(ui_);
        const bool differs = !(ui_ == before);
        // State and listener are copied while the lock is held, because another thread may change
        // both once it is released.
        FwUi after = ui_;
        Changed listener = changed_;
        guard.unlock();
        if (differs && listener)
            listener(after);
    } else {
        auto answer = change(ui_);
        const bool differs = !(ui_ == before);
        FwUi after = ui_;
        Changed listener = changed_;
        guard.unlock();
        if (differs && listener)
            listener(after);
        return answer;
    }
}

FwUi FwUiStore::ui() const {
    std::lock_guard guard(lock_);
    return ui_;
}

void FwUiStore::setChanged(Changed changed) {
    std::lock_guard guard(lock_);
    changed_ = std::move(changed);
}

bool FwUiStore::checkStarted() {
    // Test and set happen under one lock, so of two simultaneous callers only one gets true. Each
    // true needs a `checkEnded`, or later checks stay blocked.
    return apply([](FwUi& ui) {
        if (ui.checking || ui.running())
            return false;
        ui.checking = true;
        return true;
    });
}

void FwUiStore::checkEnded(const std::map<FwChannel, std::optional<FwManifest>>& got, bool failed,
                           bool manual) {
    apply([&](FwUi& ui) {
        ui.checking = false;
        // Answers are stored even when `failed` is set, so a partly failed check still updates the
        // channels that did answer. A channel in `got` ends up in either `releases` or `empty`,
        // not both.
        for (const auto& [channel, release] : got) {
            if (release) {
                ui.releases[channel] = *release;
                ui.empty.erase(channel);
            } else {
                ui.releases.erase(channel);
                ui.empty.insert(channel);
            }
        }
        // A failed automatic check leaves `checkFailed` as it was; a successful one of either sort
        // clears it.
        if (failed) {
            if (manual)
                ui.checkFailed = true;
        } else {
            ui.checkFailed = false;
            if (manual && ui.phase == FwPhase::failed) {
                ui.phase = FwPhase::idle;
                ui.errorKey.clear();
                ui.errorArg.clear();
            }
        }
    });
}

void FwUiStore::checkEnded(const std::optional<FwManifest>& release, bool manual) {
    std::map<FwChannel, std::optional<FwManifest>> got;
    // No release leaves the map empty and counts as a failed check, so no channel is marked empty.
    if (release)
        got[release->channel] = release;
    checkEnded(got, !release, manual);
}

bool FwUiStore::begin(const std::string& serial) {
    return apply([&](FwUi& ui) {
        // Only a running phase refuses; a release check under way does not. `rolledBack` and the
        // known releases survive the reset.
        if (ui.running())
            return false;
        ui.serial = serial;
        ui.phase = FwPhase::downloading;
        ui.pct = 0;
        ui.errorKey.clear();
        ui.errorArg.clear();
        ui.doneVersion.clear();
        ui.direct = false;
        return true;
    });
}

void FwUiStore::step(FwPhase phase, int pct) {
    apply([&](FwUi& ui) {
        // Progress that arrives after the update came to rest is dropped, so it cannot revive a
        // finished or failed one.
        if (!ui.running())
            return;
        ui.phase = phase;
        ui.pct = std::clamp(pct, 0, 100);
    });
}

void FwUiStore::backToOffer() {
    apply([](FwUi& ui) {
        ui.phase = FwPhase::idle;
        ui.pct = 0;
    });
}

void FwUiStore::done(const std::string& version) {
    apply([&](FwUi& ui) {
        ui.phase = FwPhase::done;
        ui.pct = 100;
        ui.doneVersion = version;
    });
}

void FwUiStore::copied() {
    apply([](FwUi& ui) {
        ui.phase = FwPhase::copied;
        ui.pct = 100;
    });
}

void FwUiStore::driveGone() {
    apply([](FwUi& ui) {
        if (ui.phase == FwPhase::copied) {
            ui.phase = FwPhase::idle;
            ui.pct = 0;
        }
    });
}

void FwUiStore::rolledBack(const std::string& serial, const std::string& version) {
    apply([&](FwUi& ui) { ui.rolledBack[asciiUpper(serial)] = version; });
}

void FwUiStore::restoreRolledBack(const std::map<std::string, std::string>& map) {
    apply([&](FwUi& ui) {
        // `try_emplace` keeps an entry already present, so restored data does not replace a
        // rollback noted earlier.
        for (const auto& [serial, version] : map)
            ui.rolledBack.try_emplace(asciiUpper(serial), version);
    });
}

void FwUiStore::fail(const std::string& key, const std::string& arg, bool direct, const std::string& sig) {
    apply([&](FwUi& ui) {
        ui.phase = FwPhase::failed;
        ui.pct = 0;
        ui.errorKey = key;
        ui.errorArg = arg;
        ui.direct = direct;
        ui.failSig = sig;
    });
}

void FwUiStore::noteState(const std::string& sig) {
    apply([&](FwUi& ui) {
        // The same signature keeps the failure on screen, so repeated calls with an unchanged
        // situation do nothing.
        if (ui.phase == FwPhase::failed && ui.failSig != sig) {
            ui.phase = FwPhase::idle;
            ui.errorKey.clear();
            ui.errorArg.clear();
        }
    });
}

std::pair<std::string, std::string> FwUiStore::failure(FwPhase phase, const std::exception& error) {
    // During the download the error's type is ignored; in later phases its type name, or "?" when
    // empty, becomes the text's argument.
    if (phase == FwPhase::downloading)
        return {"fw.err.download", ""};
    std::string name = typeNameOf(error);
    return {"fw.err.other", name.empty() ? "?" : name};
}

} // namespace vantrel
