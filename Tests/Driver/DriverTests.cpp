// The driver's job engine on a test main actor (a RunLoop on a ManualClock): intake and
// filing, queues and their drain, holds and pauses, the end of a run, job actions, resume
// at start-up. Runs are stand-ins that finish when the test says so; real printing is in
// the integration tests.
#include "Base/Json.h"
#include "Discovery/TestSheet.h"
#include "Driver/Driver.h"
#include "Driver/FilePick.h"
#include "Driver/PrintChoice.h"
#include "RealTimeWait.h"
#include "Runtime/ClockOverride.h"
#include "Runtime/MainActor.h"
#include "Runtime/ManualClock.h"
#include "Runtime/RunLoop.h"
#include "Support/FaultyWrites.h"
#include "Support/LogCapture.h"
#include "Support/StoredJobs.h"
#include "Support/TempDir.h"
#include "TestPdf.h"
#include "TestSerials.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <tuple>

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

using vantrel::test::serialA;
using vantrel::test::serialB;

// A run that waits until the test ends it with a state.
class HeldRun final : public JobRun {
public:
    // Blocks the thread that calls it until finish() supplies an end, so the driver must call it
    // away from the main actor, where the test goes on driving the loop. The job is set to
    // printing and `changed` is told before `started_` goes up, so a test that has seen started()
    // also sees that state and a filled `pages`. An end given before run() is reached is not lost:
    // the wait's condition then holds at once.
    void run(const std::shared_ptr<JobRecord>& job, const std::shared_ptr<PageSource>& source,
             const std::function<void()>& changed) override {
        pages = source->pageCount();
        job->setState(JobState::printing);
        changed();
        std::unique_lock lock(mutex_);
        started_ = true;
        wake_.notify_all();
        wake_.wait(lock, [&] { return end_.has_value(); });
        job->setState(*end_);
        job->setFinished(Clock::current()->wallMs());
        // Pages count as printed just for a printed end. A test that needs a run cut off half-way
        // sets the job's printed pages itself.
        if (*end_ == JobState::printed)
            job->setPagesPrinted(pages);
        // The callback runs without the mutex, so whatever it leads to may call started(),
        // finish() or cancel() on this run without a deadlock.
        lock.unlock();
        changed(); // as a real run tells its final state
        // Raised after the last `changed`, so a test that sees it knows the final state is set and
        // has been told. It does not mean the driver has handled that end; settle() waits for
        // that.
        returned = true;
    }
    // The flag records that the driver asked, even when the run already had another end. finish()
    // keeps the first end, so a run finished as printed stays printed after a late cancel.
    void cancel() override {
        canceled = true;
        finish(JobState::canceled);
    }
    bool continueDuplex() override { return false; }
    std::string endLine() override { return lastLine ? lastLine() : std::string(); }

    // The first end wins and later calls change nothing. TearDown relies on this when it finishes
    // runs a test has already ended.
    void finish(JobState state) {
        std::lock_guard guard(mutex_);
        if (!end_)
            end_ = state;
        wake_.notify_all();
    }
    bool started() {
        std::lock_guard guard(mutex_);
        return started_;
    }

    // These two are atomic because the run's thread and the test's thread touch them without
    // taking the mutex.
    std::atomic<bool> canceled{false};
    std::atomic<bool> returned{false};
    std::int64_t pages = 0;
    // Must be set before the run is finished. Left empty, endLine() answers an empty string, which
    // is why the tests that don't set it see no line about a printed end.
    std::function<std::string()> lastLine; // the run's last line, held back for the driver

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool started_ = false;
    std::optional<JobState> end_;
};

// One driver on a temporary home, with the loop and the clock in the test's hands: no timer is due
// until the test advances the clock, and posted work waits until the test runs the loop. Runs
// block on threads of their own, so tests meet them through started(), within() and settle().
// `dir` is declared first and so destroyed last, after the driver that writes into it.
struct DriverFixture : ::testing::Test {
    test::TempDir dir;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(0, 1'700'000'000'000);
    ClockOverride clockOverride{clock};
    std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>(clock);
    std::shared_ptr<Defaults> defaults = std::make_shared<Defaults>(dir / "defaults.json");
    // Holds the latest run for an id; printing the same job again puts a new run in its place. An
    // ended run still answers started() with true, so a test must erase the old entry before it
    // waits for the next run of that id.
    std::map<std::string, std::shared_ptr<HeldRun>> runs; // by job id
    // Read through the hook each time the driver asks, so a test can plug a printer in or out
    // after start().
    std::vector<std::string> cable;
    std::unique_ptr<Driver> driver;
    test::LogCapture* capture = nullptr;
    // start() copies it into the options, so a value set later does not reach a driver that is
    // already built.
    std::function<void(std::string_view)> runStep; // the driver's hook, when set before start()

    void SetUp() override { MainActor::install(loop); }
    // The order matters. Runs are finished first so that none is left blocked in its wait when the
    // driver goes, even after a failed assertion cut the test short. What the driver and the runs
    // still posted is then run off, and the loop is uninstalled last, since that work needs it.
    void TearDown() override {
        for (auto& [id, run] : runs)
            run->finish(JobState::failed);
        driver.reset();
        loop->runUntilIdle();
        MainActor::install(nullptr);
    }

    // Calling it again on the same `dir` plays the next start of the app, because the home folder
    // keeps the history and the documents. Reset the driver first: the assignment builds the new
    // driver before it destroys the old one, and two would then work on one home.
    void start() {
        Driver::Options options;
        options.home = dir / "home";
        options.defaults = defaults;
        options.clock = clock;
        options.installLog = false; // the tests' LogCapture keeps the lines
        options.hooks.makeRun = [this](const std::shared_ptr<JobRecord>& job, const std::string&,
                                       const std::string&) {
            auto run = std::make_shared<HeldRun>();
            runs[job->id()] = run;
            return run;
        };
        options.hooks.cableSerials = [this] { return cable; };
        options.hooks.runStep = runStep;
        options.hooks.interfaces = [] { return std::vector<NetInterface>{}; }; // no sweep
        driver = std::make_unique<Driver>(std::move(options));
    }

    // Writes into a folder outside the driver's home, so a test can tell the source file from the
    // copy the driver files. The same name used twice means the same path.
    fs::path pdf(const std::string& name, int pages = 1) {
        auto file = dir / "in" / name;
        fs::create_directories(file.parent_path());
        test::writePdf(file, std::vector<test::PdfPage>(static_cast<std::size_t>(pages), test::PdfPage{}));
        return file;
    }

    // Without a serial the job goes to the printer chosen in the defaults, and fails if there is
    // none. The check is an EXPECT because gtest's ASSERT macros can't be used in a function that
    // returns a value; a refused job is therefore still returned.
    std::shared_ptr<JobRecord> queue(const std::string& id, std::optional<std::string> serial,
                                     int pages = 1) {
        auto job = std::make_shared<JobRecord>(id, "doc " + id, clock->wallMs());
        EXPECT_TRUE(driver->enqueue(job, JobDoc(std::string(JobDoc::pdf), {pdf(id + ".pdf", pages).string()}),
                                    serial, false));
        return job;
    }

