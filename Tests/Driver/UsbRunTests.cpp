// The USB job run, row by row through its failure table and edge cases, on a ManualClock with
// the printer emulator behind the emulated USB cable: the record's state, key and message,
// the log lines, and the port given back after every path.
#include "Driver/DocumentSource.h"
#include "Driver/UsbRun.h"
#include "EmulatedUsbCable.h"
#include "RealTimeWait.h"
#include "Runtime/ClockOverride.h"
#include "Runtime/ManualClock.h"
#include "Support/LogCapture.h"
#include "Support/TempDir.h"
#include "TestPdf.h"
#include "TestSerials.h"

#include <fstream>
#include <gtest/gtest.h>
#include <thread>

using namespace vantrel;
using namespace vantrel::test;
namespace fs = std::filesystem;

namespace {

using vantrel::test::cableSerialA;
using vantrel::test::cableSerialB;

using vantrel::test::eventually;

// The printer answers every job request: busy, its queue is full.
void queueAlwaysFull(PrinterEmulator& printer) {
    printer.script([](const EmuJobRequest&) {
        EmuJobAnswer answer;
        answer.kind = EmuJobAnswer::refuse;
        // The run takes this refusal as a passing state and asks again after a pause, instead of
        // failing the job at the first answer.
        answer.code = 3;
        answer.message = "queue full";
        return answer;
    });
}

// Runs a UsbRun on a thread of its own while the test steps the clock. The two meet through the
// log, the number of sleepers on the clock and `done`. Everything declared after `use` is built
// and destroyed while the manual clock is in force.
struct UsbRunFixture : ::testing::Test {
    TempDir dir;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1'000'000);
    ClockOverride use{clock};
    LogCapture log;
    PrinterEmulator printer{usbPrinterOptions(cableSerialA)};
    EmulatedUsbCable cable;
    std::shared_ptr<Defaults> defaults = std::make_shared<Defaults>(dir / "defaults.json");
    std::shared_ptr<AppSettings> settings = std::make_shared<AppSettings>(defaults);
    // The watch's queue on the system clock: its idle worker would count as a waiter on the test's clock.
    std::shared_ptr<UsbWatch> watch = std::make_shared<UsbWatch>(cable.cable(), Clock::system());
    std::shared_ptr<Backlog> backlog = std::make_shared<Backlog>();
    std::shared_ptr<JobRecord> job;
    std::shared_ptr<UsbRun> run;
    std::thread thread;
    // `done` and `changes` are written on the run's thread and read by the test, hence atomic.
    std::atomic<bool> done{false};
    std::atomic<int> changes{0};
    int jobs = 0;

    void SetUp() override { defaults->set("printerSerial", std::string(cableSerialA)); }
    void TearDown() override {
        // The thread is still joinable when a failed assertion ended the test before finish(). The
        // run is then canceled and the clock set to move by itself, so that no pause can hold up
        // the join; destroying a joinable std::thread would end the whole test program.
        if (thread.joinable()) {
            if (!eventually([&] { return done.load(); })) {
                run->cancel();
                clock->setAutoAdvance(true);
            }
            thread.join();
        }
        watch->passNow(); // after any probe that a job's end asked for
        EXPECT_TRUE(watch->gate().isFree()) << "the port is back";
        EXPECT_TRUE(cable.allClosed());
    }

