// Writing a setting into a printer: the route (cable first, then the local network), what a
// done, refused or failed setting changes in the app, and the wait for a busy USB port
// (bounded at 30 s on a stepped clock, ended at once by a cancel). The printer emulator plays
// the printer over its USB front and over TCP port 9120 of 127.0.0.x in a network namespace.
#include "ChoiceFixture.h"
#include "Discovery/PrinterSet.h"
#include "Support/EmulatedUsbPipe.h"
#include "Support/ErrorText.h"
#include "Support/TestKey.h"
#include "TestSerials.h"
#include "Vtl/VtlClient.h"

using namespace vantrel;
using test::ChoiceFixture;
using test::EmuFrame;
using test::EmuPayload;
using test::EmuSession;
using test::EmuType;
using test::PrinterEmulator;

namespace {

using vantrel::test::serialA;
using vantrel::test::serialB;

struct BoardSettingsFixture : ChoiceFixture {
    std::unique_ptr<PrinterEmulator> usbA; // printer A's USB front
    int published = 0;
    Connection publishing;

    void SetUp() override {
        ChoiceFixture::SetUp();
        if (IsSkipped())
            return;
        test::useTestKey();
        usbA = emulated(serialA);
        openUsb = [this](const UsbPrinterInfo&) -> std::shared_ptr<UsbPipe> { return usbA->connectUsb(); };
    }
    void begin() {
        start();
        publishing = driver->onPublish.connect([this](const std::optional<BoardInfo>&) { ++published; });
        driver->usbWatch().passNow(); // the cable as it is
        loop->runUntilIdle();
    }
    static std::unique_ptr<PrinterEmulator> emulated(const std::string& serial,
                                                     const std::string& name = "New") {
        PrinterEmulator::Options o;
        o.key = test::testKey();
        o.serial = serial;
        o.statusJson = R"({"sn":")" + serial + R"(","fw":"2.4.1","name":")" + name + R"("})";
        return std::make_unique<PrinterEmulator>(o);
    }
    // Printer `serial` on the network at `address` (status page and protocol).
    PrinterEmulator& onNetwork(const std::string& serial, const std::string& address) {
        auto& p = printer(serial, address);
        p.options().key = test::testKey();
        p.listen(address, VtlProtocol::tcpPort);
        return p;
    }
    static VtlSetResult rename(VtlClient& client) { return client.setName("New"); }
    // Nobody holds the port. A done setting asks the USB watch for a pass, which holds the
    // port on the watch's queue while it lists the cable: that pass ends first.
    bool portFree() {
        driver->usbWatch().passNow();
        return driver->usbWatch().gate().tryTake().has_value();
    }
    // setOnPrinter on a task of its own while the main actor runs.
    VtlSetResult set(const std::string& serial) {
        auto task = Task::spawn([this, serial] { return driver->setOnPrinter(serial, rename); });
        EXPECT_TRUE(pumpUntil([&] { return task.isFinished(); }));
        loop->runUntilIdle();
        return task.value();
    }
};

} // namespace

// Which way a setting goes: the cable whenever the printer is found there, else the network.
TEST_F(BoardSettingsFixture, RouteTable) {
    struct Row {
        const char* what;
        std::string ask;
        std::vector<std::string> listed; // the cable as the last pass saw it
        std::vector<std::string> now;    // the cable when the setting looks
        std::string route;               // "usb", "wifi", or "" for not found
    };
    const std::vector<Row> rows = {
        {"on the cable and on the network", serialA, {serialA}, {serialA}, "usb"},
        {"asked in lower case", "aabbccddeeff", {serialA}, {serialA}, "usb"},
        {"gone from the cable since the last pass", serialA, {serialA}, {}, "wifi"},
        {"on the network only", serialA, {}, {}, "wifi"},
        {"another printer on the cable", serialA, {serialB}, {serialB}, "wifi"},
        {"neither", "CCCCCCCCCCCC", {serialA}, {serialA}, ""},
    };
    auto& netA = onNetwork(serialA, "127.0.0.20");
    begin();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        setCable(row.listed);
        driver->usbWatch().passNow();
        setCable(row.now);
        const auto usbBefore = usbA->helloNames().size();
        const auto netBefore = netA.helloNames().size();
        if (row.route.empty()) {
            try {
                set(row.ask);
                ADD_FAILURE() << "no error";
            } catch (const TransportError& e) {
                EXPECT_EQ(e.description(), "printer CCCCCCCCCCCC not found");
            }
        } else {
            EXPECT_TRUE(set(row.ask).ok());
        }
        EXPECT_EQ(usbA->helloNames().size() - usbBefore, row.route == "usb" ? 1u : 0u);
        EXPECT_EQ(netA.helloNames().size() - netBefore, row.route == "wifi" ? 1u : 0u);
    }
    EXPECT_EQ(netA.helloNames().back(), "VANTREL-macOS-set");
    EXPECT_TRUE(portFree()); // the port is free again
}

