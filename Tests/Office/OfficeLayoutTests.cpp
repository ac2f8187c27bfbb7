/*
 * Exercises the text exchanged for an office layout job and the files set up in a user profile.
 * Options become a key and the lines of a job text; the result text comes back through
 * `parseResult` as an `OfficeLayoutInfo`, whose `pageSheets` tells which sheet each page belongs
 * to. The profile tests work in a temporary directory and repeat `install` and `secureProfile`,
 * because a repeated call must leave finished files alone.
 */
#include "Office/OfficeDocs.h"
#include "Office/OfficeLayout.h"
#include "OfficeTestSupport.h"
#include "Support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using Sheets = std::optional<std::vector<std::int64_t>>;

using test::slurp;

// The key joins turn, sheets, fit and grid with bars. An absent sheet list is `*` and an absent
// grid is `-`, while an empty list leaves its place blank: `||asFile|-` means no sheets and is not
// the default, unlike `|*|asFile|-`.
TEST(OfficeOptionsTest, KeysAndDefaults) {
    struct Case {
        OfficeOptions options;
        const char* key;
        bool isDefault;
    };
    const Case cases[] = {
        {{}, "|*|asFile|-", true},
        {{PageTurn::portrait, Sheets{{0, 2}}, SheetFit::width, true}, "portrait|0,2|width|1", false},
        {{PageTurn::landscape, std::nullopt, SheetFit::asFile, std::nullopt}, "landscape|*|asFile|-", false},
        {{PageTurn::automatic, Sheets{std::vector<std::int64_t>{}}, SheetFit::asFile, std::nullopt},
         "||asFile|-",
         false},
        {{PageTurn::automatic, std::nullopt, SheetFit::page, std::nullopt}, "|*|page|-", false},
        {{PageTurn::automatic, std::nullopt, SheetFit::asFile, false}, "|*|asFile|0", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.options.key(), c.key);
        EXPECT_EQ(c.options.isDefault(), c.isDefault) << c.key;
    }
    EXPECT_EQ(OfficeOptions::defaults(), OfficeOptions{});
}

TEST(OfficeLayoutTest, OrdersFile) {
    // The job text has a fixed order of lines, and the paths are written as file URLs, so the
    // space in `a b` becomes `%20` while the slashes stay.
    const std::string defaults =
        OfficeLayout::jobText("0123456789abcdef0123456789abcdef", "/w/a b/document.docx",
                              "/w/a b/out1/document.pdf", "/w/a b/out1/result.txt", {});
    EXPECT_EQ(defaults, "id=0123456789abcdef0123456789abcdef\n"
                        "in=file:///w/a%20b/document.docx\n"
                        "out=file:///w/a%20b/out1/document.pdf\n"
                        "result=file:///w/a%20b/out1/result.txt\n"
                        "turn=auto\nsheets=all\nfit=file\ngrid=file\n");
    // The inner vector is spelled out so that the optional holds an empty list. That gives
    // `sheets=`, which must stay distinct from the `sheets=all` of an absent list.
    const std::string chosen = OfficeLayout::jobText(
        "x", "/d", "/p", "/r",
        {PageTurn::landscape, Sheets{std::vector<std::int64_t>{}}, SheetFit::page, false});
    EXPECT_TRUE(chosen.ends_with("turn=landscape\nsheets=\nfit=page\ngrid=off\n")) << chosen;
    EXPECT_TRUE(OfficeLayout::jobText("x", "/d", "/p", "/r",
                                      {PageTurn::portrait, Sheets{{0, 3}}, SheetFit::width, true})
                    .ends_with("turn=portrait\nsheets=0,3\nfit=width\ngrid=on\n"));
    // Non-ASCII letters are escaped byte by byte from UTF-8, so `Ü` becomes `%C3%9C`. `#` and `?`
    // would otherwise start a fragment or a query, and a bare `%` would be read as the start of an
    // escape.
    EXPECT_EQ(OfficeLayout::url("/tmp/Ünï #?%/x"), "file:///tmp/%C3%9Cn%C3%AF%20%23%3F%25/x");
}

