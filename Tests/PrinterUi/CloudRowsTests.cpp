// The relay rows without a display: the link's grade, status and reason from a scripted relay
// watcher (last look, link view, check), the Connection card's lines, the picker row's title and
// standing, and the check loop on a manual clock (at once, then 20 s or 60 s on the 5 s beat; none
// for a printer no longer allowed or expired; a new serial restarts it; a stop ends it; a check
// that comes back after the stop or the loop's end is dropped).
#include "Printer/CloudRowsModel.h"
#include "Remote/RemoteStream.h"
#include "Runtime/ClockOverride.h"
#include "Runtime/MainActor.h"
#include "Runtime/ManualClock.h"
#include "Runtime/RunLoop.h"
#include "Runtime/Task.h"
#include "Support/LoopWait.h"
#include "Support/VisualOrder.h"
#include "Text/Bidi.h"
#include "Text/L10n.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <vector>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using Look = RemoteLooks::Look;
using LinkView = RemoteLooks::LinkView;
using CloudRowsModel::Health;

// Wall time of the whole test file, in milliseconds: it is passed to the model directly as well as
// set on the loop tests' manual clock. Membership times are in seconds, so they divide it by 1000.
constexpr std::int64_t nowMs = 1'700'000'000'000;
const std::chrono::system_clock::time_point now{std::chrono::milliseconds(nowMs)};

// The id keys the script's looks and links, while the serial keys its book, so a printer added
// under another serial needs its own id too. By default the last answer is one second old, which
// counts as recent when an offline printer's reason is chosen.
RemotePrinter printer(const std::string& verdict = "", std::int64_t lastAnswer = nowMs - 1000) {
    RemotePrinter p;
    p.id = "p1";
    p.serial = "A1B2C3D4E5F6";
    p.name = "Office";
    p.lastVerdict = verdict;
    p.lastAnswer = lastAnswer;
    return p;
}

BoardInfo cloudBoard() {
    BoardInfo b;
    b.serial = "A1B2C3D4E5F6";
    b.firmware = "2.4.1";
    return b;
}

// A look holds either a board status or a failure, or neither: `info` decides whether a status is
// known, and a null `why` means that the look did not fail.
Look lookWith(std::exception_ptr why, bool info, std::chrono::system_clock::time_point at = now - 10s) {
    Look l;
    l.at = at;
    if (info)
        l.info = cloudBoard();
    l.why = std::move(why);
    return l;
}

// A refusal reaches the model as an exception, either as a look's failure or as a check's printer
// failure. Only the verdict of the welcome is filled in, as the reason text depends on it.
std::exception_ptr refused(RemoteVerdict verdict) {
    RemoteWire::Welcome w;
    w.verdict = verdict;
    return std::make_exception_ptr(RemoteRefusedError(w));
}

// The defaults keep other reasons out of the way: a network kind is set, so a failed check is not
// put down to this computer's Internet, and the empty colo leaves that part out of the server
// text. The server time is set even when `serverOk` is false.
RemoteCheck checkAt(std::chrono::system_clock::time_point at, bool serverOk, bool printerOk,
                    std::exception_ptr printerWhy = nullptr) {
    RemoteCheck c;
    c.at = at;
    c.netKind = "wifi";
    c.serverOk = serverOk;
    c.serverMs = 41.5;
    c.serverColo = "";
    c.printerOk = printerOk;
    c.printerWhy = std::move(printerWhy);
    return c;
}

// The expected texts are English, so the language is set before each test. A fixture that
// overrides `SetUp` has to call this one.
struct Lang : ::testing::Test {
    void SetUp() override { L10n::shared().setLanguage("en"); }
};

using Health = CloudRowsModel::Health;

