// A clock that moves only when a test moves it.
#pragma once

#include "Runtime/Clock.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace vantrel {

// Time stands still until `advance()`; waits end as soon as the time they wait
// for has come. With `autoAdvance`, every wait jumps the clock straight to its
// deadline, so code that sleeps runs at full speed without a test driving it.
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::int64_t monotonicMs = 0, std::int64_t wallMs = 1'700'000'000'000);

    std::int64_t monotonicMs() const override;
    std::int64_t wallMs() const override;
    bool waitUntil(std::int64_t deadlineMs, std::stop_token stop) override;

    // Moves both clocks forward by `ms` and wakes every wait that is due.
    void advance(std::int64_t ms);
    // Sets the wall clock; the monotonic clock does not move.
    void setWallMs(std::int64_t wallMs);
    void setAutoAdvance(bool on);

    // How many threads wait on this clock right now.
    std::size_t waiters() const;
    // Blocks until at least `count` threads wait on this clock. Gives up (false)
    // after `realTimeoutMs` of real time, so a broken test fails instead of hanging.
    bool awaitWaiters(std::size_t count, std::int64_t realTimeoutMs = 10'000) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable_any changed_;
    std::int64_t now_;
    std::int64_t wallOffset_;
    std::size_t waiters_ = 0;
    bool autoAdvance_ = false;
};

} // namespace vantrel