    // Writes a real PDF with the given number of default pages into the temporary directory. The
    // ids count up from j1 in each test, and some tests spell j1 out in the log lines they expect.
    std::shared_ptr<JobRecord> makeJob(int pages = 2, std::optional<JobPrintOptions> options = std::nullopt) {
        const std::string id = "j" + std::to_string(++jobs);
        const fs::path file = dir / (id + ".pdf");
        writePdf(file, std::vector<PdfPage>(static_cast<std::size_t>(pages), PdfPage{}));
        auto record = std::make_shared<JobRecord>(id, "doc " + id, clock->wallMs());
        record->setDoc(JobDoc(std::string(JobDoc::pdf), {file.string()}, std::nullopt, std::nullopt, 1,
                              std::nullopt, options));
        return record;
    }
    // The context's last member opens the document when the caller passes no source, as EndsAtOnce
    // does. The serial is the printer this run looks for; it may differ from the chosen one in the
    // defaults.
    std::shared_ptr<UsbRun> makeRun(const std::string& serial = cableSerialA) {
        UsbRun::Context context{settings, watch, backlog, "ann @ desk",
                                [](const JobDoc& doc) { return DocumentSource::open(doc); }};
        return std::make_shared<UsbRun>(std::move(context), serial);
    }
    // Starts the run of a new job on a thread of its own.
    void start(std::shared_ptr<JobRecord> record = nullptr, const std::string& serial = cableSerialA) {
        job = record ? std::move(record) : makeJob();
        run = makeRun(serial);
        done = false;
        // The lambda holds its own copies of both pointers, so the run does not depend on what the
        // members point to later.
        thread = std::thread([this, job = job, run = run] {
            auto source = DocumentSource::open(*job->doc());
            run->run(job, source, [this] { ++changes; });
            source->close();
            // Set last, after the source is closed, so whoever sees it knows that the run has
            // finished with its document.
            done = true;
        });
    }
    void finish() {
        // When this fails the function returns with the thread unjoined, and TearDown cancels and
        // joins it.
        ASSERT_TRUE(eventually([&] { return done.load(); }));
        thread.join();
    }
    // The run's log lines without "I job <id>: ".
    std::vector<std::string> lines() const {
        const std::string prefix = "I job " + job->id() + ": ";
        std::vector<std::string> out;
        for (const auto& line : log.starting(prefix))
            out.push_back(line.substr(prefix.size()));
        return out;
    }
    // Waits until the run has logged `count` lines and sleeps on the clock.
    void awaitPause(std::size_t count) {
        ASSERT_TRUE(eventually([&] { return lines().size() >= count; })) << "line " << count;
        ASSERT_TRUE(clock->awaitWaiters(1));
    }
    // Puts the prefix back that lines() cut off. An index beyond the lines logged so far throws.
    std::string line(std::size_t index) const { return "I job " + job->id() + ": " + lines().at(index); }
    std::string last() const { return lines().empty() ? std::string() : lines().back(); }
};

} // namespace

