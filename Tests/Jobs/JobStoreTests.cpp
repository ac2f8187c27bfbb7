/*
 * Checks how the job store reads, settles, compacts and appends to its history file of one JSON
 * line per job. Most tests write raw lines into a temporary directory, open a store on them with a
 * fixed clock, and then compare the jobs in memory with the lines on disk. Opening already drops
 * old jobs, settles unfinished ones and may rewrite the file, so the lines and any log capture
 * have to be in place before the store is built. A compaction started by prune may outlast the
 * call, so the tests wait for it before they compare the file.
 */
#include "Base/Error.h"
#include "Base/Log.h"
#include "Jobs/JobStore.h"
#include "Support/FileSizeLimit.h"
#include "Support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <sys/stat.h>

namespace vantrel {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t now = 1'800'000'000'000;
// Milliseconds, like the other times here: 24 * 60 * 60 * 1000.
constexpr std::int64_t day = 86'400'000;

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> linesOf(const fs::path& file) {
    std::vector<std::string> lines;
    std::istringstream in(readAll(file));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Puts a history line together by hand, so the reader is tested without the store's own writer.
// Nothing is escaped, and extra goes in just before the closing brace, so it must start with a
// comma. jobLine("a", "queued", 10) gives {"id":"a","created":10,"state":"queued"}.
std::string jobLine(const std::string& id, const std::string& state, std::int64_t created,
                    std::optional<std::int64_t> finished = std::nullopt, const std::string& extra = "") {
    std::string line =
        R"({"id":")" + id + R"(","created":)" + std::to_string(created) + R"(,"state":")" + state + "\"";
    if (finished) {
        line += ",\"finished\":" + std::to_string(*finished);
    }
    return line + extra + "}";
}

// Collects log messages for as long as it lives. The sink holds this object's address, so the
// destructor has to replace it before the members go; the mutex covers messages logged from
// another thread while a test reads.
class LogCapture {
public:
    LogCapture() {
        Log::setSink([this](char level, const std::string& message) {
            std::lock_guard guard(mutex_);
            lines_.push_back(std::string(1, level) + " " + message);
        });
    }
    ~LogCapture() { Log::setSink({}); }
    std::vector<std::string> lines() const {
        std::lock_guard guard(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

class JobStoreTest : public ::testing::Test {
protected:
    fs::path file() const { return dir / "jobs" / "jobs.jsonl"; }
    // Replaces the whole file. Without finalNewline the last line ends abruptly, as after an
    // append cut short.
    void write(const std::vector<std::string>& lines, bool finalNewline = true) {
        fs::create_directories(file().parent_path());
        std::ofstream out(file(), std::ios::binary);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            out << lines[i];
            if (i + 1 < lines.size() || finalNewline) {
                out << '\n';
            }
        }
    }
    // maxHistory and keepDays stay at their defaults; the tests below count on 200 finished jobs
    // and 3 days. With resume off, unfinished jobs are settled as failed with job.interrupted
    // instead of going back to the queue.
    JobStore::Options options(bool resume = true) const {
        JobStore::Options o;
        o.file = file();
        o.now = [] { return now; };
        o.resume = resume;
        return o;
    }
    test::TempDir dir;
};

TEST_F(JobStoreTest, AnEmptyFileGivesAnEmptyStore) {
    write({});
    LogCapture log;
    JobStore store(options());
    EXPECT_TRUE(store.all().empty());
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(readAll(file()), "");
}

TEST_F(JobStoreTest, ALongFileIsCompactedAtOpening) {
    // The limit lies between the two: 800 lines stay as they are, 801 are rewritten as one line
    // for each of the ten ids.
    for (int count : {800, 801}) {
        std::vector<std::string> lines;
        for (int i = 0; i < count; ++i) {
            lines.push_back(jobLine("job" + std::to_string(i % 10), "printed", now - 1000 + i % 10, now));
        }
        write(lines);
        JobStore store(options());
        EXPECT_EQ(store.all().size(), 10u);
        EXPECT_EQ(linesOf(file()).size(), count == 800 ? 800u : 10u);
    }
}

TEST_F(JobStoreTest, TheLastLineOfAJobWinsAndKeepsTheFirstPlace) {
    // Job a takes its fields from its second line but its place from the first, ahead of b. The
    // rest is skipped without stopping the read: text that isn't JSON, an array, an empty id, a
    // created that is a string, a state in the wrong case, and blanks.
    write({jobLine("a", "queued", 10, {}, R"(,"name":"first")"), jobLine("b", "printed", 10, now),
           jobLine("a", "failed", 10, now, R"(,"name":"second")"), "not json", "[1]",
           R"({"id":"","created":1,"state":"queued"})", R"({"id":"x","created":"1","state":"queued"})",
           R"({"id":"y","created":1,"state":"Queued"})", "   \t"});
    JobStore store(options());
    auto all = store.all(); // equal creation times keep the history order
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]->id(), "a");
    EXPECT_EQ(all[0]->name(), "second");
    EXPECT_EQ(all[0]->state(), JobState::failed);
}

TEST_F(JobStoreTest, CompactionKeepsTheNewestFinishedJobsAndEveryUnfinishedOne) {
    // 252 lines are well below the limit for length, so the rewrite here comes from dropping jobs:
    // old by age, and p0 to p49 because 250 finished jobs exceed the 200 kept.
    std::vector<std::string> lines{jobLine("old", "printed", 0, now - 4 * day)};
    for (int i = 0; i < 250; ++i) {
        lines.push_back(jobLine("p" + std::to_string(i), "printed", now - day + i, now));
    }
    lines.push_back(jobLine("waiting", "queued", 5));
    write(lines);
    JobStore::Options o = options(false);
    JobStore store(o);
    auto written = linesOf(file());
    ASSERT_EQ(written.size(), 202u); // the compacted 201, then the unfinished job settled as interrupted
    EXPECT_EQ(store.get("p49"), nullptr);
    EXPECT_NE(store.get("p50"), nullptr);
    EXPECT_EQ(store.get("old"), nullptr);
    // Oldest first; the unfinished job (created first) leads.
    EXPECT_NE(written[0].find(R"("id":"waiting")"), std::string::npos);
    EXPECT_NE(written[1].find(R"("id":"p50")"), std::string::npos);
    EXPECT_NE(written[200].find(R"("id":"p249")"), std::string::npos);
    EXPECT_NE(written[201].find(R"("messageKey":"job.interrupted")"), std::string::npos);
}

TEST_F(JobStoreTest, AJobLeavesTheHistoryAfterKeepDays) {
    // The age runs from the finish, or from creation when there is none. Exactly three days is
    // still kept and one millisecond more is not; edge stays although it was created at 0.
    write({jobLine("edge", "printed", 0, now - 3 * day), jobLine("past", "failed", 0, now - 3 * day - 1),
           jobLine("noFinish", "canceled", now - 3 * day - 1), jobLine("recent", "canceled", now - 3 * day)});
    JobStore store(options());
    EXPECT_NE(store.get("edge"), nullptr);
    EXPECT_NE(store.get("recent"), nullptr);
    EXPECT_EQ(store.get("past"), nullptr);
    EXPECT_EQ(store.get("noFinish"), nullptr);
    EXPECT_EQ(linesOf(file()).size(), 2u); // the old ones went, so the file was compacted
}

TEST_F(JobStoreTest, FieldsAreReadLeniently) {
    write(
        {jobLine("t0", "printed", 1, now, R"(,"tag":0,"route":"usb")"),
         jobLine("t1", "printed", 1, now, R"(,"tag":-1,"route":"remote")"),
         jobLine("t2", "printed", 1, now, R"(,"tag":4294967296,"reprint":[])"),
         R"({"id":"t3","created":1.6,"finished":1800000000000,"state":"printed","tag":4294967295,"reprint":[3.9,"x",1],"pages":"2"})"});
    JobStore store(options());
    // Tags 0, -1 and 4294967296 lie outside 1 to 4294967295, so these jobs end up with some other
    // tag of at least 1; the upper bound itself is kept in t3.
    for (const char* id : {"t0", "t1", "t2"}) {
        EXPECT_GE(store.get(id)->tag(), 1u) << id;
    }
    EXPECT_EQ(store.get("t3")->tag(), 4294967295u);
    EXPECT_EQ(store.get("t0")->route(), "usb");
    EXPECT_EQ(store.get("t1")->route(), "wifi");
    EXPECT_EQ(store.get("t2")->reprint(), std::nullopt);
    // List entries are cut to whole numbers, 3.9 to 3, and the string among them is left out,
    // while created is rounded, 1.6 to 2. A page count given as a string reads as 0.
    EXPECT_EQ(store.get("t3")->reprint(), (std::vector<std::int64_t>{3, 1}));
    EXPECT_EQ(store.get("t3")->created(), 2);
    EXPECT_EQ(store.get("t3")->pages(), 0);
}

TEST_F(JobStoreTest, ALineIsCompactWithSortedKeys) {
    JobRecord job("2026-01-01T00:00:00.000Z-abcdef", "Tab\there \"quoted\" ü", 1700000000123);
    job.setTag(7);
    job.setFinished(1700000000999);
    job.setDoc(JobDoc("pdf", {"/a.pdf"}, "A4", std::vector<std::int64_t>{0, 2}, 2, "landscape",
                      JobPrintOptions{1, true, 2.5, true}, true));
    job.setRemote(true);
    job.setAutoRoute(true);
    job.setReprint(std::vector<std::int64_t>{});
    EXPECT_EQ(
        JobStore::line(job),
        R"({"attempts":0,"autoRoute":true,"created":1700000000123,"doc":{"copies":2,"duplex":true,)"
        R"("files":["/a.pdf"],"kind":"pdf","options":{"darkness":1,"duplex":true,"fit":true,"margin":2.5},)"
        R"("pages":[0,2],"paper":"A4","turn":"landscape"},"finished":1700000000999,)"
        R"("id":"2026-01-01T00:00:00.000Z-abcdef","message":"","messageKey":"","name":"Tab\there \"quoted\" ü",)"
        R"("pages":0,"pagesPrinted":0,"pagesSent":0,"printerSerial":"","remote":true,"reprint":[],)"
        R"("route":"wifi","state":"queued","tag":7,"wireBytes":0})");
    auto back = JobStore::fromJson(Json::parse(JobStore::line(job)));
    EXPECT_EQ(back->reprint(), std::nullopt); // an empty list reads back as none
    // Set again so that the two lines can match: the original still writes "reprint":[].
    back->setReprint(std::vector<std::int64_t>{});
    EXPECT_EQ(JobStore::line(*back), JobStore::line(job));

