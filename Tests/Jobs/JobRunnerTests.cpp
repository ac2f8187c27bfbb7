// The job runner: its waits on a ManualClock with stand-in look-ups, and its prints
// against the printer emulator over loopback TCP and over an in-memory relay route.
#include "Jobs/JobRunner.h"
#include "Raster/DuplexSource.h"
#include "Remote/RemoteStream.h"
#include "Runtime/ClockOverride.h"
#include "Runtime/ManualClock.h"
#include "Support/LogCapture.h"
#include "Support/PrinterEmulator.h"
#include "Support/TestKey.h"
#include "Vtl/VtlClient.h"
#include "Vtl/VtlConnection.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <limits>
#include <mutex>
#include <thread>

using namespace vantrel;
using namespace vantrel::test;
using namespace std::chrono_literals;

namespace {

constexpr const char* serial = "VT24A0001234";

// White pages half an inch square.
class SmallPages : public PageSource {
public:
    explicit SmallPages(std::int64_t count) : count_(count) {}
    std::int64_t pageCount() const override { return count_; }
    PageSizePt pageSizePt(std::int64_t) override { return {36, 36}; }
    std::shared_ptr<GrayPage> renderGray(std::int64_t, double dpi) override {
        // 36 points are half an inch, so the side in pixels is half the dpi: 600 dpi gives 300 and
        // a buffer of 300 * 300 = 90,000 bytes, one byte per pixel.
        const auto side = static_cast<std::int64_t>(dpi / 2);
        Bytes pixels(static_cast<std::size_t>(side * side), 255);
        // One dark pixel in the corner keeps the page from being entirely blank.
        pixels[0] = 0;
        return std::make_shared<GrayPage>(side, side, side, std::move(pixels), false);
    }
    void close() override {}

private:
    std::int64_t count_;
};

// A link over an in-memory stream to the emulator, as a relay route gives one.
class StreamLink : public VtlLink {
public:
    explicit StreamLink(PrinterEmulator& printer)
        : client_(std::make_shared<VtlConnection>(printer.connect())) {
        client_.pollMs = 20;
        client_.replyTimeoutMs = 2000;
    }
    VtlClient& client() override { return client_; }
    std::string route() const override { return "remote"; }
    bool keepWhileQueued() const override { return true; }
    // The link owns a single client and no second channel, so it reports that it could not pass on
    // a cancel by itself.
    bool cancelOutOfBand(std::uint32_t) override { return false; }
    void close() override { client_.close(); }

private:
    VtlClient client_;
};

// The runner accepts the default of 5. The old firmware test passes 0 to be turned away before a
// link is made.
BoardInfo boardOf(std::int64_t proto = 5) {
    BoardInfo board;
    board.serial = serial;
    board.ip = "127.0.0.1";
    board.firmware = "2.4.1";
    board.proto = proto;
    return board;
}

// One runner with counted hooks, a record and the lines it logged about the record.
struct Fixture {
    PrintSettings settings;
    // Empty by default, so a test that leaves it alone has a printer that is never found. The
    // look-up hook reads this member at each call, so it may be replaced after the runner has been
    // built.
    std::function<std::optional<BoardInfo>()> found = [] { return std::optional<BoardInfo>(); };
    std::atomic<int> lookups{0};
    // Guards published and seen, which are filled on the thread that runs the job. The tests read
    // both without the lock, and so only after the run has returned.
    std::mutex lock;
    std::vector<std::optional<BoardInfo>> published;
    std::vector<std::pair<JobState, std::string>> seen; // state and key at every change
    JobRecord record{"J", "report.pdf", 1'700'000'000'000};
    LogCapture log;
    // Declared last so that it is destroyed first, while the members its hooks reach through this
    // still exist.
    std::unique_ptr<JobRunner> runner;

    Fixture() {
        runner = std::make_unique<JobRunner>([this] { return settings; },
                                             [this] {
                                                 // Counted before found is called, so inside found
                                                 // the counter already includes the current look-up:
                                                 // it reads 1 during the first.
                                                 lookups.fetch_add(1);
                                                 return found();
                                             },
                                             [this](const std::optional<BoardInfo>& board) {
                                                 std::lock_guard guard(lock);
                                                 published.push_back(board);
                                             },
                                             "ann @ desk");
    }

