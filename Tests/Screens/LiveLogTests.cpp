// The live log's lines against the app's real log writer: today's file (the last 500 of today, earlier
// days and unfinished lines left out), the merge with what was heard while the file was read, the
// 5000-line limit, one listener per start, lines arriving after the view is gone, and four threads
// logging while the view starts (run this under the tsan preset too).
#include "Runtime/ManualClock.h"
#include "Runtime/RunLoop.h"
#include "Screens/LiveLog.h"
#include "Support/TempDir.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <thread>

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

// Local time is UTC for the whole program, so days and midnights are known.
struct Utc {
    Utc() {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
} utc;

constexpr std::int64_t midnight = 1'700'006'400'000; // 2023-11-15 00:00:00 UTC
const std::string today = "2023-11-15";

// Runs the loop until `done`, giving up (false) after 20 s of real time so a lost line fails the test.
bool runUntil(RunLoop& loop, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (loop.runUntilIdle() == 0) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return true;
}

struct Fixture {
    explicit Fixture(std::int64_t wallMs = midnight + 3'600'000)
        : clock(std::make_shared<ManualClock>(0, wallMs)), loop(clock), log(dir / "logs", clock) {}

    // Hooks that queue the file read until the test runs it, and post to the test's loop.
    LiveLog::Hooks heldRead() {
        return {.offMain = [this](std::function<void()> work) { reads.push_back(std::move(work)); },
                .toMain = [this](std::function<void()> fn) { loop.post(std::move(fn)); }};
    }
    LiveLog::Hooks threadRead() {
        return {.offMain = {}, .toMain = [this](std::function<void()> fn) { loop.post(std::move(fn)); }};
    }
    void writeToday(const std::string& text) {
        std::ofstream(log.fileFor(clock->wallMs()), std::ios::binary | std::ios::app) << text;
    }

    test::TempDir dir;
    std::shared_ptr<ManualClock> clock;
    RunLoop loop;
    AppLog log;
    std::vector<std::function<void()>> reads;
};

std::vector<std::string> shown(const LiveLog& live) {
    return {live.lines().begin(), live.lines().end()};
}

std::string message(const std::string& line) {
    return line.size() > 26 ? line.substr(26) : line;
}

} // namespace

TEST(LiveLog, TodaysFileLoadsItsLast500LinesOfToday) {
    struct Case {
        const char* what;
        std::string file;
        std::vector<std::string> want; // messages, or whole lines where they are not the writer's
    };
    std::string eightHundred;
    for (int i = 1; i <= 800; ++i)
        eightHundred += today + " 01:00:00.000 I line " + std::to_string(i) + "\n";
    std::vector<std::string> last500;
    for (int i = 301; i <= 800; ++i)
        last500.push_back(today + " 01:00:00.000 I line " + std::to_string(i));
    const std::vector<Case> cases{
        {"800 lines of today", eightHundred, last500},
        {"earlier days and continuation lines are left out",
         "2023-11-14 23:59:59.000 I yesterday\n" + today + " 00:00:01.000 I first\ncontinued\n\n" + today +
             " 00:00:02.000 W second\n2023-11-13 10:00:00.000 I older\n",
         {today + " 00:00:01.000 I first", today + " 00:00:02.000 W second"}},
        {"an unfinished last line waits for the listener",
         today + " 00:00:01.000 I done\n" + today + " 00:00:02.000 I half-writ",
         {today + " 00:00:01.000 I done"}},
        {"a missing file", "", {}},
    };
    for (const auto& c : cases) {
        Fixture f;
        if (!c.file.empty())
            f.writeToday(c.file);
        LiveLog live(f.log, f.heldRead());
        live.start();
        ASSERT_EQ(f.reads.size(), 1u);
        f.reads[0]();
        f.loop.runUntilIdle();
        EXPECT_TRUE(live.loaded()) << c.what;
        EXPECT_EQ(shown(live), c.want) << c.what;
    }
}

