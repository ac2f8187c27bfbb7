/*
 * Runs an in-memory printer session behind the USB pipe interface. A thread reads the session into
 * a queue of chunks, which bulkIn empties under a mutex and condition variable, while bulkOut
 * writes straight to the session. Closing marks the pipe closed first, then closes the session,
 * which must end the thread's read so that the destructor can join it.
 */
#include "Support/EmulatedUsbPipe.h"

#include "Base/Error.h"

#include <chrono>

namespace vantrel::test {

EmulatedUsbPipe::EmulatedUsbPipe(std::unique_ptr<VtlStream> session) : session_(std::move(session)) {
    pump_ = std::thread([this] { pump(); });
}

EmulatedUsbPipe::~EmulatedUsbPipe() {
    close();
    pump_.join();
}

void EmulatedUsbPipe::pump() {
    Bytes buf(16384);
    for (;;) {
        std::size_t n = 0;
        // n stays 0 when the read throws, so an error ends the session just as an end of stream
        // does.
        try {
            n = session_->read(buf.data(), buf.size());
        } catch (const std::exception&) {
        }
        std::lock_guard lock(mutex_);
        if (n == 0) {
            ended_ = true;
            changed_.notify_all();
            return;
        }
        chunks_.emplace_back(buf.begin(), buf.begin() + static_cast<long>(n));
        changed_.notify_all();
    }
}

void EmulatedUsbPipe::bulkOut(ByteView bytes, int) {
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            throw TransportError("the USB connection is closed");
        if (bytes.empty()) {
            ++zlps_;
            return;
        }
    }
    try {
        // Written without the mutex, so the thread can go on queueing answers while a write
        // blocks.
        session_->write(bytes);
    } catch (const std::exception&) {
        throw TransportError("USB write to the emulated printer failed");
    }
}

std::optional<Bytes> EmulatedUsbPipe::bulkIn(int max, int timeoutMs) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                      [&] { return closed_ || ended_ || !chunks_.empty(); });
    if (closed_)
        throw TransportError("the USB connection is closed");
    // Chunks come before the end: what arrived before the session ended is still handed out.
    if (chunks_.empty()) {
        if (ended_)
            throw TransportError("USB read from the emulated printer failed");
        return std::nullopt;
    }
    Bytes& front = chunks_.front();
    // Takes from one chunk only and treats a max below 1 as 1: a 10-byte chunk read with max 4
    // gives 4, 4 and 2 bytes.
    auto n = std::min(front.size(), static_cast<std::size_t>(std::max(max, 1)));
    Bytes out(front.begin(), front.begin() + static_cast<long>(n));
    front.erase(front.begin(), front.begin() + static_cast<long>(n));
    if (front.empty())
        chunks_.pop_front();
    return out;
}

void EmulatedUsbPipe::controlOut(std::uint8_t request, std::uint16_t value, std::uint16_t index) {
    std::lock_guard lock(mutex_);
    if (closed_)
        throw TransportError("the USB connection is closed");
    controls_.push_back({request, value, index});
}

void EmulatedUsbPipe::close() {
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return;
        closed_ = true;
        changed_.notify_all();
    }
    // Outside the mutex, which pump needs to record the end.
    session_->close();
}

std::vector<EmulatedUsbPipe::Control> EmulatedUsbPipe::controls() const {
    std::lock_guard lock(mutex_);
    return controls_;
}

int EmulatedUsbPipe::zeroLengthPackets() const {
    std::lock_guard lock(mutex_);
    return zlps_;
}

bool EmulatedUsbPipe::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

} // namespace vantrel::test
