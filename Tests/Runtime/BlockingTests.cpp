/*
 * Exercises blocking, which takes a cancel action and a body, runs the body on a thread of its own
 * and waits for it, so that a cancel can break a blocked call through the action. The outcome
 * rules are fixed here: an error from the body wins over a cancel, a plain return after a cancel
 * turns into CancellationError, and the action runs at most once. Promises put body and cancel in
 * a known order, except in the last test, which leaves the order to chance.
 */
#include "Base/Error.h"
#include "Runtime/Blocking.h"
#include "Runtime/Task.h"
#include "SocketPair.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <random>
#include <thread>

using namespace vantrel;

namespace {

// Busy-waits a little, so that two threads meet at varying moments.
void spin(int rounds) {
    // The fence is a compiler barrier, which keeps the otherwise empty loop from being optimised
    // away.
    for (int i = 0; i < rounds; ++i)
        std::atomic_signal_fence(std::memory_order_seq_cst);
}

} // namespace

TEST(Blocking, ValueAndErrorPassThroughWithoutCancellation) {
    std::atomic<int> cancels{0};
    auto onCancel = [&] { ++cancels; };
    // In a task and outside any task alike.
    EXPECT_EQ(Task::spawn([&] { return blocking(onCancel, [] { return 5; }); }).value(), 5);
    EXPECT_EQ(blocking(onCancel, [] { return 5; }), 5);
    EXPECT_THROW(
        Task::spawn([&] { return blocking(onCancel, []() -> int { throw TimeoutError(); }); }).value(),
        TimeoutError);
    EXPECT_NO_THROW(blocking(onCancel, [] {}));
    EXPECT_EQ(cancels, 0);
}

TEST(Blocking, BodyRunsOnAFreshThreadWithAOneMebibyteStack) {
    auto caller = std::this_thread::get_id();
    // Both values are read inside the body, so they describe the thread that ran it and not the
    // caller.
    auto [stack, thread] =
        blocking([] {}, [] { return std::pair(Thread::currentStackSize(), std::this_thread::get_id()); });
    EXPECT_EQ(stack, 1048576u);
    EXPECT_NE(thread, caller);
}

TEST(Blocking, CancelWhileBlockedClosesTheSocketOnTheCancellingThread) {
    struct Case {
        const char* name;
        bool bodyThrows;
    } cases[] = {{"body fails after the close", true}, {"body returns after the close", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair pair;
        std::promise<void> entered;
        std::atomic<int> cancels{0};
        std::thread::id cancelThread;
        auto task = Task::spawn([&] {
            return blocking(
                [&] {
                    cancelThread = std::this_thread::get_id();
                    ++cancels;
                    pair.shut();
                },
                [&] {
                    entered.set_value();
                    try {
                        return pair.readOrThrow();
                    } catch (const TransportError&) {
                        if (c.bodyThrows)
                            throw;
                        // This body swallows the error of the closed socket. Its 42 is still
                        // dropped, because the task was cancelled meanwhile.
                        return 42;
                    }
                });
        });
        // Once this returns the body has begun, so the cancel meets a call in progress and not one
        // that has yet to start.
        entered.get_future().wait();
        task.cancel();
        // The action runs inside cancel(), so this very thread wrote cancelThread and can read it
        // without a lock.
        EXPECT_EQ(cancelThread, std::this_thread::get_id());
        if (c.bodyThrows) {
            EXPECT_THROW(task.value(), TransportError);
        } else {
            EXPECT_THROW(task.value(), CancellationError);
        }
        EXPECT_EQ(cancels, 1);
    }
}

TEST(Blocking, TaskCancelledBeforeTheCallRunsTheActionFirstAndStillRunsTheBody) {
    std::promise<void> cancelled;
    std::atomic<int> step{0};
    int actionStep = -1, bodyStep = -1;
    auto task = Task::spawn([&] {
        // Holds the task back until cancel() has returned, so blocking starts in a task that is
        // already cancelled.
        cancelled.get_future().wait();
        return blocking([&] { actionStep = step++; },
                        [&] {
                            bodyStep = step++;
                            return 1;
                        });
    });
    task.cancel();
    cancelled.set_value();
    EXPECT_THROW(task.value(), CancellationError);
    // step hands out 0 to whichever runs first, then 1. The body runs even though its result is
    // bound to be dropped.
    EXPECT_EQ(actionStep, 0);
    EXPECT_EQ(bodyStep, 1);
}

// Cancels at a random moment around the body's return, many times over: the action
// runs at most once, and a value survives only when no cancel action ran.
TEST(Blocking, CancelRacingTheReturnRunsTheActionAtMostOnce) {
    // The fixed seed repeats the spin lengths from run to run; the meeting of the threads still
    // varies.
    std::mt19937 random(20260416);
    for (int round = 0; round < 1000; ++round) {
        bool bodyThrows = round % 3 == 0;
        int spinBody = static_cast<int>(random() % 2000);
        int spinCancel = static_cast<int>(random() % 2000);
        std::atomic<int> cancels{0};
        std::atomic<bool> go{false};
        auto task = Task::spawn([&] {
            return blocking([&] { ++cancels; },
                            [&]() -> int {
                                while (!go)
                                    std::this_thread::yield();
                                spin(spinBody);
                                if (bodyThrows)
                                    throw TransportError("read failed");
                                return 7;
                            });
        });
        std::thread canceller([&] {
            go = true;
            spin(spinCancel);
            task.cancel();
            // The second cancel has to find the action already run or the body already done, and
            // must not run the action again.
            task.cancel();
        });
        try {
            int value = task.value();
            EXPECT_EQ(value, 7);
            EXPECT_FALSE(bodyThrows);
            EXPECT_EQ(cancels, 0) << "a value came back although the cancel action ran";
        } catch (const TransportError&) {
            EXPECT_TRUE(bodyThrows);
        } catch (const CancellationError&) {
            // A throwing body must surface as TransportError even when the cancel came first, so
            // this outcome belongs to the returning rounds.
            EXPECT_FALSE(bodyThrows);
        }
        // The canceller refers to this round's locals, so it has to end before they do. After the
        // join the count is final as well.
        canceller.join();
        ASSERT_LE(cancels, 1) << "round " << round;
    }
}
