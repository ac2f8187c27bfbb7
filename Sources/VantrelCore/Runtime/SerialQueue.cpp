/*
 * Wraps a `RunLoop` that a single worker thread runs from construction to destruction; the calls
 * here only forward to it.
 */
#include "Runtime/SerialQueue.h"

#include <utility>

namespace vantrel {

// The loop is left unbound, so the creating thread is never taken for the queue's own.
SerialQueue::SerialQueue(std::string name, std::shared_ptr<Clock> clock)
    : loop_(std::move(clock), false),
      worker_([this] { loop_.run(); }, ThreadOptions{.name = std::move(name)}) {}

SerialQueue::~SerialQueue() {
    // Posted last, the stop runs after everything queued before it.
    loop_.post([this] { loop_.stop(); });
    // The worker uses `loop_` until it returns, so it must end before the members go.
    worker_.join();
}

void SerialQueue::post(std::function<void()> fn) {
    loop_.post(std::move(fn));
}

Executor::TimerId SerialQueue::startTimer(std::int64_t intervalMs, bool repeats, std::function<void()> fn) {
    return loop_.startTimer(intervalMs, repeats, std::move(fn));
}

void SerialQueue::stopTimer(TimerId id) {
    loop_.stopTimer(id);
}

bool SerialQueue::isCurrent() const {
    return loop_.isCurrent();
}

} // namespace vantrel
