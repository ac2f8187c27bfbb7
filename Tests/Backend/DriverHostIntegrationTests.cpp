// The driver in a process of its own (`vantrel-driver-host`) stopped with SIGTERM at the
// moments a stop is hardest on it: a job on its way to the printer (which never answers: the
// stop cancels it once its limit is up), a job waiting to try the printer again, a printer
// command waiting for the printer's answer. Each time the process ends with 0 and without a
// sanitizer's report, and a job is kept for the next start. And a data folder that is not the
// user's alone gets nothing written into it.
#include "Base/Json.h"
#include "Driver/TestPdf.h"
#include "Jobs/JobStore.h"
#include "Platform/Defaults.h"
#include "PrivateCups.h"
#include "Support/PrinterEmulator.h"
#include "Support/PrivateNetwork.h"
#include "Support/TempDir.h"
#include "Support/TestKey.h"
#include "Support/TestProcess.h"

#include <atomic>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

using namespace vantrel;
using test::contentOf;
using test::eventually;
namespace fs = std::filesystem;

namespace {

// The last stored line of the job named `title`, if any.
std::shared_ptr<JobRecord> storedJob(const fs::path& file, const std::string& title) {
    std::shared_ptr<JobRecord> found;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (auto json = tryParseJson(line); json && json->is_object()) {
            if (auto job = JobStore::fromJson(*json); job && job->name() == title)
                found = job;
        }
    }
    return found;
}

using vantrel::test::userName;

} // namespace

TEST(DriverHost, ASigtermEndsItCleanlyMidJobWhileAJobWaitsAndWhileACommandRuns) {
    test::enterPrivateNetwork(); // the spool port and port 80 are this test's own
    test::useTestKey();
    struct Row {
        const char* what;
        bool command; // a printer command (--tray) instead of a job
        // Makes the printer hold on at the moment the stop comes; `reached` says it did.
        std::function<void(test::PrinterEmulator&, std::atomic<bool>& reached)> hold;
        // The log line that says the host got there (empty: the printer's word is enough).
        std::string line;
    };
    const Row rows[] = {
        {"a job on its way to the printer", false,
         [](test::PrinterEmulator& printer, std::atomic<bool>& reached) {
             printer.on(test::EmuType::PAGE_BEGIN, [&reached](test::EmuSession&, const test::EmuFrame&) {
                 reached = true;
                 return true; // the page is never let through
             });
         },
         ""},
        {"a job waiting to try again", false,
         [](test::PrinterEmulator& printer, std::atomic<bool>& reached) {
             printer.script([&reached](const test::EmuJobRequest&) {
                 reached = true;
                 test::EmuJobAnswer answer;
                 answer.kind = test::EmuJobAnswer::refuse;
                 answer.code = 3;
                 answer.message = "queue full";
                 return answer;
             });
         },
         ": busy (queue full) - retry in "},
        {"a printer command waiting for its answer", true,
         [](test::PrinterEmulator& printer, std::atomic<bool>& reached) {
             printer.on(test::EmuType::TRAY_OK, [&reached](test::EmuSession&, const test::EmuFrame&) {
                 reached = true;
                 return true; // never answered
             });
         },
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::atomic<bool> reached{false}; // outlives the printer, whose hooks set it
        test::TempDir home, work;
        test::PrinterEmulator::Options options;
        options.key = test::testKey();
        options.serial = "A1B2C3D4E5F6"; // the look on the network takes hexadecimal serials only
        test::PrinterEmulator printer(options);
        const int port = printer.listen("127.0.0.1");
        if (row.command) { // where the command finds the chosen printer
            printer.setStatusJson(R"({"sn":")" + options.serial + R"(","fw":"2.4.1"})");
            printer.listenHttp("127.0.0.1", 80);
        }
        Defaults defaults(home / "defaults.json");
        defaults.set("printerSerial", options.serial);
        defaults.set("printerIp", "127.0.0.1");
        row.hold(printer, reached);

        const fs::path out = work / "host.out";
        test::BackgroundProgram host;
        std::vector<std::string> argv = {VANTREL_DRIVER_HOST, "--home", home.path().string(), "--printer",
                                         std::to_string(port)};
        if (row.command)
            argv.emplace_back("--tray");
        ASSERT_TRUE(host.start(argv, out.string()));
        ASSERT_TRUE(eventually([&] { return contentOf(out).find("ready\n") != std::string::npos; }))
            << contentOf(out);
        if (!row.command) {
            const fs::path pdf = work / "doc.pdf";
            test::writePdf(pdf, {test::PdfPage{}, test::PdfPage{}});
            const auto handed =
                test::runProgram({VANTREL_BACKEND_PROGRAM, "7", userName(), "Stopped", "1", "", pdf.string()},
                                 {"DEVICE_URI=vantrel:/wifi"});
            ASSERT_EQ(handed.status, 0) << handed.err << contentOf(out);
        }
        ASSERT_TRUE(eventually([&] { return reached.load(); })) << contentOf(out);
        if (!row.line.empty()) {
            ASSERT_TRUE(eventually([&] { return contentOf(out).find(row.line) != std::string::npos; }))
                << contentOf(out);
        }

        EXPECT_EQ(host.stop(), 0) << contentOf(out);
        const std::string said = contentOf(out);
        for (const char* report : {"Sanitizer", "runtime error", "terminate called"})
            EXPECT_EQ(said.find(report), std::string::npos) << said;
        if (row.command) {
            EXPECT_NE(said.find("tray: CancellationError()"), std::string::npos) << said;
        } else {
            const auto job = storedJob(home / "data" / "jobs.jsonl", "Stopped");
            ASSERT_TRUE(job) << said;
            EXPECT_FALSE(job->isTerminal()) << "kept for the next start, not " << toString(job->state());
        }
    }
}

// A home whose data folder is no folder of this user's alone: the host locks it before it
// writes anything there, so it writes nothing, and it ends with its one line and 1.
TEST(DriverHost, ADataFolderNotTheUsersAloneGetsNothingWrittenAndEndsItWithOneLine) {
    struct Row {
        const char* what;
        std::function<void(const fs::path& data, const fs::path& elsewhere)> make;
        bool needsRoot;
    };
    const Row rows[] = {
        {"a link to another folder",
         [](const fs::path& data, const fs::path& elsewhere) {
             fs::create_directory_symlink(elsewhere, data);
         },
         false},
        {"another user's folder",
         [](const fs::path& data, const fs::path&) {
             fs::create_directory(data);
             ASSERT_EQ(::chown(data.c_str(), 65534, 65534), 0);
         },
         true},
        {"a file", [](const fs::path& data, const fs::path&) { std::ofstream(data) << "data"; }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.needsRoot && geteuid() != 0)
            continue; // only root gives a folder away
        test::TempDir home, elsewhere;
        const fs::path data = home / "data";
        row.make(data, elsewhere.path());
        // Any free spool port: the host listens before it builds its driver.
        const auto ran = test::runProgram(
            {VANTREL_DRIVER_HOST, "--home", home.path().string(), "--printer", "9120", "--spool-port", "0"});
        EXPECT_EQ(ran.status, 1) << ran.err;
        EXPECT_EQ(ran.err,
                  "vantrel-driver-host: " + data.string() + " is not a folder of this user's alone\n");
        EXPECT_EQ(ran.out, "");
        for (const fs::path& folder : {elsewhere.path(), data}) {
            std::error_code error;
            if (fs::is_directory(folder, error)) {
                EXPECT_TRUE(fs::is_empty(folder)) << folder;
            }
        }
    }
}
