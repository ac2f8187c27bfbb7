/*
 * Tests two ways to end work by cancelling it. A CancelScope runs steps and, with one cancel,
 * reaches those running and those started later; withTimeout sets an operation against a timer
 * and, when the limit passes, cancels the operation, waits for it to end and throws
 * TimeoutReached. The fixture puts a manual clock in place, so time stands still until a test
 * advances it. Tests call awaitWaiters before advance or cancel, so that the sleeper is already on
 * the clock by then. The last test uses real time.
 */
#include "Base/Error.h"
#include "Runtime/Blocking.h"
#include "Runtime/CancelScope.h"
#include "Runtime/ClockOverride.h"
#include "Runtime/ManualClock.h"
#include "Runtime/WithTimeout.h"
#include "SocketPair.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <latch>
#include <thread>

using namespace vantrel;

namespace {
VANTREL_ERROR(StepError);

class CancelScopeTest : public ::testing::Test {
protected:
    // Members are built in order of declaration, so clock has to stand above override, whose
    // initializer uses it.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    ClockOverride override{clock};
};

// A step that sleeps until it is cancelled.
int sleepForever() {
    // No test moves the manual clock this far, so a cancel is the only way out of the sleep.
    Task::sleep(Clock::never / 2);
    return 0;
}
} // namespace

TEST_F(CancelScopeTest, ACancelledScopeStartsEveryLaterStepCancelled) {
    CancelScope scope;
    scope.cancel();
    EXPECT_TRUE(scope.canceled());
    // A cancelled scope does not refuse the step: it runs with the cancel already set, and a step
    // that ends normally still gets its value back.
    EXPECT_TRUE(scope.run([] { return Task::isCancelled(); }));
    EXPECT_THROW(scope.run(sleepForever), CancellationError);
    // A bridged call runs its cancel action before its body starts.
    std::string order;
    EXPECT_THROW(scope.run([&] {
        return blocking([&] { order += "cancel "; },
                        [&] {
                            order += "body";
                            return 1;
                        });
    }),
                 CancellationError);
    EXPECT_EQ(order, "cancel body");
    EXPECT_TRUE(scope.runningIds().empty());
}

TEST_F(CancelScopeTest, CancelReachesEveryRunningStep) {
    CancelScope scope;
    auto a = Task::spawn([&] { return scope.run(sleepForever); });
    auto b = Task::spawn([&] { return scope.run(sleepForever); });
    // Both sleeps are on the clock, so both steps are inside run when the cancel comes.
    ASSERT_TRUE(clock->awaitWaiters(2));
    EXPECT_EQ(scope.runningIds().size(), 2u);
    scope.cancel();
    scope.cancel(); // again: changes nothing
    EXPECT_THROW(a.value(), CancellationError);
    EXPECT_THROW(b.value(), CancellationError);
    EXPECT_TRUE(scope.runningIds().empty());
    EXPECT_TRUE(scope.canceled());
}

TEST_F(CancelScopeTest, AValueAfterTheCancelIsReturnedUnchanged) {
    CancelScope scope;
    std::latch started(1);
    std::promise<void> release;
    auto waiter = Task::spawn([&] {
        return scope.run([&] {
            started.count_down();
            release.get_future().wait();
            // 7 comes back only if the step saw the cancel, so the check below proves two things:
            // the cancel arrived, and run passed the value on instead of throwing.
            return Task::isCancelled() ? 7 : -1;
        });
    });
    started.wait();
    scope.cancel();
    release.set_value();
    EXPECT_EQ(waiter.value(), 7);
}

TEST_F(CancelScopeTest, CancellingTheCallerCancelsTheStepButNotTheScope) {
    CancelScope scope;
    auto caller = Task::spawn([&] { return scope.run(sleepForever); });
    ASSERT_TRUE(clock->awaitWaiters(1));
    caller.cancel();
    EXPECT_THROW(caller.value(), CancellationError);
    EXPECT_FALSE(scope.canceled());
    // The scope stays usable after one caller was cancelled.
    EXPECT_EQ(scope.run([] { return 1; }), 1);
}

TEST_F(CancelScopeTest, IdsCountEveryRunFromZero) {
    CancelScope scope;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::latch firstStarted(1);
    auto first = Task::spawn([&] {
        return scope.run([&] {
            firstStarted.count_down();
            released.wait();
            return 0;
        });
    });
    // The first step now holds id 0 and keeps it until release is set, so the lists below do not
    // depend on timing.
    firstStarted.wait();
    EXPECT_EQ(scope.runningIds(), (std::vector<std::int64_t>{0}));
    EXPECT_EQ(scope.run([&] { return scope.runningIds(); }), (std::vector<std::int64_t>{0, 1}));
    release.set_value();
    first.value();
    // Both earlier steps have ended, yet this one gets 2: an id is not given out again.
    EXPECT_EQ(scope.run([&] { return scope.runningIds(); }), (std::vector<std::int64_t>{2}));
    EXPECT_THROW(scope.run([]() -> int { throw StepError("step"); }), StepError);
}

