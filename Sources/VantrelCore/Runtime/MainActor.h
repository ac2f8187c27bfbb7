// The main actor: the one thread that owns the app's state.
#pragma once

#include "Base/Error.h"
#include "Runtime/Executor.h"

#include <memory>
#include <type_traits>
#include <utility>

namespace vantrel {

// Work was sent to the main actor before an executor was installed.
VANTREL_ERROR(NoMainActorError);

// All of the driver's state and all user-interface state live on the main actor.
// The app installs its Qt executor once at start-up; tests install a `RunLoop`.
// The main actor never blocks on a task: background work hops to it with `post`,
// or with `call` when it needs an answer.
class MainActor {
public:
    // Installs `executor` (or removes it, with nothing) and returns the one it replaces.
    static std::shared_ptr<Executor> install(std::shared_ptr<Executor> executor);
    static std::shared_ptr<Executor> executor();
    // Whether the calling thread is the main actor's.
    static bool isCurrent();

    // Queues `fn` on the main actor.
    static void post(std::function<void()> fn);
    // The same from threads that may outlive the main actor: false, and `fn` dropped, when
    // none is installed.
    static bool tryPost(std::function<void()> fn);
    // Runs `fn` on the main actor and returns its value or rethrows its error. On the
    // main actor it runs at once; elsewhere it is posted and the caller waits (the
    // wait is not cancellable: the work runs to its end).
    template <class F> static auto call(F fn) -> std::invoke_result_t<F&>;
    // Runs `fn` on the main actor while `alive` holds and waits for it; on the main actor it
    // runs at once, as its owner is there. A cancel of the calling task ends the wait, and `fn` then never
    // runs. Whether `fn` ran (false also when no main actor is installed).
    static bool runWhile(const std::weak_ptr<bool>& alive, const std::function<void()>& fn);

    // Timers on the main actor (Qt timers in the app, `RunLoop` timers in tests).
    static Executor::TimerId startTimer(std::int64_t intervalMs, bool repeats, std::function<void()> fn);
    static void stopTimer(Executor::TimerId id);

private:
    static std::shared_ptr<Executor> require();
};

template <class F> auto MainActor::call(F fn) -> std::invoke_result_t<F&> {
    return callOn(*require(), std::move(fn));
}

} // namespace vantrel
