/*
 * Checks how the shared L10n instance settles on a language, looks up and fills texts, formats
 * numbers and tells its observers. A requested code and a list of system languages go into
 * setLanguage, and the static lookups then answer for the language it chose. Because that choice
 * is shared by the whole process, the fixture puts English back after each test, and tests that
 * set no language count on it. Where a result differs by language, the expected value comes from
 * the language's own string table or from ICU directly.
 */
#include "Text/L10n.h"
#include "Text/Strings.h"

#include <gtest/gtest.h>
#include <map>
#include <unicode/locid.h>
#include <unicode/numfmt.h>

using namespace vantrel;

namespace {

// Leaves the shared instance in English after each test.
class L10nTest : public ::testing::Test {
protected:
    void use(std::string_view code) { L10n::shared().setLanguage(code, {}); }
    // Runs after a failed ASSERT as well, so a test that stops halfway does not pass its language
    // on to the next.
    void TearDown() override { use("en"); }
};

} // namespace

// A request that is not empty decides alone: "fr" with "vi" as the system language gives English,
// not Vietnamese. Case is ignored, and a region after either - or _ does not matter.
TEST_F(L10nTest, RequestsPickTheFirstCodeTheyBeginWith) {
    struct Case {
        std::string requested;
        std::vector<std::string> system;
        std::string code;
    } cases[] = {
        {"", {"zh-Hans-CN", "en"}, "zh"},
        {"", {}, "en"},
        {"EN", {}, "en"},
        {"en-GB", {"vi"}, "en"},
        {"fr", {"vi"}, "en"},
        {"vi_VN", {}, "vi"},
        {"ar-SA", {}, "ar"},
        {"my_MM", {}, "my"},
        {"km", {}, "km"},
        {"", {"th_TH"}, "th"},
        {"", {"de_DE", "lo"}, "en"}, // only the first preferred language counts
    };
    for (const auto& c : cases) {
        L10n::shared().setLanguage(c.requested, c.system);
        EXPECT_EQ(L10n::shared().code(), c.code) << c.requested;
    }
    use("ar-SA");
    EXPECT_TRUE(L10n::rightToLeft());
    use("en");
    EXPECT_FALSE(L10n::rightToLeft());
}

// LANGUAGE's entries come first, without the empty ones, then the locale from LC_ALL, LC_MESSAGES
// or LANG, the first that is set and not empty. Encoding and modifier are cut off, so
// "km_KH.UTF-8@latin" gives "km_KH".
TEST_F(L10nTest, SystemLanguagesFollowGettextOrder) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        Env env;
        std::vector<std::string> languages;
    } cases[] = {
        {{}, {}},
        {{{"LANG", "vi_VN.UTF-8"}}, {"vi_VN"}},
        {{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "th_TH.UTF-8"}}, {"th_TH"}},
        {{{"LANG", "de_DE"}, {"LC_MESSAGES", "th_TH"}, {"LC_ALL", "km_KH.UTF-8@latin"}}, {"km_KH"}},
        {{{"LANGUAGE", "zh_CN:en::fr"}, {"LANG", "en_US.UTF-8"}}, {"zh_CN", "en", "fr", "en_US"}},
        {{{"LANGUAGE", "zh_CN"}, {"LANG", "C.UTF-8"}}, {}}, // the plain locale switches translations off
        {{{"LANGUAGE", "lo_LA"}}, {"lo_LA"}},
        {{{"LC_ALL", ""}, {"LANG", "POSIX"}}, {}},
    };
    for (const auto& c : cases) {
        // Takes the place of getenv, with null for an unset variable, so the test's own
        // environment plays no part. The pointers lead into c.env, which outlives the call.
        auto languages = L10n::systemLanguages([&](const char* name) -> const char* {
            auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        });
        EXPECT_EQ(languages, c.languages);
    }
}

TEST_F(L10nTest, ObserversHearEveryChange) {
    std::vector<std::string> heard;
    int token = L10n::shared().observe([&](const std::string& code) { heard.push_back(code); });
    use("th");
    use("th");
    // Observers are told on every call, even when the language stays the same, and get the code
    // that was chosen: "fr" is heard as "en".
    use("fr");
    // Must come before the test ends. The callback holds a reference to `heard`, and TearDown sets
    // the language once more after that vector is gone.
    L10n::shared().unobserve(token);
    use("vi");
    EXPECT_EQ(heard, (std::vector<std::string>{"th", "th", "en"}));
}

