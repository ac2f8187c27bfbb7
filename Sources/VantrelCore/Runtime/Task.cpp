#include "Runtime/Task.h"

#include "Runtime/Clock.h"

namespace vantrel {

namespace {
thread_local std::stop_token currentToken;
} // namespace

std::stop_token Task::currentStop() noexcept {
    return currentToken;
}

// Made out of line: g++ 12 wrongly warns "may be used uninitialized" when the
// constructor of std::stop_source is inlined into a template.
std::stop_source Task::newStopSource() {
    return std::stop_source();
}

Task::Scope::Scope(std::stop_token stop) noexcept : previous_(std::exchange(currentToken, std::move(stop))) {}

Task::Scope::~Scope() {
    currentToken = std::move(previous_);
}

void Task::checkCancellation() {
    if (isCancelled())
        throw CancellationError();
}

void Task::sleep(std::int64_t ms) {
    checkCancellation();
    if (!Clock::current()->waitFor(ms, currentStop()))
        throw CancellationError();
}

} // namespace vantrel
