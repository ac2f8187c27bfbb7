// The app's self-update against the download service over HTTPS (manifests signed by OpenSSL,
// packages made by dpkg-deb), with the real streaming GET, on a manual clock.
#include "AppReleaseFixture.h"
#include "Base/Config.h"
#include "ReleaseServer.h"
#include "Runtime/ClockOverride.h"
#include "Runtime/MainActor.h"
#include "Runtime/ManualClock.h"
#include "Runtime/RunLoop.h"
#include "Support/LogCapture.h"
#include "Support/TestKey.h"
#include "Updates/SelfUpdater.h"

#include <chrono>
#include <unistd.h>

#ifdef VANTREL_UPDATE_INSTALLER_PRIVATE
#include "Support/DebFixtures.h"
#endif

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using Phase = SelfUpdater::Phase;

// Joins a real server and real downloads with a manual clock: timers fire only when a test
// advances it, while the network runs in real time. The person, the restart and the quit are stood
// in for by hooks that count or record.
struct SelfUpdateService : ::testing::Test {
    test::TempDir dir;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    ClockOverride useClock{clock};
    std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>(clock);
    test::OpensslKey key;
    test::LogCapture log;
    std::unique_ptr<test::ReleaseServer> server;
    std::unique_ptr<test::InstallerRecorder> installer;
    SelfUpdater::Hooks hooks;
    std::unique_ptr<SelfUpdater> up;
    // Read through windowVisible whenever the updater asks, so a test can change it in mid-run.
    bool window = false;
    int pauses = 0;
    int resumes = 0;
    int quits = 0;
    std::vector<std::vector<std::string>> restarts;

    void SetUp() override {
        // The server comes first because its host and port go into the configuration written next.
        server = std::make_unique<test::ReleaseServer>();
        std::ofstream(dir / "config.json")
            << R"({"protocolKey": ")" << toHex(test::testKey()) << R"(", "releasePublicKey": ")"
            << toHex(key.publicKey) << R"(", "downloadHost": ")" << server->host() << R"("})";
        setenv(Config::pathVariable, (dir / "config.json").c_str(), 1);
        // The file is complete by now, since the temporary stream closed with its statement. The
        // reload has to come before an updater is made, so that it works with this test's keys and
        // host.
        Config::reload();
        MainActor::install(loop);
        installer = std::make_unique<test::InstallerRecorder>(dir / "installer");
        // Poses as the installed copy; from another path the updater would switch itself off.
        hooks.thisProgram = [] { return fs::path(SelfUpdater::installedProgram); };
        hooks.version = "1.0.0";
        hooks.dir = dir / "cache/kel-vantrel/app-update";
        hooks.installer = {installer->program()};
        // Records the arguments and claims success, so no process is started and the run goes on
        // to quit.
        hooks.restart = [this](const fs::path&, const std::vector<std::string>& args) {
            restarts.push_back(args);
            return true;
        };
        hooks.quit = [this] { ++quits; };
        hooks.jobsBusy = [] { return false; };
        hooks.firmwareRunning = [] { return false; };
        hooks.pauseIntake = [this] { ++pauses; };
        hooks.resumeIntake = [this] { ++resumes; };
        hooks.defaults = std::make_shared<Defaults>(dir / "defaults.json");
    }
    void TearDown() override {
        // The updater goes first, while the main actor and the members its hooks capture still
        // exist. The reload at the end comes after the variables are unset, so the next test does
        // not inherit this configuration.
        up.reset();
        MainActor::install(nullptr);
        unsetenv(Config::pathVariable);
        unsetenv(SelfUpdater::urlVariable);
        Config::reload();
    }
    void make() {
        // The updater is built from the hooks at this point, so a test changes them before calling
        // make.
        up = std::make_unique<SelfUpdater>(hooks);
        up->windowVisible = [this] { return window; };
    }
    std::string file(const std::string& version) const {
        return "kel-vantrel_" + version + "_" + AppManifest::debianArch() + ".deb";
    }
    // Signs and serves `version`'s manifest and package under the default release folder.
    Bytes publish(const std::string& version, test::ReleaseDeb spec = {}) {
        // The package always takes the version of the manifest here, whatever the spec says.
        spec.version = version;
        Bytes deb = test::makeDeb(dir, spec);
        const Bytes manifest = toBytes(test::appManifestJson(version, file(version), deb));
        server->put("/vantrel/linux/v" + version + "/" + file(version), deb);
        server->put("/vantrel/linux/latest/" + AppManifest::manifestName(), manifest);
        server->put("/vantrel/linux/latest/" + AppManifest::manifestName() + ".sig", key.sign(manifest));
        return deb;
    }
    // Runs the main actor until the condition holds and the updater has no task left. Returns
    // false when 60 s have passed, even if the condition became true in that same pass. Needs
    // make() first, as it asks the updater.
    bool pump(const std::function<bool()>& done) {
        // Real time on purpose: the manual clock stands still while the download runs and could
        // never end the wait.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool late = false;
        loop->runUntil([&] {
            late = std::chrono::steady_clock::now() > end;
            return late || (done() && !up->busy());
        });
        loop->runUntilIdle();
        return !late;
    }
    // Moves the clock, starts what falls due and waits for it to finish. The condition is
    // constantly true, so only the updater's own work holds the wait up.
    bool advance(std::int64_t ms) {
        clock->advance(ms);
        loop->runUntilIdle();
        return pump([] { return true; });
    }
    // Counts over the whole log, which is never cleared. An unchanged number between two calls
    // therefore means that nothing was fetched in between.
    std::size_t requestsFor(const std::string& suffix) const {
        std::size_t n = 0;
        for (const auto& r : server->requests())
            n += r["path"].get<std::string>().ends_with(suffix) ? 1 : 0;
        return n;
    }
};

