/*
 * Drives one job through rounds of acquiring the printer, printing and deciding whether to try
 * again. Each round in run() takes the answer of acquire() and builds a new print from it, and
 * that print opens its own link through connect(). Attempt carries the time marks, the pause count
 * and the callbacks from round to round. cancel() and continueDuplex() reach the running print
 * through job_, which attach() sets and clears under lock_, while the stop source cuts waits
 * short. Each return of run() passes through endDirectly() or endWith(), which finish the record
 * and give out the last line.
 */
#include "Driver/UsbRun.h"

#include "Base/Ascii.h"
#include "Base/FormatDouble.h"
#include "Base/Log.h"
#include "Base/Rounding.h"
#include "Jobs/JobRunner.h"
#include "Runtime/CancellationError.h"

#include <algorithm>

namespace vantrel {

namespace {

// Waits and budgets are measured on the monotonic clock, so setting the system time does not
// stretch or shorten them.
std::int64_t nowMs() {
    return Clock::current()->monotonicMs();
}

JobResult canceledResult() {
    return JobResult(JobOutcome::canceled, "canceled", 0, 0, std::nullopt, 0, 0);
}

} // namespace

// The state of one run, local to `run`.
struct UsbRun::Attempt {
    std::shared_ptr<JobRecord> job;
    std::function<void()> changed;
    std::string id; // escaped for log lines
    std::int64_t minutes = 0;
    std::int64_t budgetMs = 0;
    std::int64_t start = 0;
    std::optional<std::int64_t> busySince;      // the port held by another program, since
    std::optional<std::int64_t> queueFullSince; // the printer's queue full, since
    std::int64_t waits = 0;
    // True when the job's printer is the one in the settings; only then is the watch told of the
    // print's start, condition and end.
    bool chosen = false;
    std::shared_ptr<PageSource> firstSource; // the driver's, for the first print
    // Replaced for each print, so a late report of an earlier print meets a flag that is already
    // down.
    std::shared_ptr<LiveFlag> live;
    // Takes the run's last line; none: it is logged.
    std::function<void(std::string)> last;

    void log(const std::string& text) const { Log::info("job " + id + ": " + text); }
    void logLast(const std::string& text) const {
        if (last)
            last("job " + id + ": " + text);
        else
            log(text);
    }

    // Ends the record where there is no print result to apply. With an empty message the log line
    // shows the key instead, for example "job.filemissing".
    void endDirectly(JobState state, const std::string& key, const std::string& message) const {
        job->setState(state);
        job->setMessageKey(key);
        job->setMessage(message);
        // Wall time, unlike the monotonic marks of the waits, because this value is stored in the
        // record.
        job->setFinished(Clock::current()->wallMs());
        job->setStateKey("");
        changed();
        logLast(std::string(toString(state)) + " - " + Log::escaped(message.empty() ? key : message));
    }

    void endWith(JobResult result, bool canceled) const {
        // Only an unreachable result is turned into a cancel. A print that ended any other way
        // keeps its own outcome, even if a cancel arrived meanwhile.
        if (canceled && result.outcome == JobOutcome::unreachable) {
            result.outcome = JobOutcome::canceled;
            result.message = "canceled";
            result.jobId.reset();
            result.reprint.reset();
            result.trayGate = false;
        }
        // The page total can only grow here: with 3 known pages and 2 sent it stays 3.
        job->setPages(std::max(job->pages(), result.pagesSent));
        job->apply(result);
        changed();
        logLast("USB " + std::string(JobRunner::outcomeName(result.outcome)) + " - " +
                Log::escaped(result.message) + " (sent " + std::to_string(result.pagesSent) + ", printed " +
                std::to_string(result.pagesPrinted) + ", " + std::to_string(result.wireBytes) + " B, " +
                formatDouble(static_cast<double>(result.elapsedMs) / 1000.0) + " s)");
    }

