// A driver on a test main actor (a RunLoop on a ManualClock) inside a network namespace of
// the test's own, where emulated printers serve their status page on port 80 of addresses in
// 127.0.0.0/24 and the subnet sweep runs over that /24 (the injected interface list). Shared
// by the tests of the printer choice, the polling and the settings on the printer.
#pragma once

#include "Base/Config.h"
#include "Discovery/SubnetScanner.h"
#include "Driver/Driver.h"
#include "Remote/RemoteBook.h"
#include "Runtime/ClockOverride.h"
#include "Runtime/MainActor.h"
#include "Runtime/ManualClock.h"
#include "Runtime/RunLoop.h"
#include "Support/LogCapture.h"
#include "Support/PrinterEmulator.h"
#include "Support/PrivateNetwork.h"
#include "Support/TempDir.h"
#include "TestPdf.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::test {

struct ChoiceFixture : ::testing::Test {
    TempDir dir;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(0, 1'700'000'000'000);
    ClockOverride clockOverride{clock};
    std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>(clock);
    std::shared_ptr<Defaults> defaults = std::make_shared<Defaults>(dir / "defaults.json");
    std::vector<std::string> cable;
    // The cable: `cable` lists the serials there (read under `cableLock`); `openUsb` opens one
    // (nothing opens unless a test says how).
    std::mutex cableLock;
    std::function<std::shared_ptr<UsbPipe>(const UsbPrinterInfo&)> openUsb =
        [](const UsbPrinterInfo&) -> std::shared_ptr<UsbPipe> {
        throw UsbError(UsbError::Kind::transfer, "no device in this test");
    };
    UsbCable usbCable{[this] {
                          std::lock_guard guard(cableLock);
                          std::vector<UsbPrinterInfo> out;
                          for (std::size_t i = 0; i < cable.size(); ++i)
                              out.push_back({i + 1, cable[i]});
                          return out;
                      },
                      [this](const UsbPrinterInfo& info) { return openUsb(info); }};
    void setCable(std::vector<std::string> serials) {
        std::lock_guard guard(cableLock);
        cable = std::move(serials);
    }
    std::vector<std::unique_ptr<PrinterEmulator>> printers;
    std::unique_ptr<Driver> driver;
    // Hooks a test adds before start().
    Driver::Hooks hooks;
    // A development configuration a test gives before start(), taken last.
    std::optional<Config> config;
    int probeTimeoutMs = 0; // the sweep's probe limit before the test

    void SetUp() override {
        if (!enterPrivateNetwork())
            GTEST_SKIP() << "needs a network namespace of its own (root)";
        MainActor::install(loop);
        RemoteBook::setFile(dir / "remote.json");
        // Addresses nobody serves refuse at once here, so only a printer slowed by a loaded
        // machine waits: a generous limit keeps it found.
        probeTimeoutMs = SubnetScanner::probeTimeoutMs.exchange(10000);
    }
    void TearDown() override {
        SubnetScanner::probeTimeoutMs = probeTimeoutMs;
        driver.reset();
        loop->runUntilIdle();
        MainActor::install(nullptr);
        RemoteBook::setChanged({});
        RemoteBook::setFile(std::nullopt);
    }

    void start() {
        Driver::Options options;
        options.home = dir / "home";
        options.defaults = defaults;
        options.clock = clock;
        options.installLog = false; // the tests' LogCapture keeps the lines
        options.hooks = hooks;
        options.hooks.interfaces = [] {
            return std::vector<NetInterface>{{"veth0", {127, 0, 0, 1}, 24, true, false}};
        };
        options.usb = usbCable;
        if (config)
            options.configure(*config);
        driver = std::make_unique<Driver>(std::move(options));
    }

    // An emulated printer whose status page is served on `address`:`port`.
    PrinterEmulator& printer(const std::string& serial, const std::string& address,
                             const std::string& extra = "", int port = 80) {
        auto p = std::make_unique<PrinterEmulator>();
        p->options().serial = serial;
        p->setStatusJson(R"({"sn":")" + serial + R"(","fw":"2.4.1","name":"Printer )" + serial.substr(8) +
                         R"(","host":"vt-)" + serial.substr(8) + R"(.local")" + extra + "}");
        p->listenHttp(address, port);
        printers.push_back(std::move(p));
        return *printers.back();
    }

    static BoardInfo record(const std::string& serial, const std::string& ip, const std::string& host = "") {
        BoardInfo b;
        b.serial = serial;
        b.ip = ip;
        b.host = host;
        b.firmware = "2.4.1";
        b.name = "Printer " + serial.substr(8);
        return b;
    }

    static RemotePrinter joined(const std::string& id, const std::string& serial) {
        RemotePrinter p;
        p.id = id;
        p.key = std::string(43, 'A'); // 32 zero bytes
        p.name = "Far " + id;
        p.serial = serial;
        return p;
    }

    // Runs the main actor until `done` holds; false after 20 s of real time.
    bool pumpUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool late = false;
        loop->runUntil([&] {
            late = std::chrono::steady_clock::now() > end;
            return late || done();
        });
        return !late || done();
    }

    // Holds the intake of printers `chosenSerial` (the chosen one) and `otherSerial`, and queues a
    // job for each: "mine" for the chosen printer, "other" for the other one.
    std::pair<std::shared_ptr<JobRecord>, std::shared_ptr<JobRecord>>
    queueMineAndOther(const std::string& chosenSerial, const std::string& otherSerial) {
        driver->pauseIntake(chosenSerial);
        driver->pauseIntake(otherSerial);
        auto file = [&](const std::string& name) {
            auto path = dir / name;
            writePdf(path, {PdfPage{}});
            return JobDoc(std::string(JobDoc::pdf), {path.string()});
        };
        auto mine = std::make_shared<JobRecord>("j1", "mine", clock->wallMs());
        auto other = std::make_shared<JobRecord>("j2", "other", clock->wallMs());
        EXPECT_TRUE(driver->enqueue(mine, file("a.pdf"), std::nullopt, false));
        EXPECT_TRUE(driver->enqueue(other, file("b.pdf"), otherSerial, false));
        loop->runUntilIdle();
        return {mine, other};
    }

    std::string chosen() const { return defaults->string("printerSerial"); }
    std::string chosenIp() const { return defaults->string("printerIp"); }
    std::string chosenHost() const { return defaults->string("printerHost"); }
};

} // namespace vantrel::test
