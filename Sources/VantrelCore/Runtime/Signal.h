// Signals: one sender, any number of listeners, on the main actor.
//
// A model declares a `Signal<Args...>` for each thing that happens (a job changed, a
// record was published) and calls `emit(args...)`; a view calls `connect(listener)` and
// keeps the `Connection` it gets for as long as it listens. Destroying the connection
// (or calling `disconnect()`) takes the listener off; nothing else does, so a view that
// forgets its connection is never called again once the connection is gone.
//
// Threads: a signal, its listeners and its connections belong to the main actor (or, in
// a test, to the one thread that plays it). Nothing here takes a lock.
//
// One emit calls the listeners connected when it began, in the order they were connected,
// each with the same arguments. While it runs:
// - a listener may disconnect itself or any other; one taken off before its turn is not
//   called, and the one being called stays alive until it returns;
// - a listener connected meanwhile is first called by the next emit;
// - a listener may emit again (the inner emit runs to its end first, by the same rules);
// - the signal itself may be destroyed (its owner went): the emit calls nobody after that.
// A listener's exception passes to the caller of `emit`; the listeners after it are not
// called, and the signal stays usable. A connection may outlive its signal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace vantrel {

namespace detail {

// What a connection needs of its signal's listener list, without its argument types.
class SignalCore {
public:
    virtual ~SignalCore() = default;
    virtual void drop(std::uint64_t id) = 0;
    virtual bool holds(std::uint64_t id) const = 0;
};

} // namespace detail

// One listener on one signal; takes it off when destroyed. Move-only.
class [[nodiscard]] Connection {
public:
    Connection() = default;
    Connection(std::weak_ptr<detail::SignalCore> core, std::uint64_t id) : core_(std::move(core)), id_(id) {}
    ~Connection() { disconnect(); }
    Connection(Connection&& other) noexcept : core_(std::move(other.core_)), id_(other.id_) {
        other.core_.reset();
    }
    Connection& operator=(Connection&& other) noexcept {
        if (this != &other) {
            disconnect();
            core_ = std::move(other.core_);
            id_ = other.id_;
            other.core_.reset();
        }
        return *this;
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Takes the listener off (once; later calls do nothing).
    void disconnect() {
        if (auto core = core_.lock())
            core->drop(id_);
        core_.reset();
    }
    // Whether the listener is still on a living signal.
    bool connected() const {
        auto core = core_.lock();
        return core && core->holds(id_);
    }

private:
    std::weak_ptr<detail::SignalCore> core_;
    std::uint64_t id_ = 0;
};

template <class... Args> class Signal {
public:
    using Listener = std::function<void(const Args&...)>;

    Signal() = default;
    ~Signal() { core_->gone = true; }
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    // Adds a listener, called by every later emit until the connection goes. Listening does
    // not change the signal, so an owner may hand out a const reference to listen on.
    Connection connect(Listener listener) const {
        const std::uint64_t id = core_->nextId++;
        core_->slots.push_back({id, std::make_shared<const Listener>(std::move(listener))});
        return Connection(core_, id);
    }

    void emit(const Args&... args) {
        // Held here, the list outlives a signal destroyed by one of its listeners.
        const std::shared_ptr<Core> core = core_;
        const Emitting emitting(*core);
        const std::size_t count = core->slots.size();
        for (std::size_t i = 0; i < count && !core->gone; ++i) {
            // A copy: the listener may take itself off while it runs.
            const std::shared_ptr<const Listener> listener = core->slots[i].listener;
            if (listener)
                (*listener)(args...);
        }
    }

    std::size_t listenerCount() const {
        std::size_t count = 0;
        for (const auto& slot : core_->slots)
            count += slot.listener ? 1 : 0;
        return count;
    }

private:
    struct Slot {
        std::uint64_t id;
        std::shared_ptr<const Listener> listener; // empty once taken off
    };

    struct Core final : detail::SignalCore {
        std::vector<Slot> slots;
        std::uint64_t nextId = 1;
        int emits = 0; // emits under way; slots are only erased when none is
        bool gone = false;

        void drop(std::uint64_t id) override {
            for (auto& slot : slots) {
                if (slot.id == id)
                    slot.listener.reset();
            }
            compact();
        }
        bool holds(std::uint64_t id) const override {
            for (const auto& slot : slots) {
                if (slot.id == id)
                    return slot.listener != nullptr;
            }
            return false;
        }
        void compact() {
            if (emits == 0)
                std::erase_if(slots, [](const Slot& slot) { return !slot.listener; });
        }
    };

    // Counts an emit under way, also when a listener throws.
    struct Emitting {
        explicit Emitting(Core& core) : core_(core) { ++core_.emits; }
        ~Emitting() {
            --core_.emits;
            core_.compact();
        }
        Emitting(const Emitting&) = delete;
        Emitting& operator=(const Emitting&) = delete;
        Core& core_;
    };

    const std::shared_ptr<Core> core_ = std::make_shared<Core>();
};

} // namespace vantrel
