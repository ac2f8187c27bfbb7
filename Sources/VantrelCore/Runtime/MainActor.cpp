/*
 * Forwards work and timers to one process-wide executor, which is empty until `install` sets it.
 * Calls that need an executor go through `require` and throw without one, while `tryPost`,
 * `isCurrent` and `runWhile` report false. `runWhile` adds a wait that the current task's
 * cancellation can end early.
 */
#include "Runtime/MainActor.h"

#include "Runtime/Task.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace vantrel {

namespace {
std::shared_ptr<Executor>& executorSlot() {
    static std::shared_ptr<Executor> executor;
    return executor;
}
} // namespace

std::shared_ptr<Executor> MainActor::install(std::shared_ptr<Executor> executor) {
    return std::atomic_exchange(&executorSlot(), std::move(executor));
}

std::shared_ptr<Executor> MainActor::executor() {
    return std::atomic_load(&executorSlot());
}

std::shared_ptr<Executor> MainActor::require() {
    auto target = executor();
    if (!target)
        throw NoMainActorError("no main actor is installed");
    return target;
}

bool MainActor::isCurrent() {
    auto target = executor();
    return target && target->isCurrent();
}

void MainActor::post(std::function<void()> fn) {
    require()->post(std::move(fn));
}

bool MainActor::tryPost(std::function<void()> fn) {
    // This copy keeps the executor alive through the call even if `install` replaces it meanwhile.
    const auto target = executor();
    if (!target)
        return false;
    target->post(std::move(fn));
    return true;
}

Executor::TimerId MainActor::startTimer(std::int64_t intervalMs, bool repeats, std::function<void()> fn) {
    return require()->startTimer(intervalMs, repeats, std::move(fn));
}

void MainActor::stopTimer(Executor::TimerId id) {
    require()->stopTimer(id);
}

// On the main actor's thread `fn` runs at once, without a look at `alive`. Elsewhere it is posted,
// and false means it did not run: no executor, `alive` expired, or the task was cancelled before
// the work began.
bool MainActor::runWhile(const std::weak_ptr<bool>& alive, const std::function<void()>& fn) {
    if (isCurrent()) {
        fn();
        return true;
    }
    struct Hop {
        std::mutex lock; // held while `fn` runs, so the caller never leaves in the middle
        std::condition_variable_any wake;
        bool done = false;
        bool ran = false;
        bool dropped = false;
    };
    auto hop = std::make_shared<Hop>();
    // `hop` is shared because the posted work may run after the caller has returned; `fn` is only
    // borrowed, so it must not be touched once `dropped` is set.
    const bool posted = tryPost([hop, &fn, alive] {
        std::lock_guard guard(hop->lock);
        if (hop->dropped)
            return; // the caller has left: `fn` is gone with it
        if (alive.lock()) {
            fn();
            hop->ran = true;
        }
        hop->done = true;
        hop->wake.notify_all();
    });
    if (!posted)
        return false;
    std::unique_lock lock(hop->lock);
    // Waking needs the lock again, so a cancellation that arrives while `fn` runs waits for its
    // end, finds `done` set and still returns true.
    hop->wake.wait(lock, Task::currentStop(), [&] { return hop->done; });
    if (!hop->done)
        hop->dropped = true;
    return hop->ran;
}

} // namespace vantrel