    // The bytes ff and fe never occur in UTF-8, so the name cannot be written as JSON; the writer
    // answers with an empty object instead of throwing.
    JobRecord broken("b", std::string("\xff\xfe"), 1);
    EXPECT_EQ(JobStore::line(broken), "{}");
}

TEST_F(JobStoreTest, ATornLastLineStaysALineOfItsOwn) {
    // The append has to end the torn line first. Were b written straight after it, both would form
    // one unreadable line and b would be lost at the next opening.
    write({jobLine("a", "printed", 1, now), R"({"id":"torn","crea)"}, false);
    {
        JobStore store(options());
        EXPECT_EQ(store.all().size(), 1u);
        auto job = std::make_shared<JobRecord>("b", "b", 2);
        store.update(job);
    }
    auto lines = linesOf(file());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], R"({"id":"torn","crea)");
    JobStore again(options(false));
    EXPECT_EQ(again.all().size(), 2u);
}

TEST_F(JobStoreTest, ClaimRefusesAnIdThatAnotherUnfinishedJobHolds) {
    JobStore store(options());
    auto first = std::make_shared<JobRecord>("same", "first", 1);
    EXPECT_TRUE(store.claim(first));
    EXPECT_TRUE(store.claim(first)); // the same record again
    EXPECT_FALSE(store.claim(std::make_shared<JobRecord>("same", "second", 2)));
    EXPECT_EQ(linesOf(file()).size(), 2u);
    // The store shares this record, so changing its state here, without an update call, is enough
    // to free the id.
    first->setState(JobState::failed);
    auto third = std::make_shared<JobRecord>("same", "third", 3);
    EXPECT_TRUE(store.claim(third));
    EXPECT_EQ(store.get("same"), third);
    EXPECT_EQ(linesOf(file()).size(), 3u);
    EXPECT_TRUE((fs::status(file()).permissions() & fs::perms::group_all) == fs::perms::none);
}

