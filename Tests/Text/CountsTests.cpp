// Texts with a count take the form the language's plural rules give the number, and in every
// language a text for any count holds the number. Every counted text's forms in every language are
// written out in data/counts.txt, which a second reader checks.
#include "Support/VisualOrder.h"
#include "Text/Bidi.h"
#include "Text/Counts.h"
#include "Text/L10n.h"
#include "Text/Strings.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

using namespace vantrel;

namespace {

using Text = std::string (*)(std::int64_t);

// Puts the shared L10n instance into one language for as long as the object lives, so an early
// return or a failed ASSERT still brings English back. The Counts functions that take no language
// code read that shared setting, so the object has to be made before their texts are asked for.
struct Language {
    explicit Language(const char* code) { L10n::shared().setLanguage(code, {}); }
    // Goes back to English, not to the language that was set before. A Language made inside the
    // scope of another therefore leaves the rest of the outer scope in English.
    ~Language() { L10n::shared().setLanguage("en", {}); }
};

// The numbers every counted text is shown and checked for: each of Arabic's six forms, English's
// two and Hindi's two come up among them.
constexpr std::int64_t kShown[] = {0, 1, 2, 3, 11, 100};

// Every counted text in every language for the numbers shown, then the sentences made of counted
// phrases, as data/counts.txt has them.
std::string allForms() {
    std::ostringstream out;
    // This heading is part of the text compared with data/counts.txt, so rewording it fails the
    // comparison just as a changed plural form does.
    out << "# Every counted text (Text/Counts.h) in every language, for the numbers 0, 1, 2, 3, 11\n"
           "# and 100, with the plural category ICU gives each number. {1} and {2} stand for the\n"
           "# text's other values. Checked by Tests/Text/CountsTests.cpp (EveryFormReadsAsReviewed),\n"
           "# which writes the forms as they are into the build folder when they differ.\n";
    // The nesting here, stem then language then number, fixes the order of the lines. Reordering
    // Counts::stems or L10n::languages changes the result although no text has changed.
    for (std::string_view stem : Counts::stems) {
        out << "\n== " << stem << "\n";
        for (const auto& language : L10n::languages) {
            // The constructor wants a C string, so the code goes through a std::string. That
            // temporary lives to the end of this declaration, which is past the setLanguage call.
            Language current(std::string(language.code).c_str());
            // category() is told the language while counted() takes it from the shared instance.
            // Both mean the same language only because `current` was set from the same code.
            for (std::int64_t n : kShown)
                out << language.code << " " << n << " " << Counts::category(language.code, n) << ": "
                    << Counts::counted(stem, n) << "\n";
        }
    }
    // The sentences that put counted phrases together, as their callers do.
    struct Button {
        std::int64_t pages, copies;
        bool duplex;
    };
    // Single copies of 1, 2, 3, 11 and 100 pages go through Arabic's one, two, few, many and
    // other. The rows for both sides come to 1, 2, 9, 11 and 4 sheets, so the sheet count changes
    // its form independently of the page count.
    const Button buttons[] = {{1, 1, false}, {2, 1, false}, {3, 1, false},   {11, 1, false}, {100, 1, false},
                              {1, 2, false}, {3, 3, false}, {12, 11, false}, {2, 1, true},   {3, 1, true},
                              {5, 3, true},  {22, 1, true}, {4, 2, true}};
    out << "\n== The Print button: file.print.label with file.print.pages., .copies. and .sheets.\n";
    for (const auto& language : L10n::languages) {
        Language current(std::string(language.code).c_str());
        for (const auto& b : buttons) {
            // Pages are halved rounding up, and only then multiplied, because each copy begins on
            // a sheet of its own. 5 pages in 3 copies take 3 * 3 = 9 sheets, where 15 pages run
            // together would take 8.
            const std::int64_t sheets = (b.pages + 1) / 2 * b.copies;
            std::string text;
            // A single copy uses a sentence without a copies phrase, so copies decide the key as
            // well as the values. The arguments fill the placeholders by position: pages, then
            // copies where there are any, then sheets.
            if (b.duplex)
                text = b.copies >= 2 ? L10n::t("file.print.label.duplex.copies", Counts::printPages(b.pages),
                                               Counts::printCopies(b.copies), Counts::printSheets(sheets))
                                     : L10n::t("file.print.label.duplex", Counts::printPages(b.pages),
                                               Counts::printSheets(sheets));
            else if (b.copies >= 2)
                text = L10n::t("file.print.label.copies", Counts::printPages(b.pages),
                               Counts::printCopies(b.copies));
            else
                text = L10n::t("file.print.label", Counts::printPages(b.pages));
            out << language.code << " " << b.pages << "p " << b.copies << "c"
                << (b.duplex ? " both sides" : "") << ": " << text << "\n";
        }
    }
    out << "\n== Lengths of time: dur.hmin, dur.dh, remote.left.time, window.autohide, hint.offline\n";
    for (const auto& language : L10n::languages) {
        Language current(std::string(language.code).c_str());
        const std::string code(language.code);
        // 1 stays below the hour, 60 has an hour with no minutes left over, 61 needs the singular
        // of both units, and 125 is 2 h 5 min.
        for (std::int64_t m : {1, 60, 61, 125})
            out << code << " " << m << " min: " << Counts::duration(m) << "\n";
        // The first pair spells out its type because the list's element type is deduced from it;
        // the bare braces after it could not supply one. The rows mix forms within one sentence,
        // as 3 days with 11 hours does: few and many in Arabic.
        for (auto [d, h] : {std::pair<std::int64_t, std::int64_t>{1, 1}, {2, 0}, {3, 11}})
            out << code << " " << d << " d " << h
                << " h: " << L10n::t("dur.dh", Counts::days(d), Counts::hours(h)) << "\n";
        out << code << " 2 h left: " << L10n::t("remote.left.time", Counts::hours(2)) << "\n";
        out << code << " 5 s: " << L10n::t("window.autohide", Counts::seconds(5)) << "\n";
        for (std::int64_t m : {1, 10})
            out << code << " wait " << m << " min: " << L10n::t("hint.offline", Counts::waitMinutes(m))
                << "\n";
    }
    return out.str();
}

} // namespace