// Parsing has three outcomes: an info, an error text, or neither. Neither stands for a text that
// belongs to another id, lacks its `ok` or page count, or has a malformed number or sheet line.
TEST(OfficeLayoutTest, ParsesResults) {
    const std::string id = "abc";
    struct Case {
        const char* name;
        std::string text;
        std::optional<OfficeLayoutInfo> info;
        std::optional<std::string> error;
    };
    // A sheet line holds index, visibility, pages, a flag and the name. Only the first four bars
    // separate fields, so `0|1|1|1|One|Two` keeps `One|Two` as its name. The hidden sheet is
    // dropped with its 4 pages, leaving 1 + 2 = 3, and the last sheet keeps index 3 instead of
    // being renumbered.
    const OfficeLayoutInfo twoSheets{OfficeKind::calc, 3, {{0, "One|Two", 1, true}, {3, "ไทย", 2, false}}};
    // The order of the checks shows in the mixed cases: a foreign id silences even an error line,
    // and an error line outweighs an `ok` before it.
    const Case cases[] = {
        {"writer", "id=abc\nok\nkind=writer\npages=2\n", OfficeLayoutInfo{OfficeKind::writer, 2, {}},
         std::nullopt},
        {"carriage returns", "id=abc\r\nok\r\nkind=writer\r\npages=2\r\n",
         OfficeLayoutInfo{OfficeKind::writer, 2, {}}, std::nullopt},
        {"sheets, hidden skipped, bar in a name",
         "id=abc\nok\nkind=calc\npages=3\nsheet=0|1|1|1|One|Two\nsheet=1|0|4|1|Hidden\nsheet=3|1|2|0|ไทย\n",
         twoSheets, std::nullopt},
        {"another layout's id", "id=abd\nerror=1 x (line 2)\n", std::nullopt, std::nullopt},
        {"no id", "ok\nkind=writer\npages=1\n", std::nullopt, std::nullopt},
        {"error", "id=abc\nerror=91 Object variable not set. (line 70)\n", std::nullopt,
         "91 Object variable not set. (line 70)"},
        {"ok and error", "id=abc\nok\nerror=1 late (line 9)\nkind=writer\npages=1\n", std::nullopt,
         "1 late (line 9)"},
        {"no ok", "id=abc\nkind=writer\npages=1\n", std::nullopt, std::nullopt},
        {"no kind", "id=abc\nok\npages=1\n", std::nullopt, "not a text document or a spreadsheet: "},
        {"other kind", "id=abc\nok\nkind=other\npages=0\n", std::nullopt,
         "not a text document or a spreadsheet: other"},
        {"empty pages", "id=abc\nok\nkind=writer\npages=\n", std::nullopt, std::nullopt},
        {"negative pages", "id=abc\nok\nkind=writer\npages=-1\n", std::nullopt, std::nullopt},
        {"no pages", "id=abc\nok\nkind=writer\n", std::nullopt, std::nullopt},
        {"four parts", "id=abc\nok\nkind=calc\npages=1\nsheet=0|1|1|1\n", std::nullopt, std::nullopt},
        {"index not a number", "id=abc\nok\nkind=calc\npages=1\nsheet=x|1|1|1|A\n", std::nullopt,
         std::nullopt},
        {"pages not a number", "id=abc\nok\nkind=calc\npages=1\nsheet=0|1|-1|1|A\n", std::nullopt,
         std::nullopt},
        {"empty", "", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // Starts with a leftover value, so a case that expects no error fails unless `parseResult`
        // clears the argument.
        std::optional<std::string> error = "stale";
        EXPECT_EQ(OfficeLayout::parseResult(c.text, id, error), c.info) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
}

TEST(OfficeLayoutTest, PageSheets) {
    // Sheet B has no pages and so takes no place: pages 1 to 3 belong to A, C and C.
    const OfficeLayoutInfo info{
        OfficeKind::calc, 3, {{0, "A", 1, false}, {1, "B", 0, false}, {2, "C", 2, false}}};
    const auto pages = info.pageSheets(std::nullopt, 3);
    ASSERT_TRUE(pages);
    ASSERT_EQ(pages->size(), 3u);
    EXPECT_EQ((*pages)[0].name, "A");
    EXPECT_EQ((*pages)[1].name, "C");
    EXPECT_EQ((*pages)[2].name, "C");
    // The page count passed in must match the sum of the chosen sheets. Here the sheets give 3, so
    // asking for 4 yields no mapping rather than a partly filled one.
    EXPECT_FALSE(info.pageSheets(std::nullopt, 4));
    EXPECT_EQ(info.pageSheets(Sheets{{2}}, 2)->size(), 2u);
    // No sheets and no pages agree with each other, so the answer is an empty list, not an absent
    // one.
    EXPECT_EQ(info.pageSheets(Sheets{std::vector<std::int64_t>{}}, 0)->size(), 0u);
    // A text document has no sheets to map, even though its page count matches. The extra
    // parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_FALSE((OfficeLayoutInfo{OfficeKind::writer, 1, {}}.pageSheets(std::nullopt, 1)));
}

TEST(OfficeLayoutTest, InstallWritesOnlyWhatIsMissingOrChanged) {
    test::TempDir profile;
    OfficeLayout::install(profile.path());
    const fs::path basic = OfficeLayout::basicDir(profile.path());
    EXPECT_EQ(slurp(basic / "script.xlc"), OfficeLayout::libraryIndex());
    EXPECT_EQ(slurp(basic / "dialog.xlc"), OfficeLayout::libraryIndex());
    EXPECT_EQ(slurp(basic / "Standard/script.xlb"), OfficeLayout::scriptDescriptor());
    EXPECT_EQ(slurp(basic / "Standard/dialog.xlb"), OfficeLayout::dialogDescriptor());
    const fs::path module = basic / "Standard/Module1.xba";
    EXPECT_EQ(slurp(module), OfficeLayout::moduleXba());
    EXPECT_NE(OfficeLayout::moduleXba().find("Sub KelRun"), std::string::npos);
    EXPECT_EQ(OfficeLayout::moduleXba().find('\''), std::string::npos); // escaped

    // The same macro: nothing is written (inode and time kept).
    struct stat before {};
    ASSERT_EQ(::stat(module.c_str(), &before), 0);
    // The temporary stream is closed at the end of this statement, so `install` sees the finished
    // text. An index that already exists is kept even when it differs; the module below is
    // replaced when it differs.
    std::ofstream(basic / "script.xlc") << "theirs";
    OfficeLayout::install(profile.path());
    struct stat after {};
    ASSERT_EQ(::stat(module.c_str(), &after), 0);
    // Both inode and time are compared, because writing in place would keep the inode and change
    // only the time.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(slurp(basic / "script.xlc"), "theirs");

    // A changed module is replaced.
    std::ofstream(module) << "old macro";
    OfficeLayout::install(profile.path());
    EXPECT_EQ(slurp(module), OfficeLayout::moduleXba());
}

TEST(OfficeLayoutTest, SecureProfileKeepsOtherSettings) {
    test::TempDir profile;
    const fs::path file = profile / "user/registrymodifications.xcu";
    fs::create_directories(file.parent_path());
    // The seed has one unrelated setting, which must survive, and a macro level of 0, which must
    // be replaced by 3 and not merely joined by a second entry.
    std::ofstream(file) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<oor:items "
                           "xmlns:oor=\"http://openoffice.org/2001/registry\">\n"
                           "<item oor:path=\"/org.openoffice.Office.Common/Misc\"><prop oor:name=\"X\" "
                           "oor:op=\"fuse\"><value>7</value></prop></item>\n"
                           "<item oor:path=\"/org.openoffice.Office.Common/Security/Scripting\"><prop "
                           "oor:name=\"MacroSecurityLevel\" "
                           "oor:op=\"fuse\"><value>0</value></prop></item>\n"
                           "</oor:items>\n";
    OfficeLayout::secureProfile(profile.path());
    const std::string text = slurp(file);
    EXPECT_NE(text.find("<prop oor:name=\"X\" oor:op=\"fuse\"><value>7</value>"), std::string::npos);
    // Equal first and last positions rule out a second entry, but they would also match if the
    // name were absent. The next check shows that it is present.
    EXPECT_EQ(text.find("MacroSecurityLevel"), text.rfind("MacroSecurityLevel")); // the old line went
    EXPECT_NE(text.find("\"MacroSecurityLevel\" oor:op=\"fuse\"><value>3</value>"), std::string::npos);
    EXPECT_NE(text.find("Office.Writer/Content/Update\"><prop oor:name=\"Link\" oor:op=\"fuse\"><value>0<"),
              std::string::npos);
    EXPECT_NE(text.find("Office.Calc/Content/Update\"><prop oor:name=\"Link\" oor:op=\"fuse\"><value>1<"),
              std::string::npos);
    // New items have to go in before the closing element, or the file would no longer be
    // well-formed XML.
    EXPECT_TRUE(text.ends_with("</oor:items>\n"));
    struct stat before {};
    ::stat(file.c_str(), &before);
    OfficeLayout::secureProfile(profile.path());
    struct stat after {};
    ::stat(file.c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino); // already secure: not rewritten
    EXPECT_EQ(slurp(file), text);
}

// The kind is decided by the extension alone, in either case. A bare `docx` has no extension and
// is refused.
TEST(OfficeDocsTest, Kinds) {
    EXPECT_TRUE(OfficeDocs::isOffice("/a/B.DOCX"));
    EXPECT_TRUE(OfficeDocs::isOffice("x.odt"));
    EXPECT_TRUE(OfficeDocs::isOffice("x.csv"));
    EXPECT_FALSE(OfficeDocs::isOffice("x.pdf"));
    EXPECT_FALSE(OfficeDocs::isOffice("docx"));
    EXPECT_TRUE(OfficeDocs::isSpreadsheet("Book.XLSX"));
    EXPECT_FALSE(OfficeDocs::isSpreadsheet("a.rtf"));
}

} // namespace
} // namespace vantrel
