// The driver's side of the printers joined through the relay: its one health watcher, how
// the watcher's looks reach the published state, joining a printer from an invitation,
// choosing a joined printer, and forgetting one.
#include "Base/Ascii.h"
#include "Base/Log.h"
#include "Driver/Driver.h"
#include "Remote/RemoteBook.h"
#include "Remote/RemoteWire.h"
#include "Runtime/CancellationError.h"
#include "Runtime/MainActor.h"
#include "Runtime/Task.h"

namespace vantrel {

std::shared_ptr<RemoteLooks> Driver::remote() {
    std::call_once(remoteOnce_, [this] {
        auto looks =
            std::make_shared<RemoteLooks>([keys = keys_] { return keys->identity(); },
                                          [name = userName_] { return RemoteWire::deviceName(name); });
        // From the watcher's threads: only a hop to the main actor, which does nothing
        // once the driver is gone.
        looks->changed = [alive = std::weak_ptr<bool>(alive_), this] {
            if (alive.expired())
                return;
            MainActor::tryPost([alive, this] {
                if (alive.lock())
                    remoteChanged();
            });
        };
        // Checked against every welcome; looks may outlive the driver, so nothing of it is held.
        looks->localSerials = [directory = std::weak_ptr(directory_), cable = hooks_.cableSerials] {
            std::vector<std::string> out = cable ? cable() : std::vector<std::string>();
            if (const auto d = directory.lock()) {
                for (const auto& entry : d->entries()) {
                    if (entry.net)
                        out.push_back(entry.serial);
                }
            }
            return out;
        };
        remote_ = std::move(looks);
    });
    return remote_;
}

void Driver::remoteChanged() {
    bump(dirRev_);
    if (!cloudOnly())
        return;
    const auto printer = RemoteBook::bySerial(chosenSerial());
    if (!printer)
        return;
    const auto look = remote()->last(printer->id);
    if (!look)
        return;
    if (look->info)
        publish(look->info);
    else if (board() && board()->viaRemote)
        publish(std::nullopt); // the record the relay made goes with the failed look
}

RemotePrinter Driver::join(const RemoteWire::Invite& invite, bool confirmed) {
    // The calling task's cancel (the driver going, when it is one of the driver's tasks) ends
    // each wait: for the main actor, whose loop may already have ended, and for the relay.
    const std::string device = RemoteWire::deviceName(userName_);
    std::vector<std::string> local;
    if (!onMain([&] { local = localSerials(); }))
        throw CancellationError();
    RemotePrinter printer = RemoteBook::join(invite, keys_->identity(), device, local, confirmed);
    adoptJoined(printer);
    return printer;
}

RemotePrinter Driver::keepJoined(const RemotePrinter& pending) {
    RemoteBook::keep(pending);
    adoptJoined(pending);
    return pending;
}

void Driver::adoptJoined(const RemotePrinter& printer) {
    // The record is stored already; what the main actor adds is the book's name and the choice.
    const bool adopted = onMain([&] {
        if (printer.serial.size() == 12) {
            book_->remember(printer.serial, "", "",
                            printer.name.empty() ? std::nullopt : std::optional<std::string>(printer.name));
            if (chosenSerial().empty())
                useCloud(printer);
        }
        bump(dirRev_);
    });
    if (!adopted)
        throw CancellationError();
}

void Driver::useCloud(const RemotePrinter& printer) {
    const std::string serial = asciiUpper(printer.serial);
    const bool same = asciiUpper(chosenSerial()) == serial;
    settings_.setPrinterSerial(serial);
    if (!same) {
        // A joined printer has no address on this network to remember.
        settings_.setPrinterIp("");
        settings_.setPrinterHost("");
    }
    Log::info("printer: using " + Log::escaped(printer.serial) + " (KEL Cloud, " + Log::escaped(printer.id) +
              ")");
    ota_.reset();
    const auto look = remote()->last(printer.id);
    publish(look && look->info ? look->info : std::nullopt);
    jobChanged();
    refreshSoon(true);
}

// The printers this computer reaches itself: on the local network and on the cable.
std::vector<std::string> Driver::localSerials() const {
    std::vector<std::string> out = hooks_.cableSerials();
    for (const auto& entry : directory_->entries()) {
        if (entry.net)
            out.push_back(entry.serial);
    }
    return out;
}

void Driver::lookOutside() {
    auto looks = remote();
    for (const auto& printer : RemoteBook::all()) {
        // Nobody waits for the look: its keeping calls `changed`, which brings it here. A task of
        // the driver's own, so a look still under way is cancelled and waited for when it goes.
        spawn([looks, printer] { looks->look(printer, false); });
    }
}

void Driver::forgetRemote(const std::string& id) {
    try {
        RemoteBook::remove(id);
    } catch (const RemoteBookWriteError&) {
        // Logged: the printer stays among the joined ones, as the file still has it.
        return;
    }
    Log::info("remote: printer " + Log::escaped(id) + " removed from this computer's printers");
    remote()->forget(id);
    bump(dirRev_);
    refreshSoon(false);
}

} // namespace vantrel
