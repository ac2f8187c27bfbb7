/*
 * Turns what the book, the looks and the last check say about one printer into words, colours and
 * grades, and decides when the next check is due. `lines` asks each source once, drops a stale
 * check, lets `health` choose the status and returns plain values that a caller can compare with
 * the ones it shows. `CloudCheckLoop` supplies the check: `beat` runs on a main actor timer, the
 * blocking call runs in a spawned task, and the result is posted back before `check_` is written.
 * `generation_` and `alive_` decide on arrival whether that result still counts.
 */
#include "Printer/CloudRowsModel.h"

#include "Remote/RemoteStream.h"
#include "Runtime/MainActor.h"
#include "Status/CloudStatus.h"
#include "Text/Bidi.h"
#include "Text/L10n.h"

#include <cmath>

namespace vantrel::CloudRowsModel {

namespace {

constexpr const char* cloudName = "KEL Cloud";
constexpr const char* dot = " \u00B7 ";
constexpr const char* dash = "\u2013";

// The default also takes `unknown`, so a caller rules that grade out first, as `health` does.
std::string gradeKey(HealthGrade grade) {
    switch (grade) {
    case HealthGrade::good:
        return "health.good";
    case HealthGrade::slow:
        return "health.slow";
    case HealthGrade::poor:
        return "health.poor";
    default:
        return "health.down";
    }
}

// A look may hold only a failure (`why`) and no board info, so the mere presence of a look does
// not mean that a status is known.
bool hasRecord(const std::optional<RemoteLooks::Look>& last) {
    return last && last->info.has_value();
}

// Halves away from zero, plain digits, and the unit: "84 ms" in every reading direction.
std::string wholeMs(double ms) {
    // The cast to a whole number matters: `std::to_string` of a double would print six decimals.
    // 83.5 becomes "84 ms".
    return Bidi::leftToRight(std::to_string(static_cast<long long>(std::round(ms))) + " ms");
}

Health down(std::string reason) {
    return {HealthGrade::down, L10n::t("health.down"), std::move(reason)};
}

} // namespace

std::int64_t msOf(std::chrono::system_clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

// The numbered steps run from the strongest evidence to the weakest, and the first that can answer
// returns. `next` stays empty until a step has chosen a direction; a step that lacks its data
// falls through to the next one.
Health health(const std::optional<RemoteCheck>& fresh, bool newer,
              const std::optional<RemoteLooks::Look>& last, const std::optional<RemotePrinter>& printer,
              const std::optional<RemoteLooks::LinkView>& link, std::int64_t nowMs) {
    enum class Step { busy, answer, failure };
    // Without a printer or a link the view is a default one, so the steps below can read it
    // without asking again.
    const RemoteLooks::LinkView view = printer && link ? *link : RemoteLooks::LinkView{};
    std::optional<Step> next;
    // 1. A live link decides at once.
    if (printer && view.alive)
        next = view.busy ? Step::busy : Step::answer;
    // 2. A broken hop found by a check that is newer than the look, or while no status is known.
    if (!next && fresh) {
        // An older check must not overrule a look that came after it. With no board info there is
        // nothing to overrule, so even an older check may name the broken hop.
        if (const auto hop = fresh->broken(); hop && (newer || !hasRecord(last))) {
            // The kind of failure is only in the type of the stored exception, so it is thrown
            // again to find out. The catch-all keeps any other type inside this function, and the
            // hop then picks the words.
            bool refused = false;
            if (fresh->printerWhy) {
                try {
                    std::rethrow_exception(fresh->printerWhy);
                } catch (const RemoteRefusedError&) {
                    refused = true;
                } catch (...) {
                }
            }
            return down(L10n::t(refused ? "check.short.refused" : "check.short." + *hop));
        }
    }
    // 3.
    if (!next)
        next = !printer ? Step::failure : view.busy ? Step::busy : Step::answer;
    // 4. Busy with a job.
    if (next == Step::busy) {
        // A job counts as good without an answer time, but only when a status is known. Otherwise
        // the answer step is tried; it wants a record too, so such a printer ends at the last
        // failure or at the dash.
        if (hasRecord(last))
            return {HealthGrade::good, L10n::t("state.printing"), std::nullopt};
        next = Step::answer;
    }
    // 5. The answer time.
    if (next == Step::answer) {
        // Grade, time and record must all be there. A good grade with 84.2 ms gives the word for
        // good, the dot and "84 ms".
        if (view.grade != HealthGrade::unknown && view.ms && hasRecord(last))
            return {view.grade, L10n::t(gradeKey(view.grade)) + dot + wholeMs(*view.ms), std::nullopt};
    }
    // 6. The last failure.
    if (last && last->why) {
        const auto failure = CloudStatus::failureOf(last->why);
        switch (failure->kind) {
        case CloudFailure::Kind::offline:
            // Only a printer still in the book has the facts that tell a long absence from a short
            // one; without them the plain offline reason is used.
            return down(L10n::t(printer && RemoteText::longGone(CloudStatus::factsOf(*printer), nowMs)
                                    ? "check.short.gone"
                                    : "check.short.printer"));
        case CloudFailure::Kind::refused:
            return down(
                L10n::t(failure->verdict == "Expired" ? "remote.left.expired" : "check.short.refused"));
        case CloudFailure::Kind::other:
            return down(L10n::t("check.short.server"));
        }
    }
    // 7.
    return {HealthGrade::unknown, dash, std::nullopt};
}

// There is no default case, so a compiler can warn when a grade is added. The return after the
// switch covers a value outside the enum.
Palette::Argb gradeColor(HealthGrade grade) {
    switch (grade) {
    case HealthGrade::unknown:
        return Palette::gray;
    case HealthGrade::good:
        return Palette::good;
    case HealthGrade::slow:
        return Palette::busy;
    case HealthGrade::poor:
    case HealthGrade::down:
        return Palette::bad;
    }
    return Palette::gray;
}

std::string serverText(const std::optional<RemoteCheck>& fresh) {
    if (!fresh || !fresh->serverOk)
        return cloudName;
    // Latin names side by side would run as one left-to-right piece in Arabic; isolated, they keep
    // the row's order.
    std::string out = Bidi::isolate(cloudName);
    // An empty city code drops only the city; the answer time still follows the name.
    if (!fresh->serverColo.empty())
        out += dot + Bidi::isolate(RemoteText::city(fresh->serverColo));
    return out + dot + Bidi::leftToRight(RemoteText::ms(fresh->serverMs) + " ms");
}

// `nowMs` must be wall time, because it is compared with the check's system clock stamp and passed
// on for the time left.
std::vector<Line> lines(const std::string& chosenSerial, const std::optional<RemoteCheck>& check,
                        const Source& source, std::int64_t nowMs) {
    // An empty serial or an unset source means no printer. `last` and `link` then stay empty too,
    // and the card still gets its lines, with a dash for the time left.
    const std::optional<RemotePrinter> printer =
        source.bySerial && !chosenSerial.empty() ? source.bySerial(chosenSerial) : std::nullopt;
    std::optional<RemoteLooks::Look> last;
    std::optional<RemoteLooks::LinkView> link;
    if (printer) {
        if (source.last)
            last = source.last(printer->id);
        if (source.link)
            link = source.link(printer->id);
    }
    std::optional<RemoteCheck> fresh;
    // A check 599,999 ms old still counts, one of 600,000 ms does not. From here on only `fresh`
    // is used, so a stale check touches neither the status nor the server line.
    if (check && nowMs - msOf(check->at) < freshMs)
        fresh = check;
    // A tie goes to the check, and without a look a fresh check always counts as newer.
    const bool newer = fresh && (!last || fresh->at >= last->at);
    const Health h = health(fresh, newer, last, printer, link, nowMs);

    constexpr Palette::Argb ink = 0xFF2A2A2A;
    std::vector<Line> out;
    out.push_back({L10n::t("spec.cloud.kind"), L10n::t("spec.link.remote"), ink, false});
    out.push_back({L10n::t("spec.cloud.state"), h.status, gradeColor(h.grade), false});
    // This line comes and goes with the reason, so the card has four or five lines.
    if (h.reason)
        out.push_back({L10n::t("check.why"), *h.reason, Palette::bad, false});
    out.push_back({L10n::t("remote.h.server"), serverText(fresh), ink, false});
    // Both branches set `last`, so exactly one line, the final one, goes without a divider.
    if (printer) {
        const RemoteText::Line left = RemoteText::leftLine(CloudStatus::factsOf(*printer), nowMs);
        out.push_back({L10n::t("spec.cloud.left"), left.text, left.color, true});
    } else {
        out.push_back({L10n::t("spec.cloud.left"), dash, ink, true});
    }
    return out;
}

// The directory's name wins unless it is empty or merely repeats the serial; then the book's name
// is preferred. With serial "ab12", directory name "AB12" and book name "Workshop" the title is
// "Workshop"; without a book name it stays "AB12".
std::string
rowTitle(const RemotePrinter& printer, const std::optional<RemoteLooks::Look>& last,
         const std::function<std::string(const std::string&, const std::optional<BoardInfo>&)>& nameOf) {
    const std::optional<BoardInfo> info = last ? last->info : std::nullopt;
    const std::string name = nameOf ? nameOf(printer.serial, info) : printer.serial;
    // Only the letters a to z change, so the bytes of UTF-8 names pass through untouched.
    auto upper = [](std::string s) {
        for (auto& c : s)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        return s;
    };
    if (upper(name) == upper(printer.serial) && !printer.name.empty())
        return printer.name;
    if (name.empty())
        return printer.name.empty() ? printer.serial : printer.name;
    return name;
}

// A lost printer comes before an offline one, and both before the time left. Failures of other
// kinds do not show here: the row keeps its time left.
RemoteText::Line standing(const RemotePrinter& printer, const std::optional<RemoteLooks::Look>& last,
                          std::int64_t nowMs) {
    if (printer.lost())
        return {L10n::t("picker.cloud.lost"), Palette::bad};
    if (last && last->why) {
        const auto failure = CloudStatus::failureOf(last->why);
        if (failure && failure->kind == CloudFailure::Kind::offline)
            return {L10n::t("picker.cloud.offline"), Palette::muted};
    }
    return RemoteText::leftLine(CloudStatus::factsOf(printer), nowMs);
}

// ---- the check loop ----

CloudCheckLoop::CloudCheckLoop(Source source, std::shared_ptr<Clock> clock, std::function<void()> changed)
    : source_(std::move(source)), clock_(clock ? std::move(clock) : Clock::current()),
      changed_(std::move(changed)) {
    // Filled in once here, so `beat` can call `spawn` without a test. `check` gets no default, and
    // `beat` starts nothing without it.
    if (!source_.spawn)
        source_.spawn = [](std::function<void()> fn) { return Task::spawn(std::move(fn)); };
}

// A posted result may still run after this object is gone. It holds the flag weakly and tests it
// before it reads any member, the generation included.
CloudCheckLoop::~CloudCheckLoop() {
    *alive_ = false;
    stop();
}

void CloudCheckLoop::start(const std::string& serial) {
    if (running() && serial == serial_)
        return;
    stop();
    // The same serial started again after a stop keeps its last check, so the card has something
    // to show at once while that check is fresh.
    if (serial != serial_)
        check_.reset();
    serial_ = serial;
    // With no last start time the beat below checks at once, whatever the interval.
    lastCheckMs_.reset();
    // The timer is set before the first beat, so `running()` is already true when `changed_` runs.
    // A callback that starts the same serial again then returns at the guard instead of starting
    // over.
    timer_ = MainActor::startTimer(beatMs, true, [this] { beat(); });
    beat();
}

// May be called twice. `check_` is left alone; only `start` with another serial forgets it.
void CloudCheckLoop::stop() {
    if (timer_)
        MainActor::stopTimer(*timer_);
    timer_.reset();
    if (task_)
        task_->cancel();
    task_.reset();
    // Cancelling cannot call back a result that is already posted. The new generation makes it
    // fail the comparison when it arrives.
    ++generation_;
}

void CloudCheckLoop::beat() {
    if (task_ && !task_->isFinished())
        return; // the check is still under way: the next beat after it
    task_.reset();
    const std::optional<RemotePrinter> printer =
        source_.bySerial && !serial_.empty() ? source_.bySerial(serial_) : std::nullopt;
    if (printer && !printer->lost() && !printer->expired(clock_->wallMs()) && source_.check) {
        // The interval is chosen anew on each beat, so the pace drops as soon as a status becomes
        // known.
        const auto last = source_.last ? source_.last(printer->id) : std::nullopt;
        const std::int64_t every = hasRecord(last) ? knownEveryMs : unknownEveryMs;
        // Intervals use the monotonic clock, so a change of the system time neither hurries nor
        // holds up a check; only the expiry above needs wall time.
        const std::int64_t now = clock_->monotonicMs();
        // Counted from the start of the last check. With no status known and a check at 0 s, the
        // beats at 5, 10 and 15 s pass and the one at 20 s starts the next.
        if (!lastCheckMs_ || now - *lastCheckMs_ >= every) {
            lastCheckMs_ = now;
            ++started_;
            const std::uint64_t generation = generation_;
            // The task works on its own copies of the check function, the printer and the
            // generation. It only hands `this` on, because members belong to the main actor.
            task_ = source_.spawn(
                [this, check = source_.check, p = *printer, generation, alive = std::weak_ptr<bool>(alive_)] {
                    RemoteCheck result = check(p);
                    if (Task::isCancelled())
                        return;
                    MainActor::tryPost([this, alive, generation, result = std::move(result)] {
                        const auto still = alive.lock();
                        if (!still || !*still || generation != generation_)
                            return;
                        check_ = result;
                        if (changed_)
                            changed_();
                    });
                });
        }
    }
    // Runs even when no check was due, since the time left and the age of the last check move on
    // by themselves.
    if (changed_)
        changed_();
}

} // namespace vantrel::CloudRowsModel
