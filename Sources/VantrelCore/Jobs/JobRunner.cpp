/*
 * Takes one print job from the first look-up of its printer to a final result. run() loops: it
 * looks for the printer nearby, then through the relay if that hook is set, and gives a found
 * board to print(), which builds one PrintJob and waits for its result. A missing or lost printer
 * is retried with growing pauses against a time budget, a busy one at a fixed interval. Each
 * return of run() goes through Run::end(), which closes the record. cancel() and continueDuplex()
 * are called while run() is under way and reach the current PrintJob through current_.
 */
#include "Jobs/JobRunner.h"

#include "Base/Error.h"
#include "Base/FormatDouble.h"
#include "Base/Log.h"
#include "Jobs/JobPrintOptions.h"
#include "Raster/DuplexSource.h"
#include "Raster/Halftone.h"
#include "Remote/RemoteStream.h"
#include "Runtime/CancellationError.h"
#include "Runtime/Clock.h"
#include "Vtl/TcpVtlLink.h"

#include <algorithm>
#include <limits>

namespace vantrel {

namespace {

// Waits are measured on the monotonic clock, so setting the computer's time neither stretches nor
// cuts them.
std::int64_t now() {
    return Clock::current()->monotonicMs();
}

std::string seconds(std::int64_t ms) {
    return formatDouble(static_cast<double>(ms) / 1000.0);
}

} // namespace

// The state of one run, shared by its steps.
struct JobRunner::Run {
    // The references belong to the caller of run(), so a Run must not outlive that call.
    JobRecord& record;
    const std::shared_ptr<PageSource>& source;
    const Changed& changed;
    const std::function<void(std::string)>& endLine;
    PrintSettings settings;
    std::int64_t t0 = 0;
    std::int64_t budget = 0;
    // The budget counts from here; run() moves it forward to the printer's last sign of life.
    std::int64_t waitStart = 0;
    std::int64_t pauses = 0; // back-off pauses taken; busy pauses do not count

    std::string id() const { return Log::escaped(record.id()); }

    // All three fields are written before the callback, so a listener called from here finds them
    // in step.
    void tell(JobState state, std::string key, std::string message) {
        record.setState(state);
        record.setMessageKey(std::move(key));
        record.setMessage(std::move(message));
        changed(record);
    }

    // A result the runner makes itself: nothing sent or printed.
    JobResult own(JobOutcome outcome, std::string message) const {
        return JobResult(outcome, std::move(message), 0, 0, std::nullopt, 0, now() - t0);
    }

    JobResult canceled() const {
        // The counters come from the record, so pages of the latest attempt still show in a
        // canceled result.
        return JobResult(JobOutcome::canceled, "canceled", record.pagesSent(), record.pagesPrinted(),
                         std::nullopt, record.wireBytes(), now() - t0);
    }