// The rows fix which source wins. For a printer in the book, a live link comes first; on a quiet
// link, a check decides if it is newer than the look or if the look has no status; otherwise the
// look and the link decide. A printer missing from the book is unknown even on a live link, unless
// a check says more.
TEST_F(Lang, HealthTable) {
    // The values are the grade, the answer time in milliseconds, whether a job keeps the printer
    // busy, and whether the link is alive. A time of 123.5 is shown as "124 ms".
    const LinkView aliveGood{HealthGrade::good, 123.5, false, true};
    const LinkView aliveBusy{HealthGrade::good, 80.0, true, true};
    const LinkView quietGood{HealthGrade::good, 50.0, false, false};
    const LinkView none{};
    const auto broken = checkAt(now, false, false); // the relay out of reach
    const auto refusedCheck =
        checkAt(now, true, false, refused(RemoteVerdict::blocked)); // the printer said no
    const std::string dot = " \u00B7 ";
    struct Row {
        const char* what;
        std::optional<RemoteCheck> fresh;
        // Set by hand, not worked out from the two times. In the row for an older check, the check
        // is stamped `now` and the look ten seconds earlier, yet `false` here makes the look win.
        bool newer;
        std::optional<Look> last;
        // Empty for a serial that is not in the book.
        std::optional<RemotePrinter> p;
        LinkView link;
        Health want;
    };
    const std::vector<Row> rows = {
        {"alive, answered in 123.5 ms",
         std::nullopt,
         false,
         lookWith(nullptr, true),
         printer(),
         aliveGood,
         {HealthGrade::good, "Good" + dot + Bidi::leftToRight("124 ms"), std::nullopt}},
        {"alive and busy with a job",
         std::nullopt,
         false,
         lookWith(nullptr, true),
         printer(),
         aliveBusy,
         {HealthGrade::good, "Printing", std::nullopt}},
        {"alive: a broken check is not consulted",
         broken,
         true,
         lookWith(nullptr, true),
         printer(),
         aliveGood,
         {HealthGrade::good, "Good" + dot + Bidi::leftToRight("124 ms"), std::nullopt}},
        {"not alive, newer check: relay unreachable",
         broken,
         true,
         lookWith(nullptr, true),
         printer(),
         quietGood,
         {HealthGrade::down, "Not connected", "KEL Cloud cannot be reached"}},
        {"check older than a look with a cloudBoard does not decide",
         broken,
         false,
         lookWith(nullptr, true),
         printer(),
         quietGood,
         {HealthGrade::good, "Good" + dot + Bidi::leftToRight("50 ms"), std::nullopt}},
        {"older check, look without cloudBoard: the check decides",
         broken,
         false,
         lookWith(nullptr, false),
         printer(),
         quietGood,
         {HealthGrade::down, "Not connected", "KEL Cloud cannot be reached"}},
        {"check refused by the printer",
         refusedCheck,
         true,
         std::nullopt,
         printer(),
         none,
         {HealthGrade::down, "Not connected", "Not allowed now"}},
        {"no network at all",
         [] {
             // The server is marked as failed here as well, so the row also shows that a missing
             // network is reported ahead of an unreachable relay.
             auto c = checkAt(now, false, false);
             c.netKind.clear();
             return c;
         }(),
         true,
         std::nullopt,
         printer(),
         none,
         {HealthGrade::down, "Not connected", "This computer has no Internet"}},
        {"printer hop broken",
         checkAt(now, true, false),
         true,
         std::nullopt,
         printer(),
         none,
         {HealthGrade::down, "Not connected", "Printer off or offline"}},
        {"busy without a cloudBoard: the answer time",
         std::nullopt,
         false,
         lookWith(nullptr, false),
         printer(),
         LinkView{HealthGrade::slow, 700.0, true, false},
         {HealthGrade::unknown, "\u2013", std::nullopt}},
        {"refused, welcome says expired",
         std::nullopt,
         false,
         lookWith(refused(RemoteVerdict::expired), false),
         printer(),
         none,
         {HealthGrade::down, "Not connected", "Expired"}},
        {"refused otherwise",
         std::nullopt,
         false,
         lookWith(refused(RemoteVerdict::off), false),
         printer(),
         none,
         {HealthGrade::down, "Not connected", "Not allowed now"}},
        {"offline, last answer over an hour ago",
         std::nullopt,
         false,
         lookWith(std::make_exception_ptr(RemoteOfflineError()), false),
         printer("", nowMs - 3'600'001),
         none,
         {HealthGrade::down, "Not connected", "Not seen for a while"}},
        {"offline, answered recently",
         std::nullopt,
         false,
         lookWith(std::make_exception_ptr(RemoteOfflineError()), false),
         printer(),
         none,
         {HealthGrade::down, "Not connected", "Printer off or offline"}},
        {"any other failure",
         std::nullopt,
         false,
         lookWith(std::make_exception_ptr(TransportError("boom")), false),
         printer(),
         none,
         {HealthGrade::down, "Not connected", "KEL Cloud cannot be reached"}},
        {"nothing known",
         std::nullopt,
         false,
         std::nullopt,
         printer(),
         none,
         {HealthGrade::unknown, "\u2013", std::nullopt}},
        {"not in the book",
         std::nullopt,
         false,
         std::nullopt,
         std::nullopt,
         aliveGood,
         {HealthGrade::unknown, "\u2013", std::nullopt}},
        {"not in the book, fresh broken check",
         broken,
         true,
         std::nullopt,
         std::nullopt,
         none,
         {HealthGrade::down, "Not connected", "KEL Cloud cannot be reached"}},
    };
    for (const auto& row : rows) {
        // The expectations below do not stop the loop, so several rows can fail in one run; the
        // trace tells which row each failure belongs to.
        SCOPED_TRACE(row.what);
        const Health got = CloudRowsModel::health(row.fresh, row.newer, row.last, row.p, row.link, nowMs);
        EXPECT_EQ(got.grade, row.want.grade);
        EXPECT_EQ(got.status, row.want.status);
        EXPECT_EQ(got.reason, row.want.reason);
    }
    // Unknown has its own grey, so that a printer nobody has heard from does not look broken. A
    // poor link gets the same colour that the Connection card uses for "Not connected".
    EXPECT_EQ(CloudRowsModel::gradeColor(HealthGrade::unknown), Palette::gray);
    EXPECT_EQ(CloudRowsModel::gradeColor(HealthGrade::slow), Palette::busy);
    EXPECT_EQ(CloudRowsModel::gradeColor(HealthGrade::poor), Palette::bad);
}

