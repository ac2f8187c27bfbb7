// The app's self-update on a manual clock: the download service in memory, release packages made by
// dpkg-deb, the real package checks, and an installer in pkexec's place that records its arguments.
#include "AppReleaseFixture.h"
#include "Base/Config.h"
#include "Driver/AppFolders.h"
#include "Runtime/ClockOverride.h"
#include "Runtime/MainActor.h"
#include "Runtime/ManualClock.h"
#include "Runtime/RunLoop.h"
#include "Support/LogCapture.h"
#include "Support/TestKey.h"
#include "Support/UnsetVariables.h"
#include "Updates/FwManifest.h"
#include "Updates/SelfUpdater.h"

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using Phase = SelfUpdater::Phase;

// The host must match downloadHost in the configuration below, since the served files are keyed by
// full URL.
constexpr const char* base = "https://dl.test/vantrel/linux/latest/";

// The whole updater runs here without a network: the get and stream hooks answer from a map, and
// each request is recorded. Tests drive it by publishing files, moving the clock and flipping the
// flags, then wait for the updater's tasks before they look at the results.
struct SelfUpdaterTest : ::testing::Test {
    test::TempDir dir;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    ClockOverride useClock{clock};
    std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>(clock);
    test::OpensslKey key;
    test::LogCapture log;
    std::unique_ptr<test::InstallerRecorder> installer;
    std::shared_ptr<Defaults> defaults;
    SelfUpdater::Hooks hooks;
    std::unique_ptr<SelfUpdater> up;

    mutable std::mutex lock; // the service is asked from the updater's tasks
    // Keyed by full URL; an address that is not in the map answers as a 404.
    std::map<std::string, Bytes> files;
    std::vector<std::string> asked;
    bool window = false;
    bool jobBusy = false;
    int pauses = 0;
    int resumes = 0;
    int quits = 0;
    std::vector<std::vector<std::string>> restarts;
    // Set to false to act out an install after which the new program does not start.
    bool restartWorks = true;