TEST_F(JobStoreTest, OpeningSettlesUnfinishedJobs) {
    auto jobFolder = file().parent_path() / "here";
    fs::create_directories(jobFolder);
    std::ofstream(jobFolder / "doc.pdf") << "%PDF";
    const auto shortFolder = file().parent_path() / "short";
    fs::create_directories(shortFolder);
    std::ofstream(shortFolder / "doc.pdf") << "%PDF";
    auto docOf = [](const fs::path& p) {
        return R"(,"doc":{"kind":"pdf","files":[")" + p.string() + R"("]})";
    };
    // The folder has to exist for the .. in the path to resolve. The path then starts in the job's
    // own folder and leads to a real file in another's, so the job fails for where its document
    // lies and not for a missing file.
    fs::create_directories(file().parent_path() / "sneaky");
    auto outside = dir / "elsewhere.pdf";
    std::ofstream(outside) << "%PDF";
    auto lines = std::vector<std::string>{
        jobLine("here", "printing", 1, {},
                docOf(jobFolder / "doc.pdf") + R"(,"pagesSent":3,"messageKey":"job.x")"),
        jobLine("gone", "held", 2, {}, docOf(jobFolder / "missing.pdf")),
        jobLine("stray", "queued", 3, {}, docOf(outside)),
        jobLine("sneaky", "queued", 4, {},
                docOf(file().parent_path() / "sneaky" / ".." / "here" / "doc.pdf")),
        jobLine("done", "printed", 5, now),
        // The printer confirmed every page before the end was stored: printed, not again. With a
        // page short the job goes round again from its start.
        jobLine("confirmed", "printing", 6, {},
                docOf(jobFolder / "doc.pdf") + R"(,"pages":4,"pagesSent":4,"pagesPrinted":4)"),
        jobLine("short", "printing", 7, {},
                docOf(shortFolder / "doc.pdf") + R"(,"pages":4,"pagesSent":4,"pagesPrinted":3)")};

    write(lines);
    {
        LogCapture log;
        JobStore store(options(true));
        auto resumed = store.resumed();
        ASSERT_EQ(resumed.size(), 2u);
        EXPECT_EQ(resumed[0]->id(), "here");
        // A resumed job starts from the beginning: the 3 pages sent and the message key in its
        // line are cleared.
        EXPECT_EQ(resumed[0]->state(), JobState::queued);
        EXPECT_EQ(resumed[0]->pagesSent(), 0);
        EXPECT_EQ(resumed[0]->messageKey(), "");
        EXPECT_EQ(resumed[1]->id(), "short");
        EXPECT_EQ(resumed[1]->pagesPrinted(), 0);
        EXPECT_TRUE(store.resumed().empty());
        const auto confirmed = store.get("confirmed");
        EXPECT_EQ(confirmed->state(), JobState::printed);
        EXPECT_EQ(confirmed->messageKey(), "job.printed");
        EXPECT_EQ(confirmed->finished(), now);
        EXPECT_EQ(confirmed->pagesPrinted(), 4);
        EXPECT_FALSE(confirmed->doc()) << "its document goes with the next sweep";
        EXPECT_EQ(JobStore(options(true)).get("confirmed")->state(), JobState::printed) << "and it is stored";
        for (const char* id : {"gone", "stray", "sneaky"}) {
            EXPECT_EQ(store.get(id)->state(), JobState::failed) << id;
            EXPECT_EQ(store.get(id)->messageKey(), "job.filemissing") << id;
            EXPECT_EQ(store.get(id)->finished(), now) << id;
        }
        auto warnings = log.lines();
        ASSERT_EQ(warnings.size(), 2u);
        EXPECT_NE(warnings[0].find("W job store: job stray: document "), std::string::npos);
        EXPECT_TRUE(fs::exists(outside)); // never touched
    }
    write(lines);
    JobStore off(options(false));
    EXPECT_TRUE(off.resumed().empty());
    EXPECT_EQ(off.get("here")->messageKey(), "job.interrupted");
    EXPECT_EQ(off.get("here")->state(), JobState::failed);
}

