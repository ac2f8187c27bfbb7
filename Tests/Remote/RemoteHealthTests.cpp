// Grades of answer times, the printer's relay link, the smoothed link grade and the
// /health probe with a fake fetch.
#include "Base/Error.h"
#include "Remote/RemoteHealth.h"

#include <cmath>
#include <gtest/gtest.h>

namespace vantrel {
namespace {

using G = HealthGrade;

// Below 500 is good, 500 up to and including 2000 is slow, and more is poor. NaN fails every
// comparison and must still end as poor, not good; no time at all is unknown.
TEST(RemoteHealth, GradesOfTimes) {
    struct {
        std::optional<double> ms;
        G grade;
    } rows[] = {{std::nullopt, G::unknown}, {0, G::good},   {499.9, G::good}, {500, G::slow}, {2000, G::slow},
                {2000.01, G::poor},         {1e9, G::poor}, {NAN, G::poor}};
    for (const auto& row : rows)
        EXPECT_EQ(RemoteHealth::of(row.ms), row.grade) << row.ms.value_or(-1);
    // 4 is the highest raw value with a grade; numbers outside the range give an empty result, not
    // a nearby grade.
    EXPECT_EQ(healthGradeFromRaw(4), G::down);
    EXPECT_FALSE(healthGradeFromRaw(5));
    EXPECT_FALSE(healthGradeFromRaw(-1));
}

// The checks have an order. An upSince of 0 is down whatever the times say. A drop less than 600
// before now is poor: 5000 - 4401 is 599, while 5000 - 4400 is 600 and passes. A drop later than
// now also counts as recent, but with now 0 the drop is ignored. Then avgMs decides, and rttMs is
// used only when there is no average.
TEST(RemoteHealth, ThePrintersRelayLink) {
    auto h = [](std::int64_t up, std::int64_t drop, std::optional<int> avg, std::optional<int> rtt) {
        RmHealth r;
        r.upSince = up;
        r.lastDrop = drop;
        r.avgMs = avg;
        r.rttMs = rtt;
        return r;
    };
    struct {
        RmHealth health;
        std::int64_t now;
        G grade;
    } rows[] = {
        {h(0, 0, 100, 100), 5000, G::down},          {h(1, 4401, 100, 100), 5000, G::poor},
        {h(1, 4400, 100, 100), 5000, G::good},       {h(1, 6000, 100, 100), 5000, G::poor},
        {h(1, 0, 100, 100), 5000, G::good},          {h(1, 4990, 100, 100), 0, G::good},
        {h(1, 0, std::nullopt, 300), 5000, G::good}, {h(1, 0, std::nullopt, std::nullopt), 5000, G::unknown},
        {h(1, 0, 2000, 1), 5000, G::slow},           {h(1, 0, 2001, 1), 5000, G::poor},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(RemoteHealth::ofPrinter(rows[i].health, rows[i].now), rows[i].grade) << i;
}

// Unknown gives way to any known grade from either side. An even count takes the mean of the
// middle two, so 1, 2, 3, 4 give 2.5, and the input need not be sorted.
TEST(RemoteHealth, WorseAndMedian) {
    EXPECT_EQ(RemoteHealth::worse(G::unknown, G::poor), G::poor);
    EXPECT_EQ(RemoteHealth::worse(G::poor, G::unknown), G::poor);
    EXPECT_EQ(RemoteHealth::worse(G::good, G::slow), G::slow);
    EXPECT_EQ(RemoteHealth::worse(G::down, G::good), G::down);
    EXPECT_EQ(RemoteHealth::worse(G::unknown, G::unknown), G::unknown);
    EXPECT_FALSE(RemoteHealth::median({}));
    EXPECT_EQ(RemoteHealth::median({3, 1, 2}), 2);
    EXPECT_EQ(RemoteHealth::median({4, 1, 3, 2}), 2.5);
}

// The answer of 100 must count by itself: the median of 2500 and 100 is 1300, which would be only
// slow.
TEST(LinkGrade, FirstAnswerAndBetterAnswersCountAtOnce) {
    LinkGrade g;
    EXPECT_EQ(g.grade(), G::unknown);
    g.answered(1000, 2500, false);
    EXPECT_EQ(g.grade(), G::poor);
    g.answered(2000, 100, false);
    EXPECT_EQ(g.grade(), G::good);
    EXPECT_EQ(g.ms(), 100);
    // The window restarted from that answer: a worse median ([100, 3000]: 1550) waits.
    g.answered(3000, 3000, false);
    EXPECT_EQ(g.grade(), G::good);
    EXPECT_EQ(g.ms(), 100);
}

// With five answers in the window, the second 3000 still leaves three of 100 and a median of 100;
// the third turns it to 3000. The ten seconds run from that third answer, so 9,999 ms later the
// old grade holds and at 10,000 ms it falls. Until then ms() keeps the old time too.
TEST(LinkGrade, ASustainedSlowdownLowersTheGradeAfterTenSeconds) {
    LinkGrade g;
    for (int i = 0; i < 5; ++i)
        g.answered(1000 + i, 100, false);
    const std::int64_t t = 10'000;
    g.answered(t, 3000, false);
    EXPECT_EQ(g.grade(), G::good);
    EXPECT_EQ(g.ms(), 100);
    g.answered(t + 2000, 3000, false);
    EXPECT_EQ(g.grade(), G::good);
    g.answered(t + 4000, 3000, false); // the median turns poor here
    EXPECT_EQ(g.grade(), G::good);
    EXPECT_EQ(g.ms(), 100);
    g.answered(t + 13'999, 3000, false);
    EXPECT_EQ(g.grade(), G::good);
    g.answered(t + 14'000, 3000, false);
    EXPECT_EQ(g.grade(), G::poor);
    EXPECT_EQ(g.ms(), 3000);
}

TEST(LinkGrade, BusyAnswersAreSignsOfLifeOnly) {
    LinkGrade g;
    for (int i = 0; i < 5; ++i)
        g.answered(1000 + i, 100, false);
    g.answered(10'000, 3000, false);
    g.answered(12'000, 3000, false);
    g.answered(14'000, 3000, false); // a drop is pending since 14000
    g.answered(20'000, 9000, true);  // busy: cancels it, changes nothing else
    EXPECT_TRUE(g.busy());
    EXPECT_EQ(g.lastAnswer(), 20'000);
    EXPECT_EQ(g.grade(), G::good);
    EXPECT_EQ(g.ms(), 100);
    // Had the pending drop survived the busy answer, 10,500 ms would have passed since 14000 and
    // the grade would fall here.
    g.answered(24'500, 3000, false); // pending again from 24500, not 14000
    EXPECT_EQ(g.grade(), G::good);
    EXPECT_FALSE(g.busy());
}

// Alive means heard from at most 30,000 ms ago, by an answer or by the second time given. At
// 60,000 the answer is 50,000 old, but the job's sign of life only 15,000.
TEST(LinkGrade, Alive) {
    LinkGrade g;
    EXPECT_FALSE(g.alive(50'000, 0));
    g.answered(10'000, 100, false);
    EXPECT_TRUE(g.alive(40'000, 0));
    EXPECT_FALSE(g.alive(40'001, 0));
    EXPECT_TRUE(g.alive(60'000, 45'000)); // a running job heard from it
}

TEST(RemoteHealth, ServerProbeMakesTwoRequestsAndKeepsTheSecond) {
    std::vector<std::string> asked;
    std::vector<FetchResult> answers;
    // The fake takes prepared answers from the front and throws once none are left, which is how a
    // failed request is played. It refers to locals of this test, so it has to be removed before
    // they go.
    RemoteHealth::setGet([&](const std::string& url) {
        asked.push_back(url);
        if (answers.empty())
            throw TransportError("HTTP 503 from " + url);
        FetchResult r = answers.front();
        answers.erase(answers.begin());
        return r;
    });
    answers = {{toBytes(R"({"colo":"AMS"})"), 90}, {toBytes(R"({"colo":"FRA","paused":true})"), 12.5}};
    // The time, place and paused flag all come from the second answer; the first, slower one is
    // not mixed in.
    EXPECT_EQ(RemoteHealth::server("https://d/health"), (RemoteHealth::Server{true, 12.5, "FRA", true}));
    EXPECT_EQ(asked.size(), 2u);

    // The first request fails: no second one.
    asked.clear();
    EXPECT_EQ(RemoteHealth::server("https://d/health"), RemoteHealth::down);
    EXPECT_EQ(asked.size(), 1u);

    // A body that isn't a JSON object counts as down, even though it arrived. An object with wrong
    // types is still a working server: colo 5 becomes empty and paused "yes" becomes false.
    for (const char* body : {"[1]", "not json", R"({"colo": 5, "paused": "yes"})"}) {
        // Refilled for each body, so answers left over from one round can't reach the next.
        answers = {{toBytes(body), 1}, {toBytes(body), 2}};
        auto s = RemoteHealth::server("https://d/health");
        if (std::string(body).starts_with("{")) {
            EXPECT_EQ(s, (RemoteHealth::Server{true, 2, "", false}));
        } else {
            EXPECT_EQ(s, RemoteHealth::down) << body;
        }
    }
    RemoteHealth::setGet({});
}

} // namespace
} // namespace vantrel
