// One-off printer commands against the printer emulator: over the emulated USB cable through
// the driver's own port gate, and over loopback TCP, found through the directory, the
// published record or not at all; the order HELLO, serial, protocol, AUTH, operation, close;
// the wait for a busy USB port; the tray command.
#include "Driver/Driver.h"
#include "Driver/RemoteOffice.h"
#include "EmulatedUsbCable.h"
#include "Runtime/ClockOverride.h"
#include "Runtime/MainActor.h"
#include "Runtime/ManualClock.h"
#include "Runtime/RunLoop.h"
#include "Runtime/Task.h"
#include "Support/ErrorText.h"
#include "Support/LogCapture.h"
#include "Support/PrinterEmulator.h"
#include "Support/TempDir.h"
#include "Support/TestKey.h"
#include "Vtl/VtlClient.h"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace vantrel::test;

// The tests also ask for this serial in lower case, and the capitals here are what the printer
// reports back.
constexpr const char* officeSerial = "AABBCCDDEEFF";
constexpr const char* status =
    R"({"sn":"AABBCCDDEEFF","fw":"2.4.1","ip":"127.0.0.1","state":"idle","paper":1})";

// `sn` changes only the serial the emulated printer itself reports; the status page goes on naming
// `officeSerial`. That mismatch is how a test places a different printer at an address the driver
// believes to be this one's.
PrinterEmulator::Options printerOptions(int proto = 5, std::string sn = officeSerial) {
    PrinterEmulator::Options o;
    o.key = testKey();
    o.proto = proto;
    o.serial = std::move(sn);
    o.statusJson = status;
    return o;
}

// The address is replaced after parsing, so `record("")` yields a record with no address although
// the status text carries 127.0.0.1.
BoardInfo record(std::string ip = "127.0.0.1") {
    auto r = BoardInfo::parse(toBytes(status));
    r.ip = std::move(ip);
    return r;
}

// Set up the printers first, then call `start()`, then fill the directory: the driver takes the
// port number when it is made, and the directory belongs to the driver. The emulators are declared
// before the driver and `usbCable` keeps a bare pointer to `usb`, so both must outlive any command
// under way.
struct DriverOffice : ::testing::Test {
    TempDir dir;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1000, 1'800'000'000'000);
    ClockOverride over{clock};
    std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>(clock);
    std::unique_ptr<PrinterEmulator> net;
    std::unique_ptr<PrinterEmulator> usb;
    int port = 0;
    // Kept apart from `usbCable` so that a test can make the two disagree, as when a printer is
    // pulled out just after the watch has listed it.
    std::vector<std::string> cable; // what the USB watch listed a moment ago
    EmulatedUsbCable usbCable;      // what a listing finds now
    std::unique_ptr<Driver> driver;

    void SetUp() override {
        useTestKey();
        MainActor::install(loop);
    }
    void TearDown() override {
        // The driver goes while the main actor is still installed, and the loop then runs whatever
        // it left queued. Uninstalling the actor first would leave that work without its loop.
        driver.reset();
        loop->runUntilIdle();
        MainActor::install(nullptr);
    }

    // A test that starts twice must reset `driver` first. The assignment at the end builds the new
    // driver before it lets go of the old one, and two drivers on the same home folder end in a
    // FolderInUseError.
    void start() {
        Driver::Options options;
        options.home = dir / "home";
        options.defaults = std::make_shared<Defaults>(dir / "defaults.json");
        options.installLog = false;
        options.clock = clock;
        // Copied by value: a `networkPrinter()` called after this does not change where the driver
        // connects. It stays 0 in tests without a network printer.
        options.printerPort = port;
        options.usb = usbCable.cable();
        options.hooks.makeRun = [](const std::shared_ptr<JobRecord>&, const std::string&,
                                   const std::string&) { return std::shared_ptr<JobRun>(); };
        // Read through `this` at each call, so a change to `cable` after the start still takes
        // effect.
        options.hooks.cableSerials = [this] { return cable; };
        // With no interface there is no subnet to sweep, so an address can come only from the
        // directory or the published record.
        options.hooks.interfaces = [] { return std::vector<NetInterface>{}; };
        driver = std::make_unique<Driver>(std::move(options));
    }
    void networkPrinter(PrinterEmulator::Options options = printerOptions()) {
        net = std::make_unique<PrinterEmulator>(std::move(options));
        port = net->listen("127.0.0.1");
    }
    void cablePrinter(PrinterEmulator::Options options = printerOptions()) {
        usb = std::make_unique<PrinterEmulator>(std::move(options));
        // Both views of the cable are filled, so they agree until a test changes one of them.
        usbCable.plug(7, officeSerial, usb.get());
        cable = {officeSerial};
    }

    // Runs `fn` as a task while the test's main actor runs; its value or its error.
    template <class F> auto command(F fn) {
        // The command runs on its own task because the main actor's loop has to keep turning
        // meanwhile. Callers may capture locals by reference, since this does not return before
        // the task has finished; `value()` then hands on the result or throws the task's error.
        auto task = Task::spawn(std::move(fn));
        loop->runUntil([&] { return task.isFinished(); });
        return task.value();
    }
    // The printer's serial through `office` as `serialGiven` asks for it.
    std::string askSerial(const std::string& serialGiven) {
        // The answer comes from the printer's HELLO and not from the argument, so asking for
        // "aabbccddeeff" and getting "AABBCCDDEEFF" shows that a real session took place.
        return command([&] {
            return driver->office(serialGiven, "VANTREL-macOS-remote-office",
                                  [](VtlClient& client) { return client.hello()->serial; });
        });
    }
};