TEST_F(JobStoreTest, AFailedReadKeepsTheFileAsItIs) {
    write({jobLine("a", "printed", 1, now - 9 * day), jobLine("b", "printed", 2, now)});
    LogCapture log;
    auto o = options();
    o.readLines = [](const fs::path&, const std::function<void(std::string_view)>& line) {
        line(jobLine("a", "printed", 1, now - 9 * day));
        line(jobLine("b", "printed", 2, now));
        throw TransportError("disk on fire");
    };
    JobStore store(o);
    // After a partial read the store cannot know what else the file holds, and a compaction would
    // drop the unread lines. So job a leaves memory by age while the file keeps both lines, even
    // after a prune.
    EXPECT_FALSE(store.intact());
    EXPECT_EQ(store.get("a"), nullptr); // old, gone from memory
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "W job store: read failed after 2 line(s): disk on fire - keeping the file as it is"}));
    EXPECT_EQ(linesOf(file()).size(), 2u);
    store.prune();
    store.waitForCompaction();
    EXPECT_EQ(linesOf(file()).size(), 2u);
}

TEST_F(JobStoreTest, PruneCompactsWithoutLosingLinesAppendedMeanwhile) {
    std::int64_t clock = now;
    auto o = options();
    // Captured by reference, so the test can move the store's time on.
    o.now = [&] { return clock; };
    JobStore store(o);
    for (int i = 0; i < 50; ++i) {
        auto job = std::make_shared<JobRecord>("j" + std::to_string(i), "j", now + i);
        // All 50 have a finish time, but the 10 still queued are not pruned: the state decides,
        // and age counts for finished jobs.
        job->setState(i < 40 ? JobState::printed : JobState::queued);
        job->setFinished(now);
        store.update(job);
    }
    clock = now + 4 * day;
    auto old = store.prune();
    EXPECT_EQ(old.size(), 40u);
    // These updates may land while the compaction runs. Its 10 kept lines and the 20 appended, two
    // for each queued job, make the 30 expected below; a lost append would show as fewer.
    for (int i = 0; i < 20; ++i) {
        store.update(store.get("j" + std::to_string(40 + i % 10)));
    }
    store.waitForCompaction();
    EXPECT_EQ(linesOf(file()).size(), 30u);
    JobStore reopened(options(false));
    EXPECT_EQ(reopened.all().size(), 10u);
}

