// The firmware manager with the real driver, the download service over HTTPS (manifests
// signed by OpenSSL), the printer emulator on the printer's own ports of a network
// namespace of the test's own, and a manual clock.
#include "Base/Config.h"
#include "Base/UserAgent.h"
#include "Codec/SHA256.h"
#include "Driver/ChoiceFixture.h"
#include "ReleaseServer.h"
#include "Remote/RemoteVtlLink.h"
#include "Support/EmulatedUsbPipe.h"
#include "Support/FileSizeLimit.h"
#include "Support/TestKey.h"
#include "Support/TestProcess.h"
#include "Support/VfatDrive.h"
#include "Updates/FwForce.h"
#include "Updates/FwManager.h"

#include <algorithm>
#include <fstream>
#include <mutex>

namespace vantrel {
namespace {

using test::EmuFrame;
using test::EmuSession;
using test::EmuType;

constexpr const char* serial = "A1B2C3D4E502";
constexpr const char* address = "127.0.0.2";

Bytes readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// An Ed25519 key of OpenSSL's: signs with `openssl pkeyutl -sign -rawin`.
struct OpensslKey {
    test::TempDir dir;
    Bytes publicKey;
    OpensslKey() {
        EXPECT_EQ(test::runProgram(
                      {"openssl", "genpkey", "-algorithm", "ed25519", "-out", (dir / "key.pem").string()})
                      .status,
                  0);
        EXPECT_EQ(test::runProgram({"openssl", "pkey", "-in", (dir / "key.pem").string(), "-pubout",
                                    "-outform", "DER", "-out", (dir / "pub.der").string()})
                      .status,
                  0);
        const Bytes der = readFile(dir / "pub.der");
        publicKey.assign(der.end() - 32, der.end());
    }
    Bytes sign(ByteView message) const {
        std::ofstream(dir / "msg", std::ios::binary)
            .write(reinterpret_cast<const char*>(message.data()),
                   static_cast<std::streamsize>(message.size()));
        EXPECT_EQ(
            test::runProgram({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", (dir / "key.pem").string(),
                              "-in", (dir / "msg").string(), "-out", (dir / "sig").string()})
                .status,
            0);
        return readFile(dir / "sig");
    }
};

// The firmware images (".bin") in a drive's top folder, by name.
std::vector<std::string> imagesOn(const std::filesystem::path& root) {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(root)) {
        if (e.path().extension() == ".bin")
            found.push_back(e.path().filename().string());
    }
    return found;
}

struct FwFixture : test::ChoiceFixture {
    std::unique_ptr<test::ReleaseServer> server;
    std::unique_ptr<OpensslKey> key;
    std::unique_ptr<FwManager> fw;
    FwManager::Hooks fwHooks;
    int activities = 0;
    int activitiesEnded = 0;
    std::string manifestText; // the last one published

    void SetUp() override {
        ChoiceFixture::SetUp();
        if (IsSkipped())
            return;
        // No relay here: every door refuses at once, and nothing leaves this machine.
        auto& relay = RemoteVtlLink::settings();
        relay.doors = [] { return RelayDoors::DoorList{{{"127.0.0.1", 9, "/", 1, "*"}}, 24}; };
        relay.order = [](const RelayDoors::DoorList& list) { return list.doors; };
        relay.connector = [](const std::string&, const std::stop_token&) -> std::shared_ptr<WsPipe> {
            throw TransportError("no relay in this test");
        };
        server = std::make_unique<test::ReleaseServer>();
        key = std::make_unique<OpensslKey>();
        std::ofstream(dir / "config.json")
            << R"({"protocolKey": ")" << toHex(test::testKey()) << R"(", "releasePublicKey": ")"
            << toHex(key->publicKey) << R"(", "downloadHost": ")" << server->host() << R"("})";
        setenv(Config::pathVariable, (dir / "config.json").c_str(), 1);
        Config::reload();
        fwHooks.cacheDir = dir / "cache";
        fwHooks.volumes = [] {
            return std::optional<std::vector<UpdateDrive::Volume>>(std::vector<UpdateDrive::Volume>{});
        };
        fwHooks.beginActivity = [this] {
            ++activities;
            return std::uint64_t{7};
        };
        fwHooks.endActivity = [this](std::uint64_t) { ++activitiesEnded; };
        fwHooks.tune = [](FwUpdater& u) { u.pollMs = 0; };
    }
    void TearDown() override {
        fw.reset();
        ChoiceFixture::TearDown();
        RemoteVtlLink::settings() = RemoteVtlLink::defaults();
        unsetenv(Config::pathVariable);
        Config::reload();
    }

    // Publishes `version` on the 4 MB channel: image, manifest and OpenSSL's signature.
    Bytes publish(const std::string& version, std::size_t size) {
        Bytes image(size);
        for (std::size_t i = 0; i < size; ++i)
            image[i] = static_cast<std::uint8_t>(i * 31 + 7);
        const std::string file = "fw-" + version + ".bin";
        const std::string manifest = R"({"product": "VANTREL", "version": ")" + version + R"(", "file": ")" +
                                     file + R"(", "sha256": ")" + toHex(SHA256::hash(image)) +
                                     R"(", "size": )" + std::to_string(size) + R"(, "notes": "Faster."})";
        server->put("/vantrel/firmware/v" + version + "/" + file, image);
        server->put("/vantrel/firmware/latest/manifest.json", toBytes(manifest));
        server->put("/vantrel/firmware/latest/manifest.json.sig", key->sign(toBytes(manifest)));
        manifestText = manifest;
        return image;
    }

    void startFw() {
        fw = std::make_unique<FwManager>(*driver, fwHooks);
        fw->start();
    }

    // Chooses the emulated printer, starts the driver, lets its first look end, then starts
    // the manager; false when the look never ends.
    bool startWithTheEmulatorChosen() {
        defaults->set("printerSerial", serial);
        defaults->set("printerIp", address);
        start();
        auto refresh = Task::spawn([this] { driver->refresh(true); });
        if (!pumpUntil([&] { return refresh.isFinished(); }))
            return false;
        startFw();
        return true;
    }

    // Runs the main actor, the clock moving 20 ms with each look, until `done` holds.
    bool pumpMoving(const std::function<bool()>& done) {
        return pumpUntil([&] {
            clock->advance(20);
            return done();
        });
    }

    std::size_t requestsFor(const std::string& path) const {
        const auto all = server->requests();
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(), [&](const auto& r) { return r["path"] == path; }));
    }
};

