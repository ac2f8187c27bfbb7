/*
 * Opens channels to joined printers, reads their status, and keeps the last look and a smoothed
 * link grade for each id. `look` asks once, `watch` polls over one open channel, and `check` times
 * the hops; these three open through `openChannel` inside `blocking` and report through `keep` and
 * `graded`. `route` gives a job a fresh look and a function that connects. `looks_`, `grades_` and
 * `jobs_` share `lock_`, which is not held during network work or while `changed` runs.
 */
#include "Remote/RemoteLooks.h"

#include "Base/Ascii.h"
#include "Base/Log.h"
#include "Remote/RemoteVtlLink.h"
#include "Runtime/Blocking.h"
#include "Runtime/CancellationError.h"
#include "Runtime/Clock.h"
#include "Runtime/Task.h"
#include "Status/PrinterRestarts.h"
#include "Vtl/LinkBox.h"

#include <algorithm>
#include <cmath>
#include <stop_token>
#include <tuple>
#include <utility>
#include <vector>

namespace vantrel {

namespace {

std::int64_t uptimeMs() {
    return Clock::current()->monotonicMs();
}

std::chrono::system_clock::time_point wallNow() {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(Clock::current()->wallMs()));
}

// Rethrowing is how the type behind an exception_ptr is found. Rethrowing a null one is undefined,
// so it is answered first; `check` relies on that when nothing has failed.
template <class E> const E* as(const std::exception_ptr& error) {
    if (!error)
        return nullptr;
    try {
        std::rethrow_exception(error);
    } catch (const E& e) {
        return &e; // the object lives as long as `error`
    } catch (...) {
        return nullptr;
    }
}

// Cancelling the operation stops a connect in progress and closes a link already made.
struct Cancel {
    std::shared_ptr<LinkBox> box = std::make_shared<LinkBox>();
    std::shared_ptr<std::stop_source> stop = std::make_shared<std::stop_source>();
    auto action() const {
        // The lambda holds its own references to the box and the stop source, so it stays valid
        // even if it runs after this Cancel is gone.
        return [box = box, stop = stop] {
            stop->request_stop();
            box->cancel();
        };
    }
};

// Connect, keep the link in the box, record the welcome (after its serial check against
// `locals` and the book), HELLO, check the serial (unless `serialCheck` is false).
std::shared_ptr<RemoteVtlLink> openChannel(const RemoteTarget& t, const RemotePrinter& p,
                                           const Cancel& cancel, const std::string& clientName,
                                           const std::vector<std::string>& locals, bool serialCheck = true) {
    auto link = RemoteVtlLink::connect(t, cancel.stop->get_token());
    // The link goes into the box before any further step, so that a cancel or CloseAtEnd can close
    // it when one of the steps below blocks or throws.
    cancel.box->set(link);
    // The welcome is recorded before HELLO, so it reaches the book even if HELLO fails. A serial
    // already taken throws here and ends the opening.
    RemoteBook::answered(p.id, link->welcome(), locals);
    auto hello = link->client().hello(clientName);
    if (serialCheck)
        RemoteLooks::checkSerial(p.serial, hello.serial);
    return link;
}

// "<ms> ms" with the fraction dropped; no time (or none that fits) shows as 0.
std::string wholeMs(std::optional<double> ms) {
    const double v = ms.value_or(0);
    // Converting NaN or a value beyond the integer's range is undefined, so the test comes before
    // the cast. 12.9 gives "12 ms".
    const bool fits = std::isfinite(v) && std::abs(v) < 1e15;
    return std::to_string(fits ? static_cast<std::int64_t>(v) : 0) + " ms";
}

// The welcome of a refusal, stored by the same rule as any other; one that claims
// another printer's serial is not stored at all.
void refusedBy(const std::string& id, const RemoteWire::Welcome& welcome,
               const std::vector<std::string>& locals) {
    try {
        RemoteBook::answered(id, welcome, locals);
    } catch (const RemoteSerialTakenError& e) {
        Log::info("remote: printer " + id + " refused this computer and claims the serial " +
                  Log::escaped(e.serial()) + " of another printer - not stored");
    }
}

// What went wrong, as a log line may show it.
std::string loggable(const std::exception_ptr& error) {
    return Log::escaped(RemoteVtlLink::describe(error));
}

// Closes the link however the enclosing work ends, by a return or by an exception. The box is
// empty when the connect itself failed, and then there is nothing to close.
struct CloseAtEnd {
    std::shared_ptr<LinkBox> box;
    ~CloseAtEnd() {
        if (auto link = box->link())
            link->close();
    }
};

} // namespace