// `run` and `cancel` racing from two threads: whichever wins, no step escapes.
TEST_F(CancelScopeTest, NoStepEscapesACancelThatRacesItsStart) {
    // If the cancel wins, the step starts cancelled; if run wins, the cancel has to find the step
    // listed. A gap between the two would leave the step asleep on a clock that nobody moves, and
    // value() would hang.
    for (int round = 0; round < 300; ++round) {
        CancelScope scope;
        std::atomic<bool> go{false};
        auto runner = Task::spawn([&] {
            while (!go)
                std::this_thread::yield();
            return scope.run(sleepForever);
        });
        std::thread canceller([&] {
            go = true;
            scope.cancel();
        });
        canceller.join();
        ASSERT_THROW(runner.value(), CancellationError) << "round " << round;
    }
}

namespace {
// A bridged read that only the cancel action ends, with the error a closed link gives.
bool blockedRead(const SocketPair& pair, std::atomic<int>& cancels) {
    return blocking(
        [&] {
            ++cancels;
            pair.shut();
        },
        [&] { return pair.readOrThrow() >= 0; });
}
} // namespace

TEST_F(CancelScopeTest, TimeoutGivesTheOperationsOutcomeWhenItEndsFirst) {
    EXPECT_EQ(withTimeout(100, [] { return 5; }), 5);
    EXPECT_THROW(withTimeout(100, []() -> int { throw StepError("refused"); }), StepError);
    EXPECT_NO_THROW(withTimeout(100, [] {}));
    // The timer has ended too: nothing sleeps on the clock any more.
    EXPECT_EQ(clock->waiters(), 0u);
}

TEST_F(CancelScopeTest, TimeoutCancelsABlockedOperationWhenTheLimitPasses) {
    SocketPair pair;
    std::atomic<int> cancels{0};
    auto limited = Task::spawn([&] { return withTimeout(8000, [&] { return blockedRead(pair, cancels); }); });
    // The read blocks on the socket and not on the clock, so the single waiter is the timer.
    ASSERT_TRUE(clock->awaitWaiters(1));
    // One millisecond short of 8000 must not fire; the next one reaches the limit exactly.
    clock->advance(7999);
    EXPECT_EQ(cancels, 0);
    clock->advance(1);
    EXPECT_THROW(limited.value(), TimeoutReached);
    EXPECT_EQ(cancels, 1);
}

TEST_F(CancelScopeTest, TimeoutOfZeroOrLessFiresAtOnce) {
    // Nobody advances the clock here, so a limit that was waited for, or a lowest value that
    // wrapped round to a far deadline, would leave the test hanging.
    for (std::int64_t limit : {std::int64_t{0}, std::int64_t{-5}, std::numeric_limits<std::int64_t>::min()}) {
        SocketPair pair;
        std::atomic<int> cancels{0};
        EXPECT_THROW(withTimeout(limit, [&] { return blockedRead(pair, cancels); }), TimeoutReached);
        EXPECT_EQ(cancels, 1);
    }
}

TEST_F(CancelScopeTest, TimeoutWaitsForAnOperationThatIgnoresCancellation) {
    std::promise<void> cancelled;
    std::promise<void> release;
    auto limited = Task::spawn([&] {
        return withTimeout(100, [&] {
            // The handler only reports the cancel. The body goes on until release is set, so
            // nothing but the test can end it.
            return withCancellationHandler([&] { cancelled.set_value(); },
                                           [&] {
                                               release.get_future().wait();
                                               return 1;
                                           });
        });
    });
    ASSERT_TRUE(clock->awaitWaiters(1));
    clock->advance(100);
    cancelled.get_future().wait();
    // The limit has passed and the operation has been told, but withTimeout may not return yet:
    // the body still uses variables that it holds by reference. Its 1 is dropped in the end for
    // TimeoutReached.
    EXPECT_FALSE(limited.isFinished());
    release.set_value();
    EXPECT_THROW(limited.value(), TimeoutReached);
}

TEST_F(CancelScopeTest, CancellingTheCallerOfATimeoutEndsItWithTheTimersCancellation) {
    std::promise<void> release;
    std::latch blocked(1);
    auto limited = Task::spawn([&] {
        return withTimeout(8000, [&] {
            // With an empty action the cancel cannot end the body, so the test alone decides when
            // the operation returns.
            return blocking([] {},
                            [&] {
                                blocked.count_down();
                                release.get_future().wait();
                                return true;
                            });
        });
    });
    blocked.wait();
    ASSERT_TRUE(clock->awaitWaiters(1));
    limited.cancel();
    // The timer ends first; the operation ends only when released.
    while (clock->waiters() != 0)
        std::this_thread::yield();
    release.set_value();
    // The timer was cancelled and did not run out, so the outcome is CancellationError and not
    // TimeoutReached, even though the body returned true.
    EXPECT_THROW(limited.value(), CancellationError);
}

// Without the fixture there is no manual clock, so the 20 ms really pass.
TEST(WithTimeoutOnTheSystemClock, ABlockedReadEndsWithTimeoutReached) {
    SocketPair pair;
    std::atomic<int> cancels{0};
    EXPECT_THROW(withTimeout(20, [&] { return blockedRead(pair, cancels); }), TimeoutReached);
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(TimeoutReached().description(), "TimeoutReached()");
}
