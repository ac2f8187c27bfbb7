// The whole road of a document printed on this computer: `lp` hands it to a private cupsd,
// whose queue (made by the package's queue script) runs the vantrel backend, which hands it
// over the spool port to the driver in a process of its own; the driver files, queues,
// renders and prints it to the printer emulator over TCP. The emulator's decoded pages must
// equal the test's own rendering of the same PDF (MuPDF, placer, halftone) bit for bit. The
// crash test kills the driver with SIGKILL in the middle of a job and starts it again.
#include "Base/Json.h"
#include "Driver/AppSettings.h"
#include "Driver/ExpectedPage.h"
#include "Driver/PdfPageSource.h"
#include "Driver/TestPdf.h"
#include "Jobs/JobStore.h"
#include "Platform/Defaults.h"
#include "Platform/PrinterSetup.h"
#include "PrivateCups.h"
#include "Support/PrinterEmulator.h"
#include "Support/PrivateNetwork.h"
#include "Support/TempDir.h"
#include "Support/TestKey.h"
#include "Support/TestProcess.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <sstream>
#include <sys/stat.h>

using namespace vantrel;
using test::eventually;
using test::PrivateCups;
namespace fs = std::filesystem;

namespace {

// The records as the driver's store file holds them: the last line of each job counts.
std::map<std::string, std::shared_ptr<JobRecord>> storedJobs(const fs::path& file) {
    std::map<std::string, std::shared_ptr<JobRecord>> jobs;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (auto json = tryParseJson(line); json && json->is_object()) {
            if (auto job = JobStore::fromJson(*json))
                jobs[job->id()] = job;
        }
    }
    return jobs;
}

// Every regular file below `folder`.
std::vector<fs::path> filesBelow(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::end(it);
         it.increment(error)) {
        if (it->is_regular_file())
            files.push_back(it->path());
    }
    return files;
}

// A page of text, lines and gray fills; with `bleed`, a dark frame along the sheet's edges.
test::PdfPage textPage(int number, bool bleed = false) {
    std::string content = "BT /F1 28 Tf 72 760 Td (Page " + std::to_string(number) +
                          " of the quarterly report) Tj ET\n"
                          "BT /F1 11 Tf 72 720 Td 14 TL";
    for (int line = 0; line < 20; ++line)
        content += " (Line " + std::to_string(line) + ": the quick brown fox jumps over the lazy dog) '";
    content += " ET\n0.6 g 72 300 200 100 re f\n0.2 g 320 300 200 100 re f\n"
               "0 G 2 w 72 250 m 520 180 l S\n";
    if (bleed)
        content +=
            "0.1 g 0 0 595.28 6 re f 0 835.89 595.28 6 re f 0 0 6 841.89 re f 589.28 0 6 841.89 re f\n";
    return test::PdfPage(595.28, 841.89, content);
}

// Points the printing system's tools (lpstat, lpadmin), in this process and its children, at
// the private cupsd for the object's life.
class CupsServer {
public:
    // No other thread reads the environment while the test sets it.
    explicit CupsServer(const std::string& host) {
        ::setenv("CUPS_SERVER", host.c_str(), 1); // NOLINT(concurrency-mt-unsafe)
    }
    ~CupsServer() { ::unsetenv("CUPS_SERVER"); } // NOLINT(concurrency-mt-unsafe)
    CupsServer(const CupsServer&) = delete;
    CupsServer& operator=(const CupsServer&) = delete;
};

// The queue as the settings screen sets it up: the package's queue script, root's alone,
// run through a stand-in for pkexec that runs the command as it is (pkexec asks a person).
PrinterSetup queueSetup(const fs::path& folder) {
    PrinterSetup::Programs programs;
    programs.script = (folder / "queues.sh").string();
    fs::copy_file(VANTREL_QUEUE_SCRIPT, programs.script, fs::copy_options::overwrite_existing);
    ::chmod(programs.script.c_str(), 0755);
    programs.pkexec = (folder / "pkexec").string();
    std::ofstream(programs.pkexec) << "#!/bin/sh\nexec \"$@\"\n";
    ::chmod(programs.pkexec.c_str(), 0755);
    return PrinterSetup(programs);
}

