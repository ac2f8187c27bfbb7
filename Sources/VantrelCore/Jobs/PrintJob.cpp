/*
 * Drives one print job from a page source to a printer and turns what happens into a JobResult.
 * print() codes page 1, session() opens links until the printer grants the job, pagePhase() keeps
 * the granted session alive while runJob() sends the pages, and afterDone() words the outcome.
 * Blocking calls go through io() in the job's scope, so cancel() can end them from another thread.
 * Printer events arrive through the hooks set by install() and update the atomic fields that
 * report() and r() read. A two-sided job that loses its link between the passes is taken back in
 * waitBetween(), which may replace the link.
 */
#include "Jobs/PrintJob.h"

#include "Base/Ascii.h"
#include "Base/Error.h"
#include "Base/Log.h"
#include "Base/Utf8.h"
#include "Jobs/PageWorkers.h"
#include "Raster/DuplexSource.h"
#include "Raster/RenderFailedError.h"
#include "Runtime/Blocking.h"
#include "Runtime/CancellationError.h"
#include "Runtime/Clock.h"
#include "Runtime/Task.h"
#include "Runtime/WithTimeout.h"
#include "Status/MachineState.h"
#include "Vtl/LinkBox.h"
#include "Vtl/VtlClient.h"
#include "Vtl/VtlErrors.h"
#include "Vtl/VtlProtocol.h"
#include "Vtl/VtlWriter.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <sched.h>
#include <stop_token>
#include <thread>

