// The printer-protocol link to a printer that another computer shares, through the
// relay. Opening one means finding a door: the door list in rank order, for each
// door a WebSocket with the admission ticket in its address and the handshake of
// the remote channel. The first door that lets the handshake finish wins; a definite
// answer (offline, refused, busy) ends the search at once; a busy printer is tried
// again after a pause.
//
// Everything blocks the calling thread (up to `doorTimeoutMs` per door for the
// WebSocket and again for the printer's answer); a stop requested on the token
// given to `connect` or `openChannel` aborts the pipe in use and the pauses, so
// a cancelled job or look ends within moments with CancellationError.
#pragma once

#include "Remote/RelayDoors.h"
#include "Remote/RemoteStream.h"
#include "Remote/RemoteTarget.h"
#include "Remote/WsPipe.h"
#include "Vtl/VtlClient.h"
#include "Vtl/VtlLink.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace vantrel {

// No door led to the printer; `cause` is the last door's error, if any door was tried.
class RemoteUnreachableError : public Error {
public:
    explicit RemoteUnreachableError(std::exception_ptr cause = nullptr)
        : Error("The KEL server could not be reached - check the Internet connection"),
          cause_(std::move(cause)) {}
    const std::exception_ptr& cause() const noexcept { return cause_; }
    const char* typeName() const noexcept override { return "RemoteUnreachableError"; }

private:
    std::exception_ptr cause_;
};

class RemoteVtlLink final : public VtlLink {
public:
    // Where the link finds its doors and how it opens them; tests put their own.
    struct Settings {
        // Door URL -> pipe (open, or still opening); throws, CancellationError once `stop`
        // is requested while it waits for the opening.
        std::function<std::shared_ptr<WsPipe>(const std::string& url, const std::stop_token& stop)> connector;
        std::function<RelayDoors::DoorList()> doors;
        std::function<std::vector<RelayDoors::Door>(const RelayDoors::DoorList&)> order;
        // A door failed without a definite answer: measure the doors again next time.
        std::function<void()> failed;
        std::int64_t doorTimeoutMs = 15000;
        int busyTries = 3;
        std::int64_t busyWaitMs = 1500;
    };
    // The relay's doors (RelayDoors::shared()) and the standard connector: IPv4
    // first, then the system's own way.
    static Settings defaults();
    static Settings& settings();

    struct Channel {
        std::unique_ptr<RemoteStream> stream;
        RemoteWire::Welcome welcome;
    };

    // An open link; no printer-protocol message has been exchanged.
    static std::shared_ptr<RemoteVtlLink> connect(const RemoteTarget& target,
                                                  const std::stop_token& stop = {});
    // The channel without a printer-protocol client, with the busy retries.
    static Channel openChannel(const RemoteTarget& target, const std::stop_token& stop = {});

    VtlClient& client() override { return *client_; }
    std::string route() const override { return "remote"; }
    bool keepWhileQueued() const override { return true; }
    // Over a second channel, admitted as a joined device: HELLO as
    // "VANTREL-macOS-cancel", AUTH, CANCEL; the link itself is not touched.
    bool cancelOutOfBand(std::uint32_t job) override;
    void close() override { client_->close(); }

    const RemoteWire::Welcome& welcome() const { return welcome_; }
    const RemoteTarget& target() const { return target_; }

    // A short English reason for log lines ("busy", "refused (Blocked)", ...).
    static std::string describe(const std::exception_ptr& error);

private:
    RemoteVtlLink(RemoteTarget target, Channel channel);

    RemoteTarget target_;
    std::unique_ptr<VtlClient> client_;
    RemoteWire::Welcome welcome_;
};

} // namespace vantrel
