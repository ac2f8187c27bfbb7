// The USB watch over the emulated cable, one pass at a time on a ManualClock: what it
// publishes, when it probes, and what it leaves alone while another user has the port.
#include "Driver/UsbWatch.h"
#include "EmulatedUsbCable.h"
#include "Runtime/ClockOverride.h"
#include "Runtime/ManualClock.h"
#include "Support/LogCapture.h"
#include "TestSerials.h"

#include <gtest/gtest.h>

using namespace vantrel;
using namespace vantrel::test;

namespace {

using vantrel::test::cableSerialA;
using vantrel::test::cableSerialB;

// The watch is left unstarted except in the last test, so a pass happens when a test calls
// passNow() or reports something to the watch. The hooks give it the chosen serial and record what
// it announces; they share `lock` with callCount(), since they may run on the watch's own queue.
struct UsbWatchFixture : ::testing::Test {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1'000'000);
    ClockOverride use{clock};
    PrinterEmulator printer{usbPrinterOptions(cableSerialA)};
    PrinterEmulator second{usbPrinterOptions(cableSerialB)};
    EmulatedUsbCable cable;
    UsbWatch watch{cable.cable(), clock};
    std::mutex lock;
    std::string chosen = cableSerialA;
    std::vector<std::pair<UsbState, std::vector<std::string>>> calls;

    void SetUp() override {
        watch.setHooks(
            [this] {
                // The watch asks for the serial anew, so a test changes the chosen printer just by
                // assigning `chosen` before the next pass.
                std::lock_guard guard(lock);
                return chosen;
            },
            [this](const UsbState& state, const std::vector<std::string>& list) {
                std::lock_guard guard(lock);
                calls.emplace_back(state, list);
            });
    }
    std::size_t callCount() {
        std::lock_guard guard(lock);
        return calls.size();
    }
};

} // namespace

TEST_F(UsbWatchFixture, PublishesTheChosenPrinterAndWhatElseIsOnTheCable) {
    cable.plug(1, cableSerialB, &second);
    cable.plug(2, "usb-thing");
    cable.plug(3, cableSerialA, &printer);
    watch.passNow();
    UsbState state = watch.state();
    EXPECT_TRUE(state.connected);
    // The count includes the foreign device, whereas the list from cable() holds only our two
    // printers, in the order they were plugged in.
    EXPECT_EQ(state.devices, 3);
    EXPECT_EQ(state.serial, cableSerialA);
    ASSERT_TRUE(state.board);
    EXPECT_TRUE(state.board->viaUsb);
    EXPECT_EQ(state.condition, printerConditionOf(*state.board));
    EXPECT_EQ(watch.cable(), (std::vector<std::string>{cableSerialB, cableSerialA})) << "ours only";
    ASSERT_TRUE(watch.lastRead());
    EXPECT_EQ(watch.lastRead()->first, clock->monotonicMs());

    // Chosen in lower case: still found.
    chosen = "a1b2c3d4e5f6";
    watch.soon();
    watch.passNow();
    EXPECT_TRUE(watch.state().connected);

    // The chosen printer unplugged while another of ours stays.
    cable.unplugAll();
    cable.plug(1, cableSerialB, &second);
    watch.passNow();
    state = watch.state();
    EXPECT_FALSE(state.connected);
    EXPECT_EQ(state.other, cableSerialB);
    EXPECT_EQ(state.devices, 1);

    // No printer chosen: never connected, no other, but the cable list stays.
    chosen.clear();
    watch.passNow();
    state = watch.state();
    EXPECT_FALSE(state.connected);
    // Printer B is still plugged in, but without a chosen printer there is nothing it could be
    // "other" than.
    EXPECT_EQ(state.other, "");
    EXPECT_EQ(watch.cable(), std::vector<std::string>{cableSerialB});
}