TEST_F(FwFixture, ReleaseCheckCountsRequestsLogsAndKeepsWhatItKnew) {
    test::LogCapture log;
    publish("2.5.0", 1000);
    start();
    startFw();
    ASSERT_TRUE(pumpUntil([&] { return fw->forceRev().get() >= 1 && !fw->busy(); }));
    loop->runUntilIdle(); // the published copy follows the store on the main actor
    const FwUi ui = fw->ui().get();
    ASSERT_TRUE(ui.releases.contains(FwChannel::wifi4M));
    EXPECT_EQ(ui.releases.at(FwChannel::wifi4M).version, "2.5.0");
    EXPECT_TRUE(ui.empty.contains(FwChannel::wifi8M));
    EXPECT_EQ(requestsFor("/vantrel/firmware/latest/manifest.json"), 2u);
    EXPECT_EQ(requestsFor("/vantrel/firmware/latest/manifest.json.sig"), 1u);
    EXPECT_EQ(requestsFor("/vantrel/firmware-8m/latest/manifest.json"), 1u);
    EXPECT_TRUE(log.mentions("I firmware: newest release on vantrel/firmware is 2.5.0"));
    EXPECT_TRUE(log.mentions("I firmware: nothing published on vantrel/firmware-8m yet"));

    // Within 60 s a window opening asks nothing; after it, it does. A flipped byte of
    // OpenSSL's signature is fetched again once (5 requests) and the release known stays.
    Bytes signature = key->sign(toBytes(manifestText));
    signature[17] ^= 0x01;
    server->put("/vantrel/firmware/latest/manifest.json.sig", signature);
    clock->advance(60000);
    fw->checkOnOpen();
    EXPECT_FALSE(fw->busy());
    clock->advance(1);
    fw->refreshNow();
    ASSERT_TRUE(pumpUntil([&] { return fw->forceRev().get() >= 2 && !fw->busy(); }));
    loop->runUntilIdle();
    EXPECT_EQ(requestsFor("/vantrel/firmware/latest/manifest.json"), 5u);
    EXPECT_EQ(requestsFor("/vantrel/firmware/latest/manifest.json.sig"), 3u);
    EXPECT_TRUE(fw->ui().get().checkFailed);
    EXPECT_EQ(fw->ui().get().releases.at(FwChannel::wifi4M).version, "2.5.0");
    EXPECT_TRUE(log.mentions("W firmware: release check of vantrel/firmware failed (asked for): manifest "
                             "signature does not verify"));
    for (const auto& r : server->requests())
        EXPECT_EQ(r["headers"]["User-Agent"], Agent::userAgent());
}

// When a check starts (window opened after 60 s, printer screen after an hour, never two at
// once), what it logs (a release or an empty channel once), and one channel failing.
TEST_F(FwFixture, ReleaseChecksStartWhenStaleLogChangesOnlyAndSurviveOneChannelFailing) {
    test::LogCapture log;
    publish("2.5.0", 1000);
    const std::string manifest4 = "/vantrel/firmware/latest/manifest.json";
    const std::string manifest8 = "/vantrel/firmware-8m/latest/manifest.json";
    start();
    startFw();
    ASSERT_TRUE(pumpUntil([&] { return fw->forceRev().get() >= 1 && !fw->busy(); }));
    loop->runUntilIdle();
    // Runs `call` and says whether it started a check (a request for the 4 MB manifest).
    const auto checks = [&](const std::function<void()>& call) {
        const std::size_t before = requestsFor(manifest4);
        call();
        EXPECT_TRUE(pumpUntil([&] { return !fw->busy(); }));
        loop->runUntilIdle();
        return requestsFor(manifest4) > before;
    };
    EXPECT_FALSE(checks([&] { fw->checkIfStale(); }));
    clock->advance(FwManager::screenStaleMs);
    EXPECT_FALSE(checks([&] { fw->checkIfStale(); })) << "an hour is not more than an hour";
    clock->advance(1);
    EXPECT_TRUE(checks([&] { fw->checkIfStale(); }));
    clock->advance(FwManager::openStaleMs);
    EXPECT_FALSE(checks([&] { fw->checkOnOpen(); }));
    clock->advance(1000);
    EXPECT_TRUE(checks([&] { fw->checkOnOpen(); }));
    // The same release and the same empty channel: their lines only once.
    EXPECT_EQ(log.starting("I firmware: newest release on vantrel/firmware is").size(), 1u);
    EXPECT_EQ(log.starting("I firmware: nothing published on vantrel/firmware-8m").size(), 1u);

    // The second channel fails, the first has a new release: that one is taken and logged.
    // An automatic check leaves the failure unshown; the one a person asks for shows it.
    publish("2.6.0", 1000);
    server->switches({{manifest8, {{"status", 500}}}});
    std::int64_t rev = fw->forceRev().get();
    clock->advance(FwManager::openStaleMs + 1);
    EXPECT_TRUE(checks([&] { fw->checkOnOpen(); }));
    EXPECT_EQ(fw->forceRev().get(), rev + 1);
    EXPECT_FALSE(fw->ui().get().checkFailed);
    EXPECT_EQ(fw->ui().get().releases.at(FwChannel::wifi4M).version, "2.6.0");
    EXPECT_EQ(log.starting("I firmware: newest release on vantrel/firmware is 2.6.0").size(), 1u);
    EXPECT_TRUE(log.mentions("W firmware: release check of vantrel/firmware-8m failed: "));
    rev = fw->forceRev().get();
    EXPECT_TRUE(checks([&] { fw->refreshNow(); }));
    EXPECT_EQ(fw->forceRev().get(), rev + 1);
    EXPECT_TRUE(fw->ui().get().checkFailed);
    EXPECT_TRUE(log.mentions("W firmware: release check of vantrel/firmware-8m failed (asked for): "));

    // While a check runs, another returns at once (the clock stands still: the stalled
    // request would otherwise time out).
    server->put(manifest8, toBytes("{}")); // a file to stall on
    server->switches({{manifest8, {{"stall", 0}}}});
    clock->advance(FwManager::screenStaleMs + 1);
    const std::size_t stalled = requestsFor(manifest8) + 1;
    fw->checkOnOpen();
    ASSERT_TRUE(pumpUntil([&] { return requestsFor(manifest8) == stalled; }));
    const std::size_t asked = requestsFor(manifest4);
    const std::int64_t during = fw->forceRev().get();
    fw->checkOnOpen();
    fw->checkIfStale();
    loop->runUntilIdle();
    EXPECT_EQ(requestsFor(manifest4), asked);
    EXPECT_EQ(fw->forceRev().get(), during);
    EXPECT_TRUE(fw->busy()) << "the stalled check still runs";
    fw.reset(); // cancels the stalled check
}

