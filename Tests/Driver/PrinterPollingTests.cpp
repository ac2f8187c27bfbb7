// Polling the chosen printer on a stepped clock: the local probe, the search by serial at
// most every 15 s unless forced, the hold-off and the look through the relay for a joined
// printer, the loop's period and the relay watch of a printer reached only through the relay.
#include "ChoiceFixture.h"
#include "Remote/RemoteHealth.h"
#include "Remote/RemoteVtlLink.h"
#include "Runtime/Task.h"
#include "TestPdf.h"
#include "TestSerials.h"

using namespace vantrel;
using test::ChoiceFixture;

namespace {

using vantrel::test::serialA;
using vantrel::test::serialB;

struct PollingFixture : ChoiceFixture {
    std::atomic<int> relayTries{0};
    int published = 0;
    Connection publishing;

    void SetUp() override {
        ChoiceFixture::SetUp();
        if (IsSkipped())
            return;
        // No relay here: every door refuses at once, and nothing leaves this machine.
        auto& relay = RemoteVtlLink::settings();
        relay.doors = [] { return RelayDoors::DoorList{{{"127.0.0.1", 9, "/", 1, "*"}}, 24}; };
        relay.order = [](const RelayDoors::DoorList& list) { return list.doors; };
        relay.connector = [this](const std::string&, const std::stop_token&) -> std::shared_ptr<WsPipe> {
            ++relayTries;
            throw TransportError("no relay in this test");
        };
    }
    void TearDown() override {
        ChoiceFixture::TearDown();
        RemoteVtlLink::settings() = RemoteVtlLink::defaults();
    }
    void begin() {
        start();
        publishing = driver->onPublish.connect([this](const std::optional<BoardInfo>&) { ++published; });
    }
    // One refresh on a task of its own, as the loop runs it; the main actor runs meanwhile.
    void refresh(bool force) {
        auto task = Task::spawn([this, force] { driver->refresh(force); });
        ASSERT_TRUE(pumpUntil([&] { return task.isFinished(); }));
        loop->runUntilIdle();
    }
    void poll() {
        auto task = Task::spawn([this] { driver->pollOnce(); });
        ASSERT_TRUE(pumpUntil([&] { return task.isFinished(); }));
        loop->runUntilIdle();
    }
    // A look kept as if the relay had just answered for joined printer `id`.
    void answeredThroughRelay(const std::string& id, const std::string& serial) {
        BoardInfo far = record(serial, "");
        far.viaRemote = true;
        const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(clock->wallMs()));
        driver->remote()->keep(*RemoteBook::find(id), {at, far, nullptr, 20.0});
    }
    std::size_t searches(const test::LogCapture& log) const {
        return log.starting("W resolver: serial ").size();
    }
};

} // namespace

TEST_F(PollingFixture, NothingChosenPublishesNoneAndAsksNobody) {
    auto& a = printer(serialA, "127.0.0.20");
    begin();
    test::LogCapture log;
    refresh(false);
    refresh(true);
    EXPECT_EQ(published, 2);
    EXPECT_FALSE(driver->board());
    EXPECT_EQ(driver->state().key(), "state.offline");
    EXPECT_TRUE(a.httpRequests().empty());
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(relayTries.load(), 0);
}

TEST_F(PollingFixture, AMovedPrinterIsFoundInThatPollAndProbedThereAfter) {
    auto& a = printer(serialA, "127.0.0.20");
    defaults->set("printerSerial", serialA);
    defaults->set("printerIp", "127.0.0.77");
    begin();
    test::LogCapture log;
    refresh(false);
    ASSERT_TRUE(driver->board());
    EXPECT_EQ(driver->board()->ip, "127.0.0.20");
    EXPECT_EQ(driver->state().key(), "state.ready");
    EXPECT_EQ(chosenIp(), "127.0.0.20");
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"I resolver: AABBCCDDEEFF is at 127.0.0.20 (vt-EEFF.local)"});
    EXPECT_EQ(a.httpRequests().size(), 1u); // found by the sweep

    clock->advance(1000);
    refresh(false);
    EXPECT_EQ(a.httpRequests().size(), 2u); // the probe of the new address, nothing more
    EXPECT_TRUE(driver->board());
    EXPECT_EQ(log.lines().size(), 1u);

    // Another printer took the address: its answer is not published, the search finds nobody.
    a.setStatusJson(R"({"sn":"112233445566","fw":"2.4.1"})");
    clock->advance(15001);
    refresh(false);
    EXPECT_FALSE(driver->board());
    EXPECT_EQ(driver->state().key(), "state.offline");
    EXPECT_EQ(searches(log), 1u);
}

