/*
 * Hands events from one thread to another under a mutex, ending with a close event that stays at
 * the front once the earlier messages are taken.
 */
#include "Remote/WsEventQueue.h"

#include <algorithm>
#include <chrono>

namespace vantrel {

std::string WsEvent::errorText() const {
    if (!error)
        return "";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return describe(e);
    } catch (...) {
        return "unknown error";
    }
}

void WsEventQueue::put(WsEvent event) {
    {
        std::lock_guard guard(lock_);
        if (ended_)
            return;
        ended_ = event.isClosed();
        events_.push_back(std::move(event));
    }
    changed_.notify_all();
}

std::optional<WsEvent> WsEventQueue::take(std::int64_t timeoutMs) {
    constexpr std::int64_t oneDay = 86'400'000;
    // The deadline is fixed once, so waking to an empty queue does not lengthen the wait.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(std::clamp<std::int64_t>(timeoutMs, 0, oneDay));
    std::unique_lock guard(lock_);
    if (!changed_.wait_until(guard, deadline, [this] { return !events_.empty(); }))
        return std::nullopt;
    // Returns a copy and leaves the event in place, so later takes find it too.
    if (events_.front().isClosed())
        return events_.front();
    WsEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
}

bool WsEventQueue::isClosed() const {
    std::lock_guard guard(lock_);
    return ended_;
}

} // namespace vantrel