// These runs go on the test's own thread, where nobody could advance the clock, so no row may
// reach a pause.
TEST_F(UsbRunFixture, EndsAtOnce) {
    struct Row {
        std::string what;
        std::function<void(JobRecord&)> prepare;
        std::string serial;
        std::int64_t minutes;
        bool plugged; // the printer is on the cable
        JobState state;
        std::string key, message, logLine;
    };
    // The file keeps a PDF header but has no readable body: it exists, so the check for a missing
    // file passes, and only opening it fails.
    const auto damage = [](JobRecord& j) { std::ofstream(j.doc()->files.at(0)) << "%PDF-1.4 garbage"; };
    const std::vector<Row> rows = {
        {"document file missing", [](JobRecord& j) { fs::remove(j.doc()->files.at(0)); }, cableSerialA, 10,
         false, JobState::failed, "job.filemissing", "", "failed - job.filemissing"},
        {"no document", [](JobRecord& j) { j.setDoc(std::nullopt); }, cableSerialA, 10, false,
         JobState::failed, "job.filemissing", "", "failed - job.filemissing"},
        {"serial not 12 characters", [](JobRecord&) {}, "A1B2C3", 10, false, JobState::failed,
         "job.noprinter", "", "failed - job.noprinter"},
        {"a budget of 0 minutes", [](JobRecord&) {}, cableSerialA, 0, false, JobState::failed,
         "job.unreachable", "no printer on the USB cable for 0 min",
         "failed - no printer on the USB cable for 0 min"},
        {"a negative budget as stored", [](JobRecord&) {}, cableSerialA, -2, false, JobState::failed,
         "job.unreachable", "no printer on the USB cable for -2 min",
         "failed - no printer on the USB cable for -2 min"},
        {"a document that cannot be opened, once the printer is found", damage, cableSerialA, 10, true,
         JobState::failed, "job.failed", "could not open the document (not a readable PDF)",
         "USB failed - could not open the document (not a readable PDF) (sent 0, printed 0, 0 B, 0.0 s)"},
    };
    int looked = 0; // listings of the cable by the rows without the printer
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        defaults->set("waitForPrinterMinutes", row.minutes);
        const int listed = cable.lists();
        if (row.plugged)
            cable.plug(7, cableSerialA, &printer);
        job = makeJob();
        row.prepare(*job);
        run = makeRun(row.serial);
        run->run(job, nullptr, [this] { ++changes; }); // the run opens the document itself
        if (row.plugged)
            cable.unplugAll(); // (the watch, told the job ended, may look at the cable again)
        else
            looked += cable.lists() - listed;
        EXPECT_EQ(job->state(), row.state);
        EXPECT_EQ(job->messageKey(), row.key);
        EXPECT_EQ(job->message(), row.message);
        EXPECT_EQ(job->attempts(), 1);
        // The clock has not moved, so the finishing time is exact.
        EXPECT_EQ(job->finished(), clock->wallMs());
        // Exactly one line per run. It shows the message, or the key when the message is empty:
        // "failed - job.filemissing". Once a print was begun, the line starts with "USB" and
        // carries the counts.
        EXPECT_EQ(lines(), std::vector<std::string>{row.logLine});
    }

    // Canceled before the first attempt.
    job = makeJob();
    run = makeRun();
    // The cancel comes before run() and must not be forgotten when the run starts.
    run->cancel();
    run->run(job, nullptr, [] {});
    EXPECT_EQ(job->state(), JobState::canceled);
    EXPECT_EQ(job->messageKey(), "job.canceled");
    EXPECT_EQ(lines(), std::vector<std::string>{"canceled - job.canceled"});
    EXPECT_EQ(looked, 2) << "only the two budget rows looked at the cable";
    EXPECT_TRUE(printer.jobRequests().empty()) << "nothing printed without a document";
}

// Pauses of 5, 10 and 20 s use 35 s of the 600. Eighteen of 30 s bring that to 575, and the last
// pause is cut to the 25 s that remain, so the job fails exactly when the budget is used up.
TEST_F(UsbRunFixture, NoPrinterOnTheCableWaitsFiveTenTwentyThenThirtySecondsWithinTheBudget) {
    defaults->set("waitForPrinterMinutes", 10);
    start();
    std::vector<std::int64_t> pauses;
    for (std::size_t n = 1;; ++n) {
        // Each pass waits for the n-th line, reads the pause from it and advances the clock by
        // just that much. The closing "failed" line lacks the expected start and ends the loop.
        ASSERT_TRUE(eventually([&] { return lines().size() >= n || done; }));
        if (done)
            break;
        const std::string text = lines().at(n - 1);
        const std::string head = "no printer on the USB cable - waiting ";
        if (!text.starts_with(head))
            break;
        EXPECT_EQ(job->state(), JobState::queued);
        EXPECT_EQ(job->messageKey(), "job.waitusb");
        EXPECT_EQ(job->message(), "no printer on the USB cable");
        const std::int64_t pause = std::stoll(text.substr(head.size()));
        pauses.push_back(pause);
        ASSERT_TRUE(clock->awaitWaiters(1));
        clock->advance(pause * 1000);
    }
    finish();
    std::vector<std::int64_t> expected = {5, 10, 20};
    expected.insert(expected.end(), 18, 30);
    expected.push_back(25);
    EXPECT_EQ(pauses, expected);
    EXPECT_EQ(lines().at(3), "no printer on the USB cable - waiting 30 s (35 of 600 s used)");
    // Index 21 is the 22nd and last pause: three growing ones, eighteen of 30 s, then this one.
    EXPECT_EQ(lines().at(21), "no printer on the USB cable - waiting 25 s (575 of 600 s used)");
    EXPECT_EQ(job->state(), JobState::failed);
    EXPECT_EQ(job->messageKey(), "job.unreachable");
    EXPECT_EQ(job->message(), "no printer on the USB cable for 10 min");
    EXPECT_EQ(last(), "failed - no printer on the USB cable for 10 min");
}

