/*
 * Drives an update from timer to restart: a one-shot timer leads to check(), whose task fetches
 * the signed manifest, and applyCheck() turns the answer into the published phase. gate() then
 * decides on the main actor whether a run may begin, and beginRun() claims it by setting updating_
 * before run() goes on in the task. run() downloads and inspects the package, waits for the app to
 * be idle, calls the installer and starts the installed program. windowShown() and installNow()
 * enter the same run by other doors. Tasks change phases and flags through onMain(), which also
 * ends them once the updater is being destroyed.
 */
#include "Updates/SelfUpdater.h"

#include "Base/Error.h"
#include "Base/Log.h"
#include "Driver/AppFolders.h"
#include "Driver/AppVersion.h"
#include "Driver/Driver.h"
#include "Runtime/CancellationError.h"
#include "Runtime/Clock.h"
#include "Runtime/MainActor.h"
#include "Updates/AppPackage.h"
#include "Updates/AppPackageFile.h"
#include "Updates/AppUpdateRules.h"
#include "Updates/FwManager.h"
#include "Updates/FwVersion.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <variant>

// POSIX leaves the declaration of environ to the program. startDetached() passes it on, so the
// restarted app keeps this process's environment, the update address variable included.
extern char** environ;

namespace vantrel {

namespace fs = std::filesystem;

namespace {

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
    // again. `from` must not be empty: it would match at every position and the loop would not
    // end.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The work folder, made 0700 and checked to be ours (never a link).
void makePrivateDir(const fs::path& dir) {
    std::error_code error;
    // The error is kept for the message only; the lstat() below decides, because it looks at what
    // really stands at the path and does not follow a link.
    fs::create_directories(dir, error);
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        throw TransportError("cannot make the folder " + dir.string() +
                             (error ? ": " + error.message() : std::string()));
    // create_directories() leaves the mode to the umask (022 gives 0755), and a folder from an
    // earlier run may have another mode, so it is narrowed here.
    if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
        throw TransportError("cannot make the folder " + dir.string() + ": " +
                             std::generic_category().message(errno));
}

// Replaces the file instead of writing into it: the old name is unlinked, then a new file is
// created, so nobody's open handle or link to the old one receives the bytes. Throws
// TransportError on failure; a partly written file then stays behind.
void writeFile(const fs::path& file, ByteView bytes) {
    ::unlink(file.c_str());
    // O_EXCL makes the open fail if something took the name again after the unlink.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw TransportError("cannot write " + file.string() + ": " + std::generic_category().message(errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write() may take fewer bytes than asked, so `done` advances by what was really written
        // and the loop sends the rest.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Saved first, because close() may overwrite errno before the message is built.
            const int e = errno;
            ::close(fd);
            throw TransportError("cannot write " + file.string() + ": " + std::generic_category().message(e));
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

} // namespace

// What one check found: a verified release, "nothing published", or why it failed.
struct SelfUpdater::Fetched {
    // check() fills one of the three; applyCheck() tests them in this order.
    std::optional<AppManifest::Signed> release;
    bool notFound = false;
    std::string error;
};

// Fills the hooks that have a default. quit, jobsBusy, firmwareRunning and the two intake hooks
// get none, so their callers test them before the call.
SelfUpdater::SelfUpdater(Hooks hooks) : hooks_(std::move(hooks)) {
    if (!hooks_.thisProgram) {
        hooks_.thisProgram = [] {
            std::error_code error;
            // A failed read gives an empty path, which does not equal the installed path, so the
            // process then counts as a copy that does not update itself.
            return fs::read_symlink("/proc/self/exe", error);
        };
    }
    if (hooks_.version.empty())
        hooks_.version = appVersion;
    if (hooks_.dir.empty())
        hooks_.dir = defaultDir();
    if (!hooks_.get)
        hooks_.get = [](const std::string& url) { return ReleaseGet::get(url, ReleaseGet::manifestCap); };
    if (!hooks_.stream) {
        hooks_.stream = [](const std::string& url, std::size_t chunk, const ReleaseGet::ChunkSink& sink) {
            ReleaseGet::stream(url, chunk, sink, downloadIdleMs);
        };
    }
    if (!hooks_.restart)
        hooks_.restart = startDetached;
    if (!hooks_.defaults)
        hooks_.defaults = Defaults::standard();
}

// The order matters: alive_ goes false first so that waiting hops give up, then the timer stops,
// then every task is cancelled before the first wait, so they wind down side by side. The waits
// are needed because the tasks hold `this`.
SelfUpdater::~SelfUpdater() {
    *alive_ = false;
    if (timer_)
        MainActor::stopTimer(*timer_);
    for (const auto& task : tasks_)
        task.cancel();
    for (const auto& task : tasks_)
        task.wait();
}

// The hooks keep a reference to the driver and the bare `fw` pointer, so both must outlive the
// updater. A null `fw` reads as no firmware update running.
SelfUpdater::Hooks SelfUpdater::appHooks(Driver& driver, FwManager* fw, std::function<void()> quit) {
    Hooks hooks;
    hooks.quit = std::move(quit);
    hooks.jobsBusy = [&driver] { return driver.jobsBusy(); };
    hooks.firmwareRunning = [fw] { return fw && fw->ui().get().running(); };
    hooks.pauseIntake = [&driver] { driver.intake().pause(); };
    hooks.resumeIntake = [&driver] { driver.intake().resume(); };
    hooks.defaults = driver.settings().d;
    return hooks;
}

fs::path SelfUpdater::defaultDir() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    // Only an absolute path counts; the XDG base directory rules tell programs to ignore a
    // relative one.
    if (cache && cache[0] == '/')
        return fs::path(cache) / "kel-vantrel" / "app-update";
    const fs::path home = AppFolders::userHome();
    // An unknown home stays an empty path. Appending to it would give a relative folder, and
    // start() deletes the work folder with its contents.
    return home.empty() ? home : home / ".cache" / "kel-vantrel" / "app-update";
}

bool SelfUpdater::startDetached(const fs::path& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    // `raw` points into the strings of `argv`, so `argv` must not change from here until the spawn
    // has returned.
    raw.reserve(argv.size() + 1);
    for (auto& a : argv)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    // Blocked and ignored signals are inherited across exec. The empty mask and the default
    // dispositions give the new program a fresh start whatever this process has set.
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr, &all);
    // The mask and the default set above take effect only with their flags given here.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 0 is opened for reading, 1 and 2 for writing, so the new program does not hold on
    // to this one's terminal or pipes.
    for (int fd = 0; fd < 3; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc == 0;
}

// ---- state ----

bool SelfUpdater::installedCopy() const {
    // /proc/self/exe yields a resolved path, so an `installed` path that runs through a link would
    // not match.
    return hooks_.thisProgram() == hooks_.installed;
}

std::string SelfUpdater::base() const {
    const char* url = std::getenv(urlVariable);
    // A variable that is set but empty counts as not set.
    if (!url || !*url)
        return AppManifest::defaultBase();
    std::string text = url;
    // The empty result is the signal for check() to publish an error instead of asking the
    // network.
    if (!text.starts_with("https://"))
        return {};
    if (!text.ends_with("/"))
        text += "/";
    return text;
}

std::int64_t SelfUpdater::attempts(const std::string& version) const {
    return hooks_.defaults->integer(attemptsKey + version);
}

// A hook that is not set counts as "not busy"; an open dialog counts as busy, so an install does
// not break into it.
bool SelfUpdater::idle() const {
    if (hooks_.jobsBusy && hooks_.jobsBusy())
        return false;
    if (hooks_.firmwareRunning && hooks_.firmwareRunning())
        return false;
    return !(inDialog && inDialog());
}

bool SelfUpdater::busy() const {
    for (const auto& task : tasks_) {
        if (!task.isFinished())
            return true;
    }
    return false;
}

// Finished handles are dropped first, so the list does not grow with each check. Cancellation is a
// normal end here; `fn` has to deal with its other exceptions itself.
void SelfUpdater::spawn(std::function<void()> fn) {
    std::erase_if(tasks_, [](const auto& task) { return task.isFinished(); });
    tasks_.push_back(Task::spawn([fn = std::move(fn)] {
        try {
            fn();
        } catch (const CancellationError&) {
        }
    }));
}

// Waits until `fn` has run, which is why callers can capture locals by reference and read the
// results afterwards. When the updater is going away it throws instead of returning, so the code
// behind it does not carry on with a run.
bool SelfUpdater::onMain(const std::function<void()>& fn) {
    if (!MainActor::runWhile(alive_, fn))
        throw CancellationError();
    return true;
}

// ---- the loop ----

void SelfUpdater::start() {
    if (!installedCopy()) {
        phase_.set(Phase::devBuild);
        Log::info("self-update: off (running from " + Log::escaped(hooks_.thisProgram().string()) +
                  ", not from " + hooks_.installed.string() + ")");
        return;
    }
    // A second call must not reach the remove_all() below, which could delete a package in use.
    if (started_)
        return;
    started_ = true;
    std::error_code ignored;
    // Leftovers of an earlier process go; a package is kept for a waiting person only as long as
    // this process lives.
    if (!hooks_.dir.empty())
        fs::remove_all(hooks_.dir, ignored);
    schedule(firstCheckMs);
}

// Replaces a pending timer, so at most one is waiting.
void SelfUpdater::schedule(std::int64_t ms) {
    if (timer_)
        MainActor::stopTimer(*timer_);
    timer_ = MainActor::startTimer(ms, false, [this] {
        // Forgotten before tick() runs, because tick() can call schedule(), which would otherwise
        // stop a timer that has already fired.
        timer_.reset();
        tick();
    });
}

void SelfUpdater::tick() {
    // A run begun by installNow() or windowShown() does not set the timer itself, so the loop is
    // kept going here.
    if (checking_ || updating_) {
        schedule(checkEveryMs);
        return;
    }
    check();
}

void SelfUpdater::check() {
    if (checking_ || updating_ || !installedCopy())
        return;
    checking_ = true;
    // Once a release is known its phase stays in view during later checks.
    if (!manifest_.get())
        phase_.set(Phase::checking);
    const std::string folder = base();
    if (folder.empty()) {
        Fetched fetched;
        fetched.error = std::string(urlVariable) + " is not an https address";
        applyCheck(fetched);
        schedule(checkEveryMs);
        return;
    }
    spawn([this, folder] {
        Fetched fetched;
        try {
            fetched.release = AppManifest::fetchSigned(folder, AppManifest::manifestName(), hooks_.get);
        } catch (const CancellationError&) {
            throw;
        } catch (const HttpNotFound&) {
            fetched.notFound = true;
        } catch (const std::exception& e) {
            fetched.error = describe(e);
        }
        std::optional<AppManifest> toRun;
        try {
            // The answer and the gate share one hop, so nothing else on the main actor can come
            // between the new phase and the start of a run.
            onMain([&] {
                applyCheck(fetched);
                toRun = gate();
            });
            if (toRun)
                run(*toRun, false);
        } catch (const CancellationError&) {
        }
        // Reached after the run as well, so the pause before the next check begins when the
        // install attempt is over. runWhile() is used directly because there is nothing left to
        // cancel here.
        MainActor::runWhile(alive_, [this] { schedule(checkEveryMs); });
    });
}

void SelfUpdater::applyCheck(const Fetched& fetched) {
    const std::int64_t now = Clock::current()->wallMs();
    if (fetched.release) {
        const AppManifest& m = fetched.release->manifest;
        // Kept byte for byte: the signature covers these exact bytes, and run() writes both out
        // for the installer.
        manifestBytes_ = fetched.release->bytes;
        signature_ = fetched.release->signature;
        lastCheck_.set(now);
        error_.set("");
        manifest_.set(m);
        // No value means the versions could not be compared, which is treated like "not newer".
        const std::optional<int> order = FwVersion::compare(m.version, hooks_.version);
        // A release already waiting for a person keeps needsAdmin; otherwise each check would turn
        // it back into pending.
        if (order && *order > 0)
            phase_.set(m.version == needsAdminFor_ ? Phase::needsAdmin : Phase::pending);
        else
            phase_.set(Phase::upToDate);
    } else if (fetched.notFound) {
        lastCheck_.set(now);
        manifest_.set(std::nullopt);
        phase_.set(Phase::noRelease);
        error_.set("");
    } else {
        // manifest_ is left alone, so a failed check does not take away a release found earlier.
        lastCheck_.set(now);
        error_.set(fetched.error);
        phase_.set(Phase::error);
        // A bad address variable fails at every check, so it is logged once; other failures are
        // logged each time.
        const bool urlError = fetched.error.starts_with(urlVariable);
        if (!urlError || !urlSaid_)
            Log::warn("self-update: check failed: " + Log::escaped(fetched.error));
        urlSaid_ = urlSaid_ || urlError;
    }
    checking_ = false;
}

std::optional<AppManifest> SelfUpdater::gate() {
    // installNow() does not look at checking_, so a run may have begun while the fetch was under
    // way.
    if (updating_)
        return std::nullopt;
    std::optional<AppManifest> m = manifest_.get();
    const std::int64_t count = m ? attempts(m->version) : 0;
    switch (AppUpdateRules::gate(hooks_.version, m, count, idle(), false)) {
    case AppUpdateRules::Gate::nothing:
    case AppUpdateRules::Gate::wait:
        return std::nullopt;
    case AppUpdateRules::Gate::gaveUp:
        // applyCheck() sets the phase back to pending at each check, so the phase alone would let
        // this line be logged again and again.
        if (phase_.get() != Phase::failed && gaveUpSaid_ != m->version) {
            gaveUpSaid_ = m->version;
            Log::warn("self-update: v" + m->version + " installed twice without taking - not trying again");
        }
        error_.set("v" + m->version);
        phase_.set(Phase::failed);
        return std::nullopt;
    case AppUpdateRules::Gate::install:
        // Nobody is there for the password: leave the release alone until a window opens.
        if ((phase_.get() == Phase::needsAdmin || needsAdminFor_ == m->version) && !windowVisible())
            return std::nullopt;
        // The person turned the password prompt down: ask again only when they open the window.
        if (declinedFor_ == m->version)
            return std::nullopt;
        if (!beginRun(*m))
            return std::nullopt;
        return m;
    }
    return std::nullopt;
}

void SelfUpdater::windowShown() {
    if (phase_.get() == Phase::devBuild || !installedCopy() || checking_ || updating_)
        return;
    // Opening the window counts as a new chance to ask, so an earlier refusal is forgotten before
    // the gate looks at it.
    declinedFor_.clear();
    spawn([this] {
        std::optional<AppManifest> toRun;
        onMain([&] { toRun = gate(); });
        if (toRun)
            run(*toRun, false);
    });
}

// Skips the gate, so earlier attempts, a busy app or a declined prompt do not stop the start.
// beginRun() still insists on a newer version, and run() still waits for idle.
void SelfUpdater::installNow() {
    const std::optional<AppManifest> m = manifest_.get();
    if (!m || updating_ || !beginRun(*m))
        return;
    spawn([this, m = *m] { run(m, true); });
}

// ---- the install run ----

bool SelfUpdater::beginRun(const AppManifest& m) {
    const std::optional<int> order = FwVersion::compare(m.version, hooks_.version);
    if (!order || *order <= 0)
        return false;
    // Set on the main actor before the task goes on, which shuts out a second run. Each ending of
    // run() that leaves the app open has to clear it.
    updating_ = true;
    phase_.set(Phase::downloading);
    percent_.set(0);
    error_.set("");
    Log::info("self-update: v" + hooks_.version + " -> v" + m.version + ", downloading " + m.file);
    return true;
}

void SelfUpdater::fail(const std::string& message) {
    Log::warn("self-update: failed: " + Log::escaped(message));
    updating_ = false;
    phase_.set(Phase::error);
    error_.set(message);
}

void SelfUpdater::download(const AppManifest& m) {
    if (hooks_.dir.empty())
        throw TransportError("no folder for the download: neither XDG_CACHE_HOME nor a home folder is known");
    const fs::path file = hooks_.dir / m.file;
    // The kept file has to match this manifest, so one left from another release is fetched anew.
    if (AppPackageFile::matches(file, m))
        return; // kept from a run that waited for a person: checked again, not fetched again
    std::error_code ignored;
    fs::remove_all(hooks_.dir, ignored);
    // The parent is made first so that it gets mode 0700 too, not just the last folder.
    makePrivateDir(hooks_.dir.parent_path());
    makePrivateDir(hooks_.dir);
    // Pins the download to the manifest's own release, even if "latest" moves on meanwhile: with
    // version 2.1.0, "/latest/" becomes "/v2.1.0/". A base without that part is used as it is.
    const std::string url = replaceAll(base(), "/latest/", "/v" + m.version + "/") + m.file;
    // Progress is posted and not waited for, so a post can outlast the updater; the weak pointer
    // is tested before percent_ is touched.
    const auto percent = [alive = std::weak_ptr<bool>(alive_), this](int value) {
        MainActor::tryPost([alive, this, value] {
            if (alive.lock())
                percent_.set(value);
        });
    };
    AppPackageFile package(file, m, percent, hooks_.speedFloor);
    hooks_.stream(url, AppPackageFile::chunkBytes, [&](ByteView data, bool last) {
        if (last)
            package.finish(data);
        else
            package.add(data);
    });
}

void SelfUpdater::run(const AppManifest& m, bool askedByPerson) {
    try {
        download(m);
        // Unpacked for inspection: name, architecture, version and programs must agree with the
        // manifest and this machine before a password is asked for.
        const AppPackage::Unpacked inside = AppPackage::unpack(hooks_.dir / m.file, hooks_.dpkgDeb);
        if (inside.package != AppPackage::packageName)
            throw TransportError("the update is the package '" + inside.package + "', not " +
                                 AppPackage::packageName);
        if (inside.architecture != AppManifest::debianArch())
            throw TransportError("the update is for " + inside.architecture + ", not " +
                                 AppManifest::debianArch());
        if (inside.version != m.version)
            throw TransportError("the pkg holds version " + inside.version + ", the manifest says " +
                                 m.version);
        if (const auto foreign = AppPackage::foreignProgram(inside.root))
            throw TransportError("the update's program " + *foreign + " is for another processor");
        std::error_code ignored;
        fs::remove_all(inside.root, ignored); // only the package goes to the installer
        writeFile(hooks_.dir / AppManifest::manifestName(), manifestBytes_);
        writeFile(hooks_.dir / (AppManifest::manifestName() + ".sig"), signature_);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& e) {
        const std::string why = describe(e);
        onMain([&] { fail(why); });
        return;
    }

    // The package manager owns the installed files: every install is the administrator's.
    bool stop = false;
    onMain([&] {
        // Nobody could answer the prompt. The package stays in the work folder, where download()
        // finds it when the window opens.
        if (!askedByPerson && !windowVisible()) {
            updating_ = false;
            needsAdminFor_ = m.version;
            phase_.set(Phase::needsAdmin);
            Log::info("self-update: v" + m.version +
                      " changes the printer parts (or this copy cannot replace itself) - needs the "
                      "administrator password");
            stop = true;
            return;
        }
        // Paused before the wait, so that running jobs can drain without new ones coming in.
        if (hooks_.pauseIntake)
            hooks_.pauseIntake();
    });
    if (stop)
        return;

    bool ready = false;
    // Waits at most 30 passes of 100 ms, about 3 seconds.
    for (int pass = 0; pass < idlePasses; ++pass) {
        onMain([&] { ready = idle(); });
        if (ready)
            break;
        Task::sleep(idlePassMs);
    }
    bool hidden = false;
    onMain([&] {
        // Asked again in the hop that starts the install, since a dialog or firmware update may
        // have begun after the last pass.
        if (!idle()) {
            Log::info("self-update: a job or a printer firmware update is running - installing later");
            if (hooks_.resumeIntake)
                hooks_.resumeIntake();
            updating_ = false;
            needsAdminFor_ = m.version;
            phase_.set(Phase::needsAdmin);
            stop = true;
            return;
        }
        phase_.set(Phase::installing);
        // Counted before the installer starts, so an install that ends this process midway is
        // counted too.
        hooks_.defaults->set(attemptsKey + m.version, attempts(m.version) + 1);
        hidden = !windowVisible();
        Log::info("self-update: installing " + m.file + " with the administrator password");
    });
    if (stop)
        return;

    const int status =
        AppPackage::install(hooks_.installer, hooks_.dir / m.file, hooks_.dir / AppManifest::manifestName(),
                            hooks_.dir / (AppManifest::manifestName() + ".sig"));
    onMain([&] {
        // Printing goes on whatever happened; a restarted app resumes its unfinished jobs.
        if (hooks_.resumeIntake)
            hooks_.resumeIntake();
        if (status != 0) {
            // 126 and 127 are pkexec's own: the password was not given, the installer never ran.
            if (status == 126 || status == 127 || status < 0) {
                declinedFor_ = m.version;
                // Takes back the count added before the call, for example 2 to 1, because no
                // install took place. Other failures keep theirs.
                hooks_.defaults->set(attemptsKey + m.version,
                                     std::max<std::int64_t>(attempts(m.version) - 1, 0));
            }
            fail("the installer did not run (password not given?)");
            needsAdminFor_ = m.version;
            // Overrides the error phase that fail() has just set; its message stays in error_.
            phase_.set(Phase::needsAdmin);
            return;
        }
        needsAdminFor_.clear();
        const std::vector<std::string> args{hidden ? "--tray" : "--installed", afterUpdateFlag};
        if (!hooks_.restart(hooks_.installed, args)) {
            Log::warn("self-update: the installer ran but this app was not restarted");
            updating_ = false;
            phase_.set(Phase::pending);
            return;
        }
        Log::info("self-update: v" + m.version + " installed - restarting");
        // updating_ stays true on this path, so no check or second install starts while the app
        // shuts down.
        if (hooks_.quit)
            hooks_.quit();
    });
}

} // namespace vantrel
