/*
 * Reads time and waits on the standard clocks, and holds the one clock that the process shares.
 * `waitFor` turns a span into a monotonic deadline and passes it to the virtual `waitUntil`, so an
 * installed clock decides how the wait passes. A sum too large for the range becomes `never`,
 * which the system clock treats as a wait for the stop alone.
 */
#include "Runtime/Clock.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vantrel {

namespace {

class SystemClock final : public Clock {
public:
    std::int64_t monotonicMs() const override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }

    std::int64_t wallMs() const override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    }

    bool waitUntil(std::int64_t deadlineMs, std::stop_token stop) override {
        // Each wait has its own mutex and condition: nothing but `stop` ever wakes it.
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        // Beyond a century the nanosecond clock would overflow: wait for the stop alone.
        constexpr std::int64_t century = 100LL * 365 * 24 * 3600 * 1000;
        if (deadlineMs == never || deadlineMs - monotonicMs() > century) {
            wake.wait(lock, stop, [] { return false; });
            return false;
        }
        auto deadline = std::chrono::steady_clock::time_point(std::chrono::milliseconds(deadlineMs));
        // The predicate stays false, so a spurious wakeup resumes the wait; when the deadline and
        // a stop have both come, the result is false.
        wake.wait_until(lock, stop, deadline, [] { return false; });
        return !stop.stop_requested();
    }
};

// The pointer may be swapped while other threads read it, so each access goes through the atomic
// shared_ptr functions.
std::shared_ptr<Clock>& clockSlot() {
    static std::shared_ptr<Clock> clock = Clock::system();
    return clock;
}

} // namespace

bool Clock::waitFor(std::int64_t ms, std::stop_token stop) {
    if (ms <= 0)
        return !stop.stop_requested();
    return waitUntil(saturatingAdd(monotonicMs(), ms), std::move(stop));
}

std::shared_ptr<Clock> Clock::system() {
    static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}

std::shared_ptr<Clock> Clock::current() {
    return std::atomic_load(&clockSlot());
}

std::shared_ptr<Clock> Clock::install(std::shared_ptr<Clock> clock) {
    // A null `clock` installs the system's, so `current()` has a clock to return.
    return std::atomic_exchange(&clockSlot(), clock ? std::move(clock) : system());
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum;
    // Two numbers overflow only when their signs agree, so the sign of `b` tells which end was
    // passed: `never - 5` plus 10 gives `never`.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? Clock::never : std::numeric_limits<std::int64_t>::min();
    return sum;
}

} // namespace vantrel
