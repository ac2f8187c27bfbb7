// Settles, once, the race between a user's cancel and the completion of an
// operation: whichever comes first wins and the other is refused. A gate is never
// reset; each operation gets a new one. Safe from any thread.
#pragma once

#include <mutex>

namespace vantrel {

class CancelGate {
public:
    bool canCancel() const {
        std::lock_guard guard(lock_);
        return state_ == State::running;
    }
    // From running to canceled; false in any other state.
    bool cancel() { return settle(State::canceled); }
    // From running to done; false in any other state.
    bool complete() { return settle(State::done); }
    bool canceled() const {
        std::lock_guard guard(lock_);
        return state_ == State::canceled;
    }

private:
    enum class State { running, canceled, done };

    bool settle(State to) {
        std::lock_guard guard(lock_);
        if (state_ != State::running) {
            return false;
        }
        state_ = to;
        return true;
    }

    mutable std::mutex lock_;
    State state_ = State::running;
};

} // namespace vantrel