TEST_F(Lang, ServerText) {
    const std::string dot = " \u00B7 ";
    auto c = checkAt(now, true, true);
    EXPECT_EQ(CloudRowsModel::serverText(std::nullopt), "KEL Cloud");
    // The name is isolated for text direction only when other parts follow it; on its own it is
    // compared as plain text.
    const std::string cloud = Bidi::isolate("KEL Cloud");
    // 41.5 rounds away from zero.
    EXPECT_EQ(CloudRowsModel::serverText(c), cloud + dot + Bidi::leftToRight("42 ms"));
    // A check that worked but has no measured time keeps its place in the text, with an en dash
    // for the number.
    c.serverMs.reset();
    EXPECT_EQ(CloudRowsModel::serverText(c), cloud + dot + Bidi::leftToRight("\u2013 ms"));
    // The colo is shown in upper case, between the name and the time.
    c.serverColo = "zzq";
    c.serverMs = 12.0;
    EXPECT_EQ(CloudRowsModel::serverText(c),
              cloud + dot + Bidi::isolate("ZZQ") + dot + Bidi::leftToRight("12 ms"));
    // The colo and the 12 ms are still set, so this shows that a failed server check hides both
    // and leaves the plain name.
    c.serverOk = false;
    EXPECT_EQ(CloudRowsModel::serverText(c), "KEL Cloud");
}

// A scripted relay watcher and book.
struct Script {
    // Guards the maps and the task list. `onCheck` is read without it, so set that before a loop
    // can start a check.
    std::mutex lock;
    std::map<std::string, RemotePrinter> book; // by serial
    std::map<std::string, Look> looks;         // by id
    std::map<std::string, LinkView> links;
    // Runs on the check's own task and may block there. When it is empty, a check returns a
    // default `RemoteCheck`.
    std::function<RemoteCheck(const RemotePrinter&)> onCheck;
    std::atomic<int> checks{0};
    std::vector<TaskHandle<void>> tasks; // every check started, so a test can outwait them

    // Waits until every check started has ended, cancelled ones too (a cancelled check
    // may not have begun yet and would then run on a script that is gone).
    // Whether every check started so far has ended, its thread included.
    bool checksEnded() {
        // An empty list also counts as ended, so this alone does not prove that a check ran;
        // `settle` waits for the count of checks first.
        std::lock_guard guard(lock);
        return std::all_of(tasks.begin(), tasks.end(), [](const auto& task) { return task.isFinished(); });
    }

    void waitForChecks() {
        std::vector<TaskHandle<void>> started;
        {
            std::lock_guard guard(lock);
            // The handles are taken out under the lock and waited for without it, so that
            // callbacks which need the lock are not held up meanwhile. A second call waits only
            // for checks started since.
            started.swap(tasks);
        }
        for (const auto& task : started)
            task.wait();
    }