// Two limits are at work: 30 minutes for a port in use elsewhere and the 10-minute budget for a
// missing printer. One look without the printer in between must not start the 30 minutes afresh.
TEST_F(UsbRunFixture, AnotherProgramHoldingThePortThirtyMinutesCountsFromItsFirstAnswer) {
    cable.plug(7, cableSerialA, &printer);
    cable.holdElsewhere(7, true);
    const std::string detail = "printer A1B2C3D4E5F6 is in use by another program";
    const std::int64_t t0 = clock->monotonicMs();
    start();
    awaitPause(1);
    EXPECT_EQ(line(0), "I job j1: " + detail + " - retry in 5 s");
    EXPECT_EQ(job->state(), JobState::queued);
    EXPECT_EQ(job->messageKey(), "job.usbbusy");
    EXPECT_EQ(job->message(), detail);
    // Ten retries, then the printer vanishes for one look (pulled while the run still sleeps
    // in its tenth pause), then it is held again.
    std::size_t n = 1;
    for (; n <= 10; ++n) {
        awaitPause(n);
        if (n == 10)
            cable.unplugAll();
        clock->advance(UsbRun::portBusyPauseMs);
    }
    awaitPause(n);
    // The ten busy pauses of 5 s count as 50 s of the waiting budget, but the pause itself begins
    // at the first step, 5 s, because busy retries do not lengthen it.
    EXPECT_EQ(last(), "no printer on the USB cable - waiting 5 s (50 of 600 s used)");
    cable.plug(7, cableSerialA, &printer);
    cable.holdElsewhere(7, true);
    clock->advance(5000);
    // The port stays held well beyond the 600 s of the other budget without the job failing as
    // unreachable. `n` follows the lines seen, so each round waits for a new one before it moves
    // the clock.
    while (!done) {
        ASSERT_TRUE(eventually([&] { return lines().size() > n || done; }));
        ++n;
        if (done || last().starts_with("failed"))
            break;
        ASSERT_TRUE(clock->awaitWaiters(1));
        clock->advance(UsbRun::portBusyPauseMs);
    }
    finish();
    // Every pause, the one without the printer included, lasted 5 s, so 360 of them make up the 30
    // minutes to the millisecond.
    EXPECT_EQ(clock->monotonicMs() - t0, UsbRun::portBusyLimitMs);
    EXPECT_EQ(job->state(), JobState::failed);
    EXPECT_EQ(job->messageKey(), "job.usbbusytimeout");
    EXPECT_EQ(job->message(), "the printer stayed in use by another program for 30 min (" + detail + ")");
    EXPECT_EQ(last(), "failed - " + job->message());
}

TEST_F(UsbRunFixture, AnotherPrinterOnTheCableThenACancelInThePause) {
    PrinterEmulator other{usbPrinterOptions(cableSerialB)};
    cable.plug(1, cableSerialB, &other);
    cable.plug(2, "usb-thing");
    start();
    awaitPause(1);
    // One of our printers is shown by its display name, a foreign device by the plain serial it
    // reports.
    const std::string detail = "the USB cable holds another printer (" + UsbState::nameFor(cableSerialB) +
                               ", usb-thing), not " + cableSerialA;
    EXPECT_EQ(job->messageKey(), "job.usbother");
    EXPECT_EQ(job->message(), detail);
    EXPECT_EQ(last(), detail + " - waiting 5 s (0 of 600 s used)");
    run->cancel();
    // The clock is not advanced after the cancel, so the cancel itself has to wake the run from
    // its pause.
    finish();
    EXPECT_EQ(job->state(), JobState::canceled);
    EXPECT_EQ(job->messageKey(), "job.canceled");
    // The text about the other printer must not remain on a canceled job.
    EXPECT_EQ(job->message(), "");
    EXPECT_EQ(last(), "canceled - job.canceled");
    // The listing alone tells that the wanted printer is absent; no other device's port is opened
    // to find out.
    EXPECT_EQ(cable.opens(), 0);
}

