/*
 * Two queues under one mutex carry the bytes: an end reads the queue of its own side and fills
 * that of the other. Readers and writers wait on the same condition variable, so a change wakes
 * all of them and each checks its own condition again.
 */
#include "Support/MemoryPipe.h"

#include "Base/Error.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace vantrel::test {

namespace {

struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::uint8_t> toward[2]; // bytes waiting for end 0 and end 1
    bool closed = false;
    std::size_t capacity;
};

class End : public VtlStream {
public:
    End(std::shared_ptr<Shared> shared, int side) : s_(std::move(shared)), side_(side) {}
    ~End() override { close(); }

    std::size_t read(std::uint8_t* into, std::size_t max) override {
        std::unique_lock lock(s_->mutex);
        auto& in = s_->toward[side_];
        s_->changed.wait(lock, [&] { return !in.empty() || s_->closed; });
        if (closedHere_)
            throw TransportError("socket closed");
        std::size_t n = std::min(max, in.size());
        std::copy_n(in.begin(), n, into);
        in.erase(in.begin(), in.begin() + static_cast<long>(n));
        lock.unlock();
        s_->changed.notify_all();
        return n;
    }

    void write(ByteView bytes) override {
        std::size_t at = 0;
        std::unique_lock lock(s_->mutex);
        auto& out = s_->toward[1 - side_];
        while (at < bytes.size()) {
            s_->changed.wait(lock, [&] { return out.size() < s_->capacity || s_->closed; });
            if (s_->closed)
                throw TransportError("socket closed");
            // With 10 bytes to write, a capacity of 4 and an empty queue, pieces of 4, 4 and 2 go
            // in as the reader makes room.
            std::size_t n = std::min(bytes.size() - at, s_->capacity - out.size());
            out.insert(out.end(), bytes.begin() + static_cast<long>(at),
                       bytes.begin() + static_cast<long>(at + n));
            at += n;
            s_->changed.notify_all();
        }
    }

    void close() override {
        {
            std::lock_guard lock(s_->mutex);
            s_->closed = true;
            // Set in the same locked step as the shared flag, so a reader woken by its own end's
            // close throws instead of reporting the end of the stream.
            closedHere_ = true;
        }
        s_->changed.notify_all();
    }

private:
    std::shared_ptr<Shared> s_;
    int side_;
    bool closedHere_ = false; // guarded by the shared mutex
};

} // namespace

std::pair<std::unique_ptr<VtlStream>, std::unique_ptr<VtlStream>> MemoryPipe::make(std::size_t capacity) {
    auto shared = std::make_shared<Shared>();
    // With a capacity of 0 no write would ever find room, and a writer would block until the
    // close.
    shared->capacity = std::max<std::size_t>(capacity, 1);
    return {std::make_unique<End>(shared, 0), std::make_unique<End>(shared, 1)};
}

} // namespace vantrel::test