    // Blocks until the job has ended. A test that has to act during a pause or a look-up starts it
    // through std::async and drives the clock or the cancel from its own thread.
    JobResult run(const std::shared_ptr<PageSource>& source = std::make_shared<SmallPages>(1)) {
        return runner->run(record, source, [this](JobRecord& r) {
            std::lock_guard guard(lock);
            seen.emplace_back(r.state(), r.messageKey());
        });
    }
    std::vector<std::string> lines() const { return log.starting("I job J: "); }
};

// Polls `done` for up to ten seconds of real time.
bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 10000; ++i) {
        if (done())
            return true;
        // This sleeps in real time, so it also works while a ManualClock that nobody advances is
        // installed.
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// Waits on the clock jump to their end, so the waits run in no time.
std::shared_ptr<ManualClock> jumpingClock() {
    auto clock = std::make_shared<ManualClock>();
    clock->setAutoAdvance(true);
    return clock;
}

std::vector<std::string> waitLines(std::initializer_list<std::pair<const char*, const char*>> pauses,
                                   const std::string& reason, const std::string& budget) {
    std::vector<std::string> out;
    for (const auto& [pause, used] : pauses) {
        std::string line = "I job J: " + reason + " - waiting " + pause;
        line += std::string(" s (") + used + " of " + budget + " s used)";
        out.push_back(std::move(line));
    }
    return out;
}

} // namespace

TEST(JobRunner, APrinterNeverFoundIsLookedForWithAGrowingPauseUntilTheBudgetEnds) {
    struct Case {
        std::string name;
        std::int64_t minutes;
        std::optional<std::int64_t> budgetMs;
        std::int64_t baseMs;
        std::vector<std::string> pauses;
        std::string message;
        std::string elapsed;
    };
    // Pauses double from the base up to 30 s. The first three are 5, 10 and 20 s and use 35 s; 18
    // pauses of 30 s bring that to 35 + 540 = 575 s. The last pause is cut to the 25 s that remain
    // of the 600.
    std::vector<std::string> defaults =
        waitLines({{"5.0", "0"}, {"10.0", "5"}, {"20.0", "15"}}, "printer not found", "600");
    for (int i = 0; i < 18; ++i) {
        // The used time is taken at the start of a pause, so this loop runs from 35 (i = 0) to 545
        // (i = 17).
        defaults.push_back("I job J: printer not found - waiting 30.0 s (" + std::to_string(35 + 30 * i) +
                           " of 600 s used)");
    }
    defaults.push_back("I job J: printer not found - waiting 25.0 s (575 of 600 s used)");
    // A budget in milliseconds replaces the minutes and is also what the message names. With base
    // 50 and budget 600 the pauses are 50, 100 and 200 ms, then 600 - 350 = 250 instead of 400.
    // The log cuts used and total time to whole seconds, hence 0 of 0. Zero or negative minutes
    // leave no room for a pause, but the message still shows the number as it was set.
    const std::vector<Case> cases = {
        {"the defaults", 10, std::nullopt, 5000, defaults, "printer not found for 10 min", "600.0"},
        {"scaled: base 50 ms, budget 600 ms", 10, 600, 50,
         waitLines({{"0.05", "0"}, {"0.1", "0"}, {"0.2", "0"}, {"0.25", "0"}}, "printer not found", "0"),
         "printer not found for 0.6 s", "0.6"},
        {"a budget of 30 s names 30 s", 10, 30000, 5000,
         waitLines({{"5.0", "0"}, {"10.0", "5"}, {"15.0", "15"}}, "printer not found", "30"),
         "printer not found for 30 s", "30.0"},
        {"no minutes", 0, std::nullopt, 5000, {}, "printer not found for 0 min", "0.0"},
        {"negative minutes as the settings hold them",
         -3,
         std::nullopt,
         5000,
         {},
         "printer not found for -3 min",
         "0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the fixture, so the jumping clock stays installed until the runner is
        // gone.
        ClockOverride use(jumpingClock());
        Fixture f;
        f.settings.waitForPrinterMinutes = c.minutes;
        f.runner->waitForPrinterMs = c.budgetMs;
        f.runner->retryBaseMs = c.baseMs;
        const JobResult result = f.run();

        EXPECT_EQ(result.outcome, JobOutcome::unreachable);
        EXPECT_EQ(result.message, c.message);
        auto lines = f.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(),
                  "I job J: unreachable - " + c.message + " (sent 0, printed 0, 0 B, " + c.elapsed + "s)");
        // The closing line was checked above; without it the rest must be exactly one line per
        // pause.
        lines.pop_back();
        EXPECT_EQ(lines, c.pauses);
        // One look-up comes before the first pause and one after each pause, the last of them when
        // the budget is already used up. The scaled case has four pauses and so five look-ups.
        EXPECT_EQ(f.lookups.load(), static_cast<int>(c.pauses.size()) + 1);
        EXPECT_EQ(f.record.state(), JobState::failed);
        EXPECT_EQ(f.record.messageKey(), "job.unreachable");
        EXPECT_EQ(f.record.attempts(), 1);
        // The last change is the one that ends the job and is left out. Every change before it
        // must show a queued job that waits for the printer.
        for (const auto& [state, key] : std::vector(f.seen.begin(), f.seen.end() - 1))
            EXPECT_TRUE(state == JobState::queued && key == "job.waitprinter");
        // Each look-up publishes its answer, including an empty one, so listeners also learn that
        // the printer is not there.
        EXPECT_EQ(f.published.size(), c.pauses.size() + 1);
        EXPECT_FALSE(f.published.front().has_value());
    }
}