TEST_F(SelfUpdateService, StreamsThePackageWithProgressAndInstallsWhenAPersonIsThere) {
    make();
    // The padding makes the package larger than one chunk; a smaller one would report no progress
    // at all.
    publish("1.0.1", {.padding = 1'000'000});
    up->start();
    std::vector<int> percents;
    Connection c = up->percent().connect([&](int p) { percents.push_back(p); });
    ASSERT_TRUE(advance(SelfUpdater::firstCheckMs));
    EXPECT_EQ(up->phase().get(), Phase::needsAdmin) << up->error().get();
    EXPECT_EQ(requestsFor(".deb"), 1u);
    ASSERT_FALSE(percents.empty());
    EXPECT_LT(percents.front(), 100);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    // Both the work folder and its parent must be open to the owner alone. The mask leaves only
    // the rwx and special bits to compare.
    EXPECT_EQ(fs::status(hooks.dir).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(hooks.dir.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

    // The finished package waits for a person, so a further check must not fetch it again.
    ASSERT_TRUE(advance(SelfUpdater::checkEveryMs));
    EXPECT_EQ(requestsFor(".deb"), 1u) << "no download loop while the window is hidden";
    window = true;
    up->windowShown();
    ASSERT_TRUE(pump([&] { return quits == 1; }));
    EXPECT_EQ(requestsFor(".deb"), 1u);
    // Three arguments mean exactly one run of the installer: package, manifest and signature.
    EXPECT_EQ(installer->argv().size(), 3u);
    // The recorder's copy of the first argument equals the served file, so the bytes survived both
    // the streaming and the wait on disk.
    EXPECT_EQ(test::readAll(installer->dir / "got-1"),
              test::readAll(server->root() / ("vantrel/linux/v1.0.1/" + file("1.0.1"))));
    EXPECT_EQ(restarts, (std::vector<std::vector<std::string>>{{"--installed", "--after-update"}}));
    for (const auto& r : server->requests())
        EXPECT_EQ(r["headers"]["Cache-Control"], "no-cache");
}

TEST_F(SelfUpdateService, DownloadFailuresOverTheWire) {
    window = true;
    // Set before the updater is made and started. With "/rel/latest" as the release folder, the
    // package is looked for beside it, in "/rel/v1.0.1/".
    setenv(SelfUpdater::urlVariable, server->url("/rel/latest").c_str(), 1);
    make();
    up->start();
    // A release published under the address from the environment.
    const Bytes deb = test::makeDeb(dir, {});
    const Bytes manifest = toBytes(test::appManifestJson("1.0.1", file("1.0.1"), deb));
    server->put("/rel/latest/" + AppManifest::manifestName(), manifest);
    server->put("/rel/latest/" + AppManifest::manifestName() + ".sig", key.sign(manifest));
    const std::string packagePath = "/rel/v1.0.1/" + file("1.0.1");
    server->put(packagePath, deb);

    // The errors are compared as prefixes because the last one goes on with digests. With one
    // extra byte the download ends normally at deb.size() + 1, so it is the comparison with the
    // manifest that rejects it.
    const struct {
        nlohmann::json sw;
        std::string error;
    } rows[] = {
        {{{"status", 500}}, "HTTP 500 for " + server->url(packagePath)},
        {{{"status", 404}}, "HTTP 404 for " + server->url(packagePath)},
        {{{"cut", 1000}}, "the answer from " + server->url(packagePath) + " ended early"},
        {{{"extra", 1}},
         "the download does not match the manifest (size " + std::to_string(deb.size() + 1) + ", sha256 "},
    };
    // The first round waits for the first check, the later ones for the regular interval.
    std::int64_t at = SelfUpdater::firstCheckMs;
    for (const auto& row : rows) {
        // Replaces the row before, so one fault is active at a time.
        server->switches({{packagePath, row.sw}});
        ASSERT_TRUE(advance(at));
        at = SelfUpdater::checkEveryMs;
        EXPECT_EQ(up->phase().get(), Phase::error) << row.sw.dump();
        EXPECT_TRUE(up->error().get().starts_with(row.error)) << up->error().get();
        // Nothing of a failed download may stay under the package's final name, where a later run
        // could take it for a finished one.
        EXPECT_FALSE(fs::exists(hooks.dir / file("1.0.1"))) << row.sw.dump();
    }
    // The window is visible all along, so a download that passed would have gone on to pause the
    // intake and run the installer.
    EXPECT_EQ(pauses, 0);
    EXPECT_TRUE(installer->argv().empty());
    // The same version installs at the next check once the faults are gone: four failed downloads
    // do not use up its install attempts.
    server->switches(nlohmann::json::object());
    ASSERT_TRUE(advance(at));
    ASSERT_TRUE(pump([&] { return quits == 1; }));
    // One warning for each of the four rows and none for the final round.
    EXPECT_EQ(log.starting("W self-update: failed: ").size(), 4u);
}

#ifdef VANTREL_UPDATE_INSTALLER_PRIVATE
// The whole road: 1.0.0 installed in a private root, 1.0.1 signed on the service, the package
// downloaded and checked while nobody is there, then installed by the real installer (in pkexec's
// place) once a person opens the window, and the new copy started.
TEST_F(SelfUpdateService, FromOneVersionToTheNextThroughTheInstaller) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "dpkg installs into a private root only as root";
    const fs::path root = dir / "root";
    test::makeDpkgRoot(root);
    fs::create_directories(root / "etc/kel-vantrel");
    std::ofstream(root / "etc/kel-vantrel/config.json")
        << R"({"releasePublicKey": ")" << toHex(key.publicKey) << R"("})";
    test::DebSpec installed;
    installed.version = "1.0.0";
    test::dpkgInstall(root, test::buildDeb(dir.path(), installed));
    // Makes sure of the starting point; otherwise the version check at the end could pass without
    // an update.
    ASSERT_EQ(test::installedVersion(root), "1.0.0");

    const Bytes deb = test::readAll(test::buildDeb(dir.path(), test::DebSpec()));
    const Bytes manifest = toBytes(test::appManifestJson("1.0.1", file("1.0.1"), deb));
    server->put("/vantrel/linux/v1.0.1/" + file("1.0.1"), deb);
    server->put("/vantrel/linux/latest/" + AppManifest::manifestName(), manifest);
    server->put("/vantrel/linux/latest/" + AppManifest::manifestName() + ".sig", key.sign(manifest));
    const fs::path record = dir / "pkexec-argv";
    // These are the leading words of the command. The updater adds its three paths after them, and
    // only those are expected in the record.
    hooks.installer = {VANTREL_UPDATE_INSTALLER_PRIVATE, "--root", root.string(), "--record",
                       record.string()};
    make();
    std::vector<Phase> seen;
    // Connected before start, so the list checked at the end holds every phase change of the run.
    Connection c = up->phase().connect([&](Phase p) { seen.push_back(p); });
    up->start();

    ASSERT_TRUE(advance(SelfUpdater::firstCheckMs));
    EXPECT_EQ(up->phase().get(), Phase::needsAdmin) << up->error().get();
    EXPECT_EQ(requestsFor(".deb"), 1u);
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(advance(SelfUpdater::checkEveryMs));
    EXPECT_EQ(requestsFor(".deb"), 1u) << "no download at later checks while the window is hidden";
    EXPECT_EQ(pauses, 0);
    EXPECT_EQ(test::installedVersion(root), "1.0.0");

    window = true;
    up->windowShown();
    // Also stops when the run ends without a quit, so a failure shows its error and log below
    // instead of using up the 60 s.
    ASSERT_TRUE(pump([&] { return quits == 1 || !up->updating(); }));
    ASSERT_EQ(quits, 1) << up->error().get() << "\n" << testing::PrintToString(log.lines());
    const fs::path work = hooks.dir;
    const std::string name = AppManifest::manifestName();
    std::vector<std::string> argv;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);)
        argv.push_back(line);
    // The order matters to the installer: package, manifest, signature, all from the work folder.
    EXPECT_EQ(argv, (std::vector<std::string>{(work / file("1.0.1")).string(), (work / name).string(),
                                              (work / (name + ".sig")).string()}));
    EXPECT_EQ(test::installedVersion(root), "1.0.1");
    EXPECT_EQ(restarts, (std::vector<std::vector<std::string>>{{"--installed", "--after-update"}}));
    EXPECT_EQ(pauses, 1);
    // The intake is resumed even after a successful install, before the app is gone.
    EXPECT_EQ(resumes, 1);
    EXPECT_EQ(up->attempts("1.0.1"), 1);
    EXPECT_EQ(requestsFor(".deb"), 1u);
    // Downloading appears twice though the package was fetched once: the second time, the kept
    // package is taken up again for the install. The two hidden checks in between change no phase
    // and leave no entry.
    EXPECT_EQ(seen, (std::vector<Phase>{Phase::checking, Phase::pending, Phase::downloading,
                                        Phase::needsAdmin, Phase::downloading, Phase::installing}));
}
#endif

} // namespace
} // namespace vantrel
