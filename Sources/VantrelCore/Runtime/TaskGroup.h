// Child tasks whose cancellation follows their parent's.
#pragma once

#include "Runtime/Outcome.h"
#include "Runtime/Task.h"
#include "Runtime/Thread.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace vantrel {

// A group of child tasks of the task that makes it. Each child runs on its own
// thread; cancelling the parent, or `cancelAll()`, cancels every child, those
// added later included. `next()` hands out the children's outcomes in the order in
// which they end.
//
// Leaving the group waits until every child has ended. When it is left by an
// exception, the children are cancelled first.
template <class T> class TaskGroup {
    static_assert(!std::is_void_v<T>, "a group's children return a value");

public:
    TaskGroup() : state_(std::make_shared<State>()), exceptions_(std::uncaught_exceptions()) {
        parentLink_.emplace(Task::currentStop(), Forward{state_->stop});
    }
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    ~TaskGroup() {
        if (std::uncaught_exceptions() > exceptions_)
            cancelAll();
        waitAll();
    }

    // Starts `fn` as a child. Its outcome is kept until `next()` hands it out.
    template <class F> void add(F fn) {
        {
            std::lock_guard lock(state_->mutex);
            ++state_->running;
            ++state_->unclaimed;
        }
        try {
            Thread::detached([state = state_, fn = std::move(fn)]() mutable {
                Outcome<T> outcome;
                {
                    Task::Scope scope(state->stop.get_token());
                    outcome.capture(fn);
                }
                {
                    std::lock_guard lock(state->mutex);
                    state->ended.push_back(std::move(outcome));
                    --state->running;
                }
                state->changed.notify_all();
            });
        } catch (...) {
            std::lock_guard lock(state_->mutex);
            --state_->running;
            --state_->unclaimed;
            throw;
        }
    }

    // Waits for the next child to end and returns its value or rethrows its error;
    // nothing when every child's outcome has been handed out.
    std::optional<T> next() {
        Outcome<T> outcome;
        {
            std::unique_lock lock(state_->mutex);
            if (state_->unclaimed == 0)
                return std::nullopt;
            state_->changed.wait(lock, [&] { return !state_->ended.empty(); });
            outcome = std::move(state_->ended.front());
            state_->ended.pop_front();
            --state_->unclaimed;
        }
        return outcome.get();
    }

    void cancelAll() { state_->stop.request_stop(); }
    bool isCancelled() const { return state_->stop.stop_requested(); }

    // Waits until every child has ended; their outcomes stay for `next()`.
    void waitAll() {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [&] { return state_->running == 0; });
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<Outcome<T>> ended;
        std::size_t running = 0;
        std::size_t unclaimed = 0;
        std::stop_source stop;
    };
    struct Forward {
        std::stop_source target;
        void operator()() noexcept { target.request_stop(); }
    };

    std::shared_ptr<State> state_;
    int exceptions_;
    std::optional<std::stop_callback<Forward>> parentLink_;
};

} // namespace vantrel
