#include "Updates/FwManager.h"

#include "Base/Ascii.h"
#include "Base/Error.h"
#include "Base/Log.h"
#include "Discovery/BoardProbe.h"
#include "Platform/SleepInhibitor.h"
#include "Runtime/CancellationError.h"
#include "Runtime/Clock.h"
#include "Runtime/MainActor.h"
#include "Text/L10n.h"
#include "Updates/FwForce.h"
#include "Updates/FwVersion.h"
#include "Updates/ReleaseGet.h"
#include "Vtl/TcpVtlLink.h"

#include <ctime>
#include <variant>

namespace vantrel {

namespace {

constexpr const char* keyHeld = "fwHeld";
constexpr const char* keyArmed = "fwArmed";
constexpr const char* keyNotForced = "fwNotForced";
constexpr const char* keyRolledBack = "fwRolledBack";
constexpr const char* keyFailedRuns = "fwFailedRuns";

std::int64_t bootMs() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

std::string joinLines(const std::vector<std::string>& keys) {
    std::string text;
    for (const auto& k : keys) {
        if (!text.empty())
            text += '\n';
        text += k;
    }
    return text;
}

} // namespace

FwManager::FwManager(Driver& driver, Hooks hooks) : driver_(driver), hooks_(std::move(hooks)) {
    if (!hooks_.get) {
        hooks_.get = [](const std::string& url, std::int64_t cap,
                        const std::function<void(std::int64_t)>& progress) {
            return ReleaseGet::get(url, cap, progress);
        };
    }
    if (hooks_.cacheDir.empty())
        hooks_.cacheDir = FwFiles::cacheDir();
    if (!hooks_.volumes)
        hooks_.volumes = UpdateDrive::systemVolumes;
    if (!hooks_.now) {
        hooks_.now = [system = Clock::system()] {
            const auto clock = Clock::current();
            return clock == system ? bootMs() : clock->monotonicMs();
        };
    }
    if (!hooks_.beginActivity || !hooks_.endActivity) {
        inhibitor_ = std::make_unique<SleepInhibitor>(activityReason);
        hooks_.beginActivity = [this] {
            inhibitor_->begin();
            return std::uint64_t{1};
        };
        hooks_.endActivity = [this](std::uint64_t) { inhibitor_->end(); };
    }

    // Progress comes from any thread: the published copy follows on the main actor.
    store_->setChanged([alive = std::weak_ptr<bool>(alive_), this](const FwUi&) {
        MainActor::tryPost([alive, this] {
            if (alive.lock())
                storeChanged();
        });
    });
    connections_.push_back(
        driver_.onPublish.connect([this](const std::optional<BoardInfo>&) { noteState(); }));
    connections_.push_back(driver_.onUsbFirmware.connect([this] { noteState(); }));
    store_->restoreRolledBack(FwForce::mapOf(driver_.settings().d->string(keyRolledBack)));
}

FwManager::~FwManager() {
    *alive_ = false;
    connections_.clear();
    for (auto id : {driveTimer_, checkTimer_, armedTimer_}) {
        if (id)
            MainActor::stopTimer(*id);
    }
    for (const auto& task : tasks_)
        task.cancel();
    for (const auto& task : tasks_)
        task.wait();
    if (awake_)
        hooks_.endActivity(*awake_);
}

bool FwManager::busy() const {
    for (const auto& task : tasks_) {
        if (!task.isFinished())
            return true;
    }
    return false;
}

void FwManager::spawn(std::function<void()> fn) {
    std::erase_if(tasks_, [](const auto& task) { return task.isFinished(); });
    tasks_.push_back(Task::spawn([fn = std::move(fn)] {
        try {
            fn();
        } catch (const CancellationError&) {
        }
    }));
}

bool FwManager::onMain(const std::function<void()>& fn) {
    if (!MainActor::runWhile(alive_, fn))
        throw CancellationError();
    return true;
}

std::int64_t FwManager::nowMs() const {
    return Clock::current()->monotonicMs();
}

void FwManager::storeChanged() {
    const FwUi ui = store_->ui();
    if (ui.running() && !awake_)
        awake_ = hooks_.beginActivity();
    else if (!ui.running() && awake_) {
        hooks_.endActivity(*awake_);
        awake_.reset();
    }
    ui_.set(ui);
}

// ---- loops and checks ----

void FwManager::start() {
    if (!driveTimer_)
        driveTimer_ = MainActor::startTimer(driveEveryMs, true, [this] { lookForDrive(); });
    if (checkTimer_) {
        checkOnOpen();
        return;
    }
    checkTimer_ = MainActor::startTimer(checkEveryMs, true, [this] { check(false); });
    check(false);
}

void FwManager::checkOnOpen() {
    if (!lastCheck_ || nowMs() - *lastCheck_ > openStaleMs)
        check(false);
}

void FwManager::checkIfStale() {
    if (!lastCheck_ || nowMs() - *lastCheck_ > screenStaleMs)
        check(false);
}

void FwManager::refreshNow() {
    if (store_->ui().running())
        return;
    spawn([this] { driver_.refresh(true); });
    check(true);
}

void FwManager::check(bool manual) {
    if (!store_->checkStarted())
        return;
    spawn([this, manual] {
        using Answer =
            std::variant<std::optional<FwManifest>, std::string>; // a release (or none), or why not
        std::vector<std::pair<FwChannel, Answer>> answers;
        const Bytes key = FwManifest::publicKey();
        const auto get = [this](const std::string& url) {
            return hooks_.get(url, ReleaseGet::manifestCap, {});
        };
        for (FwChannel channel : FwChannels::all) {
            try {
                answers.emplace_back(channel, FwManifest::fetchVerifiedOrNone(channel, key, get));
            } catch (const CancellationError&) {
                throw;
            } catch (const std::exception& e) {
                answers.emplace_back(channel, describe(e));
            }
        }
        onMain([&] {
            std::map<FwChannel, std::optional<FwManifest>> got;
            bool failed = false;
            const FwUi before = store_->ui();
            for (const auto& [channel, answer] : answers) {
                const std::string folder(FwChannels::folder(channel));
                if (const auto* why = std::get_if<std::string>(&answer)) {
                    failed = true;
                    Log::warn("firmware: release check of " + folder + " failed" +
                              (manual ? " (asked for)" : "") + ": " + Log::escaped(*why));
                    continue;
                }
                const auto& release = std::get<std::optional<FwManifest>>(answer);
                got[channel] = release;
                if (release) {
                    const auto known = before.releases.find(channel);
                    if (known == before.releases.end() || known->second.version != release->version)
                        Log::info("firmware: newest release on " + folder + " is " + release->version);
                } else if (!before.empty.contains(channel)) {
                    Log::info("firmware: nothing published on " + folder + " yet");
                }
                prefetchFailed_.clear();
            }
            lastCheck_ = nowMs();
            checked_ = true;
            store_->checkEnded(got, failed || got.empty(), manual);
            noteState();
            forceRev_.set(forceRev_.get() + 1);
        });
    });
}

void FwManager::noteState() {
    const auto record = network() ? network() : cable();
    if (record && !record->firmware.empty())
        lastVersion_[asciiUpper(record->serial)] = record->firmware;
    store_->noteState(sig());
    applyForce();
}

// ---- what is known of the chosen printer ----

std::string FwManager::chosen() const {
    return driver_.settings().printerSerial();
}

std::optional<BoardInfo> FwManager::network() const {
    const auto& board = driver_.board();
    if (board && !chosen().empty() && asciiUpper(board->serial) == asciiUpper(chosen()))
        return board;
    return std::nullopt;
}

std::optional<BoardInfo> FwManager::cable() const {
    const UsbState& usb = driver_.usb();
    if (usb.board && usb.connected && !chosen().empty() &&
        asciiUpper(usb.board->serial) == asciiUpper(chosen()))
        return usb.board;
    return std::nullopt;
}

std::string FwManager::lastVersion(const std::string& serial) const {
    const auto it = lastVersion_.find(asciiUpper(serial));
    return it == lastVersion_.end() ? std::string() : it->second;
}

std::string FwManager::knownVersion() const {
    const auto net = network();
    const auto record = net ? net : cable();
    if (record && !record->firmware.empty())
        return record->firmware;
    if (drive_.get() && !drive_.get()->firmware.empty())
        return drive_.get()->firmware;
    if (std::string last = lastVersion(chosen()); !last.empty())
        return last;
    return lastSeenVersion_;
}

std::string FwManager::printerVersion() const {
    const auto net = network();
    const auto record = net ? net : cable();
    return record ? record->firmware : lastVersion(chosen());
}

std::optional<FwManifest> FwManager::release() const {
    return store_->ui().manifestFor(knownVersion());
}

FwOfferKind FwManager::offer() const {
    if (chosen().empty())
        return FwOfferKind::unknown;
    const FwUi ui = store_->ui();
    const std::string known = knownVersion();
    return FwOffer::decide(ui.manifestFor(known), network(), cable(), ui.rolledBackFor(chosen()),
                           ui.emptyFor(known));
}

std::string FwManager::sig() const {
    const auto net = network();
    const auto record = net ? net : cable();
    return FwOffer::signature(chosen(), record ? record->firmware : std::string(), offer());
}

bool FwManager::printerBusy() const {
    const auto net = network();
    const auto record = net ? net : cable();
    if (!record)
        return false;
    return record->jobPhase != BoardJobPhase::idle || record->updating() || record->queueTotal > 0 ||
           !record->queue.empty() || driver_.printing(record->serial);
}

// ---- the update ----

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

void FwManager::countFailure(const std::string& serial, const std::string& version, const std::string& key) {
    if (version.empty() || key == "fw.err.ownjob" || key == "fw.err.canceled")
        return;
    const std::string run = asciiUpper(serial) + "|" + version;
    auto counts = FwForce::mapOf(driver_.settings().d->string(keyFailedRuns));
    int count = 0;
    if (auto it = counts.find(run); it != counts.end())
        count = std::atoi(it->second.c_str());
    counts[run] = std::to_string(++count);
    driver_.settings().d->set(keyFailedRuns, FwForce::textOf(counts));
    if (key == "fw.err.auth" || key == "fw.err.cable")
        stopForcing(serial, version, "was refused by the printer (" + key + ")");
    else if (count >= failedRunsLimit)
        stopForcing(serial, version, "failed " + std::to_string(count) + " times");
}

void FwManager::startUpdate(const BoardInfo& record, const FwManifest& manifest) {
    const std::string serial = asciiUpper(record.serial);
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
    auto gate = gate_;
    std::erase_if(tasks_, [](const auto& task) { return task.isFinished(); });
    job_ = Task::spawn([this, serial, manifest, gate] {
        try {
            runUpdate(serial, manifest, gate);
        } catch (const CancellationError&) {
        }
    });
    tasks_.push_back(*job_);
}

bool FwManager::canCancel() const {
    return store_->ui().phase == FwPhase::downloading && gate_->canCancel();
}

void FwManager::cancelTask() {
    if (job_)
        job_->cancel();
}

void FwManager::cancel() {
    if (store_->ui().phase == FwPhase::downloading && gate_->cancel() && job_)
        job_->cancel();
}

void FwManager::runUpdate(const std::string& serial, const FwManifest& manifest,
                          std::shared_ptr<CancelGate> gate) {
    // Every way out refreshes the printer and decides again.
    struct Finish {
        FwManager* self;
        ~Finish() {
            FwManager* m = self;
            MainActor::tryPost([m, alive = std::weak_ptr<bool>(m->alive_)] {
                if (!alive.lock())
                    return;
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
        const bool canceled =
            gate->canceled() || dynamic_cast<const CancellationError*>(&e) || Task::isCancelled();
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
    if (hooks_.downloaded)
        hooks_.downloaded();
    // The gate first: a cancel that won it also cancelled this task, so no hop to the main actor
    // would run before the line is back at the offer.
    if (!gate->complete()) {
        Log::info("firmware: download canceled by the user");
        store_->backToOffer();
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

    onMain([&] { driver_.pauseIntake(serial); });
    struct Resume {
        FwManager* self;
        std::string serial;
        ~Resume() {
            MainActor::tryPost([m = self, s = serial, alive = std::weak_ptr<bool>(self->alive_)] {
                if (alive.lock())
                    m->driver_.resumeIntake(s);
            });
        }
    } resume{this, serial};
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
            if (Task::isCancelled())
                throw;
        }
    }
    store_->step(FwPhase::checking, 0);
    driver_.refresh(false);

    std::optional<BoardInfo> onCable, net;
    std::optional<std::string> fallback;
    onMain([&] {
        onCable = cable();
        net = network();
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
                if (!info)
                    throw UsbError(UsbError::Kind::transfer, "the printer is not on the USB cable");
                auto link = watch.openLink(*info, PortWait{stop, hooks_.cableWaitMs});
                setVia("usb");
                return link;
            } catch (const CancellationError&) {
                throw;
            } catch (const std::exception& e) {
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
            store_->done(r.arg.empty() ? manifest.version : r.arg);
            Log::info("firmware: printer " + serial + " updated to " + manifest.version);
            auto counts = FwForce::mapOf(driver_.settings().d->string(keyFailedRuns));
            if (counts.erase(serial + "|" + manifest.version))
                driver_.settings().d->set(keyFailedRuns, FwForce::textOf(counts));
        });
        return;
    }
    onMain([&] {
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
        recordFailure(serial, manifest.version, r.key, r.key == "fw.err.timeout" ? "" : r.arg, r.direct);
    });
}

std::optional<BoardInfo> FwManager::probe(const std::string& serial, std::int64_t since) {
    std::string host;
    onMain([&] { host = host_; });
    std::optional<BoardInfo> record;
    if (!host.empty()) {
        record = BoardProbe::probe(host, 2000, hooks_.probePort.value_or(driver_.probePort()));
        if (record && asciiUpper(record->serial) != serial)
            record.reset();
    }
    if (!record)
        record = driver_.resolve(serial);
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

// ---- the update drive ----

void FwManager::lookForDrive() {
    if (store_->ui().running() || looking_)
        return;
    const std::string serial = chosen();
    if (std::string last = lastVersion(serial); !last.empty())
        lastSeenVersion_ = last;
    const auto offered = release();
    const bool search =
        offered && !chosen().empty() &&
        (lastSeenVersion_.empty() || FwVersion::compare(offered->version, lastSeenVersion_) == 1);
    const auto publish = [this](std::optional<UpdateDrive> found) {
        const auto rootOf = [](const std::optional<UpdateDrive>& d) {
            return d ? std::optional(d->root) : std::nullopt;
        };
        if (rootOf(found) == rootOf(drive_.get()))
            return;
        drive_.set(found);
        if (!found)
            store_->driveGone();
        else
            Log::info("firmware: update drive " + Log::escaped(found->root.string()) + " (" +
                      Log::escaped(found->label) + ")");
    };
    if (!search) {
        publish(std::nullopt);
        return;
    }
    looking_ = true;
    spawn([this, serial, publish] {
        std::optional<UpdateDrive> found;
        try {
            found = UpdateDrive::find(hooks_.volumes);
        } catch (const std::exception&) {
        }
        onMain([&] {
            looking_ = false;
            if (store_->ui().running())
                return;
            if (found && !found->isPrinter(serial))
                found.reset();
            if (found && !found->firmware.empty())
                lastSeenVersion_ = found->firmware;
            publish(found);
        });
    });
}

void FwManager::copyToDrive(const FwManifest& manifest) {
    const std::optional<UpdateDrive> drive = drive_.get();
    if (!drive || store_->ui().running())
        return;
    if (!drive->firmware.empty() && FwChannels::forVersion(drive->firmware) != manifest.channel)
        return;
    const std::string serial = asciiUpper(chosen());
    if (!store_->begin(serial))
        return;
    gate_ = std::make_shared<CancelGate>();
    auto gate = gate_;
    std::erase_if(tasks_, [](const auto& task) { return task.isFinished(); });
    job_ = Task::spawn([this, manifest, drive, gate, serial] {
        try {
            Bytes image;
            try {
                image = FwFiles::load(
                    manifest, [this](int pct) { store_->step(FwPhase::downloading, pct); }, hooks_.get,
                    hooks_.cacheDir);
            } catch (const std::exception&) {
                if (gate->canceled()) {
                    store_->backToOffer();
                } else {
                    onMain([&] { recordFailure(serial, "", "fw.err.download", "", false); });
                }
                return;
            }
            if (!gate->complete()) {
                store_->backToOffer();
                return;
            }
            store_->step(FwPhase::copying, 0);
            try {
                UpdateDrive::copyFirmware(image, manifest.file, drive->root,
                                          [this](int pct) { store_->step(FwPhase::copying, pct); });
            } catch (const std::exception& e) {
                const std::string text = describe(e);
                onMain([&] {
                    Log::warn("firmware: copy failed: " + Log::escaped(text));
                    recordFailure(serial, "", "fw.err.copy", text, false);
                });
                return;
            }
            Log::info("firmware: " + manifest.file + " copied onto " + Log::escaped(drive->root.string()));
            store_->copied();
        } catch (const CancellationError&) {
        }
    });
    tasks_.push_back(*job_);
}

// ---- the required update ----

const std::string& FwManager::held() const {
    if (!held_)
        held_ = asciiUpper(driver_.settings().d->string(keyHeld));
    return *held_;
}

const std::string& FwManager::armed() const {
    if (!armed_)
        armed_ = driver_.settings().d->string(keyArmed);
    return *armed_;
}

void FwManager::persist() {
    driver_.settings().d->set(keyHeld, held());
    driver_.settings().d->set(keyArmed, armed());
}

std::optional<bool> FwManager::required() const {
    const auto rel = release();
    const FwUi ui = store_->ui();
    const std::string serial = asciiUpper(chosen());
    if (rel && ui.phase == FwPhase::done && asciiUpper(ui.serial) == serial && ui.doneVersion == rel->version)
        return false;
    FwForce::Facts f;
    f.hasPrinter = !serial.empty();
    f.updating = ui.running();
    f.releaseChecked = checked_;
    f.release = rel;
    f.printerSeen = network() || cable();
    f.offer = offer();
    if (rel) {
        const std::string key = asciiUpper(serial + "|" + rel->version);
        for (const auto& k : FwForce::keysOf(driver_.settings().d->string(keyNotForced))) {
            if (asciiUpper(k) == key)
                f.wentBackOnThisPrinter = true;
        }
        f.fileInHand = fileReady_ == rel->version;
        f.fileUnobtainable = prefetchFailed_ == rel->version;
    }
    return FwForce::decide(f);
}

bool FwManager::waiting() const {
    const auto rel = release();
    return rel && !armed().empty() && armed() == asciiUpper(chosen()) + "|" + rel->version;
}

void FwManager::applyForce() {
    const std::string serial = asciiUpper(chosen());
    const std::optional<bool> decision = required();
    const auto rel = release();
    std::string wanted = held();
    if (!decision) {
        if (!store_->ui().running() && rel && offer() == FwOfferKind::network)
            prefetch(*rel);
    } else {
        wanted = *decision ? serial : std::string();
    }
    if (wanted != held()) {
        if (!held().empty())
            driver_.holdForFirmware(held(), false);
        if (!wanted.empty()) {
            driver_.holdForFirmware(wanted, true);
            Log::info("firmware: printer " + wanted + " runs " + Log::escaped(printerVersion()) +
                      ", release " + (rel ? rel->version : std::string("?")) +
                      " - update required before it prints again");
        }
        held_ = wanted;
        persist();
        forceRev_.set(forceRev_.get() + 1);
    }
    if (decision == false && !armed().empty()) {
        armed_ = std::string();
        persist();
        forceRev_.set(forceRev_.get() + 1);
    }
    if (!armed().empty() && !armedTimer_)
        watchArmed();
    if (waiting() && decision == true && !printerBusy()) {
        const auto net = network();
        const auto record = net ? net : cable();
        if (record && rel) {
            armed_ = std::string();
            persist();
            Log::info("firmware: printer " + serial + " is free - the update asked for starts now");
            startUpdate(*record, *rel);
            forceRev_.set(forceRev_.get() + 1);
        }
    }
}

void FwManager::prefetch(const FwManifest& manifest) {
    if (prefetching_ || fileReady_ == manifest.version || prefetchFailed_ == manifest.version)
        return;
    if (!network() && !cable())
        return;
    prefetching_ = true;
    spawn([this, manifest] {
        std::optional<std::string> failure;
        std::size_t bytes = 0;
        try {
            bytes = FwFiles::load(manifest, {}, hooks_.get, hooks_.cacheDir).size();
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception& e) {
            failure = describe(e);
        }
        onMain([&] {
            if (!failure) {
                const auto now = release();
                if (now && now->version == manifest.version)
                    fileReady_ = manifest.version;
                Log::info("firmware: " + manifest.file + " fetched and verified in advance (" +
                          std::to_string(bytes) + " B)");
            } else {
                prefetchFailed_ = manifest.version;
                Log::warn("firmware: " + manifest.version + " could not be fetched in advance (" +
                          Log::escaped(*failure) + ") - not required until the release can be had");
            }
            prefetching_ = false;
            applyForce();
            forceRev_.set(forceRev_.get() + 1);
        });
    });
}

void FwManager::watchArmed() {
    if (armedTimer_)
        return;
    armedTimer_ = MainActor::startTimer(armedPollMs, true, [this] {
        if (armed().empty()) {
            MainActor::stopTimer(*armedTimer_);
            armedTimer_.reset();
            return;
        }
        spawn([this] { driver_.refresh(false); });
    });
}

void FwManager::updateNowOrWhenFree() {
    const auto rel = release();
    if (!rel || store_->ui().running())
        return;
    const auto net = network();
    const auto record = net ? net : cable();
    if (!record)
        return;
    if (!printerBusy()) {
        if (!armed().empty()) {
            armed_ = std::string();
            persist();
        }
        startUpdate(*record, *rel);
        forceRev_.set(forceRev_.get() + 1);
        return;
    }
    armed_ = asciiUpper(chosen()) + "|" + rel->version;
    persist();
    Log::info("firmware: update asked while printer " + Log::escaped(record->serial) +
              " is busy - it starts when the printer is free");
    watchArmed();
    forceRev_.set(forceRev_.get() + 1);
}

void FwManager::stopForcing(const std::string& serial, const std::string& version, const std::string& what) {
    auto keys = FwForce::keysOf(driver_.settings().d->string(keyNotForced));
    keys = FwForce::remember(keys, asciiUpper(serial) + "|" + version, notForcedCap);
    driver_.settings().d->set(keyNotForced, joinLines(keys));
    Log::warn("firmware: " + version + " " + what + " on " + Log::escaped(serial) +
              " - no longer required there");
}

} // namespace vantrel
