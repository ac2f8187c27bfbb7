// Settles the race between a user's cancel and the end of the work it may still
// stop (a download): exactly one of `cancel()` and `complete()` wins, the other
// answers false. Any thread.
#pragma once

#include <atomic>

namespace vantrel {

class CancelGate {
public:
    bool cancel() { return settle(canceledState); }
    bool complete() { return settle(completedState); }
    bool canceled() const { return state_.load() == canceledState; }
    // Neither cancelled nor completed yet.
    bool canCancel() const { return state_.load() == openState; }

private:
    static constexpr int openState = 0, canceledState = 1, completedState = 2;
    bool settle(int to) {
        int expected = openState;
        return state_.compare_exchange_strong(expected, to);
    }
    std::atomic<int> state_{openState};
};

} // namespace vantrel
