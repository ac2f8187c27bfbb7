// One-off printer commands: a session of its own per command, over the USB cable when the
// printer is there, else over the local network; never through the relay.
#include "Driver/RemoteOffice.h"

#include "Base/Ascii.h"
#include "Base/Log.h"
#include "Driver/Driver.h"
#include "Runtime/MainActor.h"
#include "Runtime/Task.h"
#include "Vtl/TcpVtlLink.h"
#include "Vtl/VtlClient.h"

#include <algorithm>

namespace vantrel {

namespace {

// A record that reaches the printer on the local network.
bool onThisNetwork(const std::optional<BoardInfo>& record) {
    return record && !record->ip.empty() && !record->viaRemote;
}

} // namespace

std::function<std::shared_ptr<VtlLink>()> Driver::officeLink(const std::string& wanted,
                                                             const std::stop_token& stop) {
    // The cable first: the printer listed there a moment ago, when a listing now still finds it.
    const auto cable = hooks_.cableSerials();
    if (std::any_of(cable.begin(), cable.end(),
                    [&](const std::string& s) { return asciiUpper(s) == wanted; })) {
        const auto watch = usbWatch_;
        const auto info = onThread([&] { return watch->mineOnCable(watch->usb().list(), wanted); });
        if (info) {
            return [watch, info = *info, stop] {
                return std::shared_ptr<VtlLink>(
                    watch->openLink(info, PortWait{stop, PortGate::commandLimitMs}));
            };
        }
        // It left the cable meanwhile: the network may still reach it.
    }

    // The local network: the directory's record, the published one, else a search.
    auto record = MainActor::call([&]() -> std::optional<BoardInfo> {
        if (auto net = directory_->net(wanted); onThisNetwork(net))
            return net;
        if (board() && asciiUpper(board()->serial) == wanted && onThisNetwork(board()))
            return board();
        return std::nullopt;
    });
    if (!record) {
        record = resolve(wanted);
        if (record && record->ip.empty())
            record.reset();
    }
    if (!record)
        throw TransportError("printer " + wanted + " not found on this network");
    return [ip = record->ip, port = printerPort_] { return TcpVtlLink::connect(ip, port); };
}

void Driver::runOffice(const std::string& serial, const std::string& name,
                       const std::function<void(VtlClient&)>& op) {
    const std::string wanted = asciiUpper(serial);
    auto open = officeLink(wanted, Task::currentStop());
    // The command's own task: the caller's cancel reaches only the wait for the USB port
    // (through `open`), and the caller waits for the end, so `op` outlives every use.
    auto command = Task::spawn([&op, open = std::move(open), wanted, name] {
        const auto link = open();
        try {
            VtlClient& client = link->client();
            const auto hello = client.hello(name);
            if (asciiUpper(hello.serial) != wanted)
                throw TransportError("the printer there is " + hello.serial + ", not " + wanted);
            if (const auto held = client.hello(); !held || held->proto <= 3)
                throw RemoteOfficeError::unsupported();
            client.auth();
            op(client);
        } catch (...) {
            link->close();
            throw;
        }
        link->close();
    });
    command.value();
}

bool Driver::trayOk(const std::string& serial) {
    const bool closed = office(serial, "VANTREL-macOS-tray", [](VtlClient& client) {
        if (!client.proto5())
            throw RemoteOfficeError::unsupported();
        return client.trayOk();
    });
    Log::info("printer " + Log::escaped(asciiUpper(serial)) +
              ": paper taken out of the bottom tray -> gate " + (closed ? "still closed" : "open"));
    // The tray's state shows in the printer's status: look again soon, on the cable and at
    // the chosen printer.
    MainActor::post([this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.lock())
            return;
        usbWatch_->soon();
        refreshSoon(false);
    });
    return closed;
}

} // namespace vantrel
