/*
 * Checks how a user's choice of pages and of sheet direction becomes what is printed. Range text
 * counts pages from 1 and is parsed into sorted indexes from 0; PageChoice combines such a range
 * with a parity and with clicks on single pages, and reports the pages and whether they can be
 * printed. TurnPlan takes a page size, a paper and a PageTurn and settles rotation and scale. The
 * PageChoice steps share one object, so their order matters: each starts from the clicks and range
 * the last one left.
 */
#include "Raster/PageChoice.h"
#include "Raster/PageRange.h"
#include "Raster/PageTurn.h"
#include "Raster/TurnPlan.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

using Pages = std::vector<std::int64_t>;

TEST(PageRangeTest, ParsesWhatUsersType) {
    struct Case {
        const char* text;
        std::int64_t count;
        // No value means the text is refused as a whole: one bad piece, as in "1,x", discards the
        // good ones too.
        std::optional<Pages> want;
    };
    // Order and repeats in the text don't matter: "5;3,3" gives indexes 2 and 4. Empty pieces are
    // skipped, as in "10,,1", but text with nothing except separators is refused.
    const Case cases[] = {
        {"1-3, 5", 10, Pages{0, 1, 2, 4}},
        {"5;3,3", 10, Pages{2, 4}},
        {"2\u20134", 10, Pages{1, 2, 3}}, // en dash
        {"2\u20144", 10, Pages{1, 2, 3}}, // em dash
        {"-2", 10, Pages{0, 1}},
        {"9-", 10, Pages{8, 9}},
        {"+4", 10, Pages{3}},
        {"-", 3, Pages{0, 1, 2}},
        {"\t2\t-\t3 ", 10, Pages{1, 2}},
        {"2 - 3", 4, Pages{0, 1, 2, 3}}, // a space separates: "2", "-" (every page), "3"
        {"\u00A07\u3000", 10, Pages{6}}, // Unicode spaces trimmed
        {"1-10,4-6", 10, Pages{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"10,,1", 10, Pages{0, 9}},
        {"0", 10, std::nullopt},
        {"3-1", 10, std::nullopt},
        {"1-2-3", 10, std::nullopt},
        {"11", 10, std::nullopt},
        {"a", 10, std::nullopt},
        {"", 10, std::nullopt},
        {" , ;", 10, std::nullopt},
        {"1", 0, std::nullopt},
        {"1", -4, std::nullopt},
        {"1,x", 10, std::nullopt},
        {"-1", 10, Pages{0}},
        {"++1", 10, std::nullopt},
        {"+", 10, std::nullopt},
        {"1.5", 10, std::nullopt},
        {"\u0661", 10, std::nullopt},               // an Arabic-Indic digit is no ASCII digit
        {"99999999999999999999", 10, std::nullopt}, // overflows
        {"2-99999999999999999999", 10, std::nullopt},
        {"9223372036854775807", 10, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PageRange::parse(c.text, c.count), c.want) << "\"" << c.text << "\" of " << c.count;
    }
}

TEST(PageRangeTest, FormatsRunsAndCutsOffAfterMaxGroups) {
    struct Case {
        Pages pages;
        std::int64_t maxGroups;
        const char* want;
    };
    // The limit counts runs, not pages. Pages 1-3, 5 and 7-8 are three runs, so a limit of 3 shows
    // them without an ellipsis and a limit of 2 drops the last.
    const Case cases[] = {
        {{0, 1, 2, 4, 6, 7}, 8, "1-3, 5, 7-8"},
        {{0, 1, 2, 4, 6, 7}, 2, "1-3, 5, \u2026"},
        {{0, 1, 2, 4, 6, 7}, 3, "1-3, 5, 7-8"},
        {{}, 8, ""},
        {{41}, 8, "42"},
        {{0, 2, 4, 6, 8, 10, 12, 14, 16, 18}, 8, "1, 3, 5, 7, 9, 11, 13, 15, \u2026"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PageRange::format(c.pages, c.maxGroups), c.want) << c.want;
    }
    // What format writes, parse reads back.
    EXPECT_EQ(PageRange::parse(PageRange::format({0, 1, 2, 4, 6, 7}), 10), (Pages{0, 1, 2, 4, 6, 7}));
}

TEST(PageTurnTest, KeysAndParsing) {
    EXPECT_EQ(PageTurns::key(PageTurn::automatic), "");
    EXPECT_EQ(PageTurns::key(PageTurn::portrait), "portrait");
    EXPECT_EQ(PageTurns::key(PageTurn::landscape), "landscape");
    EXPECT_EQ(PageTurns::fromKey(""), PageTurn::automatic);
    EXPECT_EQ(PageTurns::fromKey("landscape"), PageTurn::landscape);
    // fromKey is strict and gives no value for an unknown or differently cased key, while parse
    // falls back to automatic.
    EXPECT_FALSE(PageTurns::fromKey("auto"));
    EXPECT_FALSE(PageTurns::fromKey("Portrait"));
    EXPECT_EQ(PageTurns::parse("portrait"), PageTurn::portrait);
    EXPECT_EQ(PageTurns::parse("landscape"), PageTurn::landscape);
    for (std::optional<std::string_view> other :
         {std::optional<std::string_view>{}, {""}, {"sideways"}, {"LANDSCAPE"}}) {
        EXPECT_EQ(PageTurns::parse(other), PageTurn::automatic);
    }
}

TEST(PageChoiceTest, ParityClicksAndRanges) {
    PageChoice choice(4, "", PageParity::odd);
    EXPECT_EQ(choice.pages(), (Pages{0, 2}));
    // Page 2 is not odd, so the click adds it as an exception to the parity rule.
    choice.toggle(1);
    EXPECT_EQ(choice.pages(), (Pages{0, 1, 2}));
    EXPECT_EQ(choice.clicks().size(), 1u);
    choice.toggle(1);
    EXPECT_EQ(choice.pages(), (Pages{0, 2}));
    EXPECT_TRUE(choice.clicks().empty()); // the click agreed with the rule and went

    choice.toggle(0); // off by click
    choice.toggle(-1);
    choice.toggle(4); // outside: ignored
    EXPECT_EQ(choice.pages(), (Pages{2}));
    EXPECT_FALSE(choice.prints(4));
    choice.setParity(PageParity::odd); // the same parity keeps the clicks
    // Only the click on index 0 is held; those on -1 and 4 left no trace.
    EXPECT_EQ(choice.clicks().size(), 1u);
    choice.setParity(PageParity::even);
    EXPECT_TRUE(choice.clicks().empty());
    EXPECT_EQ(choice.pages(), (Pages{1, 3}));

    choice.setParity(PageParity::all);
    // Leaves a click behind so that the range change has one to drop.
    choice.toggle(3);
    EXPECT_TRUE(choice.setRange("1-3"));
    EXPECT_TRUE(choice.clicks().empty());
    EXPECT_EQ(choice.pages(), (Pages{0, 1, 2}));

    // The same pages in other words change nothing; clicks stay.
    choice.toggle(0);
    // "-3" means the same three pages as "1-3", so the result is false although the new text is
    // stored.
    EXPECT_FALSE(choice.setRange("-3"));
    EXPECT_EQ(choice.range(), "-3");
    EXPECT_EQ(choice.clicks().size(), 1u);

    // An invalid range keeps the pages and clicks and is not ready.
    EXPECT_FALSE(choice.setRange("3-1"));
    // setRange also returns false for unchanged pages, so only rangeValid tells a refused text
    // from an equivalent one.
    EXPECT_FALSE(choice.rangeValid());
    EXPECT_FALSE(choice.ready());
    // Still the range 1-3 without index 0, which was clicked off.
    EXPECT_EQ(choice.pages(), (Pages{1, 2}));
    EXPECT_EQ(choice.clicks().size(), 1u);

    // Blank text selects every page again.
    EXPECT_TRUE(choice.setRange("  "));
    EXPECT_TRUE(choice.rangeValid());
    EXPECT_TRUE(choice.ready());
    // No value stands for the whole document. It also shows that the click on index 0 went with
    // the old range.
    EXPECT_EQ(choice.jobPages(), std::nullopt);
}

TEST(PageChoiceTest, JobPagesAndReadiness) {
    EXPECT_EQ(PageChoice(3, "", PageParity::all).jobPages(), std::nullopt);
    EXPECT_EQ(PageChoice(3, "2", PageParity::all).jobPages(), Pages{1});
    // The only page is odd, so the parity leaves nothing out and the job still counts as the whole
    // document.
    EXPECT_EQ(PageChoice(1, "", PageParity::odd).jobPages(), std::nullopt);

    PageChoice none(1, "", PageParity::even); // nothing prints
    EXPECT_TRUE(none.rangeValid());
    EXPECT_FALSE(none.ready());
    // An empty list, not a missing value, which would mean every page.
    EXPECT_EQ(none.jobPages(), Pages{});

    const PageChoice invalidAtStart(5, "7", PageParity::all);
    EXPECT_FALSE(invalidAtStart.rangeValid());
    // With no earlier valid range to keep, a refused one at construction leaves every page
    // selected.
    EXPECT_EQ(invalidAtStart.pages(), (Pages{0, 1, 2, 3, 4}));
    EXPECT_FALSE(invalidAtStart.ready());
}

TEST(TurnPlanTest, TurnsAndActualSize) {
    // Turned, the content is 595 x 842 against a sheet of 595.28 x 841.89. That is within the
    // slack, so the scale is exactly 1 rather than the tiny ratio between them.
    const TurnPlan a4Auto = TurnPlan::plan(842, 595, Paper::a4, PageTurn::automatic);
    EXPECT_TRUE(a4Auto.rotate);
    EXPECT_TRUE(a4Auto.actual);
    EXPECT_EQ(a4Auto.scale(), 1);
    EXPECT_EQ(a4Auto.contentWPt, 595);
    EXPECT_EQ(a4Auto.contentHPt, 842);

    const TurnPlan a4Portrait = TurnPlan::plan(842, 595, Paper::a4, PageTurn::portrait);
    EXPECT_FALSE(a4Portrait.rotate);
    EXPECT_FALSE(a4Portrait.actual);
    // Unturned, the width is the tighter fit: 595.28 / 842 is about 0.71, while the height would
    // allow 841.89 / 595, about 1.41.
    EXPECT_NEAR(a4Portrait.scale(), 595.28 / 842, 1e-12);

    // Without a paper the sheet takes the content's own size.
    const TurnPlan own = TurnPlan::plan(300, 400, std::nullopt, PageTurn::automatic);
    EXPECT_EQ(own, (TurnPlan{false, true, 300, 400, 300, 400}));

    // Landscape always turns, even portrait content; on its own sheet that is not actual size.
    const TurnPlan turned = TurnPlan::plan(300, 400, std::nullopt, PageTurn::landscape);
    EXPECT_EQ(turned, (TurnPlan{true, false, 400, 300, 300, 400}));
    // The turned content is 400 wide on a sheet 300 wide, so the scale is 300 / 400.
    EXPECT_EQ(turned.scale(), 0.75);

    // The slack is strict: 1.5 points off is no longer actual size.
    EXPECT_TRUE(TurnPlan::plan(613.4, 792, Paper::letter, PageTurn::automatic).actual);
    // Letter is 612 points wide: 613.4 is 1.4 off and passes, 613.5 is exactly 1.5 off and fails.
    EXPECT_FALSE(TurnPlan::plan(613.5, 792, Paper::letter, PageTurn::automatic).actual);
    EXPECT_EQ(TurnPlan::plan(100, 100, Paper::a5, PageTurn::automatic).sheetWPt, 419.53);
}

} // namespace
} // namespace vantrel
