// The firmware manager's update: starting and cancelling it, the run itself (the download, then
// the upload over the USB cable or the network and the printer's restart), and its failures.
#include "Base/Ascii.h"
#include "Base/Error.h"
#include "Base/Log.h"
#include "Discovery/BoardProbe.h"
#include "Runtime/CancellationError.h"
#include "Runtime/MainActor.h"
#include "Text/L10n.h"
#include "Updates/FwForce.h"
#include "Updates/FwManager.h"
#include "Updates/FwManagerKeys.h"
#include "Vtl/TcpVtlLink.h"

namespace vantrel {

using FwManagerKeys::keyFailedRuns;
using FwManagerKeys::keyRolledBack;

// A timeout has its own text, with a second sentence about rejoining when the failure was marked
// direct. An empty key falls back to the general error with "?" as its argument.
std::string FwManager::errorText(const FwUi& ui) {
    if (ui.errorKey == "fw.err.timeout")
        return ui.direct ? L10n::t("fw.err.timeout") + " " + L10n::t("fw.err.rejoin")
                         : L10n::t("fw.err.timeout");
    if (ui.errorKey.empty())
        return L10n::t("fw.err.other", "?");
    if (ui.errorArg.empty())
        return L10n::t(ui.errorKey);
    return L10n::t(ui.errorKey, ui.errorArg);
}

void FwManager::recordFailure(const std::string& serial, const std::string& version, const std::string& key,
                              const std::string& arg, bool direct) {
    store_->fail(key, arg, direct, sig());
    Log::warn("firmware: " + Log::escaped(serial) + " update failed: " + key + " " + Log::escaped(arg));
    countFailure(serial, version, key);
}

// Counts failed runs per printer and version in the defaults, so they add up across restarts until
// a success erases the entry. A run stopped by the printer's own job or by a cancel says nothing
// about the firmware and is not counted.
void FwManager::countFailure(const std::string& serial, const std::string& version, const std::string& key) {
    if (version.empty() || key == "fw.err.ownjob" || key == "fw.err.canceled")
        return;
    const std::string run = asciiUpper(serial) + "|" + version;
    auto counts = FwForce::mapOf(driver_.settings().d->string(keyFailedRuns));
    int count = 0;
    // No entry, or text that is not a number, counts as 0. A stored "1" becomes "2" with this
    // failure.
    if (auto it = counts.find(run); it != counts.end())
        count = std::atoi(it->second.c_str());
    counts[run] = std::to_string(++count);
    driver_.settings().d->set(keyFailedRuns, FwForce::textOf(counts));
    // These two refusals end the forcing at the first failure; other keys have to reach
    // failedRunsLimit.
    if (key == "fw.err.auth" || key == "fw.err.cable")
        stopForcing(serial, version, "was refused by the printer (" + key + ")");
    else if (count >= failedRunsLimit)
        stopForcing(serial, version, "failed " + std::to_string(count) + " times");
}

void FwManager::startUpdate(const BoardInfo& record, const FwManifest& manifest) {
    const std::string serial = asciiUpper(record.serial);
    // begin() comes first and can turn the start down; nothing of the current run, such as gate_
    // or host_, has been replaced by then.
    if (!store_->begin(serial))
        return;
    gate_ = std::make_shared<CancelGate>();
    host_ = record.ip;
    if (driver_.printing(serial)) {
        recordFailure(serial, manifest.version, "fw.err.ownjob", "", false);
        return;
    }
    Log::info("firmware: updating " + Log::escaped(serial) + " (" + Log::escaped(record.ip) + ") from " +
              Log::escaped(record.firmware) + " to " + manifest.version);
    // The task holds its own reference to this run's gate, so a later start that replaces gate_
    // does not change the one it asks.
    auto gate = gate_;
    std::erase_if(tasks_, [](const auto& task) { return task.isFinished(); });
    // Serial and manifest are captured by value because the task outlives this call and its
    // reference parameters.
    job_ = Task::spawn([this, serial, manifest, gate] {
        try {
            runUpdate(serial, manifest, gate);
        } catch (const CancellationError&) {
        }
    });
    tasks_.push_back(*job_);
}

bool FwManager::canCancel() const {
    // The phase is tested first, so gate_ is not touched outside a download.
    return store_->ui().phase == FwPhase::downloading && gate_->canCancel();
}

// Stops the task in whatever phase it is and without asking the gate, unlike cancel().
void FwManager::cancelTask() {
    if (job_)
        job_->cancel();
}

void FwManager::cancel() {
    // The gate decides between this cancel and the end of the download. Once complete() has won,
    // cancel() fails here and the task goes on to the upload undisturbed.
    if (store_->ui().phase == FwPhase::downloading && gate_->cancel() && job_)
        job_->cancel();
}

// Runs on the task's thread and reaches the manager's fields through onMain() or tryPost(). In
// order: load the image, close the gate, check the image, pause the intake, wait out a running
// job, collect the routes, run the updater, record the result. The serial must already be upper
// case, as startUpdate() passes it, because it is compared and used as a key unchanged.
void FwManager::runUpdate(const std::string& serial, const FwManifest& manifest,
                          std::shared_ptr<CancelGate> gate) {
    // Every way out refreshes the printer and decides again.
    struct Finish {
        FwManager* self;
        ~Finish() {
            FwManager* m = self;
            // Posted rather than waited for, since this destructor also runs when the task was
            // cancelled. The weak pointer covers a manager that is gone by the time the block
            // runs.
            MainActor::tryPost([m, alive = std::weak_ptr<bool>(m->alive_)] {
                if (!alive.lock())
                    return;
                // The refresh runs in a task of its own and ends before applyForce(), so the
                // decision rests on the printer's new state.
                m->spawn([m] {
                    m->driver_.refresh(false);
                    m->onMain([m] {
                        m->applyForce();
                        m->forceRev_.set(m->forceRev_.get() + 1);
                    });
                });
            });
        }
    } finish{this};

    Bytes image;
    try {
        image = FwFiles::load(
            manifest, [this](int pct) { store_->step(FwPhase::downloading, pct); }, hooks_.get,
            hooks_.cacheDir);
    } catch (const std::exception& e) {
        // Three signs of a cancel are looked at because a stopped download may surface as some
        // other exception. Only the gate tells the user's cancel, which goes back to the offer
        // without a failure, from a stop of the task, which is recorded as one but not counted.
        const bool canceled =
            gate->canceled() || dynamic_cast<const CancellationError*>(&e) || Task::isCancelled();
        // Turned into text here because the exception no longer exists when the posted block runs.
        const std::string text = describe(e);
        if (gate->canceled()) {
            Log::info("firmware: download canceled by the user");
            store_->backToOffer();
        } else if (canceled) {
            MainActor::tryPost([this, serial, manifest, alive = std::weak_ptr<bool>(alive_)] {
                if (alive.lock())
                    recordFailure(serial, manifest.version, "fw.err.canceled", "", false);
            });
        } else {
            MainActor::tryPost([this, serial, manifest, text, alive = std::weak_ptr<bool>(alive_)] {
                if (!alive.lock())
                    return;
                Log::warn("firmware: download failed: " + Log::escaped(text));
                recordFailure(serial, manifest.version, "fw.err.download", "", false);
            });
        }
        return;
    }
    // Runs between the end of the load and complete(), so a cancel made during this hook can still
    // win the gate.
    if (hooks_.downloaded)
        hooks_.downloaded();
    // The gate first: a cancel that won it also cancelled this task, so no hop to the main actor
    // would run before the line is back at the offer.
    if (!gate->complete()) {
        Log::info("firmware: download canceled by the user");
        store_->backToOffer();
        // The load had finished before the cancel won, so required() may still count the file as
        // in hand.
        MainActor::tryPost([this, version = manifest.version, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.lock())
                fileReady_ = version;
        });
        return;
    }
    onMain([&] { fileReady_ = manifest.version; });
    // Nothing unchecked is ever sent: size and SHA-256 against the signed manifest.
    if (!manifest.matches(image)) {
        onMain([&] { recordFailure(serial, manifest.version, "fw.err.download", "", false); });
        return;
    }