// Looks in each language's own table with Strings::find, which gives null for a key it lacks. A
// missing form fails here whatever text a lookup through L10n would answer with.
TEST(Counts, EveryStemHasEveryFormItsLanguageSelects) {
    // A form the rules select but the table lacks would read the text for any number ("3 صفحة").
    for (const auto& language : L10n::languages) {
        auto table = Strings::table(language.code);
        for (std::string_view stem : Counts::stems) {
            // The form's name is appended with nothing in between, so the stem has to bring its
            // own separator, as in file.pick.some.n.
            const std::string key(stem);
            // The n and one texts are required of every language, even of one like Chinese, whose
            // rules put 1 under other and never select one.
            EXPECT_NE(Strings::find(table, key + "n"), nullptr) << language.code << " " << key << "n";
            EXPECT_NE(Strings::find(table, key + "one"), nullptr) << language.code << " " << key << "one";
            for (std::int64_t n : kShown) {
                const std::string form = Counts::category(language.code, n);
                // No key named after other is asked for: numbers of that category read the n text,
                // which is checked above.
                if (form != "other") {
                    EXPECT_NE(Strings::find(table, key + form), nullptr)
                        << language.code << " " << key << form << " (for " << n << ")";
                }
            }
        }
    }
    // Arabic's six forms all come up among the numbers shown.
    std::set<std::string> arabic;
    // Guards kShown itself. Without 11, for example, no number would select Arabic's many, and the
    // loop above would pass without ever looking for that form.
    for (std::int64_t n : kShown)
        arabic.insert(Counts::category("ar", n));
    EXPECT_EQ(arabic, (std::set<std::string>{"zero", "one", "two", "few", "many", "other"}));
}

TEST(Counts, EveryFormReadsAsReviewed) {
    // data/counts.txt holds every form for a second reader; a change to a counted text shows there.
    namespace fs = std::filesystem;
    // The expected text is only read here. When a wording changes on purpose, the new forms have
    // to be carried into this file by hand.
    const fs::path reviewed = fs::path(VANTREL_TEST_DATA) / "counts.txt";
    std::ifstream in(reviewed);
    std::stringstream file;
    file << in.rdbuf();
    const std::string now = allForms();
    if (file.str() != now) {
        const fs::path written = fs::path(VANTREL_BINARY_DIR) / "counts.txt";
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the failure message names the file.
        std::ofstream(written) << now;
        std::istringstream was(file.str()), is(now);
        std::string a, b;
        int line = 1;
        while (true) {
            // getline leaves its string alone when the stream has already ended. Without clearing,
            // the last line of the shorter text could be compared again with later lines of the
            // longer one.
            a.clear();
            b.clear();
            // The single | is needed: both streams must move on by one line in each round. With ||
            // the second getline would be skipped while the first still succeeds, and the two
            // would fall out of step.
            const bool more =
                static_cast<bool>(std::getline(was, a)) | static_cast<bool>(std::getline(is, b));
            // Ends at the first differing line, or when both texts run out. The latter happens
            // when they differ only in a final newline: the message then shows two empty lines,
            // numbered one past the last.
            if (!more || a != b)
                break;
            ++line;
        }
        ADD_FAILURE() << reviewed << " line " << line << " reads\n  " << a << "\nnow\n  " << b
                      << "\nEvery form as it is now: " << written;
    }
}