    void SetUp() override {
        std::ofstream(dir / "config.json")
            << R"({"protocolKey": ")" << toHex(test::testKey()) << R"(", "releasePublicKey": ")"
            << toHex(key.publicKey) << R"(", "downloadHost": "dl.test"})";
        setenv(Config::pathVariable, (dir / "config.json").c_str(), 1);
        // A value left in the environment would replace the release folder that the tests publish
        // under.
        unsetenv(SelfUpdater::urlVariable);
        Config::reload();
        MainActor::install(loop);
        installer = std::make_unique<test::InstallerRecorder>(dir / "installer");
        defaults = std::make_shared<Defaults>(dir / "defaults.json");
        hooks.thisProgram = [] { return fs::path(SelfUpdater::installedProgram); };
        hooks.version = "1.0.0";
        hooks.dir = dir / "cache/kel-vantrel/app-update";
        // Records the address before looking it up, so failed requests count too. HttpNotFound on
        // the manifest is what the updater reports as noRelease instead of an error.
        hooks.get = [this](const std::string& url) {
            std::lock_guard guard(lock);
            asked.push_back(url);
            const auto it = files.find(url);
            if (it == files.end())
                throw HttpNotFound(url);
            return it->second;
        };
        // Feeds the body as a chunked download: full chunks marked false, then the rest marked
        // true. With a chunk of 4, a body of 10 gives 4, 4 and a last 2; a body of 8 gives 4, 4
        // and an empty last piece. An empty body gives just the empty last piece.
        hooks.stream = [this](const std::string& url, std::size_t chunk, const ReleaseGet::ChunkSink& sink) {
            // Copied out under the lock, so the sink, which is the updater's code, runs without
            // holding it.
            Bytes body;
            {
                std::lock_guard guard(lock);
                asked.push_back(url);
                const auto it = files.find(url);
                if (it == files.end())
                    throw TransportError("HTTP 404 for " + url);
                body = it->second;
            }
            std::size_t at = 0;
            for (; body.size() - at >= chunk; at += chunk)
                sink(ByteView(body).subspan(at, chunk), false);
            sink(ByteView(body).subspan(at), true);
        };
        hooks.installer = {installer->program()};
        // Also checks that the installed program is the one to be started, not some other copy.
        hooks.restart = [this](const fs::path& program, const std::vector<std::string>& args) {
            EXPECT_EQ(program, fs::path(SelfUpdater::installedProgram));
            restarts.push_back(args);
            return restartWorks;
        };
        hooks.quit = [this] { ++quits; };
        hooks.jobsBusy = [this] { return jobBusy; };
        hooks.firmwareRunning = [] { return false; };
        hooks.pauseIntake = [this] { ++pauses; };
        hooks.resumeIntake = [this] { ++resumes; };
        hooks.defaults = defaults;
    }
    void TearDown() override {
        // The updater is destroyed before the main actor is taken away and before the files and
        // flags its hooks use go out of scope.
        up.reset();
        MainActor::install(nullptr);
        unsetenv(Config::pathVariable);
        unsetenv(SelfUpdater::urlVariable);
        Config::reload();
    }

    void make() {
        // Later changes to the flags take effect through the captured pointer, but changes to the
        // hooks themselves belong before this call.
        up = std::make_unique<SelfUpdater>(hooks);
        up->windowVisible = [this] { return window; };
    }

    // Publishes `version` (a package made by dpkg-deb from `spec`) with a signed manifest.
    Bytes publish(const std::string& version, test::ReleaseDeb spec = {}) {
        // "1.0.1" is the spec's default and counts as not set: publish("1.0.0") builds a 1.0.0
        // package. Another value stays, so publish("1.0.1", {.version = "1.0.7"}) puts 1.0.7
        // inside a package whose manifest says 1.0.1.
        if (spec.version == "1.0.1")
            spec.version = version;
        Bytes deb = test::makeDeb(dir, spec);
        const std::string file = "kel-vantrel_" + version + "_" + AppManifest::debianArch() + ".deb";
        const Bytes manifest = toBytes(test::appManifestJson(version, file, deb));
        // Taken after the slow package build. The three entries change under one lock, so no
        // single request sees the map half changed.
        std::lock_guard guard(lock);
        files["https://dl.test/vantrel/linux/v" + version + "/" + file] = deb;
        files[base + AppManifest::manifestName()] = manifest;
        files[base + AppManifest::manifestName() + ".sig"] = key.sign(manifest);
        return deb;
    }
    // Returns the requests so far and clears them, so the next call shows only what came after.
    std::vector<std::string> takeAsked() {
        std::lock_guard guard(lock);
        return std::exchange(asked, {});
    }
    // Unlike takeAsked, leaves the list as it is.
    bool askedFor(const std::string& suffix) {
        std::lock_guard guard(lock);
        return std::any_of(asked.begin(), asked.end(), [&](const auto& u) { return u.ends_with(suffix); });
    }

    // Runs the main actor until `done` holds (at most 30 s of real time) and the updater's tasks ended.
    bool pump(const std::function<bool()>& done, bool settled = true) {
        // Real time, because the manual clock does not move by itself and could not end a stuck
        // wait.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool late = false;
        loop->runUntil([&] {
            // Checked before the condition: past the limit the result is false even if the
            // condition has just come true. With settled false, work still running does not hold
            // the wait up.
            late = std::chrono::steady_clock::now() > end;
            return late || (done() && (!settled || !up->busy()));
        });
        loop->runUntilIdle();
        return !late;
    }
    // Moves the clock and runs what falls due, then waits for the check it started.
    bool advance(std::int64_t ms) {
        clock->advance(ms);
        loop->runUntilIdle();
        // The condition is constantly true, so this waits only until the updater is no longer
        // busy.
        return pump([] { return true; });
    }
    std::string versionFile(const std::string& v) const {
        return "kel-vantrel_" + v + "_" + AppManifest::debianArch() + ".deb";
    }
};

TEST_F(SelfUpdaterTest, ACopyThatIsNotTheInstalledOneNeverUpdates) {
    hooks.thisProgram = [] { return fs::path("/home/me/build/kel-vantrel"); };
    // Made beforehand to show that start leaves it alone here, while in the installed copy start
    // removes it.
    fs::create_directories(hooks.dir);
    make();
    up->start();
    EXPECT_EQ(up->phase().get(), Phase::devBuild);
    EXPECT_EQ(
        log.starting("I self-update: "),
        std::vector<std::string>{"I self-update: off (running from /home/me/build/kel-vantrel, not from "
                                 "/opt/kel-vantrel/bin/kel-vantrel)"});
    // Neither the window nor a direct request gets past the switched-off state.
    up->windowShown();
    up->installNow();
    advance(SelfUpdater::firstCheckMs + SelfUpdater::checkEveryMs * 3);
    EXPECT_TRUE(takeAsked().empty());
    EXPECT_TRUE(fs::exists(hooks.dir)) << "the work folder is left alone";
    // Not even a check timer was set, so nothing can wake up later.
    EXPECT_EQ(loop->timers(), 0u);
}

