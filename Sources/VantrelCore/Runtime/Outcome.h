// The value or the error that one piece of work ended with.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace vantrel {

// Holds `T` or the exception a function threw instead; `Outcome<void>` holds
// nothing but the error. Filled once by `capture`, read by `get`.
template <class T> class Outcome {
public:
    template <class F> void capture(F& fn) noexcept {
        try {
            if constexpr (std::is_void_v<T>) {
                std::invoke(fn);
                state_.template emplace<1>();
            } else {
                state_.template emplace<1>(std::invoke(fn));
            }
        } catch (...) {
            state_.template emplace<2>(std::current_exception());
        }
    }

    bool ready() const noexcept { return state_.index() != 0; }
    bool failed() const noexcept { return state_.index() == 2; }

    // Returns the value (moved out) or rethrows the error.
    T get() {
        if (state_.index() == 2)
            std::rethrow_exception(std::get<2>(state_));
        if constexpr (!std::is_void_v<T>)
            return std::move(std::get<1>(state_));
    }

private:
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    std::variant<std::monostate, Value, std::exception_ptr> state_;
};

// An outcome handed from the thread that does the work to the threads that wait for it.
template <class T> class OutcomeSlot {
public:
    // Runs `fn`, keeps its outcome and wakes the waiters.
    template <class F> void fill(F& fn) noexcept {
        Outcome<T> outcome;
        outcome.capture(fn);
        {
            std::lock_guard lock(mutex_);
            outcome_ = std::move(outcome);
            finished_ = true;
        }
        done_.notify_all();
    }

    bool finished() const {
        std::lock_guard lock(mutex_);
        return finished_;
    }
    void wait() const {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return finished_; });
    }
    // Waits, then tells whether the work failed.
    bool failed() const {
        wait();
        return outcome_.failed();
    }
    // Waits, then returns the value (moved out: take it once) or rethrows the error.
    T take() {
        wait();
        return outcome_.get();
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable done_;
    bool finished_ = false;
    Outcome<T> outcome_;
};

} // namespace vantrel
