// A libusb for tests, put under the USB access library through its function
// table: devices on a pretend bus, a printer whose IN pipe gives what the test
// pushes (bytes, stalls, an unplug), whose OUT pipe takes, holds, stalls or
// times out writes, and whose control requests answer as scripted.
//
// Transfers behave as libusb's do: submit queues them, and their callbacks run
// on the thread that handles events (the library's event thread), never inside
// submit or cancel. One fake may be installed at a time; the destructor puts the
// real libusb back.
#pragma once

#include "Base/Bytes.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <libusb.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vantrel::test {

class FakeLibusb {
public:
    struct Device {
        std::uint8_t bus = 1;
        std::uint8_t address = 7;
        std::uint16_t vendor = 0x303A;
        std::uint16_t product = 0x8C29;
        // Class of each interface, numbered from 0.
        std::vector<std::uint8_t> interfaceClasses = {255};
        bool bulkIn = true;
        bool bulkOut = true;
        std::string serial = "vt24a0001234";
        int openResult = 0;  // a libusb error code for libusb_open
        int claimResult = 0; // ... for libusb_claim_interface
    };

    // What a write's transfer does when submitted.
    enum class OutMode { complete, hold, timeout, stall };

    struct Control {
        std::uint8_t requestType;
        std::uint8_t request;
        std::uint16_t value;
        std::uint16_t index;
        bool operator==(const Control&) const = default;
    };

    FakeLibusb();
    ~FakeLibusb();
    FakeLibusb(const FakeLibusb&) = delete;
    FakeLibusb& operator=(const FakeLibusb&) = delete;

    void addDevice(Device device);
    // The id vtu_open takes for a device's vendor-class interface.
    static std::uint64_t idOf(const Device& device, std::uint8_t interfaceNumber = 0);

    // IN pipe: each push answers one read transfer, now or when the next is submitted.
    void pushIn(ByteView bytes);
    void pushInStatus(libusb_transfer_status status);
    // Pulls the cable: a pending read ends with LIBUSB_TRANSFER_NO_DEVICE, and
    // later submissions fail with LIBUSB_ERROR_NO_DEVICE.
    void unplug();
    // Whether a read transfer is submitted and waiting for the printer.
    bool inPending() const;
    // Pushed answers no read transfer has taken yet.
    std::size_t inQueued() const;

    // OUT pipe.
    void setOutMode(OutMode mode);
    std::vector<Bytes> writes() const;
    std::vector<unsigned> writeTimeouts() const;
    bool outPending() const;

    // Control requests: each call takes the next scripted result (0 when none is left).
    void scriptControl(std::vector<int> results);
    std::vector<Control> controls() const;
    // Endpoints whose halt was cleared, in order.
    std::vector<unsigned char> clearedHalts() const;

    // Contexts made and not yet ended; handles opened and not yet closed;
    // transfers allocated and not yet freed; interfaces claimed and not released.
    int liveContexts() const;
    int openHandles() const;
    int liveTransfers() const;
    int claimedInterfaces() const;
    // Whether the last handle opened asked libusb to detach a kernel driver while claimed.
    bool autoDetached() const;
    // Waits (bounded, in real time) until `done()` holds; false when it never did.
    bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000) const;

    // The pretend bus and printer, shared with the functions under the library.
    struct State;

private:
    std::shared_ptr<State> s_;
};

} // namespace vantrel::test
