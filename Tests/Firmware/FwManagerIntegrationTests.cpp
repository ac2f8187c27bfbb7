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

struct FwFixture : test::ChoiceFixture {
    std::unique_ptr<test::ReleaseServer> server;
    std::unique_ptr<OpensslKey> key;
    std::unique_ptr<FwManager> fw;
    FwManager::Hooks fwHooks;
    int activities = 0;
    int activitiesEnded = 0;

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
        return image;
    }

    void startFw() {
        fw = std::make_unique<FwManager>(*driver, fwHooks);
        fw->start();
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

    // Within 60 s a window opening asks nothing; after it, it does. A flipped signature
    // byte is fetched again once (5 requests) and the release known stays.
    server->put("/vantrel/firmware/latest/manifest.json.sig", Bytes(64, 1));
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
    defaults->set("printerSerial", serial);
    defaults->set("printerIp", address);
    start();
    auto refresh = Task::spawn([this] { driver->refresh(true); });
    ASSERT_TRUE(pumpUntil([&] { return refresh.isFinished(); }));
    startFw();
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
    const auto images = [&] {
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::directory_iterator(drive.root())) {
            if (e.path().extension() == ".bin")
                found.push_back(e.path().filename().string());
        }
        return found;
    };
    defaults->set("printerSerial", serial);
    defaults->set("printerIp", address);
    start();
    auto refresh = Task::spawn([this] { driver->refresh(true); });
    ASSERT_TRUE(pumpUntil([&] { return refresh.isFinished(); }));
    startFw();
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
    defaults->set("printerSerial", serial);
    defaults->set("printerIp", address);
    start();
    auto refresh = Task::spawn([this] { driver->refresh(true); });
    ASSERT_TRUE(pumpUntil([&] { return refresh.isFinished(); }));
    startFw();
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
