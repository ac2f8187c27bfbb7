#include "Jobs/CancelGate.h"
#include "Jobs/Intake.h"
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

TEST(CancelGate, TheFirstOfCancelAndCompleteWins) {
    CancelGate done;
    EXPECT_TRUE(done.complete());
    EXPECT_FALSE(done.cancel());
    EXPECT_FALSE(done.canceled());
    EXPECT_FALSE(done.canCancel());

    CancelGate canceled;
    EXPECT_TRUE(canceled.cancel());
    EXPECT_FALSE(canceled.cancel());
    EXPECT_FALSE(canceled.complete());
    EXPECT_TRUE(canceled.canceled());
}

TEST(CancelGate, ARaceHasExactlyOneWinner) {
    for (int round = 0; round < 500; ++round) {
        CancelGate gate;
        std::atomic<int> winners{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&, i] {
                while (!go) {
                }
                winners += (i % 2 == 0 ? gate.cancel() : gate.complete()) ? 1 : 0;
            });
        }
        go = true;
        for (auto& t : threads) {
            t.join();
        }
        ASSERT_EQ(winners, 1);
        ASSERT_FALSE(gate.canCancel());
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
    intake.resume();
    EXPECT_TRUE(intake.open());
    intake.pause();
    EXPECT_FALSE(intake.open());
}

} // namespace
} // namespace vantrel