TEST_F(DriverOffice, TheCableComesFirstAndTheNetworkWhenTheCableNoLongerHasIt) {
    networkPrinter();
    cablePrinter();
    start();
    // The network route is open too, so the empty `net->helloNames()` below shows a preference for
    // the cable and not a lack of choice.
    driver->directory().found(record());

    EXPECT_EQ(askSerial("aabbccddeeff"), officeSerial);
    EXPECT_EQ(usb->helloNames(), std::vector<std::string>{"VANTREL-macOS-remote-office"});
    EXPECT_TRUE(usb->session(0)->authed());
    EXPECT_TRUE(net->helloNames().empty());
    EXPECT_TRUE(driver->usbWatch().gate().isFree()) << "the link's close gives the port back";
    EXPECT_TRUE(usbCable.allClosed());

    // `cable` still names the printer, so the command sets out for the cable, finds nothing in the
    // fresh listing and turns to the network. The count of opens therefore stays at 1.
    usbCable.unplugAll(); // listed a moment ago, gone when listed again
    EXPECT_EQ(askSerial(officeSerial), officeSerial);
    EXPECT_EQ(net->helloNames().size(), 1u);
    EXPECT_EQ(usbCable.opens(), 1);
}

TEST_F(DriverOffice, OnTheNetworkOnlyARecordWithAnAddressOutsideTheRelayCounts) {
    networkPrinter();
    start();
    LogCapture log;
    // Neither the directory nor a published record: the search finds nothing either.
    EXPECT_EQ(errorText([&] { askSerial(officeSerial); }), "printer AABBCCDDEEFF not found on this network");

    // A directory record without an address, and a published record that came through the
    // relay, are passed over: the search decides, and finds nothing.
    driver->directory().found(record(""));
    auto relayed = record();
    relayed.viaRemote = true;
    driver->publish(relayed);
    EXPECT_EQ(errorText([&] { askSerial(officeSerial); }), "printer AABBCCDDEEFF not found on this network");
    // The emulator is listening all along, so an empty list means that no connection was tried,
    // not that one failed.
    EXPECT_TRUE(net->helloNames().empty());

    // A published record with an address reaches the printer.
    driver->publish(record());
    EXPECT_EQ(askSerial(officeSerial), officeSerial);
    EXPECT_EQ(net->helloNames().size(), 1u);
}