TEST_F(BoardSettingsFixture, ADoneSettingOverTheCableUpdatesTheBookAndRefreshes) {
    auto& netA = onNetwork(serialA, "127.0.0.20");
    netA.options().httpSilent = true; // the refresh that follows waits here a moment, then finds nobody
    netA.options().httpHoldMs = 1000;
    cable = {serialA};
    defaults->set("printerSerial", serialA);
    defaults->set("printerIp", "127.0.0.20");
    begin();
    const auto dirRev = driver->dirRev();
    EXPECT_TRUE(set(serialA).ok());
    EXPECT_EQ(driver->book().known(serialA)->name, "New");
    EXPECT_EQ(driver->dirRev(), dirRev + 1); // the record read over USB has no address
    // The refresh of the chosen printer: its probe, then the search by serial, then a publish.
    ASSERT_TRUE(pumpUntil([&] { return published == 1; }));
    EXPECT_GE(netA.httpRequests().size(), 2u);
    EXPECT_FALSE(driver->board());
}

TEST_F(BoardSettingsFixture, ADoneSettingOverTheNetwork) {
    auto& netA = onNetwork(serialA, "127.0.0.20");
    onNetwork(serialB, "127.0.0.30");
    defaults->set("printerSerial", serialA);
    begin();
    driver->directory().found(record(serialA, "127.0.0.20"));
    driver->directory().found(record(serialB, "127.0.0.30"));
    const auto probes = netA.httpRequests().size();

    // The chosen printer: published at once from the status read.
    netA.setStatusJson(R"({"sn":"AABBCCDDEEFF","fw":"2.4.1","name":"Renamed"})");
    EXPECT_TRUE(set(serialA).ok());
    EXPECT_EQ(published, 1);
    ASSERT_TRUE(driver->board());
    EXPECT_EQ(driver->board()->name, "Renamed");
    EXPECT_EQ(driver->directory().net(serialA)->name, "Renamed");

    // Another printer: only the directory hears of it.
    printers[1]->setStatusJson(R"({"sn":"112233445566","fw":"2.4.1","name":"B renamed"})");
    EXPECT_TRUE(set(serialB).ok());
    EXPECT_EQ(published, 1);
    EXPECT_EQ(driver->board()->name, "Renamed");
    EXPECT_EQ(driver->directory().net(serialB)->name, "B renamed");
    EXPECT_EQ(driver->book().known(serialB)->name, "B renamed");

    loop->runUntilIdle();
    EXPECT_EQ(netA.httpRequests().size(), probes); // no refresh follows
}

