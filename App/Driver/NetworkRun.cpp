/*
 * Sets up a JobRunner for one print job by giving it callbacks for finding the printer, publishing
 * what was found, placement, the backlog and the remote relay, then runs the job through it.
 * Callbacks that outlive the constructor hold shared state or copies; the raw driver pointer is
 * used only behind the gate or the lifetime check.
 */
#include "Driver/NetworkRun.h"

#include "Remote/RemoteBook.h"
#include "Runtime/MainActor.h"

#include <shared_mutex>

namespace vantrel {

NetworkRun::NetworkRun(Driver& driver, const JobRecord& job, const std::string& serial,
                       const std::string& chosen) {
    const Driver::Hooks& hooks = driver.hooks();
    const std::weak_ptr<bool> alive = driver.lifetime();
    // One copy of the settings, shared by the callbacks below, so they do not read the driver's
    // own settings during the run.
    auto settings = std::make_shared<AppSettings>(driver.settings());
    Driver* controller = &driver;

    auto resolve = [gate = driver.gate(), controller, look = hooks.resolve,
                    serial]() -> std::optional<BoardInfo> {
        if (look)
            return look(serial);
        // The shared lock is held through the lookup, so a thread taking it exclusively waits
        // until the driver is no longer in use here.
        std::shared_lock in(gate->lock);
        if (!gate->open)
            return std::nullopt;
        return controller->resolve(serial.empty() ? std::nullopt : std::optional<std::string>(serial));
    };
    auto publish = [alive, controller, isChosen = serial == chosen](const std::optional<BoardInfo>& record) {
        // The driver may be gone by the time the posted block runs, hence the lifetime test before
        // the pointer is touched.
        MainActor::tryPost([alive, controller, isChosen, record] {
            if (!alive.lock())
                return;
            if (isChosen)
                controller->publish(record);
            else if (record)
                controller->directory().found(*record); // a missing record of another printer is dropped
        });
    };
    runner_ = std::make_unique<JobRunner>([settings] { return settings->printSettings(); },
                                          std::move(resolve), std::move(publish), driver.userName());
    runner_->vtlPort = driver.printerPort();
    runner_->sourceId = settings->ensureQueueSource();
    runner_->backlog = [backlog = driver.backlog(), serial, id = job.id(), chosen] {
        std::vector<VtlQueueItem> items;
        for (const auto& item : backlog->items(serial, id, chosen))
            items.push_back({item.tag, static_cast<int>(item.pages), item.usb});
        return items;
    };
    runner_->placementFor = [settings](const BoardInfo& board) {
        return placement(settings->printSettings(), board);
    };
    runner_->connectTo = hooks.connectTo;
    // Captures this, so the object must stay in place while the runner can call back; the lock
    // pairs with endLine().
    runner_->endLine = [this](std::string line) {
        std::lock_guard hold(lock_);
        endLine_ = std::move(line);
    };
    // The relay: reading the watcher makes it on the first run.
    auto looks = driver.remote();
    runner_->remote = looks->route(serial);
    // The printer is looked up by serial at each call, so one no longer in the book is simply
    // passed over.
    runner_->remoteStart = [looks, serial](std::function<std::int64_t()> heard) {
        if (auto printer = RemoteBook::bySerial(serial))
            looks->jobStarted(printer->id, std::move(heard));
    };
    runner_->remoteDone = [looks, serial] {
        if (auto printer = RemoteBook::bySerial(serial)) {
            looks->jobEnded(printer->id);
            looks->forget(printer->id); // the next status look is fresh
        }
    };
}

void NetworkRun::run(const std::shared_ptr<JobRecord>& job, const std::shared_ptr<PageSource>& source,
                     const std::function<void()>& changed) {
    runner_->run(*job, source, [changed](JobRecord&) { changed(); });
}

std::string NetworkRun::endLine() {
    std::lock_guard hold(lock_);
    return endLine_;
}

// A board with calibration values replaces both shifts from the settings; one without keeps them.
// The values are hundredths of a millimetre, and the cast avoids integer division: 150 gives 1.5,
// not 1.
PlacementSettings NetworkRun::placement(const PrintSettings& settings, const BoardInfo& board) {
    PlacementSettings placement = settings.placement;
    if (board.cal) {
        placement.shiftYMm = static_cast<double>(board.cal->y) / 100;
        placement.shiftXMm = static_cast<double>(board.cal->x) / 100;
    }
    return placement;
}

} // namespace vantrel
