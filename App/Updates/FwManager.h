// The app's firmware manager: checks the two release channels for signed manifests,
// tells what can be offered for the chosen printer, runs one update at a time (over the
// USB cable first, else the network) or copies a release onto the printer's update
// drive, and holds the chosen printer's jobs while its update is required.
//
// All of its state lives on the main actor, and every member is called there. Blocking
// work (downloads, the upload, the drive) runs on tasks of its own that hop back to the
// main actor for each step that touches the state; the destructor cancels and waits for
// them. The published values (`ui`, `drive`, `via`, `forceRev`) tell only changes.
//
// What it keeps in the defaults: "fwHeld" (the serial whose jobs wait), "fwArmed"
// ("SERIAL|version", an update asked for while the printer was busy), "fwNotForced"
// (releases no longer required per printer), "fwRolledBack" (the release after which a
// printer went back) and "fwFailedRuns" (failed runs per "SERIAL|version"; three end the
// requirement, so a printer never waits for an update that keeps failing).
#pragma once

#include "Driver/Driver.h"
#include "Runtime/Executor.h"
#include "Runtime/Observable.h"
#include "Runtime/Signal.h"
#include "Runtime/Task.h"
#include "Updates/CancelGate.h"
#include "Updates/FwFiles.h"
#include "Updates/FwManifest.h"
#include "Updates/FwOffer.h"
#include "Updates/FwUi.h"
#include "Updates/FwUiStore.h"
#include "Updates/FwUpdater.h"
#include "Updates/UpdateDrive.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

class FwManager {
public:
    static constexpr std::int64_t driveEveryMs = 2000;
    static constexpr std::int64_t checkEveryMs = 14'400'000;
    static constexpr std::int64_t openStaleMs = 60'000;
    static constexpr std::int64_t screenStaleMs = 3'600'000;
    static constexpr std::int64_t armedPollMs = 3000;
    static constexpr std::size_t notForcedCap = 32;
    static constexpr int failedRunsLimit = 3;
    static constexpr const char* activityReason = "printer firmware update";

    struct Hooks {
        // The downloads (ReleaseGet::get when not given).
        FwFiles::Get get;
        // The release-file cache (FwFiles::cacheDir() when empty).
        std::filesystem::path cacheDir;
        // The mounted volumes (UpdateDrive::systemVolumes when not given).
        UpdateDrive::Volumes volumes;
        // The upload's clock in milliseconds; when not given, one that counts through suspend
        // (CLOCK_BOOTTIME), or Clock::current() while a test clock is installed.
        std::function<std::int64_t()> now;
        // Keeps the computer awake while an update runs (logind's inhibitor when not given).
        std::function<std::uint64_t()> beginActivity;
        std::function<void(std::uint64_t)> endActivity;
        // Ports of the printers' protocol and status page; nothing: the driver's.
        std::optional<int> printerPort;
        std::optional<int> probePort;
        // How long the update waits for the USB port before it takes the network.
        std::int64_t cableWaitMs = 30000;
        // Adjusts each updater before it runs (tests: shorter watches).
        std::function<void(FwUpdater&)> tune;
        // Runs on the update's task once the file is there, before anything else (tests: a cancel
        // at that moment).
        std::function<void()> downloaded;
    };

    explicit FwManager(Driver& driver) : FwManager(driver, Hooks()) {}
    FwManager(Driver& driver, Hooks hooks);
    ~FwManager();
    FwManager(const FwManager&) = delete;
    FwManager& operator=(const FwManager&) = delete;

    // --- published (main actor) ---
    const Observable<FwUi>& ui() const { return ui_; }
    const Observable<std::optional<UpdateDrive>>& drive() const { return drive_; }
    const Observable<std::string>& via() const { return via_; }
    const Observable<std::int64_t>& forceRev() const { return forceRev_; }
    FwUiStore& store() { return *store_; }

    // --- loops and checks ---
    // Starts the drive look (every 2 s) and the release check (now, then every 4 h); a later
    // call is checkOnOpen().
    void start();
    // A check when the last one is more than 60 s old (the window opened) / an hour (printer screen).
    void checkOnOpen();
    void checkIfStale();
    // The printer screen's refresh: the printer, and a check the user asked for.
    void refreshNow();
    // The printer's state may have changed: remember its version, clear a stale failure, decide.
    void noteState();

