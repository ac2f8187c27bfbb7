// The value or the error that one piece of work ended with.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace vantrel {

// Holds `T` or the exception a function threw instead; `Outcome<void>` holds
// nothing but the error. Filled once by `capture`, read by `get`.
template <class T>
class Outcome {
public:
    template <class F>
    void capture(F& fn) noexcept {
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
        if (state_.index() == 2) std::rethrow_exception(std::get<2>(state_));
        if constexpr (!std::is_void_v<T>) return std::move(std::get<1>(state_));
    }

private:
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    std::variant<std::monostate, Value, std::exception_ptr> state_;
};

} // namespace vantrel
