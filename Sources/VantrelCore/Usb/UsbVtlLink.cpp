/*
 * Builds the USB session in layers (stream, connection, client) on a pipe it is given, and closes
 * it from the client downwards. The close action leaves its field before it is called.
 */
#include "Usb/UsbVtlLink.h"

#include "Usb/UsbPipeStream.h"
#include "Usb/VtlUsb.h"

#include <utility>

namespace vantrel {

UsbVtlLink::UsbVtlLink(std::shared_ptr<UsbPipe> pipe, std::function<void()> onClose)
    : pipe_(std::move(pipe)), onClose_(std::move(onClose)) {}

std::shared_ptr<UsbVtlLink> UsbVtlLink::open(std::shared_ptr<UsbPipe> pipe, std::function<void()> onClose) {
    auto link = std::shared_ptr<UsbVtlLink>(new UsbVtlLink(pipe, std::move(onClose)));
    try {
        auto stream = UsbPipeStream::open(pipe);
        link->client_ = std::make_unique<VtlClient>(std::make_shared<VtlConnection>(std::move(stream)));
    } catch (...) {
        pipe->close();
        std::function<void()> action = std::move(link->onClose_);
        if (action)
            action();
        throw;
    }
    return link;
}

bool UsbVtlLink::cancelOutOfBand(std::uint32_t job) {
    // Job 0x00012345 goes out as value 0x2345 and index 0x0001.
    pipe_->controlOut(VtlUsb::reqCancel, static_cast<std::uint16_t>(job & 0xFFFF),
                      static_cast<std::uint16_t>(job >> 16));
    return true;
}

void UsbVtlLink::close() {
    client_->close();
    std::function<void()> action;
    {
        // Taking the action out under the lock gives it to one closer; calling it after the lock
        // is released lets it call close() again.
        std::lock_guard lock(lock_);
        action = std::exchange(onClose_, nullptr);
    }
    if (action)
        action();
}

} // namespace vantrel
