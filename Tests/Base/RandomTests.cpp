/*
 * Checks the shape and uniqueness of generated UUIDs, the range of bounded random numbers and the
 * length of random byte strings. The results are random, so the tests assert properties instead of
 * exact values.
 */
#include "Base/Random.h"

#include <gtest/gtest.h>
#include <set>
#include <string_view>

using namespace vantrel;

TEST(Random, UuidsAreVersion4InUpperCase) {
    // 8-4-4-4-12 upper-case hexadecimal digits, version 4, variant 1 (8, 9, A or B).
    const auto wellFormed = [](const std::string& id) {
        // The length is checked first, which keeps the fixed indexes 14 and 19 and the loop below
        // in range.
        if (id.size() != 36 || id[14] != '4' ||
            std::string_view("89AB").find(id[19]) == std::string_view::npos)
            return false;
        for (std::size_t i = 0; i < id.size(); ++i) {
            const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            if (dash ? id[i] != '-'
                     : std::string_view("0123456789ABCDEF").find(id[i]) == std::string_view::npos)
                return false;
        }
        return true;
    };
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string id = Random::uuid();
        EXPECT_TRUE(wellFormed(id)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(Random, BelowStaysInRangeAndReachesEveryValue) {
    EXPECT_EQ(Random::below(1), 0u);
    std::set<std::uint32_t> seen;
    // The chance that 600 even draws miss one of three values is about 3 * (2/3)^600, practically
    // zero.
    for (int i = 0; i < 600; ++i) {
        const std::uint32_t v = Random::below(3);
        ASSERT_LT(v, 3u);
        seen.insert(v);
    }
    EXPECT_EQ(seen.size(), 3u);
    // The bound itself is excluded even at the top of the 32-bit range: 0xFFFFFFFE is the largest
    // result allowed.
    for (int i = 0; i < 100; ++i)
        EXPECT_LT(Random::below(0xFFFFFFFFu), 0xFFFFFFFFu);
    EXPECT_TRUE(Random::bytes(0).empty());
    EXPECT_EQ(Random::bytes(33).size(), 33u);
}
