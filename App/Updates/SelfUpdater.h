// The app's self-update: checks the download service for the signed release manifest of this
// architecture, 20 s after `start()` and then 120 s after each check has ended; downloads a newer
// release's package to the work folder, checks it, and has the root-side installer install it
// through pkexec; then starts the installed program again and quits.
//
// Only the installed copy updates itself: the running program (/proc/self/exe) must be
// /opt/kel-vantrel/bin/kel-vantrel exactly; any other copy shows `devBuild` and never asks
// the network. Every install takes the administrator's way: the package manager owns the
// installed files, so the app never replaces them itself. An install that needs the password
// waits for a person: while no window is shown, later checks leave that release alone; when a
// person opens the window (`windowShown()`), the kept package is checked again and installed.
//
// Main actor: every member is called there and the published values change there only. The
// network, the package checks and the installer run on tasks of their own that hop back to
// the main actor for each step that touches the state; the destructor cancels and waits for
// them. Waits read Clock::current(), timers are the main actor's, so a test steps them.
//
// The defaults hold "AppInstallAttempts_<version>": how often an install of that version was
// started (an installer that pkexec never ran does not count). Two make the automatic checks
// give up on it; "Install now" still works.
#pragma once

#include "Base/Bytes.h"
#include "Platform/Defaults.h"
#include "Runtime/Executor.h"
#include "Runtime/Observable.h"
#include "Runtime/Task.h"
#include "Updates/AppManifest.h"
#include "Updates/ReleaseGet.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

class Driver;
class FwManager;

class SelfUpdater {
public:
    enum class Phase {
        idle,        // nothing known yet
        checking,    // the first check (or one after "no release") runs
        upToDate,    // the release is not newer than this app
        pending,     // a newer release waits to install by itself
        needsAdmin,  // the install waits for a person and the administrator password
        downloading, // the package is downloading (percent)
        installing,  // the installer runs
        failed,      // this release was installed twice without taking; no more automatic tries
        noRelease,   // nothing published for this app
        error,       // the last check or install failed (error)
        devBuild,    // not the installed copy: automatic updates are off
    };

    static constexpr const char* installedProgram = "/opt/kel-vantrel/bin/kel-vantrel";
    static constexpr const char* installerProgram = "/usr/lib/kel-vantrel/kel-vantrel-update";
    static constexpr const char* urlVariable = "VANTREL_UPDATE_URL";
    static constexpr const char* attemptsKey = "AppInstallAttempts_";
    static constexpr const char* afterUpdateFlag = "--after-update";
    static constexpr std::int64_t firstCheckMs = 20'000;
    static constexpr std::int64_t checkEveryMs = 120'000;
    static constexpr int idlePasses = 30;
    static constexpr std::int64_t idlePassMs = 100;
    static constexpr std::int64_t downloadIdleMs = 30'000;

    struct Hooks {
        // The installed program, and what this process runs (/proc/self/exe when not given).
        std::filesystem::path installed = installedProgram;
        std::function<std::filesystem::path()> thisProgram;
        // This app's version (the project's when empty).
        std::string version;
        // The work folder ($XDG_CACHE_HOME/kel-vantrel/app-update when empty).
        std::filesystem::path dir;
        // The manifests' GET (ReleaseGet::get with the manifest cap when not given).
        std::function<Bytes(const std::string& url)> get;
        // The package's streaming GET (ReleaseGet::stream with a 30 s idle limit when not given).
        std::function<void(const std::string& url, std::size_t chunk, const ReleaseGet::ChunkSink& sink)>
            stream;
        std::int64_t speedFloor = 32'768;
        std::string dpkgDeb = "/usr/bin/dpkg-deb";
        // The installer command; the package, manifest and signature paths follow.
        std::vector<std::string> installer{"/usr/bin/pkexec", installerProgram};
        // Starts the installed program with `args`, detached (a session of its own); false when
        // it could not start.
        std::function<bool(const std::filesystem::path& program, const std::vector<std::string>& args)>
            restart;
        // Ends the app once the new one has started.
        std::function<void()> quit;
        // What the app is doing: a busy job, a running firmware update, the print intake.
        std::function<bool()> jobsBusy;
        std::function<bool()> firmwareRunning;
        std::function<void()> pauseIntake;
        std::function<void()> resumeIntake;
        std::shared_ptr<Defaults> defaults;
    };

