// One route to one printer with a printer-protocol session on it: over TCP,
// over the USB cable or through the relay tunnel. The job executor works
// against this interface and does not care how the bytes travel.
#pragma once

#include <cstdint>
#include <string>

namespace vantrel {

class VtlClient;

class VtlLink {
public:
    virtual ~VtlLink() = default;

    // The link's session.
    virtual VtlClient& client() = 0;
    // "wifi", "usb" or "remote".
    virtual std::string route() const = 0;
    // Whether the link stays open while its job waits in the printer's line;
    // otherwise the job executor opens a new link for each job request.
    virtual bool keepWhileQueued() const { return false; }
    // Asks the printer to cancel a job beside the running session; the printer's answer.
    virtual bool cancelOutOfBand(std::uint32_t job) = 0;
    // Whether a true answer of cancelOutOfBand is the printer's confirmation;
    // false where the link can only send the request (USB): log it as sent.
    virtual bool cancelConfirms() const { return true; }
    // Ends the session and its transport; any thread, also while another
    // thread is blocked in the client. Must not take a LinkBox lock.
    virtual void close() = 0;
};

} // namespace vantrel