TEST_F(JobStoreTest, WithoutAFileEverythingStaysInMemory) {
    LogCapture log;
    JobStore store(JobStore::Options{});
    auto job = std::make_shared<JobRecord>("m", "m", 1);
    store.update(job);
    EXPECT_TRUE(store.claim(job));
    EXPECT_EQ(store.get("m"), job);
    EXPECT_TRUE(store.prune().empty());
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(JobStoreTest, FilesAreReadWithRepairAndSplitAtEveryLineFeed) {
    fs::create_directories(file().parent_path());
    // The empty line is passed on, the stray ff byte becomes U+FFFD (EF BF BD), and the last line
    // arrives although no newline ends it.
    std::ofstream(file(), std::ios::binary) << "a\n\nb\xff\nc";
    std::vector<std::string> seen;
    JobStore::readFileLines(file(), [&](std::string_view l) { seen.emplace_back(l); });
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "", "b\xEF\xBF\xBD", "c"}));
    EXPECT_THROW(JobStore::readFileLines(dir / "none", [](std::string_view) {}), TransportError);
}

TEST_F(JobStoreTest, AClaimThatCannotBeStoredLeavesTheStoreAsItWas) {
    std::vector<std::string> lines;
    lines.reserve(40);
    for (int i = 0; i < 40; ++i) {
        lines.push_back(jobLine("p" + std::to_string(i), "printed", now - 1000 + i, now));
    }
    write(lines);
    const std::string before = readAll(file());
    // A full disk: no room at all, or room for the first bytes of the line only.
    for (rlim_t room : {rlim_t{0}, rlim_t{25}}) {
        SCOPED_TRACE(room);
        JobStore store(options());
        auto job = std::make_shared<JobRecord>("new", "new", now);
        std::string error;
        {
            // Lets the file grow by room bytes at most. With 25 the start of the line gets written
            // before the error, and the store has to cut it off again. The block ends the limit
            // before the checks.
            test::FileSizeLimit full(before.size() + room);
            try {
                store.claim(job);
            } catch (const StoreError& e) {
                error = e.what();
            }
        }
        EXPECT_TRUE(error.starts_with("cannot write " + file().string() + ": File too large")) << error;
        EXPECT_EQ(readAll(file()), before) << "nothing half-written stays";
        EXPECT_EQ(store.get("new"), nullptr);
        EXPECT_EQ(store.all().size(), 40u);
        // With room again the same job is taken, and the next opening reads it back.
        EXPECT_TRUE(store.claim(job));
        EXPECT_NE(JobStore(options()).get("new"), nullptr);
        write(lines);
    }
}

