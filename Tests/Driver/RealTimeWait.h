// A wait for work on other threads, in real time: false (the test fails, never hangs) when `done`
// has not come within `limit`.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace vantrel::test {

inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace vantrel::test
