/*
 * Decides how fresh the knowledge of firmware releases is and what it means for the chosen
 * printer, and supplies the task and main-actor plumbing the manager's other work runs on. A check
 * gathers each channel's answer on a task, then hands them over in one main-actor step that
 * updates the store, re-evaluates the printer and bumps `forceRev_`. Store changes come back
 * through a posted `storeChanged`, which publishes the copy and holds or releases the sleep
 * inhibitor. Printer events from the driver go through `noteState`, which remembers the version
 * before the offer is worked out from it.
 */
#include "Updates/FwManager.h"

#include "Base/Ascii.h"
#include "Base/Error.h"
#include "Base/Log.h"
#include "Platform/SleepInhibitor.h"
#include "Runtime/CancellationError.h"
#include "Runtime/Clock.h"
#include "Runtime/MainActor.h"
#include "Updates/FwForce.h"
#include "Updates/FwManagerKeys.h"
#include "Updates/ReleaseGet.h"

#include <ctime>
#include <variant>

namespace vantrel {

using FwManagerKeys::keyRolledBack;

namespace {

// Milliseconds since boot with suspended time included, so time spent asleep counts as elapsed. 5
// s and 250,000,000 ns give 5 * 1000 + 250 = 5250.
std::int64_t bootMs() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

} // namespace

// Fills each hook the caller left out, then connects the signals. The hooks come first because the
// callbacks and tasks use them without checking again.
FwManager::FwManager(Driver& driver, Hooks hooks) : driver_(driver), hooks_(std::move(hooks)) {
    if (!hooks_.get) {
        hooks_.get = [](const std::string& url, std::int64_t cap,
                        const std::function<void(std::int64_t)>& progress) {
            return ReleaseGet::get(url, cap, progress);
        };
    }
    if (hooks_.cacheDir.empty())
        hooks_.cacheDir = FwFiles::cacheDir();
    if (!hooks_.volumes)
        hooks_.volumes = UpdateDrive::systemVolumes;
    if (!hooks_.now) {
        // The system clock is captured once and compared on each call, so a clock installed later
        // takes over from boot time at once.
        hooks_.now = [system = Clock::system()] {
            const auto clock = Clock::current();
            return clock == system ? bootMs() : clock->monotonicMs();
        };
    }
    // Begin and end are replaced together even when just one is missing, so a token is never
    // handed to an end hook that did not issue it.
    if (!hooks_.beginActivity || !hooks_.endActivity) {
        inhibitor_ = std::make_unique<SleepInhibitor>(activityReason);
        hooks_.beginActivity = [this] {
            inhibitor_->begin();
            return std::uint64_t{1};
        };
        hooks_.endActivity = [this](std::uint64_t) { inhibitor_->end(); };
    }

    // Progress comes from any thread: the published copy follows on the main actor.
    store_->setChanged([alive = std::weak_ptr<bool>(alive_), this](const FwUi&) {
        // The weak pointer is tested when the post runs, not when it is queued, because the
        // manager may be destroyed in between.
        MainActor::tryPost([alive, this] {
            if (alive.lock())
                storeChanged();
        });
    });
    connections_.push_back(
        driver_.onPublish.connect([this](const std::optional<BoardInfo>&) { noteState(); }));
    connections_.push_back(driver_.onUsbFirmware.connect([this] { noteState(); }));
    store_->restoreRolledBack(FwForce::mapOf(driver_.settings().d->string(keyRolledBack)));
}

// Signals and timers go first so that nothing starts new work, then the tasks are cancelled and
// waited for, since their bodies use `this`.
FwManager::~FwManager() {
    *alive_ = false;
    connections_.clear();
    for (auto id : {driveTimer_, checkTimer_, armedTimer_}) {
        if (id)
            MainActor::stopTimer(*id);
    }
    // All are cancelled before the first wait, so they wind down side by side rather than one
    // after another.
    for (const auto& task : tasks_)
        task.cancel();
    for (const auto& task : tasks_)
        task.wait();
    if (awake_)
        hooks_.endActivity(*awake_);
}

bool FwManager::busy() const {
    for (const auto& task : tasks_) {
        if (!task.isFinished())
            return true;
    }
    return false;
}

void FwManager::spawn(std::function<void()> fn) {
    // Finished handles are dropped here, which keeps the list from growing with each periodic
    // check or drive look.
    std::erase_if(tasks_, [](const auto& task) { return task.isFinished(); });
    tasks_.push_back(Task::spawn([fn = std::move(fn)] {
        try {
            fn();
        } catch (const CancellationError&) {
        }
    }));
}

// Does not return false: a refusal becomes CancellationError, which unwinds the task's body, so
// code after the call can rely on `fn` having run.
bool FwManager::onMain(const std::function<void()>& fn) {
    if (!MainActor::runWhile(alive_, fn))
        throw CancellationError();
    return true;
}

std::int64_t FwManager::nowMs() const {
    return Clock::current()->monotonicMs();
}

void FwManager::storeChanged() {
    // Reads the store's present state rather than the one that caused the post, as several changes
    // may have happened before this runs.
    const FwUi ui = store_->ui();
    // `awake_` doubles as the flag that an activity is held, so repeated progress changes begin it
    // once and end it once.
    if (ui.running() && !awake_)
        awake_ = hooks_.beginActivity();
    else if (!ui.running() && awake_) {
        hooks_.endActivity(*awake_);
        awake_.reset();
    }
    ui_.set(ui);
}

// ---- loops and checks ----

void FwManager::start() {
    if (!driveTimer_)
        driveTimer_ = MainActor::startTimer(driveEveryMs, true, [this] { lookForDrive(); });
    // An existing check timer means the manager was started before, so this call checks only if
    // the last result is stale.
    if (checkTimer_) {
        checkOnOpen();
        return;
    }
    checkTimer_ = MainActor::startTimer(checkEveryMs, true, [this] { check(false); });
    check(false);
}

void FwManager::checkOnOpen() {
    // The age must exceed the limit: after a check at 100,000 ms, a call at 160,000 does nothing
    // and one at 160,001 checks. With no check yet, it always runs.
    if (!lastCheck_ || nowMs() - *lastCheck_ > openStaleMs)
        check(false);
}

void FwManager::checkIfStale() {
    if (!lastCheck_ || nowMs() - *lastCheck_ > screenStaleMs)
        check(false);
}

void FwManager::refreshNow() {
    if (store_->ui().running())
        return;
    spawn([this] { driver_.refresh(true); });
    check(true);
}

// Does nothing when the store refuses the start. `manual` changes the log text and is passed on to
// the store.
void FwManager::check(bool manual) {
    if (!store_->checkStarted())
        return;
    spawn([this, manual] {
        using Answer =
            std::variant<std::optional<FwManifest>, std::string>; // a release (or none), or why not
        std::vector<std::pair<FwChannel, Answer>> answers;
        const Bytes key = FwManifest::publicKey();
        const auto get = [this](const std::string& url) {
            return hooks_.get(url, ReleaseGet::manifestCap, {});
        };
        for (FwChannel channel : FwChannels::all) {
            try {
                answers.emplace_back(channel, FwManifest::fetchVerifiedOrNone(channel, key, get));
            } catch (const CancellationError&) {
                // Cancellation must leave the loop; the handler below would otherwise record it as
                // a failed channel.
                throw;
            } catch (const std::exception& e) {
                answers.emplace_back(channel, describe(e));
            }
        }
        // One step for all channels, so the main actor never sees half of a check's results.
        onMain([&] {
            std::map<FwChannel, std::optional<FwManifest>> got;
            bool failed = false;
            const FwUi before = store_->ui();
            for (const auto& [channel, answer] : answers) {
                const std::string folder(FwChannels::folder(channel));
                if (const auto* why = std::get_if<std::string>(&answer)) {
                    failed = true;
                    Log::warn("firmware: release check of " + folder + " failed" +
                              (manual ? " (asked for)" : "") + ": " + Log::escaped(*why));
                    // A failed channel gets no entry in `got`, whereas one with nothing published
                    // gets an empty entry; the store can tell them apart.
                    continue;
                }
                const auto& release = std::get<std::optional<FwManifest>>(answer);
                got[channel] = release;
                if (release) {
                    // Compared with the state before the check, so an unchanged release is not
                    // logged again every four hours.
                    const auto known = before.releases.find(channel);
                    if (known == before.releases.end() || known->second.version != release->version)
                        Log::info("firmware: newest release on " + folder + " is " + release->version);
                } else if (!before.empty.contains(channel)) {
                    Log::info("firmware: nothing published on " + folder + " yet");
                }
                prefetchFailed_.clear();
            }
            // Set after failed checks too, so a failure also waits for the stale limit or the
            // timer before an automatic retry.
            lastCheck_ = nowMs();
            checked_ = true;
            store_->checkEnded(got, failed || got.empty(), manual);
            noteState();
            // An observable tells only changes, so counting up makes its observers look again even
            // if the offer stayed the same.
            forceRev_.set(forceRev_.get() + 1);
        });
    });
}

// The version is stored first because `sig()` may fall back on it through `knownVersion()`. A
// record without a version leaves the remembered one alone.
void FwManager::noteState() {
    const auto record = network() ? network() : cable();
    if (record && !record->firmware.empty())
        lastVersion_[asciiUpper(record->serial)] = record->firmware;
    store_->noteState(sig());
    applyForce();
}

// ---- what is known of the chosen printer ----

std::string FwManager::chosen() const {
    return driver_.settings().printerSerial();
}

// The driver's board counts only when its serial is the chosen one, ignoring case; with no printer
// chosen there is no match.
std::optional<BoardInfo> FwManager::network() const {
    const auto& board = driver_.board();
    if (board && !chosen().empty() && asciiUpper(board->serial) == asciiUpper(chosen()))
        return board;
    return std::nullopt;
}

std::optional<BoardInfo> FwManager::cable() const {
    const UsbState& usb = driver_.usb();
    if (usb.board && usb.connected && !chosen().empty() &&
        asciiUpper(usb.board->serial) == asciiUpper(chosen()))
        return usb.board;
    return std::nullopt;
}

std::string FwManager::lastVersion(const std::string& serial) const {
    const auto it = lastVersion_.find(asciiUpper(serial));
    return it == lastVersion_.end() ? std::string() : it->second;
}

// Falls back from the live record to the update drive, then the version remembered for this
// serial, and last the one last seen by the drive look. It also picks the channel, through
// `manifestFor`.
std::string FwManager::knownVersion() const {
    const auto net = network();
    const auto record = net ? net : cable();
    if (record && !record->firmware.empty())
        return record->firmware;
    if (drive_.get() && !drive_.get()->firmware.empty())
        return drive_.get()->firmware;
    if (std::string last = lastVersion(chosen()); !last.empty())
        return last;
    return lastSeenVersion_;
}

// Unlike `knownVersion()`, ignores the drive, and a live record without a version gives an empty
// string rather than the remembered one.
std::string FwManager::printerVersion() const {
    const auto net = network();
    const auto record = net ? net : cable();
    return record ? record->firmware : lastVersion(chosen());
}

std::optional<FwManifest> FwManager::release() const {
    return store_->ui().manifestFor(knownVersion());
}

FwOfferKind FwManager::offer() const {
    if (chosen().empty())
        return FwOfferKind::unknown;
    // One copy of the state serves all three lookups, so the release, the rollback and the empty
    // channel belong to the same moment.
    const FwUi ui = store_->ui();
    const std::string known = knownVersion();
    return FwOffer::decide(ui.manifestFor(known), network(), cable(), ui.rolledBackFor(chosen()),
                           ui.emptyFor(known));
}

// The signature covers serial, version and offer, so a change in one of them reaches the store as
// a new state.
std::string FwManager::sig() const {
    const auto net = network();
    const auto record = net ? net : cable();
    return FwOffer::signature(chosen(), record ? record->firmware : std::string(), offer());
}

bool FwManager::printerBusy() const {
    const auto net = network();
    const auto record = net ? net : cable();
    // A printer with no record on either path counts as not busy.
    if (!record)
        return false;
    return record->jobPhase != BoardJobPhase::idle || record->updating() || record->queueTotal > 0 ||
           !record->queue.empty() || driver_.printing(record->serial);
}

} // namespace vantrel