TEST(JobRunner, ARemoteHookThatFindsNoRouteIsAPrinterNotFound) {
    ClockOverride use(jumpingClock());
    Fixture f;
    f.runner->waitForPrinterMs = 600;
    f.runner->retryBaseMs = 50;
    std::atomic<int> looks{0};
    f.runner->remote = [&] {
        looks.fetch_add(1);
        return std::optional<RemoteRoute>();
    };
    const JobResult result = f.run();
    EXPECT_EQ(result.message, "printer not found for 0.6 s");
    // An empty answer from the remote hook is handled like a local look-up that found nothing: one
    // look, then one after each of the pauses of 50, 100, 200 and 250 ms. The record is not marked
    // remote, unlike when a route comes back that carries an error.
    EXPECT_EQ(looks.load(), 5);
    EXPECT_FALSE(f.record.remote());
}

TEST(JobRunner, RelayLooksThatFailAreRefusedOrWaitedOut) {
    using W = RemoteWire::Welcome;
    // Packs a verdict into the exception that a route carries in why. The text of that error ends
    // with the verdict in brackets, as in "(Expired)", and becomes part of the job's message.
    auto refused = [](RemoteVerdict verdict) {
        W welcome;
        welcome.verdict = verdict;
        return std::make_exception_ptr(RemoteRefusedError(welcome));
    };
    struct Case {
        std::string name;
        std::exception_ptr why;
        JobOutcome outcome;
        std::string message;
        std::string key;
        int looks;
    };
    // The looks column shows which errors are final. An offline printer and the verdicts expired,
    // off and blocked end the job after one look as refused. The verdict noTime, a missing reason
    // and an error of another type may pass with time, so they are retried until the 600 ms are
    // used up, which takes five looks, and then end as unreachable.
    const std::vector<Case> cases = {
        {"printer offline", std::make_exception_ptr(RemoteOfflineError()), JobOutcome::refused,
         "The printer is off or has no Internet - nothing was sent", "job.remoteoffline", 1},
        {"expired", refused(RemoteVerdict::expired), JobOutcome::refused,
         "The printer refused this device (Expired)", "job.remoteexpired", 1},
        {"switched off", refused(RemoteVerdict::off), JobOutcome::refused,
         "The printer refused this device (Off)", "job.remoteoff", 1},
        {"blocked", refused(RemoteVerdict::blocked), JobOutcome::refused,
         "The printer refused this device (Blocked)", "job.remoteremoved", 1},
        {"outside the allowed hours", refused(RemoteVerdict::noTime), JobOutcome::unreachable,
         "printer not reachable from outside for 0.6 s (The printer refused this device (NoTime))",
         "job.unreachable", 5},
        {"no reason", nullptr, JobOutcome::unreachable, "printer not reachable from outside for 0.6 s ()",
         "job.unreachable", 5},
        {"another error", std::make_exception_ptr(Error("relay: no door answered")), JobOutcome::unreachable,
         "printer not reachable from outside for 0.6 s (relay: no door answered)", "job.unreachable", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClockOverride use(jumpingClock());
        Fixture f;
        f.runner->waitForPrinterMs = 600;
        f.runner->retryBaseMs = 50;
        std::atomic<int> looks{0};
        f.runner->remote = [&] {
            looks.fetch_add(1);
            RemoteRoute route;
            route.why = c.why;
            // The route has no board in look, so the run has to end without opening a link. An
            // attempt would bring this text into the result and fail the message check.
            route.connect = []() -> std::shared_ptr<VtlLink> { throw Error("no link in this test"); };
            return std::optional<RemoteRoute>(route);
        };
        const JobResult result = f.run();
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(f.record.messageKey(), c.key);
        EXPECT_EQ(looks.load(), c.looks);
        EXPECT_TRUE(f.record.remote());
        // Only the retried cases have a pause to log. The expected reason is cut out of the final
        // message, from after the first bracket up to the closing one: "(relay: no door answered)"
        // gives "relay: no door answered". For noTime the inner brackets stay. A route without an
        // error logs a fixed text, although its final message has empty brackets.
        if (c.looks > 1) {
            const std::string reason =
                c.why ? c.message.substr(c.message.find('(') + 1, c.message.size() - c.message.find('(') - 2)
                      : "the server could not be reached";
            EXPECT_EQ(f.lines().front(), "I job J: " + reason + " - waiting 0.05 s (0 of 0 s used)");
            EXPECT_EQ(f.seen.front(), std::make_pair(JobState::queued, std::string("job.waitremote")));
        }
    }
}

TEST(JobRunner, RemoteKeys) {
    {
        RemoteWire::Welcome welcome;
        // A full verdict shares its key with blocked, while expired and off each have their own.
        welcome.verdict = RemoteVerdict::full;
        EXPECT_EQ(JobRunner::remoteKey(std::make_exception_ptr(RemoteRefusedError(welcome))),
                  "job.remoteremoved");
    }
    EXPECT_EQ(JobRunner::remoteKey(nullptr), "job.waitremote");
    EXPECT_EQ(JobRunner::remoteKey(std::make_exception_ptr(RemoteOfflineError())), "job.remoteoffline");
    // An error of a type the runner does not know gets the same waiting key as no error at all, so
    // it counts as something that may pass.
    EXPECT_EQ(JobRunner::remoteKey(std::make_exception_ptr(std::runtime_error("x"))), "job.waitremote");
}

TEST(JobRunner, ProgressIntoTheRecord) {
    struct Case {
        std::string phase;
        std::string keyBefore;
        JobState state;
        std::string key;
        std::int64_t sent;
    };
    // The record starts with 2 pages sent and the progress reports 4. Queued and render leave the
    // 2 alone; the later phases take the 4. A job.canceling key survives queued and render, so a
    // cancel stays visible, while job.inline is cleared as soon as rendering or sending begins.
    // Printing leaves a job.busy key as it is.
    const std::vector<Case> cases = {
        {"queued", "", JobState::queued, "job.inline", 2},
        {"queued", "job.canceling", JobState::queued, "job.canceling", 2},
        {"render", "job.inline", JobState::rendering, "", 2},
        {"render", "job.canceling", JobState::rendering, "job.canceling", 2},
        {"sent", "job.inline", JobState::sending, "", 4},
        {"held", "", JobState::held, "", 4},
        {"printing", "job.busy", JobState::printing, "job.busy", 4},
        {"flip", "", JobState::printing, "", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase + " after " + c.keyBefore);
        JobRecord record("J", "doc", 0);
        record.setMessageKey(c.keyBefore);
        record.setPagesSent(2);
        record.setPagesPrinted(3);
        record.setBoardId(9);
        // The final 1 is a printed count below the 3 already in the record, so the record must
        // keep its 3. The 6 is the page total and 1234 the bytes on the wire.
        JobProgress progress(c.phase, 4, 6, 1234, std::nullopt, 1);
        // Hold code 2 is the paper-out condition and must show up as state.paper; with 0 the state
        // key stays empty.
        progress.hold = c.phase == "held" ? 2 : 0;
        JobRunner::takeProgress(record, progress);
        EXPECT_EQ(record.state(), c.state);
        EXPECT_EQ(record.messageKey(), c.key);
        EXPECT_EQ(record.pagesSent(), c.sent);
        EXPECT_EQ(record.pagesPrinted(), 3); // never smaller
        EXPECT_EQ(record.pages(), 6);
        EXPECT_EQ(record.wireBytes(), 1234);
        EXPECT_EQ(record.flipping(), c.phase == "flip");
        EXPECT_EQ(record.stateKey(), c.phase == "held" ? "state.paper" : "");
        EXPECT_EQ(record.boardId(), 9u); // 0 leaves it
    }
    JobRecord record("J", "doc", 0);
    JobProgress progress("queued", 0, 2, 0, "2 ahead", 0);
    progress.boardId = 7000;
    // A line key on the progress becomes the state key even though the phase is queued and not
    // held.
    progress.lineKey = "state.jam";
    JobRunner::takeProgress(record, progress);
    EXPECT_EQ(record.message(), "2 ahead");
    EXPECT_EQ(record.stateKey(), "state.jam");
    EXPECT_EQ(record.boardId(), 7000u);
}

TEST(JobRunner, BudgetAndOutcomeTexts) {
    // With true the text repeats the minutes from the last argument, whatever the milliseconds
    // are, so a budget of 0 can read "-3 min". With false it comes from the milliseconds alone:
    // 120000 is a whole number of minutes and gives "2 min", 30000 gives "30 s" and 2500 gives
    // "2.5 s".
    EXPECT_EQ(JobRunner::budgetText(600000, true, 10), "10 min");
    EXPECT_EQ(JobRunner::budgetText(0, true, -3), "-3 min");
    EXPECT_EQ(JobRunner::budgetText(120000, false, 10), "2 min");
    EXPECT_EQ(JobRunner::budgetText(30000, false, 10), "30 s");
    EXPECT_EQ(JobRunner::budgetText(2500, false, 10), "2.5 s");
    EXPECT_EQ(JobRunner::budgetText(0, false, 10), "0 s");
    EXPECT_STREQ(JobRunner::outcomeName(JobOutcome::partiallyPrinted), "partiallyPrinted");
    EXPECT_STREQ(JobRunner::outcomeName(JobOutcome::canceled), "canceled");
}

TEST(JobRunner, AWaitingTimeBeyondAnyBudgetWaitsAsLongAsItCan) {
    // Settings come from a file: minutes whose milliseconds overflow wait, they never fail at once.
    auto clock = std::make_shared<ManualClock>();
    ClockOverride use(clock);
    Fixture f;
    // This many minutes times 60,000 does not fit into 64 bits. The budget then stands at the
    // largest millisecond count, 9223372036854775807, which the log shows as 9223372036854775
    // whole seconds.
    f.settings.waitForPrinterMinutes = std::numeric_limits<std::int64_t>::max();
    auto result = std::async(std::launch::async, [&] { return f.run(); });
    // A waiter on the clock means that the run is inside its first pause, so the log line can be
    // read now. Nothing advances this clock, which leaves the cancel below as the only way out.
    ASSERT_TRUE(clock->awaitWaiters(1));
    EXPECT_EQ(f.lines(), (std::vector<std::string>{
                             "I job J: printer not found - waiting 5.0 s (0 of 9223372036854775 s used)"}));
    f.runner->cancel();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(result.get().outcome, JobOutcome::canceled);
}

TEST(JobRunner, CancelEndsEveryWaitAtOnce) {
    // Before the run: no look-up at all.
    {
        Fixture f;
        // A cancel given before the run is remembered. The run then ends before the first look-up,
        // but still counts as an attempt and writes its outcome into the record.
        f.runner->cancel();
        const JobResult result = f.run();
        EXPECT_EQ(result.outcome, JobOutcome::canceled);
        EXPECT_EQ(f.lookups.load(), 0);
        EXPECT_EQ(f.record.attempts(), 1);
        EXPECT_EQ(f.record.messageKey(), "job.canceled");
        EXPECT_TRUE(f.runner->cancelRequested());
    }
    // During a pause: the clock never moves, the cancel alone ends it.
    for (bool relay : {false, true}) {
        SCOPED_TRACE(relay ? "relay pause" : "not-found pause");
        auto clock = std::make_shared<ManualClock>();
        ClockOverride use(clock);
        Fixture f;
        // An empty route has neither a board nor an error, which puts the run into the relay
        // pause. Without the hook the empty local look-up leads to the not-found pause.
        if (relay)
            f.runner->remote = [] { return std::optional<RemoteRoute>(RemoteRoute{}); };
        f.record.setPagesSent(2);
        auto result = std::async(std::launch::async, [&] { return f.run(); });
        ASSERT_TRUE(clock->awaitWaiters(1));
        f.runner->cancel();
        ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
        const JobResult r = result.get();
        EXPECT_EQ(r.outcome, JobOutcome::canceled);
        EXPECT_EQ(r.message, "canceled");
        EXPECT_EQ(r.pagesSent, 2); // the record's counters
        EXPECT_EQ(f.lines().back(), "I job J: canceled - canceled (sent 2, printed 0, 0 B, 0.0s)");
    }
    // During a look-up that ends only when told to.
    {
        Fixture f;
        std::promise<void> inside;
        f.found = [&] {
            // A promise can be set only once, so a second look-up would throw here.
            inside.set_value();
            // The cancel reaches a running look-up through the task's cancelled flag. A look-up
            // that takes long has to poll it, or the run would not end until the look-up returned.
            while (!Task::isCancelled())
                std::this_thread::sleep_for(1ms);
            return std::optional<BoardInfo>();
        };
        auto result = std::async(std::launch::async, [&] { return f.run(); });
        // Makes sure that the cancel arrives inside the look-up; without this wait it could come
        // before the run and test the first case again.
        inside.get_future().wait();
        f.runner->cancel();
        ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(result.get().outcome, JobOutcome::canceled);
    }
    Fixture idle;
    // No run is active, so there is no two-sided print to continue and the answer is false.
    EXPECT_FALSE(idle.runner->continueDuplex());
}

// ---- printing against the emulator ----

struct Printer {
    PrinterEmulator emulator;
    int port = 0;

    explicit Printer(int proto = 5) : emulator(options(proto)) {
        useTestKey();
        // The port is chosen when listening starts, so a test has to copy it into the runner's
        // vtlPort before it runs a job.
        port = emulator.listen("127.0.0.1");
    }
    static PrinterEmulator::Options options(int proto) {
        PrinterEmulator::Options o;
        o.proto = proto;
        o.key = testKey();
        return o;
    }
    int count(EmuType type) const {
        // Works on one local copy, so both iterators belong to the same list even if the emulator
        // receives more in the meantime.
        auto types = emulator.receivedTypes();
        return static_cast<int>(std::count(types.begin(), types.end(), type));
    }
};

TEST(JobRunnerPrint, APrinterFoundOnTheNetworkPrintsOverTcp) {
    Printer p;
    Fixture f;
    f.found = [] { return std::optional<BoardInfo>(boardOf()); };
    f.runner->vtlPort = p.port;
    f.runner->sourceId = 77;
    f.runner->backlog = [] { return std::vector<VtlQueueItem>{{5, 2, false}}; };
    // A key left over from an earlier wait. The first recorded change below must show rendering
    // with an empty key, which proves that it was cleared.
    f.record.setMessageKey("job.waitprinter");
    const JobResult result = f.run(std::make_shared<SmallPages>(3));

    EXPECT_EQ(result.outcome, JobOutcome::printed);
    EXPECT_EQ(p.emulator.pages().size(), 3u);
    const auto requests = p.emulator.jobRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].name, "report.pdf");
    EXPECT_EQ(requests[0].user, "ann @ desk");
    EXPECT_EQ(f.record.state(), JobState::printed);
    EXPECT_EQ(f.record.messageKey(), "job.printed");
    EXPECT_EQ(f.record.pages(), 3);
    EXPECT_EQ(f.record.pagesSent(), 3);
    EXPECT_EQ(f.record.boardId(), 0u);
    EXPECT_FALSE(f.record.remote());
    ASSERT_GE(f.seen.size(), 3u);
    EXPECT_EQ(f.seen.front(), std::make_pair(JobState::rendering, std::string()));
    ASSERT_EQ(f.published.size(), 1u);
    EXPECT_EQ(f.published[0]->serial, serial);
    const std::string last = f.lines().back();
    // Only the head is compared, because the line ends with the elapsed time, which runs on the
    // real clock here and differs from run to run.
    const std::string head = "I job J: printed - 3 page(s) printed (sent 3, printed 3, " +
                             std::to_string(result.wireBytes) + " B, ";
    EXPECT_EQ(last.substr(0, head.size()), head) << last;
    EXPECT_EQ(f.lines().size(), 1u); // no pause
}