TEST_F(DriverOffice, TheSessionChecksThePrinterBeforeItAuthenticates) {
    struct Case {
        const char* what;
        int proto;
        std::string printerSerial;
        std::string error;
    };
    // The first two rows fail on what HELLO reports, before any key is used. Protocol 4 is the
    // lowest that passes here, while the tray command further down asks for 5.
    const std::vector<Case> cases = {
        {"another printer at that address", 5, "112233445566",
         "the printer there is 112233445566, not AABBCCDDEEFF"},
        {"protocol 3", 3, officeSerial, "the printer's protocol is too old for this command"},
        {"protocol 4", 4, officeSerial, "no error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        networkPrinter(printerOptions(c.proto, c.printerSerial));
        start();
        driver->directory().found(record());
        int ran = 0;
        const auto error = errorText([&] {
            command([&] { return driver->office(officeSerial, "n", [&](VtlClient&) { return ++ran; }); });
        });
        // "no error" is the text for a command that threw nothing, so one column serves both
        // outcomes, and the checks on `ran` and `authed()` follow from it.
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(ran, c.error == "no error" ? 1 : 0);
        auto* session = net->session(0);
        ASSERT_TRUE(session);
        EXPECT_EQ(session->authed(), c.error == "no error");
        // The emulator notices the close on its own side, possibly a little after the command has
        // returned, hence a wait instead of a plain check.
        EXPECT_TRUE(net->waitUntil([&] { return session->dropped(); })) << "the link is closed";
        // Each round needs a new driver, because the next emulator listens on a port of its own
        // and the port is fixed at the start.
        driver.reset();
        net.reset();
    }
}

TEST_F(DriverOffice, CommandsTakeTurnsOnTheCableAndOverlapOnTheNetwork) {
    networkPrinter();
    cablePrinter();
    start();
    driver->directory().found(record());
    // The first command holds its session until the second has come as far as it can.
    auto twoCommands = [&](std::function<bool()> secondWaits) {
        std::atomic<bool> release{false};
        auto first = Task::spawn([&] {
            return driver->office(officeSerial, "first", [&](VtlClient&) {
                // While this spins, the first command keeps its link open and, on the cable, the
                // port as well.
                while (!release)
                    std::this_thread::yield();
                return 1;
            });
        });
        auto second =
            Task::spawn([&] { return driver->office(officeSerial, "second", [](VtlClient&) { return 2; }); });
        loop->runUntil([&] { return secondWaits() || second.isFinished(); });
        // Must be read before `release` is set: afterwards a second command that had been waiting
        // could finish too and look like an overlap.
        const bool overlapped = second.isFinished();
        release = true;
        loop->runUntil([&] { return first.isFinished(); });
        EXPECT_EQ(first.value() + second.value(), 3);
        return overlapped;
    };

    // On the cable the second waits for the port until the first has closed its link.
    EXPECT_FALSE(twoCommands([&] { return driver->usbWatch().gate().waiting() == 1; }));
    EXPECT_EQ(usbCable.opens(), 2);
    EXPECT_TRUE(usbCable.allClosed());

    // On the network each has its own connection: the second ends while the first still runs.
    cable.clear();
    EXPECT_TRUE(twoCommands([] { return false; }));
    EXPECT_EQ(net->helloNames().size(), 2u);
}

TEST_F(DriverOffice, AnOperationThatThrowsLeavesNoLinkAndThePortFree) {
    cablePrinter();
    start();
    const auto error = errorText([&] {
        command([&] {
            // The return type is spelled out because a body that only throws would otherwise be
            // deduced as `void`.
            return driver->office(officeSerial, "n",
                                  [](VtlClient&) -> int { throw TransportError("the card said no"); });
        });
    });
    EXPECT_EQ(error, "the card said no");
    EXPECT_TRUE(driver->usbWatch().gate().isFree());
    EXPECT_TRUE(usbCable.allClosed());
    EXPECT_EQ(askSerial(officeSerial), officeSerial) << "the port can be taken again";
}

TEST_F(DriverOffice, AWaitForTheBusyUsbPortGivesUpAfterThirtySecondsOrAtOnceOnCancel) {
    cablePrinter();
    start();
    auto& gate = driver->usbWatch().gate();
    // Taken before either command starts, so both are certain to find the port in use.
    auto held = gate.take(); // a USB job holds the port
    const auto op = [](VtlClient&) { return 1; };

    auto waiting = Task::spawn([&] { return driver->office(officeSerial, "n", op); });
    loop->runUntil([&] { return gate.waiting() == 1; });
    // The clock has not moved, so the wait can end here only through the cancel and not through
    // its limit.
    waiting.cancel();
    loop->runUntil([&] { return waiting.isFinished(); });
    EXPECT_THROW(waiting.value(), CancellationError);

    auto patient = Task::spawn([&] { return driver->office(officeSerial, "n", op); });
    loop->runUntil([&] { return gate.waiting() == 1; });
    // Standing in the gate's line is not enough: the limit must also be waiting on the manual
    // clock. A clock advanced before that would pass the moment by, and the wait would then never
    // run out.
    ASSERT_TRUE(clock->awaitWaiters(1));
    clock->advance(PortGate::commandLimitMs);
    loop->runUntil([&] { return patient.isFinished(); });
    EXPECT_EQ(errorText<PortWaitError>([&] { patient.value(); }),
              "the printer's USB port stayed in use for 30 s");
    // Neither the cancelled nor the expired command got as far as opening the device.
    EXPECT_TRUE(usb->helloNames().empty());
    EXPECT_EQ(usbCable.opens(), 0);

    held.give();
    EXPECT_EQ(askSerial(officeSerial), officeSerial) << "the port is free again";
}

TEST_F(DriverOffice, TheTrayCommandNeedsProtocolFiveAndLogsTheGate) {
    networkPrinter(printerOptions(4));
    start();
    driver->directory().found(record());
    LogCapture log;
    EXPECT_EQ(errorText([&] { command([&] { return driver->trayOk(officeSerial); }); }),
              "the printer's protocol is too old for this command");
    EXPECT_TRUE(log.starting("I printer ").empty());
    // The printer's protocol is known only from its HELLO, so a refused command still leaves its
    // name there, though no log line.
    EXPECT_EQ(net->helloNames(), std::vector<std::string>{"VANTREL-macOS-tray"});

    driver.reset();
    networkPrinter();
    start();
    driver->directory().found(record());
    EXPECT_TRUE(command([&] { return driver->trayOk("aabbccddeeff"); }));
    auto types = net->receivedTypes();
    EXPECT_NE(std::find(types.begin(), types.end(), EmuType::TRAY_OK), types.end());
    // The capture spans both drivers, so this exact match also confirms that the refused attempt
    // logged nothing. The line has the serial in capitals although the command was given it in
    // lower case.
    EXPECT_EQ(log.starting("I printer "),
              std::vector<std::string>{
                  "I printer AABBCCDDEEFF: paper taken out of the bottom tray -> gate still closed"});
}

TEST_F(DriverOffice, TheTrayReportRunsOnATaskAndComesBackWithItsFailure) {
    networkPrinter();
    start();
    driver->directory().found(record());
    // Two levels: an empty optional means the callback has not run, while a null pointer inside it
    // means the report succeeded.
    std::optional<std::exception_ptr> answer;
    driver->trayOkSoon("aabbccddeeff", [&](std::exception_ptr error) { answer = error; });
    // The callback is delivered through the main actor, whose loop has not turned since the call,
    // so it cannot have run yet.
    EXPECT_FALSE(answer) << "the click is not held up";
    loop->runUntil([&] { return answer.has_value(); });
    EXPECT_FALSE(*answer);
    auto types = net->receivedTypes();
    EXPECT_NE(std::find(types.begin(), types.end(), EmuType::TRAY_OK), types.end());

    // The printer drops the connection at the report: the failure comes back on the main actor.
    net->on(EmuType::TRAY_OK, [](EmuSession& session, const EmuFrame&) {
        session.drop();
        return true;
    });
    // Without this the next `runUntil` would be satisfied at once by the first answer.
    answer.reset();
    driver->trayOkSoon(officeSerial, [&](std::exception_ptr error) {
        EXPECT_TRUE(MainActor::isCurrent());
        answer = error;
    });
    loop->runUntil([&] { return answer.has_value(); });
    EXPECT_TRUE(*answer);

    // The driver going first: nobody is called.
    bool called = false;
    driver->trayOkSoon(officeSerial, [&](std::exception_ptr) { called = true; });
    // The loop has not run since the report was started, so no answer can have been delivered yet.
    // Draining it afterwards shows that a late one is dropped, which matters because the callback
    // refers to a local of the test.
    driver.reset();
    loop->runUntilIdle();
    EXPECT_FALSE(called);
}

TEST_F(DriverOffice, NoticesOfWatchedPrintersArriveRead) {
    start();
    {
        auto& box = driver->watchBox();
        // The inner scope gives the lock back before any job is reported to the notices.
        std::lock_guard guard(box.lock);
        box.v = {"AABBCCDDEEFF"};
    }
    auto watched = std::make_shared<JobRecord>("20261216T100000000-aaaaaa", "watched.pdf", 0);
    // Lower case on purpose: it has to match the watched serial, which is in capitals.
    watched->setPrinterSerial("aabbccddeeff");
    auto other = std::make_shared<JobRecord>("20261216T100000000-bbbbbb", "other.pdf", 0);
    other->setPrinterSerial("112233445566");
    for (const auto& job : {watched, other}) {
        driver->notices().onJob(*job); // heard while queued
        // State and message are set before the second report, so the notices see the failure
        // complete.
        job->setState(JobState::failed);
        job->setMessageKey("job.noprinter");
        driver->notices().onJob(*job);
    }
    const auto notices = driver->notices().all();
    // Four reports give two notices: the queued state adds none, and each failure adds one,
    // whether or not its printer is watched. Watching decides only whether the notice arrives
    // already read and seen.
    ASSERT_EQ(notices.size(), 2U);
    for (const auto& notice : notices) {
        SCOPED_TRACE(notice.jobName);
        EXPECT_EQ(notice.read, notice.jobName == "watched.pdf");
        EXPECT_EQ(notice.seen, notice.jobName == "watched.pdf");
    }
}

} // namespace
} // namespace vantrel
