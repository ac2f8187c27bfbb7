// The driver's printers joined through the relay, against the relay emulator and the
// printer emulator behind it: the driver's one watcher and its looks, joining, choosing a
// joined printer, its looks reaching the published record, forgetting a printer.
// The driver runs on a test main actor (a RunLoop on a ManualClock).
#include "../Remote/SharedPrinterDriver.h"
#include "Driver/Driver.h"
#include "Remote/RemoteBook.h"
#include "Remote/RemoteKeys.h"
#include "Runtime/ClockOverride.h"
#include "Runtime/MainActor.h"
#include "Runtime/ManualClock.h"
#include "Runtime/RunLoop.h"
#include "Runtime/Task.h"
#include "Support/LogCapture.h"
#include "Support/LoopWait.h"
#include "Support/QuietDriver.h"
#include "Support/TempDir.h"
#include "TestPdf.h"

#include <condition_variable>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace vantrel::test;
using namespace vantrel::test::shared;
using nlohmann::json;

struct DriverRemote : SharedPrinterDriver {
    bool printJobs = false; // the driver's own runs, else none

    // The printer behind the relay (`door`: how its door behaves), and the driver, whose
    // identity is the device the printer has admitted.
    void start(json door = {{"name", "door"}}) {
        auto options = share(std::move(door));
        const Bytes seed(32, 0x43); // the seed of me()
        const int fd = ::open((home / RemoteKeys::fileName).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, seed.data(), seed.size()), 32);
        ::close(fd);
        if (printJobs)
            options.hooks.makeRun = nullptr; // the driver's own runs
        driver = std::make_unique<Driver>(std::move(options));
    }

    // The printer as the book holds it once joined.
    static RemotePrinter joined() { return joinedRecord(); }
    // Runs `fn` as a task while the test's main actor runs; its value or its error.
    template <class F> auto command(F fn) {
        auto task = Task::spawn(std::move(fn));
        loop->runUntil([&] { return task.isFinished(); });
        auto value = task.value();
        loop->runUntilIdle();
        return value;
    }
    std::size_t hellos() const { return printer->emulator.helloNames().size(); }
    std::size_t joinRequests() const {
        std::size_t joins = 0;
        for (const auto& request : printer->relay.requests())
            joins += request.value("path", "").starts_with("/device/");
        return joins;
    }
    // Starts a join as one of the driver's tasks, as the join sheet does.
    void joinOnDriverTask() {
        Driver* d = driver.get();
        d->spawn([d] {
            try {
                d->join(invite());
            } catch (...) {
                // Cancelled as the driver goes: the sheet that waited is gone with it.
            }
        });
    }
    // The driver goes on this thread, the main actor's, while nothing runs the loop any more, as
    // in the app once its event loop has ended. False when it would hang: a helper then runs
    // the loop in its stead after a while, so the test fails instead.
    bool driverGoesWithoutTheLoop() {
        std::mutex lock;
        std::condition_variable wake;
        bool gone = false;
        bool rescued = false;
        std::thread helper([&] {
            std::unique_lock held(lock);
            if (wake.wait_for(held, std::chrono::seconds(20), [&] { return gone; }))
                return;
            rescued = true;
            held.unlock();
            loop->runUntil([&] {
                std::lock_guard guard(lock);
                return gone;
            });
        });
        driver.reset();
        {
            std::lock_guard guard(lock);
            gone = true;
        }
        wake.notify_all();
        helper.join();
        return !rescued;
    }
    // Runs the main actor until the watcher keeps a look of the printer taken at the
    // clock's wall time, and the change it announced has been handled.
    RemoteLooks::Look untilLook() {
        const auto now = std::chrono::system_clock::time_point(std::chrono::milliseconds(clock->wallMs()));
        std::optional<RemoteLooks::Look> look;
        loop->runUntil([&] {
            look = driver->remote()->last(printerId);
            return look && look->at == now;
        });
        loop->runUntilIdle();
        return *look;
    }
};

