/*
 * Events set or clear two flags, ownership and the failure pin, and each event drops a running
 * deadline. A tick then weighs those flags with what the caller reports of the window, and it
 * alone arms the deadline and ends it with a hide. The caller must carry out a show answer before
 * its next tick, because a tick that still finds the window elsewhere gives ownership up.
 */
#include "StatusLogic/StatusWindowPolicy.h"

namespace vantrel {

WindowAction StatusWindowPolicy::jobStarted(WindowPlace place) {
    deadline_.reset();
    if (place == WindowPlace::shown)
        return WindowAction::nothing; // the user's window stays the user's
    driverOwned_ = true;
    return WindowAction::showPassive;
}

WindowAction StatusWindowPolicy::needsPerson(WindowPlace place, bool failed) {
    deadline_.reset();
    if (failed)
        failurePinned_ = true;
    // A window already on screen keeps its owner, so one the user opened is not handed to the
    // countdown.
    if (place != WindowPlace::shown)
        driverOwned_ = true;
    return WindowAction::showActive;
}

void StatusWindowPolicy::userTouched() {
    driverOwned_ = false;
    deadline_.reset();
}

void StatusWindowPolicy::userHid() {
    driverOwned_ = false;
    failurePinned_ = false;
    deadline_.reset();
}

WindowAction StatusWindowPolicy::tick(std::int64_t nowMs, WindowPlace place, bool jobsActive,
                                      bool onStatusTab, bool mouseOver) {
    if (place != WindowPlace::shown) {
        if (driverOwned_) {
            driverOwned_ = false;
            failurePinned_ = false;
            deadline_.reset();
        }
        return WindowAction::nothing;
    }
    bool mayCount = driverOwned_ && onStatusTab && !jobsActive && !failurePinned_;
    if (!mayCount) {
        deadline_.reset(); // an interrupted countdown starts again from the full length
        return WindowAction::nothing;
    }
    // The first tick that may count only arms the deadline: armed at 10000 it is 12000, so a tick
    // at 11750 does nothing and one at 12000 hides.
    if (!deadline_ || mouseOver) {
        deadline_ = nowMs + hideAfterMs;
        return WindowAction::nothing;
    }
    if (nowMs < *deadline_)
        return WindowAction::nothing;
    driverOwned_ = false;
    deadline_.reset();
    return WindowAction::returnToTray;
}

std::optional<std::int64_t> StatusWindowPolicy::secondsLeft(std::int64_t nowMs) const {
    if (!deadline_)
        return std::nullopt;
    std::int64_t leftMs = *deadline_ - nowMs;
    if (leftMs <= 0)
        return 0;
    // Adding 999 rounds up: 1001 ms reads 2, 1000 ms reads 1.
    return (leftMs + 999) / 1000;
}

} // namespace vantrel