// The search by serial: at once the first time, then only more than 15 s after the last,
// unless forced. A printer chosen on the cable and not on the network is such a printer.
TEST_F(PollingFixture, SearchAtMostEveryFifteenSecondsUnlessForced) {
    defaults->set("printerSerial", serialA); // chosen on the cable, no address
    begin();
    test::LogCapture log;
    struct Step {
        std::int64_t advanceMs;
        bool force;
        std::size_t searchesAfter;
    };
    const std::vector<Step> steps = {
        {0, false, 1}, {1000, false, 1},  {14000, false, 1}, {1, false, 2},
        {1, true, 3},  {15000, false, 3}, {1, false, 4},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        clock->advance(steps[i].advanceMs);
        refresh(steps[i].force);
        EXPECT_EQ(searches(log), steps[i].searchesAfter);
        EXPECT_EQ(driver->state().key(), "state.offline");
    }
    EXPECT_EQ(published, static_cast<int>(steps.size()));
}

TEST_F(PollingFixture, AJoinedPrinterMissingFromTheNetworkIsLookedForThereOnceAMinute) {
    defaults->set("printerSerial", serialA);
    begin();
    RemoteBook::put(joined("far-a", serialA));
    test::LogCapture log;
    struct Step {
        const char* what;
        std::int64_t advanceMs;
        bool force;
        std::size_t searchesAfter;
        bool answered; // the relay has an answer kept
    };
    const std::vector<Step> steps = {
        {"first poll: search, then the relay (no answer)", 0, false, 1, false},
        {"inside the hold-off: the relay only", 30000, false, 1, false},
        {"forced: the network again", 1000, true, 2, false},
        {"hold-off from the forced poll", 59999, false, 2, false},
        {"after it", 1, false, 3, false},
        {"the relay answers: published from its look", 1000, false, 3, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        clock->advance(step.advanceMs);
        if (step.answered)
            answeredThroughRelay("far-a", serialA);
        refresh(step.force);
        EXPECT_EQ(searches(log), step.searchesAfter);
        EXPECT_EQ(driver->board().has_value(), step.answered);
    }
    ASSERT_TRUE(driver->board());
    EXPECT_TRUE(driver->board()->viaRemote);
    EXPECT_TRUE(driver->cloudOnly());
    EXPECT_GE(relayTries.load(), 1);
}

TEST_F(PollingFixture, AJoinedPrinterOnTheNetworkIsPublishedFromTheProbeAndNotWatched) {
    printer(serialA, "127.0.0.20");
    defaults->set("printerSerial", serialA);
    defaults->set("printerIp", "127.0.0.20");
    begin();
    RemoteBook::put(joined("far-a", serialA));
    driver->setPollFast(true);
    poll();
    ASSERT_TRUE(driver->board());
    EXPECT_FALSE(driver->board()->viaRemote);
    EXPECT_FALSE(driver->cloudOnly());
    EXPECT_EQ(driver->watchId(), "");
    EXPECT_EQ(relayTries.load(), 0);
}

TEST_F(PollingFixture, OneRelayWatchPerRelayOnlyPrinterWhileTheWindowShows) {
    defaults->set("printerSerial", serialA);
    begin();
    RemoteBook::put(joined("far-a", serialA));
    RemoteBook::put(joined("far-b", serialB));
    answeredThroughRelay("far-a", serialA);
    answeredThroughRelay("far-b", serialB);

    poll(); // the window is hidden: no watch
    EXPECT_TRUE(driver->cloudOnly());
    EXPECT_EQ(driver->watchId(), "");

    driver->setPollFast(true);
    poll();
    EXPECT_EQ(driver->watchId(), "far-a");
    ASSERT_TRUE(pumpUntil([&] { return relayTries.load() == 1; })); // the watch opens its channel
    poll();
    EXPECT_EQ(driver->watchId(), "far-a");
    // The watch waits to try again, beside the USB watch's queue.
    ASSERT_TRUE(pumpUntil([&] { return clock->waiters() >= 2; }));
    EXPECT_EQ(relayTries.load(), 1); // the same watch, not a second one

    defaults->set("printerSerial", serialB);
    poll();
    EXPECT_EQ(driver->watchId(), "far-b");
    ASSERT_TRUE(pumpUntil([&] { return relayTries.load() == 2; }));

    driver->setPollFast(false);
    poll();
    EXPECT_EQ(driver->watchId(), "");
}

// A refresh still running for a printer that is no longer the chosen one publishes nothing:
// neither after forget nor over the record of the printer chosen meanwhile.
TEST_F(PollingFixture, AStaleRefreshIsNotPublished) {
    auto& a = printer(serialA, "127.0.0.20");
    a.options().httpSilent = true; // the probe waits, then the printer hangs up
    a.options().httpHoldMs = 600;
    defaults->set("printerSerial", serialA);
    defaults->set("printerIp", "127.0.0.20");
    begin();
    for (const bool chooseAnother : {false, true}) {
        SCOPED_TRACE(chooseAnother ? "another printer chosen" : "forgotten");
        defaults->set("printerSerial", serialA);
        defaults->set("printerIp", "127.0.0.20");
        const std::size_t asked = a.httpRequests().size();
        auto task = Task::spawn([this] { driver->refresh(false); });
        ASSERT_TRUE(a.waitUntil([&] { return a.httpRequests().size() == asked + 1; }));
        if (chooseAnother)
            driver->choose(record(serialB, "127.0.0.30"));
        else
            driver->forget();
        const int before = published;
        ASSERT_TRUE(pumpUntil([&] { return task.isFinished(); }));
        loop->runUntilIdle();
        EXPECT_EQ(published, before);
        EXPECT_EQ(driver->board().has_value(), chooseAnother);
        EXPECT_EQ(driver->state().key(), chooseAnother ? "state.ready" : "state.offline");
    }
}

TEST_F(PollingFixture, TheLoopPollsEverySecondWhileTheWindowShowsElseEveryFifteen) {
    auto& a = printer(serialA, "127.0.0.20");
    defaults->set("printerSerial", serialA);
    defaults->set("printerIp", "127.0.0.20");
    begin();
    driver->setPollFast(true);
    driver->startWatching();
    driver->startWatching(); // one loop only
    auto waitPolls = [&](int n) {
        ASSERT_TRUE(pumpUntil([&] { return published == n; }));
        // The poller sleeps on the clock, beside the USB watch's queue and the network-kind
        // monitor (the main actor runs meanwhile: the poller hops to it after the refresh).
        ASSERT_TRUE(pumpUntil([&] { return clock->waiters() >= 3; }));
    };
    waitPolls(1);
    clock->advance(999);
    loop->runUntilIdle();
    EXPECT_EQ(published, 1);
    clock->advance(1);
    waitPolls(2);
    driver->setPollFast(false); // read at the end of the next poll
    clock->advance(1000);
    waitPolls(3);
    clock->advance(14999);
    loop->runUntilIdle();
    EXPECT_EQ(published, 3);
    EXPECT_EQ(a.httpRequests().size(), 3u);
    clock->advance(1);
    waitPolls(4);
    EXPECT_EQ(a.httpRequests().size(), 4u);
}

// A run that prints at once.
class PrintsAtOnce final : public JobRun {
public:
    void run(const std::shared_ptr<JobRecord>& job, const std::shared_ptr<PageSource>&,
             const std::function<void()>& changed) override {
        job->setState(JobState::printed);
        changed();
    }
    void cancel() override {}
    bool continueDuplex() override { return false; }
};

TEST_F(PollingFixture, AJobsEndPollsTheChosenPrinter) {
    auto& a = printer(serialA, "127.0.0.20");
    defaults->set("printerSerial", serialA);
    defaults->set("printerIp", "127.0.0.20");
    hooks.makeRun = [](const std::shared_ptr<JobRecord>&, const std::string&, const std::string&) {
        return std::make_shared<PrintsAtOnce>();
    };
    begin();
    const auto file = dir / "one.pdf";
    test::writePdf(file, {test::PdfPage{}});
    auto job = std::make_shared<JobRecord>("one", "one", clock->wallMs());
    ASSERT_TRUE(driver->enqueue(job, JobDoc(std::string(JobDoc::pdf), {file.string()}), std::nullopt, false));
    ASSERT_TRUE(pumpUntil([&] { return job->isTerminal() && !driver->isRunning("one"); }));
    ASSERT_TRUE(pumpUntil([&] { return published == 1; }));
    EXPECT_EQ(a.httpRequests().size(), 1u);
    ASSERT_TRUE(driver->board());
    EXPECT_EQ(driver->state().key(), "state.ready");
}

TEST_F(PollingFixture, TheNetworkKindIsReadOnceWatchingStartsAndAgainOnTheClock) {
    using I = NetKind::Interface;
    std::mutex lock;
    std::vector<I> now = {{"wlan0", true, false, true, true, false},
                          {"eth0", true, false, true, false, true}};
    hooks.netInterfaces = [&] {
        std::lock_guard guard(lock);
        return now;
    };
    begin();
    EXPECT_EQ(RemoteHealth::netKind(), "") << "nothing read before watching starts";
    driver->startWatching();
    EXPECT_EQ(RemoteHealth::netKind(), "wifi");
    {
        std::lock_guard guard(lock);
        now = {{"eth0", true, false, true, false, true}};
    }
    // The poll loop, the USB watch's queue and the monitor all sleep on the clock.
    ASSERT_TRUE(pumpUntil([&] { return clock->waiters() >= 3; }));
    EXPECT_EQ(RemoteHealth::netKind(), "wifi");
    clock->advance(Driver::netKindEveryMs);
    ASSERT_TRUE(pumpUntil([&] { return RemoteHealth::netKind() == "ethernet"; }));
    EXPECT_EQ(driver->netKind(), "ethernet");
    driver.reset();
    EXPECT_EQ(RemoteHealth::netKind(), "") << "the hook goes with the driver";
}