    explicit SelfUpdater(Hooks hooks);
    ~SelfUpdater();
    SelfUpdater(const SelfUpdater&) = delete;
    SelfUpdater& operator=(const SelfUpdater&) = delete;

    // The hooks of the app: the driver's jobs, intake and defaults, the firmware manager's update.
    static Hooks appHooks(Driver& driver, FwManager* fw, std::function<void()> quit);
    // $XDG_CACHE_HOME/kel-vantrel/app-update (else ~/.cache/...); empty without either, and a
    // run then fails before it downloads anything.
    static std::filesystem::path defaultDir();
    // Starts `program` with `args` in a session of its own, not waited for.
    static bool startDetached(const std::filesystem::path& program, const std::vector<std::string>& args);

    // --- published (main actor) ---
    const Observable<Phase>& phase() const { return phase_; }
    const Observable<std::optional<AppManifest>>& manifest() const { return manifest_; }
    const Observable<int>& percent() const { return percent_; }
    const Observable<std::string>& error() const { return error_; }
    // Wall-clock milliseconds of the end of the last check.
    const Observable<std::optional<std::int64_t>>& lastCheck() const { return lastCheck_; }
    bool updating() const { return updating_; }
    bool checking() const { return checking_; }

    // Set by the shell before start(): is the main window shown, is a dialog open.
    std::function<bool()> windowVisible = [] { return false; };
    std::function<bool()> inDialog;

    // Starts the checks, or shows devBuild.
    void start();
    // A person opened the main window: the gate runs again (an install that waits for the password).
    void windowShown();
    // The About screen's "Install now": runs the install of the known release, gate or not.
    void installNow();

    // The release folder: VANTREL_UPDATE_URL (https only; "/" added) or the default base; an
    // empty text when the variable is set but not https.
    std::string base() const;
    bool installedCopy() const;
    const std::string& currentVersion() const { return hooks_.version; }
    std::int64_t attempts(const std::string& version) const;

    // For tests: whether a task of the updater is still running.
    bool busy() const;

private:
    struct Fetched;
    void schedule(std::int64_t ms);
    void tick();
    void spawn(std::function<void()> fn);
    bool onMain(const std::function<void()>& fn);
    void check();
    // Main actor: applies a check's answer.
    void applyCheck(const Fetched& fetched);
    // Main actor: the gate; the release to install when a run starts now (and its first steps done).
    std::optional<AppManifest> gate();
    bool idle() const;
    // Main actor: steps before the download; false when the release is not for this app.
    bool beginRun(const AppManifest& m);
    // Task: the rest of a run.
    void run(const AppManifest& m, bool askedByPerson);
    void download(const AppManifest& m);
    // Main actor: ends a failed run (the intake is resumed by the caller).
    void fail(const std::string& message);

    Hooks hooks_;
    Observable<Phase> phase_{Phase::idle};
    Observable<std::optional<AppManifest>> manifest_;
    Observable<int> percent_{0};
    Observable<std::string> error_;
    Observable<std::optional<std::int64_t>> lastCheck_;
    bool updating_ = false;
    bool checking_ = false;
    bool started_ = false;
    bool urlSaid_ = false;
    std::string gaveUpSaid_;    // the version whose "installed twice" line was logged
    std::string needsAdminFor_; // the version that waits for a person
    std::string declinedFor_;   // the version whose password prompt was turned down
    Bytes manifestBytes_;       // the verified manifest as fetched, and its signature
    Bytes signature_;
    std::optional<Executor::TimerId> timer_;
    std::vector<TaskHandle<void>> tasks_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vantrel
