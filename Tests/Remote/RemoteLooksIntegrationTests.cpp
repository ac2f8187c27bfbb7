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
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace vantrel {
namespace {

using nlohmann::json;
using namespace vantrel::test;
using namespace vantrel::test::shared;

// A joined printer behind the relay emulator; `offline` makes the door close with 4404.
struct Fixture {
    explicit Fixture(bool offline = false)
        : Fixture(offline ? json{{"name", "door"}, {"behaviour", "close"}, {"closeCode", 4404}}
                          : json{{"name", "door"}}) {}
    // `door` and `printerEnd` as for SharedPrinter.
    explicit Fixture(json door, const json& printerEnd = json::object())
        : printer(std::move(door), printerEnd) {
        // The book is static state, so it must point into the temporary folder before put stores
        // the record; otherwise the record would go to whichever file was set before.
        RemoteBook::setFile(dir / "remote.json");
        record = joinedRecord();
        RemoteBook::put(record);
        // The callback holds the fixture's address, so the fixture has to stay where it was built
        // for as long as looks may call it.
        looks->changed = [this] { ++changes; };
    }
    // A destructor's body runs before the members are destroyed, so the book lets go of its file
    // while the temporary folder still exists.
    ~Fixture() { RemoteBook::setFile(std::nullopt); }
    std::size_t hellos() const { return emulator.helloNames().size(); }

    // Members are built in this order and destroyed in reverse. The override therefore stands
    // before the emulators and looks are made, and is lifted after they are gone; moving it
    // further down would let them start on another clock.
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
    // Each link announces itself with one HELLO, so the number of names counts connections. The
    // ending tells what the link was for: remote for a look, watch and check in the tests below.
    EXPECT_EQ(f.emulator.helloNames(), std::vector<std::string>{"VANTREL-macOS-remote"});
    EXPECT_EQ(f.changes, 1);
    EXPECT_EQ(RemoteBook::find(printerId)->lastVerdict, "Ok"); // the welcome went to the book

    // The age of a look is counted on the wall clock. At 59 000 ms the stored look is given again
    // and there is still one HELLO; 1 000 ms more makes exactly 60 000, which is already too old,
    // and a second HELLO follows.
    f.clock->setWallMs(f.clock->wallMs() + 59'000);
    f.looks->look(f.record, false);
    EXPECT_EQ(f.hellos(), 1u);
    f.clock->setWallMs(f.clock->wallMs() + 1'000);
    f.looks->look(f.record, false);
    EXPECT_EQ(f.hellos(), 2u);
    // With true as the second argument the printer is asked at once, although the stored look is 0
    // ms old.
    f.looks->look(f.record, true);
    EXPECT_EQ(f.hellos(), 3u);
    EXPECT_NE(f.looks->link(printerId).grade, HealthGrade::unknown);
    EXPECT_TRUE(f.looks->link(printerId).alive);
}

TEST(RemoteLooksIntegration, AnOfflinePrinterIsLoggedOnceAndGivesARouteWithWhy) {
    Fixture f(true);
    LogCapture log;
    // Both looks are forced, so the second is a new failure and not the stored one. It calls
    // changed again, giving 2, but adds no second log line because the reason is the same.
    for (int i = 0; i < 2; ++i) {
        auto look = f.looks->look(f.record, true);
        EXPECT_FALSE(look.info);
        EXPECT_EQ(RemoteVtlLink::describe(look.why), "the printer is not on the relay");
    }
    EXPECT_EQ(log.starting("I remote: printer "),
              std::vector<std::string>{"I remote: printer " + std::string(serial) + " (" + printerId +
                                       ") - the printer is not on the relay"});
    EXPECT_EQ(f.changes, 2);

    // route returns a callable that is run here at once. It gives nothing for a serial the book
    // does not have, and it finds the printer whatever the case of the letters.
    EXPECT_FALSE(f.looks->route("VT24A0009999")());
    auto route = f.looks->route("vt24a0001234")();
    ASSERT_TRUE(route);
    // A printer in the book gets a route even when it cannot be reached. The caller finds the
    // reason in why, and connect throws the same kind of error.
    EXPECT_FALSE(route->look);
    EXPECT_THROW(std::rethrow_exception(route->why), RemoteOfflineError);
    EXPECT_THROW(route->connect(), RemoteOfflineError);
}

TEST(RemoteLooksIntegration, AnotherSerialIsRefusedAndTheLinkClosed) {
    Fixture f;
    // The serial is compared with the one in the record handed to look, so changing it here is
    // enough to make the right printer look like a wrong one.
    f.record.serial = "VT24B0009999";
    auto look = f.looks->look(f.record, true);
    EXPECT_FALSE(look.info);
    EXPECT_EQ(RemoteVtlLink::describe(look.why),
              "TransportError: the printer answering is VT24A0001234, not VT24B0009999");
}

TEST(RemoteLooksIntegration, ARelayCloseWith4403IsALostLinkNotThePrintersWord) {
    // Only the printer's welcome, sealed end to end, can say it no longer knows this computer.
    Fixture f(json{{"name", "door"}, {"behaviour", "close"}, {"closeCode", 4403}});
    const auto look = f.looks->look(f.record, true);
    EXPECT_FALSE(look.info);
    EXPECT_EQ(RemoteVtlLink::describe(look.why),
              "the relay could not be reached (TransportError: The relay closed the channel (4403))");
    // The verdict is still "Joined" and the printer does not count as lost: a close code comes
    // from the relay, so it must not change what the book holds about the printer.
    const auto kept = RemoteBook::find(printerId);
    EXPECT_EQ(kept->lastVerdict, "Joined");
    EXPECT_FALSE(kept->lost());
}

TEST(RemoteLooksIntegration, APrintersSerialReachesTheLogEscaped) {
    // A serial that would write a forged, timestamped line of its own.
    const std::string forged = "VT\n2026-12-16 10:00:00.000 E remote: forged";
    // The false serial is set at the printer's end of the relay, which sends the welcome. The
    // emulator behind it keeps its own serial in its HELLO, and that difference makes the look
    // below fail.
    Fixture f(json{{"name", "door"}}, json{{"serial", forged}, {"devices", json::array()}});
    LogCapture log;
    const auto joined = RemoteBook::join(invite(), me(), "Laptop");
    EXPECT_EQ(joined.serial, forged);
    f.looks->look(joined, true); // the printer's HELLO says another serial: logged with both
    f.looks->check(joined);
    const auto lines = log.starting("I remote: ");
    EXPECT_EQ(lines.size(), 5u) << "joined, the new verdict, the look's failure, answers again, the check";
    for (const auto& line : lines) {
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        // The literal holds a backslash and an n: the line break in the serial has to come out as
        // these two characters. A raw one would end the log line and let the rest pass for an
        // entry of its own.
        EXPECT_NE(line.find("VT\\n2026-12-16 10:00:00.000 E remote: forged"), std::string::npos) << line;
    }
}

TEST(RemoteLooksIntegration, AWatchAsksAgainUntilCancelledOrTheBookForgetsThePrinter) {
    Fixture f;
    LogCapture log;
    auto statuses = [&] {
        auto types = f.emulator.receivedTypes();
        return std::count(types.begin(), types.end(), EmuType::STATUS);
    };
    auto task = Task::spawn([&] { f.looks->watch(f.record); });
    // The first request goes out without a pause, so the clock is not stepped yet.
    while (statuses() < 1)
        std::this_thread::yield();
    // The pause between requests runs on the hand-stepped clock: step it until the second request.
    while (statuses() < 2) {
        // Small steps are repeated because the watch may not have begun its pause yet. One large
        // step taken too early would be lost, as the pause counts from the time at which it
        // starts.
        f.clock->advance(100);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The watch does not end by itself while the book has the printer, so without the cancel the
    // wait would hang.
    task.cancel();
    task.wait();
    // Two requests but one HELLO: the watch keeps its link open between them.
    EXPECT_EQ(f.emulator.helloNames(), std::vector<std::string>{"VANTREL-macOS-watch"});
    EXPECT_EQ(log.starting("I remote: watching printer ").size(), 1u);

    // With the record gone the second watch returns without a cancel and without connecting, so
    // the count stays at the one HELLO of the first watch.
    RemoteBook::remove(printerId);
    auto ended = Task::spawn([&] { f.looks->watch(f.record); });
    ended.wait();
    EXPECT_EQ(f.hellos(), 1u);
}

// After a failed pass a watch tries again in 10 s; after a refusal in a minute (time on
// the hand-stepped clock, attempts counted at the relay's door).
TEST(RemoteLooksIntegration, AWatchTriesAgainAfterTenSecondsOrAMinuteAfterARefusal) {
    struct Case {
        bool refused;
        std::int64_t waitMs;
    };
    for (const Case c : {Case{false, 10'000}, Case{true, 60'000}}) {
        SCOPED_TRACE(c.refused ? "refused" : "offline");
        // The refused case lets the link through to a printer end that answers with verdict 6,
        // which the book shows as "Blocked" below. The other case is closed at the door with 4404.
        auto f = c.refused ? std::make_unique<Fixture>(json{{"name", "door"}}, json{{"verdict", 6}})
                           : std::make_unique<Fixture>(true);
        LogCapture log;
        // Counts just the requests for a device's path, so anything else asked of the relay is not
        // taken for an attempt.
        auto attempts = [&] {
            const auto requests = f->printer.relay.requests();
            return std::count_if(requests.begin(), requests.end(), [](const json& r) {
                return r["path"].get<std::string>().starts_with("/device/");
            });
        };
        // The watch runs on another thread, so its progress is awaited in real time. The limit of
        // 20 s turns a hang into a failure, and the last call of done still accepts a condition
        // met at the very end.
        auto until = [](const std::function<bool()>& done) {
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!done() && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return done();
        };
        auto task = Task::spawn([&] { f->looks->watch(f->record); });
        ASSERT_TRUE(until([&] { return attempts() == 1; }));
        // The clock may be stepped only once the watch is waiting on it. A step taken before that
        // would not count towards the pause, and the second attempt would never come.
        ASSERT_TRUE(f->clock->awaitWaiters(1));
        // Goes to 1 ms before the end, 9 999 or 59 999 ms, where there must still be one attempt;
        // the last millisecond then brings the second.
        f->clock->advance(c.waitMs - 1);
        // The watch has to be seen waiting again before the count is read, or an attempt made too
        // early could be missed.
        ASSERT_TRUE(f->clock->awaitWaiters(1));
        EXPECT_EQ(attempts(), 1);
        f->clock->advance(1);
        EXPECT_TRUE(until([&] { return attempts() == 2; }));
        task.cancel();
        task.wait();
        const auto lines = log.starting("I remote: watch of ");
        if (c.refused) {
            // A refusal writes no line of this kind; its trace is the verdict in the book.
            EXPECT_TRUE(lines.empty());
            EXPECT_EQ(RemoteBook::find(printerId)->lastVerdict, "Blocked");
        } else {
            ASSERT_FALSE(lines.empty());
            // Just the first line is compared, since the second attempt may or may not have logged
            // its own failure before the cancel.
            EXPECT_EQ(lines[0], "I remote: watch of " + std::string(serial) +
                                    " - the printer is not on the relay; again in 10 s");
        }
    }
}

TEST(RemoteLooksIntegration, ACancelledLookStoresAndLogsNothing) {
    Fixture f(true);
    LogCapture log;
    auto task = Task::spawn([&] { return f.looks->look(f.record, true); });
    task.cancel();
    // A cancelled look still returns a value instead of throwing. It has no info, and neither the
    // store, the callback nor the log shows that it ran.
    auto look = task.value();
    EXPECT_FALSE(look.info);
    EXPECT_FALSE(f.looks->last(printerId));
    EXPECT_EQ(f.changes, 0);
    EXPECT_TRUE(log.starting("I remote: printer ").empty());
}

// The network kind the check reads, put back at the end.
struct NetKindIs {
    explicit NetKindIs(std::string kind) {
        // The lambda owns the string because the constructor's parameter is gone by the time a
        // check asks for the kind.
        RemoteHealth::setNetKind([kind = std::move(kind)] { return kind; });
    }
    ~NetKindIs() { RemoteHealth::setNetKind({}); }
    // The reader is shared by the whole process. A copy would clear it in its destructor while the
    // first object still needs it.
    NetKindIs(const NetKindIs&) = delete;
    NetKindIs& operator=(const NetKindIs&) = delete;
};

// Counts from the start of the emulator, so a caller takes the difference around the call it
// tests.
std::int64_t statusRequests(const PrinterEmulator& emulator) {
    const auto types = emulator.receivedTypes();
    return std::count(types.begin(), types.end(), EmuType::STATUS);
}

TEST(RemoteCheckIntegration, EveryHopAnswersAndRoundsAreStatusRequests) {
    Fixture f(json{{"name", "door"}, {"health", {{"kind", "json"}, {"colo", "FRA"}}}});
    NetKindIs wifi("wifi");
    LogCapture log;
    for (const int rounds : {0, 1, -2, 3}) {
        const auto before = statusRequests(f.emulator);
        const auto c = f.looks->check(f.record, rounds);
        // Fewer than one round counts as one: 0, 1 and -2 each send a single request, and 3 sends
        // three.
        EXPECT_EQ(statusRequests(f.emulator) - before, std::max(rounds, 1)) << rounds;
        EXPECT_EQ(c.netKind, "wifi");
        EXPECT_TRUE(c.serverOk);
        EXPECT_EQ(c.serverMs, 0.0); // the probe's time comes from the hand-stepped clock
        EXPECT_EQ(c.serverHost, "localhost");
        EXPECT_EQ(c.serverColo, "FRA");
        EXPECT_FALSE(c.serverPaused);
        ASSERT_TRUE(c.printerOk) << RemoteVtlLink::describe(c.printerWhy);
        EXPECT_FALSE(c.printerWhy);
        ASSERT_TRUE(c.printerMs);
        // With the server's time at 0, the hop takes the printer's whole time; when the probe
        // fails, as in the next test, there is no hop time at all.
        EXPECT_EQ(c.hopMs(), c.printerMs);
        EXPECT_EQ(c.broken(), std::nullopt);
        EXPECT_EQ(c.at, std::chrono::system_clock::time_point(std::chrono::milliseconds(f.clock->wallMs())));
    }
    const auto names = f.emulator.helloNames();
    // Four checks give four HELLOs although they sent six requests: the rounds of a check share
    // one link.
    EXPECT_EQ(names, std::vector<std::string>(4, "VANTREL-macOS-check"));
    // Like a look: the answers are graded and the last one stored, with the median time.
    EXPECT_NE(f.looks->link(printerId).grade, HealthGrade::unknown);
    ASSERT_TRUE(f.looks->last(printerId));
    EXPECT_TRUE(f.looks->last(printerId)->info->viaRemote);
    EXPECT_EQ(f.changes, 4);
    const auto lines = log.starting("I remote: check of ");
    ASSERT_EQ(lines.size(), 4u);
    const std::string head =
        "I remote: check of " + std::string(serial) + " - network wifi, server localhost 0 ms FRA, printer ";
    // The printer's time differs from run to run, so the line is compared at its start and its
    // end.
    EXPECT_TRUE(lines[0].starts_with(head) && lines[0].ends_with(" ms")) << lines[0];
}

TEST(RemoteCheckIntegration, NoDoorOrAFailedHealthProbe) {
    {
        Fixture f;
        // An empty list leaves no door to probe and none to connect through, so the server and the
        // printer fail together without any traffic.
        RemoteVtlLink::settings().order = [](const RelayDoors::DoorList&) {
            return std::vector<RelayDoors::Door>{};
        };
        LogCapture log;
        const auto c = f.looks->check(f.record);
        EXPECT_FALSE(c.serverOk);
        EXPECT_FALSE(c.serverMs);
        EXPECT_EQ(c.serverHost, "");
        EXPECT_EQ(c.serverColo, "");
        EXPECT_FALSE(c.printerOk);
        // The hops form a chain and the break is named at the nearest one: the network is logged
        // as none, so it is "net", although the server and the printer failed too.
        EXPECT_EQ(c.broken(), "net");
        EXPECT_FALSE(c.internet());
        EXPECT_EQ(
            log.starting("I remote: check of "),
            std::vector<std::string>{"I remote: check of " + std::string(serial) +
                                     " - network none, server - unreachable, printer the relay could not "
                                     "be reached"});
    }
    {
        // The door's health fails, the printer answers: broken at the server, yet graded and kept.
        Fixture f(json{{"name", "door"}, {"health", {{"kind", "status"}, {"status", 503}}}});
        NetKindIs wired("ethernet");
        LogCapture log;
        const auto c = f.looks->check(f.record);
        EXPECT_FALSE(c.serverOk);
        EXPECT_EQ(c.serverHost, "localhost");
        EXPECT_TRUE(c.printerOk);
        EXPECT_EQ(c.broken(), "server");
        // The check is graded by its broken hop, while the link's grade comes from the printer's
        // answers and is kept apart from it.
        EXPECT_EQ(c.grade(), HealthGrade::down);
        EXPECT_FALSE(c.hopMs());
        EXPECT_NE(f.looks->link(printerId).grade, HealthGrade::unknown);
        EXPECT_TRUE(f.looks->last(printerId)->info);
        const auto lines = log.starting("I remote: check of ");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].starts_with("I remote: check of " + std::string(serial) +
                                         " - network ethernet, server localhost unreachable, printer "))
            << lines[0];
    }
}

TEST(RemoteCheckIntegration, ARefusalGoesToTheBookAFailureMomentsAfterAnAnswerKeepsTheLook) {
    {
        Fixture f(json{{"name", "door"}}, json{{"verdict", 6}});
        LogCapture log;
        const auto c = f.looks->check(f.record);
        EXPECT_TRUE(c.serverOk);
        EXPECT_FALSE(c.printerOk);
        EXPECT_THROW(std::rethrow_exception(c.printerWhy), RemoteRefusedError);
        EXPECT_EQ(c.broken(), "printer");
        EXPECT_EQ(RemoteBook::find(printerId)->lastVerdict, "Blocked");
        const auto lines = log.starting("I remote: check of ");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].ends_with(", printer refused (Blocked)")) << lines[0];
        EXPECT_FALSE(f.looks->last(printerId)->info); // a refusal is no blip
    }
    {
        Fixture f;
        ASSERT_TRUE(f.looks->check(f.record).printerOk);
        const auto kept = f.looks->last(printerId);
        // Replaces the way links are opened after one good check, so the next check fails at the
        // connection while a fresh look is stored.
        RemoteVtlLink::settings().connector = [](const std::string&,
                                                 const std::stop_token&) -> std::shared_ptr<WsPipe> {
            throw TransportError("the door went away");
        };
        f.clock->advance(10'000);
        const auto c = f.looks->check(f.record);
        EXPECT_FALSE(c.printerOk);
        // The connector's TransportError arrives as RemoteUnreachableError, which says that the
        // relay was not reached and nothing about the printer.
        EXPECT_THROW(std::rethrow_exception(c.printerWhy), RemoteUnreachableError);
        ASSERT_TRUE(f.looks->last(printerId));
        EXPECT_TRUE(f.looks->last(printerId)->info);
        // The time is the earlier one, so the good look was left alone and not stored anew. The
        // failure came 10 s after an answer, which is soon enough to pass for a short break.
        EXPECT_EQ(f.looks->last(printerId)->at, kept->at);
    }
}

TEST(RemoteCheckIntegration, ACancelledCheckGivesAResultAndKeepsNothing) {
    Fixture f;
    auto task = Task::spawn([&] { return f.looks->check(f.record); });
    task.cancel();
    const auto c = task.value();
    EXPECT_FALSE(c.printerOk);
    // The cancel shows as the reason for the printer's failure, so a caller gets a complete result
    // and needs no separate case for it.
    EXPECT_TRUE(c.printerWhy);
    EXPECT_FALSE(f.looks->last(printerId));
    EXPECT_EQ(f.changes, 0);
}

// Latency added by the printer's end to every answer shows in the check's printer time
// and makes the link's grade slow.
TEST(RemoteCheckIntegration, LatencyOfThePrinterEndGradesTheLinkSlow) {
    Fixture f(json{{"name", "door"}}, json{{"latencyMs", 600}});
    const auto c = f.looks->check(f.record);
    ASSERT_TRUE(c.printerOk) << RemoteVtlLink::describe(c.printerWhy);
    // Nobody steps the clock here, so the printer's 600 ms are measured in real time, unlike the
    // probe's time, which stands at 0 on the hand-stepped clock.
    EXPECT_GE(*c.printerMs, 600);
    EXPECT_EQ(c.grade(), HealthGrade::slow);
    EXPECT_EQ(f.looks->link(printerId).grade, HealthGrade::slow);
}

TEST(RemoteLooks, SerialCheckAndTheLinkOfAPrinterNeverSeen) {
    // The check passes by not throwing, and upper or lower case makes no difference.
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
    // The callback gives the time of the job's last sign of life: 90 000 on a clock that stands at
    // 100 000, so 10 s ago.
    looks.jobStarted("zzzzzzzzzzzzzzzz", [] { return std::int64_t{90'000}; });
    BoardInfo idle;
    looks.graded("zzzzzzzzzzzzzzzz", idle, 50);
    // The graded answer was a default one, so busy comes from the running job.
    EXPECT_TRUE(looks.link("zzzzzzzzzzzzzzzz").busy);
    EXPECT_TRUE(looks.momentary("zzzzzzzzzzzzzzzz", std::make_exception_ptr(TransportError("x"))));
    // The kind of error counts as well as the time: a printer reported offline is no momentary
    // failure, even right after a sign of life.
    EXPECT_FALSE(looks.momentary("zzzzzzzzzzzzzzzz", std::make_exception_ptr(RemoteOfflineError())));
    looks.jobEnded("zzzzzzzzzzzzzzzz");
    // The job is over and the answer graded at 100 000 is now 40 s old, so the same TransportError
    // no longer passes as momentary.
    clock->advance(40'000);
    EXPECT_FALSE(looks.momentary("zzzzzzzzzzzzzzzz", std::make_exception_ptr(TransportError("x"))));
}

} // namespace
} // namespace vantrel
