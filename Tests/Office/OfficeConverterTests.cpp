// The converter against the soffice stand-in (Tools/soffice-stub): every road, attempt and
// ending, the exact log lines, the arguments, and what a child gets from us.
#include "Base/Log.h"
#include "Base/PrivateFolders.h"
#include "Binary/ElfReader.h"
#include "Office/OfficeConverter.h"
#include "Office/OfficeLayout.h"
#include "OfficeTestSupport.h"
#include "Runtime/ManualClock.h"
#include "Runtime/Thread.h"
#include "Support/TempDir.h"
#include "Support/UnsetVariables.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace vantrel {
namespace {

namespace fs = std::filesystem;

using test::slurp;

// The stream is a temporary, so the file is flushed and closed when the statement ends and a
// program started next sees all of it. An existing file is replaced. Missing parent folders are
// not made, so callers create them first.
void write(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A separator at the very end adds no empty part: "a\nb\n" gives two parts, and an empty text
// gives none. That makes the number of parts in a log equal to its number of lines.
std::vector<std::string> split(const std::string& text, char by) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, by);) {
        out.push_back(part);
    }
    return out;
}

// The state letter stands two characters after the name's closing bracket. The search runs from
// the end because a program's name may itself contain a bracket. A zombie (Z) counts as ended, and
// so does a text without any bracket.
bool running(pid_t pid) {
    const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// " 12 ms" -> " N ms": times vary from run to run.
std::string withoutTimes(const std::string& line) {
    std::string out;
    for (std::size_t i = 0; i < line.size();) {
        std::size_t j = i + 1;
        // Only a space can start a match. For any other character j stays at i + 1, and the
        // character is copied below.
        while (line[i] == ' ' && j < line.size() && std::isdigit(static_cast<unsigned char>(line[j]))) {
            ++j;
        }
        // At least one digit and then " ms" are required, so " 12 ms" changes while "attempt 1)"
        // and "120 s" stay as they are.
        if (j > i + 1 && line.compare(j, 3, " ms") == 0) {
            out += " N";
            // Continues at " ms" itself, which the next rounds copy unchanged.
            i = j;
        } else {
            out += line[i++];
        }
    }
    return out;
}

// An upper-case UUID of version 4.
bool isUuid(const std::string& text) {
    // The length is checked first, so that index 14 exists. That index is the first digit of the
    // third group, where a UUID keeps its version.
    if (text.size() != 36 || text[14] != '4') {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Groups of 8, 4, 4, 4 and 12 digits put the dashes at these four places.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-'
                 : !std::isxdigit(static_cast<unsigned char>(text[i])) || std::islower(text[i])) {
            return false;
        }
    }
    return true;
}

class OfficeConverterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Tests lay out and warm up on threads of their own, so a message can arrive while the
        // test reads the list. The level goes in front, which gives lines such as "W office: ...".
        Log::setSink([this](char level, const std::string& m) {
            std::lock_guard guard(mutex);
            logged.push_back(std::string(1, level) + " " + m);
        });
        // Behind a "#!/bin/sh" wrapper, as Debian's soffice is a script.
        wrapper = home / "soffice";
        write(wrapper, "#!/bin/sh\nexec '" VANTREL_SOFFICE_STUB "' \"$@\"\n");
        fs::permissions(wrapper, fs::perms::owner_all);
        fs::create_directories(home / "docs");
        // The capital extension is deliberate test data: the work copy is expected as
        // document.docx.
        write(home / "docs/Report.DOCX", "word");
        write(home / "docs/Book.xlsx", "excel");
        write(home / "docs/noextension", "word");
    }
    // The sink holds a pointer to this fixture, so it has to go before the members do. A later
    // message would otherwise write into a destroyed list.
    void TearDown() override { Log::setSink({}); }

    OfficeConverter::Settings settings(std::shared_ptr<Clock> clock = nullptr) {
        OfficeConverter::Settings s;
        // Only the path is set here and the folder is not made, because some tests check whether
        // the converter creates it.
        s.cacheDir = home / "cache/kel-vantrel";
        s.libreOffice = wrapper.string();
        s.clock = std::move(clock);
        return s;
    }
    // Has to match the folder the converter derives from cacheDir, or scripts and markers would
    // land where no run looks. The argument check in the plain-road test compares the two.
    fs::path profile() const { return home / "cache/kel-vantrel/libreoffice-profile"; }
    // The stand-in's script, one line per run; a result file template by name.
    void script(std::string_view lines) {
        fs::create_directories(profile());
        write(profile() / "stub-script", lines);
    }
    void resultTemplate(const std::string& name, std::string_view text) {
        fs::create_directories(profile());
        write(profile() / name, text);
    }
    // With the marker in place a layout goes straight to its own run. Without it, warm-up runs
    // come first and use up the leading lines of the script.
    void markWarm() {
        fs::create_directories(profile());
        write(profile() / "kel-warm", "2026-01-01T00:00:00Z");
    }
    // Each run's log record: pid, group, descriptors, TMPDIR, then the arguments.
    std::vector<std::vector<std::string>> stubRuns() {
        std::vector<std::vector<std::string>> out;
        for (const std::string& line : split(slurp(profile() / "stub-log"), '\n')) {
            out.push_back(split(line, '\t'));
        }
        return out;
    }
    // Works on a copy made under the lock, so callers can index and compare it while other threads
    // go on logging.
    std::vector<std::string> lines() {
        std::lock_guard guard(mutex);
        std::vector<std::string> out;
        for (const std::string& l : logged) { // times vary: "in 12 ms" -> "in N ms"
            out.push_back(withoutTimes(l));
        }
        return out;
    }

    test::TempDir home;
    fs::path wrapper;
    // Guards logged, which the sink fills from whichever thread logs.
    std::mutex mutex;
    std::vector<std::string> logged;
};

TEST_F(OfficeConverterTest, FindsSofficeAndChecksWhatItIs) {
    OfficeConverter::Settings s = settings();
    EXPECT_EQ(OfficeConverter(s).soffice(), wrapper); // "#!" script
    EXPECT_FALSE(OfficeConverter(s).bundledArchs());

    const fs::path folder = home / "lo";
    fs::create_directories(folder / "program");
    // copy_file carries the execute permission over. The plain file below shows that a file
    // without it is not accepted.
    fs::copy_file(wrapper, folder / "program/soffice");
    s.libreOffice = folder.string();
    EXPECT_EQ(OfficeConverter(s).soffice(), folder / "program/soffice");

    write(home / "plain", "not executable");
    s.libreOffice = (home / "plain").string();
    EXPECT_FALSE(OfficeConverter(s).available());

    // An ELF program for another processor is refused; an unknown head is left to the launch.
    Bytes elf = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0};
    // 64 bytes is the size of a 64-bit ELF header. Type and machine are two-byte little-endian
    // fields at 16 and 18, so setting the low byte is enough: the high byte is zero from the
    // resize, and both 62 and 183 fit into one byte.
    elf.resize(64);
    elf[16] = 2;                                            // ET_EXEC
    elf[18] = Elf::thisMachine().machine == 183 ? 62 : 183; // x86-64 or AArch64, whichever we are not
    write(home / "foreign", std::string(elf.begin(), elf.end()));
    fs::permissions(home / "foreign", fs::perms::owner_all);
    s.libreOffice = (home / "foreign").string();
    EXPECT_FALSE(OfficeConverter(s).available());
    write(home / "odd", "MZ whatever");
    fs::permissions(home / "odd", fs::perms::owner_all);
    s.libreOffice = (home / "odd").string();
    EXPECT_TRUE(OfficeConverter(s).available());

    s.libreOffice = (home / "plain").string();
    // Opening fails with a key of its own when there is no program. That check has to come before
    // any folder is made, as the last expectation of this test shows.
    OfficeConverter missing(s);
    std::optional<std::string> key;
    EXPECT_FALSE(missing.open(home / "docs/Report.DOCX", key));
    EXPECT_EQ(key, "file.office.missing");
    EXPECT_FALSE(fs::exists(home / "cache")); // nothing made
}

