// The printer protocol's byte stream over a USB pipe.
//
// Opening announces the stream to the printer (the open request) and throws
// away what an earlier session left on the IN pipe. The connection's reader
// thread alone reads; writes come one at a time under the connection's send
// lock; close() may come from any thread. A read waits for data in polls of
// 500 ms, so a close ends it at once (the pipe's close fails the read) or at
// the latest at the next poll. A read time-out is not an error; a write
// time-out is the pipe's error.
#pragma once

#include "Usb/UsbPipe.h"
#include "Vtl/VtlStream.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace vantrel {

class UsbPipeStream : public VtlStream {
public:
    // Sends the open request and drains stale input; the pipe's errors pass through.
    static std::unique_ptr<UsbPipeStream> open(std::shared_ptr<UsbPipe> pipe);

    // 0 when `max` is 0 or the stream is closed; otherwise waits for at least one byte.
    std::size_t read(std::uint8_t* into, std::size_t max) override;
    // Fails with TransportError "the USB connection is closed" after close().
    // A whole number of packets is followed by a zero-length packet.
    void write(ByteView bytes) override;
    // Closes the pipe once.
    void close() override;

    int writeTimeoutMs() const { return writeTimeoutMs_.load(); }
    void setWriteTimeoutMs(int ms) { writeTimeoutMs_.store(ms); }

private:
    explicit UsbPipeStream(std::shared_ptr<UsbPipe> pipe) : pipe_(std::move(pipe)) {}
    bool closed() const;

    std::shared_ptr<UsbPipe> pipe_;
    mutable std::mutex lock_; // guards closed_
    bool closed_ = false;
    // The chunk last received and how much of it was handed out; the reader's alone.
    Bytes pending_;
    std::size_t at_ = 0;
    std::atomic<int> writeTimeoutMs_;
};

} // namespace vantrel