TEST_F(FwFixture, RequiredUpdateHoldsTheJobUploadsOverTcpAndThePrinterPrintsAfterwards) {
    test::LogCapture log;
    const Bytes image = publish("2.5.0", 150000);
    auto& printer = this->printer(serial, address, R"(,"proto":5,"up":100,"ip":"127.0.0.2")");
    printer.options().key = test::testKey();
    printer.listen(address, 9120);
    // The printer restarts on the new version once the whole image has come.
    auto received = std::make_shared<std::size_t>(0);
    printer.on(EmuType::FW_DATA, [&printer, received, size = image.size()](EmuSession&, const EmuFrame& f) {
        *received += f.payload.size();
        if (*received >= size)
            printer.setStatusJson(
                std::string(R"({"sn":")") + serial +
                R"(","fw":"2.5.0","proto":5,"up":20,"ip":"127.0.0.2","host":"vt-0002.local"})");
        return false;
    });
    // Killed while held: the hold applies before any job starts.
    defaults->set("fwHeld", serial);
    defaults->set("printerSerial", serial);
    defaults->set("printerIp", address);
    start();
    const auto id = driver->printTestSheet(SpoolWire::Route::wifi);
    ASSERT_TRUE(id);
    const auto job = [&] {
        for (const auto& j : driver->jobs()) {
            if (j->id() == *id)
                return j;
        }
        return std::shared_ptr<JobRecord>();
    };
    EXPECT_EQ(job()->messageKey(), FwForce::jobKey);

    auto refresh = Task::spawn([this] { driver->refresh(true); });
    ASSERT_TRUE(pumpUntil([&] { return refresh.isFinished(); }));
    ASSERT_TRUE(driver->board().has_value());
    startFw();
    ASSERT_TRUE(pumpMoving([&] { return fw->required() == true; }))
        << "the release checked and the file in hand";
    EXPECT_EQ(fw->offer(), FwOfferKind::network);
    EXPECT_EQ(fw->held(), serial);
    EXPECT_EQ(printer.pageCount(), 0u);
    EXPECT_EQ(job()->messageKey(), FwForce::jobKey);

    fw->updateNowOrWhenFree();
    ASSERT_TRUE(pumpMoving([&] { return fw->ui().get().phase == FwPhase::done; }));
    EXPECT_EQ(printer.firmwareReceived(), image);
    EXPECT_EQ(fw->via().get(), "wifi");
    EXPECT_EQ(fw->ui().get().doneVersion, "2.5.0");
    ASSERT_TRUE(pumpMoving([&] { return fw->required() == false && fw->held().empty(); }));
    EXPECT_EQ(defaults->string("fwHeld"), "");
    ASSERT_TRUE(pumpMoving([&] { return printer.pageCount() >= 1; }))
        << "the held job prints once it is done";
    EXPECT_EQ(activities, 1);
    EXPECT_EQ(activitiesEnded, 1);
    EXPECT_TRUE(log.mentions("I fw update: A1B2C3D4E502 over wifi, 2.4.1 -> 2.5.0 (150000 B)"));
    EXPECT_TRUE(log.mentions("I firmware: printer A1B2C3D4E502 updated to 2.5.0"));
}

TEST_F(FwFixture, UpdateDriveOfThePrinterTakesTheReleaseAndGoesAwayAfterwards) {
    test::LogCapture log;
    const Bytes image = publish("2.5.0", 150000);
    this->printer(serial, address, R"(,"proto":0,"up":100,"ip":"127.0.0.2")");
    const std::filesystem::path volume = dir / "VANTREL-FW";
    std::filesystem::create_directories(volume);
    std::ofstream(volume / "VANTREL_LOG.TXT")
        << "Model: VANTREL\nBoard serial: " << serial << "\nFirmware: 2.4.1\n";
    auto mounted = std::make_shared<std::atomic<bool>>(true);
    fwHooks.volumes = [volume, mounted] {
        std::vector<UpdateDrive::Volume> list{{"/", std::nullopt}};
        if (*mounted)
            list.push_back({volume, "VANTREL-FW"});
        return std::optional(list);
    };
    ASSERT_TRUE(startWithTheEmulatorChosen());
    ASSERT_TRUE(pumpMoving([&] { return fw->drive().get().has_value(); }));
    EXPECT_EQ(fw->offer(), FwOfferKind::cableOnce) << "a printer without the protocol updates from its drive";
    std::vector<std::pair<FwPhase, int>> seen;
    Connection watching = fw->ui().connect([&](const FwUi& ui) {
        if (ui.phase == FwPhase::copying || ui.phase == FwPhase::copied)
            seen.emplace_back(ui.phase, ui.pct);
    });
    fw->copyToDrive(*fw->release());
    ASSERT_TRUE(pumpMoving([&] { return fw->ui().get().phase == FwPhase::copied; }));
    EXPECT_EQ(seen.back(), std::make_pair(FwPhase::copied, 100));
    std::vector<int> percents;
    for (const auto& [phase, pct] : seen) {
        if (phase == FwPhase::copying && pct > 0)
            percents.push_back(pct);
    }
    // The published copy follows the store on the main actor: steps may merge, never go back.
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    const std::vector<int> chunks{43, 87, 100};
    EXPECT_TRUE(std::includes(chunks.begin(), chunks.end(), percents.begin(), percents.end()));
    EXPECT_EQ(readFile(volume / "fw-2.5.0.bin"), image);
    EXPECT_TRUE(log.mentions("I firmware: fw-2.5.0.bin copied onto " + volume.string()));

    *mounted = false; // the printer installs it and restarts by itself
    ASSERT_TRUE(pumpMoving([&] { return !fw->drive().get() && fw->ui().get().phase == FwPhase::idle; }));
}