TEST(LiveLog, ShortlyAfterMidnightOnlyTodaysLinesShow) {
    Fixture f(midnight + 5'000);
    std::ofstream(f.log.fileFor(midnight - 1)) << "2023-11-14 23:59:58.000 I late\n";
    f.writeToday(today + " 00:00:01.000 I early\n");
    LiveLog live(f.log, f.heldRead());
    live.start();
    f.reads[0]();
    f.loop.runUntilIdle();
    EXPECT_EQ(shown(live), std::vector<std::string>{today + " 00:00:01.000 I early"});
}

TEST(LiveLog, ALineWrittenAndHeardWhileTheFileIsReadShowsOnce) {
    Fixture f;
    f.log.write('I', "before the view");
    LiveLog live(f.log, f.heldRead());
    std::vector<std::pair<std::size_t, std::size_t>> changes;
    live.changed = [&](std::size_t dropped, std::size_t added) { changes.emplace_back(dropped, added); };
    live.start();
    f.log.write('I', "in the file and heard"); // heard while buffering, and in the file the read sees
    f.reads[0]();
    f.log.write('I', "heard after the read"); // heard while buffering, not in what was read
    EXPECT_EQ(f.loop.runUntilIdle(), 1u) << "only the merge: nothing was heard after the switch";
    f.log.write('W', "live");
    f.log.write('W', "live"); // equal live lines both show
    f.log.write('E', "burst");
    EXPECT_EQ(f.loop.pending(), 1u) << "one post for the burst";
    f.loop.runUntilIdle();

    std::vector<std::string> messages;
    for (const auto& line : live.lines())
        messages.push_back(message(line));
    EXPECT_EQ(messages, (std::vector<std::string>{"before the view", "in the file and heard",
                                                  "heard after the read", "live", "live", "burst"}));
    EXPECT_EQ(changes, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 3}, {0, 3}}));
    EXPECT_EQ(live.added(), 3u) << "the lines heard live";
}

TEST(LiveLog, OneLineOver5000DropsTheOldest1000) {
    Fixture f;
    LiveLog live(f.log, f.heldRead());
    std::size_t droppedTotal = 0;
    live.changed = [&](std::size_t dropped, std::size_t) { droppedTotal += dropped; };
    live.start();
    f.reads[0]();
    f.loop.runUntilIdle();
    for (int i = 1; i <= 5000; ++i) {
        f.log.write('I', "n " + std::to_string(i));
        if (i % 700 == 0)
            f.loop.runUntilIdle(); // batches of every size
    }
    f.loop.runUntilIdle();
    ASSERT_EQ(live.lines().size(), 5000u);
    EXPECT_EQ(droppedTotal, 0u);
    f.log.write('I', "n 5001");
    f.loop.runUntilIdle();
    ASSERT_EQ(live.lines().size(), 4001u);
    EXPECT_EQ(message(live.lines().front()), "n 1001");
    EXPECT_EQ(message(live.lines().back()), "n 5001");
    EXPECT_EQ(droppedTotal, 1000u);

    // A batch bigger than the limit keeps the newest, trimming 1000 at a time.
    for (int i = 5002; i <= 12000; ++i)
        f.log.write('I', "n " + std::to_string(i));
    f.loop.runUntilIdle();
    EXPECT_LE(live.lines().size(), LiveLog::maxLines);
    EXPECT_GT(live.lines().size(), LiveLog::maxLines - LiveLog::dropLines);
    EXPECT_EQ(message(live.lines().back()), "n 12000");
}

