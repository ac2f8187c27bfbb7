// The app's USB printer: lists the printers on the cable, opens one for
// exclusive use and offers the core's UsbPipe over the USB access library.
//
// Its own decisions are the error wording, the time-out handling and a close
// that is safe while other threads are inside a transfer: calls in flight are
// counted under one lock (held only for that bookkeeping, never during a
// transfer); close() refuses new calls, wakes those in flight (a waiting read
// fails at once, a write is aborted), waits until the last has left and only
// then frees the handle. Nothing is logged here.
#pragma once

#include "Base/Error.h"
#include "Usb/UsbPipe.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct vtu;

namespace vantrel {

// One printer on the cable: the id of its interface and its serial in upper case.
struct UsbPrinterInfo {
    std::uint64_t id = 0;
    std::string serial;
    bool operator==(const UsbPrinterInfo&) const = default;
};

// A USB failure: another program holds the printer (portBusy) or anything else
// (transfer: gone, open failed, transfer failed, time-out, closed).
class UsbError : public Error {
public:
    enum class Kind { portBusy, transfer };
    UsbError(Kind kind, std::string message) : Error(std::move(message)), kind_(kind) {}
    Kind kind() const { return kind_; }
    bool portBusy() const { return kind_ == Kind::portBusy; }
    const char* typeName() const noexcept override { return "UsbError"; }

private:
    Kind kind_;
};

class UsbDevice final : public UsbPipe {
public:
    static constexpr int maxListed = 8;

    // The printers on the cable, at most eight, in the bus's order; no filtering.
    static std::vector<UsbPrinterInfo> enumerate();
    // Opens the printer; throws UsbError.
    static std::shared_ptr<UsbDevice> open(const UsbPrinterInfo& info);
    ~UsbDevice() override;

    UsbDevice(const UsbDevice&) = delete;
    UsbDevice& operator=(const UsbDevice&) = delete;

    const UsbPrinterInfo& info() const { return info_; }

    // A time-out below 1 ms waits 1 ms. Throws UsbError(transfer).
    void bulkOut(ByteView bytes, int timeoutMs) override;
    // Reads at least 1 byte's room and waits at least 1 ms; nothing on a time-out.
    std::optional<Bytes> bulkIn(int max, int timeoutMs) override;
    void controlOut(std::uint8_t request, std::uint16_t value, std::uint16_t index) override;
    // Once only; returns when every call in flight has left. Any thread.
    void close() override;
    // The calls inside a transfer or request at this moment.
    int callsInFlight() const;

private:
    UsbDevice(UsbPrinterInfo info, vtu* handle) : info_(std::move(info)), dev_(handle) {}
    // Counts a call in and gives the handle; throws once closing.
    vtu* enter();
    void leave();
    [[noreturn]] void fail(const std::string& message) const;

    const UsbPrinterInfo info_;
    mutable std::mutex mutex_; // guards dev_, inside_ and closing_
    std::condition_variable left_;
    vtu* dev_;
    int inside_ = 0;
    bool closing_ = false;
};

} // namespace vantrel