// What the manager knows of the chosen printer's version: its record before the update
// drive's log; and what it offers with no printer chosen.
TEST_F(FwFixture, TheVersionKnownAndTheRefreshDuringACopy) {
    publish("2.5.0", 150000);
    // Without the protocol: no file fetched ahead, so the copy downloads it.
    this->printer(serial, address, R"(,"proto":0,"up":100,"ip":"127.0.0.2")");
    const std::filesystem::path volume = dir / "VANTREL-FW";
    std::filesystem::create_directories(volume);
    std::ofstream(volume / "VANTREL_LOG.TXT")
        << "Model: VANTREL\nBoard serial: " << serial << "\nFirmware: v2.1.0\n";
    fwHooks.volumes = [volume] {
        return std::optional(std::vector<UpdateDrive::Volume>{{volume, "VANTREL-FW"}});
    };
    start();
    startFw();
    ASSERT_TRUE(
        pumpMoving([&] { return fw->ui().get().releases.contains(FwChannel::wifi4M) && !fw->busy(); }));
    EXPECT_EQ(fw->offer(), FwOfferKind::unknown) << "no printer chosen";
    EXPECT_FALSE(fw->printerBusy());
    EXPECT_FALSE(fw->drive().get()) << "no printer chosen, no drive looked for";

    defaults->set("printerSerial", serial);
    defaults->set("printerIp", address);
    auto refresh = Task::spawn([this] { driver->refresh(true); });
    ASSERT_TRUE(pumpUntil([&] { return refresh.isFinished(); }));
    fw->noteState();
    ASSERT_TRUE(fw->network());
    EXPECT_EQ(fw->lastVersion("a1b2c3d4e502"), "2.4.1");
    EXPECT_FALSE(fw->printerBusy()) << "idle, nothing queued, nothing printed by the app";
    ASSERT_TRUE(pumpMoving([&] { return fw->drive().get().has_value(); }));
    EXPECT_EQ(fw->drive().get()->firmware, "2.1.0");
    EXPECT_EQ(fw->knownVersion(), "2.4.1") << "the record before the drive";
    EXPECT_EQ(fw->printerVersion(), "2.4.1");

    // While the copy runs, the printer screen's refresh changes nothing.
    const std::string imagePath = "/vantrel/firmware/v2.5.0/fw-2.5.0.bin";
    server->switches({{imagePath, {{"stall", 1000}}}});
    const std::size_t asked = requestsFor(imagePath) + 1;
    fw->copyToDrive(*fw->release());
    ASSERT_TRUE(pumpMoving(
        [&] { return fw->ui().get().phase == FwPhase::downloading && requestsFor(imagePath) == asked; }));
    const auto requests = server->requests().size();
    const auto rev = fw->forceRev().get();
    fw->refreshNow();
    loop->runUntilIdle();
    EXPECT_EQ(server->requests().size(), requests);
    EXPECT_EQ(fw->forceRev().get(), rev);
    EXPECT_FALSE(fw->ui().get().checking);
    fw->cancel();
    ASSERT_TRUE(pumpMoving([&] { return fw->ui().get().phase == FwPhase::idle && !fw->busy(); }));
}

// The hold follows the chosen printer, and a release no longer required on a printer (its key
// in any letter case) holds nothing there.
TEST_F(FwFixture, TheHoldMovesWithTheChosenPrinterAndEndsWhereTheReleaseIsNoLongerRequired) {
    test::LogCapture log;
    publish("2.5.0", 1000);
    constexpr const char* other = "B1C2D3E4F503";
    constexpr const char* otherAddress = "127.0.0.3";
    this->printer(serial, address, R"(,"proto":5,"up":100,"ip":"127.0.0.2")");
    this->printer(other, otherAddress, R"(,"proto":5,"up":100,"ip":"127.0.0.3")");
    const auto choose = [&](const char* sn, const char* ip) {
        defaults->set("printerSerial", sn);
        defaults->set("printerIp", ip);
        auto refresh = Task::spawn([this] { driver->refresh(true); });
        EXPECT_TRUE(pumpUntil([&] { return refresh.isFinished(); }));
        EXPECT_TRUE(pumpUntil([&] { return driver->board() && driver->board()->serial == sn; }));
    };
    const auto heldLines = [&] { return log.starting("I firmware: printer ").size(); };
    start();
    choose(serial, address);
    startFw();
    ASSERT_TRUE(pumpMoving([&] { return fw->held() == serial; }));
    EXPECT_EQ(defaults->string("fwHeld"), serial);
    EXPECT_EQ(heldLines(), 1u);

    const std::int64_t rev = fw->forceRev().get();
    choose(other, otherAddress);
    fw->noteState();
    ASSERT_TRUE(pumpMoving([&] { return fw->held() == other; }));
    EXPECT_EQ(defaults->string("fwHeld"), other);
    EXPECT_EQ(fw->forceRev().get(), rev + 1);
    EXPECT_EQ(log.starting("I firmware: printer B1C2D3E4F503 runs 2.4.1, release 2.5.0 - update required"
                           " before it prints again")
                  .size(),
              1u);
    EXPECT_EQ(heldLines(), 2u);

    defaults->set("fwNotForced", "b1c2d3e4f503|2.5.0");
    fw->noteState();
    EXPECT_EQ(fw->required(), false);
    EXPECT_EQ(fw->held(), "");
    EXPECT_EQ(defaults->string("fwHeld"), "");
    EXPECT_EQ(fw->forceRev().get(), rev + 2);
    EXPECT_EQ(heldLines(), 2u);
}

