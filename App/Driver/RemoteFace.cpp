/*
 * Passes the remote-office calls on to the driver, which does the work and holds the state.
 * One-off commands take a longer way: the header's office() template wraps the caller's function,
 * and runOffice() carries it over here, where the full Driver type is known. The session's errors
 * come back through both to the caller.
 */
#include "Driver/RemoteFace.h"

#include "Driver/Driver.h"

namespace vantrel {

std::string RemoteFace::chosenSerial() const {
    return driver_->settings().printerSerial();
}

const std::optional<BoardInfo>& RemoteFace::board() const {
    return driver_->board();
}

const UsbState& RemoteFace::usb() const {
    return driver_->usb();
}

std::string RemoteFace::nameOf(const std::string& serial, const std::optional<BoardInfo>& record) const {
    return driver_->directory().nameOf(serial, record);
}

const std::string& RemoteFace::userName() const {
    return driver_->userName();
}

void RemoteFace::refreshSoon() const {
    driver_->refreshSoon(false);
}

void RemoteFace::runOffice(const std::string& serial, const std::string& name,
                           const std::function<void(VtlClient&)>& op) const {
    // The true is a filler: the real result is stored by the wrapper that office() passed in.
    // Holding `op` by reference works because the driver waits for the command to end.
    driver_->office(serial, name, [&op](VtlClient& client) {
        op(client);
        return true;
    });
}

RemoteInvites& RemoteFace::invites() const {
    return driver_->invites();
}

RemotePrinter RemoteFace::join(const RemoteWire::Invite& invite, bool confirmed) const {
    return driver_->join(invite, confirmed);
}

RemotePrinter RemoteFace::keepJoined(const RemotePrinter& pending) const {
    return driver_->keepJoined(pending);
}

void RemoteFace::useCloud(const RemotePrinter& printer) const {
    driver_->useCloud(printer);
}

TaskHandle<void> RemoteFace::spawn(std::function<void()> fn) const {
    return driver_->spawn(std::move(fn));
}

} // namespace vantrel
