/*
 * Moves data from the caller's thread to a worker that compresses it. The caller's methods put
 * items into `items_`, and `run` takes them strictly in order, so the order of posting is the
 * order of the stream. Data crosses as the index of a buffer in `chunk_`; a buffer in use is being
 * filled as `filling_`, waits in an item, or is held by the worker, and otherwise lies in `free_`.
 * While the worker runs, `mutex_` guards the queue, the free list, `busy_` and `error_`. All waits
 * share the one condition variable `changed_`, hence `notify_all` throughout.
 */
#include "Codec/ZlibPipe.h"

#include "Codec/Zlib.h"

#include <algorithm>
#include <optional>

namespace vantrel {

ZlibPipe::~ZlibPipe() {
    abandon();
    if (thread_.joinable()) {
        post({Kind::quit});
        thread_.join();
    }
}

void ZlibPipe::start(Bytes& out) {
    abandon();
    if (!thread_.joinable()) {
        for (int i = 0; i < chunks; ++i) {
            chunk_[std::size_t(i)].reserve(chunkBytes);
            free_.push_back(i);
        }
        thread_ = Thread([this] { run(); }, ThreadOptions{256 * 1024, "zlib"});
    }
    post({Kind::begin, -1, &out});
    streaming_ = true;
}

void ZlibPipe::write(ByteView data) {
    while (!data.empty()) {
        if (filling_ < 0) {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return !free_.empty(); });
            filling_ = free_.back();
            free_.pop_back();
        }
        Bytes& chunk = chunk_[std::size_t(filling_)];
        // A write may span buffers or leave one part full: 150,000 bytes into an empty buffer make
        // two full ones of 65,536, and the last 18,928 stay in `filling_` until a later write or
        // `finish`.
        const std::size_t take = std::min(chunkBytes - chunk.size(), data.size());
        chunk.insert(chunk.end(), data.begin(), data.begin() + std::ptrdiff_t(take));
        data = data.subspan(take);
        if (chunk.size() == chunkBytes)
            handOver();
    }
}

void ZlibPipe::finish() {
    // The part-filled buffer must be queued before `end`, or its bytes would miss the stream.
    if (filling_ >= 0)
        handOver();
    post({Kind::end});
    std::unique_lock lock(mutex_);
    waitIdle(lock);
    streaming_ = false;
    // Taking the error out leaves none behind for the next stream to report.
    if (std::exception_ptr error = std::exchange(error_, nullptr))
        std::rethrow_exception(error);
}

void ZlibPipe::abandon() {
    if (!streaming_)
        return;
    streaming_ = false;
    std::unique_lock lock(mutex_);
    if (filling_ >= 0) {
        chunk_[std::size_t(filling_)].clear();
        free_.push_back(filling_);
        filling_ = -1;
    }
    // Data not taken yet goes back unread.
    std::erase_if(items_, [&](const Item& item) {
        // Only data is taken out; a `begin` still in the queue runs, and the `drop` queued behind
        // it then lets go of its stream.
        if (item.kind != Kind::data)
            return false;
        chunk_[std::size_t(item.chunk)].clear();
        free_.push_back(item.chunk);
        return true;
    });
    items_.push_back({Kind::drop});
    changed_.notify_all();
    waitIdle(lock);
    error_ = nullptr;
}

void ZlibPipe::post(Item item) {
    {
        const std::lock_guard lock(mutex_);
        items_.push_back(item);
    }
    changed_.notify_all();
}

void ZlibPipe::handOver() {
    post({Kind::data, filling_});
    filling_ = -1;
}

void ZlibPipe::waitIdle(std::unique_lock<std::mutex>& lock) {
    // An empty queue is not enough, as the worker may still be writing to `out` for the item it
    // took last.
    changed_.wait(lock, [&] { return items_.empty() && !busy_; });
}

void ZlibPipe::run() {
    // The encoder serves stream after stream, so its memory is made once, not for each.
    std::optional<Zlib::Stream> encoder;
    Zlib::Stream* stream = nullptr;
    for (;;) {
        Item item;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return !items_.empty(); });
            item = items_.front();
            items_.pop_front();
            // Set under the same lock as the removal, so `waitIdle` can't see an empty queue while
            // an item is in hand.
            busy_ = true;
        }
        if (item.kind == Kind::quit)
            return;
        std::exception_ptr error;
        try {
            switch (item.kind) {
            case Kind::begin:
                if (encoder)
                    encoder->restart(*item.out);
                else
                    encoder.emplace(*item.out);
                stream = &*encoder;
                break;
            case Kind::data:
                // After an error `stream` is null, but the buffer still goes back below, so a
                // waiting writer gets on.
                if (stream)
                    stream->write(chunk_[std::size_t(item.chunk)]);
                break;
            case Kind::end:
                if (stream)
                    stream->finish();
                stream = nullptr;
                break;
            case Kind::drop:
            case Kind::quit:
                stream = nullptr;
                break;
            }
        } catch (...) {
            // The stream is broken: the rest of its data is passed over.
            error = std::current_exception();
            stream = nullptr;
        }
        bool wake = false;
        {
            const std::lock_guard lock(mutex_);
            if (item.kind == Kind::data) {
                // Emptied before it is free again, because `write` appends to whatever the buffer
                // holds.
                chunk_[std::size_t(item.chunk)].clear();
                free_.push_back(item.chunk);
            }
            if (error)
                error_ = error;
            busy_ = false;
            // A writer that waits for a buffer is woken once half of them are back, not for each
            // one (a wake costs more than the buffer takes to fill); a wait for the end once
            // nothing is left.
            wake = items_.empty() || free_.size() >= std::size_t(chunks / 2);
        }
        if (wake)
            changed_.notify_all();
    }
}

} // namespace vantrel
