/*
 * Checks how job records, printer status records and remote joins turn into a list of notices, and
 * when those notices open, resolve or drop out. A notice comes from the change between two
 * hearings of the same job, so the tests alter a shared record and hand it in again. The list
 * reads newest first, and ids count up from 1. The fixture supplies a settable clock and counts
 * change callbacks; cases that need an empty list build a center of their own with just a name
 * lookup.
 */
#include "Jobs/NoticeCenter.h"
#include "Status/BoardInfo.h"
#include "Status/MachineState.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

// Upper case on purpose: the records are given the lower-case form, and notices are expected to
// carry this one.
constexpr const char* serial = "ABCDEF012345";

class NoticeCenterTest : public ::testing::Test {
protected:
    NoticeCenterTest() : center([](const std::string& s) { return "Printer " + s; }) {
        center.changed = [this] { ++changes; };
        center.now = [this] { return now; };
    }

    std::shared_ptr<JobRecord> job(const std::string& id, JobState state, std::string key = {},
                                   std::string stateKey = {}) {
        auto record = std::make_shared<JobRecord>(id, "Job " + id, 0);
        record->setPrinterSerial("abcdef012345");
        set(*record, state, std::move(key), std::move(stateKey));
        return record;
    }
    // Overwrites all three fields, so a key left out clears the one from the previous state; going
    // from held to printing this way also drops "state.paper".
    static void set(JobRecord& record, JobState state, std::string key = {}, std::string stateKey = {}) {
        record.setState(state);
        record.setMessageKey(std::move(key));
        record.setStateKey(std::move(stateKey));
    }
    void hear(const std::shared_ptr<JobRecord>& record) { center.onJobs({record}); }

    NoticeCenter center;
    int changes = 0;
    std::int64_t now = 5000;
};

TEST_F(NoticeCenterTest, JobsFirstHeardFinishedRaiseNothing) {
    center.onJobs({job("a", JobState::printed), job("b", JobState::failed, "job.failed")});
    EXPECT_TRUE(center.all().empty());
    EXPECT_EQ(changes, 0);
}

// Each job is heard once while printing and once after its end, because a job first heard finished
// would raise no notice at all.
TEST_F(NoticeCenterTest, EndingsOfJobsHeardAlive) {
    struct Row {
        JobState end;
        const char* key;
        // No value means the ending must leave the list empty, as a cancel does.
        std::optional<NoticeKind> kind;
        bool partial;
        NoticeState state;
        const char* noticeKey;
    };
    // The message key decides as much as the state: failed with "job.partial" counts as printed
    // but partial, and failed with an empty key falls back to "job.failed".
    const Row rows[] = {
        {JobState::printed, "job.printed", NoticeKind::printed, false, NoticeState::none, ""},
        {JobState::failed, "job.partial", NoticeKind::printed, true, NoticeState::none, ""},
        {JobState::failed, "", NoticeKind::failed, false, NoticeState::open, "job.failed"},
        {JobState::failed, "job.refused", NoticeKind::failed, false, NoticeState::open, "job.refused"},
        {JobState::canceled, "job.canceled", std::nullopt, false, NoticeState::none, ""},
    };
    for (const auto& row : rows) {
        NoticeCenter fresh([](const std::string&) { return std::string("Desk"); });
        auto record = job("j", JobState::printing);
        fresh.onJobs({record});
        set(*record, row.end, row.key);
        fresh.onJobs({record});
        auto all = fresh.all();
        SCOPED_TRACE(row.key);
        // Must come before the checks below, which would index into an empty list.
        if (!row.kind) {
            EXPECT_TRUE(all.empty());
            continue;
        }
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].kind, *row.kind);
        EXPECT_EQ(all[0].partial, row.partial);
        EXPECT_EQ(all[0].state, row.state);
        EXPECT_EQ(all[0].key, row.noticeKey);
        EXPECT_EQ(all[0].serial, serial);
        EXPECT_EQ(all[0].printerName, "Desk");
        EXPECT_EQ(all[0].jobName, "Job j");
    }
}

TEST_F(NoticeCenterTest, NeedsHandNoticesOpenOncePerKeyAndResolveWhenPrinting) {
    auto record = job("a", JobState::held, "", "state.paper");
    hear(record);
    hear(record);
    // A change in page count alone must neither add a second notice nor report a change.
    record->setPagesPrinted(1);
    hear(record);
    ASSERT_EQ(center.all().size(), 1u);
    set(*record, JobState::held, "", "state.jam");
    hear(record);
    auto all = center.all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].key, "state.jam");
    EXPECT_EQ(all[1].key, "state.paper");
    EXPECT_EQ(all[0].id, 2);

    // Moved on from 5000 so that resolvedAt can only match if the clock is read at the moment of
    // resolving.
    now = 9000;
    set(*record, JobState::printing);
    hear(record);
    for (const auto& n : center.all()) {
        EXPECT_EQ(n.state, NoticeState::resolved);
        EXPECT_EQ(n.resolvedAt, 9000);
        EXPECT_TRUE(n.read && n.seen);
    }
    // One for the paper notice, one for the jam, and a single one for resolving both in the same
    // hearing; the repeated hearings add nothing.
    EXPECT_EQ(changes, 3);
}

