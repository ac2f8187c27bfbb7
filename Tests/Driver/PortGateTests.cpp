// The USB port's gate and the ways through it: the single permit, waits that end on a
// cancel or a limit (on a ManualClock), links over the printer emulator's USB front that give
// the permit back exactly once, and one acquisition attempt of a USB job for every row of its
// outcome table.
#include "Driver/PortGate.h"
#include "Driver/UsbRun.h"
#include "Driver/UsbWatch.h"
#include "EmulatedUsbCable.h"
#include "Runtime/CancellationError.h"
#include "Runtime/ClockOverride.h"
#include "Runtime/ManualClock.h"
#include "Runtime/Task.h"
#include "TestSerials.h"

#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>

using namespace vantrel;
using namespace vantrel::test;

namespace {

using vantrel::test::cableSerialA;
using vantrel::test::cableSerialB;

// Waits (in real time, bounded) until `n` users wait for the gate.
bool awaitWaiting(const PortGate& gate, std::size_t n) {
    // It looks up to 5000 times with a sleep of 1 ms after each miss, so a waiter that never
    // arrives costs at least five seconds and then a false that the caller can assert on, not an
    // endless loop.
    for (int i = 0; i < 5000; ++i) {
        if (gate.waiting() >= n)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

} // namespace

TEST(PortGate, OnePermitFirstComeFirstServedAndGivenBackOnce) {
    PortGate gate;
    auto held = gate.take();
    EXPECT_FALSE(gate.isFree());
    EXPECT_FALSE(gate.tryTake());

    std::vector<int> order;
    std::mutex orderLock;
    auto waiter = [&](int n) {
        return std::async(std::launch::async, [&, n] {
            // The permit lives until the lambda ends, so each waiter writes its number while it
            // still holds the port. The entries therefore stand in the order in which the gate
            // granted the waits.
            auto permit = gate.take();
            std::lock_guard guard(orderLock);
            order.push_back(n);
        });
    };
    auto first = waiter(1);
    // The second thread starts only once the first is counted in the line. Started together, the
    // two could queue in either order and the expected {1, 2} would be a matter of luck.
    ASSERT_TRUE(awaitWaiting(gate, 1));
    auto second = waiter(2);
    ASSERT_TRUE(awaitWaiting(gate, 2));
    EXPECT_FALSE(gate.tryTake()) << "nobody slips past the line";
    held.give();
    held.give(); // a second give does nothing
    // Both futures are joined before the vector is read, so the comparison needs no lock.
    first.get();
    second.get();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));

    EXPECT_TRUE(gate.isFree());
    auto one = gate.tryTake();
    EXPECT_TRUE(one);
    EXPECT_FALSE(gate.tryTake()) << "never two permits";
    one.reset(); // a destroyed permit goes back too
    EXPECT_TRUE(gate.isFree());
}

TEST(PortGate, AWaitEndsAtOnceOnItsStopOrTheTasksCancel) {
    PortGate gate;
    auto held = gate.take();

    std::stop_source stop;
    auto byStop = std::async(std::launch::async, [&] { gate.take({stop.get_token()}); });
    // The stop must find the waiter already in line, or this would not test that a running wait is
    // ended.
    ASSERT_TRUE(awaitWaiting(gate, 1));
    stop.request_stop();
    EXPECT_THROW(byStop.get(), CancellationError);

    // No token is passed here, so the cancel can reach the wait only through the task that runs
    // it.
    auto task = Task::spawn([&] { gate.take(); });
    ASSERT_TRUE(awaitWaiting(gate, 1));
    task.cancel();
    EXPECT_THROW(task.value(), CancellationError);

    // Both waiters that gave up have left the line, and neither has disturbed the permit that was
    // held all along.
    EXPECT_EQ(gate.waiting(), 0u);
    EXPECT_FALSE(gate.isFree()) << "the holder keeps the port";
    held.give();
    EXPECT_TRUE(gate.isFree());
    std::stop_source already;
    already.request_stop();
    EXPECT_TRUE(gate.take({already.get_token()}).held()) << "a free port is taken even after a stop";
}

