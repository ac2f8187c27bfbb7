/*
 * Other threads add work under the mutex and then call `wake`; the driving thread alternates
 * between `take`, which picks one ready piece, and `waitForWork`, which sleeps until something may
 * be ready. Work always runs with the mutex released, so it may post, start or stop timers, or
 * stop the loop itself. Each run function first makes its caller the loop's thread.
 */
#include "Runtime/RunLoop.h"

#include <limits>
#include <utility>

namespace vantrel {

// A default thread id matches no running thread, so an unbound loop is current nowhere.
RunLoop::RunLoop(std::shared_ptr<Clock> clock, bool bindToCreator)
    : clock_(std::move(clock)), owner_(bindToCreator ? std::this_thread::get_id() : std::thread::id()) {}

void RunLoop::post(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(fn));
    }
    wake();
}

Executor::TimerId RunLoop::startTimer(std::int64_t intervalMs, bool repeats, std::function<void()> fn) {
    if (intervalMs < 0)
        intervalMs = 0;
    std::int64_t due = saturatingAdd(clock_->monotonicMs(), intervalMs);
    TimerId id;
    {
        std::lock_guard lock(mutex_);
        id = nextTimer_++;
        timers_.emplace(
            id, Timer{due, intervalMs, repeats, std::make_shared<std::function<void()>>(std::move(fn))});
    }
    wake();
    return id;
}

void RunLoop::stopTimer(TimerId id) {
    // Declared before the lock, so it is destroyed after it: destroying the function may run code
    // that calls back into this loop.
    std::shared_ptr<std::function<void()>> dropped; // released outside the lock
    std::lock_guard lock(mutex_);
    auto it = timers_.find(id);
    if (it == timers_.end())
        return;
    dropped = std::move(it->second.fn);
    timers_.erase(it);
}

bool RunLoop::isCurrent() const {
    return owner_.load() == std::this_thread::get_id();
}

void RunLoop::bindToCurrentThread() {
    owner_.store(std::this_thread::get_id());
}

std::function<void()> RunLoop::take() {
    std::int64_t now = clock_->monotonicMs();
    std::lock_guard lock(mutex_);
    // Timers that are due come first, earliest first, so a busy queue cannot starve them.
    auto due = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->second.dueMs <= now && (due == timers_.end() || it->second.dueMs < due->second.dueMs))
            due = it;
    }
    if (due != timers_.end()) {
        // Shares the function, so it stays alive while it runs even if it stops its own timer.
        auto fn = due->second.fn;
        if (due->second.repeats) {
            // Counted from now, not from the missed due time, so a late timer does not catch up:
            // due at 100 with interval 50 and taken at 230, it runs once and is next due at 280.
            // An interval of 0 becomes 1, or the timer would stay due on a standing clock and
            // `runUntilIdle` would never end.
            due->second.dueMs = saturatingAdd(now, due->second.intervalMs > 0 ? due->second.intervalMs : 1);
        } else {
            timers_.erase(due);
        }
        return [fn] { (*fn)(); };
    }
    if (queue_.empty())
        return {};
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    return fn;
}

void RunLoop::waitForWork(std::int64_t pollMs) {
    std::stop_token token;
    std::int64_t deadline = Clock::never;
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || !queue_.empty())
            return;
        for (const auto& [id, timer] : timers_)
            deadline = std::min(deadline, timer.dueMs);
        // A stop source cannot be reset, so each wait gets a new one. It is installed under the
        // same lock that found the queue empty: work posted later finds this source in `wake` and
        // ends the wait, even before it has begun.
        wake_ = std::stop_source();
        token = wake_.get_token();
    }
    if (pollMs > 0) {
        // A timer on a test's manual clock is seen at the next poll.
        Clock::system()->waitFor(pollMs, token);
    } else {
        clock_->waitUntil(deadline, token);
    }
}

void RunLoop::wake() {
    std::stop_source source;
    {
        std::lock_guard lock(mutex_);
        source = wake_;
    }
    // Requested outside the lock, since stop callbacks run on this thread; the copy shares its
    // state with `wake_`.
    source.request_stop();
}

void RunLoop::run() {
    bindToCurrentThread();
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                // Cleared on the way out, so one stop ends one run and the loop can be run again.
                stopping_ = false;
                return;
            }
        }
        if (auto fn = take()) {
            fn();
        } else {
            waitForWork();
        }
    }
}

void RunLoop::runUntil(const std::function<bool()>& done) {
    bindToCurrentThread();
    while (!done()) {
        if (auto fn = take()) {
            fn();
        } else {
            waitForWork(2);
        }
    }
}

std::size_t RunLoop::runUntilIdle() {
    bindToCurrentThread();
    std::size_t count = 0;
    while (auto fn = take()) {
        fn();
        ++count;
    }
    return count;
}

void RunLoop::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake();
}

std::size_t RunLoop::pending() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

std::size_t RunLoop::timers() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

} // namespace vantrel