TEST_F(NoticeCenterTest, ARetryOrADismissalResolvesTheFailure) {
    for (const char* how : {"retry", "dismiss"}) {
        NoticeCenter fresh([](const std::string&) { return std::string(); });
        auto record = job("a", JobState::sending);
        fresh.onJobs({record});
        set(*record, JobState::failed, "job.unreachable");
        fresh.onJobs({record});
        ASSERT_EQ(fresh.all()[0].state, NoticeState::open);
        // Both ways out start from the same open failure: back to queued, or canceled with
        // "job.dismissed". Neither may add a second notice.
        if (std::string(how) == "retry") {
            set(*record, JobState::queued);
        } else {
            set(*record, JobState::canceled, "job.dismissed");
        }
        fresh.onJobs({record});
        EXPECT_EQ(fresh.all().size(), 1u) << how;
        EXPECT_EQ(fresh.all()[0].state, NoticeState::resolved) << how;
    }
}

TEST_F(NoticeCenterTest, AWatchedPrinterGivesReadNotices) {
    // Compares with the upper-case serial, so it matches only if the center passes that form and
    // not the lower-case one set on the record.
    center.watching = [](const std::string& s) { return s == serial; };
    auto record = job("a", JobState::printing);
    hear(record);
    set(*record, JobState::printed);
    hear(record);
    ASSERT_EQ(center.all().size(), 1u);
    EXPECT_TRUE(center.all()[0].read && center.all()[0].seen);
    EXPECT_EQ(center.unread(), 0);
}

TEST_F(NoticeCenterTest, TheOldestNoticeThatIsNotOpenGoesFirst) {
    auto first = job("open", JobState::held, "", "state.toner");
    hear(first);
    // With the held job's notice this makes 51, one over the limit of 50. "Phone 0" is the oldest
    // that is not open, so it goes, leaving "Phone 49" at index 0, "Phone 1" at 48 and the open
    // notice at 49.
    for (int i = 0; i < 50; ++i) {
        center.onRemoteJoined(serial, "Phone " + std::to_string(i), "for a day");
    }
    auto all = center.all();
    ASSERT_EQ(all.size(), 50u);
    EXPECT_EQ(all.back().kind, NoticeKind::needsHand); // the open one stayed
    EXPECT_EQ(all[48].jobName, "Phone 1");             // "Phone 0" went

    NoticeCenter allOpen([](const std::string&) { return std::string(); });
    for (int i = 0; i < 51; ++i) {
        auto r = job("j" + std::to_string(i), JobState::held, "", "state.paper");
        // Replaces the serial set by the helper with a different one for each job, ending in 10 to
        // 60, which keeps the length at twelve characters.
        r->setPrinterSerial("ABCDEF0123" + std::to_string(10 + i));
        allOpen.onJobs({r});
    }
    ASSERT_EQ(allOpen.all().size(), 50u);
    // With all 51 open there is nothing else to drop, so the oldest, id 1, goes after all.
    EXPECT_EQ(allOpen.all().back().id, 2);
}

TEST_F(NoticeCenterTest, MarkingRemovingAndClearing) {
    auto paper = job("a", JobState::held, "", "state.paper");
    hear(paper);
    center.onRemoteJoined(serial, "Phone", "for an hour");
    center.onRemoteJoined(serial, "Tablet", "for an hour");
    EXPECT_EQ(center.unseen(), 3);
    center.markAllSeen();
    EXPECT_EQ(center.unseen(), 0);
    // Seen and read are separate: marking everything seen leaves the unread count alone.
    EXPECT_EQ(center.unread(), 3);

    int before = changes;
    // Id 2 is "Phone". Marking it again, or an id that does not exist, must not report a change,
    // so the count rises by one over three calls.
    center.markRead(2);
    center.markRead(2);
    center.markRead(77);
    EXPECT_EQ(changes, before + 1);
    EXPECT_EQ(center.unread(), 2);

    // Clearing keeps the open paper notice, while removing by id takes even an open one.
    center.clear();
    ASSERT_EQ(center.all().size(), 1u);
    EXPECT_EQ(center.all()[0].state, NoticeState::open);
    center.remove(1);
    EXPECT_TRUE(center.all().empty());
    center.onRemoteJoined(serial, "Laptop", "for a week");
    // Ids 1 to 3 are gone by now, yet their numbers are not handed out again.
    EXPECT_EQ(center.all()[0].id, 4);
    EXPECT_EQ(center.all()[0].key, "for a week");
}

TEST_F(NoticeCenterTest, AStatusRecordResolvesOnlyWhenNothingNeedsAPerson) {
    auto record = job("a", JobState::held, "", "state.door");
    hear(record);
    BoardInfo board;
    board.serial = serial;
    struct Row {
        std::optional<std::int64_t> ota;
        std::int64_t fault;
        bool resolves;
    };
    // The order matters, since all rows act on the same notice: the one that resolves it has to be
    // last. An ota of 0 does not hold the notice open, whereas 2 does.
    const Row rows[] = {{2, 0, false}, {std::nullopt, 3, false}, {0, 12, true}};
    for (const auto& row : rows) {
        board.ota = row.ota;
        board.machineFault = static_cast<MachineFault>(row.fault);
        center.onBoard(board);
        EXPECT_EQ(center.all()[0].state == NoticeState::resolved, row.resolves) << row.fault;
    }
    // The first notice is already resolved, so a second job opens a new one at index 0. The board
    // still has ota 0 from the last row, which leaves the warmup fault as the only thing tested.
    hear(job("b", JobState::held, "", "state.door"));
    board.machineFault = MachineFault::warmup;
    center.onBoard(board);
    EXPECT_EQ(center.all()[0].state, NoticeState::resolved);
}

} // namespace
} // namespace vantrel
