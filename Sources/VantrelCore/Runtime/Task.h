// Tasks: threads with cooperative cancellation.
//
// A task is a thread that carries a stop token. Code running in a task asks the
// thread-local current task whether it was cancelled (`Task::isCancelled()`,
// `Task::checkCancellation()`), sleeps through the injectable clock
// (`Task::sleep()`), and registers actions that run when it is cancelled
// (`withCancellationHandler`). Outside any task these never report a cancellation.
#pragma once

#include "Runtime/CancellationError.h"
#include "Runtime/Outcome.h"
#include "Runtime/Thread.h"

#include <cstdint>
#include <memory>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace vantrel {

template <class T> class TaskHandle;

class Task {
public:
    // Starts `fn` as a new task on its own thread. The task is not a child of the
    // caller: cancelling the caller does not cancel it.
    template <class F> static auto spawn(F fn) -> TaskHandle<std::invoke_result_t<F&>> {
        return spawn(std::move(fn), newStopSource());
    }
    // The same with a stop source made beforehand: cancelling through `stop`
    // before the thread runs makes the task start cancelled.
    template <class F>
    static auto spawn(F fn, const std::stop_source& stop) -> TaskHandle<std::invoke_result_t<F&>>;

    // Whether the current task has been cancelled.
    static bool isCancelled() noexcept { return currentStop().stop_requested(); }
    // Throws CancellationError when the current task has been cancelled.
    static void checkCancellation();
    // Sleeps `ms` milliseconds on `Clock::current()`. Throws CancellationError when
    // the task is cancelled before or during the sleep.
    static void sleep(std::int64_t ms);

    // The stop token of the task the calling thread runs (an empty one outside tasks).
    static std::stop_token currentStop() noexcept;
    // A fresh stop source for a task that is yet to be spawned.
    static std::stop_source newStopSource();

    // Makes `stop` the current task's token on this thread until destroyed.
    class Scope {
    public:
        explicit Scope(std::stop_token stop) noexcept;
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::stop_token previous_;
    };
};

// Runs `body`; while it runs, cancelling the current task calls `onCancel` once,
// on the cancelling thread. If the task is cancelled already, `onCancel` runs at
// once, before `body`, and `body` still runs. `onCancel` must not throw and may run
// concurrently with `body`.
template <class C, class B> decltype(auto) withCancellationHandler(C onCancel, B body) {
    std::stop_callback handler(Task::currentStop(), std::move(onCancel));
    return body();
}

namespace detail {
template <class T> struct TaskState {
    OutcomeSlot<T> slot;
    std::stop_source stop;
};
} // namespace detail

// The handle of a spawned task. Copies share the task. Dropping every handle
// does not stop the task: it runs to its end.
template <class T> class TaskHandle {
public:
    TaskHandle() = default;

    // Requests the task's cancellation; harmless when repeated or after the end.
    void cancel() const {
        if (state_)
            state_->stop.request_stop();
    }
    bool isCancelled() const { return state_ && state_->stop.stop_requested(); }
    bool isFinished() const { return state_->slot.finished(); }
    // Waits for the task's end, then returns its value or rethrows its error.
    // Call it once: the value is moved out. The wait itself is not cancellable.
    T value() const { return state_->slot.take(); }
    // Waits for the task's end without looking at its outcome.
    void wait() const { state_->slot.wait(); }

private:
    friend class Task;
    explicit TaskHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::TaskState<T>> state_;
};

template <class F>
auto Task::spawn(F fn, const std::stop_source& stop) -> TaskHandle<std::invoke_result_t<F&>> {
    using T = std::invoke_result_t<F&>;
    auto state = std::make_shared<detail::TaskState<T>>();
    state->stop = stop;
    Thread::detached([state, fn = std::move(fn)]() mutable {
        Scope scope(state->stop.get_token());
        state->slot.fill(fn);
    });
    return TaskHandle<T>(std::move(state));
}

} // namespace vantrel
