// The bridge from a blocking call into a task.
#pragma once

#include "Runtime/CancellationError.h"
#include "Runtime/Outcome.h"
#include "Runtime/Task.h"
#include "Runtime/Thread.h"

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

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
template <class C, class B> auto blocking(C onCancel, B body) -> std::invoke_result_t<B&> {
    auto slot = std::make_shared<OutcomeSlot<std::invoke_result_t<B&>>>();
    withCancellationHandler(std::move(onCancel), [&] {
        Thread::detached([slot, body = std::move(body)]() mutable { slot->fill(body); },
                         ThreadOptions{.stackSize = blockingStackSize, .name = {}});
        slot->wait();
    });
    if (!slot->failed() && Task::isCancelled())
        throw CancellationError();
    return slot->take();
}

} // namespace vantrel