    // The callbacks keep a pointer to this script, so it must outlive the loops and checks that
    // use them. Lookups return copies made under the lock, which stay valid if a test changes the
    // maps afterwards.
    CloudRowsModel::Source source() {
        CloudRowsModel::Source s;
        s.bySerial = [this](const std::string& serial) -> std::optional<RemotePrinter> {
            std::lock_guard guard(lock);
            const auto it = book.find(serial);
            return it == book.end() ? std::nullopt : std::optional(it->second);
        };
        s.last = [this](const std::string& id) -> std::optional<Look> {
            std::lock_guard guard(lock);
            const auto it = looks.find(id);
            return it == looks.end() ? std::nullopt : std::optional(it->second);
        };
        s.link = [this](const std::string& id) {
            std::lock_guard guard(lock);
            const auto it = links.find(id);
            // An id without a link gives the default view, the same one that `HealthTable` uses as
            // `none`.
            return it == links.end() ? LinkView{} : it->second;
        };
        // The loop gets a handle to cancel its check with, and the script keeps another, so a test
        // can still wait for the task after the loop has dropped it or is gone.
        s.spawn = [this](std::function<void()> fn) {
            auto task = Task::spawn(std::move(fn));
            std::lock_guard guard(lock);
            tasks.push_back(task);
            return task;
        };
        s.check = [this](const RemotePrinter& p) {
            // Counted before `onCheck` runs, so a check that is held there is already included.
            ++checks;
            return onCheck ? onCheck(p) : RemoteCheck{};
        };
        return s;
    }
};

TEST_F(Lang, LinesOfTheConnectionCard) {
    Script script;
    script.book["A1B2C3D4E5F6"] = printer();
    script.links["p1"] = LinkView{HealthGrade::good, 30.0, false, false};
    // The look is 20 s old, so the 5 s old check below is newer and decides, although the look has
    // a status. Once that check is 600 s old it is ignored, and the link's 30 ms shows instead.
    script.looks["p1"] = lookWith(nullptr, true, now - 20s);
    const auto source = script.source();

    // A fresh check of a broken relay, newer than the look: the Why line shows.
    auto lines = CloudRowsModel::lines("A1B2C3D4E5F6", checkAt(now - 5s, false, false), source, nowMs);
    // The "Why" line exists only when there is a reason: five lines with it, four without. It sits
    // before the server line, which therefore moves from index 2 to index 3. The assertion stops
    // the test before a short list is indexed past its end.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].label, "Connection type");
    EXPECT_EQ(lines[0].value, "From outside \u00B7 KEL Cloud");
    EXPECT_EQ(lines[1].value, "Not connected");
    EXPECT_EQ(lines[1].color, Palette::bad);
    EXPECT_EQ(lines[2].label, "Why");
    EXPECT_EQ(lines[2].value, "KEL Cloud cannot be reached");
    EXPECT_EQ(lines[3].value, "KEL Cloud");
    EXPECT_EQ(lines[4].label, "Time left");
    // Only the bottom line carries the `last` mark, however many lines there are.
    EXPECT_TRUE(lines[4].last);
    EXPECT_FALSE(lines[3].last);

    // The same check 600 s old no longer counts.
    lines = CloudRowsModel::lines("A1B2C3D4E5F6", checkAt(now - 600s, false, false), source, nowMs);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1].value, "Good \u00B7 " + Bidi::leftToRight("30 ms"));
    EXPECT_EQ(lines[1].color, Palette::good);

    // A serial not in the book: an en dash in grey, the plain server, an en dash as time left.
    lines = CloudRowsModel::lines("FFFFFFFFFFFF", std::nullopt, source, nowMs);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1].value, "\u2013");
    EXPECT_EQ(lines[1].color, Palette::gray);
    EXPECT_EQ(lines[2].value, "KEL Cloud");
    EXPECT_EQ(lines[3].value, "\u2013");
    EXPECT_EQ(lines[3].color, 0xFF2A2A2Au);
}

