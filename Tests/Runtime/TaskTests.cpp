/*
 * Checks how tasks deliver results and errors, sleep, and react to cancellation, alone and in
 * groups. Sleeps follow a manual clock, so time passes only when a test advances it, and promises
 * and latches fix the order between the test thread and the tasks. A typical test spawns a task,
 * waits until it has reached a known point, cancels it or advances the clock, and then calls
 * value(), which waits for the end and returns the result or rethrows the error.
 */
#include "Base/Error.h"
#include "Runtime/ClockOverride.h"
#include "Runtime/ManualClock.h"
#include "Runtime/Task.h"
#include "Runtime/TaskGroup.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <latch>
#include <memory>
#include <string>
#include <thread>

using namespace vantrel;

namespace {
// An error type of the tests' own, so that a body's failure is not confused with a
// CancellationError.
VANTREL_ERROR(TestError);

class TaskTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Must stay below clock: it is initialised from it, and is destroyed before it.
    ClockOverride override{clock};
};
} // namespace

TEST_F(TaskTest, ValueErrorAndNothing) {
    EXPECT_EQ(Task::spawn([] { return std::string("done"); }).value(), "done");
    EXPECT_THROW(Task::spawn([]() -> int { throw TestError("broken"); }).value(), TestError);
    std::atomic<bool> ran{false};
    // value() on a void task serves as the wait, so ran is set before it is read.
    Task::spawn([&] { ran = true; }).value();
    EXPECT_TRUE(ran);
    // A move-only result and a move-only function.
    auto owned = std::make_unique<int>(3);
    EXPECT_EQ(*Task::spawn([p = std::move(owned)]() mutable { return std::move(p); }).value(), 3);
}

TEST_F(TaskTest, OutsideATaskNothingIsEverCancelled) {
    EXPECT_FALSE(Task::isCancelled());
    EXPECT_NO_THROW(Task::checkCancellation());
    int actions = 0;
    // With no task around it the handler is never called, and the body's result passes straight
    // through.
    EXPECT_EQ(withCancellationHandler([&] { ++actions; }, [] { return 4; }), 4);
    EXPECT_EQ(actions, 0);
}

