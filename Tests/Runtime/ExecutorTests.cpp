/*
 * Covers the executors that take work to be run later. A RunLoop runs it on the thread that drives
 * the loop, MainActor hands it to the installed executor, and a SerialQueue has its own thread.
 * Posted work runs in order, call brings back the value or error of its body, and timers follow
 * the executor's clock. With a manual clock, a RunLoop test has to advance the clock and then
 * drain the loop, since advancing alone runs nothing.
 */
#include "Base/Error.h"
#include "Runtime/MainActor.h"
#include "Runtime/ManualClock.h"
#include "Runtime/RunLoop.h"
#include "Runtime/SerialQueue.h"
#include "Runtime/Task.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using namespace vantrel;

namespace {
VANTREL_ERROR(WorkError);
}

TEST(RunLoop, RunsPostedWorkInOrderIncludingWorkItPosts) {
    RunLoop loop(std::make_shared<ManualClock>());
    std::string order;
    loop.post([&] {
        order += "a";
        // Posted while "a" runs, this lands behind "b", which is already in line. The same drain
        // still picks it up, so it counts three.
        loop.post([&] { order += "c"; });
    });
    loop.post([&] { order += "b"; });
    EXPECT_EQ(loop.runUntilIdle(), 3u);
    EXPECT_EQ(order, "abc");
    EXPECT_EQ(loop.runUntilIdle(), 0u);
}

TEST(RunLoop, TimersFireWhenTheClockReachesThem) {
    auto clock = std::make_shared<ManualClock>();
    RunLoop loop(clock);
    int ticks = 0, once = 0;
    auto tick = loop.startTimer(250, true, [&] { ++ticks; });
    loop.startTimer(std::int64_t{30} * 60 * 1000, false, [&] { ++once; });
    loop.runUntilIdle();
    EXPECT_EQ(ticks, 0);
    for (int i = 0; i < 4; ++i) {
        clock->advance(250);
        loop.runUntilIdle();
    }
    EXPECT_EQ(ticks, 4);
    loop.stopTimer(tick);
    // The clock goes from 1000 to 1'801'000, past the 1'800'000 of the single timer. The repeating
    // one was stopped before, so ticks stays at 4.
    clock->advance(std::int64_t{30} * 60 * 1000);
    loop.runUntilIdle();
    EXPECT_EQ(ticks, 4);
    EXPECT_EQ(once, 1);
    // A timer that does not repeat is gone once it has fired, so none is left.
    EXPECT_EQ(loop.timers(), 0u);

    // A timer may stop itself.
    Executor::TimerId self = 0;
    int fired = 0;
    self = loop.startTimer(10, true, [&] {
        ++fired;
        // self is captured by reference because the id is known only after startTimer returns. The
        // loop has not been run by then, so the callback sees the real id.
        loop.stopTimer(self);
    });
    clock->advance(10);
    loop.runUntilIdle();
    clock->advance(10);
    loop.runUntilIdle();
    EXPECT_EQ(fired, 1);
}

TEST(RunLoop, RunWaitsForWorkFromOtherThreadsUntilStopped) {
    RunLoop loop;
    std::atomic<int> ran{0};
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i)
            loop.post([&] { ++ran; });
        // Sent through the loop as work, the stop takes its place behind the hundred increments; a
        // direct call would not be ordered after them.
        loop.post([&] { loop.stop(); });
    });
    loop.run();
    poster.join();
    EXPECT_EQ(ran, 100);
}

class MainActorTest : public ::testing::Test {
protected:
    std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>(std::make_shared<ManualClock>());
    void SetUp() override { MainActor::install(loop); }
    // The installed executor is shared by the whole process, so it has to be taken out again for
    // the tests that follow.
    void TearDown() override { MainActor::install(nullptr); }
};

TEST_F(MainActorTest, CallFromATaskRunsOnTheMainThreadAndReturnsItsOutcome) {
    auto mainThread = std::this_thread::get_id();
    auto task = Task::spawn([&] {
        EXPECT_FALSE(MainActor::isCurrent());
        auto where = MainActor::call([] { return std::this_thread::get_id(); });
        EXPECT_THROW(MainActor::call([]() -> int { throw WorkError("refused"); }), WorkError);
        std::vector<int> seen;
        MainActor::post([&] { seen.push_back(1); });
        MainActor::call([&] { seen.push_back(2); });
        // The posted 1 was ahead of the call in line, so once call returns both have run. Nothing
        // else touches seen then, and the task can read it without a lock.
        EXPECT_EQ(seen, (std::vector<int>{1, 2}));
        return where;
    });
    // This thread plays the main thread and has to keep the loop running while the task's calls
    // wait for it. Asking for task.value() first would leave each waiting for the other.
    loop->runUntil([&] { return task.isFinished(); });
    EXPECT_EQ(task.value(), mainThread);
}

TEST_F(MainActorTest, CallOnTheMainActorRunsAtOnce) {
    EXPECT_TRUE(MainActor::isCurrent());
    EXPECT_EQ(MainActor::call([] { return 9; }), 9);
    // Nothing was queued: this thread drives the loop, so queueing the body and waiting for it
    // would never end.
    EXPECT_EQ(loop->pending(), 0u);
}

TEST(MainActor, WithoutAnExecutorWorkIsRefused) {
    MainActor::install(nullptr);
    EXPECT_FALSE(MainActor::isCurrent());
    EXPECT_THROW(MainActor::post([] {}), NoMainActorError);
    EXPECT_THROW(MainActor::call([] { return 1; }), NoMainActorError);
    bool ran = false;
    EXPECT_FALSE(MainActor::tryPost([&] { ran = true; })) << "dropped, not thrown";
    auto loop = std::make_shared<RunLoop>();
    MainActor::install(loop);
    EXPECT_TRUE(MainActor::tryPost([&] { ran = true; }));
    loop->runUntilIdle();
    MainActor::install(nullptr);
    EXPECT_TRUE(ran);
}

TEST(SerialQueue, RunsWorkInOrderOnItsOwnThread) {
    std::vector<int> order;
    std::thread::id worker;
    {
        SerialQueue queue("usb-watch");
        for (int i = 0; i < 50; ++i)
            queue.post([&, i] { order.push_back(i); });
        worker = queue.call([&] {
            EXPECT_TRUE(queue.isCurrent());
            // A call from the queue's own thread runs at once instead of waiting for itself.
            return queue.call([] { return std::this_thread::get_id(); });
        });
        EXPECT_FALSE(queue.isCurrent());
        EXPECT_THROW(queue.call([]() -> int { throw WorkError("failed"); }), WorkError);
        for (int i = 50; i < 100; ++i)
            queue.post([&, i] { order.push_back(i); });
    } // the work posted before the end still runs
    // The queue's destructor has waited for its thread to finish, so order is complete and can be
    // read without a lock.
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_NE(worker, std::this_thread::get_id());
}

TEST(SerialQueue, TimersRunOnTheQueueByItsClock) {
    auto clock = std::make_shared<ManualClock>();
    SerialQueue queue("timer", clock);
    std::promise<std::thread::id> fired;
    queue.startTimer(2000, false, [&] { fired.set_value(std::this_thread::get_id()); });
    // The queue's thread has to be asleep until the timer's deadline before the clock moves.
    ASSERT_TRUE(clock->awaitWaiters(1));
    clock->advance(2000);
    // Blocks in real time until the callback has run on the queue's thread.
    auto where = fired.get_future().get();
    EXPECT_EQ(where, queue.call([] { return std::this_thread::get_id(); }));
}
