// The clock every sleep, timer and time limit reads.
//
// Code asks `Clock::current()` for the time and waits through it, so a test can
// install a `ManualClock` and let a 90 s back-off or a 30 min limit pass in
// microseconds. Times are whole milliseconds.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <stop_token>

namespace vantrel {

class Clock {
public:
    // A deadline that never comes.
    static constexpr std::int64_t never = std::numeric_limits<std::int64_t>::max();

    virtual ~Clock() = default;

    // Milliseconds on a clock that never goes back (its zero is arbitrary).
    virtual std::int64_t monotonicMs() const = 0;
    // Milliseconds since 1970-01-01 00:00 UTC.
    virtual std::int64_t wallMs() const = 0;
    // Blocks until `monotonicMs()` reaches `deadlineMs` or a stop is requested on
    // `stop`, whichever comes first. True when the deadline was reached, false
    // when the wait was stopped (a stop that was requested before counts too).
    virtual bool waitUntil(std::int64_t deadlineMs, std::stop_token stop) = 0;

    // The same for a span of milliseconds from now; zero or less waits no time.
    bool waitFor(std::int64_t ms, std::stop_token stop);

    // The process's clock: the system's, unless a test installed another.
    static std::shared_ptr<Clock> current();
    // Installs `clock` (nothing restores the system's) and returns the one it replaces.
    static std::shared_ptr<Clock> install(std::shared_ptr<Clock> clock);
    static std::shared_ptr<Clock> system();
};

// `a + b`, held at the ends of the range instead of overflowing.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b);

} // namespace vantrel
