/*
 * Checks how a job record starts out, takes in the result of a run and decides whether it may be
 * retried. Most cases build a JobResult through one helper, hand it to apply and read the record
 * back through its getters. The table rows also pin down which message key wins when several facts
 * about a result hold together. Apply takes the finish time from the current clock, so the test
 * that compares it installs a manual clock first.
 */
#include "Jobs/JobRecord.h"
#include "Runtime/ClockOverride.h"
#include "Runtime/ManualClock.h"
#include "Support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>

namespace vantrel {
namespace {

// The 1234 comes back as the record's wireBytes. Tests that need pages to reprint or the tray gate
// set those fields on the returned result.
JobResult resultOf(JobOutcome outcome, std::int64_t sent, std::int64_t printed) {
    return JobResult(outcome, "detail", sent, printed, std::nullopt, 1234, 50);
}

TEST(JobState, OnlyTheExactNamesBuildAState) {
    EXPECT_EQ(jobStateFrom("held"), JobState::held);
    EXPECT_EQ(jobStateFrom("canceled"), JobState::canceled);
    EXPECT_EQ(jobStateFrom("Printed"), std::nullopt);
    EXPECT_EQ(jobStateFrom(""), std::nullopt);
    EXPECT_EQ(toString(JobState::rendering), "rendering");
}

TEST(JobRecord, ANewRecordWaitsWithNothingDone) {
    JobRecord job("2026-12-16T12:00:00.000Z-a1b2c3", "Report", 1000);
    EXPECT_EQ(job.state(), JobState::queued);
    // One sum covers five counters, which works because none of them can be expected to go below
    // zero.
    EXPECT_EQ(job.pages() + job.pagesSent() + job.pagesPrinted() + job.wireBytes() + job.attempts(), 0);
    EXPECT_NE(job.tag(), 0u);
    EXPECT_EQ(job.route(), "wifi");
    EXPECT_TRUE(job.messageKey().empty() && job.stateKey().empty());
    EXPECT_FALSE(job.doc() || job.reprint() || job.finished());
    EXPECT_FALSE(job.isTerminal() || job.canRetry());
    JobRecord other("b", "b", 0);
    EXPECT_NE(job.tag(), other.tag()); // one in four billion to fail
}

TEST(JobRecord, ApplyMapsEveryOutcome) {
    struct Row {
        JobOutcome outcome;
        std::int64_t sent, printed;
        JobState state;
        const char* key;
    };
    // partiallyPrinted is split by its counters: 3 sent and 3 printed gives job.damaged, while 3
    // and 2 gives job.partial. Equal counts of 0 and 0 also give job.partial, so equality alone
    // does not mean damaged.
    const Row rows[] = {
        {JobOutcome::printed, 3, 3, JobState::printed, "job.printed"},
        {JobOutcome::partiallyPrinted, 3, 3, JobState::failed, "job.damaged"},
        {JobOutcome::partiallyPrinted, 3, 2, JobState::failed, "job.partial"},
        {JobOutcome::partiallyPrinted, 0, 0, JobState::failed, "job.partial"},
        {JobOutcome::refused, 0, 0, JobState::failed, "job.refused"},
        {JobOutcome::busy, 0, 0, JobState::failed, "job.busytimeout"},
        {JobOutcome::failed, 0, 0, JobState::failed, "job.failed"},
        {JobOutcome::unreachable, 0, 0, JobState::failed, "job.unreachable"},
        {JobOutcome::canceled, 1, 0, JobState::canceled, "job.canceled"},
    };
    auto clock = std::make_shared<ManualClock>(0, 1'800'000'000'000);
    ClockOverride use(clock);
    for (const auto& row : rows) {
        JobRecord job("id", "n", 0);
        // These values show what apply keeps and what it overwrites: the 7 stays although the
        // result carries its own sent count, and flipping is cleared.
        job.setPagesSent(7);
        job.setFlipping(true);
        job.apply(resultOf(row.outcome, row.sent, row.printed));
        SCOPED_TRACE(row.key);
        EXPECT_EQ(job.state(), row.state);
        EXPECT_EQ(job.messageKey(), row.key);
        EXPECT_EQ(job.message(), "detail");
        EXPECT_EQ(job.wireBytes(), 1234);
        EXPECT_EQ(job.pagesPrinted(), row.printed);
        EXPECT_EQ(job.pagesSent(), 7); // left as it was
        EXPECT_FALSE(job.flipping());
        EXPECT_EQ(job.finished(), 1'800'000'000'000);
    }
}

TEST(JobRecord, PagesToPrintAgainBecomeDocumentPageNumbers) {
    struct Row {
        std::optional<std::vector<std::int64_t>> docPages; // none: no document
        std::vector<std::int64_t> reprint;
        JobOutcome outcome;
        bool trayGate;
        std::optional<std::vector<std::int64_t>> expected;
        const char* key;
    };
    // Reprint entries are zero-based positions in the printed run, and docPages maps them to
    // zero-based document pages; the result is one-based. With pages 4 and 6, position 1 gives 6 +
    // 1 = 7. Position 5 lies outside that list, so it is used as it is and gives 6. Order and
    // duplicates are kept.
    const Row rows[] = {
        {std::vector<std::int64_t>{4, 6},
         {1},
         JobOutcome::printed,
         false,
         std::vector<std::int64_t>{7},
         "job.duplex.reprint"},
        {std::nullopt, {1}, JobOutcome::printed, false, std::vector<std::int64_t>{2}, "job.duplex.reprint"},
        {std::vector<std::int64_t>{4, 6},
         {5, 0, 0},
         JobOutcome::failed,
         true,
         std::vector<std::int64_t>{6, 5, 5},
         "job.duplex.reprint"},
        {std::nullopt, {}, JobOutcome::printed, false, std::nullopt, "job.printed"},
        {std::nullopt, {}, JobOutcome::failed, true, std::nullopt, "job.duplex.gate"},
        {std::nullopt, {}, JobOutcome::partiallyPrinted, true, std::nullopt, "job.duplex.gate"},
        {std::nullopt, {}, JobOutcome::refused, true, std::nullopt, "job.refused"},
    };
    for (const auto& row : rows) {
        JobRecord job("id", "n", 0);
        if (row.docPages) {
            job.setDoc(JobDoc("pdf", {"/x.pdf"}, std::nullopt, row.docPages));
        }
        // An old list must not survive: apply replaces it, and clears it when the result has
        // nothing to reprint.
        job.setReprint(std::vector<std::int64_t>{99});
        auto result = resultOf(row.outcome, 2, 1);
        result.reprint = row.reprint;
        // The gate decides the key only for failed or partly printed results without pages to
        // reprint; a refused job keeps job.refused.
        result.trayGate = row.trayGate;
        job.apply(result);
        EXPECT_EQ(job.reprint(), row.expected) << row.key;
        EXPECT_EQ(job.messageKey(), row.key);
    }
}

TEST(JobRecord, RetryNeedsAnEndedJobWithItsFiles) {
    test::TempDir dir;
    auto file = (dir / "doc.pdf").string();
    // canRetry depends on the file being on disk. The temporary stream is closed at the end of
    // this statement, so the file is complete before the checks.
    std::ofstream(file) << "%PDF";
    JobRecord canceled("a", "a", 0);
    canceled.setState(JobState::canceled);
    canceled.setDoc(JobDoc("pdf", {file}));
    EXPECT_TRUE(canceled.canRetry());

    JobRecord failedWithoutDoc("b", "b", 0);
    failedWithoutDoc.setState(JobState::failed);
    EXPECT_FALSE(failedWithoutDoc.canRetry());

    JobRecord printed("c", "c", 0);
    printed.setState(JobState::printed);
    printed.setDoc(JobDoc("pdf", {file}));
    EXPECT_FALSE(printed.canRetry());

    // The state is still canceled, so the missing file alone turns the answer to false.
    canceled.setDoc(JobDoc("pdf", {(dir / "gone.pdf").string()}));
    EXPECT_FALSE(canceled.canRetry());
}

TEST(JobRecord, NewTagIsNeverZero) {
    for (int i = 0; i < 100'000; ++i) {
        ASSERT_NE(JobRecord::newTag(), 0u);
    }
}

} // namespace
} // namespace vantrel
