// The remote link's search for a door, over pipes of our own: rank order, the
// definite answers that end the search, busy retries, the tickets, a stop during
// the handshake, and the short reasons of `describe`.
#include "FakeRelayPipe.h"
#include "Remote/RemoteVtlLink.h"
#include "Runtime/CancellationError.h"
#include "Runtime/ClockOverride.h"
#include "Runtime/ManualClock.h"
#include "Support/LogCapture.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace vantrel {
namespace {

using namespace test::fake;
using test::LogCapture;

using Far = std::function<void(FakePipe&, Printer&)>;

// The connector runs a behaviour before it hands over the pipe, so the close is already waiting
// when the handshake starts.
Far closes(std::optional<int> code) {
    return [code](FakePipe& p, Printer&) { p.events.put(WsEvent::closed(code)); };
}
// `status` is the HTTP status of a refused upgrade. It travels as the exception of a close without
// a code, which is how it differs from `closes`.
Far refuses(int status) {
    return [status](FakePipe& p, Printer&) {
        p.events.put(WsEvent::closed(std::nullopt, std::make_exception_ptr(WsRefusedError(status))));
    };
}
// Completes the handshake with the given verdict. With one such as `blocked` the door works but
// the printer says no, which ends the search.
Far admits(RemoteVerdict verdict = RemoteVerdict::ok) {
    return [verdict](FakePipe& p, Printer& printer) { printer.answer(p, welcomeBytes(verdict)); };
}

// Doors named by host; each connection to a door plays the next of its behaviours
// (the last one again when they run out).
class RemoteVtlLinkTest : public ::testing::Test {
protected:
    // Replaces the link's shared settings with lambdas that capture this fixture, so they must not
    // outlive it; `TearDown` puts the defaults back.
    void SetUp() override {
        auto& s = RemoteVtlLink::settings();
        // Reads `hosts` at the time of the call, so a test can still change the list after
        // `SetUp`.
        s.doors = [this] {
            RelayDoors::DoorList list;
            for (const auto& host : hosts)
                list.doors.push_back({host, std::nullopt, "/v1", 1, "*"});
            return list;
        };
        // Keeps the list as it is, so that `one.test` is tried before `two.test` in every run.
        s.order = [](const RelayDoors::DoorList& list) { return list.doors; };
        s.failed = [this] { ++failures; };
        s.connector = [this](const std::string& url, const std::stop_token&) {
            urls.push_back(url);
            ++dialled;
            auto host = url.substr(6, url.find('/', 6) - 6);
            auto& script = far[host];
            auto pipe = std::make_shared<FakePipe>();
            // Kept in the fixture because tests read the hello afterwards; the index is the order
            // of dialling, over all doors.
            printers.push_back(std::make_shared<Printer>());
            const std::size_t n = tries[host]++;
            // With two behaviours the tries 0, 1, 2 play entries 0, 1, 1. A dialled host needs at
            // least one entry in `far`, as `size() - 1` would wrap round on an empty script.
            script[std::min(n, script.size() - 1)](*pipe, *printers.back());
            return pipe;
        };
        s.doorTimeoutMs = 5000;
    }
    void TearDown() override { RemoteVtlLink::settings() = RemoteVtlLink::defaults(); }

    // The identity belongs to `me()`, so the shared pointer only borrows it and its deleter does
    // nothing. With a code the target is a device still joining, without one a device that has
    // joined.
    RemoteTarget target(std::optional<Bytes> code = std::nullopt) {
        return RemoteTarget{printerId,
                            Noise::publicKey(printerStatic),
                            std::shared_ptr<const RemoteIdentity>(&me(), [](const RemoteIdentity*) {}),
                            "Laptop",
                            RemoteKind::mac,
                            std::move(code)};
    }

    std::vector<std::string> hosts{"one.test", "two.test"};
    std::map<std::string, std::vector<Far>> far;
    // Connections made so far per host, which is also the position in that host's script.
    std::map<std::string, std::size_t> tries;
    std::vector<std::shared_ptr<Printer>> printers;
    std::vector<std::string> urls;
    std::atomic<int> dialled{0}; // connections made: read from other threads than the one dialling
    // A plain int, though a worker thread may raise it: tests read it only after joining that
    // thread.
    int failures = 0;
    // Has an effect only in a test that installs it with `ClockOverride`.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

// Returns "none" when nothing was thrown, so that success and failure fit in the same column of a
// table.
std::string typeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return typeNameOf(e);
    }
    return "none";
}