TEST_F(JobStoreTest, ACompactionThatFailsLeavesNoTemporaryFile) {
    std::vector<std::string> lines;
    for (int i = 0; i < 20; ++i) {
        // Five old at the opening, ten more once four days have passed, five kept.
        const std::int64_t finished = i < 5 ? now - 9 * day : i < 15 ? now : now + 4 * day;
        lines.push_back(jobLine("p" + std::to_string(i), "printed", now - 1000 + i, finished));
    }
    const fs::path temporary = file().string() + ".tmp";
    std::int64_t clock = now;
    auto o = options();
    o.now = [&] { return clock; };
    // One a crash left behind goes at the next opening.
    write(lines);
    std::ofstream(temporary) << "half a compaction";
    // The compaction at opening, then the one a prune starts, on a disk full for the copy.
    LogCapture log;
    std::optional<JobStore> store;
    {
        // 200 bytes are too few for a copy of even the five newest jobs, so both compactions fail
        // part of the way.
        test::FileSizeLimit full(200);
        store.emplace(o);
    }
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_EQ(linesOf(file()), lines);
    clock = now + 4 * day;
    {
        test::FileSizeLimit full(200);
        // p5 to p14 finished four days ago by this clock; p0 to p4 left memory at the opening
        // although that compaction failed.
        EXPECT_EQ(store->prune().size(), 10u);
        // The wait belongs inside the block: once the limit is lifted, a compaction still running
        // could succeed.
        store->waitForCompaction();
    }
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_EQ(linesOf(file()), lines);
    const std::string warning =
        "W job store: compact: cannot write " + temporary.string() + ": File too large";
    EXPECT_EQ(log.lines(), (std::vector<std::string>{warning, warning}));
}

} // namespace
} // namespace vantrel