TEST_F(SelfUpdaterTest, ChecksAtTwentySecondsThenTwoMinutesAfterEachEnd) {
    make();
    // Stands for leftovers of an earlier run.
    fs::create_directories(hooks.dir / "old");
    up->start();
    EXPECT_FALSE(fs::exists(hooks.dir)) << "start removes the work folder";
    EXPECT_EQ(up->phase().get(), Phase::idle);

    std::vector<Phase> seen;
    Connection c = up->phase().connect([&](Phase p) { seen.push_back(p); });
    // One millisecond short of the first check nothing may be asked; the next one makes it due.
    ASSERT_TRUE(advance(SelfUpdater::firstCheckMs - 1));
    EXPECT_TRUE(takeAsked().empty());
    ASSERT_TRUE(advance(1)); // nothing published yet
    // Without a manifest the signature is not asked for.
    EXPECT_EQ(takeAsked(), std::vector<std::string>{base + AppManifest::manifestName()});
    EXPECT_EQ(up->phase().get(), Phase::noRelease);
    EXPECT_EQ(up->manifest().get(), std::nullopt);
    EXPECT_EQ(up->error().get(), "");
    EXPECT_EQ(up->lastCheck().get(), clock->wallMs());
    EXPECT_TRUE(log.starting("W self-update").empty());

    // The same version is up to date; an older one too; a broken signature is an error that keeps
    // the last verified manifest.
    publish("1.0.0");
    // The interval counts from the end of the last check. The manual clock stood still during that
    // check, so its end is the present time.
    ASSERT_TRUE(advance(SelfUpdater::checkEveryMs - 1));
    EXPECT_TRUE(takeAsked().empty());
    ASSERT_TRUE(advance(1));
    EXPECT_EQ(up->phase().get(), Phase::upToDate);
    ASSERT_TRUE(up->manifest().get());
    EXPECT_EQ(up->manifest().get()->version, "1.0.0");
    // An older release is not offered as an update, yet its manifest verifies and replaces the one
    // that was kept.
    publish("0.9.9");
    ASSERT_TRUE(advance(SelfUpdater::checkEveryMs));
    EXPECT_EQ(up->phase().get(), Phase::upToDate);
    {
        std::lock_guard guard(lock);
        // Only the signature changes. The manifest next to it is still the one for 0.9.9, which is
        // also the last one that verified.
        files[std::string(base) + AppManifest::manifestName() + ".sig"] = Bytes(64, 1);
    }
    ASSERT_TRUE(advance(SelfUpdater::checkEveryMs));
    EXPECT_EQ(up->phase().get(), Phase::error);
    EXPECT_EQ(up->error().get(), "manifest signature does not verify");
    EXPECT_EQ(up->manifest().get()->version, "0.9.9");
    EXPECT_EQ(log.starting("W self-update"),
              std::vector<std::string>{"W self-update: check failed: manifest signature does not verify"});
    // The list was last emptied just before the 1.0.0 check: two files for 1.0.0, two for 0.9.9,
    // and both files twice for the bad signature.
    EXPECT_EQ(takeAsked().size(), 2u + 2u + 4u) << "a bad signature is fetched again once";
    // The second upToDate check leaves no entry because the phase did not change.
    EXPECT_EQ(seen, (std::vector<Phase>{Phase::checking, Phase::noRelease, Phase::checking, Phase::upToDate,
                                        Phase::error}))
        << "no checking flash once a manifest is known";
}