class DriverRoad : public ::testing::Test {
protected:
    PrivateCups cups;
    test::TempDir home;
    test::TempDir work;
    test::PrinterEmulator::Options emulatorOptions;
    std::unique_ptr<test::PrinterEmulator> printer;
    int port = 0;
    std::optional<CupsServer> server;
    test::BackgroundProgram host;
    int hostRuns = 0;

    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "a private cupsd that runs backends as lp needs root";
        test::enterPrivateNetwork();
        test::useTestKey();
        emulatorOptions.key = test::testKey();
        printer = std::make_unique<test::PrinterEmulator>(emulatorOptions);
        port = printer->listen("127.0.0.1");
        Defaults(home / "defaults.json").set("printerSerial", emulatorOptions.serial);
        ASSERT_TRUE(cups.start()) << cups.errorLog();
        server.emplace(cups.host());
        ASSERT_EQ(queueSetup(work.path()).run(PrinterSetup::Action::install), std::nullopt);
        startHost();
    }
    void TearDown() override {
        host.stop();
        server.reset();
    }

    void startHost() {
        const fs::path out = work / ("host-" + std::to_string(++hostRuns) + ".out");
        ASSERT_TRUE(host.start(
            {VANTREL_DRIVER_HOST, "--home", home.path().string(), "--printer", std::to_string(port)},
            out.string()));
        ASSERT_TRUE(eventually([&] { return test::contentOf(out).find("ready\n") != std::string::npos; }))
            << test::contentOf(out);
    }
    std::string hostOutput() const {
        std::string all;
        for (int run = 1; run <= hostRuns; ++run)
            all += test::contentOf(work / ("host-" + std::to_string(run) + ".out"));
        return all;
    }
    std::string logText() const {
        std::string all;
        for (const auto& file : filesBelow(home / "data" / "logs"))
            all += test::contentOf(file);
        return all;
    }

    // Prints `file` with lp; gives the CUPS job number.
    int lp(const fs::path& file, const std::string& title, int copies = 1) {
        return cups.print(PrinterSetup::queueName, file, title, copies);
    }
    // The driver's record of the job named `title`, once it ended (null when it did not).
    std::shared_ptr<JobRecord> finished(const std::string& title) {
        std::shared_ptr<JobRecord> found;
        eventually([&] {
            for (const auto& [id, job] : storedJobs(home / "data" / "jobs.jsonl")) {
                if (job->name() == title && job->isTerminal())
                    found = job;
            }
            return found != nullptr;
        });
        return found;
    }
    // Checks the emulator's pages from `first` on against the PDF's pages `indexes`.
    void expectPages(std::size_t first, const fs::path& pdf, const std::vector<std::int64_t>& indexes) {
        const PrintSettings settings =
            AppSettings(std::make_shared<Defaults>(home / "defaults.json")).printSettings();
        PdfPageSource source(pdf, std::nullopt, PageTurn::automatic);
        const auto pages = printer->pages();
        ASSERT_GE(pages.size(), first + indexes.size());
        for (std::size_t i = 0; i < indexes.size(); ++i) {
            SCOPED_TRACE("printed page " + std::to_string(first + i));
            const auto& page = pages[first + i];
            ASSERT_TRUE(page.ok()) << page.fault;
            const Bytes expected = test::expectedBits(source, indexes[i], settings);
            ASSERT_EQ(page.bits.size(), expected.size());
            EXPECT_TRUE(page.bits == expected) << "the printed page differs from the page rendered here";
        }
    }
};

} // namespace

TEST_F(DriverRoad, APdfPrintedWithLpReachesThePrinterBitForBit) {
    const fs::path pdf = work / "report.pdf";
    test::writePdf(pdf, {textPage(1), textPage(2), textPage(3, /*bleed=*/true)});
    const int cupsJob = lp(pdf, "Quarterly report", 2);
    ASSERT_GT(cupsJob, 0);

    const auto job = finished("Quarterly report");
    ASSERT_TRUE(job) << cups.errorLog() << hostOutput();
    EXPECT_EQ(job->state(), JobState::printed) << job->message();
    EXPECT_EQ(job->pagesPrinted(), 6);
    EXPECT_FALSE(job->doc()) << "a printed job keeps no document";
    ASSERT_TRUE(printer->waitUntil([&] { return printer->pages().size() == 6; }));
    // Two copies, collated.
    expectPages(0, pdf, {0, 1, 2, 0, 1, 2});
    EXPECT_EQ(printer->jobRequests().at(0).name, "Quarterly report");

    EXPECT_TRUE(eventually([&] { return cups.jobState(cupsJob) == IPP_JSTATE_COMPLETED; }))
        << cups.errorLog();
    EXPECT_NE(cups.errorLog().find("Sent to the KEL VANTREL app (" + job->id() + ")"), std::string::npos);
    const std::string log = logText();
    EXPECT_NE(log.find(" I job " + job->id() + ": from the Linux printer KEL VANTREL (CUPS job " +
                       std::to_string(cupsJob) + ", " + std::to_string(fs::file_size(pdf)) + " B, 2 copies)"),
              std::string::npos)
        << log;
    EXPECT_NE(
        log.find(" I job " + job->id() + ": queued Quarterly report (wifi, printer VT24A0001234) x2 copies"),
        std::string::npos)
        << log;
    EXPECT_EQ(log.find(" E "), std::string::npos) << log;
    EXPECT_TRUE(filesBelow(home / "data" / "jobs").empty());
    EXPECT_TRUE(filesBelow(home / "data" / "incoming").empty());
}

