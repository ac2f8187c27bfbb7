/*
 * Checks how jobs are gathered into one group per printer: which jobs are listed, how groups and
 * the jobs inside them are ordered, and which heading and health a group gets. Each test makes
 * records with a small helper and passes them to JobGroups::build with the chosen printer's serial
 * and a function that names a serial. The badge is then worked out from the finished groups, not
 * from the jobs.
 */
#include "Jobs/JobGroups.h"

#include <gtest/gtest.h>
#include <map>

namespace vantrel {
namespace {

// The id also serves as the second constructor argument. No finish time is set, so tests that
// order failures must call setFinished themselves.
std::shared_ptr<JobRecord> job(const std::string& id, JobState state, const std::string& serial,
                               std::int64_t created = 0) {
    auto record = std::make_shared<JobRecord>(id, id, created);
    record->setState(state);
    record->setPrinterSerial(serial);
    return record;
}

// Keeps the group's order, so comparing the result checks both membership and sorting.
std::vector<std::string> ids(const JobGroup& group) {
    std::vector<std::string> out;
    for (const auto& j : group.jobs) {
        out.push_back(j->id());
    }
    return out;
}

// Each serial is its own name, so tests that don't care about names need no table.
const auto noName = [](const std::string& s) { return s; };

TEST(JobGroups, NothingListedNoGroups) {
    EXPECT_TRUE(JobGroups::build({}, "", noName).empty());
    // Printed and canceled jobs are not listed, and a printer with nothing else gets no group at
    // all.
    auto groups = JobGroups::build(
        {job("p", JobState::printed, "AAAAAAAAAAAA"), job("c", JobState::canceled, "AAAAAAAAAAAA")}, "",
        noName);
    EXPECT_TRUE(groups.empty());
    auto badge = JobGroups::badge(groups);
    EXPECT_EQ(badge.count, 0);
    EXPECT_FALSE(badge.needsPerson);
}

TEST(JobGroups, AFailedJobAloneNeedsAPerson) {
    auto groups = JobGroups::build({job("f", JobState::failed, "AAAAAAAAAAAA")}, "", noName);
    ASSERT_EQ(groups.size(), 1u);
    // A failure leaves the heading empty and the health quiet; only the badge tells that someone
    // has to act.
    EXPECT_EQ(groups[0].health, GroupHealth::quiet);
    EXPECT_EQ(groups[0].stateKey, "");
    EXPECT_TRUE(JobGroups::badge(groups).needsPerson);
}

TEST(JobGroups, SerialsGroupInUpperCaseAndOddOnesJoinTheChosenPrinter) {
    // Serials differing only in letter case share a group, while "short" and the empty serial fall
    // to the chosen printer, whose own serial is put in upper case too.
    auto groups = JobGroups::build({job("a", JobState::queued, "abcdef012345"),
                                    job("b", JobState::queued, "ABCDEF012345"),
                                    job("c", JobState::queued, "short"), job("d", JobState::queued, "")},
                                   "bbbbbbbbbbbb", noName);
    ASSERT_EQ(groups.size(), 2u);
    // The chosen printer comes first, although ABCDEF012345 would sort before it.
    EXPECT_EQ(groups[0].serial, "BBBBBBBBBBBB");
    EXPECT_TRUE(groups[0].viewed);
    EXPECT_EQ(ids(groups[0]), (std::vector<std::string>{"c", "d"}));
    EXPECT_EQ(groups[1].serial, "ABCDEF012345");
    EXPECT_EQ(ids(groups[1]), (std::vector<std::string>{"a", "b"}));

    // With no printer chosen, such jobs still get a group, with an empty serial and marked as
    // viewed.
    auto none = JobGroups::build({job("x", JobState::queued, "")}, "", noName);
    EXPECT_EQ(none[0].serial, "");
    EXPECT_TRUE(none[0].viewed);
}

TEST(JobGroups, GroupsOrderByNameWithoutLetterCase) {
    std::map<std::string, std::string> names{{"111111111111", "Gamma"}, {"222222222222", "beta"},
                                             {"333333333333", "Alpha"}, {"555555555555", "Dup"},
                                             {"444444444444", "dup"},   {"999999999999", "Zed"}};
    std::vector<std::shared_ptr<JobRecord>> jobs;
    // The map hands out jobs by ascending serial, so 444444444444 "dup" comes before 555555555555
    // "Dup". The names tie without letter case, and the expected order keeps that sequence.
    for (const auto& [serial, name] : names) {
        jobs.push_back(job(serial, JobState::queued, serial));
    }
    auto groups = JobGroups::build(
        jobs, "999999999999", [&](const std::string& s) { return names[s]; }, "en_US");
    std::vector<std::string> order;
    for (const auto& g : groups) {
        order.push_back(names[g.serial]);
    }
    // Zed leads only because it is the chosen printer; the others follow by name.
    EXPECT_EQ(order, (std::vector<std::string>{"Zed", "Alpha", "beta", "dup", "Dup", "Gamma"}));

    // The serials run against the expected order: Éclair has the lower one, so ignoring accents as
    // well would leave it ahead of eclair. Comparing bytes would put it after Zoo.
    std::map<std::string, std::string> accents{{"111111111111", "Éclair"},
                                               {"222222222222", "eclair"},
                                               {"333333333333", "Ecole"},
                                               {"444444444444", "Zoo"}};
    jobs.clear();
    for (const auto& [serial, name] : accents) {
        jobs.push_back(job(serial, JobState::queued, serial));
    }
    groups = JobGroups::build(
        jobs, "", [&](const std::string& s) { return accents[s]; }, "fr_FR");
    order.clear();
    for (const auto& g : groups) {
        order.push_back(accents[g.serial]);
    }
    // Accents count (secondary strength), letter case does not.
    EXPECT_EQ(order, (std::vector<std::string>{"eclair", "Éclair", "Ecole", "Zoo"}));
}

TEST(JobGroups, LiveJobsFirstRunningBeforeQueuedThenTheLatestFailure) {
    // The printing job was created after the first queued one, so creation time alone would not
    // put it on top.
    auto queued = job("queued10:00", JobState::queued, "AAAAAAAAAAAA", 1000);
    auto printing = job("printing10:05", JobState::printing, "AAAAAAAAAAAA", 1300);
    auto queuedLater = job("queued10:10", JobState::queued, "AAAAAAAAAAAA", 1600);
    auto oldFail = job("failedEarly", JobState::failed, "AAAAAAAAAAAA", 100);
    oldFail->setFinished(2000);
    // Created before the other failure (50 against 100) but finished after it (3000 against 2000),
    // which shows that failures sort by finish time, latest first.
    auto newFail = job("failedLate", JobState::failed, "AAAAAAAAAAAA", 50);
    newFail->setFinished(3000);
    auto groups = JobGroups::build({oldFail, queuedLater, queued, newFail, printing}, "", noName);
    EXPECT_EQ(ids(groups[0]), (std::vector<std::string>{"printing10:05", "queued10:00", "queued10:10",
                                                        "failedLate", "failedEarly"}));
}

TEST(JobGroups, TheHeadingFollowsTheLiveJobs) {
    struct Row {
        std::vector<std::tuple<JobState, const char*, const char*>> jobs; // state, state key, message key
        const char* key;
        GroupHealth health;
    };
    // A held job asks for a hand, and here the jam is named over the paper although it is listed
    // second. A queued job waiting for the printer turns the group offline even beside a printing
    // one, while one merely in line does not. A sending job's own state key becomes the heading,
    // and rendering alone gives none.
    const Row rows[] = {
        {{{JobState::held, "state.paper", ""}, {JobState::held, "state.jam", ""}},
         "state.jam",
         GroupHealth::hand},
        {{{JobState::printing, "", ""}, {JobState::queued, "", "job.waitprinter"}},
         "state.offline",
         GroupHealth::offline},
        {{{JobState::printing, "", ""}, {JobState::queued, "", "job.inline"}},
         "state.printing",
         GroupHealth::busy},
        {{{JobState::sending, "state.warmup", ""}}, "state.warmup", GroupHealth::busy},
        {{{JobState::queued, "", "job.inline"}}, "state.waiting", GroupHealth::busy},
        {{{JobState::rendering, "", ""}}, "", GroupHealth::quiet},
    };
    for (const auto& row : rows) {
        std::vector<std::shared_ptr<JobRecord>> jobs;
        int n = 0;
        for (const auto& [state, stateKey, messageKey] : row.jobs) {
            // The shared serial puts the row's jobs in one group, so groups[0] is the one to
            // check.
            auto j = job("j" + std::to_string(n++), state, "AAAAAAAAAAAA");
            j->setStateKey(stateKey);
            j->setMessageKey(messageKey);
            jobs.push_back(j);
        }
        auto groups = JobGroups::build(jobs, "", noName);
        EXPECT_EQ(groups[0].stateKey, row.key);
        EXPECT_EQ(groups[0].health, row.health) << row.key;
    }
}

} // namespace
} // namespace vantrel