// Calls the functions by name, so it also shows that each is tied to the right stem, which the
// checks over Counts::stems cannot. The rows with 21 guard against a rule that looks at the last
// digit only, and those with 0 against treating none as singular.
TEST(Counts, OneTakesTheSingularInEnglish) {
    Language english("en");
    const struct {
        std::int64_t n;
        const char* pages;
        const char* jobs;
    } counts[] = {{0, "0 pages", "0 jobs"},
                  {1, "1 page", "1 job"},
                  {2, "2 pages", "2 jobs"},
                  {11, "11 pages", "11 jobs"},
                  {21, "21 pages", "21 jobs"}};
    for (const auto& c : counts) {
        EXPECT_EQ(Counts::pages(c.n), c.pages);
        EXPECT_EQ(Counts::jobs(c.n), c.jobs);
    }
    const struct {
        // The noun follows the total and not the pages done: "1/2 pages" is plural although one
        // page is done, and "0/1 page" is singular.
        std::int64_t done, total;
        const char* text;
    } progress[] = {{0, 1, "0/1 page"}, {1, 1, "1/1 page"}, {1, 2, "1/2 pages"}, {3, 10, "3/10 pages"}};
    for (const auto& p : progress)
        EXPECT_EQ(Counts::pagesOf(p.done, p.total), p.text);
    // Each phrase is counted before it is put into the sentence, so two nouns in one text can take
    // different forms.
    EXPECT_EQ(L10n::t("printer.today.fmt", Counts::jobs(1), Counts::pages(1)), "1 job \u00B7 1 page");
    // The other counted texts, each in its own words.
    const struct {
        // A plain function pointer, so only functions taking one std::int64_t fit this table.
        // Those with a second value are checked one by one below.
        Text text;
        const char* one;
        const char* two;
    } texts[] = {
        {Counts::filePages, "1 page", "2 pages"},
        {Counts::photos, "1 photo, one per sheet", "2 photos, one per sheet"},
        {Counts::printersFound, "1 printer found", "2 printers found"},
        {Counts::blockedEarlier, "1 device blocked earlier", "2 devices blocked earlier"},
        {Counts::pagesRecently, "1 page recently", "2 pages recently"},
        {Counts::blocked, "1 blocked", "2 blocked"},
        {Counts::pagesPrinted, "1 printed", "2 printed"},
        {Counts::copiesMax, "Up to 1 copy for this job", "Up to 2 copies for this job"},
        {Counts::allPages, "1 page prints", "All 2 pages print"},
        {Counts::printPages, "1 page", "2 pages"},
        {Counts::printCopies, "1 copy", "2 copies"},
        {Counts::printSheets, "1 sheet", "2 sheets"},
        {Counts::printPrinters, " \u00B7 1 printer", " \u00B7 2 printers"},
        {Counts::days, "1 d", "2 d"},
        {Counts::hours, "1 h", "2 h"},
        {Counts::minutes, "1 min", "2 min"},
        {Counts::seconds, "1 s", "2 s"},
        {Counts::waitMinutes, "1 minute", "2 minutes"},
    };
    for (const auto& t : texts) {
        EXPECT_EQ(t.text(1), t.one);
        EXPECT_EQ(t.text(2), t.two);
    }
    // Texts with a second number: the form follows the one its noun counts.
    EXPECT_EQ(Counts::somePages(1, 3, "2"), "1 of 3 pages print: 2");
    // The first number is 1 in both calls; only the total moves the noun from "device" to
    // "devices".
    EXPECT_EQ(Counts::devicesConnected(1, 1), "1 of 1 device");
    EXPECT_EQ(Counts::devicesConnected(1, 5), "1 of 5 devices");
    // Hours appear from 60 minutes on, and the minutes stay even when they are zero. 125 splits
    // into 125 / 60 = 2 hours and 5 minutes.
    EXPECT_EQ(Counts::duration(59), "59 min");
    EXPECT_EQ(Counts::duration(60), "1 h 0 min");
    EXPECT_EQ(Counts::duration(125), "2 h 5 min");
}

