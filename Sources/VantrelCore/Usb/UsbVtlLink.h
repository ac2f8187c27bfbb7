// A printer reached over the USB cable: one session over the printer's bulk
// pipes.
//
// The link owns the session; closing it closes the connection, the stream and
// the pipe, and then runs the close action once (the app gives the USB port
// back there). The out-of-band cancel is a vendor control request beside the
// session: the printer does not confirm it, so a true answer only means that
// the request was sent (cancelConfirms() is false).
#pragma once

#include "Usb/UsbPipe.h"
#include "Vtl/VtlClient.h"
#include "Vtl/VtlLink.h"

#include <functional>
#include <memory>
#include <mutex>

namespace vantrel {

class UsbVtlLink : public VtlLink {
public:
    // Opens the stream (open request and drain), the connection and the
    // session client; no message is exchanged. When that fails, the pipe is
    // closed, `onClose` has run and the pipe's error passes through.
    static std::shared_ptr<UsbVtlLink> open(std::shared_ptr<UsbPipe> pipe,
                                            std::function<void()> onClose = {});

    VtlClient& client() override { return *client_; }
    std::string route() const override { return "usb"; }
    // Sends the cancel request for a printer job id; true once it was sent.
    // The pipe's error passes through. Runs beside a blocked read or write.
    bool cancelOutOfBand(std::uint32_t job) override;
    bool cancelConfirms() const override { return false; }
    // Closes the session and everything under it, then runs the close action
    // (once, however often close() is called). Destroying the link without
    // closing it does not run it.
    void close() override;

private:
    UsbVtlLink(std::shared_ptr<UsbPipe> pipe, std::function<void()> onClose);

    std::shared_ptr<UsbPipe> pipe_;
    std::unique_ptr<VtlClient> client_;
    std::mutex lock_; // guards onClose_
    std::function<void()> onClose_;
};

} // namespace vantrel
