// The converter and its layout macro against Debian's LibreOffice, on fixtures written by
// other programs (python-docx, openpyxl, odfpy). One warm profile is made per run and each
// test works on its own copy. Outputs are read with poppler's pdfinfo, pdftotext and pdftoppm.
#include "Base/Log.h"
#include "Office/OfficeConverter.h"
#include "Office/OfficeLayout.h"
#include "OfficeTestSupport.h"
#include "Runtime/ChildProcess.h"
#include "Runtime/Thread.h"
#include "Support/TempDir.h"
#include "Support/TestProcess.h"

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using Sheets = std::optional<std::vector<std::int64_t>>;

using test::slurp;

// Page sizes in points, one pair per page.
std::vector<std::pair<double, double>> pageSizes(const fs::path& pdf) {
    // Without -f and -l pdfinfo prints one size for the first page only; with a range it prints a
    // line for each page. Pages past 999 would not be listed.
    const auto info = test::runProgram({"pdfinfo", "-f", "1", "-l", "999", pdf.string()});
    std::vector<std::pair<double, double>> out;
    std::istringstream lines(info.out);
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find(" size:");
        // A matching line looks like "Page    1 size: 841.9 x 595.3 pts". Skipping the 6
        // characters of " size:" leaves the width to parse, and skipping the 3 of " x " leaves the
        // height, giving {841.9, 595.3}.
        if (line.starts_with("Page ") && at != std::string::npos) {
            double w = 0;
            double h = 0;
            std::istringstream(line.substr(at + 6)) >> w;
            const auto x = line.find(" x ", at);
            std::istringstream(line.substr(x + 3)) >> h;
            out.emplace_back(w, h);
        }
    }
    return out;
}

// With `first` at 0 the whole document is read and `last` is ignored; a caller wanting one page
// passes the same number twice. The "-" sends the text to standard output.
std::string textOf(const fs::path& pdf, int first = 0, int last = 0) {
    std::vector<std::string> argv{"pdftotext", "-layout"};
    if (first > 0) {
        argv.insert(argv.end(), {"-f", std::to_string(first), "-l", std::to_string(last)});
    }
    argv.insert(argv.end(), {pdf.string(), "-"});
    return test::runProgram(argv).out;
}

// Dark pixels of page 1 at 50 dpi (a gray PGM from pdftoppm).
std::int64_t darkPixels(const fs::path& pdf, const fs::path& dir) {
    test::runProgram(
        {"pdftoppm", "-gray", "-r", "50", "-f", "1", "-l", "1", pdf.string(), (dir / "page").string()});
    // Looked up by extension because pdftoppm adds a page number to the name it is given, padded
    // to suit the page count.
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() == ".pgm") {
            std::istringstream in(slurp(entry.path()));
            std::string magic;
            int w = 0;
            int h = 0;
            int max = 0;
            in >> magic >> w >> h >> max;
            // Exactly one whitespace byte separates the PGM header from the binary pixels. Reading
            // on with >> would also swallow pixels whose value happens to be a whitespace
            // character.
            in.get();
            std::int64_t dark = 0;
            for (int i = 0; i < w * h; ++i) {
                dark += in.get() < 160;
            }
            // The folder must hold no image when the next call looks for its own, since the first
            // .pgm found is the one counted.
            fs::remove(entry.path());
            return dark;
        }
    }
    // No image was made; a real count cannot be negative.
    return -1;
}