TEST_F(Lang, PickerRowTitleAndStanding) {
    // Stands in for the name lookup, which gives back the serial itself when it knows no name.
    // `rowTitle` has to recognise that answer, in upper or lower case, and use the name from the
    // book instead.
    auto nameOf = [](std::string known) {
        return [known](const std::string& serial, const std::optional<BoardInfo>&) {
            return known.empty() ? serial : known;
        };
    };
    RemotePrinter p = printer();
    EXPECT_EQ(CloudRowsModel::rowTitle(p, std::nullopt, nameOf("")), "Office");
    EXPECT_EQ(CloudRowsModel::rowTitle(p, std::nullopt, nameOf("a1b2c3d4e5f6")), "Office"); // any case
    EXPECT_EQ(CloudRowsModel::rowTitle(p, std::nullopt, nameOf("Front desk")), "Front desk");
    // With neither a known name nor one in the book, the serial is all that is left to show.
    p.name.clear();
    EXPECT_EQ(CloudRowsModel::rowTitle(p, std::nullopt, nameOf("")), "A1B2C3D4E5F6");

    // Blocked wins over an offline look; offline is muted; otherwise the time left.
    const auto offline = lookWith(std::make_exception_ptr(RemoteOfflineError()), false);
    // The same offline look is passed in both calls, so only the stored verdict makes the
    // difference: "Blocked" gives the refusal, an empty verdict gives the offline text.
    auto line = CloudRowsModel::standing(printer("Blocked"), offline, nowMs);
    EXPECT_EQ(line.text, "not allowed now");
    EXPECT_EQ(line.color, Palette::bad);
    line = CloudRowsModel::standing(printer(), offline, nowMs);
    EXPECT_EQ(line.text, "off or no Internet");
    EXPECT_EQ(line.color, Palette::muted);
    p = printer();
    p.lastVerdict = "Expired";
    EXPECT_EQ(CloudRowsModel::standing(p, std::nullopt, nowMs).text, "Expired");
}

// ---- the check loop ----

struct LoopTest : Lang {
    // Declared first because the override and the run loop below are both built from it. Time
    // moves only when a test advances it, so the intervals can be tested exactly without real
    // waiting.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(0, nowMs);
    ClockOverride clockOverride{clock};
    std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>(clock);
    Script script;
    int changed = 0;
    // Atomic because the test sets it while a check polls it on another thread.
    std::atomic<bool> release{false}; // lets a held check end

    void SetUp() override {
        Lang::SetUp();
        // Has to be in place before a loop starts, so that results handed to the main actor run on
        // the loop that the test pumps.
        MainActor::install(loop);
        script.book["A1B2C3D4E5F6"] = printer();
        // The default check succeeds at both ends and is stamped with the manual clock's current
        // wall time, so a check made after an advance carries a later time.
        script.onCheck = [this](const RemotePrinter&) {
            return checkAt(std::chrono::system_clock::time_point(std::chrono::milliseconds(clock->wallMs())),
                           true, true);
        };
    }
    // The order matters. Held checks are released first, or waiting for them would never end; then
    // the tasks are waited for, as they use the script; then what they queued is run while the
    // main actor is still installed.
    void TearDown() override {
        release = true;
        script.waitForChecks();
        loop->runUntilIdle();
        MainActor::install(nullptr);
    }
    // Runs the main actor until `done`; false after 10 s of real time.
    bool pump(const std::function<bool()>& done) { return test::runUntil(*loop, done, 10s); }
    // Lets the checks started so far come back: their results stored and their threads ended,
    // which is what the loop's next beat looks at.
    void settle(CloudRowsModel::CloudCheckLoop& l, int want) {
        // `want` is the total since the test began, not the number of new checks. Once that many
        // have begun, their tasks must end, and the last run of the loop delivers whatever they
        // queued.
        ASSERT_TRUE(pump([&] { return script.checks.load() == want; }));
        ASSERT_TRUE(pump([&] { return script.checksEnded(); }));
        loop->runUntilIdle();
        ASSERT_TRUE(l.check().has_value());
    }
};

// The checks start at 0 s, 20 s and 80 s on the manual clock. Nothing starts at 15 s, nor at 75 s,
// which is only 55 s after the second check.
TEST_F(LoopTest, FirstCheckAtOnceThenTwentyOrSixtySeconds) {
    CloudRowsModel::CloudCheckLoop l(script.source(), clock, [&] { ++changed; });
    l.start("A1B2C3D4E5F6");
    // `start` begins the first check itself: the count is already 1 before the run loop has
    // turned.
    EXPECT_EQ(l.started(), 1);
    settle(l, 1);
    EXPECT_GT(changed, 0);

    // No status known: 20 s after the first, on the 5 s beat.
    clock->advance(15000);
    loop->runUntilIdle();
    EXPECT_EQ(l.started(), 1);
    clock->advance(5000);
    loop->runUntilIdle();
    EXPECT_EQ(l.started(), 2);
    settle(l, 2);

    // Once a look with a status exists: 60 s.
    {
        std::lock_guard guard(script.lock);
        // The look is added after the second check has ended and still stretches the wait to 60 s,
        // so the interval is chosen from what is known at each beat, not fixed when a check
        // starts.
        script.looks["p1"] = lookWith(nullptr, true);
    }
    clock->advance(55000);
    loop->runUntilIdle();
    EXPECT_EQ(l.started(), 2);
    clock->advance(5000);
    loop->runUntilIdle();
    EXPECT_EQ(l.started(), 3);
    settle(l, 3);

    // Hidden: no more checks, the last one kept.
    l.stop();
    clock->advance(600000);
    loop->runUntilIdle();
    EXPECT_EQ(l.started(), 3);
    EXPECT_TRUE(l.check().has_value());
}