// A second update asked for while one runs changes nothing; the user's cancel while the file
// comes returns to the offer with no failure shown (and a keep-awake taken is given back).
TEST_F(FwFixture, ACancelDuringTheDownloadReturnsToTheOffer) {
    test::LogCapture log;
    publish("2.5.0", 150000);
    const std::string imagePath = "/vantrel/firmware/v2.5.0/fw-2.5.0.bin";
    server->switches({{imagePath, {{"stall", 1000}}}});
    this->printer(serial, address, R"(,"proto":5,"up":100,"ip":"127.0.0.2")");
    ASSERT_TRUE(startWithTheEmulatorChosen());
    ASSERT_TRUE(pumpMoving([&] { return fw->release().has_value() && fw->network().has_value(); }));
    const BoardInfo record = *fw->network();
    const std::size_t asked = requestsFor(imagePath);
    fw->startUpdate(record, *fw->release());
    ASSERT_TRUE(pumpMoving([&] { return requestsFor(imagePath) > asked; }));
    ASSERT_EQ(fw->ui().get().phase, FwPhase::downloading);
    const auto lines = log.lines().size();
    const FwUi during = fw->ui().get();
    fw->startUpdate(record, *fw->release());
    loop->runUntilIdle();
    EXPECT_EQ(log.lines().size(), lines) << "no line for an update asked while one runs";
    EXPECT_EQ(fw->ui().get(), during);

    ASSERT_TRUE(fw->canCancel());
    fw->cancel();
    ASSERT_TRUE(pumpMoving([&] { return fw->ui().get().phase == FwPhase::idle; }));
    EXPECT_EQ(fw->ui().get().errorKey, "");
    EXPECT_TRUE(log.mentions("I firmware: download canceled by the user"));
    EXPECT_EQ(activities, activitiesEnded);
}

// A cancel that comes once the file is there, before the update's next step on the main actor,
// also returns to the offer: the line is never left downloading (the keep-awake given back).
TEST_F(FwFixture, ACancelAsTheDownloadEndsReturnsToTheOffer) {
    test::LogCapture log;
    publish("2.5.0", 1000);
    this->printer(serial, address, R"(,"proto":5,"up":100,"ip":"127.0.0.2")");
    std::atomic<int> cancels{0};
    fwHooks.downloaded = [&] {
        MainActor::call([&] {
            if (fw->canCancel()) {
                fw->cancel();
                ++cancels;
            }
        });
    };
    ASSERT_TRUE(startWithTheEmulatorChosen());
    ASSERT_TRUE(pumpMoving([&] { return fw->release().has_value() && fw->network().has_value(); }));
    fw->startUpdate(*fw->network(), *fw->release());
    ASSERT_TRUE(
        pumpMoving([&] { return cancels == 1 && fw->ui().get().phase == FwPhase::idle && !fw->busy(); }));
    loop->runUntilIdle();
    EXPECT_EQ(fw->ui().get().phase, FwPhase::idle);
    EXPECT_EQ(fw->ui().get().errorKey, "");
    EXPECT_TRUE(log.mentions("I firmware: download canceled by the user"));
    EXPECT_EQ(activities, activitiesEnded);
}

// Asked for while the printer prints: armed, polled every 3 s, started by itself once free.
TEST_F(FwFixture, AnUpdateAskedForWhileThePrinterIsBusyStartsOnceItIsFree) {
    test::LogCapture log;
    const Bytes image = publish("2.5.0", 150000);
    const auto status = [](const std::string& version, const std::string& more) {
        return std::string(R"({"sn":")") + serial + R"(","fw":")" + version +
               R"(","proto":5,"up":20,"ip":"127.0.0.2","host":"vt-0002.local")" + more + "}";
    };
    auto& printer = this->printer(serial, address, R"(,"proto":5,"up":100,"ip":"127.0.0.2","jst":1)");
    printer.options().key = test::testKey();
    printer.listen(address, 9120);
    auto received = std::make_shared<std::size_t>(0);
    printer.on(EmuType::FW_DATA,
               [&printer, received, status, size = image.size()](EmuSession&, const EmuFrame& f) {
                   *received += f.payload.size();
                   if (*received >= size)
                       printer.setStatusJson(status("2.5.0", ""));
                   return false;
               });
    ASSERT_TRUE(startWithTheEmulatorChosen());
    ASSERT_TRUE(pumpMoving([&] { return fw->required() == true && !fw->busy(); }));
    ASSERT_TRUE(fw->printerBusy());

    const std::int64_t rev = fw->forceRev().get();
    fw->updateNowOrWhenFree();
    EXPECT_EQ(fw->armed(), "A1B2C3D4E502|2.5.0");
    EXPECT_EQ(defaults->string("fwArmed"), "A1B2C3D4E502|2.5.0");
    EXPECT_EQ(fw->forceRev().get(), rev + 1);
    EXPECT_TRUE(fw->waiting());
    fw->updateNowOrWhenFree(); // asked again while still busy: the same
    EXPECT_EQ(fw->armed(), "A1B2C3D4E502|2.5.0");
    for (int i = 0; i < 3; ++i) {
        clock->advance(FwManager::armedPollMs);
        loop->runUntilIdle();
        ASSERT_TRUE(pumpUntil([&] { return !fw->busy(); }));
        loop->runUntilIdle();
    }
    EXPECT_EQ(fw->ui().get().phase, FwPhase::idle) << "nothing starts while the printer prints";
    EXPECT_EQ(*received, 0u);

    printer.setStatusJson(status("2.4.1", ""));
    ASSERT_TRUE(pumpMoving([&] { return fw->ui().get().phase == FwPhase::done; }));
    EXPECT_EQ(printer.firmwareReceived(), image);
    EXPECT_EQ(fw->armed(), "");
    EXPECT_EQ(defaults->string("fwArmed"), "");
    EXPECT_EQ(log.starting("I firmware: printer A1B2C3D4E502 is free"),
              std::vector<std::string>{
                  "I firmware: printer A1B2C3D4E502 is free - the update asked for starts now"});
    EXPECT_EQ(log.starting("I firmware: update asked while printer A1B2C3D4E502 is busy - it starts when "
                           "the printer is free")
                  .size(),
              2u);
}