    void waiting(const std::string& key, const std::string& detail) const {
        job->setState(JobState::queued);
        job->setMessageKey(key);
        job->setMessage(detail);
        changed();
    }
};

UsbRun::UsbRun(Context context, const std::string& serial)
    : context_(std::move(context)), serial_(asciiUpper(serial)) {}

std::int64_t UsbRun::waitPauseMs(std::int64_t waits) {
    // The inner limit keeps the shift small however often the run has waited. The outer one caps
    // the factor: waits of 0, 1, 2 and 3 shift to 1, 2, 4 and 8, and the 8 becomes 6, so the pause
    // is 30000 ms.
    const std::int64_t factor =
        std::min<std::int64_t>(std::int64_t{1} << std::min<std::int64_t>(waits, 3), 6);
    return waitBaseMs * factor;
}

std::string UsbRun::endLine() {
    std::lock_guard guard(lock_);
    return endLine_;
}

bool UsbRun::canceled() const {
    std::lock_guard guard(lock_);
    return canceled_;
}

void UsbRun::cancel() {
    std::shared_ptr<PrintJob> job;
    {
        std::lock_guard guard(lock_);
        // Set before the stop request, so a pause() woken by the stop already reads true. Taking
        // job_ under the same lock pairs with attach(): whichever comes second sees what the other
        // stored and cancels the print.
        canceled_ = true;
        job = job_;
    }
    stop_.request_stop();
    // Called after the lock is released, because the print may be in connect(), which takes the
    // same lock.
    if (job)
        job->cancel();
}

bool UsbRun::continueDuplex() {
    std::shared_ptr<PrintJob> job;
    {
        std::lock_guard guard(lock_);
        // The copy keeps the print alive even if run() detaches it before the calls below.
        job = job_;
    }
    if (!job || !job->flipping())
        return false;
    job->continueDuplex();
    return true;
}

void UsbRun::attach(const std::shared_ptr<PrintJob>& job) {
    bool wasCanceled;
    {
        std::lock_guard guard(lock_);
        job_ = job;
        // True when cancel() ran before this print was stored and so found no job to cancel; the
        // print is then canceled here.
        wasCanceled = canceled_;
    }
    if (wasCanceled && job)
        job->cancel();
}

bool UsbRun::pause(std::int64_t ms) {
    const auto clock = Clock::current();
    // The clock takes a point in time, not a duration, and the saturating sum keeps a very long
    // pause from overflowing. A stop request ends the wait early.
    clock->waitUntil(saturatingAdd(clock->monotonicMs(), ms), stop_.get_token());
    return canceled();
}

// ---- acquisition ----

std::optional<BoardInfo> UsbRun::ownBoard(UsbVtlLink& link, const std::string& serial) {
    try {
        // Set before the first exchange, so that HELLO is held to the limit as well as STATUS.
        link.client().replyTimeoutMs = replyTimeoutMs;
        link.client().hello(clientName);
        BoardInfo board = BoardInfo::parse(link.client().status());
        board.viaUsb = true;
        if (board.looksLikeVantrel() && asciiUpper(board.serial) == asciiUpper(serial))
            return board;
    } catch (const std::exception&) {
        // No answer in time, or nothing readable: no record.
    }
    return std::nullopt;
}

UsbAcquire UsbRun::acquire(const std::string& serial, UsbWatch& watch, std::stop_token stop) {
    std::vector<UsbPrinterInfo> list;
    try {
        list = watch.usb().list();
    } catch (const std::exception&) {
        // A listing that fails is treated like an empty cable, so the run waits and looks again
        // instead of ending.
        list.clear();
    }
    const auto mine = watch.mineOnCable(list, serial);
    if (!mine) {
        if (list.empty())
            return {UsbAcquire::Kind::wait, {}, std::nullopt, "job.waitusb", "no printer on the USB cable"};
        std::string names;
        for (const auto& entry : list) {
            // An entry without a display name is shown by its raw serial.
            const std::string shown = UsbState::nameFor(entry.serial);
            names += (names.empty() ? "" : ", ") + (shown.empty() ? entry.serial : shown);
        }
        return {UsbAcquire::Kind::wait,
                {},
                std::nullopt,
                "job.usbother",
                "the USB cable holds another printer (" + names + "), not " + serial};
    }
    try {
        // No deadline is set for getting the port; a stop request ends that wait.
        auto link = watch.openLink(*mine, {std::move(stop), Clock::never});
        // ownBoard() swallows its own failures, so a printer that opens but gives no usable answer
        // still counts as ready, only without a record.
        auto board = ownBoard(*link, serial);
        // The port has to be free before this returns, because the print opens a link of its own
        // through connect().
        link->close();
        return {UsbAcquire::Kind::ready, *mine, std::move(board), {}, {}};
    } catch (const UsbError& error) {
        // This handler stands before the general one, which would hide that another program holds
        // the port. That case has its own pause and limit in run().
        if (error.portBusy())
            return {UsbAcquire::Kind::busy, *mine, std::nullopt, {}, error.description()};
        return {UsbAcquire::Kind::wait, *mine, std::nullopt, "job.waitusb", error.description()};
    } catch (const CancellationError&) {
        // Reported as a wait; run() then asks canceled() and ends the job as canceled.
        return {UsbAcquire::Kind::wait, *mine, std::nullopt, "job.waitusb", "canceled"};
    } catch (const std::exception& error) {
        return {UsbAcquire::Kind::wait, *mine, std::nullopt, "job.waitusb", describe(error)};
    }
}

// ---- printing ----

std::shared_ptr<VtlLink> UsbRun::connect(const UsbPrinterInfo& entry) {
    // The port has a single permit: a link this run handed out before (a session that ended
    // between the two passes of a two-sided job) is closed before the next one is opened.
    std::shared_ptr<VtlLink> previous;
    {
        std::lock_guard guard(lock_);
        // Emptying the field while reading it means each earlier link is closed here at most once.
        // Being weak, it yields nothing if the link is already gone.
        previous = std::exchange(lastLink_, {}).lock();
    }
    if (previous)
        previous->close();
    // Opened outside the lock, as this can wait for the port and cancel() needs the lock to end
    // that wait.
    auto link = context_.watch->openLink(entry, {stop_.get_token(), Clock::never});
    std::lock_guard guard(lock_);
    lastLink_ = link;
    return link;
}

UsbRun::Look UsbRun::lookFor(const PrintSettings& settings, const std::optional<JobDoc>& doc) {
    // The margin goes to tenths and back: 4.26 becomes 42.6, then 43, then 4.3. A negative margin
    // becomes 0.
    Look look{settings.darkness, settings.fullBleedFit,
              std::max(0.0, roundHalfEven(settings.fullBleedMarginMm * 10) / 10)};
    // The document's options replace all three values together, and their margin is not rounded
    // again.
    if (doc && doc->options)
        look = {doc->options->darkness, doc->options->fullBleedFit, doc->options->fullBleedMarginMm};
    // Comes after the choice so that it covers both origins: a stored 7 becomes 5.
    look.darkness = std::clamp<std::int64_t>(look.darkness, -5, 5);
    return look;
}

PlacementSettings UsbRun::placementFor(const PrintSettings& settings, const std::optional<BoardInfo>& board) {
    PlacementSettings placement = settings.placement;
    // The calibration replaces both shifts of the settings and is not added to them: a stored 150
    // gives 1.5 mm.
    if (board && board->cal) {
        placement.shiftYMm = static_cast<double>(board->cal->y) / 100;
        placement.shiftXMm = static_cast<double>(board->cal->x) / 100;
    }
    return placement;
}

std::shared_ptr<PrintJob> UsbRun::makePrintJob(Attempt& a, const UsbAcquire& found) {
    // Read anew for each print, so settings changed during a wait apply to the next one.
    const PrintSettings ps = context_.settings->printSettings();
    std::optional<BoardInfo> board = found.board;
    // The watch's record stands in only for the printer in the settings. Any other printer that
    // gave no record prints with the settings' placement.
    if (!board && a.chosen)
        board = context_.watch->state().board;

    const Look look = lookFor(ps, a.job->doc());
    const PlacementSettings placement = placementFor(ps, board);
    const UsbPrinterInfo entry = found.entry;
    // The link factory keeps a bare pointer to this run, so the run must outlive any link opening
    // by the print.
    auto print =
        std::make_shared<PrintJob>(serial_, std::make_shared<const Halftone>(ps.whitePoint, 0, look.darkness),
                                   placement, [this, entry] { return connect(entry); });
    print->jobName = a.job->name();
    print->userName = context_.userName;
    print->sourceId = context_.settings->ensureQueueSource();
    const std::string chosenSerial = asciiUpper(context_.settings->printerSerial());
    // Everything is captured by value, so the callback does not depend on Attempt or on later
    // changes of the chosen printer. Without a backlog it returns an empty list.
    print->backlog = [backlog = context_.backlog, serial = serial_, id = a.job->id(), chosenSerial] {
        std::vector<VtlQueueItem> items;
        if (backlog) {
            for (const auto& item : backlog->items(serial, id, chosenSerial))
                items.push_back({item.tag, static_cast<int>(item.pages), item.usb});
        }
        return items;
    };
    print->fullBleedFit = look.fullBleedFit;
    print->fullBleedMarginMm = look.fullBleedMarginMm;

    a.live = std::make_shared<LiveFlag>();
    // Holds copies of the shared pointers and of the callback, not a reference to Attempt, which
    // is gone once run() returns.
    print->progress = [live = a.live, job = a.job, changed = a.changed, watch = context_.watch,
                       chosen = a.chosen](const JobProgress& report) {
        if (chosen)
            watch->jobCondition(report.condition());
        live->whileLive([&] {
            JobRunner::takeProgress(*job, report);
            changed();
        });
    };
    return print;
}

void UsbRun::run(const std::shared_ptr<JobRecord>& job, const std::shared_ptr<PageSource>& source,
                 const std::function<void()>& changed) {
    Attempt a;
    a.job = job;
    a.changed = changed;
    a.id = Log::escaped(job->id());
    a.firstSource = source;
    if (context_.holdEndLine) {
        a.last = [this](std::string line) {
            std::lock_guard guard(lock_);
            endLine_ = std::move(line);
        };
    }
    // Counted once per run; the rounds of the loop below do not add to it.
    job->setAttempts(job->attempts() + 1);

    const auto doc = job->doc();
    if (!doc || !doc->exists())
        return a.endDirectly(JobState::failed, "job.filemissing", "");
    if (serial_.size() != 12)
        return a.endDirectly(JobState::failed, "job.noprinter", "");

    a.minutes = context_.settings->waitForPrinterMinutes();
    a.budgetMs = JobRunner::waitBudgetMs(a.minutes);
    a.start = nowMs();

    // The waiting step: false when the run gives up (budget spent or canceled).
    auto wait = [&](const std::string& key, const std::string& detail) {
        const std::int64_t waited = nowMs() - a.start;
        if (waited >= a.budgetMs || canceled())
            return false;
        // The last pause is cut to what is left: with a budget of 600000 ms and 590000 ms used, a
        // 30 s pause shrinks to 10 s.
        const std::int64_t pauseMs = std::min(waitPauseMs(a.waits), a.budgetMs - waited);
        a.waiting(key, detail);
        a.log(Log::escaped(detail) + " - waiting " + std::to_string(pauseMs / 1000) + " s (" +
              std::to_string(waited / 1000) + " of " + std::to_string(a.budgetMs / 1000) + " s used)");
        if (pause(pauseMs))
            return false;
        ++a.waits;
        return true;
    };

    for (;;) {
        if (canceled())
            return a.endDirectly(JobState::canceled, "job.canceled", "");
        const UsbAcquire found =
            onThread([this] { return acquire(serial_, *context_.watch, stop_.get_token()); });

        if (found.kind == UsbAcquire::Kind::busy) {
            // Marks the first refusal only. Rounds that merely wait leave it standing; finding the
            // printer clears it.
            if (!a.busySince)
                a.busySince = nowMs();
            if (nowMs() - *a.busySince >= portBusyLimitMs) {
                return a.endDirectly(JobState::failed, "job.usbbusytimeout",
                                     "the printer stayed in use by another program for " +
                                         std::to_string(portBusyLimitMs / 60000) + " min (" + found.detail +
                                         ")");
            }
            a.waiting("job.usbbusy", found.detail);
            a.log(Log::escaped(found.detail) + " - retry in " + std::to_string(portBusyPauseMs / 1000) +
                  " s");
            // The result can be ignored, because the loop starts by checking for a cancel.
            pause(portBusyPauseMs);
            continue;
        }
        if (found.kind == UsbAcquire::Kind::wait) {
            if (wait(found.key, found.detail))
                continue;
            // wait() returns false both for a cancel and for a spent budget. Asking about the
            // cancel first keeps it from being recorded as an unreachable printer.
            if (canceled())
                return a.endDirectly(JobState::canceled, "job.canceled", "");
            return a.endDirectly(JobState::failed, "job.unreachable",
                                 found.detail + " for " + std::to_string(a.minutes) + " min");
        }

        // The printer is there: print.
        a.chosen = serial_ == asciiUpper(context_.settings->printerSerial());
        a.busySince.reset();
        a.start = nowMs();
        job->setPrinterSerial(serial_);
        job->setState(JobState::rendering);
        job->setMessageKeyUnlessCanceling("");
        job->setMessage("");
        job->setPagesPrinted(0);
        job->setPagesSent(0);
        job->setStateKey("");
        changed();
        if (a.chosen)
            context_.watch->jobStarted();

        auto print = makePrintJob(a, found);
        // Attached before the document is opened, so a cancel during the opening already reaches
        // the print.
        attach(print);
        std::optional<JobResult> outcome;
        // The first print takes the driver's source and leaves nothing behind, so later rounds
        // open the document themselves. Only a source opened here is closed here.
        std::shared_ptr<PageSource> pages = std::exchange(a.firstSource, nullptr);
        const bool own = !pages;
        if (own) {
            try {
                pages = context_.open(*doc);
            } catch (const std::exception& error) {
                // Kept as a result instead of returning, so that the clean-up below still lowers
                // the flag, detaches the print and tells the watch.
                outcome.emplace(JobOutcome::failed, "could not open the document (" + describe(error) + ")",
                                0, 0, std::nullopt, 0, 0);
            }
        }
        if (!outcome) {
            outcome = print->print(pages);
            if (own)
                pages->close();
        }
        const JobResult result = *outcome;
        // Waits for a report that is being taken in; after this, no report of the print can alter
        // the record while it is finished below.
        a.live->end();
        attach(nullptr);
        // Only moves the start forward: with a start of 100000 and a last answer at 160000, the
        // budget counts from 160000. Zero means there is no answer to count from.
        if (const std::int64_t answered = print->lastAnsweredMs(); answered > 0)
            a.start = std::max(a.start, answered);
        if (a.chosen)
            context_.watch->jobEnded();
        job->setStateKey("");

        // Starting over is limited to prints of which no page came out, so no page appears twice.
        // Once a page is printed, an unreachable result ends the run below.
        if (result.outcome == JobOutcome::unreachable && result.pagesPrinted == 0 && !canceled()) {
            // Losing the printer breaks the series of full answers, so the next one starts its own
            // count.
            a.queueFullSince.reset();
            if (wait("job.waitusb", result.message))
                continue;
            return a.endWith(result, canceled());
        }
        if (result.outcome == JobOutcome::busy) {
            if (!a.queueFullSince)
                a.queueFullSince = nowMs();
            // Measured from its own mark, because the start is set again in every round that finds
            // the printer and would never use up the budget.
            if (nowMs() - *a.queueFullSince >= a.budgetMs)
                return a.endWith(result, canceled());
            a.waiting("job.busy", result.message);
            a.log("busy (" + Log::escaped(result.message) + ") - retry in " +
                  std::to_string(queueFullPauseMs / 1000) + " s");
            // endWith() would leave a busy result as it is, so a cancel during this pause passes a
            // canceled one instead.
            if (pause(queueFullPauseMs))
                return a.endWith(canceledResult(), true);
            continue;
        }
        return a.endWith(result, canceled());
    }
}

} // namespace vantrel