TEST_F(LoopTest, NoChecksForAPrinterNoLongerAllowedExpiredOrUnknown) {
    // "Unknown" stops the checks just as the other two verdicts do. The 120 s advance is longer
    // than both intervals, so a check that was merely delayed would show up too.
    for (const std::string verdict : {"Unknown", "Blocked", "Expired"}) {
        SCOPED_TRACE(verdict);
        script.book["A1B2C3D4E5F6"] = printer(verdict);
        CloudRowsModel::CloudCheckLoop l(script.source(), clock, {});
        l.start("A1B2C3D4E5F6");
        clock->advance(120000);
        loop->runUntilIdle();
        EXPECT_EQ(l.started(), 0);
    }
    // A membership whose end has passed.
    RemotePrinter p = printer();
    // The stored verdict is empty here, so the times alone must stop the loop. The end is 10 s
    // before the wall clock, though still 10 s after the time the printer last gave.
    p.until = nowMs / 1000 - 10;
    p.printerNow = nowMs / 1000 - 20;
    script.book["A1B2C3D4E5F6"] = p;
    CloudRowsModel::CloudCheckLoop l(script.source(), clock, {});
    l.start("A1B2C3D4E5F6");
    EXPECT_EQ(l.started(), 0);
    // Not in the book at all.
    l.start("FFFFFFFFFFFF");
    EXPECT_EQ(l.started(), 0);
    // `started` is the loop's own count; this one shows that the watcher was not called either.
    EXPECT_EQ(script.checks.load(), 0);
}

TEST_F(LoopTest, ANewSerialRestartsAndDropsTheOldCheck) {
    // Each check is held until the test releases it or the loop cancels it. Its serial is put in
    // `serverHost`, so the test can tell whose answer was kept.
    script.onCheck = [&](const RemotePrinter& p) {
        while (!release && !Task::isCancelled())
            std::this_thread::sleep_for(1ms);
        RemoteCheck c = checkAt(now, true, true);
        c.serverHost = p.serial;
        return c;
    };
    RemotePrinter other = printer();
    // Looks and links are found by id, so the copy must not share "p1" with the first printer.
    other.id = "p2";
    other.serial = "0000000000AA";
    script.book[other.serial] = other;
    CloudRowsModel::CloudCheckLoop l(script.source(), clock, {});
    l.start("A1B2C3D4E5F6");
    EXPECT_EQ(l.started(), 1);
    l.start("0000000000AA"); // the first check still runs: cancelled, and its answer dropped
    // The second check starts at once, without waiting for a beat or for the first check to end,
    // and the count carries on across serials.
    EXPECT_EQ(l.started(), 2);
    release = true;
    ASSERT_TRUE(pump([&] { return l.check().has_value(); }));
    // Runs whatever is still queued, so that an answer from the first printer, had it been let
    // through, would show in the checks below.
    loop->runUntilIdle();
    EXPECT_EQ(l.check()->serverHost, "0000000000AA");
    EXPECT_EQ(l.serial(), "0000000000AA");
}

TEST_F(LoopTest, ACheckThatEndsAfterTheLoopWentIsDropped) {
    std::atomic<bool> returned{false};
    script.onCheck = [&](const RemotePrinter&) {
        // Unlike the check in the test above, this one ignores cancellation, so it really does
        // come back with a result after its loop is gone.
        while (!release)
            std::this_thread::sleep_for(1ms);
        returned = true;
        return checkAt(now, true, true);
    };
    auto l = std::make_unique<CloudRowsModel::CloudCheckLoop>(script.source(), clock, [&] { ++changed; });
    l->start("A1B2C3D4E5F6");
    // `start` may already have reported a change, so the test compares with the count at this
    // point and not with zero.
    const int before = changed;
    // The check is still held here and is released only on the next line, so destroying the loop
    // must not wait for it, or the test would hang.
    l.reset();
    release = true;
    ASSERT_TRUE(pump([&] { return returned.load(); }));
    loop->runUntilIdle();
    EXPECT_EQ(changed, before);
}

} // namespace
} // namespace vantrel
