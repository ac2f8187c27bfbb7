// An operating-system thread with a stack size of our choosing.
#pragma once

#include "Base/Error.h"

#include <cstddef>
#include <memory>
#include <pthread.h>
#include <string>
#include <utility>

namespace vantrel {

// The system could not start a thread (out of threads or memory).
VANTREL_ERROR(ThreadError);

struct ThreadOptions {
    // Bytes of stack; 0 keeps the system's default.
    std::size_t stackSize = 0;
    // Up to 15 characters shown by ps and debuggers; empty leaves the thread unnamed.
    std::string name;
};

// A joinable thread, like std::thread but with pthread attributes. Destroying a
// thread that is still joinable joins it. `fn` must not throw.
class Thread {
public:
    Thread() = default;
    template <class F>
    explicit Thread(F fn, const ThreadOptions& options = {})
        : handle_(launch(erase(std::move(fn)), options, false)), started_(true) {}
    Thread(Thread&& other) noexcept;
    Thread& operator=(Thread&& other) noexcept;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread();

    bool joinable() const noexcept { return started_; }
    void join();

    // Starts a thread that nobody joins; it ends when `fn` returns.
    template <class F> static void detached(F fn, const ThreadOptions& options = {}) {
        launch(erase(std::move(fn)), options, true);
    }
    // The stack size of the calling thread, as the system reports it.
    static std::size_t currentStackSize();

    // What a thread runs; `fn` may be move-only.
    struct Body {
        virtual ~Body() = default;
        virtual void run() = 0;
    };

private:
    template <class F> struct BodyOf final : Body {
        explicit BodyOf(F f) : fn(std::move(f)) {}
        void run() override { fn(); }
        F fn;
    };
    template <class F> static std::unique_ptr<Body> erase(F fn) {
        return std::make_unique<BodyOf<F>>(std::move(fn));
    }
    static pthread_t launch(std::unique_ptr<Body> body, const ThreadOptions& options, bool detach);

    pthread_t handle_{};
    bool started_ = false;
};

} // namespace vantrel