// An armed update that stops being required (gone back on this printer) is dropped.
TEST_F(FwFixture, AnArmedUpdateIsDroppedOnceItIsNoLongerRequired) {
    publish("2.5.0", 1000);
    this->printer(serial, address, R"(,"proto":5,"up":100,"ip":"127.0.0.2","jst":1)");
    ASSERT_TRUE(startWithTheEmulatorChosen());
    ASSERT_TRUE(pumpMoving([&] { return fw->required() == true && !fw->busy(); }));
    fw->updateNowOrWhenFree();
    ASSERT_EQ(fw->armed(), "A1B2C3D4E502|2.5.0");
    const std::int64_t rev = fw->forceRev().get();
    defaults->set("fwNotForced", "a1b2c3d4e502|2.5.0");
    fw->noteState();
    EXPECT_EQ(fw->required(), false);
    EXPECT_EQ(fw->armed(), "");
    EXPECT_EQ(defaults->string("fwArmed"), "");
    EXPECT_FALSE(fw->waiting());
    EXPECT_GT(fw->forceRev().get(), rev);
    EXPECT_EQ(fw->ui().get().phase, FwPhase::idle);
}

// Which drive the 2 s look publishes, and when the copy starts, stops or refuses.
TEST_F(FwFixture, DriveLookPublishesOnlyThePrintersDriveAndTheCopyKeepsItsRules) {
    test::LogCapture log;
    const Bytes image = publish("2.5.0", 150000);
    this->printer(serial, address, R"(,"proto":0,"up":100,"ip":"127.0.0.2")");
    struct Shown {
        std::mutex lock;
        std::vector<UpdateDrive::Volume> list;
    };
    auto shown = std::make_shared<Shown>();
    const auto show = [shown](std::vector<std::filesystem::path> roots) {
        std::lock_guard guard(shown->lock);
        shown->list.clear();
        for (auto& root : roots)
            shown->list.push_back({root, "VANTREL-FW"});
    };
    fwHooks.volumes = [shown] {
        std::lock_guard guard(shown->lock);
        return std::optional(shown->list);
    };
    const auto volume = [&](const std::string& name, const std::string& text) {
        const std::filesystem::path root = dir / name;
        std::filesystem::create_directories(root);
        std::ofstream(root / "VANTREL_LOG.TXT") << text;
        return root;
    };
    const auto other = volume("other", "Model: VANTREL\nBoard serial: FFFF00000000\nFirmware: 2.4.1\n");
    const auto product = volume("product", "Model: TARVION\nBoard serial: " + std::string(serial) + "\n");
    const auto mine = volume("mine", "Model: vantrel\nBoard serial: a1b2c3d4e502\nFirmware: 2.4.1\n");
    const auto blank = volume("blank", "Model: VANTREL\nBoard serial: " + std::string(serial) + "\n");
    const auto images = [](const std::filesystem::path& root) { return imagesOn(root); };
    ASSERT_TRUE(startWithTheEmulatorChosen());
    ASSERT_TRUE(pumpMoving([&] { return fw->release().has_value() && !fw->busy(); }));
    std::vector<std::optional<std::filesystem::path>> published;
    Connection watching = fw->drive().connect([&](const std::optional<UpdateDrive>& d) {
        published.push_back(d ? std::optional(d->root) : std::nullopt);
    });
    using Seen = std::vector<std::optional<std::filesystem::path>>;
    const auto look = [&] {
        clock->advance(FwManager::driveEveryMs);
        loop->runUntilIdle();
        ASSERT_TRUE(pumpUntil([&] { return !fw->busy(); }));
        loop->runUntilIdle();
    };

    // Another printer's drive and another product's are never published; the printer's is.
    show({other});
    look();
    show({product});
    look();
    EXPECT_TRUE(published.empty());
    show({mine});
    look();
    EXPECT_EQ(published, Seen{mine});
    // Found again at the same place with another log: not published again.
    volume("mine", "Model: VANTREL\nBoard serial: A1B2C3D4E502\nFirmware: 2.4.2\n");
    look();
    EXPECT_EQ(published, Seen{mine});
    ASSERT_TRUE(fw->drive().get());
    EXPECT_EQ(fw->drive().get()->firmware, "2.4.1");
    // No printer chosen: no search, the drive withdrawn.
    defaults->set("printerSerial", "");
    look();
    EXPECT_EQ(published, (Seen{mine, std::nullopt}));
    defaults->set("printerSerial", serial);
    look();
    ASSERT_EQ(published, (Seen{mine, std::nullopt, mine}));

    // A release of the second channel never goes onto a drive of the first.
    FwManifest second = *fw->release();
    second.channel = FwChannel::wifi8M;
    second.version = "3.0.0";
    second.file = "fw-3.0.0.bin";
    server->put("/vantrel/firmware-8m/v3.0.0/fw-3.0.0.bin", image);
    fw->copyToDrive(second);
    loop->runUntilIdle();
    EXPECT_EQ(fw->ui().get().phase, FwPhase::idle);
    EXPECT_FALSE(fw->busy());

    // A failed download: its line ends in the key and one blank.
    const std::string imagePath = "/vantrel/firmware/v2.5.0/fw-2.5.0.bin";
    server->switches({{imagePath, {{"status", 500}}}});
    fw->copyToDrive(*fw->release());
    ASSERT_TRUE(pumpMoving([&] { return fw->ui().get().phase == FwPhase::failed; }));
    EXPECT_EQ(fw->ui().get().errorKey, "fw.err.download");
    EXPECT_EQ(log.starting("W firmware: A1B2C3D4E502 update failed: "),
              std::vector<std::string>{"W firmware: A1B2C3D4E502 update failed: fw.err.download "});

    // A cancel while the file comes shows the offer again, without an error. Meanwhile
    // the look neither searches nor withdraws the drive that went away.
    server->switches({{imagePath, {{"stall", 1000}}}});
    fw->copyToDrive(*fw->release());
    ASSERT_TRUE(pumpMoving(
        [&] { return fw->ui().get().phase == FwPhase::downloading && requestsFor(imagePath) == 2; }));
    show({});
    clock->advance(FwManager::driveEveryMs);
    loop->runUntilIdle();
    EXPECT_EQ(published.back(), mine);
    EXPECT_TRUE(fw->canCancel());
    fw->cancel();
    ASSERT_TRUE(pumpMoving([&] { return fw->ui().get().phase == FwPhase::idle && !fw->busy(); }));
    EXPECT_EQ(fw->ui().get().errorKey, "");
    EXPECT_TRUE(images(mine).empty());
    look();
    EXPECT_EQ(published.back(), std::nullopt);

    // A drive that names no firmware takes a release of either channel.
    server->switches(nlohmann::json::object());
    show({blank});
    look();
    ASSERT_EQ(published.back(), blank);
    fw->copyToDrive(second);
    ASSERT_TRUE(pumpMoving([&] { return fw->ui().get().phase == FwPhase::copied; }));
    EXPECT_EQ(images(blank), std::vector<std::string>{"fw-3.0.0.bin"});
    EXPECT_EQ(readFile(blank / "fw-3.0.0.bin"), image);
}

