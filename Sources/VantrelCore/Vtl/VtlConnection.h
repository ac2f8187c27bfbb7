// Carries printer-protocol frames over one byte stream to one printer.
//
// A reader thread cuts the incoming bytes into frames and queues them; any
// thread may send whole frames (one at a time, under the send lock); the
// session client takes received frames with or without waiting. An ERR frame
// turns into a VtlClosedError when it is taken.
//
// The owner names the frame types it takes (`takeOnly`); frames of any other
// type (PONGs nobody waits for, types this client does not know) are read and
// dropped at once: they count as heard (`lastHeardMs`) but never wait in the
// queue. The reader never stops reading while the connection lives: a printer
// that cannot get its frames out may stop reading ours, and a client blocked
// in a long write would then wait for ever. Memory is bounded instead: once the
// queued frames nobody has taken yet pass `maxQueuedBytes`, the connection ends
// with "the printer sent more than ... without being asked" and the stream is
// closed, so a blocked write fails with that reason too.
//
// Waits for frames go through `Clock::current()`: a test that installs a
// ManualClock steps the time-outs; a frame or the end wakes a waiting receiver
// at once, whatever the clock.
//
// Why the connection ended: `close()` closes the stream and then says "closed"
// unless a reason is there already; the reader, once it stops, writes its own
// reason over it ("socket closed" after a local close of a TCP socket, "VTL:
// the printer closed the session" when the stream ended). A send that fails
// quotes the stream's own error, except after the bound above ended the
// connection, which the stream cannot know.
#pragma once

#include "Base/Bytes.h"
#include "Runtime/Thread.h"
#include "Vtl/VtlFrame.h"
#include "Vtl/VtlStream.h"

#include <atomic>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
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

    // From now on only frames of these types, and ERR, are queued; every other
    // frame is dropped as it is read. Until the first call every type is queued.
    void takeOnly(std::initializer_list<VtlType> types);

    // Monotonic milliseconds (Clock::current()) of the last successful send.
    std::int64_t lastSendMs() const { return sendTime_.load(); }
    // Monotonic milliseconds of the last whole frame read, dropped ones included;
    // the creation time until the first one.
    std::int64_t lastHeardMs() const { return heardTime_.load(); }
    // Why the connection stopped, or nothing while it lives.
    std::optional<std::string> endReason() const;

    VtlStream& stream() { return *stream_; }

    // The monotonic clock of the protocol layer, in milliseconds: Clock::current().
    static std::int64_t nowMs();

private:
    void readLoop();
    void readFully(std::uint8_t* into, std::size_t count);
    // Whether frames of this type are queued.
    bool takes(VtlType type) const;
    // Marks the connection ended with `reason` (over an earlier one only when `replace`) and
    // wakes the receivers.
    void end(const std::string& reason, bool replace);
    VtlFrame takeLocked();
    [[noreturn]] void failLost(const std::string& reason) const;
    static VtlFrame check(VtlFrame frame);

    std::unique_ptr<VtlStream> stream_;
    const std::size_t maxQueuedBytes_;

    mutable std::mutex mutex_; // guards taken_, queue_, queuedBytes_, ended_, overflowed_ and waiters_
    std::bitset<256> taken_;
    std::deque<VtlFrame> queue_;
    std::size_t queuedBytes_ = 0;
    std::optional<std::string> ended_;
    // The bound ended the connection (and closed the stream).
    bool overflowed_ = false;
    // The receivers now waiting on the clock; a frame or the end stops their waits.
    std::vector<std::stop_source*> waiters_;

    std::mutex sendLock_;
    std::atomic<std::int64_t> sendTime_;
    std::atomic<std::int64_t> heardTime_;
    Thread reader_;
};

} // namespace vantrel