    // --- what is known of the chosen printer ---
    std::string chosenSerial() const { return chosen(); }
    std::string knownVersion() const;
    std::string printerVersion() const;
    std::string lastVersion(const std::string& serial) const;
    FwOfferKind offer() const;
    std::optional<BoardInfo> network() const;
    std::optional<BoardInfo> cable() const;
    bool printerBusy() const;
    // The release offered for the chosen printer's known version.
    std::optional<FwManifest> release() const;

    // --- the update ---
    // Starts the update of `record`'s printer to `manifest` (refused while one runs).
    void startUpdate(const BoardInfo& record, const FwManifest& manifest);
    // The user's cancel: only while the file downloads.
    void cancel();
    // The gate of the running download (a new one for each update or copy); Cancel wins it or
    // the download's end does.
    const std::shared_ptr<CancelGate>& gate() const { return gate_; }
    // The store says downloading and the gate is still open: a cancel may still win.
    bool canCancel() const;
    // Cancels the running update task, if there is one (once its gate was won).
    void cancelTask();
    // The text of a failed state, in the current language.
    static std::string errorText(const FwUi& ui);

    // --- the update drive ---
    void copyToDrive(const FwManifest& manifest);

    // --- the required update ---
    std::optional<bool> required() const;
    void applyForce();
    bool waiting() const;
    void updateNowOrWhenFree();
    const std::string& held() const;
    const std::string& armed() const;
    void stopForcing(const std::string& serial, const std::string& version, const std::string& what);

    // For tests: whether a task of the manager is still running.
    bool busy() const;

private:
    std::string chosen() const;
    std::string sig() const;
    void check(bool manual);
    void lookForDrive();
    void prefetch(const FwManifest& manifest);
    void persist();
    void watchArmed();
    void spawn(std::function<void()> fn);
    // Runs `fn` on the main actor from a task and waits; throws CancellationError (not run)
    // when the task was cancelled first, the manager is gone or no main actor is left.
    bool onMain(const std::function<void()>& fn);
    void storeChanged();
    void runUpdate(const std::string& serial, const FwManifest& manifest, std::shared_ptr<CancelGate> gate);
    std::optional<BoardInfo> probe(const std::string& serial, std::int64_t since);
    // Records a failure of `serial`'s update (store, log) and counts it toward the limit.
    void recordFailure(const std::string& serial, const std::string& version, const std::string& key,
                       const std::string& arg, bool direct);
    void countFailure(const std::string& serial, const std::string& version, const std::string& key);
    std::int64_t nowMs() const;

    Driver& driver_;
    Hooks hooks_;
    const std::shared_ptr<FwUiStore> store_ = std::make_shared<FwUiStore>();
    Observable<FwUi> ui_;
    Observable<std::optional<UpdateDrive>> drive_;
    Observable<std::string> via_;
    Observable<std::int64_t> forceRev_{0};

    std::optional<Executor::TimerId> driveTimer_;
    std::optional<Executor::TimerId> checkTimer_;
    std::optional<Executor::TimerId> armedTimer_;
    bool looking_ = false;
    std::string lastSeenVersion_;
    std::optional<std::int64_t> lastCheck_;
    std::shared_ptr<CancelGate> gate_ = std::make_shared<CancelGate>();
    std::optional<TaskHandle<void>> job_;
    std::map<std::string, std::string> lastVersion_;
    std::string host_;
    bool checked_ = false;
    mutable std::optional<std::string> held_;
    mutable std::optional<std::string> armed_;
    bool prefetching_ = false;
    std::string fileReady_;
    std::string prefetchFailed_;
    std::optional<std::uint64_t> awake_;
    std::unique_ptr<class SleepInhibitor> inhibitor_;
    std::vector<TaskHandle<void>> tasks_;
    std::vector<Connection> connections_;
    // Expires with the manager: posts from tasks check it first.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vantrel
