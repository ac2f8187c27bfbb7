// The driver's network runs: the job runner wired to the driver's settings, look-up,
// publishing, queue source and calibration. Printers are stand-ins that answer the look-up
// at once; printing itself is in the integration tests.
#include "Driver/NetworkRun.h"
#include "Runtime/ClockOverride.h"
#include "Runtime/MainActor.h"
#include "Runtime/ManualClock.h"
#include "Runtime/RunLoop.h"
#include "Support/LogCapture.h"
#include "Support/TempDir.h"
#include "TestPdf.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace vantrel;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* chosenSerial = "AABBCCDDEEFF";
constexpr const char* otherSerial = "112233445566";

struct NetworkRunFixture : ::testing::Test {
    test::TempDir dir;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(0, 1'700'000'000'000);
    ClockOverride clockOverride{clock};
    std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>(clock);
    std::shared_ptr<Defaults> defaults = std::make_shared<Defaults>(dir / "defaults.json");
    std::unique_ptr<Driver> driver;
    // What the hooks saw.
    std::mutex lock;
    std::vector<std::string> lookedUp;
    std::vector<std::optional<BoardInfo>> published; // by a run, while it went on
    int refreshed = 0;                               // by the poll that follows each job's end
    int ended = 0;
    std::string current;
    Connection publishing;
    // The printers that answer the look-up, with their protocol level.
    std::map<std::string, std::int64_t> online;

    void SetUp() override {
        MainActor::install(loop);
        defaults->set("printerSerial", chosenSerial);
        defaults->set("waitForPrinterMinutes", 0);
        Driver::Options options;
        options.home = dir / "home";
        options.defaults = defaults;
        options.clock = clock;
        options.installLog = false;
        options.hooks.resolve = [this](const std::string& serial) -> std::optional<BoardInfo> {
            std::lock_guard guard(lock);
            lookedUp.push_back(serial);
            auto printer = online.find(serial);
            if (printer == online.end())
                return std::nullopt;
            BoardInfo board;
            board.serial = serial;
            board.firmware = "1.9.0";
            board.proto = printer->second;
            board.ip = "127.0.0.1";
            return board;
        };
        options.hooks.interfaces = [] { return std::vector<NetInterface>{}; };
        driver = std::make_unique<Driver>(std::move(options));
        publishing = driver->onPublish.connect([this](const std::optional<BoardInfo>& record) {
            if (driver->isRunning(current))
                published.push_back(record);
            else
                ++refreshed;
        });
    }
    void TearDown() override {
        driver.reset();
        loop->runUntilIdle();
        MainActor::install(nullptr);
    }

    std::shared_ptr<JobRecord> print(const std::string& id, const std::optional<std::string>& serial) {
        const fs::path file = dir / "in" / (id + ".pdf");
        fs::create_directories(file.parent_path());
        test::writePdf(file, {test::PdfPage{}});
        auto job = std::make_shared<JobRecord>(id, "doc " + id, clock->wallMs());
        EXPECT_TRUE(driver->enqueue(job, JobDoc(std::string(JobDoc::pdf), {file.string()}), serial, false));
        current = id;
        loop->runUntil([&] { return job->isTerminal() && !driver->isRunning(id); });
        ++ended;
        loop->runUntil([&] { return refreshed == ended; }); // one poll after each job's end
        loop->runUntilIdle();
        return job;
    }
};

} // namespace

TEST_F(NetworkRunFixture, WhatTheRunnerFindsIsPublishedForTheChosenPrinterOnly) {
    test::LogCapture log;
    online[chosenSerial] = 0; // found, but too old to print: the run ends right after publishing
    online[otherSerial] = 0;

    auto mine = print("mine", std::nullopt);
    EXPECT_EQ(mine->state(), JobState::failed);
    EXPECT_EQ(mine->messageKey(), "job.oldfirmware");
    EXPECT_EQ(mine->message(),
              "printer AABBCCDDEEFF runs firmware 1.9.0; this driver needs firmware 2.0 or newer");
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0]->serial, chosenSerial);
    EXPECT_EQ(refreshed, 1) << "the poll after the job's end publishes what it finds itself";
    EXPECT_FALSE(driver->directory().net(otherSerial));
    EXPECT_TRUE(log.mentions("I job mine: refused - printer AABBCCDDEEFF runs firmware 1.9.0"));

    auto other = print("other", std::string(otherSerial));
    EXPECT_EQ(other->messageKey(), "job.oldfirmware");
    EXPECT_EQ(published.size(), 1u) << "another printer's record does not become the chosen one's";
    ASSERT_TRUE(driver->directory().net(otherSerial)) << "the directory keeps the other printer current";

    // Not found: the chosen printer is published as missing; another printer's miss is dropped.
    online.clear();
    auto missing = print("missing", std::nullopt);
    EXPECT_EQ(missing->messageKey(), "job.unreachable");
    EXPECT_EQ(missing->message(), "printer not found for 0 min");
    ASSERT_EQ(published.size(), 2u);
    EXPECT_FALSE(published[1].has_value());
    print("missing-other", std::string(otherSerial));
    EXPECT_EQ(published.size(), 2u);
    // The runs' look-ups, and the first poll's search after a job, which looks the same way.
    EXPECT_EQ(lookedUp,
              (std::vector<std::string>{chosenSerial, chosenSerial, otherSerial, chosenSerial, otherSerial}));
}