// Whether a running process's command line holds `text`.
bool processWith(const std::string& text) {
    // Process folders in /proc are those with all-digit names. Arguments in cmdline are separated
    // by NUL bytes, so `text` may hold a NUL to match across two neighbouring arguments.
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") == std::string::npos &&
            slurp(entry.path() / "cmdline").find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Each test gets its own `home` with a copy of the warm profile, a converter whose cache folder is
// there, and a log sink that collects messages for log(). layout() opens a fixture and keeps the
// session in the object, so a test can inspect its folders afterwards.
class OfficeIntegrationTest : public ::testing::Test {
protected:
    // Fixtures and one warm profile for the whole run: ctest runs each test in a process of
    // its own, so the first one makes them in the build folder under a lock and the others
    // find them there.
    static void SetUpTestSuite() {
        fs::create_directories(root());
        // The lock file sits beside the fixtures and the warm folder, not inside them, as both may
        // be deleted below. O_CLOEXEC matters because a flock lasts as long as any copy of the
        // descriptor: a child that inherited it could hold the lock after the close.
        const int lock = ::open((root() / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // A failure here returns with `warmProfile` still empty, which SetUp() then turns into a
        // failure of the test.
        ASSERT_GE(lock, 0);
        ::flock(lock, LOCK_EX);
        OfficeConverter::Settings s;
        s.cacheDir = root() / "warm";
        OfficeConverter converter(s);
        // Made again when the fixture writer changes.
        const std::string writer = slurp(VANTREL_TEST_DATA "/make_office_fixtures.py");
        // "made" holds the full text of the script that wrote the fixtures, so any edit to the
        // script, even to a comment, causes a rebuild.
        if (slurp(root() / "made") != writer) {
            fs::remove_all(fixtures());
            // The profile goes too, so that warmUp() starts from nothing; the library file test
            // relies on files LibreOffice wrote itself.
            fs::remove_all(s.cacheDir);
            fs::create_directories(fixtures());
            const auto made = test::runProgram(
                {"/usr/bin/python3", VANTREL_TEST_DATA "/make_office_fixtures.py", fixtures().string()});
            EXPECT_EQ(made.status, 0) << made.err;
            EXPECT_TRUE(converter.available()) << "LibreOffice is not installed";
            // The stamp is written last and only when both steps worked, so after a failure the
            // next process tries again. The temporary stream is closed at the end of the
            // statement, before the lock is given up.
            if (made.status == 0 && converter.warmUp()) {
                std::ofstream(root() / "made") << writer;
            }
        }
        ::close(lock);
        // Set whether this process built the profile or found it ready.
        warmProfile = converter.profileDir();
    }
    static fs::path root() { return fs::path(VANTREL_BINARY_DIR) / "Tests/Office/office-run"; }
    static fs::path fixtures() { return root() / "fixtures"; }

    void SetUp() override {
        ASSERT_FALSE(warmProfile.empty());
        fs::create_directories(home.path() / "cache/kel-vantrel");
        // A copy, because tests change the profile: one adds a Basic module, another cancels a run
        // in the middle.
        fs::copy(warmProfile, home.path() / "cache/kel-vantrel/libreoffice-profile",
                 fs::copy_options::recursive);
        ::chmod((home.path() / "cache").c_str(), 0700);
        ::chmod((home.path() / "cache/kel-vantrel").c_str(), 0700);
        // Messages are stored as level, space, text, for example "W office: ...", which is the
        // form the tests search for.
        Log::setSink([this](char level, const std::string& m) {
            std::lock_guard guard(mutex);
            logged.push_back(std::string(1, level) + " " + m);
        });
        OfficeConverter::Settings s;
        s.cacheDir = home.path() / "cache/kel-vantrel";
        converter = std::make_unique<OfficeConverter>(s);
    }
    // The sink captures `this`, so it has to be replaced before the test object is destroyed.
    void TearDown() override { Log::setSink({}); }

    // A file that does not open is recorded as a failure and gives an empty Result, so callers
    // check `pdf` or `info` before using them. Each call replaces the previous `session`.
    OfficeConverter::Result layout(const std::string& fixture, const OfficeOptions& options,
                                   std::shared_ptr<CancelFlag> flag = nullptr) {
        std::optional<std::string> key;
        session = converter->open(fixtures() / fixture, key);
        EXPECT_TRUE(session) << key.value_or("");
        return session ? session->layout(options, std::move(flag)) : OfficeConverter::Result{};
    }
    std::string log() {
        std::lock_guard guard(mutex);
        std::string out;
        for (const auto& l : logged) {
            out += l + "\n";
        }
        return out;
    }

    static inline fs::path warmProfile;
    // Declared before the converter and the session, so it is destroyed after them and their
    // folders exist for as long as they do.
    test::TempDir home;
    std::unique_ptr<OfficeConverter> converter;
    std::shared_ptr<OfficeSession> session;
    // Guards `logged`, which the sink appends to and log() reads.
    std::mutex mutex;
    std::vector<std::string> logged;
};

TEST_F(OfficeIntegrationTest, LibraryFilesAreThoseLibreOfficeWrites) {
    // The warm-up ran LibreOffice on a fresh profile, which wrote its own library files.
    const fs::path basic = OfficeLayout::basicDir(warmProfile);
    // Read from the shared warm profile, not this test's copy. If LibreOffice wrote these files
    // differently, the texts built into OfficeLayout would no longer match its own.
    EXPECT_EQ(slurp(basic / "script.xlc"), OfficeLayout::libraryIndex());
    EXPECT_EQ(slurp(basic / "dialog.xlc"), OfficeLayout::libraryIndex());
    EXPECT_EQ(slurp(basic / "Standard/script.xlb"), OfficeLayout::scriptDescriptor());
    EXPECT_EQ(slurp(basic / "Standard/dialog.xlb"), OfficeLayout::dialogDescriptor());
}

TEST_F(OfficeIntegrationTest, MacroTextReadsBackUnchangedInLibreOffice) {
    // A second module of the same library hands Module1's source, as LibreOffice reads it, to a file.
    const fs::path profile = converter->profileDir();
    OfficeLayout::install(profile);
    const std::string macro(OfficeLayout::macro());
    // These are the five characters XML has predefined entities for. The comparison at the end
    // only proves the escaping if the macro holds each of them.
    for (std::string_view c : {"&", "<", ">", "\"", "'"}) {
        ASSERT_NE(macro.find(c), std::string::npos) << c;
    }
    const fs::path basic = OfficeLayout::basicDir(profile) / "Standard";
    const fs::path echoed = home.path() / "echoed.txt";
    // The new element goes just before the closing tag. LibreOffice loads the modules a library's
    // descriptor lists, so the module file alone would not be enough. This follows install()
    // because it replaces the descriptor in the same folder.
    std::ofstream(basic / "script.xlb")
        << std::string(OfficeLayout::scriptDescriptor())
               .insert(OfficeLayout::scriptDescriptor().rfind("</library:library>"),
                       " <library:element library:name=\"Module2\"/>\n");
    // The &quot; entities become plain quotes when the module is loaded. The terminate() call ends
    // LibreOffice, without which runProgram() would go on waiting.
    std::ofstream(basic / "Module2.xba")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE script:module PUBLIC "
           "\"-//OpenOffice.org//DTD "
           "OfficeDocument 1.0//EN\" \"module.dtd\">\n<script:module "
           "xmlns:script=\"http://openoffice.org/2000/script\" "
           "script:name=\"Module2\" script:language=\"StarBasic\">Sub Echo\nWriteText(&quot;"
        << OfficeLayout::url(echoed)
        << "&quot;, "
           "GlobalScope.BasicLibraries.getByName(&quot;Standard&quot;).getByName(&quot;Module1&quot;))\n"
           "StarDesktop.terminate()\nEnd Sub\n</script:module>";
    std::vector<std::string> argv{converter->soffice()->string()};
    argv.insert(argv.end(), OfficeLayout::flags.begin(), OfficeLayout::flags.end());
    argv.push_back("-env:UserInstallation=" + OfficeLayout::url(profile));
    argv.push_back("macro:///Standard.Module2.Echo()");
    ASSERT_EQ(test::runProgram(argv, {"TMPDIR=" + home.path().string()}).status, 0);
    EXPECT_EQ(slurp(echoed), macro);
}

TEST_F(OfficeIntegrationTest, TextDocumentsTurnEveryPage) {
    // A page that the layout failed to turn keeps one orientation, so it fails in one of the two
    // rounds whatever the file started with.
    for (const auto turn : {PageTurn::landscape, PageTurn::portrait}) {
        const auto result = layout("sections.docx", {turn, std::nullopt, SheetFit::asFile, std::nullopt});
        ASSERT_TRUE(result.pdf) << log();
        EXPECT_EQ(result.info, (OfficeLayoutInfo{OfficeKind::writer, 2, {}}));
        const auto sizes = pageSizes(*result.pdf);
        // Checked first, since the loop below would pass on an empty list.
        ASSERT_EQ(sizes.size(), 2u);
        for (const auto& [w, h] : sizes) {
            // 842 x 595 gives true and must go with landscape; 595 x 842 gives false and must go
            // with portrait.
            EXPECT_EQ(w > h, turn == PageTurn::landscape) << w << " x " << h;
        }
    }
    // The ODF twin of a one-section document gives the same kind of answer.
    const auto twin = layout("twin.odt", {PageTurn::landscape, std::nullopt, SheetFit::asFile, std::nullopt});
    EXPECT_EQ(twin.info, (OfficeLayoutInfo{OfficeKind::writer, 1, {}}));
}

TEST_F(OfficeIntegrationTest, SheetsAreReportedChosenAndEmptyChoicesSaySo) {
    // The first number is the sheet's place in the file, so the hidden sheet leaves a gap at 1.
    // The page counts 1, 0 and 2 add up to the 3 pages expected below.
    const std::vector<OfficeSheet> visible{
        {0, "One|Page", 1, false}, {2, "Empty", 0, false}, {3, "ไทย عربي", 2, false}};
    const auto all = layout("sheets.xlsx", {});
    ASSERT_TRUE(all.pdf) << log();
    EXPECT_EQ(all.info, (OfficeLayoutInfo{OfficeKind::calc, 3, visible}));
    EXPECT_EQ(all.info->pageSheets(std::nullopt, 3)->size(), 3u);
    const std::string allText = textOf(*all.pdf);
    EXPECT_NE(allText.find("first sheet text"), std::string::npos);
    EXPECT_EQ(allText.find("hidden sheet text"), std::string::npos);

    // 3 is the sheet's index in the file, not its position among the visible ones. Its two pages
    // are then the whole PDF.
    const auto chosen =
        layout("sheets.xlsx", {PageTurn::automatic, Sheets{{3}}, SheetFit::asFile, std::nullopt});
    ASSERT_TRUE(chosen.pdf) << log();
    EXPECT_EQ(chosen.info->pages, 2);
    const std::string text = textOf(*chosen.pdf);
    EXPECT_EQ(text.find("first sheet text"), std::string::npos);
    EXPECT_NE(text.find("last sheet row 89"), std::string::npos);
    EXPECT_EQ(pageSizes(*chosen.pdf).size(), 2u);

    // An optional holding an empty list, which chooses no sheet; an optional without a value, as
    // in the first call, leaves all visible sheets in.
    const auto none = layout("sheets.xlsx", {PageTurn::automatic, Sheets{std::vector<std::int64_t>{}},
                                             SheetFit::asFile, std::nullopt});
    EXPECT_FALSE(none.pdf);
    EXPECT_EQ(none.errorKey, "file.office.empty");
    // The sheets are still reported without a PDF, so a caller can offer the choice again.
    ASSERT_TRUE(none.info);
    EXPECT_EQ(none.info->sheets, visible);

    // The ODF twin gives its OOXML twin's fields for the sheets it has.
    const auto twin = layout("twin.ods", {});
    ASSERT_TRUE(twin.info) << log();
    EXPECT_EQ(twin.info->kind, OfficeKind::calc);
    ASSERT_EQ(twin.info->sheets.size(), 2u);
    EXPECT_EQ(twin.info->sheets[0].name, "One|Page");
    EXPECT_EQ(twin.info->sheets[1].name, "ไทย عربي");
    EXPECT_EQ(twin.info->sheets[1].pages, 2);
}

TEST_F(OfficeIntegrationTest, FitAndGridlines) {
    const auto asFile = layout("big.xlsx", {});
    ASSERT_TRUE(asFile.info) << log();
    // Shows that the file needs several pages by itself, so the single page below must come from
    // the fit.
    EXPECT_GT(asFile.info->pages, 4);
    const auto page = layout("big.xlsx", {PageTurn::automatic, std::nullopt, SheetFit::page, std::nullopt});
    ASSERT_TRUE(page.info) << log();
    EXPECT_EQ(page.info->pages, 1);
    const auto width = layout("big.xlsx", {PageTurn::automatic, std::nullopt, SheetFit::width, std::nullopt});
    ASSERT_TRUE(width.pdf) << log();
    // Fitting to the width brings this cell onto page 1; laid out as the file says, it falls on a
    // later page.
    EXPECT_NE(textOf(*width.pdf, 1, 1).find("C30R1"), std::string::npos);
    EXPECT_EQ(textOf(*asFile.pdf, 1, 1).find("C30R1"), std::string::npos);

    // A folder of its own, as darkPixels() takes the first image it finds.
    const fs::path pages = home.path() / "pages";
    fs::create_directories(pages);
    const auto fileGrid = layout("grid.xlsx", {});
    // The last option overrides the file's gridlines; without a value, as in the call above, the
    // file's own setting stays.
    const auto off = layout("grid.xlsx", {PageTurn::automatic, std::nullopt, SheetFit::asFile, false});
    ASSERT_TRUE(fileGrid.pdf && off.pdf) << log();
    EXPECT_TRUE(fileGrid.info->sheets.at(0).grid);
    EXPECT_FALSE(off.info->sheets.at(0).grid);
    // This PDF is read after a second layout() has replaced `session`, so it must still be on disk
    // by then.
    const std::int64_t withLines = darkPixels(*fileGrid.pdf, pages);
    const std::int64_t without = darkPixels(*off.pdf, pages);
    // The margin keeps small rendering differences from passing as gridlines: 1200 against 600
    // passes, 1000 against 600 does not.
    EXPECT_GT(withLines, without + 500) << withLines << " vs " << without;
}

TEST_F(OfficeIntegrationTest, BrokenFilesAndDocumentMacros) {
    const auto broken = layout("truncated-sheets.xlsx", {});
    EXPECT_FALSE(broken.pdf);
    EXPECT_EQ(broken.errorKey, "file.office.failed");
    // Each search below checks that a line is present, not the order of the lines.
    const std::string lines = log();
    EXPECT_NE(lines.find("W office: truncated-sheets.xlsx: layout refused: "), std::string::npos) << lines;
    EXPECT_NE(lines.find("I office: truncated-sheets.xlsx: laying it out by the plain road instead"),
              std::string::npos);
    EXPECT_NE(lines.find("I office: truncated-sheets.xlsx: attempt 3 made no PDF"), std::string::npos);

    // A document's on-load macro runs on neither road.
    EXPECT_TRUE(layout("onload.odt", {}).pdf) << log();
    EXPECT_TRUE(
        layout("onload.odt", {PageTurn::landscape, std::nullopt, SheetFit::asFile, std::nullopt}).pdf);
    // The fixtures folder is kept between runs, so a file left here by a macro makes this fail
    // until the fixtures are made again.
    EXPECT_FALSE(fs::exists(fixtures() / "macro-ran"));
}

TEST_F(OfficeIntegrationTest, PrivateFoldersAndNothingInTheSharedTemporaryFolder) {
    // A temporary folder of this test's own, so a child that used it would show.
    fs::create_directories(home.path() / "tmp");
    ::setenv("TMPDIR", (home.path() / "tmp").c_str(), 1);
    const auto result = layout("sections.docx", {});
    ASSERT_TRUE(result.pdf) << log();
    const auto mode = [](const fs::path& p) {
        // Zeroed, so a path that cannot be examined gives mode 0 and matches none of the expected
        // values.
        struct stat st {};
        ::stat(p.c_str(), &st);
        // Drops the file type bits: a folder's 040700 becomes 0700.
        return st.st_mode & 0777;
    };
    EXPECT_EQ(mode(converter->convertDir()), 0700u);
    EXPECT_EQ(mode(session->workDir()), 0700u);
    EXPECT_EQ(mode(result.pdf->parent_path()), 0700u);
    EXPECT_EQ(mode(*result.pdf), 0600u);
    EXPECT_EQ(mode(session->input()), 0600u);
    // LibreOffice's temporary files went into the work folder, none into this process's TMPDIR.
    EXPECT_TRUE(fs::is_empty(home.path() / "tmp"));
}

TEST_F(OfficeIntegrationTest, ACancelStopsLibreOfficeAndTheProfileStaysUsable) {
    auto flag = std::make_shared<CancelFlag>();
    Thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        flag->cancel();
    });
    const auto result =
        layout("big.xlsx", {PageTurn::automatic, std::nullopt, SheetFit::width, std::nullopt}, flag);
    // Joined before the skip below can leave the test, since the thread uses `flag` by reference.
    canceller.join();
    // The outcome depends on the machine's speed, so a layout that beat the cancel is skipped, not
    // failed.
    if (!result.canceled) {
        GTEST_SKIP() << "LibreOffice finished within 1 s";
    }
    EXPECT_FALSE(result.pdf);
    // No process of the profile is left, and the next layout on it runs and succeeds.
    EXPECT_FALSE(processWith("-env:UserInstallation=" + OfficeLayout::url(converter->profileDir())));
    // Uses the same converter and profile, so anything the stopped process left behind would show
    // here.
    const auto again =
        layout("sections.docx", {PageTurn::landscape, std::nullopt, SheetFit::asFile, std::nullopt});
    EXPECT_TRUE(again.pdf) << log();
    EXPECT_EQ(again.info, (OfficeLayoutInfo{OfficeKind::writer, 2, {}}));
}

TEST_F(OfficeIntegrationTest, TheUsersOwnLibreOfficeIsNeitherDisturbedNorHandedAJob) {
    const fs::path theirs = home.path() / "their-profile";
    const std::string profileArg = "-env:UserInstallation=" + OfficeLayout::url(theirs);
    // Matches soffice.bin with the profile directly after it. The launcher started below has other
    // flags in between, so it does not match. The NUL is added as a character because inside a
    // literal it would end the string.
    const std::string theirBin = std::string("soffice.bin") + '\0' + profileArg;
    ChildProcess user(
        converter->soffice()->string(),
        {converter->soffice()->string(), "--headless", "--invisible", "--norestore", profileArg},
        {"TMPDIR=" + home.path().string()});
    // Waits about 10 s at least before giving up: 1000 rounds of 10 ms plus the time each scan
    // takes.
    for (int i = 0; i < 1000 && !processWith(theirBin); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(processWith(theirBin)) << "their LibreOffice did not start";
    const auto result =
        layout("sections.docx", {PageTurn::landscape, std::nullopt, SheetFit::asFile, std::nullopt});
    EXPECT_TRUE(result.pdf) << log();
    // Success must come at the first attempt; a retry would mean the other LibreOffice got in the
    // way.
    EXPECT_NE(log().find("(attempt 1)"), std::string::npos) << log();
    EXPECT_TRUE(processWith(theirBin));
    EXPECT_FALSE(fs::exists(theirs / "user/kel")); // never handed our orders
    user.stop();
}

} // namespace
} // namespace vantrel