    // Runs the main actor until the job's run has started.
    std::shared_ptr<HeldRun> started(const std::string& id) {
        // Looks with contains() first, since operator[] on a missing id would add a null run.
        // There is no deadline here, so a run that does not start leaves the test waiting; use
        // within() where that is the question.
        loop->runUntil([&] { return runs.contains(id) && runs[id]->started(); });
        return runs[id];
    }
    // Runs the main actor until `done` holds, for at most 20 s of real time; false when it did not.
    bool within(const std::function<bool()>& done) {
        // Measured on the real steady clock because the manual one stands still while a run's
        // thread works. `done` is asked once more at the end, so the answer tells whether the
        // condition holds and not why the loop stopped; a condition that has become true must
        // therefore stay true.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        loop->runUntil([&] { return done() || std::chrono::steady_clock::now() > until; });
        return done();
    }
    // Runs the main actor until the job has ended and its end was handled.
    void settle(const std::shared_ptr<JobRecord>& job) {
        // Both halves are needed. The run's thread sets the final state first, and the driver lets
        // go of the job later, on the main actor. With the state alone, a test could look before
        // the documents, the history and the log are up to date.
        loop->runUntil([&] { return job->isTerminal() && !driver->isRunning(job->id()); });
        loop->runUntilIdle();
    }
};

} // namespace

TEST_F(DriverFixture, SpooledDocumentIsFiledQueuedAndPrinted) {
    test::LogCapture log;
    defaults->set("printerSerial", "aabbccddeeff");
    start();
    // The name has 52 characters, of which filing keeps the last 40: "spool-012345" is cut from
    // the front and the file becomes "d0-6789abcdef...6789.pdf". Cutting at the front saves the
    // extension.
    const std::string name = "spool-0123456789abcdef0123456789abcdef0123456789.pdf";
    const auto file = pdf(name, 3);
    // The title carries an escape character, which must reach the log as visible text and not as a
    // terminal code. The spooled USB route is the old printer entry: such a job is filed as wifi
    // with the route left open, whereas a test sheet asked for over USB keeps USB.
    SpoolWire::Header header{SpoolWire::Route::usb, "Report\x1b[31m", "ann", 2, "17", 1234, {}, {}};
    const auto id = driver->take(header, file);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->size(), 24u);
    auto job = driver->store().get(*id);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->route(), "wifi");
    EXPECT_TRUE(job->autoRoute());
    // The default was stored in lower case. The job carries the upper-case form, so both spellings
    // lead to one queue.
    EXPECT_EQ(job->printerSerial(), serialA);
    const auto filed = job->doc()->files.at(0);
    EXPECT_FALSE(fs::exists(file)) << "moved into the job's folder";
    EXPECT_TRUE(fs::exists(filed));
    EXPECT_EQ(fs::path(filed).filename().string(), "d0-" + name.substr(name.size() - 40));
    EXPECT_TRUE(fs::path(filed).parent_path().filename().string().starts_with(*id + "-"));
    // The backend is answered as soon as the job is stored: tidying, publishing and queueing
    // come after, on the main actor.
    EXPECT_TRUE(driver->jobs().empty());
    EXPECT_TRUE(driver->queueKeys().empty());
    EXPECT_TRUE(log.starting("I job " + *id + ": queued").empty());
    loop->runUntilIdle();
    EXPECT_EQ(driver->jobs().size(), 1u);
    // A queue's key is the printer's serial and the route, here "auto" because the driver may
    // choose it. A job without a printer has nothing before the bar.
    EXPECT_EQ(driver->queueKeys(), std::vector<std::string>{std::string(serialA) + "|auto"});

    auto run = started(*id);
    // The page source already counts the copies, so a run needs no multiplication of its own.
    EXPECT_EQ(run->pages, 6) << "3 pages, 2 copies";
    EXPECT_TRUE(driver->printing(serialA));
    // "other" is the job id to leave out. No job has it, so the printing job itself is counted,
    // and it must drop out again once it has ended.
    EXPECT_EQ(driver->backlog()->items(serialA, "other", "").size(), 1u);
    run->finish(JobState::printed);
    settle(job);
    EXPECT_EQ(job->state(), JobState::printed);
    EXPECT_FALSE(job->doc()) << "a printed job's documents go";
    EXPECT_FALSE(fs::exists(filed));
    EXPECT_FALSE(driver->printing(serialA));
    EXPECT_TRUE(driver->backlog()->items(serialA, "other", "").empty());
    EXPECT_EQ(log.starting("I job " + *id + ":"),
              (std::vector<std::string>{
                  "I job " + *id +
                      ": from the Linux printer KEL VANTREL - USB (old) (CUPS job 17, 1234 B, 2 copies)",
                  "I job " + *id + ": queued Report\\u{1b}[31m (wifi, printer AABBCCDDEEFF) x2 copies"}));
    // The store has the final record on disk.
    JobStore::Options again;
    // A second store reads the file while the driver is still up, so the answer comes from disk
    // and not from the driver's memory.
    again.file = dir / "home" / (std::string("jobs") + ".jsonl");
    EXPECT_EQ(JobStore(again).get(*id)->state(), JobState::printed);
    // No line ever stored the job as printed while it still had its documents.
    std::ifstream lines(*again.file);
    // The history can hold several lines for one job, so each line is checked and not just the
    // last record. A printed line that still named documents would let a restart find a finished
    // job pointing at files that are about to go.
    int printedLines = 0;
    for (std::string line; std::getline(lines, line);) {
        const auto json = tryParseJson(line);
        const auto stored = json ? JobStore::fromJson(*json) : nullptr;
        if (stored && stored->id() == *id && stored->state() == JobState::printed) {
            ++printedLines;
            EXPECT_FALSE(stored->doc()) << line;
        }
    }
    EXPECT_EQ(printedLines, 1);
}

TEST_F(DriverFixture, APrintedJobsEndIsOnDiskBeforeItsDocumentGoes) {
    // What a crash at that moment would leave: the history file as it is, the documents as they are.
    const fs::path history = dir / "home" / (std::string("jobs") + ".jsonl");
    std::optional<JobState> storedThen;
    bool documentThen = false;
    std::string filed;
    // The hook looks at the disk from inside the driver's handling of the end, at the step called
    // "ended". Lines are read to the end of the file and the last one for the job counts. `filed`
    // is captured by reference and filled in below, before the run is finished, so it is set by
    // the time this step comes.
    runStep = [&](std::string_view step) {
        if (step != "ended")
            return;
        std::ifstream lines(history);
        for (std::string line; std::getline(lines, line);) {
            const auto json = tryParseJson(line);
            if (const auto stored = json ? JobStore::fromJson(*json) : nullptr;
                stored && stored->id() == "end")
                storedThen = stored->state();
        }
        documentThen = fs::exists(filed);
    };
    defaults->set("printerSerial", "aabbccddeeff");
    start();
    auto job = queue("end", std::nullopt);
    filed = job->doc()->files.at(0);
    started("end")->finish(JobState::printed);
    settle(job);
    EXPECT_EQ(storedThen, JobState::printed);
    EXPECT_TRUE(documentThen) << "the document goes only after the end is stored";
    EXPECT_FALSE(fs::exists(filed));
}

