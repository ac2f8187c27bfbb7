// A time limit for one operation.
#pragma once

#include "Base/Error.h"
#include "Runtime/Task.h"
#include "Runtime/TaskGroup.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <variant>

namespace vantrel {

// The time limit of `withTimeout` passed first. Its description is "TimeoutReached()".
class TimeoutReached : public Error {
public:
    TimeoutReached() : Error("TimeoutReached()") {}
    const char* typeName() const noexcept override { return "TimeoutReached"; }
};

// Runs `op` as a child task against a timer of `ms` milliseconds (zero or less: no
// time) on `Clock::current()`. The first of the two to end decides: `op`'s value,
// `op`'s error, or TimeoutReached; the other is then cancelled. The call returns only
// after both have ended, so the limit takes effect only for an `op` that stops once
// cancelled (a `blocking` call does, through its cancel action). Cancelling the
// calling task cancels both.
template <class F> auto withTimeout(std::int64_t ms, F op) -> std::invoke_result_t<F&> {
    using T = std::invoke_result_t<F&>;
    using Slot = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    TaskGroup<Slot> group;
    group.add([op = std::move(op)]() mutable -> Slot {
        if constexpr (std::is_void_v<T>) {
            op();
            return {};
        } else {
            return op();
        }
    });
    group.add([ms]() -> Slot {
        Task::sleep(std::max<std::int64_t>(ms, 0));
        throw TimeoutReached();
    });
    std::optional<Slot> first;
    try {
        first = group.next();
    } catch (...) {
        group.cancelAll();
        group.waitAll();
        throw;
    }
    group.cancelAll();
    group.waitAll();
    if constexpr (!std::is_void_v<T>)
        return std::move(*first);
}

} // namespace vantrel
