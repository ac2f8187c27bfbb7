// The remote watcher through the relay emulator to the printer emulator: looks
// reused for a minute (wall clock stepped by hand), failures logged once and
// answered-again lines, routes, the watch and its end, and the serial check.
#include "Remote/RemoteLooks.h"
#include "Remote/RemoteVtlLink.h"
#include "Runtime/ClockOverride.h"
#include "Runtime/ManualClock.h"
#include "Runtime/Task.h"
#include "SharedPrinter.h"
#include "Support/LogCapture.h"
#include "Support/TempDir.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <thread>

namespace vantrel {
namespace {

using nlohmann::json;
using namespace vantrel::test;
using namespace vantrel::test::shared;

// A joined printer behind the relay emulator; `offline` makes the door close with 4404.
struct Fixture {
    explicit Fixture(bool offline = false)
        : printer(offline ? json{{"name", "door"}, {"behaviour", "close"}, {"closeCode", 4404}}
                          : json{{"name", "door"}}) {
        RemoteBook::setFile(dir / "remote.json");
        record = RemotePrinter{printerId,
                               RemoteWire::b64Url(Noise::publicKey(printerStatic)),
                               "Front desk",
                               serial,
                               0,
                               0,
                               0,
                               "Joined",
                               1};
        RemoteBook::put(record);
        looks->changed = [this] { ++changes; };
    }
    ~Fixture() { RemoteBook::setFile(std::nullopt); }
    std::size_t hellos() const { return emulator.helloNames().size(); }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1000, 1'800'000'000'000);
    ClockOverride over{clock};
    TempDir dir;
    SharedPrinter printer;
    PrinterEmulator& emulator = printer.emulator;
    RemotePrinter record;
    std::shared_ptr<RemoteLooks> looks =
        std::make_shared<RemoteLooks>([] { return me(); }, [] { return "Laptop"; });
    int changes = 0;
};

TEST(RemoteLooksIntegration, ALookIsReusedForAMinuteAndComesFromTheRelay) {
    Fixture f;
    auto first = f.looks->look(f.record, false);
    ASSERT_TRUE(first.info) << RemoteVtlLink::describe(first.why);
    EXPECT_EQ(first.info->ip, "");
    EXPECT_TRUE(first.info->viaRemote);
    EXPECT_TRUE(first.statusMs);
    EXPECT_EQ(f.emulator.helloNames(), std::vector<std::string>{"VANTREL-macOS-remote"});
    EXPECT_EQ(f.changes, 1);
    EXPECT_EQ(RemoteBook::find(printerId)->lastVerdict, "Ok"); // the welcome went to the book

    f.clock->setWallMs(f.clock->wallMs() + 59'000);
    f.looks->look(f.record, false);
    EXPECT_EQ(f.hellos(), 1u);
    f.clock->setWallMs(f.clock->wallMs() + 1'000);
    f.looks->look(f.record, false);
    EXPECT_EQ(f.hellos(), 2u);
    f.looks->look(f.record, true);
    EXPECT_EQ(f.hellos(), 3u);
    EXPECT_NE(f.looks->link(printerId).grade, HealthGrade::unknown);
    EXPECT_TRUE(f.looks->link(printerId).alive);
}

TEST(RemoteLooksIntegration, AnOfflinePrinterIsLoggedOnceAndGivesARouteWithWhy) {
    Fixture f(true);
    LogCapture log;
    for (int i = 0; i < 2; ++i) {
        auto look = f.looks->look(f.record, true);
        EXPECT_FALSE(look.info);
        EXPECT_EQ(RemoteVtlLink::describe(look.why), "the printer is not on the relay");
    }
    EXPECT_EQ(log.starting("I remote: printer "),
              std::vector<std::string>{"I remote: printer " + std::string(serial) + " (" + printerId +
                                       ") - the printer is not on the relay"});
    EXPECT_EQ(f.changes, 2);

    EXPECT_FALSE(f.looks->route("VT24A0009999")());
    auto route = f.looks->route("vt24a0001234")();
    ASSERT_TRUE(route);
    EXPECT_FALSE(route->look);
    EXPECT_THROW(std::rethrow_exception(route->why), RemoteOfflineError);
    EXPECT_THROW(route->connect(), RemoteOfflineError);
}

TEST(RemoteLooksIntegration, AnotherSerialIsRefusedAndTheLinkClosed) {
    Fixture f;
    f.record.serial = "VT24B0009999";
    auto look = f.looks->look(f.record, true);
    EXPECT_FALSE(look.info);
    EXPECT_EQ(RemoteVtlLink::describe(look.why),
              "TransportError: the printer answering is VT24A0001234, not VT24B0009999");
}

TEST(RemoteLooksIntegration, AWatchAsksAgainUntilCancelledOrTheBookForgetsThePrinter) {
    Fixture f;
    LogCapture log;
    auto statuses = [&] {
        auto types = f.emulator.receivedTypes();
        return std::count(types.begin(), types.end(), EmuType::STATUS);
    };
    auto task = Task::spawn([&] { f.looks->watch(f.record); });
    while (statuses() < 1)
        std::this_thread::yield();
    // The pause between requests runs on the hand-stepped clock: step it until the second request.
    while (statuses() < 2) {
        f.clock->advance(100);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    task.cancel();
    task.wait();
    EXPECT_EQ(f.emulator.helloNames(), std::vector<std::string>{"VANTREL-macOS-watch"});
    EXPECT_EQ(log.starting("I remote: watching printer ").size(), 1u);

    RemoteBook::remove(printerId);
    auto ended = Task::spawn([&] { f.looks->watch(f.record); });
    ended.wait();
    EXPECT_EQ(f.hellos(), 1u);
}

TEST(RemoteLooksIntegration, ACancelledLookStoresAndLogsNothing) {
    Fixture f(true);
    LogCapture log;
    auto task = Task::spawn([&] { return f.looks->look(f.record, true); });
    task.cancel();
    auto look = task.value();
    EXPECT_FALSE(look.info);
    EXPECT_FALSE(f.looks->last(printerId));
    EXPECT_EQ(f.changes, 0);
    EXPECT_TRUE(log.starting("I remote: printer ").empty());
}

TEST(RemoteLooks, SerialCheckAndTheLinkOfAPrinterNeverSeen) {
    RemoteLooks::checkSerial("VT24A0001234", "vt24a0001234");
    RemoteLooks::checkSerial("", "VT24A0001234");
    EXPECT_THROW(RemoteLooks::checkSerial("VT24A0001234", "VT24A0001235"), TransportError);

    RemoteLooks looks([] { return me(); }, [] { return "Laptop"; });
    auto view = looks.link("zzzzzzzzzzzzzzzz");
    EXPECT_EQ(view.grade, HealthGrade::unknown);
    EXPECT_FALSE(view.ms);
    EXPECT_FALSE(view.busy);
    EXPECT_FALSE(view.alive);

    // A job of this computer on the printer makes answers busy and counts as a sign of life.
    auto clock = std::make_shared<ManualClock>(100'000);
    ClockOverride over(clock);
    looks.jobStarted("zzzzzzzzzzzzzzzz", [] { return std::int64_t{90'000}; });
    BoardInfo idle;
    looks.graded("zzzzzzzzzzzzzzzz", idle, 50);
    EXPECT_TRUE(looks.link("zzzzzzzzzzzzzzzz").busy);
    EXPECT_TRUE(looks.momentary("zzzzzzzzzzzzzzzz", std::make_exception_ptr(TransportError("x"))));
    EXPECT_FALSE(looks.momentary("zzzzzzzzzzzzzzzz", std::make_exception_ptr(RemoteOfflineError())));
    looks.jobEnded("zzzzzzzzzzzzzzzz");
    clock->advance(40'000);
    EXPECT_FALSE(looks.momentary("zzzzzzzzzzzzzzzz", std::make_exception_ptr(TransportError("x"))));
}

} // namespace
} // namespace vantrel
