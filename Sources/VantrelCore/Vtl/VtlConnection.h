// Carries printer-protocol frames over one byte stream to one printer.
//
// A reader thread cuts the incoming bytes into frames and queues them; any
// thread may send whole frames (one at a time, under the send lock); the
// session client takes received frames with or without waiting. An ERR frame
// turns into a VtlClosedError when it is taken.
//
// The reader never stops reading while the connection lives: a printer that
// cannot get its frames out may stop reading ours, and a client blocked in a
// long write would then wait for ever. Memory is bounded instead: once the
// frames nobody has taken pass `maxQueuedBytes`, the connection ends with "the
// printer sent more than ... without being asked" and the stream is closed, so
// a blocked write fails with that reason too.
//
// Waits for frames go through `Clock::current()`: a test that installs a
// ManualClock steps the time-outs; a frame or the end wakes a waiting receiver
// at once, whatever the clock.
//
// The end has one reason, the first one: `close()` marks the connection ended
// ("closed") before it closes the stream, so the reader's own failure, which
// the close causes, never replaces it.
#pragma once

#include "Base/Bytes.h"
#include "Runtime/Thread.h"
#include "Vtl/VtlFrame.h"
#include "Vtl/VtlStream.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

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

    // Sends the bytes of one whole frame; fails with VtlClosedError (quoting the
    // end's reason when the connection had ended).
    void send(ByteView frame);
    // The oldest frame, waiting up to `timeoutMs` (Clock::never: no limit); nothing
    // when the time ran out.
    // Fails with VtlClosedError when the session is lost or the frame is an ERR.
    std::optional<VtlFrame> receive(std::int64_t timeoutMs);
    // The oldest frame or nothing, at once; fails as receive().
    std::optional<VtlFrame> tryReceive();
    // Closes the stream and marks the connection ended. Any thread, any number of times.
    void close();

    // Monotonic milliseconds (Clock::current()) of the last successful send.
    std::int64_t lastSendMs() const { return sendTime_.load(); }
    // Why the connection stopped, or nothing while it lives.
    std::optional<std::string> endReason() const;

    VtlStream& stream() { return *stream_; }

    // The monotonic clock of the protocol layer, in milliseconds: Clock::current().
    static std::int64_t nowMs();

private:
    void readLoop();
    void readFully(std::uint8_t* into, std::size_t count);
    // Marks the connection ended unless it already is (the first reason stays) and wakes the receiver.
    void end(const std::string& reason);
    VtlFrame takeLocked();
    [[noreturn]] void failLost(const std::string& reason) const;
    static VtlFrame check(VtlFrame frame);

    std::unique_ptr<VtlStream> stream_;
    const std::size_t maxQueuedBytes_;

    mutable std::mutex mutex_; // guards queue_, queuedBytes_, ended_ and waiters_
    std::deque<VtlFrame> queue_;
    std::size_t queuedBytes_ = 0;
    std::optional<std::string> ended_;
    // The receivers now waiting on the clock; a frame or the end stops their waits.
    std::vector<std::stop_source*> waiters_;

    std::mutex sendLock_;
    std::atomic<std::int64_t> sendTime_;
    Thread reader_;
};

} // namespace vantrel
