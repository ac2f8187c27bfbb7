/*
 * Both waits drive the loop on the calling thread against a steady-clock limit; settle checks the
 * condition after a full drain, runUntil inside the loop's own wait.
 */
#include "Support/LoopWait.h"

#include <thread>

namespace vantrel::test {

bool settle(RunLoop& loop, const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (true) {
        loop.runUntilIdle();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool runUntil(RunLoop& loop, const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    loop.runUntil([&] { return done() || std::chrono::steady_clock::now() > until; });
    // Asked again, because the loop also stops when time is up.
    return done();
}

} // namespace vantrel::test