TEST(JobRunnerPrint, RefusalsBeforeAnyLink) {
    // A printer that does not speak the printer protocol: nothing made, nothing sent.
    {
        Fixture f;
        // Protocol 0 is refused right after the look-up. The hook that would make the connection
        // is not even asked for one, so made stays at 0, and the message is built from the board's
        // serial and firmware.
        f.found = [] { return std::optional<BoardInfo>(boardOf(0)); };
        std::atomic<int> made{0};
        f.runner->connectTo = [&](const BoardInfo&) {
            made.fetch_add(1);
            return PrintJob::Connect();
        };
        const JobResult result = f.run();
        EXPECT_EQ(result.outcome, JobOutcome::refused);
        EXPECT_EQ(result.message,
                  "printer VT24A0001234 runs firmware 2.4.1; this driver needs firmware 2.0 or newer");
        EXPECT_EQ(f.record.messageKey(), "job.oldfirmware");
        EXPECT_EQ(made.load(), 0);
    }
    // Two-sided printing by hand through the relay.
    {
        Fixture f;
        std::atomic<int> links{0};
        f.runner->remote = [&] {
            RemoteRoute route;
            route.look = boardOf();
            route.connect = [&]() -> std::shared_ptr<VtlLink> {
                links.fetch_add(1);
                throw Error("no link");
            };
            return std::optional<RemoteRoute>(route);
        };
        // The route has a board and could be connected, so the two-sided source is the only reason
        // for the refusal. It comes before connect is called, which keeps links at 0.
        const JobResult result = f.run(std::make_shared<DuplexSource>(std::make_shared<SmallPages>(2), 1));
        EXPECT_EQ(result.outcome, JobOutcome::refused);
        EXPECT_EQ(result.message, "2-sided printing works only next to the printer");
        EXPECT_EQ(f.record.messageKey(), "job.duplex.remote");
        EXPECT_TRUE(f.record.remote());
        EXPECT_EQ(links.load(), 0);
    }
}

