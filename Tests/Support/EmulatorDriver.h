// A driver whose chosen printer is the printer emulator on loopback TCP, keyed with the tests'
// key. The driver sweeps nothing: the emulator's record is resolved directly and linked to its
// port. For tests that link the app's driver.
#pragma once

#include "Driver/Driver.h"
#include "Runtime/MainActor.h"
#include "Runtime/RunLoop.h"
#include "Support/EmulatorOnLoopback.h"
#include "Support/LoopWait.h"
#include "Support/PrinterEmulator.h"
#include "Support/TempDir.h"
#include "Support/TestKey.h"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::test {

// Runs `loop`, the main actor, until the job `id` of `driver` has ended and its run has let go of
// it, then the work that is left; the job's record. The test fails, never hangs, when the end has
// not come within two minutes.
inline std::shared_ptr<JobRecord> finishedJob(RunLoop& loop, Driver& driver, const std::string& id) {
    auto job = driver.store().get(id);
    if (!job) {
        ADD_FAILURE() << "no job " << id;
        return job;
    }
    EXPECT_TRUE(runUntil(
        loop, [&] { return job->isTerminal() && !driver.isRunning(id); }, std::chrono::minutes(2)))
        << "job " << id << " did not end";
    loop.runUntilIdle();
    return job;
}

struct EmulatorDriver {
    TempDir dir;
    PrinterEmulator::Options emulatorOptions = [] {
        useTestKey();
        PrinterEmulator::Options o;
        o.key = testKey();
        return o;
    }();
    PrinterEmulator printer{emulatorOptions};
    int port = printer.listen("127.0.0.1");
    std::shared_ptr<Defaults> defaults = std::make_shared<Defaults>(dir / "defaults.json");
    std::unique_ptr<Driver> driver;

    // Makes the driver, at home in the test's folder; the main actor is installed by then.
    void startDriver() {
        defaults->set("printerSerial", emulatorOptions.serial);
        Driver::Options options;
        options.home = dir / "home";
        options.defaults = defaults;
        options.installLog = false;
        options.hooks.resolve = [board = emulatorBoard(emulatorOptions)](const std::string&) {
            return std::optional<BoardInfo>(board);
        };
        options.hooks.connectTo = emulatorLinks(port);
        options.hooks.interfaces = [] { return std::vector<NetInterface>{}; }; // no sweep
        driver = std::make_unique<Driver>(std::move(options));
    }
};

// The same, with a run loop the test steps as the main actor.
struct EmulatorDriverFixture : ::testing::Test, EmulatorDriver {
    std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>();

    void SetUp() override {
        MainActor::install(loop);
        startDriver();
    }
    void TearDown() override {
        driver.reset();
        loop->runUntilIdle();
        MainActor::install(nullptr);
    }

    std::shared_ptr<JobRecord> finished(const std::string& id) { return finishedJob(*loop, *driver, id); }
};

} // namespace vantrel::test
