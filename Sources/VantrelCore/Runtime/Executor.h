// A place where work runs one piece at a time, on one thread.
#pragma once

#include "Runtime/Outcome.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>

namespace vantrel {

// The main actor's executor is the app's Qt event loop; tests and serial queues use a
// `RunLoop`. Work and timers posted to one executor run in order on its thread.
class Executor {
public:
    using TimerId = std::uint64_t;

    virtual ~Executor() = default;

    // Queues `fn`; it runs after the work queued before it.
    virtual void post(std::function<void()> fn) = 0;
    // Runs `fn` once after `intervalMs` (or every `intervalMs` when `repeats`) until
    // stopped. Callable from any thread.
    virtual TimerId startTimer(std::int64_t intervalMs, bool repeats, std::function<void()> fn) = 0;
    // Stops a timer; a timer that already fired or was stopped is ignored.
    virtual void stopTimer(TimerId id) = 0;
    // Whether the calling thread is the executor's thread.
    virtual bool isCurrent() const = 0;
};

// Runs `fn` on `executor` and returns its value or rethrows its error. On the
// executor's own thread it runs at once; elsewhere it is posted and the caller
// waits (not cancellably: the work runs to its end).
template <class F> auto callOn(Executor& executor, F fn) -> std::invoke_result_t<F&> {
    if (executor.isCurrent())
        return fn();
    auto slot = std::make_shared<OutcomeSlot<std::invoke_result_t<F&>>>();
    executor.post([slot, &fn] { slot->fill(fn); });
    return slot->take();
}

} // namespace vantrel