namespace vantrel {

namespace {

// Monotonic milliseconds from the current Clock. The times kept in this class are only compared
// with each other, so a change of the wall clock does not disturb a deadline or a pause.
std::int64_t now() {
    return Clock::current()->monotonicMs();
}

std::string n(std::int64_t value) {
    return std::to_string(value);
}

// Works on the dynamic type, so the handlers below can catch std::exception once and still tell a
// cancel from a failure.
bool isCancellation(const std::exception& e) {
    return dynamic_cast<const CancellationError*>(&e) != nullptr;
}

// An error of another type gives an empty optional, which equals no code, so callers can compare
// the result directly without testing it first.
std::optional<VtlErrCode> closedCode(const std::exception& e) {
    if (const auto* closed = dynamic_cast<const VtlClosedError*>(&e))
        return closed->code();
    return std::nullopt;
}

// A printer's text as a job message may carry it: on one line and of sane length.
std::string printerText(const std::string& text) {
    // Escaping comes before cutting, so the byte limit holds for the text as it is finally shown
    // and not for the raw input.
    return std::string(cutUtf8(Log::escaped(text), PrintJob::printerTextBytes));
}

// The printer's answer to a CANCEL as the log words it; a link that can only send the
// request (USB) has no confirmation to report.
std::string cancelAnswer(bool answer, bool confirms) {
    // A false answer reads the same on both kinds of link; only a positive one depends on whether
    // the link can confirm it.
    if (!answer)
        return "not found";
    return confirms ? "done" : "sent";
}

} // namespace

PrintJob::PrintJob(std::string expectedSerial, std::shared_ptr<const Halftone> halftone,
                   PlacementSettings placement, Connect connect)
    : expectedSerial_(std::move(expectedSerial)), halftone_(std::move(halftone)), placement_(placement),
      connect_(std::move(connect)) {}

// ---- texts and keys ----

std::optional<std::string> PrintJob::holdKey(int hold) {
    // Classes 1 and 6 share a key. An unknown class yields no key, while holdSentence() still has
    // a general sentence for it.
    switch (hold) {
    case 1:
    case 6:
        return "state.warmup";
    case 2:
        return "state.paper";
    case 3:
        return "state.jam";
    case 4:
        return "state.door";
    case 5:
        return "state.toner";
    default:
        return std::nullopt;
    }
}

std::string PrintJob::holdSentence(int hold) {
    // The fallback wording for a hold that comes without a message of its own; onJobEvent()
    // prefers the printer's text when there is one.
    switch (hold) {
    case 1:
    case 6:
        return "The printer is getting ready";
    case 2:
        return "Out of paper - load paper, then press the key on the printer";
    case 3:
        return "Paper jam - clear it and close the cover";
    case 4:
        return "The cover is open";
    case 5:
        return "The toner cartridge is missing";
    default:
        return "The printer is holding this job - check the printer";
    }
}

std::string PrintJob::canceledText(std::int64_t sheetsOut) {
    // With 0 sheets the text is just "canceled"; with 3 it is "canceled; 3 sheet(s) had already
    // come out".
    if (sheetsOut < 1)
        return "canceled";
    return "canceled; " + n(sheetsOut) + " sheet(s) had already come out";
}

std::optional<std::string> PrintJob::needsHandKey(const BoardInfo& board) {
    const MachineState state = MachineState::from(board);
    // These five faults give a key to show while the job waits in line. Other states return
    // nothing, and as session() stores the result as it is, that also clears a key shown earlier.
    switch (state.fault()) {
    case MachineFault::service:
    case MachineFault::jam:
    case MachineFault::door:
    case MachineFault::toner:
    case MachineFault::paper:
        return state.key();
    default:
        return std::nullopt;
    }
}

// A compact signature of the backlog, compared by queueDue() to notice a change. Two items with
// tags 7 and 8, 3 pages and 1 page, the second over USB, give "7/3/false,8/1/true". The order of
// the items counts too.
std::string PrintJob::sig(const std::vector<VtlQueueItem>& items) {
    std::string out;
    for (const VtlQueueItem& item : items) {
        if (!out.empty())
            out += ',';
        out += n(item.tag) + "/" + n(item.pages) + "/" + (item.usb ? "true" : "false");
    }
    return out;
}

// ---- results, progress and QUEUE frames ----

JobResult PrintJob::r(JobOutcome outcome, std::string message, std::int64_t printed) const {
    // Builds a result from the job's counters as they stand at this moment. An id of 0 means the
    // printer has given neither ticket nor job id yet, so the result carries none. The elapsed
    // time needs t0_, which print() sets before anything can return.
    const std::uint32_t id = id_.load();
    return JobResult(outcome, std::move(message), sent_.load(), printed,
                     id != 0 ? std::optional<std::int64_t>(id) : std::nullopt, wire_.load(), now() - t0_);
}

void PrintJob::report(const std::string& phase, std::int64_t page, std::int64_t pages,
                      const std::optional<std::string>& message) {
    std::string shown = phase;
    // Job events keep coming while the stack is awaited and would show an ordinary phase over the
    // request to flip. "held" and "queued" are let through, since they tell the user something
    // else.
    if (flippingNow_.load() && (phase == "printing" || phase == "sent" || phase == "render"))
        shown = "flip";
    // The class counts only while a hold text is set, so a class left over without its text is
    // reported as 0.
    const int hold = hold_.load() ? holdClass_.load() : 0;
    // The line's key belongs to the waiting phase alone; in other phases it is left out even if
    // one is still stored.
    std::optional<std::string> lineKey = shown == "queued" ? lineKey_.load() : std::nullopt;
    if (!progress)
        return;
    JobProgress p(shown, page, pages, wire_.load(), message, outSheets_.load());
    p.hold = hold;
    p.lineKey = std::move(lineKey);
    p.boardId = id_.load();
    progress(p);
}

void PrintJob::reportQueue(VtlClient& client, std::uint32_t head) {
    // Sends the backlog at once, unlike queueDue(), which hands a frame back to be sent. Without a
    // source id or a backlog callback, or on a session below protocol 3, nothing is sent.
    if (sourceId == 0 || !backlog)
        return;
    std::vector<VtlQueueItem> items = backlog();
    if (!client.proto3())
        return;
    client.connection().send(VtlClient::queueFrame(sourceId, head, userName, items));
    // Recorded after the send: if that throws, the old signature and time stay, and queueDue()
    // does not take this backlog for one already reported.
    queueSig_.store(sig(items));
    queueAt_.store(now());
}

// Called through the client's `side` hook. Gives a QUEUE frame when the backlog has changed since
// the last one or when queueEveryMs has passed, and nothing otherwise, so an unchanged backlog is
// still repeated from time to time.
std::optional<Bytes> PrintJob::queueDue() {
    if (sourceId == 0 || !backlog)
        return std::nullopt;
    std::vector<VtlQueueItem> items = backlog();
    std::string s = sig(items);
    if (s == queueSig_.load() && now() - queueAt_.load() < queueEveryMs)
        return std::nullopt;
    // Marked as reported before the frame is returned, so the next call does not produce the same
    // frame again.
    queueSig_.store(s);
    queueAt_.store(now());
    return VtlClient::queueFrame(sourceId, id_.load(), userName, items);
}

// ---- blocking steps ----

template <class Body> auto PrintJob::io(const std::shared_ptr<VtlLink>& link, Body body) {
    // Runs one blocking step of the session in the job's scope. A cancel closes the link, which is
    // what gets a body out of a read or write it is stuck in, so the link is of no use afterwards.
    // `body` is held by reference and must be finished with before this returns.
    return scope_.run([link, &body] { return blocking([link] { link->close(); }, body); });
}

void PrintJob::encode(const PageEncoder& encoder, PageSource& source, std::int64_t index, bool v32,
                      VtlPage& page, const PageEncoder::SourceTurn& turn, const std::function<void()>& wake) {
    // On the page worker's own thread, as the task that dropping the page cancels. A cancel of
    // the job reaches the page through the job's scope, which the page asks as it asks `alive`
    // (every 1024 rows, and while it waits for its turn); a cancel of the page wakes it at once.
    auto alive = std::make_shared<Atomic<bool>>(true);
    // `alive` is shared because both the cancel handler and the coder's check use it, the handler
    // from whichever thread cancels.
    withCancellationHandler(
        [alive, wake] {
            // The flag falls before the wake: a worker waiting for its turn looks at `alive` again
            // when woken, and if it still read true it would go back to waiting.
            alive->store(false);
            if (wake)
                wake();
        },
        [&] {
            // Either cancel stops the coding: the page's own through the flag, the job's through
            // the scope.
            encoder.encode(
                source, index, v32, [this, alive] { return alive->load() && !scope_.canceled(); }, page,
                turn);
        });
}

void PrintJob::encodeFirst(const PageEncoder& encoder, PageSource& source, bool v32, VtlPage& page) {
    // Nothing else is coded yet: as many threads as code the pages ahead later draw page 1's bands.
    const int threads = std::clamp(pageWorkers, 1, maxPageWorkers);
    // The coding does not watch the scope itself; a cancel of the job lowers this flag, and the
    // encoder finds it down the next time it asks.
    auto alive = std::make_shared<Atomic<bool>>(true);
    scope_.run([&, alive] {
        blocking([alive] { alive->store(false); },
                 [&, alive] {
                     // Page index 0 is fixed here. The call is made from print() for the newer
                     // page format and again from pagePhase() when the printer turns out to need
                     // the older one.
                     encoder.encodeWide(
                         source, 0, v32, [alive] { return alive->load(); }, page, threads);
                 });
    });
}

int PrintJob::defaultPageWorkers() {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read once per job, nothing sets it
    if (const char* set = std::getenv("VANTREL_PAGE_WORKERS"); set && *set) {
        // atoi gives 0 for text that is not a number, so "abc", "0" and "-2" are passed over and
        // the number of cores decides. A value above the maximum is lowered to it.
        const int workers = std::atoi(set);
        if (workers >= 1)
            return std::min(workers, maxPageWorkers);
    }
    // The cores this process may run on (a job started under taskset gets fewer).
    int cores = static_cast<int>(std::thread::hardware_concurrency());
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // When the call fails, the hardware count above stays in use.
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        cores = CPU_COUNT(&allowed);
    // Two pages at once already code far faster than any printer prints; more spend more
    // processor time and memory a page on the same work.
    return std::clamp(cores / 2, 1, 2);
}

std::shared_ptr<VtlLink> PrintJob::openLink() {
    // Shared by the opening and its cancel handler, which run on different threads and can finish
    // in either order.
    auto box = std::make_shared<LinkBox>();
    return scope_.run([this, box] {
        // The opening sees the job's cancel as its own task's, so a link that takes long to
        // open (a relay door) can give up at once; the box closes a link that did open.
        return blocking([box] { box->cancel(); },
                        [this, box, stop = Task::currentStop()] {
                            // The token was taken in the capture list, on the job's task. This
                            // body runs on a thread of the blocking bridge, where the job's task
                            // has to be set up again for connect_() to see its cancel.
                            const Task::Scope asTheJob(stop);
                            std::shared_ptr<VtlLink> link = connect_();
                            box->set(link);
                            return link;
                        });
    });
}

void PrintJob::drop(const std::shared_ptr<VtlLink>& link) {
    // Cleared before the close, so a cancel() arriving now opens a connection of its own in
    // cancelRequest() rather than using a link that is going away. A null link is accepted, as
    // when the opening itself failed.
    link_.store(nullptr);
    if (link)
        link->close();
}

// ---- the print driver ----

JobResult PrintJob::print(const std::shared_ptr<PageSource>& source) {
    // Must come first, since r() measures from it even for the refusals just below.
    t0_ = now();
    const std::int64_t pages = source->pageCount();
    if (pages == 0)
        return r(JobOutcome::refused, "document has no pages", 0);
    const PageEncoder encoder(halftone_, placement_, fullBleedFit, fullBleedMarginMm);
    report("render", 1, pages, std::nullopt);
    VtlPage first;
    try {
        // Page 1 is coded before any link is opened, so a document that cannot be rendered takes
        // no place in the printer's line. The newer page format is assumed, as the printer's
        // protocol is not known yet.
        encodeFirst(encoder, *source, true, first);
    } catch (const RenderFailedError& e) {
        Log::error("job: could not render the document", &e);
        return r(JobOutcome::failed, "could not render the document (" + describe(e) + ")", 0);
    } catch (const std::exception&) {
        return r(JobOutcome::canceled, "canceled", 0);
    }
    return session(*source, encoder, std::move(first), pages);
}

// Gets the job granted. The outer loop opens a link per round, the inner one repeats the request
// on the same link while the job waits in line. The ticket lives outside both, so a new session
// asks for the same place again. Once granted, the result comes from pagePhase().
JobResult PrintJob::session(PageSource& source, const PageEncoder& encoder, VtlPage first,
                            std::int64_t pages) {
    // 0 means no place in line yet. This also decides how a lost link is treated below: without a
    // ticket it ends the job, with one the request is tried again.
    std::uint32_t ticket = 0;
    std::int64_t lastLineAnswer = now();
    int asks = 0;
    for (;;) {
        std::shared_ptr<VtlLink> link;
        try {
            link = openLink();
            link_.store(link);
            VtlHello hello = io(link, [&] { return link->client().hello(clientName); });
            answered_.store(now());
            // Checked before auth() and before any job is requested, so a route that now leads to
            // another printer gets nothing of this document. Case does not matter.
            if (asciiUpper(hello.serial) != asciiUpper(expectedSerial_)) {
                drop(link);
                return r(JobOutcome::refused,
                         "the printer on this route is " + printerText(hello.serial) + ", not " +
                             expectedSerial_ + " - refusing to print to the wrong device",
                         0);
            }
            io(link, [&] { link->client().auth(); });
            // The type of the source alone says whether the job is two-sided; there is no separate
            // setting to keep in step with it.
            const bool twoSided = dynamic_cast<const DuplexSource*>(&source) != nullptr;
            if (twoSided && !link->client().proto5()) {
                drop(link);
                return r(JobOutcome::refused, "this printer's firmware cannot print 2-sided", 0);
            }
            const int flags = twoSided ? VtlProtocol::jobDuplex : 0;
            for (;;) {
                VtlGrant grant = io(link, [&] {
                    return link->client().requestJob(ticket, static_cast<int>(pages), jobName, userName,
                                                     flags);
                });
                // Taken when the answer arrives, before STATUS and the pause, so the tolerance for
                // a lost link counts from the last time the printer really answered about the
                // line.
                const std::int64_t answerAt = now();
                answered_.store(answerAt);
                // A refusal is final even with a ticket in hand; only a busy printer gets an
                // outcome of its own.
                if (grant.kind == VtlGrant::Kind::no) {
                    drop(link);
                    refusedCode_.store(wire(grant.code));
                    return r(grant.code == VtlErrCode::busy ? JobOutcome::busy : JobOutcome::refused,
                             printerText(grant.message), 0);
                }
                if (grant.kind == VtlGrant::Kind::ok) {
                    id_.store(grant.jobId);
                    // The job has left the line, so the key for what holds the line up no longer
                    // applies.
                    lineKey_.store(std::nullopt);
                    io(link, [&] { reportQueue(link->client(), grant.jobId); });
                    return pagePhase(link, source, encoder, std::move(first), pages);
                }
                // In the printer's line.
                id_.store(grant.ticket);
                io(link, [&] { reportQueue(link->client(), grant.ticket); });
                // With 3, the status is read on asks 0, 3, 6 and so on; with 0 or less, on each
                // ask.
                if (statusEveryAsks <= 0 || asks % statusEveryAsks == 0) {
                    try {
                        Bytes status = io(link, [&] { return link->client().status(); });
                        lineKey_.store(needsHandKey(BoardInfo::parse(status)));
                    } catch (const CancellationError&) {
                        // Rethrown on its own, since the handler below would otherwise swallow the
                        // cancel and leave the job in line.
                        throw;
                    } catch (const std::exception&) {
                        // An unanswered or unreadable STATUS leaves the line's key as it was.
                    }
                }
                ++asks;
                // The place in line travels as the message of the "queued" phase.
                report("queued", 0, pages, n(grant.position));
                const bool keep = link->keepWhileQueued();
                // A link that is not kept is closed before the pause, not after it, so the session
                // is not held open while nothing is asked.
                if (!keep)
                    drop(link);
                // The printer proposes the pause but within bounds: 100 ms becomes 250 and 60000
                // becomes 5000. The sleep runs in the job's scope, so a cancel ends it early.
                const std::int64_t pause = std::clamp<std::int64_t>(grant.retryMs, 250, 5000);
                scope_.run([pause] { Task::sleep(pause); });
                // Sent with the next request, on this link or a new one, to keep the place in
                // line.
                ticket = grant.ticket;
                lastLineAnswer = answerAt;
                if (!keep)
                    break; // a new session carries the next request
            }
        } catch (const std::exception& e) {
            // The link may be null here, when the opening failed, or closed already; drop() is
            // called in both cases so that link_ holds nothing stale.
            drop(link);
            // Tested first: a cancel closes the link under a running call, which then fails like a
            // lost connection. The flag tells the two apart.
            if (cancelFlag_.load() || isCancellation(e))
                return r(JobOutcome::canceled, "canceled", 0);
            const std::optional<VtlErrCode> code = closedCode(e);
            // Asking again would meet the same answer, so this ends the job even when it holds a
            // ticket.
            if (code == VtlErrCode::auth)
                return r(JobOutcome::refused, "the printer refused this driver (" + describe(e) + ")", 0);
            if (ticket != 0) {
                // Counted from the last answer about the line, not from the first failure, so a
                // printer that answers now and then keeps the job waiting.
                if (now() - lastLineAnswer > queueLinkToleranceMs)
                    return r(JobOutcome::unreachable,
                             "lost the printer while waiting in line (" + describe(e) + ")", 0);
                Log::info("job: in line with ticket " + n(ticket) + ", ask failed (" + describe(e) +
                          ") - asking again");
                try {
                    // A negative setting counts as no pause. The sleep throws only when the job is
                    // canceled, which the handler below turns into the result.
                    const std::int64_t pause = std::max<std::int64_t>(queueRetryOnLossMs, 0);
                    scope_.run([pause] { Task::sleep(pause); });
                } catch (const std::exception&) {
                    return r(JobOutcome::canceled, "canceled", 0);
                }
                continue;
            }
            if (code == VtlErrCode::busy)
                return r(JobOutcome::busy, describe(e), 0);
            return r(JobOutcome::unreachable, describe(e), 0);
        }
    }
}

// Covers the granted session from start to end. It installs the hooks, runs the keep-alive task
// beside runJob(), turns exceptions into results, and closes the links. Failures become results
// inside the lambda, so the cleanup after it is reached in those cases too.
JobResult PrintJob::pagePhase(const std::shared_ptr<VtlLink>& link, PageSource& source,
                              const PageEncoder& encoder, VtlPage first, std::int64_t pages) {
    VtlClient& client = link->client();
    const std::optional<VtlHello> hello = client.hello();
    // Without a hello the protocol counts as 0, which selects the older page format below.
    const int proto = hello ? hello->proto : 0;
    Log::info("job: " + link->route() + " job " + n(id_.load()) + " granted, " + n(pages) + " page(s)");
    // Kept in a member because a session taken back in waitBetween() has a new client, and
    // install() must give it the same handler.
    jobEvents_ = [this, pages](const VtlJobEvent& event) { onJobEvent(event, pages); };
    install(client);

    // The keep-alive task: PING whenever nothing was sent for keepAliveMs.
    auto box = std::make_shared<Atomic<std::shared_ptr<VtlLink>>>(link);
    // The task reads the link from the box each time rather than holding one, so it follows
    // runJob() when that puts a new link there.
    const std::int64_t limit = keepAliveMs;
    auto keepAlive = Task::spawn([box, limit] {
        // Looks at half the limit but at least once a second: a limit of 600 ms gives 300, one of
        // 30000 gives 1000, and one below 20 gives 10 so the loop does not spin.
        const std::int64_t period = limit < 20 ? 10 : std::min<std::int64_t>(limit / 2, 1000);
        while (!Task::isCancelled()) {
            try {
                Task::sleep(period);
            } catch (const CancellationError&) {
                return;
            }
            if (std::shared_ptr<VtlLink> current = box->load()) {
                VtlConnection& connection = current->client().connection();
                // Any frame counts as a sign of life, so no PING is added while pages are going
                // out.
                if (now() - connection.lastSendMs() >= limit) {
                    try {
                        connection.send(VtlWriter::empty(VtlType::ping));
                    } catch (const std::exception&) {
                        // A lost session shows on the job's own calls.
                    }
                }
            }
        }
    });

    // The result is made in full before the links are closed, because some of the paths below
    // still talk to the printer.
    JobResult result = [&] {
        try {
            // Page 1 was coded in the newer format before the printer was known. Below protocol 2
            // it is coded again, with the keep-alive task already running so the session outlasts
            // the work.
            const bool v32 = proto >= 2;
            if (!v32)
                encodeFirst(encoder, source, false, first);
            return runJob(link, source, encoder, first, pages, v32,
                          dynamic_cast<const DuplexSource*>(&source), *box);
        } catch (const RenderFailedError& e) {
            Log::error("job " + n(id_.load()) + ": could not render the document", &e);
            // Taken from the box, not from `link`, since the session may have been replaced
            // between the passes. In this handler `now` is the client and hides the clock function
            // of that name.
            const std::shared_ptr<VtlLink> current = box->load();
            VtlClient& now = current->client();
            try {
                // Rendering failed but the session still works, so the job is ended in the regular
                // way and JOB_DONE is awaited for the number of sheets.
                now.connection().send(VtlWriter::empty(VtlType::jobEnd));
            } catch (const std::exception&) {
                // The printer learns of the end from the lost session then.
            }
            std::optional<VtlJobDone> done;
            try {
                done = io(current, [&] { return now.waitDone(silenceLimitMs); });
            } catch (const std::exception&) {
            }
            // The larger count wins: JOB_DONE may be missing, and the job events may have reported
            // fewer sheets than it does.
            const std::int64_t out = std::max<std::int64_t>(outSheets_.load(), done ? done->sheetsOut : 0);
            return r(out < 1 ? JobOutcome::failed : JobOutcome::partiallyPrinted,
                     "could not render the document (" + describe(e) + "); " + n(out) + " of " + n(pages) +
                         " sheet(s) came out",
                     out);
        } catch (const std::exception& e) {
            const std::int64_t out = outSheets_.load();
            // As in session(), the flag is looked at first, because a cancel often shows up as a
            // closed link. Sheets that came out before it are still named in the text.
            if (cancelFlag_.load() || isCancellation(e))
                return r(JobOutcome::canceled, canceledText(out), out);
            if (closedCode(e) == VtlErrCode::auth)
                return r(JobOutcome::refused, "the printer refused this driver (" + describe(e) + ")", 0);
            return r(out < 1 ? JobOutcome::failed : JobOutcome::partiallyPrinted,
                     "connection to the printer lost after " + n(sent_.load()) + " page(s) were sent (" +
                         describe(e) + "); the printer stops after the sheet in progress - " + n(out) +
                         " of " + n(pages) + " came out",
                     out);
        }
    }();

    // The end of the job's session.
    keepAlive.cancel();
    // The task is waited for before the links are closed, so it cannot send on a link being taken
    // down.
    keepAlive.wait();
    drop(link);
    // A two-sided job that was taken back has its newer link only in the box; drop() above dealt
    // with the one it was granted on.
    if (std::shared_ptr<VtlLink> current = box->load(); current && current != link)
        current->close();
    return result;
}

// Sends the pages and sees the job to its end. `index` is the next page to send, counted from 0;
// `backs` tells the second pass of a two-sided job; `ended` means the printer finished or refused
// before the pages ran out. Page-again requests move `index` back, so the same page can go out
// more than once.
JobResult PrintJob::runJob(const std::shared_ptr<VtlLink>& granted, PageSource& source,
                           const PageEncoder& encoder, const VtlPage& first, std::int64_t pages, bool v32,
                           const DuplexSource* dup, LinkBoxAtomic& box) {
    std::shared_ptr<VtlLink> link = granted;
    VtlClient* client = &link->client();
    std::int64_t index = 0;
    bool backs = false;
    bool ended = false;
    auto phase = [&] {
        // A hold outranks progress, and sheets that came out outrank pages merely sent.
        if (hold_.load())
            return "held";
        return outSheets_.load() > 0 ? "printing" : "sent";
    };
    // For silence while pages are still going out. Some sheets out make it a partial print, none a
    // failure.
    auto stopped = [&] {
        const std::int64_t out = outSheets_.load();
        return r(out < 1 ? JobOutcome::failed : JobOutcome::partiallyPrinted,
                 "the printer stopped answering; " + n(out) + " of " + n(pages) + " sheet(s) came out", out);
    };
    // No JOB_DONE after the job's end: what came out is not confirmed, so the job failed, or
    // never reached the printer when no page went out.
    auto stoppedAtTheEnd = [&] {
        const std::int64_t out = outSheets_.load();
        return r(sent_.load() > 0 ? JobOutcome::failed : JobOutcome::unreachable,
                 "the printer stopped answering; " + n(out) + " of " + n(pages) + " sheet(s) came out", out);
    };
    // Pages 2 and on, coded ahead of the page going out.
    PageWorkers coded(
        std::clamp(pageWorkers, 1, maxPageWorkers), encoder,
        [&](std::int64_t i, const PageEncoder& worker, VtlPage& into, const PageEncoder::SourceTurn& turn,
            const std::function<void()>& wake) { encode(worker, source, i, v32, into, turn, wake); });
    // One round is one pass over the pages, or what is left of it after a page-again request.
    // `coded` is declared after what its callback refers to, so it is destroyed first and waits
    // for its workers on each way out, exceptions included.
    for (;;) {
        // A two-sided source has its fronts first: with 6 pages and 3 fronts, the first pass
        // covers indexes 0 to 2 and the second goes on from 3 to 5.
        const std::int64_t passEnd = dup && !backs ? dup->fronts() : pages;
        const bool lastPass = !dup || backs;
        // The pages of this pass, from `index` on.
        while (index < passEnd && !ended) {
            if (cancelFlag_.load())
                throw CancellationError();
            // Takes in what the printer has sent so far, so that an end of the job or a request
            // for pages is seen before another page is offered.
            client->pump();
            if (client->done()) {
                ended = true;
                break;
            }
            // Only looked at here; takeAgain() after the loop takes the request and handles it in
            // one place.
            if (client->againFrom() != 0)
                break;
            // Page 1 is kept for the whole job, since the printer may ask for it again. Other
            // pages come from the workers, and the reference holds until the next take() or
            // drop(), so the page must be sent before the loop goes round.
            const VtlPage& page = index > 0 ? coded.take(index) : first;
            // The next pages of the pass are coded while this one goes out.
            coded.fill(index + 1, passEnd);
            const int pageNo = static_cast<int>(index + 1);
            // The page's go and, given it, its data in one step of the job's: each step takes a
            // thread of the blocking bridge.
            struct Sending {
                PageGrant grant;
                std::int64_t bytes = 0;
            };
            // The data follows only on a `go`; with another grant the byte count stays 0 and the
            // cases below decide.
            const Sending sending = io(link, [&] {
                Sending s{client->pageBegin(page, pageNo, silenceLimitMs)};
                if (s.grant == PageGrant::go) {
                    answered_.store(now());
                    s.bytes = client->sendPageData(page);
                }
                return s;
            });
            const PageGrant grant = sending.grant;
            if (grant == PageGrant::again)
                break;
            if (grant == PageGrant::done) {
                ended = true;
                break;
            }
            // The job does not return at once: the loop ends, JOB_END goes out, and the printer's
            // JOB_DONE still supplies the final sheet count.
            if (grant == PageGrant::refused) {
                std::optional<VtlRefusal> refusal = client->takeLateRefusal();
                Log::warn("job " + n(id_.load()) + ": page " + n(pageNo) + " refused - " +
                          Log::escaped(refusal ? refusal->message : std::string()));
                ended = true;
                break;
            }
            if (grant == PageGrant::silent)
                return stopped();
            // Counts what went over the wire, so a page sent twice counts twice, unlike in sent_.
            wire_.withLock([&](std::int64_t& w) { w += sending.bytes; });
            if (client->againFrom() != 0)
                break; // the page does not count as sent
            // A maximum, because pages can be repeated: after 7 pages, sending page 3 again leaves
            // the count at 7.
            sent_.withLock([&](std::int64_t& s) { s = std::max(s, index + 1); });
            report(phase(), sent_.load(), pages, hold_.load());
            ++index;
        }
        // Needed before `index` can jump or the pass can change: it stops the workers on pages
        // that may no longer be next. With nothing ahead it does no harm.
        coded.drop();

        // A page-again request, unless the printer has ended the job.
        if (!ended) {
            const int again = client->takeAgain();
            if (again != 0) {
                // Checked before it becomes an index. In a job of 12 pages, 1 to 12 are accepted,
                // while 13 or a negative number ends the job.
                if (again < 1 || again > pages) {
                    const std::int64_t out = outSheets_.load();
                    return r(out < 1 ? JobOutcome::failed : JobOutcome::partiallyPrinted,
                             "the printer asked for page " + n(again) + " again, of " + n(pages) + "; " +
                                 n(out) + " sheet(s) came out",
                             out);
                }
                Log::info("job " + n(id_.load()) + ": the printer asks for the pages from " + n(again) +
                          " again");
                // Page numbers count from 1 and indexes from 0: a request for page 5 sets the
                // index to 4, and the pages after it are sent again as well.
                index = again - 1;
                continue;
            }
        }

        // The end of the fronts pass of a two-sided job.
        if (!lastPass && !ended) {
            client->connection().send(VtlWriter::empty(VtlType::passEnd));
            report(hold_.load() ? "held" : "printing", sent_.load(), pages, hold_.load());
            // This can take as long as the user needs to turn the stack, and may come back with a
            // different link from the one passed in.
            auto [between, next] = waitBetween(link, pages);
            // Link, client and box change together: `client` points into the link, and the
            // keep-alive task and the error handling in pagePhase() find the session through the
            // box.
            link = next;
            client = &link->client();
            box.store(link);
            switch (between) {
            case Between::backs:
                // `index` stays at the number of fronts, which is just where the backs begin.
                backs = true;
                continue;
            // The request is still pending in the client; the next round finds the fronts sent,
            // takes it and moves the index back.
            case Between::again:
                continue;
            case Between::done: {
                std::optional<VtlJobDone> done = client->done();
                if (!done)
                    return stoppedAtTheEnd();
                // Passed as ended early, since the backs were not sent: even a "printed" answer
                // must not count as a complete job.
                return afterDone(*client, *done, true, pages, dup, link);
            }
            case Between::gone: {
                JobResult gone =
                    r(JobOutcome::failed,
                      "the printer no longer has this 2-sided job (it restarted, or the wait ran out) "
                      "- take the paper out of the bottom tray",
                      outSheets_.load());
                // Set by hand, since this result does not pass through afterDone(), which
                // otherwise copies the gate.
                gone.trayGate = true;
                return gone;
            }
            }
        }

        // The end of the job.
        client->connection().send(VtlWriter::empty(VtlType::jobEnd));
        // From here on nothing more is sent unless the printer asks for pages again; sheets still
        // coming out are reported through onJobEvent().
        report(hold_.load() ? "held" : "printing", sent_.load(), pages, hold_.load());
        std::optional<VtlJobDone> done = io(link, [&] { return client->waitDone(silenceLimitMs); });
        // Once the job ended early, page-again requests are no longer honoured: drop them
        // and wait for JOB_DONE again (not JOB_END again and again).
        while (!done && ended && client->takeAgain() != 0)
            done = io(link, [&] { return client->waitDone(silenceLimitMs); });
        if (!done) {
            if (client->againFrom() != 0)
                continue; // the printer wants pages again after JOB_END
            return stoppedAtTheEnd();
        }
        return afterDone(*client, *done, ended, pages, dup, link);
    }
}

// Turns JOB_DONE into the result. `ended` says that the job stopped before its pages were all
// sent, which keeps an outcome of "printed" from being reported as success.
JobResult PrintJob::afterDone(VtlClient& client, const VtlJobDone& done, bool ended, std::int64_t pages,
                              const DuplexSource* dup, const std::shared_ptr<VtlLink>& link) {
    answered_.store(now());
    const std::int64_t sheets = done.sheetsOut;
    // The printer's final count replaces the one gathered from events.
    outSheets_.store(sheets);
    try {
        // Last events may still be waiting in the session. They are taken in before reprints() and
        // gate_ are read below, as onDup() fills what both depend on.
        client.pump();
    } catch (const std::exception&) {
        // The result is known; a session that ends now changes nothing.
    }
    const std::optional<std::vector<std::int64_t>> again = reprints(dup);
    const bool gate = gate_.load();
    JobResult result = [&] {
        switch (done.outcome) {
        case VtlOutcome::printed:
            // Leaves the switch for the return below it, which reports a partial print or a
            // failure.
            if (ended)
                break;
            waitForSheetOut(link, pages);
            // With 5 pages, 5 sheets count as printed and 4 as partially printed.
            if (!again)
                return r(sheets >= pages ? JobOutcome::printed : JobOutcome::partiallyPrinted,
                         n(sheets) + " page(s) printed", sheets);
            return r(JobOutcome::partiallyPrinted,
                     n(sheets) + " page(s) printed; a sheet of the backs was lost - print it again", sheets);
        case VtlOutcome::canceled:
            return r(JobOutcome::canceled, canceledText(sheets), sheets);
        case VtlOutcome::failed:
            break;
        }
        // Reached for a failure and for a job that ended early. The printer's own message is
        // preferred; without one the sheet count explains the result.
        return r(sheets < 1 ? JobOutcome::failed : JobOutcome::partiallyPrinted,
                 !done.message.empty() ? printerText(done.message)
                                       : "only " + n(sheets) + " of " + n(pages) + " sheet(s) came out",
                 sheets);
    }();
    result.trayGate = gate;
    // A canceled job offers no pages to reprint, even if some backs were lost.
    if (result.outcome != JobOutcome::canceled)
        result.reprint = again;
    return result;
}

// Keeps the job in "printing" until the engine's status is no longer engineDone, so the result
// does not come before the last sheet. It does not change the outcome: a failed status or the
// deadline merely ends the wait.
void PrintJob::waitForSheetOut(const std::shared_ptr<VtlLink>& link, std::int64_t pages) {
    // The saturating sum keeps a very large timeout from overflowing into a deadline already past.
    const std::int64_t deadline = saturatingAdd(now(), sheetOutTimeoutMs);
    while (now() < deadline) {
        try {
            Bytes status = io(link, [&] { return link->client().status(); });
            if (BoardInfo::parse(status).engineStatus != engineDone)
                return;
        } catch (const std::exception&) {
            return;
        }
        report("printing", sent_.load(), pages, std::nullopt);
        try {
            const std::int64_t pause = std::max<std::int64_t>(sheetOutPollMs, 0);
            scope_.run([pause] { Task::sleep(pause); });
        } catch (const std::exception&) {
            // The deadline and the next poll decide.
        }
    }
}

// Lists the document's pages to print again after backs were skipped. It is either absent or not
// empty, so callers need test only for its presence. A one-sided job has no source here and gets
// nothing.
std::optional<std::vector<std::int64_t>> PrintJob::reprints(const DuplexSource* source) const {
    const std::optional<VtlDupEvent> event = dupJob_.load();
    if (!event || source == nullptr || event->skipped <= 0)
        return std::nullopt;
    std::vector<std::int64_t> numbers(event->skipPages.begin(), event->skipPages.end());
    // The printer names pages by their place in the job; the source translates these into the list
    // for a reprint.
    std::vector<std::int64_t> pages = source->reprint(numbers);
    if (pages.empty())
        return std::nullopt;
    return pages;
}

// Hooks the job to a client. It has to be called for each new session of the job, both the granted
// one and one taken back, or events and QUEUE frames would stop there.
void PrintJob::install(VtlClient& client) {
    if (client.proto3()) {
        // Weak, so the hook does not keep the job alive through its own client. It needs a job
        // owned by a shared_ptr; without one the lock fails and no frame is sent.
        std::weak_ptr<PrintJob> weak = weak_from_this();
        client.side = [weak]() -> std::optional<Bytes> {
            if (std::shared_ptr<PrintJob> job = weak.lock())
                return job->queueDue();
            return std::nullopt;
        };
    }
    // These two hold a plain `this`, so the job has to outlive the client's use of them.
    client.onDup = [this](const VtlDupEvent& event) { onDup(event); };
    client.onEvent = jobEvents_;
}

void PrintJob::onDup(const VtlDupEvent& event) {
    // The state of the passes is stored only for this job. The gate is also taken from an event
    // with id 0, which belongs to no job, while events of other jobs change neither.
    const std::uint32_t id = id_.load();
    if (id != 0 && event.jobId == id)
        dupJob_.store(event);
    if (event.jobId == 0 || event.jobId == id)
        gate_.store(event.gate);
}

// Waits from the end of the fronts until the backs may be sent. First the printer has to finish
// the fronts, then the stack has to be put back in. If the session fails, the job is taken back on
// a new link and the wait starts over. The returned link is the one to go on with.
std::pair<PrintJob::Between, std::shared_ptr<VtlLink>> PrintJob::waitBetween(std::shared_ptr<VtlLink> link,
                                                                             std::int64_t pages) {
    const std::uint32_t jobId = id_.load();
    // 0 means the session has not been lost. The first loss sets it, and failed attempts do not
    // move it, so they cannot stretch the window.
    std::int64_t lostAt = 0;
    // The printer may report on other jobs; their events must not end this job's wait.
    auto ofThisJob = [jobId](const std::optional<VtlDupEvent>& e, auto test) {
        return e && e->jobId == jobId && test(e->state);
    };
    for (;;) {
        std::exception_ptr failure;
        try {
            VtlClient& client = link->client();
            // B: the fronts.
            std::optional<VtlDupEvent> event = io(link, [&] {
                return client.waitDup(
                    [&](const std::optional<VtlDupEvent>& e) {
                        // A state numbered above 2 ends this first wait. If it is `flip`, the
                        // second wait follows; otherwise the backs can go at once.
                        return ofThisJob(e, [](VtlDupState s) { return wire(s) > 2; });
                    },
                    [] { return false; }, silenceLimitMs);
            });
            // Looked at before the event, because an ended job or a page-again request can end the
            // wait without one, and a missing event by itself is taken as silence.
            if (client.done())
                return {Between::done, link};
            if (client.againFrom() != 0)
                return {Between::again, link};
            // Thrown so that silence takes the same way as a broken link: the handler below, then
            // the attempts to take the job back.
            if (!event)
                throw VtlClosedError("VTL: the printer stopped answering between the passes");
            answered_.store(now());
            if (event->state == VtlDupState::flip) {
                // C: the stack.
                flippingNow_.store(true);
                Log::info("job: " + link->route() + " job " + n(jobId) +
                          ": every front is out - waiting for the stack (" + n(event->secondsLeft) + " s)");
                report("flip", sent_.load(), pages, std::nullopt);
                // Ends when the printer moves on to the backs or when goFlip_ is set from outside.
                event = io(link, [&] {
                    return client.waitDup(
                        [&](const std::optional<VtlDupEvent>& e) {
                            return ofThisJob(e, [](VtlDupState s) { return s == VtlDupState::backs; });
                        },
                        [this] { return goFlip_.load(); }, silenceLimitMs);
                });
                if (client.done())
                    return {Between::done, link};
                if (!event)
                    throw VtlClosedError("VTL: the printer stopped answering while it waited for the stack");
            }
            // D: the backs.
            flippingNow_.store(false);
            answered_.store(now());
            Log::info("job: " + link->route() + " job " + n(jobId) + ": the stack is in - the backs");
            report(hold_.load() ? "held" : "printing", sent_.load(), pages, hold_.load());
            return {Between::backs, link};
        } catch (const std::exception& e) {
            // F: a failure between the passes.
            if (cancelFlag_.load() || isCancellation(e))
                throw CancellationError();
            if (lostAt == 0)
                lostAt = now();
            Log::info("job " + n(jobId) + ": the " + link->route() + " session ended between the passes (" +
                      describe(e) + ") - taking the job back");
        }
        const std::optional<VtlDupEvent> last = dupJob_.load();
        // The token of the latest event is what the printer is shown to get the job back; 0 if no
        // event of this job has come.
        const std::uint32_t token = last ? last->token : 0;
        if (now() - lostAt > duplexResumeWindowMs)
            return {Between::gone, link};
        // G: take-back attempts until one works or the window has passed.
        for (;;) {
            // The pause comes before each attempt, the first included. It lies outside the try, so
            // a cancel during it leaves this method at once.
            const std::int64_t pause = std::max<std::int64_t>(queueRetryOnLossMs, 0);
            scope_.run([pause] { Task::sleep(pause); });
            // Declared outside the try so that the handler can close a link that opened but failed
            // later.
            std::shared_ptr<VtlLink> fresh;
            try {
                fresh = openLink();
                VtlHello hello = io(fresh, [&] { return fresh->client().hello(clientName); });
                // The same check as in session(), since after a loss the route may lead to another
                // printer. That is not final here: the link is closed and the attempts go on.
                if (asciiUpper(hello.serial) == asciiUpper(expectedSerial_)) {
                    io(fresh, [&] { fresh->client().auth(); });
                    std::optional<VtlDupEvent> resumed =
                        io(fresh, [&] { return fresh->client().resume(jobId, token); });
                    // The printer answered but no longer has the job, so further attempts would be
                    // of no use.
                    if (!resumed) {
                        fresh->close();
                        return {Between::gone, link};
                    }
                    // The old link goes first; then cancel(), the hooks and the stored token all
                    // move to the new session before the wait starts over on it.
                    link->close();
                    link_.store(fresh);
                    install(fresh->client());
                    dupJob_.store(resumed);
                    answered_.store(now());
                    Log::info("job " + n(jobId) + ": taken back on a new " + fresh->route() + " session");
                    link = fresh;
                    break;
                }
                fresh->close(); // another printer answers on this route now
            } catch (const std::exception& e) {
                // H: a failed attempt.
                if (cancelFlag_.load() || isCancellation(e))
                    throw CancellationError();
                if (fresh)
                    fresh->close();
            }
            // Checked after an attempt rather than before, so a window that is still open allows
            // at least one.
            if (now() - lostAt > duplexResumeWindowMs)
                return {Between::gone, link};
        }
    }
}

// Runs when the client takes in a job event, and may come while a page is being sent. It updates
// the sheet count and the hold and reports them. Events of other jobs are ignored.
void PrintJob::onJobEvent(const VtlJobEvent& event, std::int64_t pages) {
    if (event.jobId != id_.load())
        return;
    answered_.store(now());
    // Never lowered here, so an event with a smaller count does not take sheets back.
    outSheets_.withLock([&](std::int64_t& out) { out = std::max<std::int64_t>(out, event.sheetsOut); });
    // Classes 2 to 5 need someone at the printer. 1 and 6, the printer getting ready, pass without
    // showing the job as held.
    const bool held = event.hold >= 2 && event.hold <= 5;
    // Stored before the text: report() reads the class only once the text is set, so a new hold is
    // not shown with the class of an earlier one.
    holdClass_.store(held ? event.hold : 0);
    std::optional<std::string> hold;
    if (held)
        hold = event.message.empty() ? holdSentence(event.hold) : printerText(event.message);
    hold_.store(hold);
    // In a job of 10 pages with no sheet out, 4 pages sent show as "render" and 10 as "sent"; the
    // first sheet makes it "printing", and a hold overrides them all.
    std::string phase = hold                     ? "held"
                        : outSheets_.load() >= 1 ? "printing"
                        : sent_.load() < pages   ? "render"
                                                 : "sent";
    report(phase, sent_.load(), pages, hold);
}

// ---- cancel ----

std::string PrintJob::cancelRequest(std::uint32_t job) {
    if (std::shared_ptr<VtlLink> current = link_.load())
        return cancelAnswer(current->cancelOutOfBand(job), current->cancelConfirms());
    auto box = std::make_shared<LinkBox>();
    return blocking([box] { box->cancel(); },
                    [this, box, job] {
                        std::shared_ptr<VtlLink> own = connect_();
                        box->set(own);
                        // Closes the connection on each way out, also when hello or auth throws.
                        struct CloseAlways {
                            std::shared_ptr<VtlLink> link;
                            ~CloseAlways() { link->close(); }
                        } closing{own};
                        own->client().hello(clientName + "-cancel");
                        own->client().auth();
                        // Here the printer's answer to the request is read, so the cancel counts
                        // as confirmed whatever kind of link it is.
                        return cancelAnswer(own->client().cancel(job), true);
                    });
}

// Tells the printer first, for no longer than cancelLimitMs, then cancels the job's scope, which
// ends the step in progress. The job's result still comes from print(), not from here.
void PrintJob::cancel() {
    // Raised before anything else, so errors caused by the cancel are already read as a cancel. A
    // second call returns at once, without waiting for the first.
    if (cancelFlag_.exchange(true))
        return;
    const std::uint32_t job = id_.load();
    // With no ticket or job id the printer has nothing to cancel, and only the scope is.
    if (job != 0) {
        // The request runs on a task of its own, so a request that blocks (a relay
        // link that takes long to open its second channel) cannot hold the cancel
        // beyond its limit; the job's scope is cancelled then all the same.
        struct Outcome {
            std::mutex mutex;
            std::optional<std::string> answer;
            std::optional<std::string> failure;
            std::stop_source finished;
        };
        // Shared with the request, which may still be running after this method has returned.
        auto outcome = std::make_shared<Outcome>();
        // Keeps the job alive for as long as the request runs. It throws unless the job is owned
        // by a shared_ptr.
        std::shared_ptr<PrintJob> self = shared_from_this();
        const std::int64_t limit = cancelLimitMs;
        auto request = Task::spawn([self, outcome, job, limit] {
            try {
                std::string answer = withTimeout(limit, [&] { return self->cancelRequest(job); });
                std::lock_guard lock(outcome->mutex);
                outcome->answer = answer;
            } catch (const std::exception& e) {
                std::lock_guard lock(outcome->mutex);
                outcome->failure = describe(e);
            }
            // Signalled after the answer or failure is stored, so a waiter woken by it finds one
            // of the two.
            outcome->finished.request_stop();
        });
        const std::shared_ptr<Clock> clock = Clock::current();
        // Returns at the deadline or as soon as the request has finished, whichever comes first.
        clock->waitUntil(saturatingAdd(clock->monotonicMs(), cancelLimitMs), outcome->finished.get_token());
        std::optional<std::string> answer;
        std::optional<std::string> failure;
        {
            // Still needed after the wait: if the deadline ended it, the request may be writing at
            // this moment.
            std::lock_guard lock(outcome->mutex);
            answer = outcome->answer;
            failure = outcome->failure;
        }
        if (answer)
            Log::info("cancel: CANCEL " + n(job) + " -> " + *answer);
        else
            Log::warn("cancel: could not tell the printer: " +
                      (failure ? *failure : TimeoutReached().description()));
        if (!answer && !failure) {
            // Still blocked: end it by closing what it waits on; it finishes on its own.
            request.cancel();
            // Closing the job's own link is no loss now, as the scope is cancelled right after.
            if (std::shared_ptr<VtlLink> current = link_.load())
                current->close();
        }
    }
    // Last on purpose: cancelling the scope closes the link through io(), and the CANCEL sent over
    // it would be cut off.
    scope_.cancel();
}

} // namespace vantrel
