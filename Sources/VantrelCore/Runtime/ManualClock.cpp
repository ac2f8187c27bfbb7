/*
 * Both readings come from one number: `now_` is the monotonic time, and the wall time is `now_`
 * plus an offset, all under one mutex. A single condition variable serves two groups: threads in
 * `waitUntil` wait for time to move, and `awaitWaiters` waits for such threads to arrive.
 */
#include "Runtime/ManualClock.h"

#include <chrono>

namespace vantrel {

ManualClock::ManualClock(std::int64_t monotonicMs, std::int64_t wallMs)
    : now_(monotonicMs), wallOffset_(wallMs - monotonicMs) {}

std::int64_t ManualClock::monotonicMs() const {
    std::lock_guard lock(mutex_);
    return now_;
}

std::int64_t ManualClock::wallMs() const {
    std::lock_guard lock(mutex_);
    return now_ + wallOffset_;
}

bool ManualClock::waitUntil(std::int64_t deadlineMs, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    // Tested before the jump below, so a wait already cancelled does not move the clock.
    if (stop.stop_requested())
        return false;
    // A wait for `never` has no time to jump to, so it blocks until its token is stopped.
    if (autoAdvance_ && deadlineMs != never && deadlineMs > now_) {
        now_ = deadlineMs;
        changed_.notify_all();
        return true;
    }
    ++waiters_;
    changed_.notify_all();
    bool due = changed_.wait(lock, stop, [&] { return now_ >= deadlineMs; });
    --waiters_;
    return due && !stop.stop_requested();
}

void ManualClock::advance(std::int64_t ms) {
    {
        std::lock_guard lock(mutex_);
        // A negative step counts as zero, so the monotonic time cannot go back.
        now_ = saturatingAdd(now_, ms > 0 ? ms : 0);
    }
    changed_.notify_all();
}

void ManualClock::setWallMs(std::int64_t wallMs) {
    std::lock_guard lock(mutex_);
    wallOffset_ = wallMs - now_;
}

void ManualClock::setAutoAdvance(bool on) {
    {
        std::lock_guard lock(mutex_);
        autoAdvance_ = on;
    }
    changed_.notify_all();
}

std::size_t ManualClock::waiters() const {
    std::lock_guard lock(mutex_);
    return waiters_;
}

bool ManualClock::awaitWaiters(std::size_t count, std::int64_t realTimeoutMs) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(realTimeoutMs),
                             [&] { return waiters_ >= count; });
}

} // namespace vantrel
