#include "Base/Random.h"

#include <gtest/gtest.h>
#include <regex>
#include <set>

using namespace vantrel;

TEST(Random, UuidsAreVersion4InUpperCase) {
    const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string id = Random::uuid();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(Random, BelowStaysInRangeAndReachesEveryValue) {
    EXPECT_EQ(Random::below(1), 0u);
    std::set<std::uint32_t> seen;
    for (int i = 0; i < 600; ++i) {
        const std::uint32_t v = Random::below(3);
        ASSERT_LT(v, 3u);
        seen.insert(v);
    }
    EXPECT_EQ(seen.size(), 3u);
    for (int i = 0; i < 100; ++i)
        EXPECT_LT(Random::below(0xFFFFFFFFu), 0xFFFFFFFFu);
    EXPECT_TRUE(Random::bytes(0).empty());
    EXPECT_EQ(Random::bytes(33).size(), 33u);
}