// The same on a FAT volume that the manager finds through the mount table (root only): the
// mount namespace is taken before the fixture starts its threads.
struct FwFatFixture : FwFixture {
    void SetUp() override {
        std::string why = test::VfatDrive::unavailable();
        if (why.empty())
            why = test::enterPrivateMounts();
        if (!why.empty())
            GTEST_SKIP() << why;
        FwFixture::SetUp();
    }
};

TEST_F(FwFatFixture, AFatUpdateDriveSurvivesAWriteFaultThenTakesTheRelease) {
    test::LogCapture log;
    const Bytes image = publish("2.5.0", 150000);
    this->printer(serial, address, R"(,"proto":0,"up":100,"ip":"127.0.0.2")");
    test::VfatDrive drive(dir.path(), "VANTREL-FW");
    std::ofstream(drive.root() / "VANTREL_LOG.TXT")
        << "Model: VANTREL\nBoard serial: " << serial << "\nFirmware: 2.4.1\n";
    std::filesystem::create_directory(dir / "by-label");
    std::filesystem::create_symlink(drive.device(), dir / "by-label" / "VANTREL-FW");
    fwHooks.volumes = [labels = dir / "by-label"] {
        return UpdateDrive::volumesFrom("/proc/self/mountinfo", labels);
    };
    const auto images = [&] { return imagesOn(drive.root()); };
    ASSERT_TRUE(startWithTheEmulatorChosen());
    ASSERT_TRUE(pumpMoving([&] { return fw->drive().get().has_value(); }));
    EXPECT_EQ(fw->drive().get()->root, drive.root());
    std::vector<int> percents;
    Connection watching = fw->ui().connect([&](const FwUi& ui) {
        if (ui.phase == FwPhase::copying && ui.pct > 0)
            percents.push_back(ui.pct);
    });

    {
        // No file of this process may grow past one chunk: the image's second chunk fails.
        test::FileSizeLimit limit(UpdateDrive::copyChunk + 100);
        fw->copyToDrive(*fw->release());
        ASSERT_TRUE(pumpMoving([&] { return fw->ui().get().phase == FwPhase::failed; }));
    }
    EXPECT_EQ(fw->ui().get().errorKey, "fw.err.copy");
    EXPECT_EQ(fw->ui().get().errorArg, "writing fw-2.5.0.bin on the printer's drive failed: File too large");
    EXPECT_TRUE(log.mentions(
        "W firmware: copy failed: writing fw-2.5.0.bin on the printer's drive failed: File too large"));
    EXPECT_EQ(percents, std::vector<int>{43});
    EXPECT_TRUE(images().empty()) << "the printer never finds a half image";

    percents.clear();
    fw->copyToDrive(*fw->release());
    ASSERT_TRUE(pumpMoving([&] { return fw->ui().get().phase == FwPhase::copied; }));
    EXPECT_EQ(fw->ui().get().pct, 100);
    // The published copy follows the store on the main actor: steps may merge, never go back.
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    const std::vector<int> chunks{43, 87, 100};
    EXPECT_TRUE(std::includes(chunks.begin(), chunks.end(), percents.begin(), percents.end()));
    EXPECT_EQ(images(), std::vector<std::string>{"fw-2.5.0.bin"});
    EXPECT_TRUE(log.mentions("I firmware: fw-2.5.0.bin copied onto " + drive.root().string()));

    drive.unmount(); // the printer takes the image and restarts
    ASSERT_TRUE(pumpMoving([&] { return !fw->drive().get() && fw->ui().get().phase == FwPhase::idle; }));
    fw.reset();
    drive.mount();
    EXPECT_EQ(readFile(drive.root() / "fw-2.5.0.bin"), image) << "whole on the volume";
}

TEST_F(FwFixture, ARollbackEndsTheRequirementAndIsRemembered) {
    test::LogCapture log;
    const Bytes image = publish("2.5.0", 70000);
    auto& printer = this->printer(serial, address, R"(,"proto":5,"up":100,"ip":"127.0.0.2")");
    printer.options().key = test::testKey();
    printer.listen(address, 9120);
    auto received = std::make_shared<std::size_t>(0);
    printer.on(EmuType::FW_DATA, [&printer, received, size = image.size()](EmuSession&, const EmuFrame& f) {
        *received += f.payload.size();
        if (*received >= size) // back on the old version, freshly restarted
            printer.setStatusJson(
                std::string(R"({"sn":")") + serial +
                R"(","fw":"2.4.1","proto":5,"up":4,"ip":"127.0.0.2","host":"vt-0002.local"})");
        return false;
    });
    ASSERT_TRUE(startWithTheEmulatorChosen());
    ASSERT_TRUE(pumpMoving([&] { return fw->required() == true; }));
    EXPECT_EQ(fw->held(), serial);
    fw->updateNowOrWhenFree();
    ASSERT_TRUE(pumpMoving([&] { return fw->ui().get().phase == FwPhase::failed && !fw->busy(); }));
    EXPECT_EQ(fw->ui().get().errorKey, "fw.err.rollback");
    EXPECT_EQ(FwForce::mapOf(defaults->string("fwRolledBack")),
              (std::map<std::string, std::string>{{serial, "2.5.0"}}));
    EXPECT_EQ(FwForce::keysOf(defaults->string("fwNotForced")),
              std::vector<std::string>{std::string(serial) + "|2.5.0"});
    ASSERT_TRUE(pumpMoving([&] { return fw->required() == false && fw->held().empty(); }));
    EXPECT_EQ(fw->offer(), FwOfferKind::cableOnly) << "went back after this very release";
    EXPECT_TRUE(log.mentions(
        "W firmware: 2.5.0 went back to the old firmware on A1B2C3D4E502 - no longer required there"));
    EXPECT_TRUE(log.mentions("W firmware: A1B2C3D4E502 update failed: fw.err.rollback "));
}

} // namespace
} // namespace vantrel

