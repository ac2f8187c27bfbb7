// The support archive with the real zip, read back by unzip -t and Python's zipfile: the 7-day window
// to the second (file dates set with touch -d), the info file alone, bare names with the info file
// last, two saves in one minute, the failure note, the private info file and the system's name.
#include "Screens/SupportArchive.h"
#include "Support/FileSizeLimit.h"
#include "Support/LogCapture.h"
#include "Support/TempDir.h"
#include "Support/TestProcess.h"
#include "Text/L10n.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test::runProgram;
using test::TempDir;

// 2026-12-17 09:07:30 local (UTC in these tests), on a whole second.
constexpr std::int64_t nowMs = 1797498450000;

// The tests run the save in its three steps: prepare picks the recent logs and writes the info
// file, pack runs zip and removes the info file, and note turns the result into the sentence shown
// and logs a success. The save helper does the first two and expects them to succeed, while the
// failure cases call the steps themselves to spoil something in between. Logs, Desktop, home and
// temporary folder are separate folders under one root, so a file in the wrong place is noticed.
// The time is passed in, so names and ages do not depend on the clock.
struct SupportArchiveTest : ::testing::Test {
    TempDir dir;
    fs::path logs = dir / "logs";
    fs::path desktop = dir / "Desktop";
    fs::path home = dir / "home";
    fs::path temp = dir / "tmp";
    test::LogCapture log;

    void SetUp() override {
        // Archive names and the "saved" line use local time, so the zone must be fixed to get 0907
        // and +0000. tzset makes the C library take up the changed variable.
        setenv("TZ", "UTC", 1); // NOLINT(concurrency-mt-unsafe): alone in its process
        tzset();
        L10n::shared().setLanguage("en", {});
        for (const auto& d : {logs, desktop, home, temp})
            fs::create_directories(d);
    }

    // A log file dated `ageS` seconds before now.
    fs::path logFile(const std::string& name, std::int64_t ageS, const std::string& text = "line\n") {
        fs::path file = logs / name;
        std::ofstream(file) << text;
        // The date is set after the text is written, since writing would move it to the present.
        // touch takes "@" with seconds since 1970: an age of 604800 gives 1797498450 - 604800 =
        // 1796893650.
        const auto r = runProgram({"touch", "-d", "@" + std::to_string(nowMs / 1000 - ageS), file.string()});
        EXPECT_EQ(r.status, 0) << r.out;
        return file;
    }

    // No printer, board or cable is set, which gives the "printer none" and "usb not connected"
    // lines.
    SupportArchive::Facts facts() const {
        SupportArchive::Facts f;
        f.version = "1.3.0";
        f.os = "Debian GNU/Linux 12 (bookworm)";
        return f;
    }

    SupportArchive::Job save(std::int64_t at = nowMs, SupportArchive::Facts f = {}) {
        // An empty version marks the default argument and stands for the usual facts, so a test
        // with its own facts must set a version.
        if (f.version.empty())
            f = facts();
        auto job = SupportArchive::prepare(logs, desktop, home, temp, f, at);
        const auto result = SupportArchive::pack(job);
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_FALSE(fs::exists(job.info)) << "the info file goes after packing";
        return job;
    }

    // The archive's entries as Python's zipfile lists them, one per line.
    static std::string names(const fs::path& archive) {
        // namelist keeps the order of the entries in the archive, which the check for the info
        // file at the end relies on. print ends each name with a line break, so a search with "\n"
        // matches the end of a name.
        return runProgram({"/usr/bin/python3", "-c",
                           "import sys, zipfile\nfor n in zipfile.ZipFile(sys.argv[1]).namelist(): print(n)",
                           archive.string()})
            .out;
    }
    static std::string entry(const fs::path& archive, const std::string& name) {
        // write adds no line break of its own, so the result can be compared exactly with the
        // file's text.
        const std::string script =
            "import sys, zipfile\n"
            "sys.stdout.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]).decode())";
        return runProgram({"/usr/bin/python3", "-c", script, archive.string(), name}).out;
    }
};