TEST_F(SelfUpdaterTest, AHiddenWindowGetsOneDownloadThenThePersonInstalls) {
    make();
    publish("1.0.1");
    up->start();
    std::vector<Phase> seen;
    Connection c = up->phase().connect([&](Phase p) { seen.push_back(p); });
    ASSERT_TRUE(advance(SelfUpdater::firstCheckMs));
    EXPECT_EQ(seen,
              (std::vector<Phase>{Phase::checking, Phase::pending, Phase::downloading, Phase::needsAdmin}));
    EXPECT_TRUE(askedFor("/v1.0.1/" + versionFile("1.0.1")));
    // Downloading needs no pause of the intake and is not an attempt; both belong to the install.
    EXPECT_EQ(pauses, 0);
    EXPECT_EQ(up->attempts("1.0.1"), 0);
    EXPECT_FALSE(up->updating());
    EXPECT_EQ(up->percent().get(), 0) << "a package under one chunk reports nothing";
    // Clears the requests of the first check, so the count below covers only the later ones.
    takeAsked();

    // Later checks while nobody is there: no download again, the phase stays.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(advance(SelfUpdater::checkEveryMs));
    // Three checks with two files each; a package download would add to the six.
    EXPECT_EQ(takeAsked().size(), 6u) << "manifest and signature only";
    EXPECT_EQ(up->phase().get(), Phase::needsAdmin);
    ASSERT_TRUE(fs::exists(hooks.dir / versionFile("1.0.1")));

    // A person opens the window: the kept package is checked again, installed, and the app restarts.
    window = true;
    // Starts the install at once, without waiting for the next check.
    up->windowShown();
    ASSERT_TRUE(pump([&] { return quits == 1; }));
    EXPECT_TRUE(takeAsked().empty()) << "the kept package is not fetched again";
    const fs::path work = hooks.dir;
    const std::string name = AppManifest::manifestName();
    // The paths come in the order package, manifest, signature, and one run leaves exactly three.
    EXPECT_EQ(installer->argv(),
              (std::vector<std::string>{(work / versionFile("1.0.1")).string(), (work / name).string(),
                                        (work / (name + ".sig")).string()}));
    // The manifest and signature must reach the installer byte for byte as served, because a
    // manifest written anew would no longer fit its signature.
    EXPECT_EQ(test::readAll(installer->dir / "got-2"), files[base + name]);
    EXPECT_EQ(test::readAll(installer->dir / "got-3"), files[base + name + ".sig"]);
    EXPECT_EQ(restarts, (std::vector<std::vector<std::string>>{{"--installed", "--after-update"}}));
    EXPECT_EQ(pauses, 1);
    EXPECT_EQ(resumes, 1);
    EXPECT_EQ(up->attempts("1.0.1"), 1);
    EXPECT_EQ(up->phase().get(), Phase::installing);
    // Staying in the updating state after the quit request keeps a timer or a click from starting
    // a second run.
    EXPECT_TRUE(up->updating()) << "nothing more runs while the app quits";
}

TEST_F(SelfUpdaterTest, TheInstallerEndsAsPkexecAndTheRunTell) {
    window = true;
    make();
    publish("1.0.1");
    up->start();

    // pkexec dismissed: not an attempt.
    installer->exitWith(126);
    ASSERT_TRUE(advance(SelfUpdater::firstCheckMs));
    EXPECT_EQ(up->phase().get(), Phase::needsAdmin);
    EXPECT_EQ(up->error().get(), "the installer did not run (password not given?)");
    // The intake was paused and resumed as in any run, but the attempt counter stays, so
    // dismissing the prompt does not bring the version nearer to being given up.
    EXPECT_EQ(up->attempts("1.0.1"), 0);
    EXPECT_EQ(pauses, 1);
    EXPECT_EQ(resumes, 1);
    EXPECT_FALSE(up->updating());
    // No prompt again at the next check, only when the person opens the window again.
    ASSERT_TRUE(advance(SelfUpdater::checkEveryMs));
    // The recorder adds three arguments per run: still 3 means no new prompt, 6 means the second
    // one.
    EXPECT_EQ(installer->argv().size(), 3u);
    up->windowShown();
    ASSERT_TRUE(pump([&] { return !up->updating(); }));
    EXPECT_EQ(installer->argv().size(), 6u);
    EXPECT_EQ(up->attempts("1.0.1"), 0);

    // The installer refused: an attempt.
    installer->exitWith(1);
    // A direct request gets through from needsAdmin, where the timed check held back.
    up->installNow();
    ASSERT_TRUE(pump([&] { return !up->updating(); }));
    EXPECT_EQ(up->phase().get(), Phase::needsAdmin);
    EXPECT_EQ(up->attempts("1.0.1"), 1);
    // Two dismissed prompts and one refusal; each run must resume the intake however it ends.
    EXPECT_EQ(resumes, 3);

    // Installed, but the new app cannot start: pending, this app keeps running.
    installer->exitWith(0);
    restartWorks = false;
    up->installNow();
    ASSERT_TRUE(pump([&] { return !up->updating(); }));
    EXPECT_EQ(up->phase().get(), Phase::pending);
    EXPECT_EQ(quits, 0);
    // The installer ran, so this counts as an attempt although it reported success.
    EXPECT_EQ(up->attempts("1.0.1"), 2);
    EXPECT_EQ(resumes, 4);
    EXPECT_EQ(log.starting("W self-update: the installer ran"),
              std::vector<std::string>{"W self-update: the installer ran but this app was not restarted"});

    // Two attempts: the checks give up, say so once, and "Install now" still works.
    ASSERT_TRUE(advance(SelfUpdater::checkEveryMs));
    // At two attempts the timed check stops before another install, and the error then holds only
    // the version.
    EXPECT_EQ(up->phase().get(), Phase::failed);
    EXPECT_EQ(up->error().get(), "v1.0.1");
    ASSERT_TRUE(advance(SelfUpdater::checkEveryMs));
    up->windowShown();
    ASSERT_TRUE(pump([] { return true; }));
    // Two checks and an opened window passed since the limit was reached, with a single line in
    // the log.
    EXPECT_EQ(log.starting("W self-update: v1.0.1 installed twice").size(), 1u);
    restartWorks = true;
    // The limit binds the automatic path only, so a person's request still runs the installer.
    up->installNow();
    ASSERT_TRUE(pump([&] { return quits == 1; }));
    EXPECT_EQ(restarts.back(), (std::vector<std::string>{"--installed", "--after-update"}));
}