RemoteLooks::RemoteLooks(std::function<std::shared_ptr<const RemoteIdentity>()> me,
                         std::function<std::string()> deviceName)
    : me_(std::move(me)), deviceName_(std::move(deviceName)) {}

RemoteTarget RemoteLooks::target(const RemotePrinter& p) const {
    return RemoteBook::target(p, me_(), deviceName_());
}

void RemoteLooks::checkSerial(const std::string& bookSerial, const std::string& helloSerial) {
    // A record without a serial accepts whichever printer answers; otherwise only the case of
    // ASCII letters may differ.
    if (!bookSerial.empty() && asciiLower(bookSerial) != asciiLower(helloSerial))
        throw TransportError("the printer answering is " + helloSerial + ", not " + bookSerial);
}

RemoteLooks::Probe RemoteLooks::probe(VtlClient& client, bool restarts) {
    // The time covers the status request alone, neither the connect before it nor the parsing
    // after it. The steady clock keeps a change of the system time out of the result.
    const auto start = std::chrono::steady_clock::now();
    const Bytes answer = client.status();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    BoardInfo record = BoardInfo::parse(answer);
    record.ip.clear();
    record.viaRemote = true;
    if (restarts)
        PrinterRestarts::observe(record.serial, record.uptimeSeconds, wallNow());
    return {std::move(record), ms};
}

RemoteLooks::Look RemoteLooks::look(const RemotePrinter& p, bool fresh) {
    const auto prev = last(p.id);
    if (!fresh && prev) {
        const double age = std::chrono::duration<double, std::milli>(wallNow() - prev->at).count();
        // A stored failure is returned as readily as an answer, so a printer that is down is not
        // asked again on each call.
        if (age < double(lookEveryMs))
            return *prev;
    }
    Cancel cancel;
    // The target and the local serials are fetched outside the try: what they throw goes to the
    // caller and is not stored as a look.
    const RemoteTarget t = target(p);
    const auto locals = localSerials ? localSerials() : std::vector<std::string>();
    try {
        auto result = blocking(cancel.action(), [&] {
            CloseAtEnd closing{cancel.box};
            auto link = openChannel(t, p, cancel, "VANTREL-macOS-remote", locals);
            return probe(link->client());
        });
        Look look{wallNow(), result.record, nullptr, result.ms};
        // The grade is updated first, so a `changed` callback run by `keep` already finds it
        // through `link`.
        graded(p.id, result.record, result.ms);
        keep(p, look);
        return look;
    } catch (...) {
        const auto error = std::current_exception();
        Look look{wallNow(), std::nullopt, error, std::nullopt};
        // A cancelled look has no result: nothing stored, nothing logged.
        if (Task::isCancelled() || as<CancellationError>(error))
            return look;
        // A refusal carries a welcome of its own. It goes into the book before `keep` runs the
        // callback, which may read the book.
        if (auto* refused = as<RemoteRefusedError>(error))
            refusedBy(p.id, refused->welcome(), locals);
        if (momentary(p.id, error)) {
            Log::info("remote: look at " + Log::escaped(p.serial) +
                      " - no answer for now, it answered moments ago");
            // Neither result is stored here. A caller that asked for a fresh look gets the
            // failure; others get the previous look if there is one.
            return !fresh && prev ? *prev : look;
        }
        keep(p, look);
        return look;
    }
}

// Runs until the task is cancelled or the printer has left the book. The book is read before each
// new channel, not between polls, so a changed record takes effect at the next opening.
void RemoteLooks::watch(const RemotePrinter& p) {
    while (!Task::isCancelled()) {
        const auto q = RemoteBook::find(p.id);
        if (!q)
            return;
        std::int64_t wait = watchRetryMs;
        const std::int64_t every = watchEveryMs;
        Cancel cancel;
        const RemoteTarget t = target(*q);
        const auto locals = localSerials ? localSerials() : std::vector<std::string>();
        try {
            blocking(cancel.action(), [&] {
                CloseAtEnd closing{cancel.box};
                auto link = openChannel(t, *q, cancel, "VANTREL-macOS-watch", locals);
                Log::info("remote: watching printer " + Log::escaped(q->serial) + " (" + q->id + ") live");
                std::stop_token stop = cancel.stop->get_token();
                while (true) {
                    auto result = probe(link->client());
                    keep(*q, Look{wallNow(), result.record, nullptr, result.ms});
                    graded(q->id, result.record, result.ms);
                    // A wait cut short by the stop becomes a CancellationError, which leaves the
                    // endless loop, closes the link on the way out and ends the watch below.
                    if (!Clock::current()->waitFor(every, stop))
                        throw CancellationError();
                }
            });
        } catch (const CancellationError&) {
            return;
        } catch (const RemoteRefusedError& refused) {
            // Handlers are tried in order, so a refusal has to be caught ahead of the general
            // case. It is stored at once, without asking `momentary`, and has its own retry delay.
            refusedBy(q->id, refused.welcome(), locals);
            keep(*q, Look{wallNow(), std::nullopt, std::current_exception(), std::nullopt});
            wait = refusedRetryMs;
        } catch (...) {
            if (Task::isCancelled())
                return;
            const auto error = std::current_exception();
            Log::info("remote: watch of " + Log::escaped(q->serial) + " - " + loggable(error) +
                      "; again in " + std::to_string(watchRetryMs / 1000) + " s");
            // A busy printer, or one heard from moments ago, keeps its last look; the failure is
            // only logged and the channel tried again.
            if (!as<RemoteBusyError>(error) && !momentary(q->id, error))
                keep(*q, Look{wallNow(), std::nullopt, error, std::nullopt});
        }
        try {
            Task::sleep(std::max<std::int64_t>(wait, 0));
        } catch (const CancellationError&) {
            return;
        }
    }
}

