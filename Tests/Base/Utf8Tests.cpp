#include "Base/Utf8.h"

#include <gtest/gtest.h>

using namespace vantrel;

TEST(Utf8, CutsOnACharacterBoundary) {
    const std::string text = "a\xC3\xA9"
                             "b\xE2\x82\xAC"
                             "c\xF0\x9F\x98\x80"; // a é b € c 😀
    struct Case {
        std::size_t max;
        std::string out;
    } cases[] = {
        {0, ""},
        {1, "a"},
        {2, "a"},
        {3, "a\xC3\xA9"},
        {5, "a\xC3\xA9"
            "b"},
        {6, "a\xC3\xA9"
            "b"},
        {7, "a\xC3\xA9"
            "b\xE2\x82\xAC"},
        {9, "a\xC3\xA9"
            "b\xE2\x82\xAC"
            "c"},
        {11, "a\xC3\xA9"
             "b\xE2\x82\xAC"
             "c"},
        {12, text},
        {100, text},
    };
    for (const auto& c : cases) {
        auto cut = cutUtf8(text, c.max);
        EXPECT_EQ(cut, c.out) << c.max;
        EXPECT_TRUE(isValidUtf8(cut)) << c.max;
    }
}

TEST(Utf8, RepairIsOfferedInTheCoresNamespace) {
    EXPECT_EQ(repairUtf8("ok \xE0\x80 \xF0\x9F\x98"), "ok \xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD");
    EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));
}