TEST(LiveLog, HideAndShowLeaveOneListener) {
    Fixture f;
    LiveLog live(f.log, f.heldRead());
    live.start();
    live.start(); // shown again without having left: no second listener
    EXPECT_EQ(f.log.listenerCount(), 1u);
    EXPECT_EQ(f.reads.size(), 1u);
    f.reads[0]();
    f.loop.runUntilIdle();
    f.log.write('I', "seen");
    f.loop.runUntilIdle();

    live.stop();
    EXPECT_EQ(f.log.listenerCount(), 0u);
    f.log.write('I', "while hidden"); // in the file, so the next start shows it
    live.start();
    EXPECT_EQ(f.log.listenerCount(), 1u);
    ASSERT_EQ(f.reads.size(), 2u);
    f.reads[1]();
    f.loop.runUntilIdle();
    ASSERT_EQ(live.lines().size(), 2u);
    EXPECT_EQ(message(live.lines()[0]), "seen");
    EXPECT_EQ(message(live.lines()[1]), "while hidden");
}

TEST(LiveLog, LinesAfterTheViewIsGoneChangeNothing) {
    Fixture f;
    {
        LiveLog live(f.log, f.heldRead());
        live.start();
        f.reads[0]();
        f.loop.runUntilIdle();
        f.log.write('I', "queued"); // a flush is on its way
        live.start();
        EXPECT_EQ(f.loop.pending(), 1u);
    }
    {
        LiveLog live(f.log, f.heldRead());
        live.start(); // its read is still out
    }
    EXPECT_EQ(f.log.listenerCount(), 0u);
    f.reads[1]();
    f.loop.runUntilIdle(); // the flush and the read's answer find no view

    // A writer that had already copied the view's listener calls it after the view went: a listener
    // of the test's own, called first, holds the writer until then.
    std::promise<void> inWriter;
    std::promise<void> viewGone;
    auto gone = viewGone.get_future().share();
    const auto gate = f.log.addListener([&, gone](const std::string&) {
        inWriter.set_value();
        gone.wait();
    });
    std::thread late;
    {
        LiveLog live(f.log, f.heldRead());
        live.start();
        f.reads[2]();
        f.loop.runUntilIdle();
        late = std::thread([&] { f.log.write('I', "after the view"); });
        inWriter.get_future().wait();
    }
    viewGone.set_value();
    late.join();
    f.log.removeListener(gate);
    EXPECT_EQ(f.loop.runUntilIdle(), 1u) << "the late line's flush runs and finds no view";
}

TEST(LiveLog, FourWritersWhileTheViewStartsShowEachLineOnceInOrder) {
    constexpr int writers = 4;
    constexpr int perWriter = 120; // 480 lines: all of them fit in the 500 read from the file
    for (int round = 0; round < 8; ++round) {
        Fixture f;
        std::atomic<int> written{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int w = 0; w < writers; ++w) {
            threads.emplace_back([&, w] {
                while (!go.load())
                    std::this_thread::yield();
                for (int i = 0; i < perWriter; ++i) {
                    f.log.write('I', "w" + std::to_string(w) + " " + std::to_string(i));
                    written.fetch_add(1);
                    if (i % 16 == 0)
                        std::this_thread::yield();
                }
            });
        }
        LiveLog live(f.log, f.threadRead());
        go.store(true);
        // Start somewhere in the middle of the writing (each round a little later).
        while (written.load() < round * 40)
            std::this_thread::yield();
        live.start();
        for (auto& t : threads)
            t.join();
        ASSERT_TRUE(runUntil(f.loop, [&] { return live.loaded() && f.loop.pending() == 0; }));
        f.loop.runUntilIdle();

        std::map<int, int> next;
        std::set<std::string> seen;
        for (const auto& line : live.lines()) {
            const std::string text = message(line);
            ASSERT_TRUE(seen.insert(text).second) << "shown twice: " << text << " (round " << round << ")";
            const int w = text[1] - '0';
            const int i = std::stoi(text.substr(3));
            EXPECT_EQ(i, next[w]) << "writer " << w << " out of order or a line lost (round " << round << ")";
            next[w] = i + 1;
        }
        EXPECT_EQ(live.lines().size(), static_cast<std::size_t>(writers * perWriter)) << "round " << round;
    }
}
