// The driver's side of the printers joined through the relay: its one health watcher,
// how the watcher's looks reach the published state, and forgetting a joined printer.
#include "Base/Log.h"
#include "Driver/Driver.h"
#include "Remote/RemoteBook.h"
#include "Remote/RemoteWire.h"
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
            MainActor::post([alive, this] {
                if (alive.lock())
                    remoteChanged();
            });
        };
        remote_ = std::move(looks);
    });
    return remote_;
}

void Driver::remoteChanged() {
    ++dirRev_;
}

void Driver::lookOutside() {
    auto looks = remote();
    for (const auto& printer : RemoteBook::all()) {
        // Nobody waits for the look: its keeping calls `changed`, which brings it here.
        Task::spawn([looks, printer] { looks->look(printer, false); });
    }
}

void Driver::forgetRemote(const std::string& id) {
    Log::info("remote: printer " + Log::escaped(id) + " removed from this computer's printers");
    RemoteBook::remove(id);
    remote()->forget(id);
    ++dirRev_;
}

} // namespace vantrel
