// What a crash or a second copy of the driver does to spooled jobs, with the real programs:
// the vantrel backend hands a PDF over the spool port to the driver in a process of its own
// (`vantrel-driver-host`), which prints to the printer emulator. A driver killed at any step of
// the hand-over leaves a job that resumes or a document the printing system still holds (the
// backend asks to be run again), never neither; a second driver on the same folder stops with
// one line and touches nothing, and the first one's jobs print.
#include "Base/Json.h"
#include "Driver/TestPdf.h"
#include "DriverHostFixture.h"
#include "Jobs/JobStore.h"
#include "PrivateCups.h"
#include "vantrel-backend/Backend.h"

#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <map>

using namespace vantrel;
using test::contentOf;
using test::eventually;
using test::filesBelow;
using test::storedJobs;
namespace fs = std::filesystem;

namespace {

class DriverSafety : public test::DriverHostTest {
protected:
    fs::path pdf;

    void SetUp() override {
        DriverHostTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        pdf = work / "letter.pdf";
        test::writePdf(pdf, {test::PdfPage{}, test::PdfPage{}, test::PdfPage{}});
    }

    // The backend as the printing system runs it for one job.
    test::ProgramResult backend(const std::string& title) const {
        return DriverHostTest::backend(7, title, pdf);
    }
};

} // namespace

TEST_F(DriverSafety, ADriverKilledAtAnyStepOfTheHandOverLosesNoJob) {
    struct Row {
        const char* step;
        bool resumes; // the job was stored before the kill
    } rows[] = {{"filed", false}, {"claimed", true}, {"answer", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.step);
        test::TempDir home;
        const std::size_t before = printer->pages().size();
        test::BackgroundProgram host;
        startHost(host, home.path(), {"--kill-at", row.step});
        const fs::path killed = outputs.back();
        // The app never said OK: the printing system keeps the document and runs the backend again.
        const auto sent = backend(row.step);
        EXPECT_EQ(sent.status, Backend::RETRY) << sent.err << contentOf(killed);
        host.stop();
        EXPECT_TRUE(storedJobs(home / "data" / "jobs.jsonl").empty() != row.resumes) << contentOf(killed);

        startHost(host, home.path());
        const fs::path out = outputs.back();
        if (!row.resumes) {
            const auto again = backend(row.step);
            EXPECT_EQ(again.status, Backend::OK) << again.err;
        }
        const auto job = ended(home.path(), row.step);
        ASSERT_TRUE(job) << contentOf(out);
        EXPECT_EQ(job->state(), JobState::printed) << job->message();
        EXPECT_TRUE(printer->waitUntil([&] { return printer->pages().size() == before + 3; }));
        EXPECT_EQ(storedJobs(home / "data" / "jobs.jsonl").size(), 1u);
        // The broken-off hand-over left nothing behind (the printed document goes once its end is stored).
        EXPECT_TRUE(eventually([&] { return filesBelow(home / "data" / "jobs").empty(); }));
        EXPECT_TRUE(filesBelow(home / "data" / "incoming").empty());
        host.stop();
    }
}

TEST_F(DriverSafety, ASecondDriverOnTheSameFolderStopsAndTheFirstPrintsOn) {
    test::TempDir home;
    test::BackgroundProgram first;
    startHost(first, home.path());
    const fs::path out = outputs.back();

    // The first driver is in the middle of a job: it waits in the printer's line.
    std::atomic<bool> holding{true};
    printer->script([&](const test::EmuJobRequest&) {
        test::EmuJobAnswer answer;
        if (holding) {
            answer.kind = test::EmuJobAnswer::wait;
            answer.ticket = 1;
            answer.position = 1;
            answer.retryMs = 100;
        }
        return answer;
    });
    ASSERT_EQ(backend("Printing").status, Backend::OK);
    const fs::path history = home / "data" / "jobs.jsonl";
    ASSERT_TRUE(eventually([&] {
        const auto jobs = storedJobs(history);
        return !jobs.empty() && jobs.begin()->second->messageKey() == "job.inline";
    })) << contentOf(out);
    const std::string storedBefore = contentOf(history);
    const auto documents = filesBelow(home / "data" / "jobs");
    ASSERT_EQ(documents.size(), 1u);

    // Another spool port, so that only the folder is shared; a driver that does not stop fails the test.
    const auto second =
        test::runProgram({"timeout", "60", VANTREL_DRIVER_HOST, "--home", home.path().string(), "--printer",
                          std::to_string(port), "--spool-port", "0"});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "vantrel-driver-host: " + (home / "data").string() +
                              " is in use by another running copy of the app\n");
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(contentOf(history), storedBefore);
    EXPECT_EQ(filesBelow(home / "data" / "jobs"), documents);

    holding = false;
    const auto printing = ended(home.path(), "Printing");
    ASSERT_TRUE(printing) << contentOf(out);
    EXPECT_EQ(printing->state(), JobState::printed) << printing->message();
    ASSERT_EQ(backend("After").status, Backend::OK);
    const auto after = ended(home.path(), "After");
    ASSERT_TRUE(after) << contentOf(out);
    EXPECT_EQ(after->state(), JobState::printed) << after->message();
    EXPECT_TRUE(printer->waitUntil([&] { return printer->pages().size() == 6; }, 60000));
    std::string log;
    for (const auto& file : filesBelow(home / "data" / "logs"))
        log += contentOf(file);
    EXPECT_EQ(log.find(" I start ("), log.rfind(" I start (")) << "one driver started: " << log;
}