TEST_F(SupportArchiveTest, SevenDaysToTheSecondUnderBareNamesWithTheInfoFileLast) {
    // Seven days are 7 * 86400 = 604800 seconds. That age is still inside the window, and the next
    // file, one second older, is outside.
    logFile("vantrel-20261210.log", 604800, "exactly seven days\n");
    logFile("vantrel-20261209.log", 604801);
    logFile("vantrel-20261217.log", 0, "today\n");
    const auto job = save();
    // The name stops at the minute: 09:07:30 gives 0907.
    EXPECT_EQ(job.name, "KEL-VANTREL-log-20261217-0907.zip");
    EXPECT_EQ(job.archive, desktop / job.name);
    const std::string listed = names(job.archive);
    EXPECT_NE(listed.find("vantrel-20261210.log\n"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("vantrel-20261209.log"), std::string::npos) << "one second older stays out";
    EXPECT_EQ(listed.find('/'), std::string::npos) << "bare names: " << listed;
    const std::string infoName = job.info.filename().string();
    EXPECT_TRUE(listed.ends_with(infoName + "\n")) << listed;
    const std::string fiveLines = std::string("driver 1.3.0\n") + "os Debian GNU/Linux 12 (bookworm)\n" +
                                  "saved 2026-12-17 09:07:30 +0000\n" + "printer none\n" +
                                  "usb not connected\n";
    EXPECT_EQ(entry(job.archive, infoName), fiveLines);
    EXPECT_EQ(entry(job.archive, "vantrel-20261217.log"), "today\n");
    EXPECT_EQ(runProgram({"unzip", "-t", job.archive.string()}).status, 0);
    // The note is made from the job and a result, here one written by hand. This call also writes
    // the log line checked below.
    const auto note = SupportArchive::note(job, {0, ""});
    EXPECT_EQ(note, (SupportArchive::Note{"Saved on the Desktop: KEL-VANTREL-log-20261217-0907.zip", true}));
    EXPECT_EQ(log.lines().back(), "I about: the log saved for support (" + job.archive.string() + ")");
}

TEST_F(SupportArchiveTest, NoRecentLogGivesTheInfoFileAlone) {
    logFile("vantrel-20261101.log", 40LL * 86400);
    auto f = facts();
    f.printerSerial = "AABBCC112233";
    f.board = BoardInfo{};
    // The line break must reach the info file as a backslash and an n, or the firmware text could
    // add a line that looks like one of the file's own.
    f.board->firmware = "2.4.1\nforged line";
    f.board->viaRemote = true;
    f.usbConnected = true;
    const auto job = save(nowMs, f);
    const std::string listed = names(job.archive);
    // Equality, not a search, shows that the 40-day-old log was left out and that an archive is
    // still made.
    EXPECT_EQ(listed, job.info.filename().string() + "\n");
    const std::string info = entry(job.archive, job.info.filename().string());
    EXPECT_NE(info.find("printer AABBCC112233, firmware 2.4.1\\nforged line, from outside\nusb connected\n"),
              std::string::npos)
        << info;
}

TEST_F(SupportArchiveTest, TwoSavesInOneMinuteUpdateOneArchive) {
    const fs::path file = logFile("vantrel-20261217.log", 0, "first\n");
    const auto first = save(nowMs);
    std::ofstream(file, std::ios::app) << "second\n";
    // 20 seconds later is 09:07:50, still in minute 0907, so both saves get the same archive name.
    const auto second = save(nowMs + 20'000);
    EXPECT_EQ(first.archive, second.archive);
    std::vector<fs::path> archives;
    for (const auto& e : fs::directory_iterator(desktop))
        archives.push_back(e.path());
    EXPECT_EQ(archives.size(), 1u);
    EXPECT_EQ(runProgram({"unzip", "-t", second.archive.string()}).status, 0);
    // The log's entry is replaced by the newer text, while entries with other names stay.
    EXPECT_EQ(entry(second.archive, "vantrel-20261217.log"), "first\nsecond\n");
    // Nothing is lost: both info files are there.
    const std::string listed = names(second.archive);
    // The two info files need different names although they share a minute, or the second would
    // replace the first.
    EXPECT_NE(listed.find(first.info.filename().string()), std::string::npos);
    EXPECT_NE(listed.find(second.info.filename().string()), std::string::npos);
}

// The logs inside are private, so is the archive: a new one, one updated, and one an older save
// left readable; a failed save leaves no empty archive behind.
TEST_F(SupportArchiveTest, TheArchiveIsPrivate) {
    // With this mask a new file would normally be readable by others, so the 0600 below has to
    // come from the save itself. The mask belongs to the whole process and is put back at the end.
    const mode_t mask = ::umask(022);
    logFile("vantrel-20261217.log", 0);
    const auto mode = [](const fs::path& file) {
        struct stat st {};
        EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
        return st.st_mode & 0777;
    };
    const auto first = save();
    EXPECT_EQ(mode(first.archive), 0600u);
    const auto second = save(nowMs + 20'000);
    EXPECT_EQ(mode(second.archive), 0600u);
    // The first info file is still listed, so the mode was checked on an updated archive and not
    // on a fresh one.
    EXPECT_NE(names(second.archive).find(first.info.filename().string()), std::string::npos);
    ::chmod(second.archive.c_str(), 0644);
    // 25 seconds after the start is still the same minute, so this save meets the archive just
    // made readable and has to tighten it.
    EXPECT_EQ(save(nowMs + 25'000).archive, second.archive);
    EXPECT_EQ(mode(second.archive), 0600u);
    EXPECT_EQ(runProgram({"unzip", "-t", second.archive.string()}).status, 0);

    // Two minutes later the name ends in 0909, so the check for a missing archive cannot meet the
    // one made above.
    auto failing = SupportArchive::prepare(logs, desktop, home, temp, facts(), nowMs + 120'000);
    fs::remove(failing.info);
    failing.logs.clear(); // nothing for zip to do
    EXPECT_NE(SupportArchive::pack(failing).status, 0);
    EXPECT_FALSE(fs::exists(failing.archive));
    ::umask(mask);
}

// Without its private temporary folder the app writes nothing into the current folder: the save
// fails with a note.
TEST_F(SupportArchiveTest, NoPrivateFolderFailsWithTheNote) {
    logFile("vantrel-20261217.log", 0);
    // The current folder belongs to the whole process, so it is kept here and restored before the
    // checks. An empty folder inside the test's own makes a stray file visible.
    const fs::path here = fs::current_path();
    fs::create_directories(dir / "cwd");
    fs::current_path(dir / "cwd");
    // With an empty temporary path the info file's name would be relative and land in the current
    // folder, so prepare must not write it.
    const auto job = SupportArchive::prepare(logs, desktop, home, {}, facts(), nowMs);
    const auto result = SupportArchive::pack(job);
    fs::current_path(here);
    EXPECT_TRUE(fs::is_empty(dir / "cwd"));
    EXPECT_FALSE(fs::exists(job.archive));
    const auto note = SupportArchive::note(job, result);
    EXPECT_FALSE(note.ok);
    // The reason found by prepare travels with the job through pack to the note, so the user reads
    // the cause and not a later error from zip.
    EXPECT_EQ(note.text, "Could not save the log: no private temporary folder for the info file");
}

TEST_F(SupportArchiveTest, NoDesktopMeansTheHomeFolder) {
    // prepare looks for the Desktop at each save and turns to the home folder when it is missing.
    // inHome records the choice, and the note picks its sentence by it.
    fs::remove_all(desktop);
    logFile("vantrel-20261217.log", 0);
    const auto job = save();
    EXPECT_TRUE(job.inHome);
    EXPECT_TRUE(fs::exists(home / job.name));
    EXPECT_EQ(SupportArchive::note(job, {0, ""}).text,
              "Saved in your home folder: KEL-VANTREL-log-20261217-0907.zip");
}

TEST_F(SupportArchiveTest, FailuresShowZipsWordsTrimmedAndAreNotLogged) {
    logFile("vantrel-20261217.log", 0);
    auto job = SupportArchive::prepare(logs, desktop, home, temp, facts(), nowMs);
    // The job is changed after prepare, so the logs and the info file are in order and zip itself
    // has to fail.
    job.archive = dir / "no-such-folder" / job.name;
    const auto result = SupportArchive::pack(job);
    EXPECT_NE(result.status, 0);
    const auto note = SupportArchive::note(job, result);
    EXPECT_FALSE(note.ok);
    // The text after the colon starts with zip's own output, which shows that it is passed on.
    EXPECT_TRUE(note.text.starts_with("Could not save the log: zip")) << note.text;
    EXPECT_NE(note.text.back(), '\n');
    EXPECT_TRUE(log.lines().empty());
    // Without the program at all.
    const auto missing = SupportArchive::pack(job, (dir / "zip").string());
    // -1 marks a program that could not be started, apart from the exit codes of zip itself.
    EXPECT_EQ(missing.status, -1);
    // A result written by hand fixes the text: line breaks and spaces go at both ends, and the
    // words between stay as they are.
    EXPECT_EQ(SupportArchive::note(job, {12, "\n\n  zip error: Nothing to do!\n\n"}).text,
              "Could not save the log: zip error: Nothing to do!");
}

// An info file cut short (a full disk) is removed and no archive is made, so a saved archive is
// always whole.
TEST_F(SupportArchiveTest, AnInfoFileCutShortMakesNoArchive) {
    logFile("vantrel-20261217.log", 0);
    SupportArchive::Job job;
    {
        // "driver 1.3.0" and its line break take 13 bytes, so a limit of 16 cuts the file within
        // its second line. The limit ends with the block, so pack runs without it and its failure
        // comes from what prepare recorded.
        test::FileSizeLimit full(16);
        job = SupportArchive::prepare(logs, desktop, home, temp, facts(), nowMs);
    }
    // prepare reports the failure in the job and still returns it, so pack has to look at
    // infoError before it starts zip.
    EXPECT_FALSE(job.infoError.empty());
    EXPECT_FALSE(fs::exists(job.info));
    const auto result = SupportArchive::pack(job);
    EXPECT_NE(result.status, 0);
    EXPECT_FALSE(fs::exists(job.archive));
    const auto note = SupportArchive::note(job, result);
    EXPECT_FALSE(note.ok);
    EXPECT_TRUE(note.text.starts_with("Could not save the log: could not write vantrel-info-")) << note.text;
}

TEST_F(SupportArchiveTest, TheInfoFileIsPrivateAndTheSystemNamed) {
    // Only prepare is called, because pack would remove the info file before its mode could be
    // read. The test therefore deletes it itself.
    const auto job = SupportArchive::prepare(logs, desktop, home, temp, facts(), nowMs);
    struct stat st {};
    ASSERT_EQ(::stat(job.info.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(job.info.parent_path(), temp);
    EXPECT_TRUE(job.info.filename().string().starts_with("vantrel-info-"));
    fs::remove(job.info);

    // NOLINTNEXTLINE(concurrency-mt-unsafe): the test runs alone in its process
    setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), 1);
    // The runtime folder has to exist first. privateTemp then makes its own folder inside, open to
    // the owner alone.
    fs::create_directories(dir / "runtime");
    const fs::path mine = SupportArchive::privateTemp();
    EXPECT_EQ(mine, dir / "runtime" / "kel-vantrel");
    ASSERT_EQ(::stat(mine.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The cases cover double quotes, single quotes around a text whose inner double quotes stay,
    // no quotes, and a file without PRETTY_NAME, which falls back to "Linux". In the first case
    // the NAME line must not be taken for the pretty one.
    const std::pair<const char*, const char*> releases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME='Plain \"quoted\"'\n", "Plain \"quoted\""},
        {"PRETTY_NAME=Bare\n", "Bare"},
        {"NAME=nothing pretty\n", "Linux"},
    };
    for (const auto& [text, name] : releases) {
        // The stream is a temporary, so the file is emptied, written and closed before osName
        // reads it on the next line.
        std::ofstream(dir / "os-release") << text;
        EXPECT_EQ(SupportArchive::osName(dir / "os-release"), name);
    }
    // A file that is missing gives the same fallback as one without the key, so the info file
    // still gets its "os" line.
    EXPECT_EQ(SupportArchive::osName(dir / "missing"), "Linux");
}

} // namespace
} // namespace vantrel