    JobResult end(const JobResult& result, const std::optional<std::string>& key = std::nullopt) {
        // The total never falls below what was sent: a record with 3 pages and a result with 5
        // sent ends at 5.
        record.setPages(std::max(record.pages(), result.pagesSent));
        record.apply(result);
        // apply() has just written the key that goes with the outcome; a more exact one has to
        // follow it.
        if (key)
            record.setMessageKey(*key);
        record.setBoardId(0);
        record.setStateKey("");
        changed(record);
        std::string line = "job " + id() + ": " + outcomeName(result.outcome) + " - " +
                           Log::escaped(result.message) + " (sent " + std::to_string(result.pagesSent) +
                           ", printed " + std::to_string(result.pagesPrinted) + ", " +
                           std::to_string(result.wireBytes) + " B, " + seconds(result.elapsedMs) + "s)";
        if (endLine)
            endLine(std::move(line));
        else
            Log::info(line);
        return result;
    }
};

JobRunner::JobRunner(Settings settings, Resolve resolve, Publish publish, std::string userName)
    : settings_(std::move(settings)), resolve_(std::move(resolve)), publish_(std::move(publish)),
      userName_(std::move(userName)) {}

// Runs one look-up inside the cancel scope. An empty outer optional means canceled, while a
// look-up that throws gives a default Value, which run() treats as nothing found. The two must
// stay apart, because the first ends the job and the second leads to a pause and another try.
template <class F> auto JobRunner::step(F op) -> std::optional<std::invoke_result_t<F&>> {
    using Value = std::invoke_result_t<F&>;
    try {
        Value value = scope_.run(std::move(op));
        // The look-up may return normally although a cancel came meanwhile; its value is then
        // dropped.
        if (scope_.canceled() || Task::isCancelled())
            return std::nullopt;
        return value;
    } catch (const CancellationError&) {
        return std::nullopt;
    } catch (const std::exception& error) {
        if (scope_.canceled() || Task::isCancelled())
            return std::nullopt;
        // The hooks do not fail; one that does anyway found nothing.
        Log::warn("job: a printer look-up failed: " + describe(error));
        return Value{};
    }
}

// True only when the whole pause went by without a cancel; an exception from the sleep counts as
// broken off.
bool JobRunner::sleep(std::int64_t ms) {
    try {
        scope_.run([ms] { Task::sleep(ms); });
    } catch (const std::exception&) {
        return false;
    }
    return !scope_.canceled() && !Task::isCancelled();
}

JobResult JobRunner::run(JobRecord& record, const std::shared_ptr<PageSource>& source,
                         const Changed& changed) {
    record.setAttempts(record.attempts() + 1);
    // The settings are asked for once, so a change made during the run applies to the next one.
    Run r{record, source, changed, endLine, settings_()};
    r.t0 = now();
    // A budget set on the runner wins over the minutes in the settings.
    r.budget = waitForPrinterMs ? *waitForPrinterMs : waitBudgetMs(r.settings.waitForPrinterMinutes);
    const std::string budget =
        budgetText(r.budget, !waitForPrinterMs.has_value(), r.settings.waitForPrinterMinutes);
    auto cancelled = [this] { return scope_.canceled() || Task::isCancelled(); };
    if (cancelled())
        return r.end(r.canceled());
    r.waitStart = now();

    // One pause of the back-off from `base`: a final result when the budget is used up or
    // the pause was broken off, nothing when the next pass follows. `usedUp` gives the
    // result for either.
    auto pause = [&](std::int64_t base, const std::string& key, const std::string& reason,
                     const std::function<JobResult()>& usedUp) -> std::optional<JobResult> {
        const std::int64_t elapsed = now() - base;
        // With a budget of 0 the printer is still looked for once, and the first miss ends the
        // job.
        if (elapsed >= r.budget)
            return usedUp();
        // The factors are 1, 2, 4 and then 6 for good: a base of 5000 ms gives 5, 10, 20, 30 and
        // 30 s. The wait is cut to what is left of the budget, so with 12 s left a 20 s pause
        // takes 12 s and one last try follows it.
        const std::int64_t factor = r.pauses >= 3 ? 6 : std::int64_t{1} << r.pauses;
        const std::int64_t ms = std::min(retryBaseMs * factor, r.budget - elapsed);
        r.tell(JobState::queued, key, reason);
        Log::info("job " + r.id() + ": " + Log::escaped(reason) + " - waiting " + seconds(ms) + " s (" +
                  std::to_string(elapsed / 1000) + " of " + std::to_string(r.budget / 1000) + " s used)");
        // usedUp also runs after a broken-off pause, so each function passed in has to check for a
        // cancel itself.
        if (!sleep(ms))
            return usedUp();
        ++r.pauses;
        if (cancelled())
            return r.canceled();
        return std::nullopt;
    };
    auto notFound = [&]() -> std::optional<JobResult> {
        return pause(r.waitStart, "job.waitprinter", "printer not found", [&] {
            return cancelled() ? r.canceled()
                               : r.own(JobOutcome::unreachable, "printer not found for " + budget);
        });
    };

    for (;;) {
        auto board = step([this] { return resolve_(); });
        if (!board)
            return r.end(r.canceled());
        std::optional<RemoteRoute> route;
        // The relay is asked only when the look-up nearby found nothing.
        if (!*board && remote) {
            auto found = step([this] { return remote(); });
            if (!found)
                return r.end(r.canceled());
            route = std::move(*found);
        }

        std::optional<JobResult> ended;
        std::optional<std::string> key;
        if (route) {
            record.setRemote(true);
            // Refused before any connection is made, whether or not the relay has found the
            // printer.
            if (dynamic_cast<DuplexSource*>(source.get()) != nullptr) {
                publish_(std::nullopt);
                return r.end(r.own(JobOutcome::refused, "2-sided printing works only next to the printer"),
                             "job.duplex.remote");
            }
            if (route->look) {
                // From here on the relay's board is handled like one found nearby; only the route
                // passed to print() differs.
                board = route->look;
            } else {
                publish_(std::nullopt);
                const std::exception_ptr why = route->why;
                // A reason that waiting cannot change ends the job now instead of using up the
                // budget.
                if (!retriesRelay(why))
                    return r.end(r.own(JobOutcome::refused, describe(why)), remoteKey(why));
                const std::string text = why ? describe(why) : "";
                std::string gaveUp = "printer not reachable from outside for " + budget;
                gaveUp += " (" + text + ")";
                ended =
                    pause(r.waitStart, "job.waitremote", why ? text : "the server could not be reached", [&] {
                        return cancelled() ? r.canceled() : r.own(JobOutcome::unreachable, gaveUp);
                    });
                if (ended)
                    return r.end(*ended);
                // The next pass starts with the look-up nearby again, so a printer that has come
                // back there is used directly.
                continue;
            }
        } else {
            // An earlier pass may have set this while going through the relay.
            record.setRemote(false);
            if (!*board) {
                publish_(std::nullopt);
                ended = notFound();
                if (ended)
                    return r.end(*ended);
                continue;
            }
        }

        // Printing, on the local route or through the relay.
        const Printed printed = print(r, **board, route ? &*route : nullptr);
        // print() sets a key only together with a refusal, which is final.
        if (printed.key)
            return r.end(printed.result, printed.key);
        switch (printed.result.outcome) {
        case JobOutcome::busy: {
            r.tell(JobState::queued, "job.busy", printed.result.message);
            Log::info("job " + r.id() + ": busy (" + Log::escaped(printed.result.message) + ") - retry in " +
                      seconds(busyRetryMs) + " s");
            // A cancel ends the retries at once, also one that came while the print ended.
            if (cancelWanted_.load() || !sleep(busyRetryMs))
                return r.end(r.canceled());
            // The printer did answer, so the budget starts afresh from its last answer. The count
            // of back-off pauses stays as it is.
            r.waitStart = printed.lastLife;
            continue;
        }
        case JobOutcome::unreachable: {
            publish_(std::nullopt);
            // The budget counts from the last answer, not from the start of the print: a printer
            // that fell silent 2 s ago after ten minutes of printing has used 2 s.
            ended = pause(printed.lastLife, "job.waitprinter", printed.result.message, [&] {
                // The copy keeps the page and byte counts of the attempt; a cancel changes only
                // the outcome and its text.
                JobResult result = printed.result;
                if (cancelled()) {
                    result.outcome = JobOutcome::canceled;
                    result.message = "canceled";
                }
                return result;
            });
            if (ended)
                return r.end(*ended);
            r.waitStart = printed.lastLife;
            continue;
        }
        default:
            return r.end(printed.result);
        }
    }
}

// Makes one attempt on a known board and blocks until it ends. The returned lastLife is the time
// from which run() measures the next wait.
JobRunner::Printed JobRunner::print(Run& r, const BoardInfo& board, const RemoteRoute* route) {
    publish_(board);
    const std::int64_t printStart = now();
    if (board.proto < 1) {
        return {r.own(JobOutcome::refused, "printer " + board.serial + " runs firmware " + board.firmware +
                                               "; this driver needs firmware 2.0 or newer"),
                "job.oldfirmware", printStart};
    }
    JobRecord& record = r.record;
    record.setState(JobState::rendering);
    // A cancel may have been marked since the last pass, and its key must survive the new attempt.
    record.setMessageKeyUnlessCanceling("");
    record.setMessage("");
    // takeProgress() only ever raises these two counters, so each attempt has to start them at
    // zero.
    record.setPagesPrinted(0);
    record.setPagesSent(0);
    r.changed(record);

    PrintJob::Connect connect;
    if (route != nullptr) {
        connect = route->connect;
    } else if (connectTo) {
        connect = connectTo(board);
    } else {
        // Address and port are captured by value, because PrintJob keeps the function and calls it
        // later.
        connect = [ip = board.ip, port = vtlPort]() -> std::shared_ptr<VtlLink> {
            return TcpVtlLink::connect(ip, port);
        };
    }

    const std::optional<JobDoc> doc = record.doc();
    // Options stored with the document win; a job without them follows the settings read at the
    // start of this run.
    const JobPrintOptions options = doc && doc->options ? *doc->options : JobPrintOptions::of(r.settings);
    const std::int64_t darkness = std::clamp<std::int64_t>(options.darkness, -5, 5);
    auto halftone = std::make_shared<const Halftone>(r.settings.whitePoint, 0, darkness);
    const PlacementSettings placement = placementFor ? placementFor(board) : r.settings.placement;

    auto job = std::make_shared<PrintJob>(board.serial, std::move(halftone), placement, std::move(connect));
    job->jobName = record.name();
    job->userName = userName_;
    job->sourceId = sourceId;
    job->backlog = backlog;
    job->fullBleedFit = options.fullBleedFit;
    job->fullBleedMarginMm = options.fullBleedMarginMm;
    // The callback holds references to the record and the listener, so it must not be called once
    // run() has returned.
    job->progress = [&record, &changed = r.changed](const JobProgress& progress) {
        takeProgress(record, progress);
        changed(record);
    };
    // Comes after the assignments above, so the hook can replace any of them.
    if (configure)
        configure(*job);
    // The job is stored before the cancel flag is read, while cancel() sets the flag before it
    // reads current_. Whichever side comes first, the job gets its cancel; swapping either pair
    // would let one slip through.
    current_.store(job);
    if (route != nullptr && remoteStart)
        remoteStart([job] { return job->lastAnsweredMs(); });
    if (scope_.canceled() || cancelWanted_.load())
        job->cancel();

    JobResult result = job->print(r.source);

    // From now on cancel() and continueDuplex() find no job to act on.
    current_.store(nullptr);
    // An answer time earlier than the start of this attempt counts as the start.
    const std::int64_t lastLife = std::max(printStart, job->lastAnsweredMs());
    if (route != nullptr && remoteDone)
        remoteDone();
    std::optional<std::string> key;
    if (result.outcome == JobOutcome::refused && job->refusedCode() == 8)
        key = "job.remoteexpired";
    return {std::move(result), key, lastLife};
}

// The running job is told before the scope is canceled, which breaks off a look-up or a pause.
// Once the scope is canceled, further calls do nothing.
void JobRunner::cancel() {
    if (scope_.canceled())
        return;
    cancelWanted_.store(true);
    if (auto job = current_.load())
        job->cancel();
    scope_.cancel();
}

bool JobRunner::continueDuplex() {
    // The local pointer keeps the job alive even if print() clears current_ meanwhile.
    auto job = current_.load();
    if (!job)
        return false;
    const bool flipping = job->flipping();
    if (flipping)
        job->continueDuplex();
    return flipping;
}

// No reason given, or an unknown error, is worth another try. An offline error is final, and so is
// a refusal unless its verdict is noTime.
bool JobRunner::retriesRelay(const std::exception_ptr& why) {
    if (!why)
        return true;
    try {
        std::rethrow_exception(why);
    } catch (const RemoteOfflineError&) {
        return false;
    } catch (const RemoteRefusedError& refused) {
        return refused.welcome().verdict == RemoteVerdict::noTime;
    } catch (...) {
        return true;
    }
}

// run() asks for this key only after retriesRelay() said no, so neither the "job.waitremote"
// results nor a noTime verdict come up there.
std::string JobRunner::remoteKey(const std::exception_ptr& why) {
    if (!why)
        return "job.waitremote";
    try {
        std::rethrow_exception(why);
    } catch (const RemoteOfflineError&) {
        return "job.remoteoffline";
    } catch (const RemoteRefusedError& refused) {
        switch (refused.welcome().verdict) {
        case RemoteVerdict::off:
            return "job.remoteoff";
        case RemoteVerdict::expired:
            return "job.remoteexpired";
        default:
            return "job.remoteremoved";
        }
    } catch (...) {
        return "job.waitremote";
    }
}

void JobRunner::takeProgress(JobRecord& record, const JobProgress& progress) {
    const std::string& phase = progress.phase();
    record.setPages(progress.pages());
    record.setWireBytes(progress.wireBytes());
    // Counters only rise within an attempt: after 4 printed pages, a report that says 3 changes
    // nothing.
    if (progress.printed() > record.pagesPrinted())
        record.setPagesPrinted(progress.printed());
    // While rendering or in line, page() does not tell how many pages were sent.
    if (phase != "render" && phase != "queued" && progress.page() > record.pagesSent())
        record.setPagesSent(progress.page());
    if (phase == "queued") {
        record.setState(JobState::queued);
        record.setMessageKeyUnlessCanceling("job.inline");
    } else {
        // Any phase not named here, "flip" among them, shows as printing.
        if (phase == "render")
            record.setState(JobState::rendering);
        else if (phase == "sent")
            record.setState(JobState::sending);
        else if (phase == "held")
            record.setState(JobState::held);
        else
            record.setState(JobState::printing);
        // Only the key set while in line is cleared, so others such as "job.canceling" stay.
        if (record.messageKey() == "job.inline")
            record.setMessageKey("");
    }
    record.setFlipping(phase == "flip");
    record.setMessage(progress.message().value_or(""));
    record.setStateKey(progress.stateKey().value_or(""));
    // A report without an id leaves the known one in place; end() is what resets it.
    if (progress.boardId != 0)
        record.setBoardId(progress.boardId);
}

const char* JobRunner::outcomeName(JobOutcome outcome) {
    // Without a default case the compiler can warn when a new outcome is missing here.
    switch (outcome) {
    case JobOutcome::printed:
        return "printed";
    case JobOutcome::partiallyPrinted:
        return "partiallyPrinted";
    case JobOutcome::refused:
        return "refused";
    case JobOutcome::busy:
        return "busy";
    case JobOutcome::failed:
        return "failed";
    case JobOutcome::unreachable:
        return "unreachable";
    case JobOutcome::canceled:
        return "canceled";
    }
    return "failed";
}

// Zero or negative minutes give no budget, and a product too large for 64 bits becomes the largest
// value instead of wrapping round.
std::int64_t JobRunner::waitBudgetMs(std::int64_t minutes) {
    std::int64_t ms = 0;
    if (minutes > 0 && __builtin_mul_overflow(minutes, std::int64_t{60000}, &ms))
        return std::numeric_limits<std::int64_t>::max();
    return ms;
}

std::string JobRunner::budgetText(std::int64_t budgetMs, bool fromSettings, std::int64_t minutes) {
    if (fromSettings)
        return std::to_string(minutes) + " min";
    // Whole minutes are tested first because they are whole seconds too: 120000 gives "2 min",
    // 90000 gives "90 s" and 0 gives "0 s".
    if (budgetMs > 0 && budgetMs % 60000 == 0)
        return std::to_string(budgetMs / 60000) + " min";
    if (budgetMs % 1000 == 0)
        return std::to_string(budgetMs / 1000) + " s";
    return seconds(budgetMs) + " s";
}

} // namespace vantrel
