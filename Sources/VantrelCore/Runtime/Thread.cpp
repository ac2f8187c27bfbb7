/*
 * Starts pthreads on type-erased bodies and keeps track of which handles still need a join.
 * `launch` packs body and name into a heap `Start`, which `trampoline` takes over on the new
 * thread and frees when the body has run. `started_` is true while a handle is owed a join; moves
 * hand that duty over, and `join` ends it.
 */
#include "Runtime/Thread.h"

#include <memory>
#include <system_error>
#include <utility>

namespace vantrel {

namespace {

struct Start {
    std::unique_ptr<Thread::Body> body;
    std::string name;
};

void* trampoline(void* arg) noexcept {
    std::unique_ptr<Start> start(static_cast<Start*>(arg));
    // Linux refuses a name longer than 15 characters plus the terminating NUL, so a longer one is
    // cut.
    if (!start->name.empty())
        pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
    start->body->run();
    return nullptr;
}

} // namespace

pthread_t Thread::launch(std::unique_ptr<Body> body, const ThreadOptions& options, bool detach) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = 0;
    if (options.stackSize != 0)
        rc = pthread_attr_setstacksize(&attr, options.stackSize);
    if (rc == 0 && detach)
        rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto start = std::make_unique<Start>(Start{std::move(body), options.name});
    pthread_t handle{};
    if (rc == 0)
        rc = pthread_create(&handle, &attr, trampoline, start.get());
    pthread_attr_destroy(&attr);
    if (rc != 0)
        throw ThreadError("could not start a thread: " + std::system_category().message(rc));
    // Released only after creation succeeded; on failure the throw above still lets `start` free
    // body and name.
    static_cast<void>(start.release()); // now owned by the thread
    return handle;
}

Thread::Thread(Thread&& other) noexcept
    : handle_(other.handle_), started_(std::exchange(other.started_, false)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        // Join first: once `handle_` is overwritten, the old thread could no longer be joined.
        if (started_)
            join();
        handle_ = other.handle_;
        started_ = std::exchange(other.started_, false);
    }
    return *this;
}

Thread::~Thread() {
    if (started_)
        join();
}

void Thread::join() {
    if (!started_)
        return;
    pthread_join(handle_, nullptr);
    started_ = false;
}

std::size_t Thread::currentStackSize() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0)
        return 0;
    std::size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    return size;
}

} // namespace vantrel