TEST_F(SelfUpdaterTest, ABusyJobDefersTheInstall) {
    window = true;
    jobBusy = true;
    make();
    publish("1.0.1");
    up->start();
    ASSERT_TRUE(advance(SelfUpdater::firstCheckMs));
    EXPECT_EQ(up->phase().get(), Phase::pending) << "the gate waits";
    // With a job running, the automatic path does not even download; it leaves everything to a
    // later check.
    EXPECT_FALSE(askedFor(".deb"));

    // Asked by a person while a job prints: the run waits 30 x 100 ms, then gives up for now.
    const std::int64_t before = clock->monotonicMs();
    // Lets the clock move by itself while the run waits for the job, so the 3000 ms pass without a
    // test step for each of the 30 rounds.
    clock->setAutoAdvance(true);
    up->installNow();
    ASSERT_TRUE(pump([&] { return !up->updating(); }));
    clock->setAutoAdvance(false);
    EXPECT_GE(clock->monotonicMs() - before, SelfUpdater::idlePasses * SelfUpdater::idlePassMs);
    // The package was fetched and kept, so the run falls back to waiting rather than to an error.
    EXPECT_EQ(up->phase().get(), Phase::needsAdmin);
    // The intake is paused before the wait, so that no new job follows the running one, and giving
    // up resumes it.
    EXPECT_EQ(pauses, 1);
    EXPECT_EQ(resumes, 1);
    // The installer was never started, so the wait costs no attempt.
    EXPECT_EQ(up->attempts("1.0.1"), 0);
    EXPECT_TRUE(installer->argv().empty());

    // The job ends: the next check installs.
    jobBusy = false;
    // Advance starts the check, and the pump after it makes sure the install it leads to has
    // reached the quit.
    ASSERT_TRUE(advance(SelfUpdater::checkEveryMs));
    ASSERT_TRUE(pump([&] { return quits == 1; }));
    EXPECT_EQ(up->attempts("1.0.1"), 1);
}

