// The app's log files and listeners, old-log removal, and the jobs folder's housekeeping.
#include "Driver/AppLog.h"
#include "Driver/Housekeeping.h"
#include "Jobs/JobDoc.h"
#include "Jobs/JobRecord.h"
#include "Jobs/JobStore.h"
#include "Runtime/ManualClock.h"
#include "Support/LogCapture.h"
#include "Support/TempDir.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <utime.h>

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, so a missing file and an empty one look the
// same here.
std::string contents(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates the parent folders as needed and replaces what the file held.
void touch(const fs::path& file, const std::string& text = "x") {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// Sets access and modification time, cut to whole seconds. A link gets the time itself, not its
// target. Call it after the last change inside a folder, because adding an entry renews the
// folder's own time.
void age(const fs::path& path, std::int64_t wallMs) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(wallMs / 1000);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Local time is fixed for the whole test program, so dates and midnights are known.
struct Utc {
    // Runs while the program's globals are constructed, before the tests start; tzset makes the C
    // library take up the new zone.
    Utc() {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
} utc;

constexpr std::int64_t day = 86'400'000;
constexpr std::int64_t midnight = 1'700'006'400'000; // 2023-11-15 00:00:00 UTC

} // namespace

// The clock crosses midnight between two lines, so the date of each line, not of the log's
// creation, must pick the file.
TEST(AppLog, LinesGoToTheDayFileAndListeners) {
    test::TempDir dir;
    auto clock = std::make_shared<ManualClock>(0, midnight - 1);
    AppLog log(dir / "logs", clock);
    std::vector<std::string> heard;
    const auto id = log.addListener([&](const std::string& line) { heard.push_back(line); });

    log.write('W', "printer: paper jam");
    clock->setWallMs(midnight);
    log.write('I', "job 1: printed\nsecond line");
    // From here on lines still reach the file but no longer this listener, which is why "unheard"
    // is missing from its list.
    log.removeListener(id);
    log.write('E', "unheard");

    EXPECT_EQ(contents(dir / "logs" / "vantrel-20231114.log"),
              "2023-11-14 23:59:59.999 W printer: paper jam\n");
    // A text of two lines gets one time stamp, and the line break at the end belongs to the file:
    // listeners get the line without it.
    EXPECT_EQ(contents(dir / "logs" / "vantrel-20231115.log"),
              "2023-11-15 00:00:00.000 I job 1: printed\nsecond line\n2023-11-15 00:00:00.000 E unheard\n");
    EXPECT_EQ(heard, (std::vector<std::string>{"2023-11-14 23:59:59.999 W printer: paper jam",
                                               "2023-11-15 00:00:00.000 I job 1: printed\nsecond line"}));
    struct stat info {};
    ASSERT_EQ(::stat((dir / "logs" / "vantrel-20231115.log").c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permissions.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat((dir / "logs").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

// The listener logs from inside its own call, so the log must accept a write while it is calling
// listeners; one that held a plain mutex there would hang. The file order also shows that a line
// is written before its listeners hear it.
TEST(AppLog, AListenerMayLogAndTheSinkIsTheWriter) {
    test::TempDir dir;
    auto clock = std::make_shared<ManualClock>(0, midnight);
    AppLog log(dir / "logs", clock);
    int calls = 0;
    log.addListener([&](const std::string& line) {
        // Answering the first call alone ends the recursion, as the echo comes back to this
        // listener as call 2. The first 24 characters are the time stamp and its space, so "W
        // spool: refused" remains.
        if (++calls == 1)
            Log::info("echo: " + line.substr(24));
    });
    log.install();
    Log::warn("spool: refused");
    // Taken out while the log still exists, since the sink is global and the log ends with this
    // test.
    Log::setSink({});
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(contents(log.fileFor(midnight)),
              "2023-11-15 00:00:00.000 W spool: refused\n2023-11-15 00:00:00.000 I echo: W spool: refused\n");
}

// Entries 15 days old and more go and one of 13 days stays, so the limit lies between. Hidden
// files and whole folders count as well.
TEST(AppLog, OldEntriesAreRemovedWhateverTheirNames) {
    test::TempDir dir;
    const std::int64_t now = midnight + 12 * 3'600'000;
    auto clock = std::make_shared<ManualClock>(0, now);
    AppLog log(dir / "logs", clock);
    touch(dir / "logs" / "vantrel-old.log");
    touch(dir / "logs" / "vantrel-recent.log");
    touch(dir / "logs" / "stray" / "inner.txt");
    touch(dir / "logs" / ".hidden");
    age(dir / "logs" / "vantrel-old.log", now - 15 * day);
    age(dir / "logs" / "vantrel-recent.log", now - 13 * day);
    // The file inside is new, so the folder's own time decides. It is set after that file was
    // made, which would otherwise have renewed it.
    age(dir / "logs" / "stray", now - 20 * day);
    age(dir / "logs" / ".hidden", now - 30 * day);
    log.removeOld();
    EXPECT_FALSE(fs::exists(dir / "logs" / "vantrel-old.log"));
    EXPECT_TRUE(fs::exists(dir / "logs" / "vantrel-recent.log"));
    EXPECT_FALSE(fs::exists(dir / "logs" / "stray"));
    EXPECT_FALSE(fs::exists(dir / "logs" / ".hidden"));
}

namespace {

// The order of the members matters: jobs is built from dir, and the store's clock reads now
// through this fixture whenever it is asked.
struct HousekeepingFixture : ::testing::Test {
    test::TempDir dir;
    fs::path jobs = dir / "jobs";
    std::int64_t now = midnight;
    std::unique_ptr<JobStore> store;

    // A second call replaces the store, so a test can go on with another history.
    void open(std::optional<fs::path> file = std::nullopt) {
        JobStore::Options options;
        options.file = file;
        options.now = [this] { return now; };
        store = std::make_unique<JobStore>(std::move(options));
    }

    // Makes the files, then a stored job that names them. With finishedLongAgo the job is created
    // and finished 10 days before now, old enough for the housekeeping to drop it; otherwise it
    // stays unfinished and its files are still needed.
    std::shared_ptr<JobRecord> job(const std::string& id, std::vector<fs::path> files, bool finishedLongAgo) {
        auto record = std::make_shared<JobRecord>(id, "doc", now - (finishedLongAgo ? 10 * day : 0));
        std::vector<std::string> paths;
        for (const auto& file : files) {
            touch(file);
            paths.push_back(file.string());
        }
        record->setDoc(JobDoc(std::string(JobDoc::pdf), paths));
        EXPECT_TRUE(store->claim(record));
        if (finishedLongAgo) {
            record->setState(JobState::printed);
            record->setFinished(now - 10 * day);
            // Comes last, so the store is told once state and finishing time are both set.
            store->update(record);
        }
        return record;
    }
};

} // namespace

// Each job or file stands for one case: named by a kept job, named by a dropped job, named by
// none, or lying outside the jobs folder. A kept job protects the files it names, not their whole
// folder, so stray.tmp goes while its neighbours stay.
TEST_F(HousekeepingFixture, KeepsWhatKeptJobsNameAndClearsTheRest) {
    open();
    job("kept", {jobs / "kept-1" / "d0-a.pdf", jobs / "kept-1" / "d1-b.png"}, false);
    job("old", {jobs / "old-1" / "d0-a.pdf"}, true);
    job("outside", {dir / "elsewhere" / "mine.pdf"}, true);
    touch(jobs / "kept-1" / "stray.tmp");
    touch(jobs / "loose.pdf");
    fs::create_directories(jobs / "empty-1");
    job("named", {jobs / "named.pdf"}, false);

    test::LogCapture log;
    Housekeeping::run(*store, jobs, {jobs});

    EXPECT_TRUE(fs::exists(jobs / "kept-1" / "d0-a.pdf"));
    EXPECT_TRUE(fs::exists(jobs / "kept-1" / "d1-b.png"));
    EXPECT_FALSE(fs::exists(jobs / "kept-1" / "stray.tmp"));
    EXPECT_FALSE(fs::exists(jobs / "old-1")) << "emptied by the prune, then removed";
    EXPECT_FALSE(fs::exists(jobs / "empty-1"));
    EXPECT_FALSE(fs::exists(jobs / "loose.pdf"));
    EXPECT_TRUE(fs::exists(jobs / "named.pdf"));
    EXPECT_TRUE(fs::exists(dir / "elsewhere" / "mine.pdf")) << "never outside the app's folders";
    EXPECT_TRUE(log.mentions("job outside: " + (dir / "elsewhere" / "mine.pdf").string() +
                             " is not in the app's folders - not deleted"));
}

TEST_F(HousekeepingFixture, EmptyStoreClearsEverythingUnlessTheStoreIsNotIntact) {
    open();
    touch(jobs / "a-1" / "d0-x.pdf");
    touch(jobs / "b.pdf");
    Housekeeping::run(*store, jobs, {jobs});
    // The content goes, the jobs folder itself stays.
    EXPECT_TRUE(fs::exists(jobs));
    EXPECT_TRUE(fs::is_empty(jobs));

    // A history that cannot be read: its jobs may still need the files.
    touch(jobs / "c-1" / "d0-y.pdf");
    // A folder in the place of the history file cannot be read as one, which leaves the store not
    // intact.
    fs::create_directories(dir / "history.jsonl");
    open(dir / "history.jsonl");
    // Without this the rest would prove nothing about a damaged history.
    ASSERT_FALSE(store->intact());
    test::LogCapture log;
    Housekeeping::run(*store, jobs, {jobs});
    EXPECT_TRUE(fs::exists(jobs / "c-1" / "d0-y.pdf"));
    EXPECT_TRUE(log.mentions("jobs: the job history could not be read - the jobs folder is not cleared"));
}
