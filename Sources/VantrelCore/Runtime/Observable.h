// A published value: the value and the signal of its changes, on the main actor.
//
// `set` stores a value and, only when it differs from the one held (`==`), tells every
// listener the new value. A listener that sets the value again is not called back in the
// middle of its own notification: the value is stored at once, and when the round of
// listeners has ended, a new round tells everybody the latest value. So every listener
// hears the changes in order and ends on the value held.
//
// `connect` listens to the changes from now on; `observe` also calls the listener at once
// with the value held. Both give a `Connection` (Runtime/Signal.h): the listener stays on
// until it is destroyed.
#pragma once

#include "Runtime/Signal.h"

#include <memory>
#include <utility>

namespace vantrel {

template <class T> class Observable {
public:
    using Listener = typename Signal<T>::Listener;

    Observable() = default;
    explicit Observable(T value) : value_(std::move(value)) {}
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;
    ~Observable() { *alive_ = false; }

    const T& get() const { return value_; }

    // Stores `value`; true (and the listeners told) when it differs from the value held.
    bool set(T value) {
        if (value_ == value)
            return false;
        value_ = std::move(value);
        if (notifying_)
            return true; // the round under way goes round again
        notifying_ = true;
        // A listener may destroy the owner, and with it this value: nothing is touched then.
        const std::shared_ptr<bool> alive = alive_;
        try {
            for (;;) {
                const T told = value_;
                changed_.emit(told);
                if (!*alive)
                    return true;
                if (value_ == told)
                    break;
            }
        } catch (...) {
            if (*alive)
                notifying_ = false;
            throw;
        }
        notifying_ = false;
        return true;
    }

    Connection connect(Listener listener) const { return changed_.connect(std::move(listener)); }
    Connection observe(Listener listener) const {
        listener(value_);
        return changed_.connect(std::move(listener));
    }
    std::size_t listenerCount() const { return changed_.listenerCount(); }

private:
    T value_{};
    Signal<T> changed_;
    bool notifying_ = false;
    const std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vantrel