TEST_F(UsbRunFixture, ACancelWhileTheAcquisitionChecksThePrinterStopsThePrintBeforeItStarts) {
    cable.plug(7, cableSerialA, &printer);
    std::atomic<int> hellos{0};
    // Only the first HELLO cancels. Returning false leaves the frame to the emulator, so the
    // status check completes normally and it is the run that has to notice the cancel before it
    // asks to print.
    printer.on(EmuType::HELLO, [&](EmuSession&, const EmuFrame&) {
        if (hellos++ == 0)
            run->cancel(); // the status check is under way: the printer is found, nothing printed yet
        return false;
    });
    start();
    finish();
    EXPECT_EQ(job->state(), JobState::canceled);
    EXPECT_EQ(job->messageKey(), "job.canceled");
    EXPECT_TRUE(printer.jobRequests().empty()) << "the print was canceled before it asked";
    EXPECT_TRUE(printer.pages().empty());
    EXPECT_TRUE(last().starts_with("USB canceled - canceled (sent 0, printed 0, ")) << last();
}

TEST_F(UsbRunFixture, PrintsTheChosenPrinterTellsTheWatchAndKeepsOneQueueSource) {
    cable.plug(7, cableSerialA, &printer);
    std::atomic<bool> printingSeen{false};
    // Read at the moment the job request arrives, which shows that the watch was told of the job
    // before the print began.
    printer.on(EmuType::JOB_REQ, [&](EmuSession&, const EmuFrame&) {
        printingSeen = watch->state().printing;
        return false;
    });
    EXPECT_EQ(settings->queueSource(), 0u);
    start(makeJob(3));
    finish();
    EXPECT_EQ(job->state(), JobState::printed) << job->message();
    EXPECT_EQ(job->messageKey(), "job.printed");
    EXPECT_EQ(job->pages(), 3);
    EXPECT_EQ(job->pagesPrinted(), 3);
    EXPECT_EQ(job->printerSerial(), cableSerialA);
    EXPECT_EQ(printer.pages().size(), 3u);
    EXPECT_TRUE(printingSeen);
    EXPECT_FALSE(watch->state().printing);
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_TRUE(last().starts_with("USB printed - " + job->message() + " (sent 3, printed 3, " +
                                   std::to_string(job->wireBytes()) + " B, "))
        << last();
    EXPECT_EQ(printer.helloNames(), (std::vector<std::string>{"VANTREL-macOS-job", "VANTREL-macOS"}));
    // The settings start with 0, meaning no source yet. The first run stores one there, and the
    // printer must receive that same value.
    const std::uint32_t source = settings->queueSource();
    EXPECT_NE(source, 0u);
    ASSERT_FALSE(printer.queues().empty());
    EXPECT_EQ(printer.queues().back().source, source);
    EXPECT_EQ(printer.jobRequests().back().user, "ann @ desk");

    // A printer that is not the chosen one: the watch hears nothing.
    defaults->set("printerSerial", std::string(cableSerialB));
    start(makeJob(1));
    finish();
    EXPECT_EQ(job->state(), JobState::printed);
    EXPECT_FALSE(printingSeen);
    EXPECT_EQ(settings->queueSource(), source) << "every later run reuses it";
}

TEST_F(UsbRunFixture, APrintThatLosesThePrinterBeforeAnyPageStartsAgainWithTheSameWaits) {
    start();
    awaitPause(1); // nothing on the cable: waits 0 -> 5 s
    EXPECT_EQ(last(), "no printer on the USB cable - waiting 5 s (0 of 600 s used)");
    cable.plug(7, cableSerialA, &printer);
    std::atomic<int> requests{0};
    printer.on(EmuType::JOB_REQ, [&](EmuSession& s, const EmuFrame&) {
        // Only the first request loses the connection. Returning true tells the emulator that the
        // hook has dealt with the frame.
        if (requests++ > 0)
            return false;
        s.drop();
        return true;
    });
    clock->advance(5000);
    awaitPause(2);
    EXPECT_EQ(job->state(), JobState::queued);
    EXPECT_EQ(job->messageKey(), "job.waitusb");
    // The pause goes on to the second step, 10 s, although the printer was found in between,
    // whereas the time used is back at 0: finding the printer restarts the budget but not the
    // steps.
    EXPECT_TRUE(last().ends_with(" - waiting 10 s (0 of 600 s used)")) << last();
    EXPECT_EQ(job->message() + " - waiting 10 s (0 of 600 s used)", last());
    clock->advance(10000);
    finish();
    EXPECT_EQ(job->state(), JobState::printed);
    EXPECT_EQ(requests.load(), 2);
}

