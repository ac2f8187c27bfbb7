/*
 * Checks the decisions taken around a job: whether to start, skip or cancel it, how a cancel marks
 * or ends its record, and when an intake counts as open. The start and cancel rules work on a
 * JobRecord, so their tests set a state and then read the answer and the record. One test runs
 * markCanceling against apply on two threads, since both write the message key.
 */
#include "Jobs/Intake.h"
#include "Jobs/JobRecord.h"
#include "Jobs/JobRules.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace vantrel {
namespace {

using JobRules::Start;

TEST(JobRules, StartDecidesByTheFirstRowThatMatches) {
    struct Row {
        JobState state;
        bool canceled;
        const char* serial;
        bool hasPrinter;
        Start expected;
    };
    // An ended job is skipped even when canceled, and after that a cancel beats everything else. A
    // serial on the job or a known printer is each enough to run; noPrinter needs both to be
    // missing.
    const Row rows[] = {
        {JobState::printed, true, "", false, Start::skip},
        {JobState::failed, false, "ABCDEF012345", true, Start::skip},
        {JobState::queued, true, "ABCDEF012345", true, Start::cancel},
        {JobState::queued, false, "ABCDEF012345", false, Start::run},
        {JobState::held, false, "", true, Start::run},
        {JobState::queued, false, "", false, Start::noPrinter},
    };
    for (const auto& row : rows) {
        JobRecord job("id", "n", 0);
        job.setState(row.state);
        job.setPrinterSerial(row.serial);
        EXPECT_EQ(JobRules::start(job, row.canceled, "OTHER", row.hasPrinter), row.expected);
    }
}

TEST(JobRules, CancelQueuedEndsOnlyUnfinishedJobs) {
    JobRecord printed("a", "a", 0);
    printed.setState(JobState::printed);
    printed.setMessageKey("job.printed");
    EXPECT_FALSE(JobRules::cancelQueued(printed, 99));
    EXPECT_EQ(printed.messageKey(), "job.printed");
    EXPECT_FALSE(printed.finished());

    JobRecord held("b", "b", 0);
    held.setState(JobState::held);
    held.setMessage("Paper out");
    EXPECT_TRUE(JobRules::cancelQueued(held, 99));
    EXPECT_EQ(held.state(), JobState::canceled);
    EXPECT_EQ(held.messageKey(), "job.canceled");
    EXPECT_EQ(held.message(), "");
    EXPECT_EQ(held.finished(), 99);
}

TEST(JobRecordCancel, MarksOnlyAJobThatHasNotEnded) {
    for (const JobState state : {JobState::queued, JobState::rendering, JobState::printing, JobState::held,
                                 JobState::printed, JobState::failed, JobState::canceled}) {
        SCOPED_TRACE(std::string(toString(state)));
        JobRecord job("id", "n", 0);
        job.setState(state);
        job.setMessageKey("job.inline");
        EXPECT_EQ(job.markCanceling(), !isTerminal(state));
        EXPECT_EQ(job.messageKey(), isTerminal(state) ? "job.inline" : "job.canceling");
    }
}

TEST(JobRecordCancel, ACancelRacingTheEndNeverLeavesAnEndedJobCanceling) {
    for (int round = 0; round < 500; ++round) {
        JobRecord job("id", "n", 0);
        job.setState(JobState::printing);
        std::atomic<bool> go{false};
        std::thread end([&] {
            // Spinning on the flag brings the two calls close together, so either may come first
            // in a given round.
            while (!go) {
            }
            job.apply(JobResult(JobOutcome::printed, "done", 1, 1, std::nullopt, 10, 5));
        });
        go = true;
        const bool marked = job.markCanceling();
        end.join();
        ASSERT_EQ(job.state(), JobState::printed);
        // If the mark comes first, apply overwrites its key; if it comes second, the ended state
        // makes it refuse. Both orders end with job.printed.
        ASSERT_EQ(job.messageKey(), "job.printed") << "marked " << marked;
    }
}

TEST(Intake, PausesAddUpAndNeverGoBelowNone) {
    Intake intake;
    EXPECT_TRUE(intake.open());
    intake.pause();
    intake.pause();
    intake.resume();
    EXPECT_FALSE(intake.open());
    intake.resume();
    EXPECT_TRUE(intake.open());
    // A surplus resume is not saved up, so the single pause that follows still closes the intake.
    intake.resume();
    EXPECT_TRUE(intake.open());
    intake.pause();
    EXPECT_FALSE(intake.open());
}

} // namespace
} // namespace vantrel
