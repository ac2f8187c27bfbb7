/*
 * Fixes the rules for waiting on a clock: a wait answers true when its time is reached and false
 * when its stop token fires. The manual clock is moved by advance or, with auto-advance, by the
 * waits themselves, and its wall time can be set without touching the monotonic time. Waiters on
 * other threads must be on the clock before it is moved or stopped.
 */
#include "Runtime/Clock.h"
#include "Runtime/ManualClock.h"

#include <ctime>
#include <gtest/gtest.h>
#include <limits>
#include <thread>

using namespace vantrel;

TEST(ManualClock, WaitsEndWhenTheClockReachesThemOrTheyAreStopped) {
    ManualClock clock(1000, 5000);
    // The clock starts at 1000, so this deadline is already reached and nobody has to advance it.
    EXPECT_TRUE(clock.waitUntil(1000, {}));
    EXPECT_TRUE(clock.waitFor(0, {}));

    bool reached = false;
    std::thread waiter([&] { reached = clock.waitFor(90'000, {}); });
    ASSERT_TRUE(clock.awaitWaiters(1));
    clock.advance(60'000);
    clock.advance(30'000);
    waiter.join();
    EXPECT_TRUE(reached);
    // Both readings move by the same 60'000 + 30'000: from 1000 to 91'000 and from 5000 to 95'000.
    EXPECT_EQ(clock.monotonicMs(), 91'000);
    EXPECT_EQ(clock.wallMs(), 95'000);
    clock.setWallMs(1);
    EXPECT_EQ(clock.wallMs(), 1);
    EXPECT_EQ(clock.monotonicMs(), 91'000);

    std::stop_source stop;
    bool stoppedResult = true;
    std::thread stopped([&] { stoppedResult = clock.waitUntil(Clock::never, stop.get_token()); });
    ASSERT_TRUE(clock.awaitWaiters(1));
    stop.request_stop();
    stopped.join();
    EXPECT_FALSE(stoppedResult);
    // A requested stop wins over a deadline that is already reached; the same wait without a stop
    // answered true above.
    EXPECT_FALSE(clock.waitFor(0, stop.get_token()));
    EXPECT_EQ(clock.waiters(), 0u);
}

TEST(ManualClock, AutoAdvanceJumpsToEachDeadline) {
    ManualClock clock;
    clock.setAutoAdvance(true);
    EXPECT_TRUE(clock.waitFor(std::int64_t{30} * 60 * 1000, {}));
    EXPECT_TRUE(clock.waitFor(2000, {}));
    EXPECT_EQ(clock.monotonicMs(), std::int64_t{30} * 60 * 1000 + 2000);
}

TEST(SystemClock, ReadsTheSystemTimeAndStopsWaitsAtOnce) {
    auto clock = Clock::system();
    auto wall = clock->wallMs();
    EXPECT_LT(std::abs(wall / 1000 - static_cast<std::int64_t>(std::time(nullptr))), 5);
    auto before = clock->monotonicMs();
    EXPECT_TRUE(clock->waitFor(2, {}));
    EXPECT_GE(clock->monotonicMs(), before + 2);

    std::stop_source stop;
    std::thread stopper([&] { stop.request_stop(); });
    EXPECT_FALSE(clock->waitUntil(Clock::never, stop.get_token()));
    stopper.join();
}

TEST(Clock, SaturatingAddHoldsAtTheEnds) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::int64_t a, b, sum;
    } cases[] = {{1, 2, 3}, {max, 1, max}, {max - 1, max, max}, {min, -1, min}, {-5, 3, -2}};
    // max - 1 + max would overflow and is held at max, while -5 + 3 is in range and stays -2.
    for (const auto& c : cases)
        EXPECT_EQ(saturatingAdd(c.a, c.b), c.sum) << c.a << " + " << c.b;
}