TEST_F(UsbRunFixture, APrintThatLosesThePrinterAfterAPageCameOutEndsWithItsResult) {
    cable.plug(7, cableSerialA, &printer);
    std::atomic<int> ends{0};
    printer.on(EmuType::PAGE_END, [&](EmuSession& s, const EmuFrame&) {
        // The first page ends normally and the connection drops at the end of the second, so one
        // of the three pages is out.
        if (++ends < 2)
            return false;
        s.drop();
        return true;
    });
    start(makeJob(3));
    finish();
    EXPECT_NE(job->state(), JobState::printed);
    EXPECT_TRUE(job->isTerminal());
    // Starting again would print the first page twice, so a loss after a finished page ends the
    // job with what it has.
    EXPECT_EQ(printer.jobRequests().size(), 1u) << "no second print";
    EXPECT_TRUE(last().starts_with("USB partiallyPrinted - connection to the printer lost after ")) << last();
}

TEST_F(UsbRunFixture, AFullPrinterQueueIsRetriedWithinTheBudgetThenEndsBusy) {
    defaults->set("waitForPrinterMinutes", 1);
    cable.plug(7, cableSerialA, &printer);
    queueAlwaysFull(printer);
    start();
    // A budget of 60 s holds twelve pauses of 5 s. The thirteenth request, at 60 s, is refused too
    // and ends the job, which gives thirteen requests and thirteen lines: twelve retries and the
    // result.
    for (std::size_t n = 1; n <= 12; ++n) {
        awaitPause(n);
        EXPECT_EQ(line(n - 1), "I job j1: busy (queue full) - retry in 5 s");
        EXPECT_EQ(job->state(), JobState::queued);
        EXPECT_EQ(job->messageKey(), "job.busy");
        EXPECT_EQ(job->message(), "queue full");
        clock->advance(UsbRun::queueFullPauseMs);
    }
    finish();
    EXPECT_EQ(job->state(), JobState::failed);
    EXPECT_EQ(job->messageKey(), "job.busytimeout");
    EXPECT_EQ(job->message(), "queue full");
    EXPECT_EQ(lines().size(), 13u);
    EXPECT_TRUE(last().starts_with("USB busy - queue full (sent 0, printed 0, 0 B, ")) << last();
    EXPECT_EQ(printer.jobRequests().size(), 13u);
}

TEST_F(UsbRunFixture, AWaitingTimeBeyondAYearWaitsAYear) {
    // In milliseconds this many minutes would not fit into 64 bits. The budget is capped at 365
    // days, 365 * 86400 = 31536000 s.
    defaults->set("waitForPrinterMinutes", 1e18);
    start();
    awaitPause(1);
    EXPECT_EQ(lines(),
              std::vector<std::string>{"no printer on the USB cable - waiting 5 s (0 of 31536000 s used)"});
    run->cancel();
    finish();
    EXPECT_EQ(job->state(), JobState::canceled);
}

// A cancel in this pause ends with the result of a print, message "canceled" and counts in the
// log, unlike one during the wait for a printer, which leaves the message empty.
TEST_F(UsbRunFixture, ACancelInTheFullQueuePauseEndsWithTheCanceledResult) {
    cable.plug(7, cableSerialA, &printer);
    queueAlwaysFull(printer);
    start();
    awaitPause(1);
    run->cancel();
    finish();
    EXPECT_EQ(job->state(), JobState::canceled);
    EXPECT_EQ(job->messageKey(), "job.canceled");
    EXPECT_EQ(job->message(), "canceled");
    EXPECT_EQ(last(), "USB canceled - canceled (sent 0, printed 0, 0 B, 0.0 s)");
}

