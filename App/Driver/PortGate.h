// The printer's USB port, one user at a time.
//
// The printer's USB interface opens for one user only, and the app has several: a USB job
// (its short status check, then its print), the USB watch's probe, settings written to the
// printer, remote-office commands and the firmware update over the cable. They all take
// turns through one gate with a single permit (the USB watch owns it):
//
// - `take` waits for the permit, first come first served. The wait blocks only the calling
//   thread and is always cancellable: a stop requested on `wait.stop`, or the cancellation
//   of the task the caller runs in, ends it at once with CancellationError. With a limit
//   (interactive commands use `commandLimitMs`) it ends with PortWaitError when the permit
//   did not come in time. Time is read from Clock::current(), so tests step it.
// - `tryTake` takes the permit only when it is free at that moment (the watch never waits).
// - A `Permit` gives the permit back when it is given back or destroyed, exactly once: a
//   user that gives back twice still leaves one permit, never two.
//
// A holder must give its permit back before it waits again: a second `take` on a thread
// whose own permit is still out waits until its limit or its cancel.
#pragma once

#include "Base/Error.h"
#include "Runtime/Clock.h"
#include "Runtime/Thread.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace vantrel {

// The USB port stayed in use by another user of the app for the whole limit.
VANTREL_ERROR(PortWaitError);

// How long a user waits for the port, and what ends the wait early.
struct PortWait {
    std::stop_token stop;
    std::int64_t limitMs = Clock::never; // never: until the port is free (or a cancel)
};

class PortGate {
    struct State;

public:
    // The wait of an interactive command (a rename, a calibration, a remote-office command).
    static constexpr std::int64_t commandLimitMs = 30000;

    class Permit {
    public:
        Permit() = default;
        Permit(Permit&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
        Permit& operator=(Permit&& other) noexcept;
        Permit(const Permit&) = delete;
        Permit& operator=(const Permit&) = delete;
        ~Permit() { give(); }

        // Gives the permit back; later calls do nothing.
        void give();
        bool held() const { return state_ != nullptr; }

    private:
        friend class PortGate;
        explicit Permit(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    PortGate();
    PortGate(const PortGate&) = delete;
    PortGate& operator=(const PortGate&) = delete;

    // Waits for the permit; throws CancellationError or PortWaitError (see above).
    Permit take(const PortWait& wait = {});
    // The permit when nobody holds it or waits for it now; nothing otherwise.
    std::optional<Permit> tryTake();
    // Nobody holds the permit at this moment.
    bool isFree() const;
    // How many users wait for the permit now (each one's limit already counts).
    std::size_t waiting() const;

private:
    struct Waiter {
        std::stop_source wake;
        bool granted = false;
    };
    struct State {
        mutable std::mutex mutex;
        bool held = false;
        std::deque<Waiter*> waiters; // in the order they came
        void give();
    };

    std::shared_ptr<State> state_;
};

// The stack of an `onThread` thread.
inline constexpr std::size_t onThreadStackSize = 4 << 20;

// Runs blocking work (a cable listing, an acquisition) on a fresh thread with a 4 MiB stack
// and waits for its value or error. The wait is not cancellable: the body decides itself
// when to stop (the port wait in it takes a stop token).
template <class F> auto onThread(F body) -> std::invoke_result_t<F&> {
    using T = std::invoke_result_t<F&>;
    struct Slot {
        std::mutex mutex;
        std::condition_variable done;
        bool ready = false;
        std::exception_ptr error;
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    };
    auto slot = std::make_shared<Slot>();
    Thread::detached(
        [slot, body = std::move(body)]() mutable {
            try {
                if constexpr (std::is_void_v<T>) {
                    body();
                    slot->value = true;
                } else {
                    slot->value.emplace(body());
                }
            } catch (...) {
                slot->error = std::current_exception();
            }
            std::lock_guard guard(slot->mutex);
            slot->ready = true;
            slot->done.notify_all();
        },
        ThreadOptions{.stackSize = onThreadStackSize, .name = {}});
    std::unique_lock lock(slot->mutex);
    slot->done.wait(lock, [&] { return slot->ready; });
    if (slot->error)
        std::rethrow_exception(slot->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*slot->value);
}

} // namespace vantrel
