/*
 * Maintains a lock-guarded snapshot of the USB printers and tells a hook when it changes. Passes
 * on a serial queue take the port's permit, list the cable, match the chosen serial and, when a
 * probe is due, read a status record; job reports arrive from other threads. Both build a new
 * UsbState and hand it to publish(), which stores it and calls the hook unlocked. A probe is due
 * by the age of probedAt_, so code that wants one sooner sets that time far into the past.
 */
#include "Driver/UsbWatch.h"

#include "Base/Ascii.h"
#include "Base/Log.h"
#include "Status/PrinterRestarts.h"

#include <chrono>

namespace vantrel {

UsbCable UsbCable::system() {
    return {[] { return UsbDevice::enumerate(); },
            [](const UsbPrinterInfo& info) -> std::shared_ptr<UsbPipe> { return UsbDevice::open(info); }};
}

// The queue gets the same clock that watch() measures ages with; clock_ is declared before queue_,
// so it is set by then.
UsbWatch::UsbWatch(UsbCable cable, std::shared_ptr<Clock> clock)
    : cable_(std::move(cable)), clock_(clock ? std::move(clock) : Clock::current()),
      queue_(std::make_unique<SerialQueue>("vantrel.usb", clock_)) {}

UsbWatch::~UsbWatch() {
    // Queued passes hold a bare `this`, so the queue goes while the fields they use still exist.
    queue_.reset();
}

void UsbWatch::setHooks(std::function<std::string()> chosen, Changed changed) {
    std::lock_guard guard(lock_);
    // watch() calls chosen_ without testing it, so an empty function is replaced by one that
    // chooses nothing. changed_ may stay empty: it is tested before each call.
    chosen_ = chosen ? std::move(chosen) : [] { return std::string(); };
    changed_ = std::move(changed);
}

void UsbWatch::start() {
    {
        std::lock_guard guard(lock_);
        // Tested and set under one lock, so two threads calling at once cannot both start a timer.
        if (started_)
            return;
        started_ = true;
    }
    queue_->post([this] { watch(); });
    queue_->startTimer(tickMs, true, [this] { watch(); });
}

void UsbWatch::soon() {
    // Must come before the post: a pass that ran first would still see the recent probedAt_ and
    // could skip the probe.
    probeNext();
    queue_->post([this] { watch(); });
}

void UsbWatch::passNow() {
    // Leaves probedAt_ alone, so this pass opens the printer only if a probe is due anyway.
    queue_->call([this] { watch(); });
}

void UsbWatch::probeNext() {
    std::lock_guard guard(lock_);
    // distantPast is a quarter of the smallest int64, so `now() - probedAt_` gives a huge age
    // without overflowing.
    probedAt_ = distantPast;
}

std::vector<std::string> UsbWatch::cable() const {
    std::lock_guard guard(lock_);
    return cableList_;
}

UsbState UsbWatch::state() const {
    std::lock_guard guard(lock_);
    return state_;
}

std::optional<std::pair<std::int64_t, BoardInfo>> UsbWatch::lastRead() const {
    std::lock_guard guard(lock_);
    if (!lastRead_)
        return std::nullopt;
    // lastRead_ is not cleared when the published state drops its board, so the caller must judge
    // the age from the time.
    return std::make_pair(boardAt_, *lastRead_);
}

std::optional<UsbPrinterInfo> UsbWatch::mineOnCable(const std::vector<UsbPrinterInfo>& list,
                                                    const std::string& wanted) {
    std::vector<std::string> ours;
    for (const auto& entry : list) {
        if (!UsbState::nameFor(entry.serial).empty())
            ours.push_back(entry.serial);
    }
    UsbState current;
    Changed changed;
    {
        std::lock_guard guard(lock_);
        // Order counts: the same serials listed in another order are a change too.
        if (ours != cableList_) {
            cableList_ = ours;
            // Copied so the hook can run unlocked; a hook that calls state() or cable() would
            // otherwise block on lock_. This is the state before the current pass publishes its
            // own.
            current = state_;
            changed = changed_;
        }
    }
    if (changed)
        changed(current, ours);
    const std::string want = asciiUpper(wanted);
    if (want.empty())
        return std::nullopt;
    for (const auto& entry : list) {
        if (asciiUpper(entry.serial) == want)
            return entry;
    }
    return std::nullopt;
}

std::shared_ptr<UsbVtlLink> UsbWatch::openLink(const UsbPrinterInfo& info, const PortWait& wait) {
    // Shared, because both the error path below and the close callback need to give back the same
    // permit.
    auto permit = std::make_shared<PortGate::Permit>(gate_.take(wait));
    std::shared_ptr<UsbPipe> device;
    try {
        device = cable_.open(info);
    } catch (...) {
        permit->give();
        throw;
    }
    // Runs once, after the link closed the device: the port is free and the next pass probes.
    auto onClose = [this, permit] {
        // The callback uses a bare `this`, so the watch must outlive the links it opens.
        permit->give();
        probeNext();
    };
    return UsbVtlLink::open(std::move(device), std::move(onClose));
}

bool UsbWatch::sameForView(const UsbState& a, const UsbState& b) {
    UsbState x = a;
    UsbState y = b;
    if (x.board)
        x.board->uptimeSeconds = 0;
    if (y.board)
        y.board->uptimeSeconds = 0;
    return x == y;
}

void UsbWatch::publish(const UsbState& next) {
    UsbState old;
    std::vector<std::string> list;
    Changed changed;
    {
        std::lock_guard guard(lock_);
        // An uptime-only change gets past this test and is stored, so state() stays current, but
        // the hook below is not called for it.
        if (next == state_)
            return;
        old = state_;
        state_ = next;
        list = cableList_;
        changed = changed_;
    }
    if (changed && !sameForView(old, next))
        changed(next, list);
}

std::optional<BoardInfo> UsbWatch::readBoard(UsbVtlLink& link, const std::string& serial) {
    Bytes payload;
    try {
        // Set before the first exchange, so that a silent printer cannot hold the pass, and with
        // it the port, on a longer timeout.
        link.client().replyTimeoutMs = replyTimeoutMs;
        link.client().hello(probeClientName);
        payload = link.client().status();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    BoardInfo board;
    try {
        board = BoardInfo::parse(payload);
    } catch (const std::exception& error) {
        bool warned;
        {
            std::lock_guard guard(lock_);
            // exchange() returns the old flag, so only the first unparsable record is logged;
            // otherwise a printer that keeps sending them would log at every probe.
            warned = std::exchange(parseWarned_, true);
        }
        if (!warned) {
            Log::warn("usb status: " + std::to_string(payload.size()) + " B that do not parse - " +
                      Log::escaped(describe(error)));
        }
        return std::nullopt;
    }
    board.viaUsb = true;
    // A record counts only if it names the serial that was listed; another printer's data must not
    // reach the state or lastRead_.
    if (!board.looksLikeVantrel() || asciiUpper(board.serial) != asciiUpper(serial))
        return std::nullopt;
    {
        std::lock_guard guard(lock_);
        // Time and record change under one lock, so lastRead() cannot pair a new time with an old
        // record.
        boardAt_ = now();
        lastRead_ = board;
    }
    PrinterRestarts::observe(
        board.serial, board.uptimeSeconds,
        std::chrono::system_clock::time_point(std::chrono::milliseconds(clock_->wallMs())));
    return board;
}

void UsbWatch::watch() {
    // Held to the end of the pass, so listing and probing happen under one permit.
    auto permit = gate_.tryTake();
    if (!permit) {
        // Another user has the port: no listing, no probe.
        UsbState next;
        {
            std::lock_guard guard(lock_);
            next = state_;
            // The port may also be held by something other than a job, so a failed tryTake() alone
            // does not mean printing.
            if (jobLive_)
                next.printing = true;
            // A record read at 10000 ms is still shown at 21999 and dropped at 22000.
            if (now() - boardAt_ >= boardKeptMs)
                next.board.reset();
        }
        publish(next);
        return;
    }
    std::vector<UsbPrinterInfo> list;
    try {
        list = cable_.list();
    } catch (const std::exception&) {
        list.clear(); // a cable that cannot be listed holds nothing we can use
    }
    std::function<std::string()> chosen;
    {
        std::lock_guard guard(lock_);
        chosen = chosen_;
    }
    // Called on a copy, without the lock, because the hook is outside code. Upper case matches the
    // comparison in mineOnCable().
    const std::string wanted = asciiUpper(chosen());
    const auto mine = mineOnCable(list, wanted);
    // Starts empty, so an unplugged printer loses its board and condition at once, without the 12
    // s grace.
    UsbState next;
    next.devices = static_cast<std::int64_t>(list.size());
    if (!mine) {
        if (!wanted.empty() && !list.empty())
            next.other = list.front().serial;
        publish(next);
        return;
    }
    bool due;
    {
        std::lock_guard guard(lock_);
        const UsbState& current = state_;
        // Condition, busy flag and board carry over only for the same serial; another printer must
        // not inherit them.
        const bool same = current.serial == mine->serial;
        next.connected = true;
        next.serial = mine->serial;
        if (same) {
            next.condition = current.condition;
            next.portBusy = current.portBusy;
            if (now() - boardAt_ < boardKeptMs)
                next.board = current.board;
        }
        // With ticks every 2000 ms, a probe at 0 is followed by passes at 2000 and 4000 that skip
        // it and one at 6000 that probes.
        due = now() - probedAt_ >= probeEveryMs || !current.connected || !same;
        // Stamped before the attempt: a failing printer is not retried on every tick, and a
        // probeNext() that arrives during the probe is not overwritten.
        if (due)
            probedAt_ = now();
    }
    if (due) {
        const std::optional<BoardInfo> kept = next.board;
        try {
            // Opens directly, not through openLink(), which would wait for the gate this pass
            // already holds.
            auto link = UsbVtlLink::open(cable_.open(*mine));
            const auto board = readBoard(*link, mine->serial);
            link->close();
            next.portBusy = false;
            // A failed read falls back to the earlier board if it is still young enough, and the
            // condition is derived from whichever board remains.
            next.board = board ? board : kept;
            next.condition = next.board ? printerConditionOf(*next.board) : std::nullopt;
        } catch (const UsbError& error) {
            // The board carried over above stays; only the condition is withdrawn.
            next.condition.reset();
            if (error.portBusy())
                next.portBusy = true;
        } catch (const std::exception&) {
            next.condition.reset();
        }
    }
    publish(next);
}

void UsbWatch::jobStarted() {
    UsbState next;
    {
        std::lock_guard guard(lock_);
        // Set before publishing, so passes that find the port taken keep the printing mark.
        jobLive_ = true;
        next = state_;
    }
    next.printing = true;
    publish(next);
}

void UsbWatch::jobCondition(std::optional<PrinterCondition> condition) {
    UsbState next = state();
    // A report that comes outside a job is dropped, so it cannot overwrite what a probe found.
    if (!next.printing)
        return;
    next.condition = condition;
    publish(next);
}

void UsbWatch::jobEnded() {
    UsbState next;
    {
        std::lock_guard guard(lock_);
        jobLive_ = false;
        probedAt_ = distantPast;
        next = state_;
    }
    next.condition.reset();
    next.printing = false;
    publish(next);
    // If the port is still held when this pass runs, probedAt_ stays in the past and a later tick
    // probes.
    soon();
}

} // namespace vantrel