TEST_F(DriverRemote, LooksOutsideThroughOneWatcherThatReusesALookForAMinute) {
    start();
    RemoteBook::put(joined());
    loop->runUntilIdle();
    const auto before = driver->dirRev();
    EXPECT_EQ(driver->remote(), driver->remote());

    driver->lookOutside();
    auto look = untilLook();
    ASSERT_TRUE(look.info);
    EXPECT_TRUE(look.info->viaRemote);
    EXPECT_EQ(hellos(), 1u);
    EXPECT_GT(driver->dirRev(), before);

    // The driver keeps the one watcher: within the minute its kept look serves without
    // traffic; after it a look outside asks the printer again.
    clock->setWallMs(clock->wallMs() + 59'000);
    EXPECT_EQ(driver->remote()->look(joined(), false).at, look.at);
    EXPECT_EQ(hellos(), 1u);
    clock->setWallMs(clock->wallMs() + 1'000);
    driver->lookOutside();
    untilLook();
    EXPECT_EQ(hellos(), 2u);
}

TEST_F(DriverRemote, AFailedLookIsKeptAndRedrawsTheLists) {
    start({{"name", "door"}, {"behaviour", "close"}, {"closeCode", 4404}});
    RemoteBook::put(joined());
    loop->runUntilIdle();
    const auto before = driver->dirRev();
    driver->lookOutside();
    auto look = untilLook();
    EXPECT_FALSE(look.info);
    EXPECT_THROW(std::rethrow_exception(look.why), RemoteOfflineError);
    loop->runUntil([&] { return driver->dirRev() == before + 1; });
}

TEST_F(DriverRemote, ForgettingAJoinedPrinterLeavesTheChoiceAlone) {
    start();
    defaults->set("printerSerial", serial);
    RemoteBook::put(joined());
    driver->lookOutside();
    untilLook();

    LogCapture log;
    const auto before = driver->dirRev();
    driver->forgetRemote(printerId);
    EXPECT_EQ(log.starting("I remote: printer "),
              std::vector<std::string>{"I remote: printer " + printerId +
                                       " removed from this computer's printers"});
    EXPECT_FALSE(RemoteBook::find(printerId));
    EXPECT_FALSE(driver->remote()->last(printerId));
    EXPECT_EQ(driver->dirRev(), before + 1);
    loop->runUntil([&] { return driver->dirRev() == before + 2; }); // and the book's own change
    EXPECT_EQ(defaults->string("printerSerial"), serial);
    EXPECT_TRUE(RemoteBook::all().empty());
}

// A job for a joined printer that is not on the local network goes through the relay, and
// the kept look is dropped at its end so that the next look is fresh.
TEST_F(DriverRemote, AJobForAJoinedPrinterPrintsThroughTheRelay) {
    printJobs = true;
    start();
    printer->emulator.setStatusJson(R"({"sn":"VT24A0001234","fw":"2.4.1","proto":5,"ready":true})");
    defaults->set("printerSerial", serial);
    RemoteBook::put(joined());
    const fs::path file = dir / "in" / "far.pdf";
    fs::create_directories(file.parent_path());
    test::writePdf(file, test::threeBandPages()); // the same pages as over the cable and the network
    auto job = std::make_shared<JobRecord>("far", "far.pdf", clock->wallMs());
    ASSERT_TRUE(driver->enqueue(job, JobDoc(std::string(JobDoc::pdf), {file.string()}), std::nullopt, false));
    loop->runUntil([&] { return job->isTerminal() && !driver->isRunning("far"); });
    EXPECT_EQ(job->state(), JobState::printed) << job->message();
    EXPECT_TRUE(job->remote());
    const auto received = printer->emulator.pages();
    ASSERT_EQ(received.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const auto& page = received[static_cast<std::size_t>(i)];
        ASSERT_TRUE(page.ok());
        EXPECT_GT(page.rowInk(test::bandTop(i) + 0.06), 0.9) << i;
        EXPECT_LT(page.rowInk(0.96), 0.01) << i;
    }
    // The run's kept look goes with its end, but the poll that follows every job's end looks at
    // the chosen printer again and keeps its own: what `last` holds here depends on that poll.
}

TEST_F(DriverRemote, JoiningWithNoPrinterChosenChoosesTheJoinedPrinter) {
    defaults->set("printerIp", "10.0.0.9"); // left over from an earlier choice
    defaults->set("printerHost", "old.local");
    start();
    LogCapture log;
    const auto before = driver->dirRev();
    const auto p = command([&] { return driver->join(invite()); });
    EXPECT_EQ(p.id, printerId);
    EXPECT_EQ(p.serial, serial);
    EXPECT_TRUE(RemoteBook::find(printerId));
    EXPECT_EQ(driver->book().known(serial)->name, "Front desk");
    EXPECT_EQ(defaults->string("printerSerial"), serial);
    EXPECT_EQ(defaults->string("printerIp"), "");
    EXPECT_EQ(defaults->string("printerHost"), "");
    EXPECT_EQ(log.starting("I printer: using "),
              std::vector<std::string>{"I printer: using " + std::string(serial) + " (KEL Cloud, " +
                                       printerId + ")"});
    EXPECT_GT(driver->dirRev(), before);
}

TEST_F(DriverRemote, JoiningWhileAPrinterIsChosenOnlyRemembersIt) {
    defaults->set("printerSerial", "AABBCCDDEEFF");
    start();
    const auto before = driver->dirRev();
    command([&] { return driver->join(invite()); });
    EXPECT_TRUE(driver->book().known(serial));
    EXPECT_EQ(defaults->string("printerSerial"), "AABBCCDDEEFF");
    EXPECT_GT(driver->dirRev(), before);
}

TEST_F(DriverRemote, AFailedJoinChangesNothing) {
    start({{"name", "door"}, {"behaviour", "close"}, {"closeCode", 4404}});
    const auto before = driver->dirRev();
    EXPECT_THROW(command([&] { return driver->join(invite()); }), RemoteOfflineError);
    EXPECT_TRUE(RemoteBook::all().empty());
    EXPECT_FALSE(driver->book().known(serial));
    EXPECT_EQ(defaults->string("printerSerial"), "");
    EXPECT_EQ(driver->dirRev(), before);
}

TEST_F(DriverRemote, APrinterClaimingTheSerialOfOneOnTheCableJoinsOnlyWhenConfirmed) {
    start();
    cable = {serial};
    std::optional<RemotePrinter> pending;
    try {
        command([&] { return driver->join(invite()); });
        ADD_FAILURE() << "joined without asking";
    } catch (const RemoteSerialTakenError& e) {
        pending = e.pending();
    }
    EXPECT_TRUE(RemoteBook::all().empty()) << "nothing stored before the user said yes";
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->serial, serial);

    // Yes: the printer admitted this device already and its code is spent, so the record
    // the join brought back is stored without a second handshake.
    EXPECT_EQ(command([&] { return driver->keepJoined(*pending); }).serial, serial);
    EXPECT_EQ(RemoteBook::find(printerId), pending);
    EXPECT_TRUE(driver->book().known(serial));
    std::size_t joins = 0;
    for (const auto& request : printer->relay.requests())
        joins += request.value("path", "").starts_with("/device/");
    EXPECT_EQ(joins, 1u);
}

TEST_F(DriverRemote, TheDriverGoingBeforeAJoinReachesTheMainActorEndsItWithNothingSent) {
    start();
    joinOnDriverTask();
    EXPECT_TRUE(driverGoesWithoutTheLoop()) << "the join kept waiting for the main actor";
    EXPECT_EQ(joinRequests(), 0u);
    EXPECT_TRUE(RemoteBook::all().empty());
}

TEST_F(DriverRemote, TheDriverGoingOnceTheJoinIsStoredEndsItAndKeepsTheRecord) {
    start();
    joinOnDriverTask();
    // The main actor runs until the printer's answer is stored (the join still has the book's
    // name and the choice to hand it), then no more.
    ASSERT_TRUE(test::runUntil(
        *loop, [] { return RemoteBook::find(printerId).has_value(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(driverGoesWithoutTheLoop()) << "the join kept waiting for the main actor";
    EXPECT_EQ(joinRequests(), 1u);
    ASSERT_TRUE(RemoteBook::find(printerId));
    EXPECT_EQ(RemoteBook::find(printerId)->serial, serial);
}

TEST_F(DriverRemote, UsingTheChosenPrinterAgainKeepsItsAddressAndPublishesItsLook) {
    defaults->set("printerSerial", "vt24a0001234");
    defaults->set("printerIp", "10.0.0.9");
    defaults->set("printerHost", "desk.local");
    start();
    RemoteBook::put(joined());
    const auto look = driver->remote()->look(joined(), true);
    ASSERT_TRUE(look.info);
    driver->useCloud(joined());
    EXPECT_EQ(defaults->string("printerSerial"), serial);
    EXPECT_EQ(defaults->string("printerIp"), "10.0.0.9");
    EXPECT_EQ(defaults->string("printerHost"), "desk.local");
    ASSERT_TRUE(driver->board());
    EXPECT_TRUE(driver->board()->viaRemote);
}

TEST_F(DriverRemote, APrinterNotLookedAtYetIsFilledInByTheForcedRefresh) {
    start();
    RemoteBook::put(joined());
    driver->useCloud(joined());
    EXPECT_FALSE(driver->board()) << "no look to publish yet";
    loop->runUntil([&] { return driver->board().has_value(); });
    EXPECT_TRUE(driver->board()->viaRemote);
    EXPECT_EQ(hellos(), 1u);
}

TEST_F(DriverRemote, KeptLooksReachTheRecordOfARelayOnlyPrinterOnly) {
    start();
    RemoteBook::put(joined());
    auto other = joined();
    other.id = "zzzzzzzzzzzzzzzz";
    other.serial = "VT24A0009999";
    RemoteBook::put(other);

    // A printer on the local network is chosen: looks only redraw the lists.
    defaults->set("printerSerial", "AABBCCDDEEFF");
    BoardInfo lan;
    lan.serial = "AABBCCDDEEFF";
    lan.ip = "10.0.0.9";
    driver->publish(lan);
    loop->runUntilIdle();
    const auto first = driver->dirRev();
    driver->remote()->look(joined(), true);
    loop->runUntil([&] { return driver->dirRev() > first; });
    loop->runUntilIdle();
    EXPECT_EQ(driver->board(), lan);

    // A relay-only printer is chosen: a kept look of another printer publishes the chosen
    // printer's latest look again.
    defaults->set("printerSerial", serial);
    driver->publish(std::nullopt);
    const auto rev = driver->dirRev();
    driver->remote()->keep(other,
                           RemoteLooks::Look{std::chrono::system_clock::now(), std::nullopt,
                                             std::make_exception_ptr(RemoteOfflineError()), std::nullopt});
    loop->runUntil([&] { return driver->dirRev() > rev; });
    ASSERT_TRUE(driver->board());
    EXPECT_TRUE(driver->board()->viaRemote);

    // A failed look of the chosen printer clears the record the relay made...
    driver->remote()->keep(joined(),
                           RemoteLooks::Look{std::chrono::system_clock::now(), std::nullopt,
                                             std::make_exception_ptr(RemoteOfflineError()), std::nullopt});
    loop->runUntil([&] { return !driver->board(); });
}

} // namespace
} // namespace vantrel