TEST_F(RemoteVtlLinkTest, DoorsInRankOrderWithTheDefiniteAnswersEndingTheSearch) {
    struct Case {
        const char* what;
        Far first, second;
        std::string result;
        std::size_t doorsTried;
        int failures;
    };
    // An answer about the printer (4404 or a refusing verdict) ends the search and is not counted
    // as a door's failure. A fault of the door or the link (503, 4403, 1011, 502) is counted and
    // moves on to the next door.
    const Case cases[] = {
        {"first admits", admits(), closes(4404), "none", 1, 0},
        {"503 then admitted", refuses(503), admits(), "none", 2, 1},
        {"offline", closes(4404), admits(), "RemoteOfflineError", 1, 0},
        {"relay closes with 4403: a lost link at that door", closes(4403), admits(), "none", 2, 1},
        {"printer refuses", admits(RemoteVerdict::blocked), admits(), "RemoteRefusedError", 1, 0},
        {"both fail", closes(1011), refuses(502), "RemoteUnreachableError", 2, 2},
    };
    for (const auto& c : cases) {
        // Scripts, positions and counts all start afresh, so no case depends on the one before.
        far = {{"one.test", {c.first}}, {"two.test", {c.second}}};
        tries.clear();
        urls.clear();
        failures = 0;
        EXPECT_EQ(typeOf([&] { RemoteVtlLink::openChannel(target()); }), c.result) << c.what;
        EXPECT_EQ(urls.size(), c.doorsTried) << c.what;
        EXPECT_EQ(failures, c.failures) << c.what;
    }
    // The cause of an unreachable printer is the last door's error.
    try {
        // Runs on the scripts of the last case, where the first door closes with 1011 and the
        // second refuses with 502. The text must name the 502.
        RemoteVtlLink::openChannel(target());
    } catch (const RemoteUnreachableError& e) {
        EXPECT_EQ(RemoteVtlLink::describe(std::current_exception()),
                  "the relay could not be reached (WsRefusedError: the door answered HTTP 502)");
    }
}

TEST_F(RemoteVtlLinkTest, LogsTheDoorButNeverItsTicket) {
    LogCapture log;
    far = {{"one.test", {refuses(503)}}, {"two.test", {admits()}}};
    auto channel = RemoteVtlLink::openChannel(target());
    EXPECT_EQ(channel.welcome.verdict, RemoteVerdict::ok);
    // The whole list is compared: the door that admits must not add a line with this prefix.
    EXPECT_EQ(log.starting("I remote: door "),
              (std::vector<std::string>{"I remote: door one.test - the door answered HTTP 503"}));
    for (const auto& line : log.lines())
        EXPECT_EQ(line.find("?t="), std::string::npos) << line;
}

TEST_F(RemoteVtlLinkTest, NoDoorsIsUnreachableWithoutCause) {
    hosts.clear();
    try {
        RemoteVtlLink::openChannel(target());
        ADD_FAILURE();
    } catch (const RemoteUnreachableError& e) {
        // No door was tried, so there is no error to pass on and the description has no part in
        // brackets.
        EXPECT_FALSE(e.cause());
        EXPECT_EQ(RemoteVtlLink::describe(std::current_exception()), "the relay could not be reached");
    }
}

TEST_F(RemoteVtlLinkTest, BusyIsTriedThreeTimesWithTwoPauses) {
    ClockOverride over(clock);
    // Close code 4429 and HTTP 429 both count as busy. The first script repeats its only entry:
    // three tries, two pauses, then the error. The second is admitted on its second try, after one
    // pause.
    for (auto [script, result, pauses] :
         {std::tuple{std::vector<Far>{closes(4429)}, std::string("RemoteBusyError"), 2},
          {std::vector<Far>{refuses(429), admits()}, std::string("none"), 1}}) {
        // Only `one.test` has a script: a busy answer must lead to a pause and a new try, not to
        // the second door.
        far = {{"one.test", script}};
        tries.clear();
        LogCapture log;
        std::string got;
        // The link sleeps on the manual clock during a pause, so it needs its own thread while
        // this one moves the time.
        std::thread worker([&] { got = typeOf([&] { RemoteVtlLink::openChannel(target()); }); });
        for (int i = 0; i < pauses; ++i) {
            // Waits for the line of this round, the first for `i` = 0 and the second for `i` = 1,
            // so an earlier line cannot release the clock too soon.
            while (log.starting("I remote: printer ").size() < std::size_t(i) + 1)
                std::this_thread::yield();
            // The line comes before the pause begins: move the clock only once the link waits on it.
            EXPECT_TRUE(clock->awaitWaiters(1));
            // Exactly the 1.5 s named in the log line; a longer pause would leave the worker
            // waiting.
            clock->advance(1500);
        }
        worker.join();
        EXPECT_EQ(got, result);
        EXPECT_EQ(log.starting("I remote: printer ").size(), std::size_t(pauses));
        EXPECT_EQ(log.starting("I remote: printer ")[0], std::string("I remote: printer ") + printerId +
                                                             " busy (every place in use) - again in 1.5 s");
        EXPECT_EQ(tries["one.test"], std::size_t(pauses + 1));
    }
}