TEST_F(NetworkRunFixture, TheQueueSourceIsStoredOnceAndServesEveryRun) {
    EXPECT_FALSE(defaults->has("queueSource"));
    JobRecord first("first", "first", 0);
    NetworkRun one(*driver, first, chosenSerial, chosenSerial);
    const std::uint32_t source = one.runner().sourceId;
    EXPECT_NE(source, 0u);
    EXPECT_EQ(driver->settings().queueSource(), source);
    NetworkRun two(*driver, first, otherSerial, chosenSerial);
    EXPECT_EQ(two.runner().sourceId, source);
}

TEST_F(NetworkRunFixture, TheCalibrationShiftsTheBand) {
    defaults->set("shiftXMm", 0.4);
    defaults->set("shiftYMm", 2.5);
    JobRecord job("j", "j", 0);
    NetworkRun run(*driver, job, chosenSerial, chosenSerial);
    BoardInfo board;
    const PlacementSettings plain = run.runner().placementFor(board);
    EXPECT_DOUBLE_EQ(plain.shiftXMm, 0.4);
    EXPECT_DOUBLE_EQ(plain.shiftYMm, 2.5);
    board.cal = BoardInfo::Cal{150, -80};
    const PlacementSettings shifted = run.runner().placementFor(board);
    EXPECT_DOUBLE_EQ(shifted.shiftXMm, 1.5);
    EXPECT_DOUBLE_EQ(shifted.shiftYMm, -0.8);
    EXPECT_EQ(shifted.printableLeftMm, plain.printableLeftMm);
    EXPECT_EQ(shifted.printableTopMm, plain.printableTopMm);
    EXPECT_EQ(shifted.pageRows, plain.pageRows);
}

// The driver's own look-up runs on the run's thread; a driver that goes meanwhile cancels
// the run and waits for the look-up to leave before its state is gone (ASan would see it).
TEST_F(NetworkRunFixture, ADriverGoingWhileARunLooksItsPrinterUpWaitsForTheLookUp) {
    driver.reset();
    std::promise<void> inside;
    std::atomic<bool> once{false};
    std::atomic<bool> left{false};
    Driver::Options options;
    options.home = dir / "home";
    options.defaults = defaults;
    options.clock = clock;
    options.installLog = false;
    options.hooks.interfaces = [&] {
        if (!once.exchange(true)) {
            inside.set_value();
            while (!Task::isCancelled())
                std::this_thread::sleep_for(1ms);
            std::this_thread::sleep_for(50ms); // a driver that did not wait would be gone by now
            left.store(true);                  // through the hook, which lives in the driver
        }
        return std::vector<NetInterface>{};
    };
    driver = std::make_unique<Driver>(std::move(options));
    const fs::path file = dir / "in" / "late.pdf";
    fs::create_directories(file.parent_path());
    test::writePdf(file, {test::PdfPage{}});
    auto job = std::make_shared<JobRecord>("late", "late", clock->wallMs());
    ASSERT_TRUE(driver->enqueue(job, JobDoc(std::string(JobDoc::pdf), {file.string()}), std::nullopt, false));
    auto entered = inside.get_future();
    loop->runUntil([&] { return entered.wait_for(0s) == std::future_status::ready; });
    driver.reset();
    EXPECT_TRUE(left.load());
    // The run ends canceled; its thread lets go of the record once it has posted its end.
    loop->runUntil([&] { return job->isTerminal() && job.use_count() == 1; });
    EXPECT_EQ(job->state(), JobState::canceled);
}