TEST(JobRunnerPrint, ARefusalWithCodeEightOnTheLocalRouteIsAnExpiredAdmission) {
    Printer p;
    p.emulator.script([](const EmuJobRequest&) {
        EmuJobAnswer a;
        a.kind = EmuJobAnswer::refuse;
        // The code selects the key, not the route: this job goes over plain TCP and still ends
        // with job.remoteexpired. Unlike code 3 in the next tests, it ends the run and is not
        // asked again.
        a.code = 8;
        a.message = "admission expired";
        return a;
    });
    Fixture f;
    f.found = [] { return std::optional<BoardInfo>(boardOf()); };
    f.runner->vtlPort = p.port;
    const JobResult result = f.run();
    EXPECT_EQ(result.outcome, JobOutcome::refused);
    EXPECT_EQ(f.record.messageKey(), "job.remoteexpired");
}

TEST(JobRunnerPrint, ABusyPrinterIsAskedAgainWithANewPrintJob) {
    auto clock = std::make_shared<ManualClock>();
    ClockOverride use(clock);
    Printer p;
    std::atomic<int> asked{0};
    p.emulator.script([&](const EmuJobRequest&) {
        EmuJobAnswer a;
        // The first two requests are turned away with code 3, which makes the runner pause and try
        // again. The third gets the default answer and prints.
        if (asked.fetch_add(1) < 2) {
            a.kind = EmuJobAnswer::refuse;
            a.code = 3;
            a.message = "printing for someone else";
        }
        return a;
    });
    Fixture f;
    f.found = [] { return std::optional<BoardInfo>(boardOf()); };
    f.runner->vtlPort = p.port;
    std::atomic<int> jobs{0};
    f.runner->configure = [&](PrintJob&) { jobs.fetch_add(1); };
    auto result = std::async(std::launch::async, [&] { return f.run(); });
    for (int pause = 0; pause < 2; ++pause) {
        ASSERT_TRUE(p.emulator.waitUntil([&] { return f.record.messageKey() == "job.busy"; }));
        // The clock may move only after the runner has begun its pause; time that passes earlier
        // would not count towards the 5 s.
        ASSERT_TRUE(clock->awaitWaiters(1));
        EXPECT_EQ(f.record.state(), JobState::queued);
        EXPECT_EQ(f.record.message(), "printing for someone else");
        // Cleared by hand so that the wait at the top of the next round sees a job.busy written by
        // the second refusal and not the one from this round.
        f.record.setMessageKey("");
        clock->advance(5000);
    }
    ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(result.get().outcome, JobOutcome::printed);
    // configure is called once per print job, so 3 means that each attempt built its own, and the
    // look-up count shows that each one also searched for the printer anew.
    EXPECT_EQ(jobs.load(), 3);
    EXPECT_EQ(f.lookups.load(), 3);
    const auto lines = f.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "I job J: busy (printing for someone else) - retry in 5.0 s");
    // The busy pause does not grow: the second line again says 5.0 s, where a printer not found
    // would be at 10.0 s by now.
    EXPECT_EQ(lines[1], lines[0]);
}

