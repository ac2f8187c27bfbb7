// A zlib stream (Zlib::Stream, so the same bytes as Zlib::compress of all the data)
// compressed on a thread of its own, so that whoever makes the data goes on making more
// meanwhile. The data crosses over in a few buffers of `chunkBytes`: a writer that gets
// ahead of the compression by all of them waits for half of them to come back.
//
// One thread at a time uses a pipe: `start`, any number of `write`s, then `finish` or
// `abandon`; then the next stream. The pipe's own thread starts with the first stream
// and ends with the pipe; its encoder's memory serves stream after stream.
#pragma once

#include "Base/Bytes.h"
#include "Runtime/Thread.h"

#include <array>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <vector>

namespace vantrel {

class ZlibPipe {
public:
    static constexpr std::size_t chunkBytes = 64 * 1024;
    static constexpr int chunks = 4;

    ZlibPipe() = default;
    // Abandons a stream still going and ends the thread.
    ~ZlibPipe();
    ZlibPipe(const ZlibPipe&) = delete;
    ZlibPipe& operator=(const ZlibPipe&) = delete;

    // Starts a stream into `out`, which the caller leaves alone until `finish` or `abandon`
    // has returned. A stream still going is abandoned first. Throws ThreadError when the
    // thread cannot start.
    void start(Bytes& out);
    // Adds data (copied); waits while every buffer is on its way.
    void write(ByteView data);
    // Ends the stream and waits until `out` holds all of it; the encoder's error, if it
    // had one, passes through (then `out` holds no valid stream).
    void finish();
    // Drops the stream; returns once the thread no longer touches `out`. Does nothing
    // without a stream.
    void abandon();

private:
    enum class Kind { begin, data, end, drop, quit };
    struct Item {
        Kind kind = Kind::quit;
        int chunk = -1;
        Bytes* out = nullptr;
    };

    void post(Item item);
    void handOver();
    void waitIdle(std::unique_lock<std::mutex>& lock);
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Item> items_;
    std::vector<int> free_;
    std::array<Bytes, chunks> chunk_;
    bool busy_ = false; // the thread works on an item taken from `items_`
    std::exception_ptr error_;
    // The writer's side only.
    bool streaming_ = false;
    int filling_ = -1;
    Thread thread_;
};

} // namespace vantrel
