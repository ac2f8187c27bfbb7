// The printer emulator's USB front: a UsbPipe whose bulk pipes carry an
// in-memory session of the emulator, as the printer's USB interface carries
// the protocol. Control requests are recorded (the open and the cancel
// request); zero-length packets are counted, since a byte stream cannot carry
// them. A thread reads the session into chunks, so bulkIn can wait with a
// time-out as the real device does.
#pragma once

#include "Usb/UsbPipe.h"
#include "Vtl/VtlStream.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vantrel::test {

class EmulatedUsbPipe : public UsbPipe {
public:
    struct Control {
        std::uint8_t request;
        std::uint16_t value;
        std::uint16_t index;
        bool operator==(const Control&) const = default;
    };

    explicit EmulatedUsbPipe(std::unique_ptr<VtlStream> session);
    ~EmulatedUsbPipe() override;

    void bulkOut(ByteView bytes, int timeoutMs) override;
    std::optional<Bytes> bulkIn(int max, int timeoutMs) override;
    void controlOut(std::uint8_t request, std::uint16_t value, std::uint16_t index) override;
    void close() override;

    std::vector<Control> controls() const;
    int zeroLengthPackets() const;
    bool closed() const;

private:
    void pump();

    std::unique_ptr<VtlStream> session_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Bytes> chunks_;
    bool ended_ = false;  // the printer side ended the session
    bool closed_ = false; // close() was called
    std::vector<Control> controls_;
    int zlps_ = 0;
    std::thread pump_;
};

} // namespace vantrel::test