TEST(JobRunnerPrint, ACancelDuringTheBusyPauseEndsTheRunAtOnce) {
    auto clock = std::make_shared<ManualClock>();
    ClockOverride use(clock);
    Printer p;
    p.emulator.script([](const EmuJobRequest&) {
        EmuJobAnswer a;
        a.kind = EmuJobAnswer::refuse;
        a.code = 3;
        a.message = "busy";
        return a;
    });
    Fixture f;
    f.found = [] { return std::optional<BoardInfo>(boardOf()); };
    f.runner->vtlPort = p.port;
    auto result = std::async(std::launch::async, [&] { return f.run(); });
    ASSERT_TRUE(p.emulator.waitUntil([&] { return f.record.messageKey() == "job.busy"; }));
    // The clock is not advanced in this test, so the run can leave its pause only through the
    // cancel.
    ASSERT_TRUE(clock->awaitWaiters(1));
    f.runner->cancel();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(result.get().outcome, JobOutcome::canceled);
    EXPECT_EQ(f.record.messageKey(), "job.canceled");
}

TEST(JobRunnerPrint, ACancelAsThePrintStartsCancelsTheNewPrintJob) {
    Printer p;
    Fixture f;
    f.found = [] { return std::optional<BoardInfo>(boardOf()); };
    f.runner->vtlPort = p.port;
    // The publish before the print is the last step before the print job is made.
    f.runner = std::make_unique<JobRunner>(
        [&] { return f.settings; }, [] { return std::optional<BoardInfo>(boardOf()); },
        [&](const std::optional<BoardInfo>&) { f.runner->cancel(); }, "ann");
    // The runner made above replaced the fixture's own, and the port set on the old one went with
    // it.
    f.runner->vtlPort = p.port;
    std::atomic<int> jobs{0};
    f.runner->configure = [&](PrintJob&) { jobs.fetch_add(1); };
    const JobResult result = f.run();
    EXPECT_EQ(result.outcome, JobOutcome::canceled);
    // The print job is still made and configured after the cancel, but it is canceled before a job
    // request goes out, so the emulator has counted none.
    EXPECT_EQ(jobs.load(), 1);
    EXPECT_EQ(p.count(EmuType::JOB_REQ), 0);
}