std::function<std::optional<RemoteRoute>()> RemoteLooks::route(std::string serial) {
    // The returned function keeps this object alive, which needs the object to be owned by a
    // shared_ptr already. The serial is looked up at each call, so a printer joined or removed in
    // the meantime is noticed.
    return [self = shared_from_this(), serial = std::move(serial)]() -> std::optional<RemoteRoute> {
        const auto p = RemoteBook::bySerial(serial);
        if (!p)
            return std::nullopt;
        const Look look = self->look(*p, true);
        const RemoteTarget t = self->target(*p);
        // A failed look still yields a route, with the reason in it. The connecting function holds
        // a copy of the target and opens a new channel at each call, separate from the one the
        // look used and closed.
        return RemoteRoute{look.info, look.why, [t]() -> std::shared_ptr<VtlLink> {
                               // A job's cancel reaches the opening through its task.
                               return RemoteVtlLink::connect(t, Task::currentStop());
                           }};
    };
}

RemoteCheck RemoteLooks::check(const RemotePrinter& p, int rounds) {
    RemoteCheck result;
    result.netKind = RemoteHealth::netKind();
    Cancel cancel;
    const RemoteTarget t = target(p);
    const auto locals = localSerials ? localSerials() : std::vector<std::string>();

    std::optional<RelayDoors::Door> door;
    RemoteHealth::Server server = RemoteHealth::down;
    std::exception_ptr why;
    try {
        std::tie(door, server) =
            blocking([] {},
                     [] {
                         const auto& s = RemoteVtlLink::settings();
                         // Only the first door in this order is probed, and having none counts as
                         // a server that is down.
                         const auto order = s.order(s.doors());
                         if (order.empty())
                             return std::pair(std::optional<RelayDoors::Door>(), RemoteHealth::down);
                         return std::pair(std::optional(order.front()),
                                          RemoteHealth::server(RelayDoors::healthUri(order.front())));
                     });
    } catch (...) {
        why = std::current_exception();
    }

    std::optional<BoardInfo> record;
    std::vector<double> times;
    // A door that is down is a result, not an exception, so the printer is still asked. This stage
    // is skipped only when the first one threw.
    if (!why) {
        try {
            std::tie(record, times) = blocking(cancel.action(), [&] {
                CloseAtEnd closing{cancel.box};
                auto link = openChannel(t, p, cancel, "VANTREL-macOS-check", locals, false);
                std::optional<BoardInfo> last;
                std::vector<double> ms;
                // Zero or negative `rounds` still ask once. If a later round throws, the
                // assignment to `record` and `times` does not happen, so the earlier answers are
                // lost and the check counts as failed.
                for (int i = 0; i < std::max(rounds, 1); ++i) {
                    auto answer = probe(link->client(), false);
                    ms.push_back(answer.ms);
                    last = std::move(answer.record);
                }
                return std::pair(std::move(last), std::move(ms));
            });
        } catch (...) {
            why = std::current_exception();
        }
    }
    if (auto* refused = as<RemoteRefusedError>(why))
        refusedBy(p.id, refused->welcome(), locals);
    const auto med = RemoteHealth::median(times);
    if (record)
        for (const double ms : times)
            graded(p.id, *record, ms);
    // A cancelled check tells nothing about the printer: its failure is not kept.
    const bool cancelled = Task::isCancelled() || as<CancellationError>(why);
    // An answer is kept even if a cancel followed it. A failure that is not kept is still reported
    // to the caller in `printerWhy`.
    if (record || (!cancelled && !momentary(p.id, why)))
        keep(p, Look{wallNow(), record, why, med});

    result.at = wallNow();
    result.serverOk = server.ok;
    result.serverMs = server.ms;
    result.serverHost = door ? door->host : "";
    result.serverColo = server.colo;
    result.serverPaused = server.paused;
    result.printerOk = record.has_value();
    result.printerMs = med;
    result.printerWhy = why;

    const std::string serverText =
        server.ok ? wholeMs(server.ms) + (server.colo.empty() ? "" : " " + server.colo) : "unreachable";
    Log::info("remote: check of " + Log::escaped(p.serial) + " - network " +
              (result.netKind.empty() ? "none" : Log::escaped(result.netKind)) + ", server " +
              (door ? Log::escaped(door->host) : "-") + " " + Log::escaped(serverText) + ", printer " +
              (record ? wholeMs(med) : loggable(why)));
    return result;
}

