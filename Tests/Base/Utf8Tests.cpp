/*
 * Checks that cutUtf8 never splits a character and that repairUtf8 puts U+FFFD, the bytes EF BF
 * BD, in place of broken sequences. Both results are also passed to isValidUtf8.
 */
#include "Base/Utf8.h"

#include <gtest/gtest.h>

using namespace vantrel;

TEST(Utf8, CutsOnACharacterBoundary) {
    const std::string text = "a\xC3\xA9"
                             "b\xE2\x82\xAC"
                             "c\xF0\x9F\x98\x80"; // a é b € c 😀
    // The characters end at bytes 1, 3, 4, 7, 8 and 12. A limit of 6 falls inside the euro sign,
    // so the cut goes back to 4; a limit of 11 goes back to 8.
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

TEST(Utf8, RepairReplacesEachMaximalSubpart) {
    // A broken sequence gives one replacement for as long as its bytes could still start a
    // character: E2 82 gives one. After E0 the byte 80 is not allowed, so E0 80 80 gives three.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain \xc3\xa9 \xf0\x9f\x98\x80", "plain \xc3\xa9 \xf0\x9f\x98\x80"},
        {"\x80", "\xef\xbf\xbd"},
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                 // overlong lead is alone
        {"\xe0\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}, // overlong three-byte
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}, // surrogate
        {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xe2\x82", "\xef\xbf\xbd"}, // cut sequence: one replacement
        {"\xf0\x9f\x98x", "\xef\xbf\xbdx"},
        {"a\xe2\x82\xc3\xa9", "a\xef\xbf\xbd\xc3\xa9"},
        {std::string("\0", 1), std::string("\0", 1)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(repairUtf8(c.in), c.out);
        // Repair changes a text exactly when it is invalid.
        EXPECT_EQ(isValidUtf8(c.in), c.in == c.out);
    }
}
