/*
 * One reader thread fills a queue from the stream, and callers empty it through `receive` or
 * `tryReceive`. Both sides meet under `mutex_`, which also covers the end reason, so a receiver
 * sees the queue and the end in one consistent look. Sending uses a separate lock and never holds
 * `mutex_` during the write, so a slow write does not stop the reader from queueing. Frames queued
 * before the end can still be taken after it; the end reason is thrown only once the queue is
 * empty.
 */
#include "Vtl/VtlConnection.h"

#include "Base/Error.h"
#include "Base/Log.h"
#include "Runtime/Clock.h"
#include "Vtl/VtlErrors.h"
#include "Vtl/VtlProtocol.h"

#include <algorithm>

namespace vantrel {

namespace {

// "1 MiB" for whole mebibytes, else the number of bytes.
std::string sizeText(std::size_t bytes) {
    // 2097152 gives "2 MiB", while 1572864 is no whole multiple and gives "1572864 bytes".
    constexpr std::size_t mib = 1 << 20;
    if (bytes >= mib && bytes % mib == 0)
        return std::to_string(bytes / mib) + " MiB";
    return std::to_string(bytes) + " bytes";
}

} // namespace

std::int64_t VtlConnection::nowMs() {
    return Clock::current()->monotonicMs();
}

VtlConnection::VtlConnection(std::unique_ptr<VtlStream> stream, std::size_t maxQueuedBytes)
    : stream_(std::move(stream)), maxQueuedBytes_(maxQueuedBytes), sendTime_(nowMs()), heardTime_(nowMs()) {
    // Must come before the thread starts, or the reader could drop the first frames.
    taken_.set();
    ThreadOptions options;
    options.stackSize = readerStackSize;
    reader_ = Thread([this] { readLoop(); }, options);
}

VtlConnection::~VtlConnection() {
    // Closing first ends a read the reader may be blocked in; without it the join could wait for
    // ever.
    close();
    if (reader_.joinable())
        reader_.join();
}

// A single read may return fewer bytes than asked, so this loops until `count` is reached. A count
// of 0, as for an empty payload, returns without touching the stream.
void VtlConnection::readFully(std::uint8_t* into, std::size_t count) {
    std::size_t have = 0;
    while (have < count) {
        std::size_t n = stream_->read(into + have, count - have);
        if (n == 0)
            throw TransportError("VTL: the printer closed the session");
        have += n;
    }
}

void VtlConnection::readLoop() {
    std::uint8_t head[VtlProtocol::header];
    Bytes dropped; // reused for the payloads of frames nobody takes
    try {
        for (;;) {
            readFully(head, sizeof head);
            if (head[0] != 'Q' || head[1] != 'V')
                throw VtlFormatError("VTL: bad frame magic from the printer");
            // The length is little-endian: bytes 00 01 00 00 give 256. It is checked before any
            // buffer is sized from it.
            std::uint32_t length =
                static_cast<std::uint32_t>(head[4]) | (static_cast<std::uint32_t>(head[5]) << 8) |
                (static_cast<std::uint32_t>(head[6]) << 16) | (static_cast<std::uint32_t>(head[7]) << 24);
            if (length > static_cast<std::uint32_t>(VtlProtocol::maxIncoming))
                throw VtlFormatError("VTL: frame of " + std::to_string(length) + " bytes from the printer");
            const auto type = static_cast<VtlType>(head[2]);
            // The choice is made once the header is in, so a later `takeOnly` does not change the
            // fate of this frame. The payload must still be read, or the next header would start
            // in the middle of it.
            if (!takes(type)) {
                dropped.resize(length);
                readFully(dropped.data(), length);
                heardTime_.store(nowMs());
                continue;
            }
            VtlFrame frame{type, Bytes(length)};
            readFully(frame.payload.data(), length);
            heardTime_.store(nowMs());

            std::unique_lock lock(mutex_);
            if (ended_)
                return; // closed, yet the stream still gave a frame: "closed" stays the reason
            // With the default bound of 1048576, 16384 empty frames of 64 bytes each fit exactly
            // and the next one ends the connection.
            if (queuedBytes_ + frame.payload.size() + frameOverhead > maxQueuedBytes_) {
                overflowed_ = true;
                // `end` locks `mutex_` itself, so it must be released first.
                lock.unlock();
                end("VTL: the printer sent more than " + sizeText(maxQueuedBytes_) + " without being asked",
                    true);
                stream_->close(); // wakes a write the printer no longer reads
                return;
            }
            queuedBytes_ += frame.payload.size() + frameOverhead;
            queue_.push_back(std::move(frame));
            // Every waiter is woken, but one frame serves one of them; the others find the queue
            // empty and wait again.
            for (std::stop_source* waiter : waiters_)
                waiter->request_stop();
        }
    } catch (const std::exception& e) {
        end(describe(e), true);
    }
}

bool VtlConnection::takes(VtlType type) const {
    std::lock_guard lock(mutex_);
    return taken_.test(wire(type));
}

// Replaces the earlier set rather than adding to it. Frames already queued stay there, whatever
// their type.
void VtlConnection::takeOnly(std::initializer_list<VtlType> types) {
    std::bitset<256> taken;
    taken.set(wire(VtlType::err));
    for (VtlType type : types)
        taken.set(wire(type));
    std::lock_guard lock(mutex_);
    taken_ = taken;
}

void VtlConnection::end(const std::string& reason, bool replace) {
    std::lock_guard lock(mutex_);
    if (!ended_ || replace)
        ended_ = reason;
    for (std::stop_source* waiter : waiters_)
        waiter->request_stop();
}

void VtlConnection::send(ByteView frame) {
    // Held for the whole write, so the bytes of two frames never mix.
    std::lock_guard sending(sendLock_);
    try {
        stream_->write(frame);
    } catch (const std::exception& e) {
        // The stream knows why it failed, except when the bound closed it.
        std::unique_lock lock(mutex_);
        std::string reason = overflowed_ && ended_ ? *ended_ : describe(e);
        lock.unlock();
        failLost(reason);
    }
    sendTime_.store(nowMs());
}

void VtlConnection::failLost(const std::string& reason) const {
    throw VtlClosedError("VTL: the session to the printer was lost (" + reason + ")");
}

// The caller holds `mutex_` and has checked that the queue is not empty. The amount subtracted
// equals what the reader added for this frame.
VtlFrame VtlConnection::takeLocked() {
    VtlFrame frame = std::move(queue_.front());
    queue_.pop_front();
    queuedBytes_ -= frame.payload.size() + frameOverhead;
    return frame;
}

std::optional<VtlFrame> VtlConnection::receive(std::int64_t timeoutMs) {
    const std::shared_ptr<Clock> clock = Clock::current();
    // Fixed once, so early wake-ups do not lengthen the wait. A negative time-out counts as 0,
    // which still returns a frame already queued.
    const std::int64_t deadline = saturatingAdd(clock->monotonicMs(), std::max<std::int64_t>(timeoutMs, 0));
    for (;;) {
        // A stop request cannot be taken back, so each round needs a new source.
        std::stop_source wake;
        {
            std::unique_lock lock(mutex_);
            if (!queue_.empty()) {
                VtlFrame frame = takeLocked();
                lock.unlock();
                return check(std::move(frame));
            }
            if (ended_) {
                std::string reason = *ended_;
                lock.unlock();
                failLost(reason);
            }
            if (clock->monotonicMs() >= deadline)
                return std::nullopt;
            // Registered under the same lock as the checks above: a frame arriving just before the
            // wait starts finds this waiter, and its stop request ends the wait at once.
            waiters_.push_back(&wake);
        }
        // Woken early by a frame or the end; the loop head looks again either way.
        clock->waitUntil(deadline, wake.get_token());
        // The pointer must leave the list before `wake` is destroyed at the end of this round.
        std::lock_guard lock(mutex_);
        std::erase(waiters_, &wake);
    }
}

std::optional<VtlFrame> VtlConnection::tryReceive() {
    std::unique_lock lock(mutex_);
    if (queue_.empty()) {
        if (!ended_)
            return std::nullopt;
        std::string reason = *ended_;
        lock.unlock();
        failLost(reason);
    }
    VtlFrame frame = takeLocked();
    lock.unlock();
    return check(std::move(frame));
}

void VtlConnection::close() {
    // The reader then stops on the closed stream and writes its own reason over "closed".
    stream_->close();
    end("closed", false);
}

std::optional<std::string> VtlConnection::endReason() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

VtlFrame VtlConnection::check(VtlFrame frame) {
    if (frame.type != VtlType::err)
        return frame;
    VtlReader r(frame.payload);
    // A payload shorter than two bytes gives code 0, so an empty ERR reads "the printer ended the
    // session (code 0)".
    const auto code = static_cast<VtlErrCode>(r.remaining() >= 2 ? r.u16() : 0);
    std::string message;
    try {
        if (r.remaining() >= 1)
            message = r.str();
    } catch (const VtlFormatError&) {
        // A length byte without its text: the message counts as missing.
    }
    // The printer's text becomes an error description that reaches log lines: keep it on one line.
    if (message.empty())
        message = "the printer ended the session (code " + std::to_string(wire(code)) + ")";
    throw VtlClosedError(Log::escaped(message), code);
}

} // namespace vantrel