TEST_F(DriverFixture, IntakeLinesAndFolderNames) {
    test::LogCapture log;
    start();
    SpoolWire::Header header{SpoolWire::Route::wifi, "One", "ann", 1, "5", 10, {}, {}};
    const auto id = driver->take(header, pdf("a.pdf"));
    ASSERT_TRUE(id);
    // take() stores the job and answers; the list and the queue follow once the loop runs. Without
    // this wait the checks below would find them empty.
    loop->runUntil([&] { return !driver->jobs().empty(); }); // queued once the backend has its answer
    EXPECT_TRUE(log.mentions(": from the Linux printer KEL VANTREL (CUPS job 5, 10 B, 1 copy)"));
    EXPECT_TRUE(log.mentions("I job " + *id + ": queued One (wifi, printer not chosen)"));
    EXPECT_EQ(driver->queueKeys(), std::vector<std::string>{"|auto"});

    // 64 characters long, so filing keeps 36 of the n's and ".pdf", again 40 in all. The second
    // file's name is short and stays whole behind its own "d1-" prefix.
    const auto name = std::string(60, 'n') + ".pdf";
    std::ofstream(dir / name) << "x";
    std::ofstream(dir / "second.png") << "y";
    struct Row {
        std::string id, prefix;
    };
    // How a folder name comes from a job id: the slash, the colon and the space go from "12/34: x"
    // and leave "1234x"; an id with nothing left becomes "job"; 50 characters are cut to 40;
    // letters outside ASCII stay. The clock's time is added behind it, and it doesn't move in this
    // loop, so the prefix alone keeps the four folders apart.
    for (const Row& row : {Row{"12/34: x", "1234x"}, Row{"/:. ", "job"},
                           Row{std::string(50, 'q'), std::string(40, 'q')}, Row{"ab-ü字", "ab-ü字"}}) {
        auto doc = driver->keep(
            row.id,
            JobDoc(std::string(JobDoc::images), {(dir / name).string(), (dir / "second.png").string()}),
            true);
        const fs::path first = doc.files.at(0);
        EXPECT_EQ(first.parent_path().filename().string(), row.prefix + "-" + std::to_string(clock->wallMs()))
            << row.id;
        EXPECT_EQ(first.filename().string(), "d0-" + name.substr(name.size() - 40));
        EXPECT_EQ(fs::path(doc.files.at(1)).filename().string(), "d1-second.png");
        EXPECT_TRUE(fs::exists(dir / name)) << "copied, not moved";
    }
}

TEST_F(DriverFixture, HeldPrinterWaitsAndOtherPrintersPrint) {
    test::LogCapture log;
    start();
    // Two spellings of one printer. The second hold changes nothing and logs nothing, and one
    // release further down ends it: a hold is on or off, unlike the counted pauses of intake.
    driver->holdForFirmware("aabbccddeeff", true);
    driver->holdForFirmware(serialA, true);
    EXPECT_EQ(log.starting("I firmware:").size(), 1u);
    auto held = queue("held", std::string(serialA));
    auto later = queue("later", std::string(serialA));
    EXPECT_EQ(held->messageKey(), "job.fwneeded");
    EXPECT_TRUE(log.mentions(
        "queued doc held (wifi, printer AABBCCDDEEFF) - waits for the printer's firmware update"));
    // The two questions differ on purpose here: jobs that wait just for a firmware update are
    // unfinished, so they are active, but they don't make the driver busy.
    EXPECT_FALSE(driver->jobsBusy()) << "only jobs waiting for an update";
    EXPECT_TRUE(driver->jobsActive());
    auto other = queue("other", std::string(serialB));

    started("other")->finish(JobState::printed);
    loop->runUntil([&] { return other->isTerminal(); });
    // The other printer's job has ended and time has passed, so the held printer had its chance to
    // start something. Checking straight away would prove little.
    clock->advance(1000);
    loop->runUntilIdle();
    EXPECT_FALSE(runs.contains("held"));
    EXPECT_FALSE(runs.contains("later"));

    // The release clears the waiting message at once, but the queue's head is looked at again
    // after the recheck time. The manual clock has to be moved for that, or started() would wait
    // in vain.
    driver->holdForFirmware(serialA, false);
    EXPECT_EQ(held->messageKey(), "");
    clock->advance(Driver::recheckMs);
    started("held")->finish(JobState::printed);
    started("later")->finish(JobState::printed);
    settle(later);
    EXPECT_EQ(held->state(), JobState::printed);
}

TEST_F(DriverFixture, PausesAndIntakeBlockTheHead) {
    start();
    // Pauses are counted per printer: two pauses and one resume leave one, and the job stays put.
    // The clock is moved by the recheck time before each check, so the queue really looked again
    // and was still blocked.
    driver->pauseIntake(serialA);
    driver->pauseIntake(serialA);
    auto job = queue("one", std::string(serialA));
    loop->runUntilIdle();
    driver->resumeIntake(serialA);
    clock->advance(Driver::recheckMs);
    loop->runUntilIdle();
    EXPECT_FALSE(runs.contains("one")) << "two pauses need two resumes";
    // The general pause is set before the printer's last one is lifted, so there is no moment in
    // which the job could start. From then on it alone holds the job back. The resume too many
    // must not count as credit against it.
    driver->intake().pause();
    driver->resumeIntake(serialA);
    driver->resumeIntake(serialA); // one too many: no entry left behind
    clock->advance(Driver::recheckMs);
    loop->runUntilIdle();
    EXPECT_FALSE(runs.contains("one"));
    driver->intake().resume();
    clock->advance(Driver::recheckMs);
    started("one")->finish(JobState::printed);
    settle(job);
}

TEST_F(DriverFixture, JobsThatCannotRun) {
    test::LogCapture log;
    start();
    // No serial is given and none is chosen in the defaults yet, so the job is accepted and then
    // fails without a printer. The default set afterwards serves the two jobs below.
    auto unbound = queue("unbound", std::nullopt);
    settle(unbound);
    EXPECT_EQ(unbound->state(), JobState::failed);
    EXPECT_EQ(unbound->messageKey(), "job.noprinter");

    defaults->set("printerSerial", serialB);
    auto gone = std::make_shared<JobRecord>("gone", "gone", clock->wallMs());
    const auto file = pdf("gone.pdf");
    ASSERT_TRUE(
        driver->enqueue(gone, JobDoc(std::string(JobDoc::pdf), {file.string()}), std::nullopt, false));
    // The driver's filed copy is removed, not the source, and before the loop runs. The job was
    // therefore accepted in order, and the loss shows when its turn comes.
    fs::remove(gone->doc()->files.at(0));
    settle(gone);
    EXPECT_EQ(gone->messageKey(), "job.filemissing");

    auto damaged = std::make_shared<JobRecord>("damaged", "damaged", clock->wallMs());
    // The stream is a temporary, destroyed at the end of the statement, so the file is written and
    // closed before the driver reads it. The header looks right and the rest does not, so the job
    // is accepted and fails on opening. The folder exists because pdf() made it above.
    std::ofstream(dir / "in" / "bad.pdf") << "%PDF-1.4 garbage";
    ASSERT_TRUE(driver->enqueue(
        damaged, JobDoc(std::string(JobDoc::pdf), {(dir / "in" / "bad.pdf").string()}), std::nullopt, false));
    settle(damaged);
    EXPECT_EQ(damaged->messageKey(), "job.unreadable");
    EXPECT_EQ(damaged->message(), "not a readable PDF");
    EXPECT_TRUE(log.mentions("E job damaged: could not open the document: not a readable PDF"));
    EXPECT_TRUE(fs::exists(damaged->doc()->files.at(0))) << "a failed job keeps its document";
    // A run object may have been made for such a job, so the check is that none was started, not
    // that the map is empty.
    for (const auto& [id, run] : runs)
        EXPECT_FALSE(run->started()) << id;
    // Each end is in the log once, with its result.
    EXPECT_EQ(log.starting("I job unbound: failed"),
              std::vector<std::string>{"I job unbound: failed - job.noprinter"});
    EXPECT_EQ(log.starting("I job gone: failed"),
              std::vector<std::string>{"I job gone: failed - job.filemissing"});
    EXPECT_EQ(log.starting("I job damaged:").size(), 1u) << "queued; its end is the error line";
}

