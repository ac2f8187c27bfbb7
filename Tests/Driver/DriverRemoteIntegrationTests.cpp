// The driver's printers joined through the relay, against the relay emulator and the
// printer emulator behind it: the driver's one watcher and its looks, forgetting a printer.
// The driver runs on a test main actor (a RunLoop on a ManualClock).
#include "../Remote/SharedPrinter.h"
#include "Driver/Driver.h"
#include "Remote/RemoteBook.h"
#include "Remote/RemoteKeys.h"
#include "Runtime/ClockOverride.h"
#include "Runtime/MainActor.h"
#include "Runtime/ManualClock.h"
#include "Runtime/RunLoop.h"
#include "Support/LogCapture.h"
#include "Support/TempDir.h"
#include "TestPdf.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace vantrel::test;
using namespace vantrel::test::shared;
using nlohmann::json;

struct DriverRemote : ::testing::Test {
    TempDir dir;
    fs::path home = dir / "home";
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1000, 1'800'000'000'000);
    ClockOverride over{clock};
    std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>(clock);
    std::shared_ptr<Defaults> defaults = std::make_shared<Defaults>(dir / "defaults.json");
    std::unique_ptr<SharedPrinter> printer;
    std::unique_ptr<Driver> driver;
    bool printJobs = false; // the driver's own runs, else none

    void SetUp() override { MainActor::install(loop); }
    void TearDown() override {
        driver.reset();
        loop->runUntilIdle();
        MainActor::install(nullptr);
        RemoteBook::setFile(std::nullopt);
    }

    // The printer behind the relay (`door`: how its door behaves), and the driver, whose
    // identity is the device the printer has admitted.
    void start(json door = {{"name", "door"}}) {
        printer = std::make_unique<SharedPrinter>(std::move(door));
        fs::create_directories(home);
        fs::permissions(home, fs::perms::owner_all);
        const Bytes seed(32, 0x43); // the seed of me()
        const int fd = ::open((home / RemoteKeys::fileName).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, seed.data(), seed.size()), 32);
        ::close(fd);

        Driver::Options options;
        options.home = home;
        options.defaults = defaults;
        options.clock = clock;
        options.installLog = false;
        if (!printJobs) {
            options.hooks.makeRun = [](const std::shared_ptr<JobRecord>&, const std::string&,
                                       const std::string&) { return std::shared_ptr<JobRun>(); };
        }
        // Not on the local network (and no sweep of this machine's subnets).
        options.hooks.resolve = [](const std::string&) { return std::optional<BoardInfo>(); };
        driver = std::make_unique<Driver>(std::move(options));
    }

    // The printer as the book holds it once joined.
    static RemotePrinter joined() {
        return RemotePrinter{printerId,
                             RemoteWire::b64Url(Noise::publicKey(printerStatic)),
                             "Front desk",
                             serial,
                             0,
                             0,
                             0,
                             "Joined",
                             1};
    }
    std::size_t hellos() const { return printer->emulator.helloNames().size(); }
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
    test::writePdf(file, {test::PdfPage{}, test::PdfPage{}});
    auto job = std::make_shared<JobRecord>("far", "far.pdf", clock->wallMs());
    ASSERT_TRUE(driver->enqueue(job, JobDoc(std::string(JobDoc::pdf), {file.string()}), std::nullopt, false));
    loop->runUntil([&] { return job->isTerminal() && !driver->isRunning("far"); });
    EXPECT_EQ(job->state(), JobState::printed) << job->message();
    EXPECT_TRUE(job->remote());
    EXPECT_EQ(printer->emulator.pages().size(), 2u);
    EXPECT_FALSE(driver->remote()->last(printerId)) << "the kept look goes with the run's end";
}

} // namespace
} // namespace vantrel
