/*
 * Runs the rules for when a status window shows itself and when it goes back to the tray. Times
 * are plain millisecond numbers passed in by hand, so nothing here waits or opens a real window. A
 * job start or a need for a person can answer with a show action and make the policy own the
 * window. Later ticks start, restart or end a two second countdown held inside the policy, which
 * secondsLeft reads. A touch by the user, a hide or a minimised window ends that ownership, and
 * from then on ticks answer nothing.
 */
#include "StatusLogic/StatusWindowPolicy.h"

#include <gtest/gtest.h>

using namespace vantrel;

namespace {

constexpr auto shown = WindowPlace::shown;

// A window the policy showed, on the status tab, with no job active and the mouse away.
struct Idle {
    StatusWindowPolicy policy;
    Idle() { EXPECT_EQ(policy.jobStarted(WindowPlace::tray), WindowAction::showPassive); }
    WindowAction tick(std::int64_t now, bool mouseOver = false, bool onStatusTab = true,
                      bool jobsActive = false) {
        // The order differs from the helper's own: the policy takes the active jobs first and the
        // mouse last, and both are bool, so a swap would still compile.
        return policy.tick(now, shown, jobsActive, onStatusTab, mouseOver);
    }
};

} // namespace

TEST(StatusWindowPolicy, CountsDownTwoSecondsThenReturnsToTheTray) {
    Idle w;
    EXPECT_EQ(w.tick(10'000), WindowAction::nothing);
    EXPECT_EQ(w.policy.secondsLeft(10'000), 2);
    // Part seconds round up: the deadline is 12'000, so 1'200 ms left reads 2 and 10 ms left reads
    // 1.
    EXPECT_EQ(w.policy.secondsLeft(10'800), 2); // 1.2 s left
    EXPECT_EQ(w.policy.secondsLeft(11'990), 1); // 0.01 s left
    EXPECT_EQ(w.tick(11'999), WindowAction::nothing);
    // Reading past the deadline gives 0 and leaves the countdown in place; the tick at 12'000 is
    // what ends it.
    EXPECT_EQ(w.policy.secondsLeft(12'500), 0); // after the deadline
    EXPECT_EQ(w.tick(12'000), WindowAction::returnToTray);
    EXPECT_FALSE(w.policy.driverOwned());
    EXPECT_EQ(w.policy.secondsLeft(12'000), std::nullopt);
    EXPECT_EQ(w.tick(20'000), WindowAction::nothing); // the user's window now
}

TEST(StatusWindowPolicy, TheMouseOverTheWindowStartsTheCountdownOver) {
    Idle w;
    w.tick(0);
    // The last tick with the mouse over is at 10'000, which moves the deadline to 12'000.
    for (std::int64_t t = 250; t <= 10'000; t += 250) {
        EXPECT_EQ(w.tick(t, true), WindowAction::nothing);
        EXPECT_EQ(w.policy.secondsLeft(t), 2);
    }
    EXPECT_EQ(w.tick(11'999), WindowAction::nothing);
    EXPECT_EQ(w.tick(12'000), WindowAction::returnToTray);
}

TEST(StatusWindowPolicy, AnInterruptedCountdownStartsAgainFromTheFullLength) {
    struct Case {
        const char* what;
        bool onStatusTab, jobsActive;
    } cases[] = {{"another tab", false, false}, {"a job became active", true, true}};
    for (const auto& c : cases) {
        Idle w;
        w.tick(0);
        // The countdown from 0 would have ended at 2'000. This tick drops it, and the next
        // undisturbed one at 1'750 sets a new deadline of 3'750.
        EXPECT_EQ(w.tick(1'500, false, c.onStatusTab, c.jobsActive), WindowAction::nothing) << c.what;
        EXPECT_EQ(w.policy.secondsLeft(1'500), std::nullopt) << c.what;
        EXPECT_EQ(w.tick(1'750), WindowAction::nothing) << c.what; // fresh 2 s from here
        EXPECT_EQ(w.tick(3'500), WindowAction::nothing) << c.what;
        EXPECT_EQ(w.tick(3'750), WindowAction::returnToTray) << c.what;
    }
}

TEST(StatusWindowPolicy, AWindowTheUserOpenedIsNeverHidden) {
    StatusWindowPolicy policy;
    policy.userTouched();
    EXPECT_EQ(policy.jobStarted(shown), WindowAction::nothing);
    for (std::int64_t t = 0; t < 60'000; t += 250)
        ASSERT_EQ(policy.tick(t, shown, false, true, false), WindowAction::nothing);
    EXPECT_FALSE(policy.driverOwned());
}

TEST(StatusWindowPolicy, UserTouchDuringACountdownStopsItForGood) {
    Idle w;
    w.tick(0);
    w.policy.userTouched();
    EXPECT_EQ(w.policy.secondsLeft(100), std::nullopt);
    for (std::int64_t t = 250; t < 30'000; t += 250)
        ASSERT_EQ(w.tick(t), WindowAction::nothing);
}

TEST(StatusWindowPolicy, AFailureStaysPinnedUntilTheUserHidesTheWindow) {
    for (auto place : {WindowPlace::tray, WindowPlace::taskbar, WindowPlace::shown})
        EXPECT_EQ(StatusWindowPolicy().needsPerson(place, false), WindowAction::showActive);

    StatusWindowPolicy policy;
    // The window came from the tray, so the policy owns it as well as pinning it; the pin is what
    // holds off the countdown in the ticks below.
    EXPECT_EQ(policy.needsPerson(WindowPlace::tray, true), WindowAction::showActive);
    EXPECT_TRUE(policy.failurePinned());
    EXPECT_TRUE(policy.driverOwned());
    for (std::int64_t t = 0; t < 10'000; t += 250)
        ASSERT_EQ(policy.tick(t, shown, false, true, false), WindowAction::nothing);
    EXPECT_EQ(policy.secondsLeft(10'000), std::nullopt);
    policy.userHid();
    EXPECT_FALSE(policy.failurePinned());
    EXPECT_FALSE(policy.driverOwned());

    // Pinned on a window the user had open: the policy never owns it.
    StatusWindowPolicy open;
    // Ownership follows from the place passed in: the window is already shown, so only the pin is
    // set.
    open.needsPerson(shown, true);
    EXPECT_TRUE(open.failurePinned());
    EXPECT_FALSE(open.driverOwned());
}

TEST(StatusWindowPolicy, AMinimisedDriverWindowForgetsEverything) {
    StatusWindowPolicy policy;
    policy.needsPerson(WindowPlace::tray, true);
    // Finding its window on the taskbar, the tick gives up both the ownership and the pin, so the
    // later ticks with the window shown have nothing to count down.
    EXPECT_EQ(policy.tick(0, WindowPlace::taskbar, false, true, false), WindowAction::nothing);
    EXPECT_FALSE(policy.driverOwned());
    EXPECT_FALSE(policy.failurePinned());
    // Restored by the user: no countdown.
    for (std::int64_t t = 250; t < 10'000; t += 250)
        ASSERT_EQ(policy.tick(t, shown, false, true, false), WindowAction::nothing);
    EXPECT_EQ(policy.secondsLeft(10'000), std::nullopt);
}