// The last two digits decide in Arabic: 103 ends in 03 and takes the few form as 3 does, while 100
// ends in 00 and takes the text for any number.
TEST(Counts, FormsFollowTheLanguagesPluralRules) {
    // Arabic has a form of its own for one, two, three to ten and eleven to 99; Hindi counts 0 as one.
    const struct {
        const char* code;
        std::int64_t n;
        const char* pages;
        const char* jobs;
    } counts[] = {
        {"ar", 0, "0 صفحة", "0 مهمة"},       {"ar", 1, "صفحة واحدة", "مهمة واحدة"},
        {"ar", 2, "صفحتان", "مهمتان"},       {"ar", 3, "3 صفحات", "3 مهام"},
        {"ar", 10, "10 صفحات", "10 مهام"},   {"ar", 11, "11 صفحة", "11 مهمة"},
        {"ar", 100, "100 صفحة", "100 مهمة"}, {"ar", 103, "103 صفحات", "103 مهام"},
        {"hi", 0, "0 पेज", "0 जॉब"},          {"hi", 1, "1 पेज", "1 जॉब"},
        {"hi", 2, "2 पेज", "2 जॉब"},          {"zh", 1, "1 页", "1 个任务"},
        {"vi", 2, "2 trang", "2 lệnh in"},
    };
    for (const auto& c : counts) {
        Language current(c.code);
        // Names the language and number in the message of either check below, since the expected
        // words alone may not tell which row failed.
        SCOPED_TRACE(std::string(c.code) + " " + std::to_string(c.n));
        EXPECT_EQ(Counts::pages(c.n), c.pages);
        EXPECT_EQ(Counts::jobs(c.n), c.jobs);
    }
    const struct {
        const char* code;
        Text text;
        std::int64_t n;
        const char* words;
    } texts[] = {
        {"ar", Counts::printersFound, 1, "عُثر على طابعة واحدة"},
        {"ar", Counts::printersFound, 2, "عُثر على طابعتين"},
        {"ar", Counts::photos, 3, "3 صور، صورة في كل ورقة"},
        {"ar", Counts::blockedEarlier, 11, "11 جهازًا حُظر سابقًا"},
        {"ar", Counts::pagesRecently, 100, "100 صفحة مؤخرًا"},
        {"hi", Counts::printersFound, 1, "1 प्रिंटर मिला"},
        {"hi", Counts::printersFound, 2, "2 प्रिंटर मिले"},
        {"th", Counts::filePages, 1, "1 หน้า"},
        {"ar", Counts::copiesMax, 2, "حتى نسختين لهذه المهمة"},
        {"ar", Counts::copiesMax, 3, "حتى 3 نسخ لهذه المهمة"},
        {"ar", Counts::printSheets, 1, "ورقة واحدة"},
        {"ar", Counts::printPages, 2, "صفحتين"},
        {"ar", Counts::days, 2, "يومان"},
        {"ar", Counts::days, 11, "11 يومًا"},
        {"ar", Counts::pages, 0, "0 صفحة"},
        {"hi", Counts::hours, 1, "1 घंटा"},
        {"hi", Counts::hours, 2, "2 घंटे"},
        {"hi", Counts::pagesPrinted, 1, "1 प्रिंट हुआ"},
        {"hi", Counts::printCopies, 3, "3 प्रतियाँ"},
    };
    for (const auto& t : texts) {
        // Made anew for each row, so the language is set before the function pointer is called and
        // English returns before the next row.
        Language current(t.code);
        SCOPED_TRACE(std::string(t.code) + " " + std::to_string(t.n));
        EXPECT_EQ(t.text(t.n), t.words);
    }
    {
        // The number its noun counts picks the form; the other fills its place.
        Language arabic("ar");
        // 10 selects few for the pages, and 3 is only filled in. In the next check a total of 2
        // selects a form that says "two pages" as a word, so just the 0 remains as a digit.
        EXPECT_EQ(Counts::pagesOf(3, 10), "3 من 10 صفحات");
        EXPECT_EQ(Counts::pagesOf(0, 2), "0 من صفحتين");
        EXPECT_EQ(Counts::devicesConnected(1, 11), "1 من 11 جهازًا");
        EXPECT_EQ(Counts::somePages(4, 12, "1-4"), "ستُطبع 4 من 12 صفحة: 1-4");
    }
    // The Arabic object is gone and English is current again, yet the answer is Arabic's:
    // category() goes by the code it is given.
    EXPECT_EQ(Counts::category("ar", 3), "few");
    EXPECT_EQ(Counts::category("en", 0), "other");
}