TEST_F(TaskTest, SleepFollowsTheClockAndEndsAtOnceWhenCancelled) {
    auto sleeper = Task::spawn([] {
        Task::sleep(std::int64_t{30} * 60 * 1000);
        return Task::isCancelled();
    });
    // The sleeper has to be waiting before the clock moves; otherwise its 30 minutes would count
    // from the later time and the steps below would not wake it.
    ASSERT_TRUE(clock->awaitWaiters(1));
    // Stops at 1,799,999 of 1,800,000 ms, so the single millisecond added next is what ends the
    // sleep.
    clock->advance(std::int64_t{30} * 60 * 1000 - 1);
    EXPECT_FALSE(sleeper.isFinished());
    clock->advance(1);
    EXPECT_FALSE(sleeper.value());

    auto cancelled = Task::spawn([] { Task::sleep(90'000); });
    ASSERT_TRUE(clock->awaitWaiters(1));
    // The clock is not advanced for this sleeper, so only the cancel can end its 90 seconds.
    cancelled.cancel();
    EXPECT_THROW(cancelled.value(), CancellationError);

    // Cancelled before it sleeps, even for no time at all.
    std::promise<void> go;
    // The body waits for go, which is set after the cancel, so each check in it meets a task that
    // is already cancelled.
    auto early = Task::spawn([&] {
        go.get_future().wait();
        EXPECT_TRUE(Task::isCancelled());
        EXPECT_THROW(Task::checkCancellation(), CancellationError);
        Task::sleep(0);
    });
    early.cancel();
    go.set_value();
    EXPECT_THROW(early.value(), CancellationError);
}

TEST_F(TaskTest, ASpawnedTaskIsNotAChildOfItsSpawner) {
    std::promise<TaskHandle<void>> inner;
    auto outer = Task::spawn([&] {
        auto handle = Task::spawn([] { Task::sleep(1000); });
        inner.set_value(handle);
        Task::sleep(1'000'000);
    });
    auto innerHandle = inner.get_future().get();
    // Both the inner and the outer sleep must be registered, so the cancel hits a sleeping outer
    // task and the later advance of 1000 reaches the inner one.
    ASSERT_TRUE(clock->awaitWaiters(2));
    outer.cancel();
    EXPECT_THROW(outer.value(), CancellationError);
    EXPECT_FALSE(innerHandle.isCancelled());
    clock->advance(1000);
    EXPECT_NO_THROW(innerHandle.value());
}

TEST_F(TaskTest, CancellationHandlerRunsOnceOrAtOnce) {
    // Registered while running: cancelled twice, the handler runs once, on the canceller's thread.
    std::atomic<int> actions{0};
    std::thread::id actionThread;
    std::latch registered(1);
    auto task = Task::spawn([&] {
        return withCancellationHandler(
            [&] {
                actionThread = std::this_thread::get_id();
                ++actions;
            },
            [&] {
                // Counted down inside the body, when the handler is already registered, so the
                // cancel cannot come too early.
                registered.count_down();
                Task::sleep(1'000'000);
                return 1;
            });
    });
    registered.wait();
    task.cancel();
    task.cancel();
    EXPECT_THROW(task.value(), CancellationError);
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(actionThread, std::this_thread::get_id());

    // Already cancelled: the handler runs before the body, and the body still runs.
    std::promise<void> go;
    std::string order;
    auto late = Task::spawn([&] {
        go.get_future().wait();
        withCancellationHandler([&] { order += "cancel "; }, [&] { order += "body"; });
    });
    late.cancel();
    go.set_value();
    // Does not throw although the task was cancelled: nothing in its body sleeps or checks for
    // cancellation.
    late.value();
    EXPECT_EQ(order, "cancel body");

    // Removed when the body ends: a later cancel does not call it.
    int after = 0;
    // Two promises bracket the cancel: bodyDone says the handler's scope has been left, and
    // cancelDone keeps the task running until the cancel has been made.
    std::promise<void> bodyDone;
    std::promise<void> cancelDone;
    auto finished = Task::spawn([&] {
        withCancellationHandler([&] { ++after; }, [] {});
        bodyDone.set_value();
        cancelDone.get_future().wait();
    });
    bodyDone.get_future().wait();
    finished.cancel();
    cancelDone.set_value();
    finished.value();
    EXPECT_EQ(after, 0);
}

TEST_F(TaskTest, GroupHandsOutOutcomesInTheOrderTheChildrenEnd) {
    std::promise<void> releaseFirst, releaseSecond;
    auto first = releaseFirst.get_future().share();
    auto second = releaseSecond.get_future().share();
    TaskGroup<int> group;
    group.add([first] {
        first.wait();
        return 1;
    });
    group.add([second]() -> int {
        second.wait();
        throw TestError("second");
    });
    group.add([] { return 3; });
    // The other two children are still blocked, so 3 is the only outcome that can be ready.
    EXPECT_EQ(group.next(), 3);
    releaseSecond.set_value();
    // A child's error is handed out as one outcome and does not end the group: the first child's 1
    // still follows.
    EXPECT_THROW(group.next(), TestError);
    releaseFirst.set_value();
    EXPECT_EQ(group.next(), 1);
    EXPECT_EQ(group.next(), std::nullopt);
}

TEST_F(TaskTest, GroupChildrenFollowTheParentsCancellation) {
    std::latch sleeping(1);
    std::promise<void> parentCancelled;
    auto parent = Task::spawn([&] {
        TaskGroup<int> group;
        group.add([] {
            Task::sleep(1'000'000);
            return 1;
        });
        sleeping.count_down();
        // Holds the parent back until it has been cancelled, so next() is not called before that.
        parentCancelled.get_future().wait();
        EXPECT_THROW(group.next(), CancellationError);
        // A child added after the cancellation starts cancelled.
        group.add([] { return Task::isCancelled() ? 2 : 0; });
        // A cancelled parent can still collect outcomes: the late child yields 2, which becomes
        // the parent's own value.
        return *group.next();
    });
    sleeping.wait();
    ASSERT_TRUE(clock->awaitWaiters(1));
    parent.cancel();
    parentCancelled.set_value();
    EXPECT_EQ(parent.value(), 2);
}

TEST_F(TaskTest, LeavingAGroupWaitsForItsChildrenAndCancelsThemOnAnError) {
    std::atomic<int> ended{0};
    {
        TaskGroup<int> group;
        group.add([&] {
            Task::sleep(500);
            ++ended;
            return 0;
        });
        ASSERT_TRUE(clock->awaitWaiters(1));
        clock->advance(500);
    }
    // The group was left without calling next(), so a count of 1 shows that leaving waited, and
    // that the sleep ended by the clock: a cancelled one would have skipped the increment.
    EXPECT_EQ(ended, 1);

    std::atomic<bool> childCancelled{false};
    try {
        TaskGroup<int> group;
        group.add([&] {
            try {
                Task::sleep(1'000'000);
            } catch (const CancellationError&) {
                childCancelled = true;
            }
            return 0;
        });
        EXPECT_TRUE(clock->awaitWaiters(1));
        // Unwinding destroys the group, which cancels the sleeping child and waits for it, so the
        // flag is set before the outer catch is entered.
        throw TestError("leave");
    } catch (const TestError&) {
    }
    EXPECT_TRUE(childCancelled);
}