TEST_F(L10nTest, LookupFallsBackToEnglishThenTheKey) {
    EXPECT_EQ(L10n::t("state.jam"), "Paper jam \u2013 clear the jam and close the cover");
    EXPECT_EQ(L10n::t("no.such.key"), "no.such.key");
    EXPECT_EQ(L10n::tryT("no.such.key"), std::nullopt);
    EXPECT_EQ(L10n::tryT("hint.jam").value_or(""), std::string(*Strings::find(Strings::en(), "hint.jam")));
    for (const auto& language : L10n::languages) {
        use(language.code);
        auto table = Strings::table(language.code);
        // Compares with the language's own table, so a text taken from English would show up
        // wherever the two differ.
        EXPECT_EQ(L10n::t("job.printed"), std::string(*Strings::find(table, "job.printed"))) << language.code;
        EXPECT_EQ(L10n::t("no.such.key"), "no.such.key");
    }
}

TEST_F(L10nTest, PlaceholdersAreFilledInOrder) {
    // Two values for three placeholders: the one without a value stays in the text as written.
    EXPECT_EQ(L10n::t("file.pick.some.n", 10, 3), "3 of 10 pages print: {2}");
    EXPECT_EQ(L10n::fill("{0} and {0}", {"a"}), "a and a");
    EXPECT_EQ(L10n::t("dur.hmin", "2 h", std::string("5 min")), "2 h 5 min");
    EXPECT_EQ(L10n::t("spec.pages.fmt", "12,345"), "12,345");
    EXPECT_EQ(L10n::t("status.more", -4), "+ -4 more");
    EXPECT_EQ(L10n::t("fw.copying", 2.5), "Copying 2.5%");
    EXPECT_EQ(L10n::t("file.print.label.copies", "1 page", "3 copies"), "Print 1 page \u00d7 3 copies");
    // Each replacement works on the text the one before left.
    EXPECT_EQ(L10n::fill("{0}|{1}", {"{1}", "x"}), "x|x");
    // In every language, dur.dh has both placeholders filled.
    for (const auto& language : L10n::languages) {
        use(language.code);
        auto text = L10n::t("dur.dh", 7, 9);
        EXPECT_EQ(text.find('{'), std::string::npos) << language.code << ": " << text;
        EXPECT_NE(text.find('7'), std::string::npos) << language.code;
    }
}

TEST_F(L10nTest, NumbersFollowTheLocaleOfTheLanguage) {
    use("en");
    EXPECT_EQ(L10n::number(1000000), "1,000,000");
    EXPECT_EQ(L10n::locale(), "en_US");
    use("th");
    EXPECT_EQ(L10n::locale(), "th_TH@calendar=gregorian;numbers=latn");
    for (const auto& language : L10n::languages) {
        use(language.code);
        // The last value is 2^53 + 1, which a double cannot hold; a detour through floating point
        // would end in 2 instead of 3.
        for (std::int64_t value : {0LL, -42LL, 1234567LL, 9007199254740993LL}) {
            UErrorCode status = U_ZERO_ERROR;
            std::unique_ptr<icu::NumberFormat> format(
                icu::NumberFormat::createInstance(icu::Locale(L10n::locale().c_str()), status));
            ASSERT_TRUE(U_SUCCESS(status));
            icu::UnicodeString out;
            format->format(static_cast<int64_t>(value), out);
            std::string expected;
            out.toUTF8String(expected);
            EXPECT_EQ(L10n::number(value), expected) << language.code;
        }
        // Arabic, Lao, Khmer and Thai keep Latin digits.
        if (language.code != "my" && language.code != "hi" && language.code != "zh") {
            EXPECT_NE(L10n::number(1234).find('4'), std::string::npos) << language.code;
        }
    }
}

// The separator is an en dash with a space on each side. A text that begins with it is returned
// whole, since cutting there would leave an empty title.
TEST_F(L10nTest, HeadlineIsTheTextBeforeTheFirstDash) {
    struct Case {
        std::string_view text, title;
    } cases[] = {
        {"Paper jam \u2013 clear the jam and close the cover", "Paper jam"},
        {"Printing", "Printing"},
        {" \u2013 starts with the separator", " \u2013 starts with the separator"},
        {"A \u2013 B \u2013 C", "A"},
        {"Hyphen - is not the separator", "Hyphen - is not the separator"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(L10n::headline(c.text), c.title) << c.text;
}
