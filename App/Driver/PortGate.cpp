#include "Driver/PortGate.h"

#include "Runtime/CancellationError.h"
#include "Runtime/Task.h"

#include <algorithm>

namespace vantrel {

PortGate::Permit& PortGate::Permit::operator=(Permit&& other) noexcept {
    if (this != &other) {
        give();
        state_ = std::exchange(other.state_, nullptr);
    }
    return *this;
}

void PortGate::Permit::give() {
    if (auto state = std::exchange(state_, nullptr))
        state->give();
}

void PortGate::State::give() {
    std::lock_guard guard(mutex);
    if (waiters.empty()) {
        held = false;
        return;
    }
    // Straight to the first waiter: the permit stays out, nobody can slip in between.
    Waiter* next = waiters.front();
    waiters.pop_front();
    next->granted = true;
    next->wake.request_stop();
}

PortGate::PortGate() : state_(std::make_shared<State>()) {}

std::optional<PortGate::Permit> PortGate::tryTake() {
    std::lock_guard guard(state_->mutex);
    if (state_->held || !state_->waiters.empty())
        return std::nullopt;
    state_->held = true;
    return Permit(state_);
}

PortGate::Permit PortGate::take(const PortWait& wait) {
    // The limit counts from before the wait is seen in the line: whoever finds a waiter there
    // (a test stepping the clock) finds its deadline fixed.
    const std::shared_ptr<Clock> clock = Clock::current();
    const std::int64_t deadline =
        wait.limitMs == Clock::never ? Clock::never : saturatingAdd(clock->monotonicMs(), wait.limitMs);
    Waiter me;
    {
        std::lock_guard guard(state_->mutex);
        if (!state_->held && state_->waiters.empty()) {
            state_->held = true;
            return Permit(state_);
        }
        state_->waiters.push_back(&me);
    }
    const std::stop_token task = Task::currentStop();
    auto wake = [&me] { me.wake.request_stop(); };
    std::stop_callback onStop(wait.stop, wake);
    std::stop_callback onTask(task, wake);

    for (;;) {
        clock->waitUntil(deadline, me.wake.get_token());
        const bool canceled = wait.stop.stop_requested() || task.stop_requested();
        const bool late = deadline != Clock::never && clock->monotonicMs() >= deadline;
        std::unique_lock guard(state_->mutex);
        if (me.granted) {
            guard.unlock();
            Permit permit(state_);
            if (!canceled)
                return permit;
            // Granted and cancelled at once: the permit goes on to the next in line.
            permit.give();
            throw CancellationError();
        }
        if (canceled || late) {
            std::erase(state_->waiters, &me);
            guard.unlock();
            if (canceled)
                throw CancellationError();
            throw PortWaitError("the printer's USB port stayed in use for " +
                                std::to_string(wait.limitMs / 1000) + " s");
        }
    }
}

bool PortGate::isFree() const {
    std::lock_guard guard(state_->mutex);
    return !state_->held;
}

std::size_t PortGate::waiting() const {
    std::lock_guard guard(state_->mutex);
    return state_->waiters.size();
}

} // namespace vantrel
