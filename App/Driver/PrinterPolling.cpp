// Keeping the chosen printer's status current: one probe of its remembered address, a search
// by serial when that fails (at most once in 15 s unless forced), a look through the relay for
// a joined printer missing from the local network; a loop that repeats it every second while
// the window shows and every 15 s otherwise, and a relay watch for a relay-only printer.
//
// A refresh runs on a task; it reads the settings (safe from any thread) and hops to the main
// actor only to publish. The driver's tasks are cancelled and waited for when it goes, so
// none outlives it; a hop of a cancelled task runs nothing.
#include "Base/Ascii.h"
#include "Discovery/BoardProbe.h"
#include "Driver/Driver.h"
#include "Runtime/MainActor.h"

namespace vantrel {

namespace {

constexpr int probeMs = 2000;
constexpr std::int64_t never = std::numeric_limits<std::int64_t>::min();

} // namespace

bool Driver::onMain(const std::function<void()>& fn) {
    return MainActor::runWhile(alive_, fn);
}

TaskHandle<void> Driver::spawn(std::function<void()> fn) {
    std::erase_if(tasks_, [](const auto& task) { return task.isFinished(); });
    auto task = Task::spawn(std::move(fn));
    tasks_.push_back(task);
    return task;
}

void Driver::stopTasks() {
    for (const auto& task : tasks_)
        task.cancel();
    for (const auto& task : tasks_)
        task.wait();
    tasks_.clear();
}

void Driver::refresh(bool force) {
    const std::string serial = asciiUpper(chosenSerial());
    if (serial.empty()) {
        onMain([this] { publish(std::nullopt); });
        return;
    }
    const auto cloud = RemoteBook::bySerial(serial);
    std::optional<BoardInfo> record;
    const std::int64_t now = clock_->monotonicMs();
    if (!cloud || force || now >= lanRetryAt_.load()) {
        if (const std::string ip = settings_.printerIp(); !ip.empty()) {
            record = BoardProbe::probe(ip, probeMs, probePort_);
            if (record && record->serial != asciiUpper(chosenSerial()))
                record.reset(); // another printer took the address
        }
        const std::int64_t last = lastScan_.load();
        if (!record && !Task::isCancelled() &&
            (force || last == never || clock_->monotonicMs() - last > searchEveryMs)) {
            lastScan_ = clock_->monotonicMs();
            // A driver whose runs find their printer through a look-up of their own (a tool's
            // printer on loopback) looks for it the same way: the network holds nothing of it.
            record = hooks_.resolve ? hooks_.resolve(serial) : resolve(std::nullopt);
        }
        lanRetryAt_ = !record && cloud ? now + lanHoldMs : never;
    }
    if (!record && cloud && !Task::isCancelled()) {
        record = remote()->look(*cloud, false).info;
    }
    onMain([&] {
        // A refresh of a printer that is no longer the chosen one publishes nothing: the choice
        // has published its own record already.
        const std::string current = asciiUpper(chosenSerial());
        if (current != serial)
            return;
        if (record && record->serial != current)
            record.reset();
        publish(record);
    });
}

void Driver::refreshSoon(bool force) {
    spawn([this, force] { refresh(force); });
}

void Driver::startWatching() {
    usbWatch_->start();
    if (poller_)
        return;
    netKind_->start(netKindEveryMs, clock_);
    poller_ = spawn([this] {
        while (!Task::isCancelled()) {
            pollOnce();
            bool fast = false;
            if (!onMain([&] { fast = pollFast_; }))
                return;
            clock_->waitFor(fast ? pollFastMs : pollSlowMs, Task::currentStop());
        }
    });
}

void Driver::pollOnce() {
    refresh(false);
    onMain([this] { updateWatch(); });
}

void Driver::updateWatch() {
    std::optional<RemotePrinter> printer;
    if (pollFast_ && cloudOnly())
        printer = RemoteBook::bySerial(chosenSerial());
    if (printer) {
        if (watchTask_ && watchId_ == printer->id)
            return;
        if (watchTask_)
            watchTask_->cancel();
        watchId_ = printer->id;
        watchTask_ = spawn([looks = remote(), p = *printer] { looks->watch(p); });
        return;
    }
    if (watchTask_)
        watchTask_->cancel();
    watchTask_.reset();
    watchId_.clear();
}

} // namespace vantrel
