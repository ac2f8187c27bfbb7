// The driver as printing from outside sees it (the remote-office card, the share and join sheets):
// the chosen printer, one-off commands to a printer, the invitations made here, and joining a
// printer through the relay. A view of the driver, which stays the owner: one pointer, cheap to
// copy, valid while the driver lives. Main actor unless a member says otherwise.
#pragma once

#include "Driver/RemoteInvites.h"
#include "Remote/RemoteBook.h"
#include "Runtime/Task.h"
#include "Status/BoardInfo.h"
#include "Status/UsbState.h"
#include "Vtl/VtlClient.h"

#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace vantrel {

class Driver;

class RemoteFace {
public:
    explicit RemoteFace(Driver& driver) : driver_(&driver) {}

    // The chosen printer: its serial (empty: none), latest record and what the cable reports.
    std::string chosenSerial() const;
    const std::optional<BoardInfo>& board() const;
    const UsbState& usb() const;
    // A printer's name as the lists show it.
    std::string nameOf(const std::string& serial, const std::optional<BoardInfo>& record) const;
    // "login @ computer", the name this computer joins with.
    const std::string& userName() const;
    // Polls the chosen printer again, on a task.
    void refreshSoon() const;

    // Runs `op` once on a session with printer `serial` (Driver::office). Blocks: call it from a task.
    template <class Op>
    auto office(const std::string& serial, const std::string& name, Op op) const
        -> std::invoke_result_t<Op&, VtlClient&>;
    // The invitations made on this computer.
    RemoteInvites& invites() const;
    // Joins the printer of an invitation, or keeps a join the user confirmed (Driver::join,
    // Driver::keepJoined). Block: call them from a task.
    RemotePrinter join(const RemoteWire::Invite& invite, bool confirmed = false) const;
    RemotePrinter keepJoined(const RemotePrinter& pending) const;
    // Makes a joined printer the chosen printer.
    void useCloud(const RemotePrinter& printer) const;
    // A task of the driver's own, cancelled and waited for when the driver goes.
    TaskHandle<void> spawn(std::function<void()> fn) const;

private:
    void runOffice(const std::string& serial, const std::string& name,
                   const std::function<void(VtlClient&)>& op) const;

    Driver* driver_;
};

template <class Op>
auto RemoteFace::office(const std::string& serial, const std::string& name, Op op) const
    -> std::invoke_result_t<Op&, VtlClient&> {
    std::optional<std::invoke_result_t<Op&, VtlClient&>> result;
    runOffice(serial, name, [&](VtlClient& client) { result.emplace(op(client)); });
    return std::move(*result);
}

} // namespace vantrel