TEST_F(BoardSettingsFixture, ARefusalChangesNothingInTheApp) {
    auto& netA = onNetwork(serialA, "127.0.0.20");
    netA.on(EmuType::SET, [](EmuSession& s, const EmuFrame&) {
        s.send(EmuType::SET_DONE, EmuPayload().u8(1).u8(3).str("busy now"));
        return true;
    });
    usbA->on(EmuType::SET, [](EmuSession& s, const EmuFrame&) {
        s.send(EmuType::SET_DONE, EmuPayload().u8(1).u8(4).str("not now"));
        return true;
    });
    defaults->set("printerSerial", serialA);
    begin();
    driver->directory().found(record(serialA, "127.0.0.20"));
    const auto book = driver->book().all();
    const auto dirRev = driver->dirRev();

    auto result = set(serialA);
    EXPECT_EQ(static_cast<int>(result.code), 3);
    EXPECT_EQ(result.message, "busy now");
    setCable({serialA});
    driver->usbWatch().passNow();
    loop->runUntilIdle();
    const auto dirRevCable = driver->dirRev();
    result = set(serialA);
    EXPECT_EQ(static_cast<int>(result.code), 4);
    EXPECT_EQ(result.message, "not now");

    loop->runUntilIdle();
    EXPECT_EQ(published, 0);
    EXPECT_FALSE(driver->board());
    EXPECT_EQ(driver->book().all(), book);
    EXPECT_EQ(driver->directory().net(serialA)->name, "Printer EEFF");
    EXPECT_EQ(driver->dirRev(), dirRevCable);
    EXPECT_GE(dirRevCable, dirRev);
}

// The port is held by another user of the app: the setting waits at most 30 s for it, and a
// cancel ends the wait at once; the port is given back in every case.
TEST_F(BoardSettingsFixture, ABusyPortIsWaitedForThirtySecondsAtMostAndACancelEndsTheWait) {
    cable = {serialA};
    begin();
    auto& gate = driver->usbWatch().gate();
    auto held = gate.take();

    // A waiter in the gate's line has its limit counted already: the clock may step then.
    auto late = Task::spawn([this] { return driver->setOnPrinter(serialA, rename); });
    ASSERT_TRUE(pumpUntil([&] { return gate.waiting() == 1; }));
    clock->advance(29'999);
    EXPECT_FALSE(late.isFinished());
    clock->advance(1);
    ASSERT_TRUE(pumpUntil([&] { return late.isFinished(); }));
    EXPECT_THROW(late.value(), PortWaitError);

    auto canceled = Task::spawn([this] { return driver->setOnPrinter(serialA, rename); });
    ASSERT_TRUE(pumpUntil([&] { return gate.waiting() == 1; }));
    canceled.cancel();
    ASSERT_TRUE(pumpUntil([&] { return canceled.isFinished(); }));
    EXPECT_THROW(canceled.value(), CancellationError);
    EXPECT_TRUE(usbA->helloNames().empty()); // nothing was opened

    held.give();
    EXPECT_TRUE(set(serialA).ok()); // the permit came back whole
    EXPECT_TRUE(portFree());
}

// The driver going ends a setting that waits for the port, and waits for it to leave: a permit
// given back later opens nothing through a driver (or a test) that is gone.
TEST_F(BoardSettingsFixture, TheDriverGoingCancelsASettingUnderWayAndWaitsForIt) {
    cable = {serialA};
    begin();
    auto& gate = driver->usbWatch().gate();
    auto held = gate.take();
    auto setting = Task::spawn([this, &driver = *driver] { return driver.setOnPrinter(serialA, rename); });
    ASSERT_TRUE(pumpUntil([&] { return gate.waiting() == 1; }));

    driver.reset();
    held.give(); // to nobody: the setting has left the line
    EXPECT_THROW(setting.value(), CancellationError);
    EXPECT_TRUE(usbA->helloNames().empty());
}

TEST_F(BoardSettingsFixture, ADeviceThatCannotBeOpenedGivesItsErrorAndThePortBack) {
    cable = {serialA};
    openUsb = [](const UsbPrinterInfo&) -> std::shared_ptr<UsbPipe> {
        throw UsbError(UsbError::Kind::portBusy, "another program is using the printer");
    };
    begin();
    try {
        set(serialA);
        ADD_FAILURE() << "no error";
    } catch (const UsbError& e) {
        EXPECT_TRUE(e.portBusy());
    }
    EXPECT_TRUE(portFree());
}