// The ticket follows from the target, not from the verdict: the door answers `joined` both times,
// yet the second call, made without a code, must carry the device ticket.
TEST_F(RemoteVtlLinkTest, TicketsForJoiningAndForTheOutOfBandChannel) {
    far = {{"one.test", {admits(RemoteVerdict::joined)}}};
    const Bytes code(16, 7);
    RemoteVtlLink::openChannel(target(code));
    RemoteVtlLink::openChannel(target());
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_NE(urls[0].find("?t=" + RemoteWire::b64Url(RemoteWire::ticketInvite(printerId, code))),
              std::string::npos);
    EXPECT_NE(urls[1].find("?t=" + RemoteWire::b64Url(RemoteWire::ticketDevice(printerId, me().publicKey()))),
              std::string::npos);
    // The code goes to the printer in the hello as well as to the relay in the ticket.
    EXPECT_EQ(printers[0]->hello, RemoteWire::hello(RemoteKind::mac, "Laptop", ByteView(code)));
}

TEST_F(RemoteVtlLinkTest, AStopDuringTheHandshakeEndsAtOnce) {
    far = {{"one.test", {[](FakePipe&, Printer&) {}}}}; // the printer never answers
    std::stop_source stop;
    std::string got;
    std::thread worker([&] { got = typeOf([&] { RemoteVtlLink::connect(target(), stop.get_token()); }); });
    // Stops only once the connection is made, so that the handshake is what gets interrupted. The
    // count limits the wait to about 20 s if the link never dials.
    for (int waited = 0; dialled == 0 && waited < 20'000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(dialled, 1);
    stop.request_stop();
    worker.join();
    EXPECT_EQ(got, "CancellationError");
    // A stop says nothing about the door, so it must not count as a failure.
    EXPECT_EQ(failures, 0);
}

TEST_F(RemoteVtlLinkTest, AStopWhileADoorHoldsItsOpeningEndsAtOnce) {
    // A door on loopback that takes the connection and never answers the TLS handshake; the
    // opening's own limit is longer than this test may run, so only the stop can end it.
    const int door = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(door, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    ASSERT_EQ(bind(door, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    // The kernel completes connections to a listening socket without an `accept`, so the link gets
    // as far as TLS and then hears nothing.
    ASSERT_EQ(listen(door, 4), 0);
    // The port was left at 0, which lets the system choose a free one; this call reads back which.
    ASSERT_EQ(getsockname(door, reinterpret_cast<sockaddr*>(&at), &size), 0);
    const int port = ntohs(at.sin_port);
    auto& s = RemoteVtlLink::settings();
    // Brings back the real connector in place of the fixture's fake one; the door list, order and
    // failure count are then set again for this test.
    s = RemoteVtlLink::defaults();
    s.doors = [port] { return RelayDoors::DoorList{{{"127.0.0.1", port, "/v1", 1, "*"}}, 24}; };
    s.order = [](const RelayDoors::DoorList& list) { return list.doors; };
    s.failed = [this] { ++failures; };
    s.doorTimeoutMs = 120'000;

    std::stop_source stop;
    std::string got;
    std::thread worker([&] { got = typeOf([&] { RemoteVtlLink::connect(target(), stop.get_token()); }); });
    pollfd waiting{door, POLLIN, 0};
    // The listening socket becomes readable once a connection is pending, so the stop comes after
    // the link has reached the door.
    EXPECT_EQ(poll(&waiting, 1, 30'000), 1) << "the link never knocked at the door";
    stop.request_stop();
    worker.join();
    // Closed only after the worker has ended: closing earlier could break the connection and end
    // the opening for another reason than the stop.
    close(door);
    EXPECT_EQ(got, "CancellationError");
    EXPECT_EQ(failures, 0);
}

TEST(RemoteVtlLinkDescribe, ShortReasons) {
    RemoteWire::Welcome blocked;
    blocked.verdict = RemoteVerdict::blocked;
    // An unreachable printer is described together with its cause, by the same rules: the busy
    // error inside becomes "(busy)". An error without a phrase of its own falls back to its type
    // name and message, and a null pointer is allowed.
    const std::pair<std::exception_ptr, std::string> cases[] = {
        {nullptr, "no reason"},
        {std::make_exception_ptr(RemoteRefusedError(blocked)), "refused (Blocked)"},
        {std::make_exception_ptr(RemoteOfflineError()), "the printer is not on the relay"},
        {std::make_exception_ptr(RemoteBusyError()), "busy"},
        {std::make_exception_ptr(RemoteUnreachableError(std::make_exception_ptr(RemoteBusyError()))),
         "the relay could not be reached (busy)"},
        {std::make_exception_ptr(TransportError("timed out")), "TransportError: timed out"},
    };
    for (const auto& [error, text] : cases)
        EXPECT_EQ(RemoteVtlLink::describe(error), text);
}

} // namespace
} // namespace vantrel