    // Paused before the wait below, not after it, so that no new job is taken in between the last
    // look at printing() and the upload.
    onMain([&] { driver_.pauseIntake(serial); });
    struct Resume {
        FwManager* self;
        std::string serial;
        ~Resume() {
            // The copy of the serial is needed because this guard is gone when the block runs. The
            // guard is created after the pause, so the earlier returns resume nothing.
            MainActor::tryPost([m = self, s = serial, alive = std::weak_ptr<bool>(self->alive_)] {
                if (alive.lock())
                    m->driver_.resumeIntake(s);
            });
        }
    } resume{this, serial};
    // Looks up to 31 times with 30 sleeps of 100 ms between, about 3 seconds: a job still printing
    // at waits 30 ends the run.
    for (int waits = 0;; ++waits) {
        bool printing = false;
        onMain([&] { printing = driver_.printing(serial); });
        if (!printing)
            break;
        if (waits >= 30) {
            onMain([&] { recordFailure(serial, manifest.version, "fw.err.ownjob", "", false); });
            return;
        }
        try {
            Task::sleep(100);
        } catch (const CancellationError&) {
            // Rethrown only when this task itself was cancelled; otherwise the loop just looks
            // again.
            if (Task::isCancelled())
                throw;
        }
    }
    // Leaving the download phase also turns off canCancel() and cancel(). The refresh after it
    // renews the records that the routes are chosen from.
    store_->step(FwPhase::checking, 0);
    driver_.refresh(false);

