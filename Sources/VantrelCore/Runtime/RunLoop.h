// An executor run by the thread that drives it.
#pragma once

#include "Runtime/Clock.h"
#include "Runtime/Executor.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace vantrel {

// Posted work and timers, run on the thread that calls one of the run functions.
// Timers read the clock given at construction (`Clock::current()` by default), so a
// test with a `ManualClock` fires a 30 min timer with `clock.advance(...)` and
// `runUntilIdle()`.
//
// The loop's thread is the one that runs it. Before the first run it is the thread
// that made it, unless `bindToCreator` is false (then no thread is, until a run).
class RunLoop final : public Executor {
public:
    explicit RunLoop(std::shared_ptr<Clock> clock = Clock::current(), bool bindToCreator = true);
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    void post(std::function<void()> fn) override;
    TimerId startTimer(std::int64_t intervalMs, bool repeats, std::function<void()> fn) override;
    void stopTimer(TimerId id) override;
    bool isCurrent() const override;

    // Runs work and timers, waiting when there is none, until `stop()`.
    void run();
    // Runs work and timers until `done()` is true. `done` is checked before each piece
    // of work and, while there is none, every few milliseconds of real time, so it
    // may turn true on another thread (a task that ends). Meant for tests.
    void runUntil(const std::function<bool()>& done);
    // Runs the work that is ready now, and what that work posts, without waiting;
    // returns how many pieces ran.
    std::size_t runUntilIdle();
    // Makes the running `run()` return after the piece of work it is doing (or the
    // next `run()` return at once).
    void stop();

    // Pieces of work queued and timers running.
    std::size_t pending() const;
    std::size_t timers() const;

private:
    struct Timer {
        std::int64_t dueMs;
        std::int64_t intervalMs;
        bool repeats;
        std::shared_ptr<std::function<void()>> fn;
    };

    // Takes the next piece of work that is ready, or nothing.
    std::function<void()> take();
    // Waits until work is posted, a timer is due or `stop()` is called; with
    // `pollMs`, also no longer than that in real time.
    void waitForWork(std::int64_t pollMs = 0);
    void wake();
    void bindToCurrentThread();

    std::shared_ptr<Clock> clock_;
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    std::map<TimerId, Timer> timers_;
    TimerId nextTimer_ = 1;
    bool stopping_ = false;
    std::stop_source wake_;
    std::atomic<std::thread::id> owner_;
};

} // namespace vantrel