// The budget of an unreachable printer counts from its last sign of life: the last
// answer, or the start of the print (the look-up just found it).
TEST(JobRunnerPrint, AnUnreachablePrinterIsWaitedForFromItsLastSignOfLife) {
    // In the first kind the connection attempt alone outlasts the budget, so the run ends without
    // a pause. In the second the printer vanishes after one failed print and the rest of the
    // budget is spent on look-ups. In the third the cancel arrives during the first pause.
    enum class Kind { printTakesLongerThanTheBudget, printerGoneAfterTheFirstPrint, canceledInThePause };
    for (Kind kind : {Kind::printTakesLongerThanTheBudget, Kind::printerGoneAfterTheFirstPrint,
                      Kind::canceledInThePause}) {
        SCOPED_TRACE(static_cast<int>(kind));
        auto clock = std::make_shared<ManualClock>();
        ClockOverride use(clock);
        Fixture f;
        f.found = [&] {
            // The counter already includes the current look-up, so the first one finds the board
            // and the second and later ones find nothing.
            const bool gone = kind == Kind::printerGoneAfterTheFirstPrint && f.lookups.load() > 1;
            return gone ? std::optional<BoardInfo>() : std::optional<BoardInfo>(boardOf());
        };
        f.runner->waitForPrinterMs = 600;
        f.runner->retryBaseMs = 50;
        std::atomic<int> connects{0};
        f.runner->connectTo = [&](const BoardInfo&) -> PrintJob::Connect {
            return [&]() -> std::shared_ptr<VtlLink> {
                connects.fetch_add(1);
                // Moves the clock by 700 ms inside the attempt. Counted from the start of the
                // print, that exceeds the budget of 600 ms, so nothing is left to wait for.
                if (kind == Kind::printTakesLongerThanTheBudget)
                    clock->advance(700);
                throw Error("connection refused");
            };
        };
        auto result = std::async(std::launch::async, [&] { return f.run(); });
        if (kind == Kind::printerGoneAfterTheFirstPrint) {
            std::size_t pauses = 0;
            // The steps add up to the 600 ms budget. The pause after the failed connection is 50
            // ms, and the look-ups that follow go on from there with 100, 200 and a last one cut
            // from 400 to 250, so the change of reason does not start the growth again.
            for (std::int64_t step : {50, 100, 200, 250}) {
                // A new log line shows that the next pause has been reached. Asking only for a
                // waiter could still find the one from the pause that was just ended.
                ASSERT_TRUE(eventually([&] { return f.lines().size() > pauses; }));
                ASSERT_TRUE(clock->awaitWaiters(1));
                ++pauses;
                clock->advance(step);
            }
        } else if (kind == Kind::canceledInThePause) {
            ASSERT_TRUE(clock->awaitWaiters(1));
            f.runner->cancel();
        }
        ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
        const JobResult r = result.get();
        const auto lines = f.lines();
        switch (kind) {
        case Kind::printTakesLongerThanTheBudget:
            EXPECT_EQ(r.outcome, JobOutcome::unreachable);
            // The run ended on a failed connection, so the message is that error itself. When it
            // ends on a look-up, as in the next case, the message names the budget instead.
            EXPECT_EQ(r.message, "connection refused");
            EXPECT_EQ(connects.load(), 1);
            EXPECT_EQ(lines.size(), 1u);
            EXPECT_EQ(f.record.messageKey(), "job.unreachable");
            break;
        case Kind::printerGoneAfterTheFirstPrint:
            EXPECT_EQ(r.message, "printer not found for 0.6 s");
            EXPECT_EQ(connects.load(), 1);
            EXPECT_EQ(lines,
                      (std::vector<std::string>{
                          "I job J: connection refused - waiting 0.05 s (0 of 0 s used)",
                          "I job J: printer not found - waiting 0.1 s (0 of 0 s used)",
                          "I job J: printer not found - waiting 0.2 s (0 of 0 s used)",
                          "I job J: printer not found - waiting 0.25 s (0 of 0 s used)",
                          "I job J: unreachable - printer not found for 0.6 s (sent 0, printed 0, 0 B, 0.6s)",
                      }));
            break;
        case Kind::canceledInThePause:
            EXPECT_EQ(r.outcome, JobOutcome::canceled);
            EXPECT_EQ(r.message, "canceled");
            EXPECT_EQ(f.record.messageKey(), "job.canceled");
            // The last change is the cancel, so the one before it belongs to the pause. After a
            // failed connection it shows the same key as when the printer was not found.
            EXPECT_EQ(f.seen[f.seen.size() - 2],
                      std::make_pair(JobState::queued, std::string("job.waitprinter")));
            break;
        }
    }
}