void RemoteLooks::keep(const RemotePrinter& p, const Look& look) {
    std::optional<Look> prev;
    {
        // The old look is read and replaced under one lock, so two calls cannot both compare with
        // the same predecessor. The lock ends before the log and the callback, which may therefore
        // call `last` or `link`.
        std::lock_guard guard(lock_);
        if (auto it = looks_.find(p.id); it != looks_.end())
            prev = it->second;
        looks_[p.id] = look;
    }
    if (look.why) {
        const auto text = RemoteVtlLink::describe(look.why);
        // A failure with the same text as the one before is not logged again: three equal timeouts
        // and then an answer give two lines.
        if (!(prev && prev->why && RemoteVtlLink::describe(prev->why) == text))
            Log::info("remote: printer " + Log::escaped(p.serial) + " (" + p.id + ") - " +
                      Log::escaped(text));
    } else if (prev && prev->why) {
        Log::info("remote: printer " + Log::escaped(p.serial) + " (" + p.id + ") answers again");
    }
    if (changed)
        changed();
}

void RemoteLooks::graded(const std::string& id, const BoardInfo& record, double ms) {
    std::lock_guard guard(lock_);
    auto& g = gradeOf(id);
    // A registered job counts as busy even while the printer reports idle. Such an answer still
    // counts as a sign of life but leaves the grade alone.
    const bool busy = record.jobPhase != BoardJobPhase::idle || record.updating() || jobs_.contains(id);
    g.answered(uptimeMs(), ms, busy);
}

LinkGrade& RemoteLooks::gradeOf(const std::string& id) {
    // The first request for an id creates an ungraded entry, so this changes the map and the
    // caller must hold `lock_`.
    return grades_[id];
}

// The caller holds `lock_`, and the job's function runs under it, so it has to be quick. It must
// report times of the monotonic clock, as they are compared with `uptimeMs`. A result of 0 means
// nothing was heard.
std::int64_t RemoteLooks::jobHeard(const std::string& id) {
    auto it = jobs_.find(id);
    return it != jobs_.end() && it->second ? it->second() : 0;
}

// Tells a passing failure from a real one by the last sign of life, from an answer or from a
// running job. With a sign at 100000, a failure at 125000 is momentary and one at 131000 is not.
// Refusals and offline reports are definite, so they do not count as momentary however recent the
// sign.
bool RemoteLooks::momentary(const std::string& id, const std::exception_ptr& error) {
    if (as<RemoteRefusedError>(error) || as<RemoteOfflineError>(error))
        return false;
    std::lock_guard guard(lock_);
    const std::int64_t lastSign = std::max(gradeOf(id).lastAnswer(), jobHeard(id));
    return lastSign != 0 && uptimeMs() - lastSign <= 30000;
}

RemoteLooks::LinkView RemoteLooks::link(const std::string& id) {
    std::lock_guard guard(lock_);
    auto& g = gradeOf(id);
    // `alive` is worked out at each call, so it turns false as time passes without any new event,
    // while the grade stays as it was.
    return {g.grade(), g.ms(), g.busy(), g.alive(uptimeMs(), jobHeard(id))};
}

std::optional<RemoteLooks::Look> RemoteLooks::last(const std::string& id) {
    std::lock_guard guard(lock_);
    auto it = looks_.find(id);
    return it != looks_.end() ? std::optional(it->second) : std::nullopt;
}

void RemoteLooks::forget(const std::string& id) {
    std::lock_guard guard(lock_);
    // Without a stored look, the next `look` asks the printer even when `fresh` is false.
    looks_.erase(id);
}

void RemoteLooks::jobStarted(const std::string& id, std::function<std::int64_t()> heard) {
    std::lock_guard guard(lock_);
    // A second start for the same id replaces the first one's function, and a single `jobEnded`
    // then removes the entry.
    jobs_[id] = std::move(heard);
}

void RemoteLooks::jobEnded(const std::string& id) {
    std::lock_guard guard(lock_);
    jobs_.erase(id);
}

} // namespace vantrel