TEST(Counts, EveryLanguageShowsTheNumber) {
    for (const auto& language : L10n::languages) {
        Language current(std::string(language.code).c_str());
        SCOPED_TRACE(std::string(language.code));
        // Arabic writes "one page" and "two pages" as words; every other text carries its digits.
        if (language.code != "ar") {
            // Looks for the ASCII digit, so a text that wrote the number in the language's own
            // digits would fail too.
            EXPECT_NE(Counts::pages(1).find('1'), std::string::npos) << Counts::pages(1);
            EXPECT_NE(Counts::jobs(1).find('1'), std::string::npos) << Counts::jobs(1);
        }
        // 37 falls under many in Arabic, a form that carries its number, so no language needs an
        // exception here.
        EXPECT_NE(Counts::pages(37).find("37"), std::string::npos);
        EXPECT_NE(Counts::jobs(37).find("37"), std::string::npos);
        // Arabic says "5 من 9 صفحات" ("5 of 9 pages"); "of one page" in words.
        EXPECT_NE(Counts::pagesOf(5, 1).find('5'), std::string::npos);
        EXPECT_NE(Counts::pagesOf(5, 9).find('5'), std::string::npos);
        EXPECT_NE(Counts::pagesOf(5, 9).find('9'), std::string::npos);
        if (language.code != "ar") {
            // Outside Arabic the two numbers must stand directly around a slash, with no space and
            // in the order done, total.
            EXPECT_NE(Counts::pagesOf(5, 1).find("5/1"), std::string::npos);
            EXPECT_NE(Counts::pagesOf(5, 9).find("5/9"), std::string::npos);
        }
    }
}

TEST(Bidi, NumbersWithUnitsAndRowsKeepTheirOrderRightToLeft) {
    using test::visualOrder;
    const std::string good = "\u062C\u064A\u062F"; // "good" in Arabic
    // The middle dot and its spaces have no direction of their own, so they take their place from
    // the text around them.
    const std::string dot = " \u00B7 ";
    // Without an isolate the unit jumps before the number: the fault this guards against.
    EXPECT_EQ(visualOrder(good + dot + "84 ms", true).find("84 ms"), std::string::npos);
    const std::string row = visualOrder(good + dot + Bidi::leftToRight("84 ms"), true);
    // Stops the test when the piece is broken up, because the position compared next would mean
    // nothing.
    ASSERT_NE(row.find("84 ms"), std::string::npos) << row;
    EXPECT_LT(row.find("84 ms"), row.find("\u00B7")) << "the number stands left of the word";
    // The sign must stay in front of the number and the unit behind it, even where the text opens
    // a right-to-left line with no word before it.
    EXPECT_EQ(visualOrder(Bidi::leftToRight("-61 dBm"), true), "-61 dBm");

    // Latin items of one row: plain, they run left to right as one piece; isolated, the first stands
    // on the right as right-to-left text reads.
    EXPECT_EQ(visualOrder("Office" + dot + "09:07", true), "Office" + dot + "09:07");
    // Each isolate counts as one neutral piece, so the row's own direction orders them: "Office"
    // at the right edge, the time to its left. visualOrder reads from the left and so gives the
    // time first.
    EXPECT_EQ(visualOrder(Bidi::isolate("Office") + dot + Bidi::leftToRight("09:07"), true),
              "09:07" + dot + "Office");
    // The same string in a left-to-right row keeps its written order, so a caller can add the
    // isolates without asking for the direction.
    EXPECT_EQ(visualOrder(Bidi::isolate("Office") + dot + Bidi::leftToRight("09:07"), false),
              "Office" + dot + "09:07");
    // With three items the whole row turns round, while the words inside each item keep their
    // order.
    EXPECT_EQ(visualOrder(Bidi::isolate("KEL Cloud") + dot + Bidi::isolate("Singapore") + dot +
                              Bidi::leftToRight("12 ms"),
                          true),
              "12 ms" + dot + "Singapore" + dot + "KEL Cloud");
}