TEST(JobRunnerPrint, ThroughTheRelayRoute) {
    Printer p;
    Fixture f;
    std::atomic<int> started{0};
    std::atomic<int> done{0};
    std::function<std::int64_t()> heard;
    f.runner->remote = [&] {
        RemoteRoute route;
        route.look = boardOf();
        route.connect = [&]() -> std::shared_ptr<VtlLink> {
            // The link runs over an in-memory stream, so vtlPort is not set and the listening port
            // plays no part.
            return std::make_shared<StreamLink>(p.emulator);
        };
        return std::optional<RemoteRoute>(route);
    };
    f.runner->remoteStart = [&](std::function<std::int64_t()> h) {
        started.fetch_add(1);
        // Kept beyond the hook so that it can be called after the run. It must still work then and
        // return a number above 0.
        heard = std::move(h);
    };
    f.runner->remoteDone = [&] { done.fetch_add(1); };
    const JobResult result = f.run(std::make_shared<SmallPages>(2));
    EXPECT_EQ(result.outcome, JobOutcome::printed);
    EXPECT_EQ(p.emulator.pages().size(), 2u);
    EXPECT_TRUE(f.record.remote());
    EXPECT_EQ(started.load(), 1);
    // Both hooks run exactly once for a print over the relay.
    EXPECT_EQ(done.load(), 1);
    ASSERT_TRUE(heard);
    EXPECT_GT(heard(), 0);
    ASSERT_EQ(f.published.size(), 1u);
    // The board that came with the route is published just like one from a local look-up.
    EXPECT_TRUE(f.published[0].has_value());
}
