// A value guarded by its own lock.
#pragma once

#include <mutex>
#include <type_traits>
#include <utility>

namespace vantrel {

// One value that several threads read and write, one access at a time. The lock is
// held only inside an access: a replaced value is destroyed after the lock is
// released, so closing a link held in the box never runs under it.
//
// A read-modify-write that must be atomic as a whole (test a flag and set it, keep
// the larger of two counts) goes through one `withLock` access, never a `load`
// followed by a `store`. Never hold two boxes' locks at once: `withLock`'s function
// must not touch another `Atomic`.
template <class T> class Atomic {
public:
    explicit Atomic(T value = T()) : value_(std::move(value)) {}
    Atomic(const Atomic&) = delete;
    Atomic& operator=(const Atomic&) = delete;

    // A copy of the value.
    T load() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

    // Replaces the value.
    void store(T value) { exchange(std::move(value)); }

    // Replaces the value and returns the one it replaced.
    T exchange(T value) {
        std::lock_guard lock(mutex_);
        std::swap(value_, value);
        return value;
    }

    // Calls `fn(T&)` under the lock and returns its result.
    template <class F> decltype(auto) withLock(F&& fn) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(fn)(value_);
    }
    template <class F> decltype(auto) withLock(F&& fn) const {
        std::lock_guard lock(mutex_);
        return std::forward<F>(fn)(std::as_const(value_));
    }

private:
    mutable std::mutex mutex_;
    T value_;
};

} // namespace vantrel
