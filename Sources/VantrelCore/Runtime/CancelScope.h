// One handle that cancels every step of an operation, now and later.
#pragma once

#include "Runtime/Task.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <vector>

namespace vantrel {

// Each step of an owner's work runs through `run`, as a task of its own; `cancel()`
// cancels every step running now and marks the scope, so that every step started
// later starts cancelled. There is no way back: an owner that needs a fresh scope
// makes a new one.
class CancelScope {
public:
    CancelScope() = default;
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

    // Runs `op` as a new task (not a child of the caller) and waits for it.
    // Cancelling the calling task cancels `op`, and the caller still waits for its
    // end. Returns `op`'s value or rethrows its error exactly as it produced them: a
    // value that comes after a cancellation is returned unchanged.
    template <class F> auto run(F op) -> std::invoke_result_t<F&>;

    // Cancels every running step and every later one. Callable from any thread, any
    // number of times; each call cancels the steps still running once more.
    void cancel();
    bool canceled() const;

    // The ids of the steps running now, in ascending order. Ids start at 0 and grow
    // by one per `run`.
    std::vector<std::int64_t> runningIds() const;

private:
    std::int64_t enter(std::function<void()> cancelAction, bool& canceled);
    void leave(std::int64_t id);

    mutable std::mutex mutex_;
    bool canceled_ = false;
    std::map<std::int64_t, std::function<void()>> tasks_;
    std::int64_t next_ = 0;
};

template <class F> auto CancelScope::run(F op) -> std::invoke_result_t<F&> {
    std::stop_source stop = Task::newStopSource();
    auto cancelTask = [stop]() mutable { stop.request_stop(); };
    bool wasCanceled = false;
    std::int64_t id = enter(cancelTask, wasCanceled);
    if (wasCanceled)
        cancelTask();
    struct Leave {
        CancelScope* scope;
        std::int64_t id;
        ~Leave() { scope->leave(id); }
    } leave{this, id};
    auto task = Task::spawn(std::move(op), stop);
    withCancellationHandler(cancelTask, [&] { task.wait(); });
    return task.value();
}

} // namespace vantrel
