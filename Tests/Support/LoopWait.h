// Waits of tests whose main actor is a RunLoop, for work that may end on other threads. Each answers
// false (the test fails, never hangs) when the condition has not come within `limit` of real time.
#pragma once

#include "Runtime/RunLoop.h"

#include <chrono>
#include <functional>

namespace vantrel::test {

// Runs all the work that is ready, then checks `done`; again every millisecond until it holds.
bool settle(RunLoop& loop, const std::function<bool()>& done,
            std::chrono::milliseconds limit = std::chrono::seconds(10));

// `loop.runUntil(done)`: stops as soon as `done` holds, between two pieces of work.
bool runUntil(RunLoop& loop, const std::function<bool()>& done, std::chrono::milliseconds limit);

} // namespace vantrel::test
