/*
 * Makes a byte stream of a packet pipe. open() readies the pipe before a stream exists, read()
 * hands out each received chunk piecemeal, and write() sends its bytes as one transfer. The lock
 * covers closed_ alone, never a transfer.
 */
#include "Usb/UsbPipeStream.h"

#include "Base/Error.h"
#include "Usb/VtlUsb.h"

#include <algorithm>
#include <cstring>

namespace vantrel {

std::unique_ptr<UsbPipeStream> UsbPipeStream::open(std::shared_ptr<UsbPipe> pipe) {
    pipe->controlOut(VtlUsb::reqOpen, 0, 0);
    for (int i = 0; i < VtlUsb::drainReads; ++i) {
        auto stale = pipe->bulkIn(VtlUsb::drainMax, VtlUsb::drainMs);
        if (!stale || stale->empty())
            break;
    }
    auto stream = std::unique_ptr<UsbPipeStream>(new UsbPipeStream(std::move(pipe)));
    stream->writeTimeoutMs_.store(VtlUsb::writeTimeoutMs);
    return stream;
}

bool UsbPipeStream::closed() const {
    std::lock_guard lock(lock_);
    return closed_;
}

std::size_t UsbPipeStream::read(std::uint8_t* into, std::size_t max) {
    if (max == 0)
        return 0;
    // A time-out or an empty chunk leaves nothing to hand out, so each round checks closed() and
    // polls again.
    while (at_ >= pending_.size()) {
        if (closed())
            return 0;
        if (auto got = pipe_->bulkIn(VtlUsb::readMax, VtlUsb::readPollMs)) {
            pending_ = std::move(*got);
            at_ = 0;
        }
    }
    std::size_t n = std::min(pending_.size() - at_, max);
    std::memcpy(into, pending_.data() + at_, n);
    at_ += n;
    return n;
}

void UsbPipeStream::write(ByteView bytes) {
    if (closed())
        throw TransportError("the USB connection is closed");
    if (bytes.empty())
        return;
    int timeoutMs = writeTimeoutMs_.load();
    pipe_->bulkOut(bytes, timeoutMs);
    // The receiver sees a transfer end at a short packet, so one that fills its last packet needs
    // an empty one.
    if (VtlUsb::needsZlp(bytes.size()))
        pipe_->bulkOut({}, timeoutMs);
}

void UsbPipeStream::close() {
    {
        std::lock_guard lock(lock_);
        if (closed_)
            return;
        closed_ = true;
    }
    // Called with the lock released, so closed() never waits for the pipe.
    pipe_->close();
}

} // namespace vantrel