namespace {

// A clock whose waits, once stopped, end only when the test lets them: a waiter woken by the
// permit can be cancelled before it looks at what woke it.
class LatchedClock final : public Clock {
public:
    // Time stands still at 0, so no limit can run out here and only a stop together with open()
    // ends a wait.
    std::int64_t monotonicMs() const override { return 0; }
    std::int64_t wallMs() const override { return 0; }
    bool waitUntil(std::int64_t, std::stop_token stop) override {
        // The callback must be registered before the lock is taken. If the stop was already
        // requested, the constructor runs the callback on this same thread, which would then lock
        // a mutex it already holds. On return the order reverses: the lock is released first, so
        // the callback's destructor can wait for a callback still running elsewhere.
        std::stop_callback wake(stop, [this] {
            // Taking the lock before the notify closes the gap between the waiter's check and its
            // sleep. Without it, the notify could fall into that gap and be lost.
            std::lock_guard guard(lock_);
            changed_.notify_all();
        });
        std::unique_lock guard(lock_);
        // Both conditions are needed: a stop alone leaves the waiter asleep until open(), and
        // open() alone does not end a wait that nobody stopped.
        changed_.wait(guard, [&] { return stop.stop_requested() && open_; });
        return false;
    }
    void open() {
        std::lock_guard guard(lock_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = false;
};

} // namespace

TEST(PortGate, AWaiterGrantedAndCancelledAtOnceLetsThePermitGoOnToTheNext) {
    auto clock = std::make_shared<LatchedClock>();
    ClockOverride use(clock);
    PortGate gate;
    auto held = gate.take();
    std::stop_source stop;
    auto first = std::async(std::launch::async, [&] { gate.take({stop.get_token()}); });
    ASSERT_TRUE(awaitWaiting(gate, 1));
    auto second = std::async(std::launch::async, [&] { return gate.take().held(); });
    ASSERT_TRUE(awaitWaiting(gate, 2));
    held.give();         // the permit goes to the first in line...
    stop.request_stop(); // ...whose wait is cancelled before it has looked
    // The clock opens last, after the grant and the stop. Opened earlier, the first waiter could
    // return with the permit before the stop was requested. If its cancelled take kept the permit,
    // the second waiter would never be served and second.get() would hang.
    clock->open();
    EXPECT_THROW(first.get(), CancellationError);
    EXPECT_TRUE(second.get()) << "the next in line has it";
    EXPECT_TRUE(gate.isFree());
}

TEST(PortGate, ACommandGivesUpAfterItsLimitWithAClearError) {
    auto clock = std::make_shared<ManualClock>();
    ClockOverride use(clock);
    PortGate gate;
    auto held = gate.take();
    auto command = std::async(std::launch::async, [&] { gate.take({{}, PortGate::commandLimitMs}); });
    // The wait must be registered with the clock before time moves. An advance that came first
    // would shift the moment from which the limit is counted.
    ASSERT_TRUE(clock->awaitWaiters(1));
    clock->advance(PortGate::commandLimitMs - 1);
    // One millisecond short of the limit the command must still be waiting. The 20 ms are real
    // time, which gives a wait that ended too early the chance to show it.
    EXPECT_EQ(command.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    clock->advance(1);
    try {
        command.get();
        FAIL() << "the wait should have ended";
    } catch (const PortWaitError& error) {
        EXPECT_EQ(error.description(), "the printer's USB port stayed in use for 30 s");
    }
    // A wait that runs out also leaves the line, so the later give finds nobody waiting and frees
    // the port.
    EXPECT_EQ(gate.waiting(), 0u);
    held.give();
    EXPECT_TRUE(gate.isFree());
}

TEST(PortGate, OnThreadRunsOnAFourMegabyteStackAndPassesErrorsOn) {
    // The bound is 4 << 20 = 4,194,304 bytes, read from inside the new thread and handed back as
    // the call's result.
    EXPECT_GE(onThread([] { return Thread::currentStackSize(); }), std::size_t{4} << 20);
    EXPECT_EQ(onThread([] { return std::string("value"); }), "value");
    // The lambda only throws, so its int return type is spelled out to test the error path of a
    // call that should have returned a value.
    EXPECT_THROW(onThread([]() -> int { throw UsbError(UsbError::Kind::transfer, "gone"); }), UsbError);
}

namespace {

struct UsbLinkFixture : ::testing::Test {
    // The calibration pair given here comes back in the board record that AcquisitionOutcomes
    // checks.
    PrinterEmulator printer{usbPrinterOptions(cableSerialA, R"(,"cal":[150,-40])")};
    EmulatedUsbCable cable;
    // The watch is built from the cable, so it must be declared after it. Members are destroyed in
    // reverse, so the fixture's own hold on the watch ends before the cable goes.
    std::shared_ptr<UsbWatch> watch = std::make_shared<UsbWatch>(cable.cable());
};

} // namespace

TEST_F(UsbLinkFixture, ALinkHoldsThePortUntilItIsClosedAndGivesItBackOnce) {
    cable.plug(7, cableSerialA, &printer);
    auto link = Driver::openLink({7, cableSerialA}, *watch);
    EXPECT_FALSE(watch->gate().isFree());
    link->client().hello("VANTREL-macOS");
    link->close();
    EXPECT_TRUE(watch->gate().isFree());
    // Someone else takes the permit between the two closes. If the second close gave it back
    // again, the port would look free under this holder and the tryTake below would succeed.
    auto other = watch->gate().tryTake();
    ASSERT_TRUE(other);
    link->close(); // the second close gives nothing back
    EXPECT_FALSE(watch->gate().tryTake()) << "still one permit";
    other->give();
    EXPECT_TRUE(cable.allClosed());
}

TEST_F(UsbLinkFixture, AFailedOpenLeavesThePortFree) {
    cable.plug(7, cableSerialA, &printer);
    cable.holdElsewhere(7, true);
    EXPECT_THROW(Driver::openLink({7, cableSerialA}, *watch), UsbError);
    // The gate is checked after each failure, because a permit lost in a throwing open would leave
    // later users waiting for a holder that no longer exists.
    EXPECT_TRUE(watch->gate().isFree());
    EXPECT_THROW(Driver::openLink({8, cableSerialB}, *watch), UsbError) << "not on the cable";
    EXPECT_TRUE(watch->gate().isFree());
}

TEST_F(UsbLinkFixture, AcquisitionOutcomes) {
    const std::string nameA = UsbState::nameFor(cableSerialA);
    const std::string nameB = UsbState::nameFor(cableSerialB);
    // This emulator is plugged in under serial A but reports a different serial in its status, so
    // the two sources disagree.
    PrinterEmulator otherSerial{usbPrinterOptions(cableSerialA)};
    otherSerial.setStatusJson(R"({"sn":"0011223344AA","fw":"2.4.1"})");
    PrinterEmulator foreign{usbPrinterOptions(cableSerialA)};
    foreign.setStatusJson(R"({"sn":"A1B2C3D4E5F6"})"); // no firmware: not one of ours

    struct Row {
        std::string what;
        std::function<void()> plug;
        UsbAcquire::Kind kind;
        std::string key, detail;
        bool board = false;
    };
    // Only the last row expects a board. A printer that opens but reports another serial or no
    // firmware is still ready, with its status left out of the result. Busy and wait rows carry a
    // detail text, and the wait rows also a key.
    const std::vector<Row> rows = {
        {"nothing on the cable", [] {}, UsbAcquire::Kind::wait, "job.waitusb", "no printer on the USB cable"},
        {"two others and a foreign device",
         [&] {
             // The detail text lists the devices in the order they are plugged in here, and the
             // one without a printer serial appears under its raw name.
             cable.plug(1, cableSerialB);
             cable.plug(2, "C0FFEE000001");
             cable.plug(3, "usb-thing");
         },
         UsbAcquire::Kind::wait, "job.usbother",
         "the USB cable holds another printer (" + nameB + ", " + UsbState::nameFor("C0FFEE000001") +
             ", usb-thing), not " + cableSerialA},
        {"held by another program",
         [&] {
             cable.plug(7, cableSerialA, &printer);
             cable.holdElsewhere(7, true);
         },
         UsbAcquire::Kind::busy, "", "printer A1B2C3D4E5F6 is in use by another program"},
        {"cannot be opened", [&] { cable.plug(7, cableSerialA); }, UsbAcquire::Kind::wait, "job.waitusb",
         "could not open printer A1B2C3D4E5F6 on the USB cable"},
        {"another serial in its status", [&] { cable.plug(7, cableSerialA, &otherSerial); },
         UsbAcquire::Kind::ready, "", ""},
        {"not one of ours", [&] { cable.plug(7, cableSerialA, &foreign); }, UsbAcquire::Kind::ready, "", ""},
        {"all well", [&] { cable.plug(7, cableSerialA, &printer); }, UsbAcquire::Kind::ready, "", "", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts from an empty cable, so the devices of the row before can't change its
        // outcome.
        cable.unplugAll();
        row.plug();
        const UsbAcquire found = UsbRun::acquire(cableSerialA, *watch);
        EXPECT_EQ(found.kind, row.kind);
        EXPECT_EQ(found.key, row.key);
        EXPECT_EQ(found.detail, row.detail);
        EXPECT_EQ(found.board.has_value(), row.board);
        if (found.board) {
            EXPECT_TRUE(found.board->viaUsb);
            EXPECT_EQ(found.board->cal, (BoardInfo::Cal{150, -40}));
        }
        if (found.kind == UsbAcquire::Kind::ready) {
            EXPECT_EQ(found.entry, (UsbPrinterInfo{7, cableSerialA}));
        }
        // Whatever the outcome, the attempt must end with the permit returned and the device
        // closed.
        EXPECT_TRUE(watch->gate().isFree());
        EXPECT_TRUE(cable.allClosed());
    }
    // An acquisition introduces itself with a name of its own, different from the one the link
    // test sends.
    EXPECT_EQ(printer.helloNames().back(), "VANTREL-macOS-job");
}

TEST_F(UsbLinkFixture, ASilentPrinterIsReadyWithoutARecordAfterThreeSeconds) {
    auto clock = std::make_shared<ManualClock>();
    ClockOverride use(clock);
    // The handler sends nothing back, so the HELLO arrives and the acquisition is left waiting for
    // a reply.
    printer.on(EmuType::HELLO, [](EmuSession&, const EmuFrame&) { return true; });
    cable.plug(7, cableSerialA, &printer);
    auto found = std::async(std::launch::async, [&] { return UsbRun::acquire(cableSerialA, *watch); });
    ASSERT_TRUE(printer.waitForType(EmuType::HELLO));
    // Both waits are needed before time moves: the HELLO must have reached the printer, and the
    // wait for its reply must be registered with the clock.
    ASSERT_TRUE(clock->awaitWaiters(1));
    clock->advance(UsbRun::replyTimeoutMs - 1);
    EXPECT_EQ(found.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    clock->advance(1);
    const UsbAcquire result = found.get();
    EXPECT_EQ(result.kind, UsbAcquire::Kind::ready);
    // Running out of time is not a failure of the attempt: the printer counts as ready, only
    // without a record.
    EXPECT_FALSE(result.board);
    EXPECT_TRUE(watch->gate().isFree());
}

TEST_F(UsbLinkFixture, AnAcquisitionWaitsForThePortAndEndsOnItsStop) {
    cable.plug(7, cableSerialA, &printer);
    auto held = watch->gate().take();
    std::stop_source stop;
    auto found = std::async(std::launch::async,
                            [&] { return UsbRun::acquire(cableSerialA, *watch, stop.get_token()); });
    ASSERT_TRUE(awaitWaiting(watch->gate(), 1));
    stop.request_stop();
    const UsbAcquire result = found.get();
    EXPECT_EQ(result.kind, UsbAcquire::Kind::wait);
    // The stop comes back as an ordinary wait result and not as an exception. The count of 0 opens
    // shows that the cable was not touched while another user held the port.
    EXPECT_EQ(result.detail, "canceled");
    EXPECT_EQ(cable.opens(), 0);
    held.give();
    EXPECT_TRUE(watch->gate().isFree());
}

TEST_F(UsbLinkFixture, AfterAnAcquisitionTheWatchProbesOnItsNextPass) {
    watch->setHooks([] { return std::string(cableSerialA); }, {});
    cable.plug(7, cableSerialA, &printer);
    watch->passNow(); // connected: probes
    EXPECT_EQ(cable.opens(), 1);
    watch->passNow(); // within 5 s: lists only
    // The open count is the evidence: 1 after the first probe, still 1 after a pass that only
    // lists, 2 after the acquisition, 3 after the next probe.
    EXPECT_EQ(cable.opens(), 1);
    EXPECT_EQ(UsbRun::acquire(cableSerialA, *watch).kind, UsbAcquire::Kind::ready);
    EXPECT_EQ(cable.opens(), 2);
    watch->passNow();
    EXPECT_EQ(cable.opens(), 3) << "the link's close made the probe due";
}