TEST_F(SelfUpdaterTest, TheReleaseFolderFromTheEnvironment) {
    make();
    // The variable is read at each call: the same updater gives a new answer after every change
    // below.
    EXPECT_EQ(up->base(), base);
    // An empty value counts as not set.
    setenv(SelfUpdater::urlVariable, "", 1);
    EXPECT_EQ(up->base(), base);
    setenv(SelfUpdater::urlVariable, "https://127.0.0.1:8443/rel", 1);
    // A missing slash at the end is added and an existing one is not doubled, so file names can be
    // appended directly.
    EXPECT_EQ(up->base(), "https://127.0.0.1:8443/rel/");
    setenv(SelfUpdater::urlVariable, "https://127.0.0.1:8443/rel/", 1);
    EXPECT_EQ(up->base(), "https://127.0.0.1:8443/rel/");

    // Plain http is turned down when the check runs, before any request is made.
    setenv(SelfUpdater::urlVariable, "http://127.0.0.1:8080/", 1);
    up->start();
    ASSERT_TRUE(advance(SelfUpdater::firstCheckMs));
    ASSERT_TRUE(advance(SelfUpdater::checkEveryMs));
    EXPECT_EQ(up->phase().get(), Phase::error);
    EXPECT_EQ(up->error().get(), "VANTREL_UPDATE_URL is not an https address");
    // The second check meets the same error and does not repeat it in the log.
    EXPECT_EQ(log.starting("W self-update").size(), 1u) << "logged once";
    EXPECT_TRUE(takeAsked().empty());
}

// Without HOME the work folder is the home folder's from the password database; with no home
// folder at all there is none, never one at the root.
TEST(SelfUpdaterFolder, NeverAtTheRoot) {
    // The guard lives only inside the lambda, so the variables are unset while defaultDir runs and
    // no longer when userHome is asked below.
    const fs::path folder = [] {
        const test::UnsetVariables unset{"HOME", "XDG_CACHE_HOME"};
        return SelfUpdater::defaultDir();
    }();
    // Which of the two results appears depends on whether the account running the test has a home
    // folder.
    EXPECT_TRUE(folder.empty() || folder == AppFolders::userHome() / ".cache/kel-vantrel/app-update")
        << folder;
}

TEST_F(SelfUpdaterTest, PackageChecksFailTheRun) {
    window = true;
    make();
    up->start();
    // In each row the manifest is signed and describes exactly the package served, so signature,
    // size and digest pass and only the look inside the package can fail.
    const struct {
        const char* name;
        test::ReleaseDeb spec;
        std::string error;
    } rows[] = {
        {"another version inside",
         {.version = "1.0.7"},
         "the pkg holds version 1.0.7, the manifest says 1.0.1"},
        {"another package",
         {.package = "kel-other"},
         "the update is the package 'kel-other', not kel-vantrel"},
        {"another arch",
         {.arch = AppManifest::debianArch() == "arm64" ? "amd64" : "arm64"},
         std::string("the update is for ") + (AppManifest::debianArch() == "arm64" ? "amd64" : "arm64") +
             ", not " + AppManifest::debianArch()},
        {"no program", {.program = false}, "the update holds no /opt/kel-vantrel/bin/kel-vantrel"},
        {"a library for another processor",
         {.foreignLibrary = true},
         "the update's program opt/kel-vantrel/lib/libother.so is for another processor"},
    };
    std::int64_t at = SelfUpdater::firstCheckMs;
    for (const auto& row : rows) {
        // The same version and addresses every time, so each round replaces the package before it
        // and the updater must judge the new one afresh.
        publish("1.0.1", row.spec);
        ASSERT_TRUE(advance(at));
        at = SelfUpdater::checkEveryMs;
        // The error leaves the updater able to try again: the next row is picked up at the next
        // regular check.
        EXPECT_EQ(up->phase().get(), Phase::error) << row.name;
        EXPECT_EQ(up->error().get(), row.error) << row.name;
    }
    // Not a .deb at all.
    {
        // Begins like the ar archive that a .deb is, but nothing valid follows. The manifest is
        // made from these same bytes, so the download matches it and the failure comes from
        // dpkg-deb.
        const Bytes junk = toBytes("!<arch>\nnot really");
        const std::string file = versionFile("1.0.1");
        const Bytes manifest = toBytes(test::appManifestJson("1.0.1", file, junk));
        std::lock_guard guard(lock);
        files["https://dl.test/vantrel/linux/v1.0.1/" + file] = junk;
        files[std::string(base) + AppManifest::manifestName()] = manifest;
        files[std::string(base) + AppManifest::manifestName() + ".sig"] = key.sign(manifest);
    }
    ASSERT_TRUE(advance(at));
    EXPECT_EQ(up->error().get(), "dpkg-deb could not unpack the update (2)");
    EXPECT_EQ(pauses, 0) << "nothing paused before the checks pass";
    EXPECT_EQ(up->attempts("1.0.1"), 0);
    // The window was visible in every round, so only the failed checks kept the installer from
    // running.
    EXPECT_TRUE(installer->argv().empty());
}

} // namespace
} // namespace vantrel