namespace vantrel {
namespace {

// One printer on the cable (its USB front) and on the network, which restarts on the new version
// once the whole image has come, whichever way it came.
struct CableAndNetwork {
    test::PrinterEmulator* printer = nullptr;
    Bytes image;
};

CableAndNetwork cableAndNetworkPrinter(FwFixture& f) {
    CableAndNetwork out;
    out.image = f.publish("2.5.0", 150000);
    auto& printer = f.printer(serial, address, R"(,"proto":5,"up":100,"ip":"127.0.0.2")");
    printer.options().key = test::testKey();
    printer.listen(address, 9120);
    f.openUsb = [&printer](const UsbPrinterInfo&) -> std::shared_ptr<UsbPipe> {
        return printer.connectUsb();
    };
    f.setCable({serial});
    auto received = std::make_shared<std::size_t>(0);
    printer.on(EmuType::FW_DATA,
               [&printer, received, size = out.image.size()](EmuSession&, const EmuFrame& frame) {
                   *received += frame.payload.size();
                   if (*received >= size)
                       printer.setStatusJson(
                           std::string(R"({"sn":")") + serial +
                           R"(","fw":"2.5.0","proto":5,"up":20,"ip":"127.0.0.2","host":"vt-0002.local"})");
                   return false;
               });
    out.printer = &printer;
    return out;
}

} // namespace

// The cable comes first: the image goes through the printer's USB front, and the restart on the
// new version is confirmed.
TEST_F(FwFixture, AnUpdateOverTheCableGoesThroughTheUsbFront) {
    test::LogCapture log;
    const auto p = cableAndNetworkPrinter(*this);
    defaults->set("printerSerial", serial);
    defaults->set("printerIp", address);
    start();
    driver->usbWatch().passNow();
    auto refresh = Task::spawn([this] { driver->refresh(true); });
    ASSERT_TRUE(pumpUntil([&] { return refresh.isFinished(); }));
    ASSERT_TRUE(pumpUntil([&] { return driver->usb().connected && driver->usb().board; }));
    startFw();
    ASSERT_TRUE(pumpMoving([&] {
        return !fw->busy() && fw->offer() != FwOfferKind::unknown && fw->offer() != FwOfferKind::upToDate;
    }));
    ASSERT_TRUE(fw->cable());

    fw->updateNowOrWhenFree();
    ASSERT_TRUE(pumpMoving([&] {
        const auto phase = fw->ui().get().phase;
        return phase == FwPhase::done || phase == FwPhase::failed;
    }));
    EXPECT_EQ(fw->ui().get().phase, FwPhase::done) << fw->ui().get().errorKey;
    EXPECT_EQ(fw->via().get(), "usb");
    EXPECT_EQ(p.printer->firmwareReceived(), p.image);
    EXPECT_EQ(fw->ui().get().doneVersion, "2.5.0");
    EXPECT_TRUE(driver->usbWatch().gate().isFree()) << "the port is given back";
    EXPECT_TRUE(log.mentions("I fw update: A1B2C3D4E502 over usb, 2.4.1 -> 2.5.0 (150000 B)"));
}

// Another user of the app holds the cable's port: the update waits for it 30 s on the clock, then
// goes over the network with the address it knows.
TEST_F(FwFixture, APortHeldForThirtySecondsSendsTheUpdateOverTheNetwork) {
    test::LogCapture log;
    const auto p = cableAndNetworkPrinter(*this);
    defaults->set("printerSerial", serial);
    defaults->set("printerIp", address);
    start();
    driver->usbWatch().passNow();
    auto refresh = Task::spawn([this] { driver->refresh(true); });
    ASSERT_TRUE(pumpUntil([&] { return refresh.isFinished(); }));
    ASSERT_TRUE(pumpUntil([&] { return driver->usb().connected && driver->usb().board; }));
    startFw();
    ASSERT_TRUE(pumpMoving([&] {
        return !fw->busy() && fw->offer() != FwOfferKind::unknown && fw->offer() != FwOfferKind::upToDate;
    }));

    auto held = driver->usbWatch().gate().take(); // a job on the cable
    const std::int64_t asked = clock->monotonicMs();
    fw->updateNowOrWhenFree();
    ASSERT_TRUE(pumpUntil([&] { return driver->usbWatch().gate().waiting() == 1; }));
    ASSERT_TRUE(clock->awaitWaiters(1));
    clock->advance(29'999);
    loop->runUntilIdle();
    EXPECT_EQ(driver->usbWatch().gate().waiting(), 1) << "still waiting for the port";
    EXPECT_TRUE(p.printer->firmwareReceived().empty());
    clock->advance(1);
    ASSERT_TRUE(pumpMoving([&] {
        const auto phase = fw->ui().get().phase;
        return phase == FwPhase::done || phase == FwPhase::failed;
    }));
    EXPECT_EQ(fw->ui().get().phase, FwPhase::done) << fw->ui().get().errorKey;
    EXPECT_EQ(fw->via().get(), "wifi");
    EXPECT_EQ(p.printer->firmwareReceived(), p.image);
    EXPECT_GE(clock->monotonicMs() - asked, 30'000);
    EXPECT_TRUE(log.mentions("- going over the network"));
}

} // namespace vantrel
