#include "Vtl/VtlConnection.h"

#include "Base/Error.h"
#include "Base/Log.h"
#include "Vtl/VtlErrors.h"
#include "Vtl/VtlProtocol.h"

#include <chrono>

namespace vantrel {

std::int64_t VtlConnection::nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

VtlConnection::VtlConnection(std::unique_ptr<VtlStream> stream, std::size_t maxQueuedBytes)
    : stream_(std::move(stream)), maxQueuedBytes_(maxQueuedBytes), sendTime_(nowMs()) {
    ThreadOptions options;
    options.stackSize = readerStackSize;
    reader_ = Thread([this] { readLoop(); }, options);
}

VtlConnection::~VtlConnection() {
    close();
    if (reader_.joinable())
        reader_.join();
}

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
    try {
        for (;;) {
            readFully(head, sizeof head);
            if (head[0] != 'Q' || head[1] != 'V')
                throw VtlFormatError("VTL: bad frame magic from the printer");
            std::uint32_t length =
                static_cast<std::uint32_t>(head[4]) | (static_cast<std::uint32_t>(head[5]) << 8) |
                (static_cast<std::uint32_t>(head[6]) << 16) | (static_cast<std::uint32_t>(head[7]) << 24);
            if (length > static_cast<std::uint32_t>(VtlProtocol::maxIncoming))
                throw VtlFormatError("VTL: frame of " + std::to_string(length) + " bytes from the printer");
            VtlFrame frame{static_cast<VtlType>(head[2]), Bytes(length)};
            readFully(frame.payload.data(), length);

            std::unique_lock lock(mutex_);
            // Push back: wait until the receivers have made room.
            cond_.wait(lock, [&] { return queuedBytes_ <= maxQueuedBytes_ || ended_; });
            if (ended_)
                return;
            queuedBytes_ += frame.payload.size() + frameOverhead;
            queue_.push_back(std::move(frame));
            lock.unlock();
            cond_.notify_all();
        }
    } catch (const std::exception& e) {
        stopReader(describe(e));
    }
}

void VtlConnection::stopReader(const std::string& reason) {
    {
        std::lock_guard lock(mutex_);
        ended_ = reason;
    }
    cond_.notify_all();
}

void VtlConnection::send(ByteView frame) {
    std::lock_guard lock(sendLock_);
    try {
        stream_->write(frame);
    } catch (const std::exception& e) {
        throw VtlClosedError("VTL: the session to the printer was lost (" + describe(e) + ")");
    }
    sendTime_.store(nowMs());
}

void VtlConnection::failLost(const std::string& reason) const {
    throw VtlClosedError("VTL: the session to the printer was lost (" + reason + ")");
}

VtlFrame VtlConnection::takeLocked() {
    VtlFrame frame = std::move(queue_.front());
    queue_.pop_front();
    queuedBytes_ -= frame.payload.size() + frameOverhead;
    return frame;
}

std::optional<VtlFrame> VtlConnection::receive(std::int64_t timeoutMs) {
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<std::int64_t>(timeoutMs, 0));
    std::unique_lock lock(mutex_);
    while (queue_.empty()) {
        if (ended_) {
            std::string reason = *ended_;
            lock.unlock();
            failLost(reason);
        }
        if (cond_.wait_until(lock, deadline) == std::cv_status::timeout) {
            if (!queue_.empty())
                break;
            if (ended_)
                continue; // reported by the loop head
            return std::nullopt;
        }
    }
    VtlFrame frame = takeLocked();
    lock.unlock();
    cond_.notify_all(); // the reader may wait for room
    return check(std::move(frame));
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
    cond_.notify_all();
    return check(std::move(frame));
}

void VtlConnection::close() {
    stream_->close();
    {
        std::lock_guard lock(mutex_);
        if (!ended_)
            ended_ = "closed";
    }
    cond_.notify_all();
}

std::optional<std::string> VtlConnection::endReason() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

VtlFrame VtlConnection::check(VtlFrame frame) {
    if (frame.type != VtlType::err)
        return frame;
    VtlReader r(frame.payload);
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
