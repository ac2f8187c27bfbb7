// What an open USB printer offers the core: one bulk pipe each way and vendor
// control requests. The app's USB device implements it; tests put fakes here.
//
// Several threads use one pipe at once: a read and a write in flight, and a
// control request or a close from a third thread. close() unblocks calls in
// progress, which then fail.
#pragma once

#include "Base/Bytes.h"

#include <cstdint>
#include <optional>

namespace vantrel {

class UsbPipe {
public:
    virtual ~UsbPipe() = default;

    // Sends all bytes on the bulk OUT pipe; an empty array sends a zero-length
    // packet. Fails on a time-out and on any other failure.
    virtual void bulkOut(ByteView bytes, int timeoutMs) = 0;
    // Up to `max` bytes from the bulk IN pipe (perhaps fewer, perhaps none);
    // nothing when the time ran out. Fails when reading has failed or the pipe
    // was closed.
    virtual std::optional<Bytes> bulkIn(int max, int timeoutMs) = 0;
    // A vendor request without data to the printer's interface.
    virtual void controlOut(std::uint8_t request, std::uint16_t value, std::uint16_t index) = 0;
    // Closes the device; any thread, any number of times.
    virtual void close() = 0;
};

} // namespace vantrel
