// The bridge from a blocking call into a task.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "Runtime/CancellationError.h"
#include "Runtime/Outcome.h"
#include "Runtime/Task.h"
#include "Runtime/Thread.h"

namespace vantrel {

// The stack of every thread that `blocking` starts.
inline constexpr std::size_t blockingStackSize = 1 << 20;

// Runs `body` on a fresh thread with a 1 MiB stack and waits for it. Cancelling the
// current task meanwhile calls `onCancel` (at most once, on the cancelling thread,
// concurrently with `body`): it must make `body`'s blocking call return, typically
// by closing the socket or link it waits on. A task cancelled before the call runs
// `onCancel` at once and still starts `body`.
//
// The wait always lasts until `body` returns. Then: `body`'s error passes through
// unchanged, cancelled or not; a value that arrives in a cancelled task is dropped
// and CancellationError is thrown instead.
template <class C, class B>
auto blocking(C onCancel, B body) -> std::invoke_result_t<B&> {
    using T = std::invoke_result_t<B&>;
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        Outcome<T> outcome;
    };
    auto shared = std::make_shared<Shared>();
    withCancellationHandler(std::move(onCancel), [&] {
        Thread::detached(
            [shared, body = std::move(body)]() mutable {
                Outcome<T> outcome;
                outcome.capture(body);
                {
                    std::lock_guard lock(shared->mutex);
                    shared->outcome = std::move(outcome);
                    shared->finished = true;
                }
                shared->done.notify_one();
            },
            ThreadOptions{.stackSize = blockingStackSize, .name = {}});
        std::unique_lock lock(shared->mutex);
        shared->done.wait(lock, [&] { return shared->finished; });
    });
    if (!shared->outcome.failed() && Task::isCancelled()) throw CancellationError();
    return shared->outcome.get();
}

} // namespace vantrel