TEST_F(OfficeConverterTest, WordWithDefaultsTakesThePlainRoadIntoNumberedFolders) {
    script("pdf\nexit=1\npdf");
    // Without the marker the warm-up would take the script's first line, and the attempts below
    // would be off by one.
    markWarm();
    OfficeConverter converter(settings());
    // Starts with a leftover value to show that a successful open() clears the key and does not
    // just leave it alone.
    std::optional<std::string> key = "stale";
    auto session = converter.open(home / "docs/Report.DOCX", key);
    ASSERT_TRUE(session);
    EXPECT_FALSE(key);
    // The session works on a copy with a fixed name and a lower-case extension, so the document's
    // own name does not reach the command line.
    EXPECT_EQ(session->input().filename(), "document.docx");
    EXPECT_EQ(session->workDir().parent_path(), home / "cache/kel-vantrel/convert");
    EXPECT_TRUE(isUuid(session->workDir().filename().string())) << session->workDir();
    // The mask drops the set-id and sticky bits and leaves the nine access bits, which must be
    // exactly 0700 for the folder and 0600 for the files.
    EXPECT_EQ(fs::status(session->workDir()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(session->input()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    const auto first = session->layout({});
    ASSERT_TRUE(first.pdf);
    EXPECT_EQ(*first.pdf, session->workDir() / "out1/document.pdf");
    EXPECT_FALSE(first.info);
    EXPECT_FALSE(first.errorKey);
    EXPECT_EQ(fs::status(*first.pdf).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // Run 2 makes nothing, run 3 the PDF: the second layout's folder is out2.
    const auto second = session->layout({});
    ASSERT_TRUE(second.pdf);
    EXPECT_EQ(*second.pdf, session->workDir() / "out2/document.pdf");
    // Attempts are counted per layout: the second layout starts at 1 again although its first run
    // is the second one overall. The log uses the document's original name and not that of the
    // copy.
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "I office: Report.DOCX -> PDF in N ms (attempt 1)",
                           "I office: Report.DOCX: attempt 1 made no PDF",
                           "I office: Report.DOCX -> PDF in N ms (attempt 2)",
                       }));

    const auto runs = stubRuns();
    ASSERT_EQ(runs.size(), 3u);
    // The first four fields are pid, group, descriptors and TMPDIR. The arguments start after
    // them.
    const std::vector<std::string> args(runs[0].begin() + 4, runs[0].end());
    // The order is compared too, with the input file last. UserInstallation gives LibreOffice a
    // profile apart from the user's own, so an office already open does not take over the
    // conversion.
    EXPECT_EQ(args, (std::vector<std::string>{
                        "--headless", "--invisible", "--norestore", "--nolockcheck", "--nodefault",
                        "--nofirststartwizard", "--nologo",
                        "-env:UserInstallation=" + OfficeLayout::url(profile()), "--convert-to", "pdf",
                        "--outdir", (session->workDir() / "out1").string(), session->input().string()}));
    // Its own group, nothing but the null device, temporary files in the work folder.
    EXPECT_EQ(runs[0][0], runs[0][1]);
    // A descriptor inherited from this process would add a fourth entry, so the exact text also
    // shows that none leaks into the child.
    EXPECT_EQ(runs[0][2], "0=/dev/null,1=/dev/null,2=/dev/null");
    EXPECT_EQ(runs[0][3], session->workDir().string());

    session->dispose();
    EXPECT_FALSE(fs::exists(session->workDir()));
}

TEST_F(OfficeConverterTest, MacroRoadCases) {
    resultTemplate("writer", "id={id}\nok\nkind=writer\npages=2\n");
    // A sheet line holds index, a shown flag, pages, a yes/no flag and the name. "1|0|0|0|H" is
    // left out of the expected info because of its second field, since a sheet with 0 pages but a
    // 1 there is kept in the next template. Only the first four bars separate: "2|1|2|1|B|C" is
    // sheet 2 with 2 pages, named "B|C".
    resultTemplate("calc",
                   "id={id}\nok\nkind=calc\npages=3\nsheet=0|1|1|0|A\nsheet=1|0|0|0|H\nsheet=2|1|2|1|B|C\n");
    resultTemplate("empty", "id={id}\nok\nkind=calc\npages=0\nsheet=0|1|0|0|A\n");
    resultTemplate("refused", "id={id}\nerror=91 Object variable not set. (line 70)\n");
    // The id does not match the run's own, so even a good-looking result beside a finished PDF
    // must count as a failed attempt.
    resultTemplate("other-id", "id=0000\nok\nkind=writer\npages=1\n");
    // Three fields where five are needed. One broken sheet line makes the whole result unusable,
    // and the attempt is repeated.
    resultTemplate("bad-sheet", "id={id}\nok\nkind=calc\npages=1\nsheet=0|1|1\n");
    // The log writes options as turn|sheets|fit|flag. No sheet choice shows as * and an unset flag
    // as -, which gives "landscape|*|asFile|-".
    const OfficeOptions landscape{PageTurn::landscape, std::nullopt, SheetFit::asFile, std::nullopt};
    // The automatic turn is logged as an empty field, so these options read "|0,2|page|1".
    const OfficeOptions someSheets{PageTurn::automatic, std::vector<std::int64_t>{0, 2}, SheetFit::page,
                                   true};
    const OfficeLayoutInfo calc{OfficeKind::calc, 3, {{0, "A", 1, false}, {2, "B|C", 2, true}}};
    // doc, options and script go in; the rest is what must come out. An empty key means no error,
    // and info is empty whenever the plain road made the PDF.
    struct Case {
        const char* name;
        const char* doc;
        OfficeOptions options;
        const char* script;
        bool pdf;
        std::optional<std::string> key;
        std::optional<OfficeLayoutInfo> info;
        std::vector<std::string> log;
    };
    // A run that yields nothing usable is repeated up to three times, but a refusal or an empty
    // workbook ends the macro road at once. Only default options may then fall back to the plain
    // road, because that road could not honour a chosen turn or sheet. A failed fallback therefore
    // ends in file.office.failed, and a failure with chosen options in file.office.layout.
    const Case cases[] = {
        {"landscape Word",
         "Report.DOCX",
         landscape,
         "pdf result=writer",
         true,
         std::nullopt,
         OfficeLayoutInfo{OfficeKind::writer, 2, {}},
         {"I office: Report.DOCX -> PDF (writer, 2 page(s), landscape|*|asFile|-) in N ms (attempt 1)"}},
        {"workbook",
         "Book.xlsx",
         {},
         "pdf result=calc",
         true,
         std::nullopt,
         calc,
         {"I office: Book.xlsx -> PDF (calc, 3 page(s), |*|asFile|-) in N ms (attempt 1)"}},
        {"landscape refused never falls back",
         "Report.DOCX",
         landscape,
         "result=refused\npdf",
         false,
         "file.office.layout",
         std::nullopt,
         {"W office: Report.DOCX: layout refused: 91 Object variable not set. (line 70)"}},
        {"default workbook refused falls back",
         "Book.xlsx",
         {},
         "result=refused\npdf",
         true,
         std::nullopt,
         std::nullopt,
         {"W office: Book.xlsx: layout refused: 91 Object variable not set. (line 70)",
          "I office: Book.xlsx: laying it out by the plain road instead",
          "I office: Book.xlsx -> PDF in N ms (attempt 1)"}},
        {"nothing on the sheets",
         "Book.xlsx",
         someSheets,
         "result=empty",
         false,
         "file.office.empty",
         OfficeLayoutInfo{OfficeKind::calc, 0, {{0, "A", 0, false}}},
         {"I office: Book.xlsx: nothing to print (|0,2|page|1)"}},
        {"another id, then a malformed sheet, then ok",
         "Book.xlsx",
         someSheets,
         "pdf result=other-id\npdf result=bad-sheet\npdf result=calc",
         true,
         std::nullopt,
         calc,
         {"I office: Book.xlsx: layout attempt 1 made no PDF",
          "I office: Book.xlsx: layout attempt 2 made no PDF",
          "I office: Book.xlsx -> PDF (calc, 3 page(s), |0,2|page|1) in N ms (attempt 3)"}},
        {"a result without its PDF",
         "Report.DOCX",
         landscape,
         "result=writer",
         false,
         "file.office.layout",
         std::nullopt,
         {"I office: Report.DOCX: layout attempt 1 made no PDF",
          "I office: Report.DOCX: layout attempt 2 made no PDF",
          "I office: Report.DOCX: layout attempt 3 made no PDF"}},
        {"three empty runs with defaults, then three plain ones",
         "Book.xlsx",
         {},
         "exit=0",
         false,
         "file.office.failed",
         std::nullopt,
         {"I office: Book.xlsx: layout attempt 1 made no PDF",
          "I office: Book.xlsx: layout attempt 2 made no PDF",
          "I office: Book.xlsx: layout attempt 3 made no PDF",
          "I office: Book.xlsx: laying it out by the plain road instead",
          "I office: Book.xlsx: attempt 1 made no PDF", "I office: Book.xlsx: attempt 2 made no PDF",
          "I office: Book.xlsx: attempt 3 made no PDF"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one profile folder. Without this, runs[0] further down would still be a
        // run of the first case.
        fs::remove(profile() / "stub-runs");
        fs::remove(profile() / "stub-log");
        script(c.script);
        markWarm();
        {
            // The lock is confined to this block. The sink takes the same mutex, so holding it
            // across layout() would block on the first message.
            std::lock_guard guard(mutex);
            logged.clear();
        }
        OfficeConverter converter(settings());
        std::optional<std::string> key;
        auto session = converter.open(home / "docs" / c.doc, key);
        ASSERT_TRUE(session);
        const auto result = session->layout(c.options);
        EXPECT_EQ(result.pdf.has_value(), c.pdf);
        EXPECT_EQ(result.errorKey, c.key);
        EXPECT_FALSE(result.canceled);
        EXPECT_EQ(result.info, c.info);
        EXPECT_EQ(lines(), c.log);
        // Each case opens a new session, so its only layout uses out1. The result file must be
        // gone afterwards, whichever way the case ended.
        EXPECT_FALSE(fs::exists(session->workDir() / "out1/result.txt"));
        // The macro road's orders name this layout's files.
        const std::string job = slurp(OfficeLayout::mailDir(profile()) / "job.txt");
        EXPECT_NE(job.find("out=" + OfficeLayout::url(session->workDir() / "out1/document.pdf")),
                  std::string::npos);
        const auto runs = stubRuns();
        ASSERT_FALSE(runs.empty());
        // Looks at the first run and not the last, because cases that fall back end on the plain
        // road but still begin with the macro.
        EXPECT_EQ(runs[0].back(), "macro:///Standard.Module1.KelRun()");
        session->dispose();
    }
}

TEST_F(OfficeConverterTest, WarmUpRunsOnceAndOnlyWithoutTheMarker) {
    resultTemplate("writer", "id={id}\nok\nkind=writer\npages=1\n");
    // One line per expected run: a warm-up that makes nothing, a warm-up that succeeds, then one
    // macro run for each of the two layouts.
    script("exit=0\npdf\npdf result=writer\npdf result=writer");
    OfficeConverter converter(settings());
    EXPECT_FALSE(converter.warm());
    std::optional<std::string> key;
    auto session = converter.open(home / "docs/Report.DOCX", key);
    ASSERT_TRUE(session);
    // A chosen turn forces the macro road. With default options a Word file would take the plain
    // one.
    const OfficeOptions portrait{PageTurn::portrait, std::nullopt, SheetFit::asFile, std::nullopt};
    // Nobody calls warmUp() here: the first layout has to do the warming itself before its own
    // run, and the second must find it done.
    ASSERT_TRUE(session->layout(portrait).pdf);
    EXPECT_TRUE(converter.warm());
    ASSERT_TRUE(session->layout(portrait).pdf);
    const auto runs = stubRuns();
    ASSERT_EQ(runs.size(), 4u); // two warm-up runs, then one macro run per layout
    // Checked in two parts because the folder's name goes on after "warmup-" with something the
    // test cannot know.
    EXPECT_NE(runs[0].back().find("/warmup-"), std::string::npos);
    EXPECT_TRUE(runs[0].back().ends_with("/warmup.txt"));
    EXPECT_EQ(runs[2].back(), "macro:///Standard.Module1.KelRun()");
    EXPECT_EQ(runs[3].back(), "macro:///Standard.Module1.KelRun()");
    EXPECT_EQ(lines()[0], "I office: warm-up done in 2 run(s), N ms");
    // The warm-up's folder is gone; the profile refuses document macros.
    for (const auto& entry : fs::directory_iterator(converter.convertDir())) {
        EXPECT_EQ(entry.path().filename().string().find("warmup-"), std::string::npos);
    }
    EXPECT_NE(slurp(profile() / "user/registrymodifications.xcu").find("<value>3</value>"),
              std::string::npos);
    EXPECT_TRUE(converter.warmUp()); // warm: nothing runs
    EXPECT_EQ(stubRuns().size(), 4u);
}

TEST_F(OfficeConverterTest, BackgroundWarmUpWaitsItsDelayOnTheClock) {
    auto clock = std::make_shared<ManualClock>();
    script("pdf");
    OfficeConverter converter(settings(clock));
    converter.warmUpInBackground();
    // Time may move only once the timer is set. An earlier advance would not count towards the
    // delay, and the last millisecond would then not complete it.
    ASSERT_TRUE(clock->awaitWaiters(1)); // the queue's timer
    // 29,999 ms must start nothing and one more must, which fixes the delay at exactly 30 seconds.
    clock->advance(29'999);
    EXPECT_FALSE(fs::exists(profile() / "stub-log"));
    clock->advance(1);
    // The warm-up runs on another thread and in a real process, so its end is awaited in real
    // time, for at most about 5 seconds.
    for (int i = 0; i < 1000 && !converter.warm(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(converter.warm());
    EXPECT_EQ(stubRuns().size(), 1u);
}

TEST_F(OfficeConverterTest, CancelBeforeAndDuring) {
    // A hanging run does not finish by itself, so the second layout can return only because it was
    // canceled.
    script("hang");
    markWarm();
    OfficeConverter converter(settings());
    std::optional<std::string> key;
    auto session = converter.open(home / "docs/Report.DOCX", key);
    auto flag = std::make_shared<CancelFlag>();
    flag->cancel();
    const auto before = session->layout({}, flag);
    EXPECT_TRUE(before.canceled);
    // A cancel is not an error: it sets its own field and leaves the key empty, so nothing is
    // reported to the user.
    EXPECT_FALSE(before.errorKey);
    EXPECT_FALSE(fs::exists(profile() / "stub-log")); // nothing started

    auto during = std::make_shared<CancelFlag>();
    Thread canceller([&] { // once the stand-in has written its line: the file comes a moment earlier
        for (int i = 0; i < 1000 && slurp(profile() / "stub-log").find('\n') == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        during->cancel();
    });
    const auto result = session->layout({}, during);
    canceller.join();
    EXPECT_TRUE(result.canceled);
    EXPECT_FALSE(result.pdf);
    const auto runs = stubRuns();
    ASSERT_EQ(runs.size(), 1u);
    // Checked without waiting: once layout() has returned, the process must already have ended.
    EXPECT_FALSE(running(std::stoi(runs[0][0])));
}

// Quitting stops the warm-up under way (its LibreOffice ends and no marker is written) and every
// layout queued behind it answers canceled without starting LibreOffice.
TEST_F(OfficeConverterTest, StopForQuittingEndsTheWarmUpAndEveryRunAfterIt) {
    script("hang\npdf"); // the second line only unblocks a failing run
    OfficeConverter converter(settings());
    std::optional<std::string> key;
    auto session = converter.open(home / "docs/Book.xlsx", key);
    std::atomic<int> done{0};
    // Starts as true so that the false expected below can only come from warmUp().
    bool warmed = true;
    OfficeConverter::Result laidOut;
    Thread warming([&] {
        warmed = converter.warmUp();
        ++done;
    });
    for (int i = 0; i < 2000 && slurp(profile() / "stub-log").find('\n') == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(stubRuns().size(), 1u);
    const pid_t stub = std::stoi(stubRuns()[0][0]);
    // The profile is not warm yet, so this layout has to wait behind the hanging warm-up. That is
    // the state in which stop() is called.
    Thread layout([&] {
        laidOut = session->layout({});
        ++done;
    });
    converter.stop();
    // Gives both threads about 10 seconds of real time, so a stop that does not work becomes a
    // failed test and not a hung one.
    for (int i = 0; i < 2000 && done < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (done < 2) {
        ::kill(-stub, SIGKILL); // unblock the threads before the failure is reported
    }
    // Both joins come before the first assertion. A failing ASSERT leaves the function at once,
    // while the threads still refer to its local variables.
    warming.join();
    layout.join();
    ASSERT_EQ(done, 2) << "the warm-up still waited on LibreOffice";
    EXPECT_FALSE(warmed);
    EXPECT_FALSE(converter.warm());
    EXPECT_TRUE(laidOut.canceled);
    EXPECT_FALSE(laidOut.errorKey);
    // Still one run: the queued layout started nothing of its own.
    EXPECT_EQ(stubRuns().size(), 1u);
    EXPECT_FALSE(running(stub));
    EXPECT_TRUE(converter.stopped());
}

TEST_F(OfficeConverterTest, TheLimitOnTheClockAndAStubbornGroup) {
    auto clock = std::make_shared<ManualClock>();
    script("ignore-term grandchild hang");
    markWarm();
    OfficeConverter converter(settings(clock));
    std::optional<std::string> key;
    auto session = converter.open(home / "docs/Book.xlsx", key);
    std::atomic<bool> done{false};
    OfficeConverter::Result result;
    Thread layout([&] {
        result = session->layout({});
        done = true;
    });
    // Once the stand-in and its child run, time moves in whole seconds.
    for (int i = 0; i < 1000 && !fs::exists(profile() / "stub-grandchild"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    while (!done) {
        // Time advances only while someone waits on the clock. Otherwise this loop could run far
        // ahead of the converter, and the final reading would say nothing about its limits.
        if (clock->awaitWaiters(1, 100)) {
            clock->advance(1000);
        }
    }
    layout.join();
    EXPECT_EQ(result.errorKey, "file.office.slow");
    EXPECT_EQ(lines(), std::vector<std::string>{"W office: Book.xlsx: no layout in 120 s - stopped"});
    // 120 seconds until the limit, then at least 2 more during which the group may still end by
    // itself: 122,000 ms in all.
    EXPECT_GE(clock->monotonicMs(), 120'000 + 2'000);
    const auto runs = stubRuns();
    ASSERT_EQ(runs.size(), 1u);
    // A zombie would still have its folder in /proc, so this asks for more than running() does.
    EXPECT_FALSE(fs::exists("/proc/" + runs[0][0])); // reaped
    const pid_t grandchild = std::stoi(slurp(profile() / "stub-grandchild"));
    // The grandchild is not our child and cannot be waited for, so its end is polled for up to
    // about 5 seconds.
    for (int i = 0; i < 500 && running(grandchild); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(running(grandchild));
}

TEST_F(OfficeConverterTest, RefusesAWorkFolderThatIsNotPrivate) {
    markWarm();
    fs::create_directories(home / "cache/kel-vantrel");
    fs::create_directories(home / "elsewhere");
    // The link leads to an ordinary folder of the same user, and even that is refused. The folder
    // must also stay empty, which shows that nothing was written through the link.
    fs::create_directory_symlink(home / "elsewhere", home / "cache/kel-vantrel/convert");
    OfficeConverter converter(settings());
    std::optional<std::string> key;
    EXPECT_FALSE(converter.open(home / "docs/Report.DOCX", key));
    EXPECT_EQ(key, "file.unreadable");
    ASSERT_EQ(lines().size(), 1u);
    // Only the beginning is compared, since the rest is the reason for the refusal.
    EXPECT_TRUE(lines()[0].starts_with("W office: Report.DOCX: ")) << lines()[0];
    EXPECT_TRUE(fs::is_empty(home / "elsewhere"));

    // Removes the link itself and leaves its target alone.
    fs::remove(home / "cache/kel-vantrel/convert");
    fs::create_directory(home / "cache/kel-vantrel/convert");
    // Mode 0750: read access for the group alone is enough to refuse the folder, although it is a
    // real one this time.
    fs::permissions(home / "cache/kel-vantrel/convert",
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_FALSE(converter.open(home / "docs/Report.DOCX", key));

    // A missing file is unreadable too, and leaves no folder behind.
    fs::permissions(home / "cache/kel-vantrel/convert", fs::perms::owner_all);
    EXPECT_FALSE(converter.open(home / "docs/none.docx", key));
    EXPECT_EQ(key, "file.unreadable");
    EXPECT_TRUE(fs::is_empty(home / "cache/kel-vantrel/convert"));

    // The same folder is accepted once its mode is 0700. A name without an extension leaves the
    // bare dot in "document.".
    auto plain = converter.open(home / "docs/noextension", key);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->input().filename(), "document.");
    EXPECT_FALSE(plain->spreadsheet());
}

// Without HOME the cache is the home folder's from the password database; with no home folder at
// all nothing is laid out, and nothing is made in the current folder or at the root.
TEST_F(OfficeConverterTest, WithoutAHomeFolderNothingIsMadeElsewhere) {
    // The lambda limits the changed environment to this one call, so the rest of the test runs
    // with the usual variables.
    const fs::path cache = [] {
        const test::UnsetVariables unset{"HOME", "XDG_CACHE_HOME"};
        return OfficeConverter::Settings::fromEnvironment().cacheDir;
    }();
    EXPECT_TRUE(cache.empty() || cache == userHome() / ".cache" / "kel-vantrel") << cache;

    markWarm();
    OfficeConverter::Settings none = settings();
    none.cacheDir.clear();
    OfficeConverter converter(none);
    const fs::path here = fs::current_path();
    // With an empty cache path, "convert" would be a relative name and end up in the current
    // folder. Moving to docs first puts any such stray folder where the last check looks.
    fs::current_path(home / "docs");
    std::optional<std::string> key;
    EXPECT_FALSE(converter.open(home / "docs/Report.DOCX", key));
    // The current folder belongs to the whole process, so it is restored before anything else. The
    // check above is an EXPECT for this reason, as a failing ASSERT would skip this line.
    fs::current_path(here);
    EXPECT_EQ(key, "file.unreadable");
    EXPECT_FALSE(fs::exists(home / "docs/convert"));
}

} // namespace
} // namespace vantrel
