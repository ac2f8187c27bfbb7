// Carries printer-protocol frames over one byte stream to one printer.
//
// A reader thread cuts the incoming bytes into frames and queues them; any
// thread may send whole frames (one at a time, under the send lock); the
// session client takes received frames with or without waiting. An ERR frame
// turns into a VtlClosedError when it is taken.
//
// The queue is bounded: while it holds more than `maxQueuedBytes`, the reader
// stops reading, so a peer that floods the connection is pushed back by the
// transport instead of filling memory.
#pragma once

#include "Base/Bytes.h"
#include "Runtime/Thread.h"
#include "Vtl/VtlFrame.h"
#include "Vtl/VtlStream.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vantrel {

class VtlConnection {
public:
    // Every queued frame counts its payload plus this much towards the bound,
    // so a flood of empty frames is bounded too.
    static constexpr std::size_t frameOverhead = 64;
    static constexpr std::size_t defaultMaxQueuedBytes = 1 << 20;

    // The reader thread's stack.
    static constexpr std::size_t readerStackSize = 1 << 20;

    // Takes the stream and starts the reader thread.
    explicit VtlConnection(std::unique_ptr<VtlStream> stream,
                           std::size_t maxQueuedBytes = defaultMaxQueuedBytes);
    // Closes the stream and waits for the reader thread.
    ~VtlConnection();

    VtlConnection(const VtlConnection&) = delete;
    VtlConnection& operator=(const VtlConnection&) = delete;

    // Sends the bytes of one whole frame; fails with VtlClosedError.
    void send(ByteView frame);
    // The oldest frame, waiting up to `timeoutMs`; nothing when the time ran out.
    // Fails with VtlClosedError when the session is lost or the frame is an ERR.
    std::optional<VtlFrame> receive(std::int64_t timeoutMs);
    // The oldest frame or nothing, at once; fails as receive().
    std::optional<VtlFrame> tryReceive();
    // Closes the stream and marks the connection ended. Any thread, any number of times.
    void close();

    // Monotonic milliseconds of the last successful send.
    std::int64_t lastSendMs() const { return sendTime_.load(); }
    // Why the connection stopped, or nothing while it lives.
    std::optional<std::string> endReason() const;

    VtlStream& stream() { return *stream_; }

    // The monotonic clock of the protocol layer, in milliseconds.
    static std::int64_t nowMs();

private:
    void readLoop();
    void readFully(std::uint8_t* into, std::size_t count);
    void stopReader(const std::string& reason);
    VtlFrame takeLocked();
    [[noreturn]] void failLost(const std::string& reason) const;
    static VtlFrame check(VtlFrame frame);

    std::unique_ptr<VtlStream> stream_;
    const std::size_t maxQueuedBytes_;

    mutable std::mutex mutex_; // guards queue_, queuedBytes_ and ended_
    std::condition_variable cond_;
    std::deque<VtlFrame> queue_;
    std::size_t queuedBytes_ = 0;
    std::optional<std::string> ended_;

    std::mutex sendLock_;
    std::atomic<std::int64_t> sendTime_;
    Thread reader_;
};

} // namespace vantrel
