// One-off printer commands: a session of its own per command, over the USB cable when the
// printer is there, else over the local network; never through the relay.
#include "Driver/RemoteOffice.h"

#include "Base/Ascii.h"
#include "Base/Log.h"
#include "Driver/Driver.h"
#include "Runtime/CancellationError.h"
#include "Runtime/MainActor.h"
#include "Runtime/Task.h"
#include "Vtl/TcpVtlLink.h"
#include "Vtl/VtlClient.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <stop_token>

namespace vantrel {

namespace {

// A record that reaches the printer on the local network.
bool onThisNetwork(const std::optional<BoardInfo>& record) {
    return record && !record->ip.empty() && !record->viaRemote;
}

} // namespace

void Driver::makeInvites() {
    RemoteInvites::Hooks hooks;
    hooks.nowMs = [clock = clock_] { return clock->monotonicMs(); };
    hooks.notify = [notices = notices_](const std::string& serial, const std::string& device,
                                        const std::string& forHowLong) {
        notices->onRemoteJoined(serial, device, forHowLong);
    };
    hooks.ask = [this](const std::string& serial, std::function<void(std::optional<RmInfo>)> done) {
        spawn([this, serial, done = std::move(done), alive = std::weak_ptr<bool>(alive_)] {
            std::optional<RmInfo> info;
            try {
                info = office(serial, "VANTREL-macOS-remote-office",
                              [](VtlClient& client) { return client.rmGet(false).info; });
            } catch (...) {
                // A refusal, a failure or the driver going: no check this time.
            }
            MainActor::tryPost([alive, done, info] {
                if (alive.lock())
                    done(info);
            });
        });
    };
    invites_ = std::make_unique<RemoteInvites>(std::move(hooks));
    invitesListen_ = onPublish.connect([this](const std::optional<BoardInfo>& record) {
        if (record)
            invites_->onBoard(*record);
    });
}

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
    std::optional<BoardInfo> record;
    const bool looked = onMain([&] {
        if (auto net = directory_->net(wanted); onThisNetwork(net))
            record = net;
        else if (board() && asciiUpper(board()->serial) == wanted && onThisNetwork(board()))
            record = board();
    });
    if (!looked || Task::isCancelled())
        throw CancellationError();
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
    // The caller's task is not the driver's: the driver going ends the command as the caller's
    // cancel ends its search and its wait for the port, closes its session too, and waits for
    // it to leave before anything it uses goes.
    std::shared_lock in(gate_->lock);
    if (!gate_->open)
        throw CancellationError();
    const std::stop_token going = gate_->closing.get_token();
    std::stop_source stop;
    std::stop_callback byCaller(Task::currentStop(), [&stop] { stop.request_stop(); });
    std::stop_callback byDriver(going, [&stop] { stop.request_stop(); });
    const Task::Scope scope(stop.get_token());

    const std::string wanted = asciiUpper(serial);
    auto open = officeLink(wanted, stop.get_token());
    // The session, which the driver going closes from its own thread.
    struct Session {
        std::mutex lock;
        std::shared_ptr<VtlLink> link;
        bool closed = false;
    };
    auto session = std::make_shared<Session>();
    std::stop_callback closeOnGoing(going, [session] {
        std::shared_ptr<VtlLink> link;
        {
            std::lock_guard guard(session->lock);
            session->closed = true;
            link = session->link;
        }
        if (link)
            link->close();
    });
    // The command's own task: the caller's cancel reaches only the wait for the USB port
    // (through `open`), and the caller waits for the end, so `op` outlives every use.
    auto command = Task::spawn([&op, open = std::move(open), session, wanted, name] {
        const auto link = open();
        {
            std::lock_guard guard(session->lock);
            session->link = link;
            if (session->closed) {
                link->close();
                throw CancellationError();
            }
        }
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
    try {
        command.value();
    } catch (...) {
        if (going.stop_requested())
            throw CancellationError();
        throw;
    }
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
    MainActor::tryPost([this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.lock())
            return;
        usbWatch_->soon();
        refreshSoon(false);
    });
    return closed;
}

} // namespace vantrel