TEST_F(DriverRoad, ADriverKilledMidJobResumesItsJobsWhenItStartsAgain) {
    const fs::path one = work / "one.pdf", three = work / "three.pdf";
    test::writePdf(one, {textPage(9)});
    test::writePdf(three, {textPage(1), textPage(2), textPage(3)});
    ASSERT_GT(lp(one, "Printed before"), 0);
    ASSERT_TRUE(finished("Printed before")) << hostOutput();

    // The printer takes the first page of the next job and then holds on to the second.
    std::atomic<bool> holding{true}, held{false};
    const std::size_t before = printer->pages().size();
    printer->on(test::EmuType::PAGE_BEGIN, [&](test::EmuSession&, const test::EmuFrame& frame) {
        test::EmuCursor in(frame.payload);
        in.bytes(12); // width, rows, dpi, 1, encoding, coded length
        if (!holding || in.u16() != 2)
            return false;
        held = true;
        return true;
    });
    ASSERT_GT(lp(three, "Killed while printing"), 0);
    ASSERT_TRUE(eventually([&] { return held.load(); })) << hostOutput();
    ASSERT_GT(lp(one, "Killed while queued"), 0);
    ASSERT_TRUE(eventually([&] {
        for (const auto& [id, job] : storedJobs(home / "data" / "jobs.jsonl")) {
            if (job->name() == "Killed while queued")
                return true;
        }
        return false;
    })) << hostOutput();
    host.kill();
    ASSERT_EQ(printer->pages().size(), before + 1);

    holding = false;
    startHost();
    const auto printing = finished("Killed while printing");
    const auto queued = finished("Killed while queued");
    ASSERT_TRUE(printing && queued) << hostOutput();
    EXPECT_EQ(printing->state(), JobState::printed) << printing->message();
    EXPECT_EQ(printing->pagesPrinted(), 3);
    EXPECT_EQ(queued->state(), JobState::printed) << queued->message();
    ASSERT_TRUE(printer->waitUntil([&] { return printer->pages().size() == before + 5; }));
    // The held job printed again from its first page, then the queued one.
    expectPages(before + 1, three, {0, 1, 2});
    expectPages(before + 4, one, {0});

    const auto jobs = storedJobs(home / "data" / "jobs.jsonl");
    EXPECT_EQ(jobs.size(), 3u);
    for (const auto& [id, job] : jobs)
        EXPECT_EQ(job->state(), JobState::printed) << job->name();
    EXPECT_NE(logText().find(" I jobs: 2 unfinished job(s) from before - printed again"), std::string::npos);
    EXPECT_TRUE(filesBelow(home / "data" / "jobs").empty());
    EXPECT_TRUE(filesBelow(home / "data" / "incoming").empty());
}

TEST(QueueSetup, TheQueueScriptSetsUpAndRemovesTheQueuesOfAPrivateCupsd) {
    if (geteuid() != 0)
        GTEST_SKIP() << "a private cupsd that runs backends as lp needs root";
    PrivateCups cups;
    test::TempDir work;
    ASSERT_TRUE(cups.start()) << cups.errorLog();
    const CupsServer server(cups.host());
    const PrinterSetup setup = queueSetup(work.path());
    EXPECT_FALSE(setup.installed());
    EXPECT_FALSE(setup.needsUpdate());

    // An earlier version's queue: set up again, it gives way to the current one.
    cups.addQueue(PrinterSetup::oldUsbQueue, "vantrel:/usb");
    EXPECT_TRUE(setup.installed());
    EXPECT_TRUE(setup.needsUpdate());
    EXPECT_EQ(setup.run(PrinterSetup::Action::install), std::nullopt);
    EXPECT_TRUE(setup.installed());
    EXPECT_FALSE(setup.needsUpdate());
    const auto devices = cups.tool({"lpstat", "-v"});
    EXPECT_EQ(devices.out, "device for KEL_VANTREL: vantrel:/wifi\n") << devices.err;
    EXPECT_EQ(cups.attribute(PrinterSetup::queueName, "printer-error-policy"), "abort-job");
    EXPECT_EQ(cups.attribute(PrinterSetup::queueName, "printer-is-shared"), "false");

    // Set up twice is still one queue.
    EXPECT_EQ(setup.run(PrinterSetup::Action::install), std::nullopt);
    EXPECT_EQ(cups.tool({"lpstat", "-v"}).out, "device for KEL_VANTREL: vantrel:/wifi\n");

    cups.addQueue(PrinterSetup::oldWifiQueue, "vantrel:/wifi");
    EXPECT_EQ(setup.run(PrinterSetup::Action::uninstall), std::nullopt);
    EXPECT_FALSE(setup.installed());
    EXPECT_FALSE(setup.needsUpdate());
    EXPECT_EQ(cups.tool({"lpstat", "-v"}).out, "");
}