TEST_F(DriverFixture, CancelWaitingAndRunningJobs) {
    test::LogCapture log;
    start();
    driver->holdForFirmware(serialB, true);
    auto waiting = queue("waiting", std::string(serialB));
    // With no run to stop, the job is canceled within the call, before the loop turns. Its place
    // in the queue goes later, when the queue is looked at again, hence the clock step before the
    // keys are checked.
    driver->cancel("waiting");
    EXPECT_EQ(waiting->state(), JobState::canceled);
    EXPECT_EQ(waiting->messageKey(), "job.canceled");
    EXPECT_TRUE(log.mentions("I job waiting: cancel requested (not started - canceled)"));
    clock->advance(Driver::recheckMs);
    loop->runUntilIdle();
    EXPECT_TRUE(driver->queueKeys().empty()) << "the canceled head is gone from its queue";

    struct Row {
        SpoolWire::Route route;
        const char* how;
    };
    defaults->set("printerSerial", serialA);
    // The route decides just the wording of the log line; the cancel itself must go the same way
    // for both.
    for (const Row& row :
         {Row{SpoolWire::Route::wifi, "in flight"}, Row{SpoolWire::Route::usb, "USB, in flight"}}) {
        SCOPED_TRACE(row.how);
        const auto id = driver->printTestSheet(row.route);
        ASSERT_TRUE(id);
        // A test sheet's id is "t" and the clock's time, so without this step the second row's
        // sheet would get the id of the first.
        clock->advance(1);
        auto running = driver->store().get(*id);
        auto run = started(*id);
        // Canceling a started job takes two steps: the call marks it as canceling and asks the run
        // to stop, and the canceled state comes from the run's own end. So the key is checked here
        // and the state after settle().
        driver->cancel(*id);
        EXPECT_EQ(running->messageKey(), "job.canceling");
        settle(running);
        EXPECT_TRUE(run->canceled);
        EXPECT_EQ(running->state(), JobState::canceled);
        EXPECT_EQ(log.starting("I job " + *id + ": cancel"),
                  std::vector<std::string>{"I job " + *id + ": cancel requested (" + row.how + ")"});

        // The count before and after shows that a second cancel adds no line, whatever the first
        // had logged.
        const auto lines = log.starting("I job " + *id).size();
        driver->cancel(*id);
        EXPECT_EQ(log.starting("I job " + *id).size(), lines) << "a finished job: nothing";
    }

    // The end of a run that has reached its final state but is not handled yet keeps its key.
    auto ending = queue("ending", std::string(serialA)); // serialB is held
    auto run = started("ending");
    run->finish(JobState::printed);
    // Waits for the run and not for the driver: the final state is set, while the driver may still
    // count the job as running. A cancel at this point must go by the state, or a printed job
    // would be shown as canceling.
    loop->runUntil([&] { return run->returned.load(); });
    driver->cancel("ending");
    settle(ending);
    EXPECT_EQ(ending->state(), JobState::printed);
    EXPECT_NE(ending->messageKey(), "job.canceling");
    EXPECT_FALSE(log.mentions("I job ending: cancel requested"));
}

TEST_F(DriverFixture, GoingWhileAJobRunsCancelsItsRunWaitsForItAndKeepsTheJobForTheNextStart) {
    test::LogCapture log;
    start();
    auto job = queue("interrupted", std::string(serialA));
    auto run = started("interrupted");
    loop->runUntilIdle();
    // Destroying the driver cancels the run and waits until its thread has returned. HeldRun then
    // marks the job canceled, yet the job must be found unfinished at the next start, because no
    // user asked for that cancel.
    driver.reset(); // the app ends with a job printing
    EXPECT_TRUE(run->canceled);
    EXPECT_TRUE(run->returned) << "the run's thread was waited for";
    // The ended run has to leave the map, or started() below would hand it back instead of the run
    // the new driver makes.
    runs.clear();
    MainActor::install(nullptr); // what the run posted last goes nowhere
    // A fresh loop on the same clock, so work left over from the old driver can't run in the new
    // one's life. It is swapped while no driver exists.
    loop = std::make_shared<RunLoop>(clock);
    MainActor::install(loop);

    start();
    EXPECT_TRUE(log.mentions("I jobs: 1 unfinished job(s) from before - printed again"));
    started("interrupted")->finish(JobState::printed);
    settle(driver->store().get("interrupted"));
    EXPECT_EQ(driver->store().get("interrupted")->state(), JobState::printed);
}