    std::optional<BoardInfo> onCable, net;
    std::optional<std::string> fallback;
    onMain([&] {
        onCable = cable();
        net = network();
        // A record without an address keeps the host_ set at the start. With no network record at
        // all, fallback stays unset and the cable is the only route.
        if (net && !net->ip.empty())
            host_ = net->ip;
        if (net)
            fallback = host_;
        via_.set("");
    });
    if (!onCable && !net) {
        onMain([&] { recordFailure(serial, manifest.version, "fw.err.unreachable", "", false); });
        return;
    }
    // Taken after the refresh, so probe() can tell a USB record read during the update from an
    // older one.
    const std::int64_t started = nowMs();
    UsbWatch& watch = driver_.usbWatch();
    auto portBusy = std::make_shared<std::atomic<bool>>(false);
    const std::stop_token stop = Task::currentStop();
    const auto setVia = [this](const char* route) {
        MainActor::tryPost([this, route, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.lock())
                via_.set(route);
        });
    };
    const int port = hooks_.printerPort.value_or(driver_.printerPort());
    // Tries the cable first if the printer was on it, then the network. The USB list is read anew
    // at each call, as the printer may have left the cable or come back since. The locals captured
    // by reference stay valid because the updater runs inside this function.
    FwUpdater::Connect connect = [&, onCable, fallback, portBusy, stop, port]() -> std::shared_ptr<VtlLink> {
        if (onCable) {
            try {
                std::optional<UsbPrinterInfo> info;
                for (const auto& p : watch.usb().list()) {
                    if (asciiUpper(p.serial) == serial) {
                        info = p;
                        break;
                    }
                }
                // Caught just below, so a printer missing from the cable also falls back to the
                // network when an address is known.
                if (!info)
                    throw UsbError(UsbError::Kind::transfer, "the printer is not on the USB cable");
                auto link = watch.openLink(*info, PortWait{stop, hooks_.cableWaitMs});
                setVia("usb");
                return link;
            } catch (const CancellationError&) {
                throw;
            } catch (const std::exception& e) {
                // Remembered for the end of the run, where a busy port explains an unreachable
                // printer better.
                if (dynamic_cast<const PortWaitError*>(&e))
                    portBusy->store(true);
                if (!fallback || fallback->empty())
                    throw;
                Log::info("firmware update: the USB cable cannot be opened (" + describe(e) +
                          ") - going over the network");
            }
        }
        if (!fallback || fallback->empty())
            throw TransportError("the printer is not reachable over the network");
        auto link = TcpVtlLink::connect(*fallback, port);
        setVia("wifi");
        return link;
    };
    // The image is moved out here, so it cannot be used after this point; the check against the
    // manifest had to come before.
    FwUpdater updater(
        serial, manifest.version, std::move(image), connect,
        [this, serial, started] { return probe(serial, started); }, hooks_.now);
    if (hooks_.tune)
        hooks_.tune(updater);
    FwResult r;
    try {
        r = updater.run([this](FwStep step, int pct) { store_->step(phaseOf(step), pct); });
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& e) {
        onMain([&] {
            // The key depends on the phase the run had reached, so it is read before
            // recordFailure() changes the store.
            const auto [key, arg] = FwUiStore::failure(store_->ui().phase, e);
            Log::error("firmware: update", &e);
            recordFailure(serial, manifest.version, key, arg, false);
        });
        return;
    }
    if (r.key == "fw.err.unreachable" && portBusy->load())
        r.key = "fw.err.busy"; // the cable stayed busy and no address is known
    if (r.ok) {
        onMain([&] {
            // required() compares this version with the release: an empty r.arg stores the
            // manifest's own, which matches at once.
            store_->done(r.arg.empty() ? manifest.version : r.arg);
            Log::info("firmware: printer " + serial + " updated to " + manifest.version);
            auto counts = FwForce::mapOf(driver_.settings().d->string(keyFailedRuns));
            // Clears the count, so a later failure of the same version starts again at 1.
            if (counts.erase(serial + "|" + manifest.version))
                driver_.settings().d->set(keyFailedRuns, FwForce::textOf(counts));
        });
        return;
    }
    onMain([&] {
        // Both branches take the version off the forced ones before the refresh below, so a
        // decision made from then on already sees it.
        if (r.key == "fw.err.rollback") {
            store_->rolledBack(serial, manifest.version);
            auto map = FwForce::mapOf(driver_.settings().d->string(keyRolledBack));
            map[serial] = manifest.version;
            driver_.settings().d->set(keyRolledBack, FwForce::textOf(map));
            stopForcing(serial, manifest.version, "went back to the old firmware");
        } else if (FwForce::refused(r.key)) {
            stopForcing(serial, manifest.version, "was refused by the printer (" + r.key + ")");
        }
    });
    driver_.refresh(false);
    onMain([&] {
        Log::info("firmware: " + r.key + " " + Log::escaped(r.arg) + " " + Log::escaped(r.detail));
        // A timeout is stored without its argument, which the log line above has kept; r.direct
        // selects the longer text in errorText().
        recordFailure(serial, manifest.version, r.key, r.key == "fw.err.timeout" ? "" : r.arg, r.direct);
    });
}

// Looks for the printer at its last address, then through resolve(), then in the last USB record.
// Returns nothing when none of them has it.
std::optional<BoardInfo> FwManager::probe(const std::string& serial, std::int64_t since) {
    std::string host;
    onMain([&] { host = host_; });
    std::optional<BoardInfo> record;
    if (!host.empty()) {
        record = BoardProbe::probe(host, 2000, hooks_.probePort.value_or(driver_.probePort()));
        // After a restart the address may belong to another printer; its answer is dropped and the
        // search goes on.
        if (record && asciiUpper(record->serial) != serial)
            record.reset();
    }
    if (!record)
        record = driver_.resolve(serial);
    // The next probe starts at the address found now.
    if (record && !record->ip.empty())
        onMain([&] { host_ = record->ip; });
    if (!record) {
        // A USB record counts only when it was read after the update began.
        if (auto last = driver_.usbWatch().lastRead();
            last && last->first > since && asciiUpper(last->second.serial) == serial)
            record = last->second;
    }
    return record;
}

} // namespace vantrel