TEST_F(UsbWatchFixture, ProbesEveryFiveSecondsAndTheUptimeAloneWakesNoScreen) {
    cable.plug(3, cableSerialA, &printer);
    cable.plug(4, "usb-thing");
    watch.passNow();
    EXPECT_EQ(cable.opens(), 1);
    const std::size_t before = callCount();
    // At 2 s the pass only lists the cable. The next one, at 5 s, is due to probe and opens the
    // port a second time.
    clock->advance(2000);
    watch.passNow();
    EXPECT_EQ(cable.opens(), 1) << "listed only";
    clock->advance(3000);
    printer.setStatusJson(R"({"sn":"A1B2C3D4E5F6","fw":"2.4.1","ready":true,"up":105})");
    watch.passNow();
    EXPECT_EQ(cable.opens(), 2);
    EXPECT_EQ(watch.state().board->uptimeSeconds, 105) << "the stored state follows the uptime";
    EXPECT_EQ(callCount(), before) << "but nothing is announced";

    // A second printer of ours in place of the foreign device: the state stays, the list
    // changes, one call from the listing.
    cable.unplugAll();
    cable.plug(3, cableSerialA, &printer);
    cable.plug(1, cableSerialB, &second);
    watch.passNow();
    EXPECT_EQ(callCount(), before + 1);
    EXPECT_EQ(calls.back().second, (std::vector<std::string>{cableSerialA, cableSerialB}));
}

TEST_F(UsbWatchFixture, WhileAUserHoldsThePortNoListingNoProbeAndTheBoardGoesAfterTwelveSeconds) {
    cable.plug(3, cableSerialA, &printer);
    watch.passNow();
    ASSERT_TRUE(watch.state().board);
    const int lists = cable.lists();
    // Holding the gate plays the part of a job that uses the port. From here on a pass may only
    // age what is already known.
    auto held = watch.gate().take();
    watch.jobStarted();
    EXPECT_TRUE(watch.state().printing);
    watch.jobCondition(PrinterCondition::paperOut);
    EXPECT_EQ(watch.state().condition, PrinterCondition::paperOut);
    // The bound is exact: the board is still there 11999 ms after the last read and gone at 12000.
    // The clock moves far past the probe interval too, yet the port is not opened.
    clock->advance(11999);
    watch.passNow();
    EXPECT_TRUE(watch.state().board);
    EXPECT_TRUE(watch.state().printing);
    clock->advance(1);
    watch.passNow();
    EXPECT_FALSE(watch.state().board);
    EXPECT_EQ(cable.lists(), lists);
    EXPECT_EQ(cable.opens(), 1);
    // The port is given back before the watch hears of the job's end, so the probe that this makes
    // due finds it free.
    held.give();
    watch.jobEnded();
    watch.passNow();
    EXPECT_FALSE(watch.state().printing);
    // A lower bound, because the number of passes after the job's end is left open.
    EXPECT_GE(cable.opens(), 2) << "a job's end makes the probe due";

    // A condition reported while no job prints changes nothing.
    const UsbState before = watch.state();
    watch.jobCondition(PrinterCondition::jam);
    EXPECT_EQ(watch.state(), before);
}

TEST_F(UsbWatchFixture, APortHeldElsewhereShowsBusyAndAnUnreadableStatusIsLoggedOnce) {
    LogCapture log;
    cable.plug(3, cableSerialA, &printer);
    cable.holdElsewhere(3, true);
    watch.passNow();
    UsbState state = watch.state();
    // Listing does not need the port, so the printer counts as connected although it cannot be
    // asked for its condition.
    EXPECT_TRUE(state.connected);
    EXPECT_TRUE(state.portBusy);
    EXPECT_FALSE(state.condition);

    cable.holdElsewhere(3, false);
    printer.setStatusJson("not json");
    for (int i = 0; i < 2; ++i) {
        clock->advance(UsbWatch::probeEveryMs);
        watch.passNow();
    }
    // One attempt on the held port and two probes that got an unreadable answer. The second such
    // answer adds no further warning.
    EXPECT_EQ(cable.opens(), 3);
    EXPECT_FALSE(watch.state().portBusy);
    EXPECT_FALSE(watch.state().board);
    EXPECT_EQ(log.starting("W usb status: ").size(), 1u);
    // "not json" is 8 bytes long.
    EXPECT_TRUE(log.mentions("W usb status: 8 B that do not parse - "));
    EXPECT_TRUE(cable.allClosed());
}

TEST_F(UsbWatchFixture, StartPassesAtOnceThenEveryTwoSeconds) {
    cable.plug(3, cableSerialA, &printer);
    watch.start();
    watch.start();
    watch.passNow(); // behind the first pass on the queue
    const int lists = cable.lists();
    // One pass from the first start() and one from passNow(); the second start() adds none.
    EXPECT_EQ(lists, 2);
    // The tick's pass is queued ahead of the passNow() below, so both are done when that call
    // returns, and the count rises by two.
    clock->advance(UsbWatch::tickMs);
    watch.passNow();
    EXPECT_EQ(cable.lists(), lists + 2) << "one tick and this pass";
}