TEST_F(UsbRunFixture, ACancelWhileWaitingInThePrintersLineKeepsTheCancelingKey) {
    cable.plug(7, cableSerialA, &printer);
    printer.waitInLine(50, 250);
    start();
    ASSERT_TRUE(eventually([&] { return job->messageKey() == "job.inline"; }));
    EXPECT_EQ(job->state(), JobState::queued);
    job->setMessageKey("job.canceling"); // as the driver marks a cancel under way
    // Taken after the key was set, so that only a report arriving later can satisfy the wait
    // below; an earlier one would prove nothing about the key.
    const int before = changes;
    // The pause before the next ask runs on the clock: step it in small steps (a reply the
    // job waits for meanwhile comes long before its limit).
    ASSERT_TRUE(eventually([&] {
        // The clock moves only while something sleeps on it.
        if (clock->waiters() > 0)
            clock->advance(25);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return printer.jobRequests().size() >= 2 && changes > before; // the next report from the line
    }));
    // The later report from the line must not put "job.inline" back over the mark. So far only the
    // key has changed; the run itself is canceled next.
    EXPECT_EQ(job->messageKey(), "job.canceling");
    run->cancel();
    finish();
    EXPECT_EQ(job->state(), JobState::canceled);
    EXPECT_TRUE(last().starts_with("USB canceled - canceled (sent 0, printed 0, ")) << last();
}

TEST(UsbRunRules, PrintOptionsAndCalibration) {
    PrintSettings settings;
    settings.darkness = 2;
    settings.fullBleedFit = false;
    settings.fullBleedMarginMm = 3.25;
    // The margin is brought to tenths of a millimeter: 3.25 becomes 3.2, not 3.3.
    EXPECT_EQ(UsbRun::lookFor(settings, std::nullopt), (UsbRun::Look{2, false, 3.2}));
    settings.fullBleedMarginMm = -1;
    settings.darkness = 9;
    // Stored values out of range are pulled to the nearest limit, darkness 9 to 5 and a margin of
    // -1 to 0.
    EXPECT_EQ(UsbRun::lookFor(settings, std::nullopt), (UsbRun::Look{5, false, 0}));
    JobPrintOptions options;
    options.darkness = 3;
    options.fullBleedFit = true;
    options.fullBleedMarginMm = 4.5;
    const JobDoc doc(std::string(JobDoc::pdf), {"/x.pdf"}, std::nullopt, std::nullopt, 1, std::nullopt,
                     options);
    EXPECT_EQ(UsbRun::lookFor(settings, doc), (UsbRun::Look{3, true, 4.5})) << "the document's own win";

    BoardInfo board;
    // The calibration is in hundredths of a millimeter: 150 / 100 = 1.5 and -40 / 100 = -0.4.
    board.cal = BoardInfo::Cal{150, -40};
    const PlacementSettings shifted = UsbRun::placementFor(settings, board);
    EXPECT_DOUBLE_EQ(shifted.shiftXMm, 1.5);
    EXPECT_DOUBLE_EQ(shifted.shiftYMm, -0.4);
    EXPECT_EQ(shifted.pageRows, settings.placement.pageRows);
    EXPECT_EQ(UsbRun::placementFor(settings, BoardInfo{}), settings.placement) << "no calibration";

    EXPECT_EQ(UsbRun::waitPauseMs(0), 5000);
    EXPECT_EQ(UsbRun::waitPauseMs(3), 30000);
    // The step keeps counting up during a long wait, so any step past the third must stay at 30 s.
    EXPECT_EQ(UsbRun::waitPauseMs(1000), 30000);
}

// whileLive runs the callback at once while the flag is live and drops it after end(), so only the
// first of the two calls counts.
TEST(UsbRunRules, ALiveFlagTakesNoReportOnceEnded) {
    LiveFlag live;
    int taken = 0;
    live.whileLive([&] { ++taken; });
    live.end();
    live.whileLive([&] { ++taken; });
    EXPECT_EQ(taken, 1);
}
