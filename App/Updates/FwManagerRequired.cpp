// The firmware manager's required update: the held and armed printers, whether the chosen
// printer's update is required, and updating it now or as soon as it is free.
#include "Base/Ascii.h"
#include "Base/Error.h"
#include "Base/Log.h"
#include "Runtime/CancellationError.h"
#include "Runtime/MainActor.h"
#include "Updates/FwForce.h"
#include "Updates/FwManager.h"
#include "Updates/FwManagerKeys.h"

namespace vantrel {

using FwManagerKeys::keyArmed;
using FwManagerKeys::keyHeld;
using FwManagerKeys::keyNotForced;

namespace {

// Puts a line break between keys and none at the end, the form FwForce::keysOf() takes apart
// again: "A|1" and "B|2" become two lines.
std::string joinLines(const std::vector<std::string>& keys) {
    std::string text;
    for (const auto& k : keys) {
        if (!text.empty())
            text += '\n';
        text += k;
    }
    return text;
}

} // namespace

// Read from the defaults on first use and kept in held_ from then on. Upper case, because
// applyForce() compares it with an upper-case serial.
const std::string& FwManager::held() const {
    if (!held_)
        held_ = asciiUpper(driver_.settings().d->string(keyHeld));
    return *held_;
}

const std::string& FwManager::armed() const {
    if (!armed_)
        armed_ = driver_.settings().d->string(keyArmed);
    return *armed_;
}

// Goes through held() and armed(), not the fields, so a value not read yet is loaded first and
// written back instead of being lost.
void FwManager::persist() {
    driver_.settings().d->set(keyHeld, held());
    driver_.settings().d->set(keyArmed, armed());
}

// Has three answers: true, false, and no value when decide() gives none, which applyForce() keeps
// apart from false.
std::optional<bool> FwManager::required() const {
    const auto rel = release();
    const FwUi ui = store_->ui();
    const std::string serial = asciiUpper(chosen());
    // An update that has just finished here settles the question before the other facts are
    // gathered. Another printer or another release does not match and goes on to decide().
    if (rel && ui.phase == FwPhase::done && asciiUpper(ui.serial) == serial && ui.doneVersion == rel->version)
        return false;
    FwForce::Facts f;
    f.hasPrinter = !serial.empty();
    f.updating = ui.running();
    f.releaseChecked = checked_;
    f.release = rel;
    f.printerSeen = network() || cable();
    f.offer = offer();
    if (rel) {
        const std::string key = asciiUpper(serial + "|" + rel->version);
        for (const auto& k : FwForce::keysOf(driver_.settings().d->string(keyNotForced))) {
            if (asciiUpper(k) == key)
                f.wentBackOnThisPrinter = true;
        }
        // Both fields hold a version, not a flag, so a new release turns both facts false without
        // a reset.
        f.fileInHand = fileReady_ == rel->version;
        f.fileUnobtainable = prefetchFailed_ == rel->version;
    }
    return FwForce::decide(f);
}

// Serial and version must both match: with "AB12|1.4" armed, release 1.5 or another chosen printer
// gives false.
bool FwManager::waiting() const {
    const auto rel = release();
    return rel && !armed().empty() && armed() == asciiUpper(chosen()) + "|" + rel->version;
}

void FwManager::applyForce() {
    const std::string serial = asciiUpper(chosen());
    const std::optional<bool> decision = required();
    const auto rel = release();
    std::string wanted = held();
    // No decision leaves wanted equal to held(), so an existing hold stays as it is while the
    // prefetch finds out whether the file can be had.
    if (!decision) {
        if (!store_->ui().running() && rel && offer() == FwOfferKind::network)
            prefetch(*rel);
    } else {
        wanted = *decision ? serial : std::string();
    }
    if (wanted != held()) {
        // The old printer is let go before the new one is held, as held_ has room for one serial.
        if (!held().empty())
            driver_.holdForFirmware(held(), false);
        if (!wanted.empty()) {
            driver_.holdForFirmware(wanted, true);
            Log::info("firmware: printer " + wanted + " runs " + Log::escaped(printerVersion()) +
                      ", release " + (rel ? rel->version : std::string("?")) +
                      " - update required before it prints again");
        }
        held_ = wanted;
        persist();
        forceRev_.set(forceRev_.get() + 1);
    }
    // Only a definite false disarms; without a decision the armed update stays.
    if (decision == false && !armed().empty()) {
        armed_ = std::string();
        persist();
        forceRev_.set(forceRev_.get() + 1);
    }
    if (!armed().empty() && !armedTimer_)
        watchArmed();
    if (waiting() && decision == true && !printerBusy()) {
        const auto net = network();
        const auto record = net ? net : cable();
        if (record && rel) {
            // Disarmed before the start, so the next applyForce() does not find it waiting and
            // start it again.
            armed_ = std::string();
            persist();
            Log::info("firmware: printer " + serial + " is free - the update asked for starts now");
            startUpdate(*record, *rel);
            forceRev_.set(forceRev_.get() + 1);
        }
    }
}

void FwManager::prefetch(const FwManifest& manifest) {
    // The failed version is turned away too: a failed fetch ends in applyForce(), which would
    // otherwise fetch it again at once, over and over.
    if (prefetching_ || fileReady_ == manifest.version || prefetchFailed_ == manifest.version)
        return;
    if (!network() && !cable())
        return;
    prefetching_ = true;
    spawn([this, manifest] {
        std::optional<std::string> failure;
        std::size_t bytes = 0;
        try {
            bytes = FwFiles::load(manifest, {}, hooks_.get, hooks_.cacheDir).size();
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception& e) {
            failure = describe(e);
        }
        onMain([&] {
            if (!failure) {
                // The release may have changed during the fetch; the file then does not count as
                // the one in hand.
                const auto now = release();
                if (now && now->version == manifest.version)
                    fileReady_ = manifest.version;
                Log::info("firmware: " + manifest.file + " fetched and verified in advance (" +
                          std::to_string(bytes) + " B)");
            } else {
                prefetchFailed_ = manifest.version;
                Log::warn("firmware: " + manifest.version + " could not be fetched in advance (" +
                          Log::escaped(*failure) + ") - not required until the release can be had");
            }
            // Cleared before applyForce(), which may prefetch a newer release at once and would be
            // turned away by the flag.
            prefetching_ = false;
            applyForce();
            forceRev_.set(forceRev_.get() + 1);
        });
    });
}

// A tick only refreshes the printer; the start is left to applyForce(). The first tick that finds
// nothing armed ends the timer, and the reset lets a later call start a new one.
void FwManager::watchArmed() {
    if (armedTimer_)
        return;
    armedTimer_ = MainActor::startTimer(armedPollMs, true, [this] {
        if (armed().empty()) {
            MainActor::stopTimer(*armedTimer_);
            armedTimer_.reset();
            return;
        }
        spawn([this] { driver_.refresh(false); });
    });
}

void FwManager::updateNowOrWhenFree() {
    const auto rel = release();
    if (!rel || store_->ui().running())
        return;
    const auto net = network();
    const auto record = net ? net : cable();
    if (!record)
        return;
    if (!printerBusy()) {
        if (!armed().empty()) {
            armed_ = std::string();
            persist();
        }
        startUpdate(*record, *rel);
        forceRev_.set(forceRev_.get() + 1);
        return;
    }
    // One text holds the armed update, so asking again for another printer or release replaces it.
    armed_ = asciiUpper(chosen()) + "|" + rel->version;
    persist();
    Log::info("firmware: update asked while printer " + Log::escaped(record->serial) +
              " is busy - it starts when the printer is free");
    watchArmed();
    forceRev_.set(forceRev_.get() + 1);
}

// Takes effect at the next required(), which reads the list anew; a hold already in place is not
// lifted here.
void FwManager::stopForcing(const std::string& serial, const std::string& version, const std::string& what) {
    auto keys = FwForce::keysOf(driver_.settings().d->string(keyNotForced));
    keys = FwForce::remember(keys, asciiUpper(serial) + "|" + version, notForcedCap);
    driver_.settings().d->set(keyNotForced, joinLines(keys));
    Log::warn("firmware: " + version + " " + what + " on " + Log::escaped(serial) +
              " - no longer required there");
}

} // namespace vantrel