// A stop (quit, logout, SIGTERM) lets a printing run end and stores that end before the run's
// last line is logged; a waiting run it cancels at once, and no run starts any more: the jobs it
// did not print wait for the next start, which prints them and nothing that printed.
TEST_F(DriverFixture, AStopLetsThePrintingRunEndAndStoresEveryEndBeforeItsLine) {
    test::LogCapture log;
    start();
    const fs::path history = dir / "home" / (std::string("jobs") + ".jsonl");
    auto printing = queue("printing", std::string(serialA));
    // Shares its printer with the job that is printing and so waits without a run. That is why the
    // stop speaks of two running jobs though three are queued.
    auto behind = queue("behind", std::string(serialA));
    auto waiting = queue("waiting", std::string(serialB));
    const auto printingRun = started("printing");
    const auto waitingRun = started("waiting");
    // HeldRun reports printing as soon as it starts, so the test puts the job back by hand. The
    // stop tells a waiting run from a printing one by the job's state.
    waiting->setState(JobState::queued); // as a run that waits for its printer
    waiting->setMessageKey("job.waitprinter");
    std::optional<JobState> storedAtLine;
    // Called when the driver asks for the run's last line, and reads the history file at that
    // moment. If the end were not stored yet, it would find the older state.
    printingRun->lastLine = [&] {
        storedAtLine = test::storedJobs(history).at("printing")->state();
        return "job printing: printed - 1 page(s) printed";
    };

    // The answer is a future that the driver fulfils from the main actor. The test therefore polls
    // it with a zero wait inside within(); a blocking wait would stop the very loop that has to
    // make it ready.
    auto stopped = driver->stopPrinting();
    ASSERT_TRUE(within([&] { return !driver->isRunning("waiting"); })) << "its end handled";
    EXPECT_TRUE(waitingRun->canceled) << "a run that waits is cancelled at once";
    EXPECT_FALSE(printingRun->canceled);
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the printing run goes on";
    EXPECT_TRUE(log.mentions("I stop: 2 job(s) running - waiting for their end, at most 10 s"));
    EXPECT_TRUE(log.mentions("I job waiting: cut short by the stop - printed again at the next start"));
    // The cancelled run ended the job as canceled, but what is stored is queued: a cut made by the
    // stop is not an end, so the next start can pick the job up.
    EXPECT_EQ(test::storedJobs(history).at("waiting")->state(), JobState::queued);

    printingRun->finish(JobState::printed);
    ASSERT_TRUE(
        within([&] { return stopped.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(storedAtLine, JobState::printed) << "the line is logged once the end is on disk";
    EXPECT_TRUE(log.mentions("I job printing: printed - 1 page(s) printed"));
    EXPECT_EQ(test::storedJobs(history).at("printing")->state(), JobState::printed);
    // Moves past the stop's limit and lets the loop go idle, so a timer still pending would have
    // had its chance to start the job behind.
    clock->advance(Driver::stopLimitMs);
    loop->runUntilIdle();
    EXPECT_FALSE(runs.contains("behind")) << "no run starts once the stop began";
    EXPECT_FALSE(behind->isTerminal());

    driver.reset();
    runs.clear();
    start();
    // The two are "behind", which never had a run, and "waiting", whose run was cancelled. The
    // printed job is not counted and must get no run.
    EXPECT_TRUE(log.mentions("I jobs: 2 unfinished job(s) from before - printed again"));
    started("behind")->finish(JobState::printed);
    started("waiting")->finish(JobState::printed);
    settle(driver->store().get("waiting"));
    EXPECT_FALSE(runs.contains("printing"));
}

// A run still printing when the stop's limit is up is cancelled; the job it cut short keeps the
// pages the printer confirmed and waits for the next start, unless the user canceled it.
TEST_F(DriverFixture, AStopCancelsAtItsLimitWhatStillPrints) {
    // What decides the end is who cancelled and how much is confirmed: 1 of 2 pages waits for the
    // next start, 2 of 2 counts as printed although the run was cut, and a user's cancel stays
    // canceled.
    struct Row {
        const char* what;
        int confirmed; // of 2 pages
        bool userCancels;
        std::optional<JobState> endedAs; // as the next start finds it; none: printed again
    } rows[] = {
        {"one page of two confirmed", 1, false, std::nullopt},
        {"every page confirmed", 2, false, JobState::printed},
        {"canceled by the user during the stop", 1, true, JobState::canceled},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        test::LogCapture log;
        start();
        auto job = queue("long", std::string(serialA), 2);
        const auto run = started("long");
        // HeldRun fills in printed pages just for a printed end, so the test plays the printer's
        // confirmations here.
        job->setPages(2);
        job->setPagesPrinted(row.confirmed);

        auto stopped = driver->stopPrinting();
        loop->runUntilIdle();
        if (row.userCancels) {
            driver->cancel("long");
            ASSERT_TRUE(test::eventually([&] { return run->canceled.load(); }));
        }
        // One millisecond short of the limit, then exactly on it, so both sides of the boundary
        // are checked. In the user's case the run has already been cancelled by then, and the
        // limit finds nothing left to cancel and logs nothing.
        clock->advance(Driver::stopLimitMs - 1);
        loop->runUntilIdle();
        EXPECT_EQ(run->canceled.load(), row.userCancels) << "the limit is not up yet";
        clock->advance(1);
        ASSERT_TRUE(
            within([&] { return stopped.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        EXPECT_TRUE(run->canceled);
        EXPECT_EQ(log.mentions("I stop: 1 job(s) still running after 10 s - canceled"), !row.userCancels);

        driver.reset();
        runs.clear();
        start();
        // The log capture spans both starts of a row. The first start has an empty home and finds
        // no jobs, so this line can come from the second alone.
        EXPECT_EQ(log.mentions("I jobs: 1 unfinished job(s) from before - printed again"), !row.endedAs);
        if (row.endedAs) {
            EXPECT_EQ(driver->store().get("long")->state(), *row.endedAs);
        } else {
            ASSERT_TRUE(within([&] { return runs.contains("long") && runs["long"]->started(); }));
            runs["long"]->finish(JobState::failed);
        }
        loop->runUntilIdle();
        EXPECT_EQ(runs.contains("long"), !row.endedAs);
        driver.reset();
        runs.clear();
        // Removes history and documents, so the next row begins with an empty home and can use the
        // id "long" again.
        fs::remove_all(dir / "home");
    }
}

// A run that printed just as the driver went (its end not yet back on the main actor) is
// stored printed by the driver as it goes, and the next start does not print it again.
TEST_F(DriverFixture, AnEndLeftAsTheDriverGoesIsStoredAllTheSame) {
    start();
    queue("last", std::string(serialA));
    const auto run = started("last");
    run->finish(JobState::printed);
    // Waits without turning the loop, as settle() would, so the end is known to the run and to the
    // job but not yet handled by the driver. Destroying the driver in this state is the case under
    // test.
    ASSERT_TRUE(test::eventually([&] { return run->returned.load(); }));
    driver.reset(); // before the main actor handled the run's end
    runs.clear();
    start();
    loop->runUntilIdle();
    EXPECT_EQ(driver->store().get("last")->state(), JobState::printed);
    EXPECT_FALSE(runs.contains("last"));
}

TEST_F(DriverFixture, RetryDismissAndLostSheets) {
    test::LogCapture log;
    start();
    auto job = queue("failing", std::string(serialA), 8);
    started("failing")->finish(JobState::failed);
    settle(job);
    // Page numbers count from 1 here and from 0 in a document. Pages 3 and 4 are the two sides of
    // one sheet and become a two-sided job with pages 2 and 3; page 7, lost three times, becomes a
    // one-sided job with page 6 and 3 copies.
    job->setReprint(std::vector<std::int64_t>{3, 4, 7, 7, 7});
    ASSERT_TRUE(driver->printLostSheets("failing"));
    // The old job counts as dismissed but keeps its document, unlike the plain dismiss further
    // down, which drops it.
    EXPECT_EQ(job->state(), JobState::canceled);
    EXPECT_EQ(job->messageKey(), "job.dismissed");
    EXPECT_TRUE(job->doc()) << "kept";
    const auto jobs = driver->jobs();
    std::vector<std::shared_ptr<JobRecord>> fresh;
    for (const auto& j : jobs) {
        if (j->id() != "failing")
            fresh.push_back(j);
    }
    ASSERT_EQ(fresh.size(), 2u);
    EXPECT_EQ(fresh[0]->doc()->pages, (std::vector<std::int64_t>{2, 3}));
    EXPECT_TRUE(fresh[0]->doc()->duplex);
    EXPECT_EQ(fresh[1]->doc()->pages, (std::vector<std::int64_t>{6}));
    EXPECT_EQ(fresh[1]->doc()->copies, 3);
    EXPECT_FALSE(fresh[1]->doc()->duplex);
    EXPECT_TRUE(log.mentions("I job failing: the lost sheets (pages 3,4,7,7,7) printed again as " +
                             fresh[0]->id() + ", " + fresh[1]->id()));

    auto second = queue("second", std::string(serialB));
    started("second")->finish(JobState::failed);
    settle(second);
    driver->retry("second");
    EXPECT_EQ(second->state(), JobState::queued);
    EXPECT_TRUE(log.mentions("I job second: print again"));
    // The first run still answers started() with true, so without this the next line would get the
    // old run back and the retry would not be tested.
    runs.erase("second");
    started("second")->finish(JobState::failed);
    settle(second);
    driver->dismiss("second", false);
    EXPECT_EQ(second->messageKey(), "job.dismissed");
    EXPECT_FALSE(second->doc());
    // The new jobs share one printer, so the second gets its run after the first has been
    // finished; they have to be ended in list order.
    for (const auto& j : fresh) {
        started(j->id())->finish(JobState::printed);
        settle(j);
    }
}

TEST_F(DriverFixture, ChangesArePersistedOnlyWhenTheSignatureChanges) {
    start();
    auto job = queue("watched", std::string(serialA));
    int calls = 0;
    const Connection watching =
        driver->onJobChanged.connect([&](const std::shared_ptr<JobRecord>&) { ++calls; });
    auto run = started("watched");
    loop->runUntilIdle();
    // The start of the run tells its own changes. They are let through first and the count is
    // reset, so what follows counts just the test's calls.
    calls = 0;
    driver->jobChanged();
    driver->jobChanged();
    EXPECT_EQ(calls, 0);
    job->setPagesSent(5);
    driver->jobChanged();
    EXPECT_EQ(calls, 0) << "pages sent alone is no change";
    // The message is part of what is compared, so the first call reports it; the second finds the
    // same values as last time and stays silent. Pages sent change too often to be worth a record
    // each.
    job->setMessage("warming up");
    driver->jobChanged();
    driver->jobChanged();
    EXPECT_EQ(calls, 1);
    run->finish(JobState::printed);
    settle(job);
}

TEST_F(DriverFixture, UnfinishedJobsResumeOldestFirstAtStart) {
    {
        test::LogCapture log;
        start();
        driver->holdForFirmware(serialA, true);
        const std::int64_t base = clock->wallMs();
        // Queued as ten, nine, nine-thirty, with creation times 60, 0 and 30 minutes after `base`.
        // The order at the next start must come from those times and not from the order of
        // queueing.
        for (auto [id, offset] : {std::pair{"ten", 60}, {"nine", 0}, {"nine-thirty", 30}}) {
            auto job = std::make_shared<JobRecord>(id, id, base + offset * 60'000);
            ASSERT_TRUE(driver->enqueue(
                job, JobDoc(std::string(JobDoc::pdf), {pdf(std::string(id) + ".pdf").string()}),
                std::string(serialA), false));
        }
        loop->runUntilIdle();
        // The firmware hold goes with the driver: the jobs below print after the restart without a
        // release.
        driver.reset(); // the app ends (as if killed) with three jobs waiting
        loop->runUntilIdle();
    }
    test::LogCapture log;
    std::vector<std::string> order;
    start();
    EXPECT_EQ(log.starting("I jobs:"),
              std::vector<std::string>{"I jobs: 3 unfinished job(s) from before - printed again"});
    const auto lines = log.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(lines.back().starts_with("I start (Linux ")) << lines.back();
    EXPECT_TRUE(lines.back().ends_with(std::string(", app ") + appVersion + ", printer=)"));
    // The jobs share a printer, and a run holds it until it is finished. If another job came
    // first, started() would wait for a run stuck behind it, so reaching the end of this loop is
    // what proves the order.
    for (const char* id : {"nine", "nine-thirty", "ten"}) {
        auto run = started(id);
        order.push_back(id);
        run->finish(JobState::printed);
    }
    settle(driver->store().get("ten"));
    EXPECT_EQ(order, (std::vector<std::string>{"nine", "nine-thirty", "ten"}));
    for (const char* id : {"nine", "nine-thirty", "ten"})
        EXPECT_EQ(driver->store().get(id)->state(), JobState::printed);
}

TEST_F(DriverFixture, DuplicateIdsAreRefused) {
    test::LogCapture log;
    start();
    // Keeps the first job waiting, and so unfinished, while the second with the same id arrives.
    driver->holdForFirmware(serialA, true);
    queue("same", std::string(serialA));
    auto twin = std::make_shared<JobRecord>("same", "twin", clock->wallMs());
    const auto file = pdf("twin.pdf");
    EXPECT_FALSE(driver->enqueue(twin, JobDoc(std::string(JobDoc::pdf), {file.string()}),
                                 std::string(serialA), false));
    EXPECT_TRUE(log.mentions("W job same: a job with this id is still running - not queued twice"));
    // A refused job may have no document at all, and the made-up path then satisfies the check. If
    // it has one, its filed copy must not be left on disk.
    EXPECT_FALSE(fs::exists(twin->doc() ? twin->doc()->files.at(0) : "/nonexistent-file"));
}

TEST_F(DriverFixture, TestSheetGoesToTheChosenPrinter) {
    defaults->set("printerSerial", serialB);
    start();
    const auto id = driver->printTestSheet(SpoolWire::Route::usb);
    ASSERT_TRUE(id);
    // The id comes from the clock, so two sheets asked for in the same millisecond would share
    // one.
    EXPECT_EQ(*id, "t" + std::to_string(clock->wallMs()));
    auto job = driver->store().get(*id);
    EXPECT_EQ(job->route(), "usb");
    EXPECT_FALSE(job->autoRoute());
    EXPECT_EQ(job->printerSerial(), serialB);
    EXPECT_EQ(fs::path(job->doc()->files.at(0)).parent_path().parent_path(), dir / "home" / "jobs")
        << "in a folder of its own, as a spooled document";
    started(*id)->finish(JobState::printed);
    settle(job);
}

// The sheet is stored as a spooled document is: written whole, then filed and synced with its
// folders before the job is stored. Short and interrupted writes still give the whole sheet; on a
// full disk there is no job, and no part of a sheet anywhere.
TEST_F(DriverFixture, TheTestSheetIsStoredWholeOrNotAtAll) {
    defaults->set("printerSerial", serialB);
    start();
    const Bytes sheet = TestSheet::buildPdf();
    // Lists folders as well as files, so an empty folder left behind would show up too. Sorted
    // because directory iteration has no fixed order. A missing folder makes the iterator throw,
    // so the driver must have created it by the time this is called.
    const auto files = [&](const fs::path& folder) {
        std::vector<std::string> out;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            out.push_back(fs::relative(entry.path(), folder).string());
        std::sort(out.begin(), out.end());
        return out;
    };
    using Kind = test::WriteFaults::Kind;
    for (const auto& [kind, bytes, stored] : {std::tuple{Kind::shortWrites, std::size_t{7}, true},
                                              std::tuple{Kind::interrupted, std::size_t{0}, true},
                                              std::tuple{Kind::full, std::size_t{1000}, false}}) {
        SCOPED_TRACE(static_cast<int>(kind));
        clock->advance(1); // a test sheet's id is its time
        const auto before = files(dir / "home" / "jobs");
        test::LogCapture log;
        std::optional<std::string> id;
        {
            // The faults last just for this block, so the checks and the print below work on a
            // normal disk. Counting them makes sure the case was really met; a write that went
            // through undisturbed would prove nothing.
            test::WriteFaults faults(dir / "home", kind, bytes);
            id = driver->printTestSheet(SpoolWire::Route::wifi);
            EXPECT_GT(faults.faults(), 0u);
        }
        // Holds for each row: a whole sheet has been moved on to its job's folder, and a broken
        // one has been removed.
        EXPECT_TRUE(files(dir / "home" / "incoming").empty());
        if (!stored) {
            EXPECT_FALSE(id);
            EXPECT_EQ(files(dir / "home" / "jobs"), before);
            EXPECT_EQ(log.starting("E test sheet: "),
                      std::vector<std::string>{
                          "E test sheet: cannot write " + (dir / "home" / "incoming").string() +
                          "/testsheet-" + std::to_string(clock->wallMs()) + ".pdf: No space left on device"});
            continue;
        }
        ASSERT_TRUE(id);
        auto job = driver->store().get(*id);
        const fs::path doc = job->doc()->files.at(0);
        EXPECT_EQ(doc.parent_path().parent_path(), dir / "home" / "jobs");
        std::ifstream in(doc, std::ios::binary);
        EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), sheet);
        started(*id)->finish(JobState::printed);
        settle(job);
    }
}

// A picked document as the print-a-file window hands it over: private copies in a folder
// of their own under the app's picked folder.
FilePick picked(const fs::path& home, const std::string& name, int files = 1) {
    FilePick pick;
    pick.name = name;
    // `dir` marks the folder as the pick's own, which allows printFile() to remove it. A pick made
    // from a kept job leaves it unset.
    pick.dir = FilePicker::folder(home) / ("picked-" + name);
    fs::create_directories(*pick.dir);
    for (int i = 0; i < files; ++i) {
        const auto file = *pick.dir / (std::to_string(i) + "-" + name + ".pdf");
        test::writePdf(file, std::vector<test::PdfPage>(3, test::PdfPage{}));
        pick.files.push_back(file.string());
    }
    // Stays 3 however many files are made, so the log lines of the tests speak of 3 pages even for
    // two images.
    pick.pages = 3;
    return pick;
}

TEST_F(DriverFixture, PrintAFileToTwoPrintersGivesEachJobItsOwnCopy) {
    test::LogCapture log;
    start();
    const FilePick pick = picked(dir / "home", "minutes");
    PrintChoice choice;
    // Counted from 0, so the log shows them as pages 1 and 3. The 0 copies below are raised to 1;
    // the next test has 5000 lowered to 999.
    choice.pages = std::vector<std::int64_t>{0, 2};
    choice.copies = 0;
    choice.paper = Paper::a5;
    choice.turn = PageTurn::landscape;
    choice.options.duplex = true;
    choice.options.darkness = 2;
    choice.printers = {{serialA, "usb"}, {serialB, "wifi"}};
    ASSERT_TRUE(driver->printFile(pick, choice));

    // The jobs are listed as soon as printFile() returns, without a turn of the loop, and in the
    // order of the chosen printers.
    const auto& jobs = driver->jobs();
    ASSERT_EQ(jobs.size(), 2u);
    std::set<std::string> files;
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& job = jobs[i];
        EXPECT_EQ(job->name(), "minutes");
        EXPECT_EQ(job->route(), i == 0 ? "usb" : "wifi");
        EXPECT_FALSE(job->autoRoute());
        EXPECT_EQ(job->printerSerial(), i == 0 ? serialA : serialB);
        const auto doc = job->doc();
        ASSERT_TRUE(doc && doc->exists());
        EXPECT_EQ(doc->kind, "pdf");
        EXPECT_EQ(doc->pages, (std::vector<std::int64_t>{0, 2}));
        EXPECT_EQ(doc->copies, 1);
        EXPECT_EQ(doc->paper, "A5");
        EXPECT_EQ(doc->turn, "landscape");
        EXPECT_TRUE(doc->duplex);
        EXPECT_EQ(doc->options->darkness, 2);
        // A set, so two jobs that shared a file would leave one entry instead of two. Sharing
        // would be harmful: the first job to print removes its documents, and the other would find
        // its file missing.
        files.insert(doc->files.at(0));
    }
    EXPECT_EQ(files.size(), 2u) << "each job has a copy of its own";
    EXPECT_FALSE(fs::exists(*pick.dir)) << "the pick's folder is removed";
    EXPECT_TRUE(
        log.mentions("I job " + jobs[0]->id() +
                     ": print a file (pdf, 3 page(s), pages 1,3, A5, landscape, 2-sided, usb, printer "
                     "AABBCCDDEEFF)"));
    EXPECT_TRUE(log.mentions("I print a file: minutes to 2 printers (AABBCCDDEEFF, 112233445566)"));
}

TEST_F(DriverFixture, PrintAFileToOnePrinterTakesThePickedFilesOver) {
    test::LogCapture log;
    start();
    FilePick pick = picked(dir / "home", "photos", 2);
    pick.kind = std::string(JobDoc::images);
    PrintChoice choice;
    choice.copies = 5000;
    choice.printers = {{"aabbccddeeff", "wifi"}};
    ASSERT_TRUE(driver->printFile(pick, choice));
    ASSERT_EQ(driver->jobs().size(), 1u);
    const auto doc = driver->jobs()[0]->doc();
    ASSERT_TRUE(doc && doc->exists());
    EXPECT_EQ(doc->kind, "images");
    EXPECT_EQ(doc->files.size(), 2u);
    EXPECT_EQ(doc->copies, 999);
    EXPECT_FALSE(doc->turn) << "automatic";
    EXPECT_FALSE(doc->paper) << "own size";
    // With one printer the picked files can be moved; with several, each job needs a copy, and the
    // pick's folder goes afterwards.
    EXPECT_FALSE(fs::exists(pick.files[0])) << "moved into the job's folder";
    EXPECT_TRUE(fs::exists(*pick.dir)) << "the folder is left alone";
    EXPECT_TRUE(log.mentions("I job " + driver->jobs()[0]->id() +
                             ": print a file (images, 3 page(s), own size, wifi, printer aabbccddeeff)"));

    // An Office document's laid-out PDF is copied; the pick's folder goes.
    FilePick word = picked(dir / "home", "letter");
    PrintChoice office;
    office.officePdf = dir / "layout.pdf";
    test::writePdf(*office.officePdf, {test::PdfPage{}});
    // The layout already has its orientation, so the choice is dropped instead of turning the
    // pages a second time. The page count in the log is the pick's 3, although this layout has one
    // page.
    office.turn = PageTurn::portrait;
    office.printers = {{serialB, "wifi"}};
    ASSERT_TRUE(driver->printFile(word, office));
    const auto laid = driver->jobs().back()->doc();
    EXPECT_EQ(laid->files.size(), 1u);
    EXPECT_NE(laid->files[0], office.officePdf->string());
    EXPECT_FALSE(laid->turn) << "the layout fixed the orientation";
    EXPECT_TRUE(fs::exists(*office.officePdf));
    EXPECT_FALSE(fs::exists(*word.dir));
    EXPECT_TRUE(log.mentions("I job " + driver->jobs().back()->id() +
                             ": print a file (office pdf, 3 page(s), own size, wifi, printer 112233445566)"));
}

TEST_F(DriverFixture, PrintAFileThatQueuesNothingAnswersFalse) {
    start();
    FilePick pick = picked(dir / "home", "gone");
    PrintChoice choice;
    // With no printer chosen the pick is left untouched, so the same pick can be tried again, as
    // it is below.
    EXPECT_FALSE(driver->printFile(pick, choice)) << "no printer";
    EXPECT_TRUE(fs::exists(*pick.dir));
    // Removes the pick's one file, so the copy fails for both printers and not a single job is
    // queued.
    fs::remove(pick.files[0]);
    choice.printers = {{serialA, "wifi"}, {serialB, "wifi"}};
    EXPECT_FALSE(driver->printFile(pick, choice)) << "nothing to copy";
    EXPECT_TRUE(driver->jobs().empty());
}

TEST_F(DriverFixture, PrintingAKeptJobAgainDismissesTheOldOne) {
    test::LogCapture log;
    start();
    auto old = queue("old", std::string(serialA), 2);
    started("old")->finish(JobState::failed);
    settle(old);
    // Taken as a copy, because the old job has lost its document by the time the files are
    // checked.
    const auto kept = old->doc()->files;

    FilePick pick;
    pick.name = old->name();
    pick.files = kept;
    pick.pages = 2;
    // Ties the pick to the old job, which is dismissed once the new jobs are queued. No `dir` is
    // set, since the files lie in the old job's folder and are not the pick's to clear away.
    pick.again = old;
    PrintChoice choice;
    choice.printers = {{serialB, "wifi"}, {serialA, "wifi"}};
    ASSERT_TRUE(driver->printFile(pick, choice));
    ASSERT_EQ(driver->jobs().size(), 3u);
    EXPECT_EQ(old->state(), JobState::canceled);
    EXPECT_EQ(old->messageKey(), "job.dismissed");
    EXPECT_FALSE(old->doc());
    EXPECT_TRUE(fs::exists(kept[0])) << "the kept files are not the pick's to remove";
    // The old job is first in the list, and the new ones follow in the order of the chosen
    // printers, so the log names them the same way.
    const auto a = driver->jobs()[1]->id(), b = driver->jobs()[2]->id();
    EXPECT_TRUE(log.mentions("I print again: old goes to 112233445566, AABBCCDDEEFF as " + a + ", " + b));
}

TEST_F(DriverFixture, PrintAgainOnItsOwnPrinterOrOfferAnother) {
    struct Row {
        const char* name;
        std::string serial;
        bool onCable, keepFiles, answer;
        JobState after;
    };
    // printAgain() answers true when the user should be offered another printer, and leaves the
    // job as it was. It answers false both when it has queued the job again and when there is no
    // document left to print, so the job's state is checked as well.
    const Row rows[] = {
        {"out of reach, document kept", serialA, false, true, true, JobState::failed},
        {"on the cable", serialA, true, true, false, JobState::queued},
        {"no printer of its own", "", false, true, false, JobState::queued},
        {"out of reach, files gone", serialA, false, false, false, JobState::failed},
    };
    defaults->set("printerSerial", serialB);
    start();
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string id = "again" + std::to_string(n++);
        auto job = queue(id, row.serial);
        started(id)->finish(JobState::failed);
        settle(job);
        // Done after the job has failed, which keeps its document, so the record still names a
        // file that is no longer there.
        if (!row.keepFiles)
            fs::remove(job->doc()->files.at(0));
        // Given in lower case while the job's serial is in upper case, so finding the printer on
        // the cable must not depend on the spelling.
        cable = row.onCable ? std::vector<std::string>{"aabbccddeeff"} : std::vector<std::string>{};
        runs.erase(id);
        EXPECT_EQ(driver->printAgain(id), row.answer);
        EXPECT_EQ(job->state(), row.after);
        if (row.after == JobState::queued) {
            started(id)->finish(JobState::printed);
            settle(job);
        }
    }
    EXPECT_FALSE(driver->printAgain("unknown"));
}

TEST(DriverUserName, CutToSixtyCharacters) {
    EXPECT_EQ(Driver::makeUserName("ann", "desk"), "ann @ desk");
    std::string umlauts;
    for (int i = 0; i < 20; ++i)
        umlauts += "ü";
    // 40 a's, " @ " and 10 b's make 53 characters, which leaves room for 7 of the 20 umlauts. They
    // take two bytes each in UTF-8, so the result has 67 bytes: the limit counts characters, and
    // no letter is cut in half.
    const auto name = Driver::makeUserName(std::string(40, 'a'), std::string(10, 'b') + umlauts);
    EXPECT_EQ(name, std::string(40, 'a') + " @ " + std::string(10, 'b') + "üüüüüüü");
}

TEST(DriverBacklog, SixteenOtherUnfinishedJobsInDispatchOrder) {
    Backlog backlog;
    std::vector<std::shared_ptr<JobRecord>> jobs;
    for (int i = 0; i < 20; ++i) {
        auto job = std::make_shared<JobRecord>("j" + std::to_string(i), "j", 0);
        // The page count doubles as a label that tells the items apart. Job 3 has no printer and
        // counts for the one passed as chosen; job 5 is finished before it is added.
        job->setPrinterSerial(i == 3 ? "" : "aabbccddeeff");
        job->setPages(i);
        if (i == 5)
            job->setState(JobState::printed);
        jobs.push_back(job);
        backlog.add(job);
    }
    // Leaves out j0, the job that asks, and the printed j5. The first 16 of the rest are 1 to 4
    // and 6 to 17, so 18 and 19 fall off the end.
    const auto items = backlog.items(serialA, "j0", "AABBCCDDEEFF");
    ASSERT_EQ(items.size(), 16u);
    EXPECT_EQ(items.front().pages, 1);
    EXPECT_EQ(items[2].pages, 3) << "no printer: the chosen one";
    EXPECT_EQ(items[4].pages, 6) << "finished jobs are left out";
    EXPECT_EQ(items.back().pages, 17);
    // Adding a job again moves it to the back instead of listing it twice. The list now begins
    // with 2 and reaches 18, so j1 itself lies beyond the 16.
    backlog.add(jobs[1]);
    EXPECT_EQ(backlog.items(serialA, "j0", "AABBCCDDEEFF").front().pages, 2) << "dispatched again: last";
}
