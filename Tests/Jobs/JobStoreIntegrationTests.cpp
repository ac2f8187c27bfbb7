// The history file against real peers: Python's json module reads and writes the
// same lines, and a store killed at random points of its work always opens again
// with every line it had finished.
#include "Jobs/JobStore.h"
#include "Support/TempDir.h"
#include "Support/TestProcess.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// Parses each line and writes it back with sorted keys, no spaces and non-ASCII characters
// unescaped. Output equal to the input therefore shows that the input already had that exact form,
// down to escapes and number spelling.
constexpr const char* pythonRewrite = R"(
import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    obj = json.loads(line)
    sys.stdout.write(json.dumps(obj, sort_keys=True, separators=(",", ":"), ensure_ascii=False) + "\n")
)";

// Varies the fields with i, which must stay a single digit to keep the time in the id well formed.
// Odd or even picks the name, two flags and the reprint; i % 3 picks the state. For i = 3 that is
// the emoji name, failed, and a margin of 0.1 * 3, a double that prints as 0.30000000000000004.
std::shared_ptr<JobRecord> sampleJob(int i) {
    auto job = std::make_shared<JobRecord>(
        "2026-12-16T10:00:00.00" + std::to_string(i) + "Z-0a0b0" + std::to_string(i),
        i % 2 ? "Quarterly report \"final\"\t€ 😀" : "plain\u2028name\x01", 1'765'000'000'000 + i);
    job->setState(i % 3 ? JobState::printed : JobState::failed);
    job->setMessage("printer said: \\ / \x1b[0m");
    job->setMessageKey("job.partial");
    // 2^53 + 1, the smallest positive whole number that a double cannot hold: passed through one
    // it would become 9007199254740992.
    job->setWireBytes(9'007'199'254'740'993LL);
    job->setFinished(1'765'000'100'000 + i);
    job->setDoc(JobDoc("images", {"/home/u/.local/share/KEL/VANTREL/jobs/x/ä.png"}, "Letter",
                       std::vector<std::int64_t>{0, 5, 2}, 3, "portrait",
                       JobPrintOptions{-2, true, 0.1 * i, i % 2 == 0}, i % 2 == 1));
    if (i % 2) {
        job->setReprint(std::vector<std::int64_t>{4, 4});
    }
    return job;
}

TEST(JobStorePython, OurLinesAreTheBytesPythonWrites) {
    test::TempDir dir;
    auto file = dir / "ours.jsonl";
    std::string ours;
    for (int i = 0; i < 8; ++i) {
        ours += JobStore::line(*sampleJob(i)) + "\n";
    }
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before Python opens it.
    std::ofstream(file, std::ios::binary) << ours;
    auto result = test::runProgram({"python3", "-c", pythonRewrite, file.string()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, ours);
}

TEST(JobStorePython, LinesPythonWritesReadBackTheSame) {
    // The two jobs differ in their optional keys: p1 has doc and remote but no finished, reprint
    // or autoRoute, p2 the reverse. Since the written line must equal the read one, a key that was
    // absent has to stay absent.
    constexpr const char* pythonWrite = R"(
import json
jobs = [
  {"id": "p1", "name": "Ünïcödé\n two", "created": 1765000000000, "state": "held", "pages": 12,
   "pagesPrinted": 3, "pagesSent": 4, "wireBytes": 123456789012, "messageKey": "job.held", "message": "",
   "attempts": 2, "printerSerial": "ABCDEF012345", "tag": 4294967295, "route": "usb", "remote": True,
   "doc": {"kind": "pdf", "files": ["/a b/c.pdf"], "copies": 999, "pages": [0, 1],
           "options": {"darkness": 5, "fit": False, "margin": 12.3}}},
  {"id": "p2", "name": "", "created": 1, "state": "canceled", "pages": 0, "pagesPrinted": 0, "pagesSent": 0,
   "wireBytes": 0, "messageKey": "", "message": "x\u0000y", "attempts": 0, "printerSerial": "", "tag": 1,
   "route": "wifi", "finished": 2, "reprint": [1, 2, 2], "autoRoute": True},
]
for j in jobs:
    print(json.dumps(j, sort_keys=True, separators=(",", ":"), ensure_ascii=False))
)";
    auto result = test::runProgram({"python3", "-c", pythonWrite});
    ASSERT_EQ(result.status, 0) << result.err;
    std::istringstream lines(result.out);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        auto job = JobStore::fromJson(Json::parse(line));
        ASSERT_TRUE(job) << line;
        EXPECT_EQ(JobStore::line(*job), line);
    }
    EXPECT_EQ(count, 2);
}

// The order in which a child moves its jobs; a later line only ever moves a job on.
int rank(JobState s) {
    return s == JobState::queued ? 0 : s == JobState::printing ? 1 : 2;
}

// Runs a store until killed: every job is claimed, printed or left printing, and
// old jobs are pruned now and then. After each call that returned, one line on
// `report`: "<id> <state>" or "pruned <id>".
[[noreturn]] void crashChild(const fs::path& home, int round, int report) {
    // Each round starts 1000 days after the one before, so with keepDays at 1 the finished jobs of
    // earlier rounds are too old when a child opens the file. The LL keeps the product from
    // overflowing an int.
    std::int64_t clock = 1'800'000'000'000 + round * 1000LL * 86'400'000;
    JobStore::Options options;
    options.file = home / "jobs" / "jobs.jsonl";
    options.maxHistory = 20;
    options.keepDays = 1;
    options.now = [&] { return clock; };
    JobStore store(options);
    // Writes straight to the pipe with no user-space buffer, so a report made before the kill
    // still reaches the parent. _exit leaves without running the exit handlers and stream flushes
    // that fork copied from the test process.
    auto say = [&](const std::string& text) {
        std::string line = text + "\n";
        if (::write(report, line.data(), line.size()) < 0) {
            _exit(3);
        }
    };
    for (const auto& job : store.resumed()) {
        job->setState(JobState::printed);
        job->setFinished(clock);
        store.update(job);
        say(job->id() + " printed");
    }
    for (int i = 0;; ++i) {
        auto id = "r" + std::to_string(round) + "-" + std::to_string(i);
        auto folder = home / "jobs" / id;
        // The document lies in a folder named after the job, beside the history file. The next
        // opening resumes an unfinished job with such a document and fails one whose document is
        // missing.
        fs::create_directories(folder);
        std::ofstream(folder / "doc.pdf") << "%PDF-1.4";
        auto job = std::make_shared<JobRecord>(id, id, clock);
        job->setDoc(JobDoc("pdf", {(folder / "doc.pdf").string()}));
        if (!store.claim(job)) {
            _exit(4);
        }
        say(id + " queued");
        job->setState(JobState::printing);
        store.update(job);
        say(id + " printing");
        // Jobs 2, 5, 8 and so on stay in printing, which gives the next opening something to
        // resume.
        if (i % 3 != 2) {
            job->setState(JobState::printed);
            job->setFinished(clock);
            store.update(job);
            say(id + " printed");
        }
        // One hour per job: the prune at i = 29 runs at hour 30, so its one-day limit falls at
        // hour 6 and is the first to reach jobs finished in this round.
        clock += 3'600'000;
        if (i % 10 == 9) {
            for (const auto& old : store.prune()) {
                say("pruned " + old->id());
            }
        }
    }
}

TEST(JobStoreCrash, AKilledStoreLosesNoFinishedLine) {
    test::TempDir home;
    // The fixed seed repeats the kill counts from run to run; the exact moment of a kill still
    // depends on scheduling.
    std::mt19937 random(20261216);
    for (int round = 0; round < 200; ++round) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            crashChild(home.path(), round, fds[1]);
        }
        ::close(fds[1]);
        // Kill it after a random number of finished calls: somewhere in an append or a compaction.
        // The child may have run ahead of what was read so far: every line it wrote before it
        // died is read after the kill, so `reported` ends as the child's last word on each job.
        int wanted = std::uniform_int_distribution<int>(1, 120)(random);
        std::map<std::string, JobState> reported;
        std::string pending;
        int seen = 0;
        char buffer[4096];
        auto readSome = [&] {
            auto n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0) {
                return false;
            }
            pending.append(buffer, static_cast<std::size_t>(n));
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                std::istringstream words(pending.substr(0, end));
                pending.erase(0, end + 1);
                std::string first, second;
                words >> first >> second;
                if (first == "pruned") {
                    // A pruned job may rightly be gone from the store, so nothing is expected of
                    // it any more.
                    reported.erase(second);
                } else {
                    reported[first] = *jobStateFrom(second);
                }
                ++seen;
            }
            return true;
        };
        while (seen < wanted && readSome()) {
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // Reading to the end works because the parent closed its write end and the child's death
        // closed the other; otherwise read would block here for ever.
        while (readSome()) {
        }
        ::close(fds[0]);
        ASSERT_TRUE(WIFSIGNALED(status))
            << "round " << round << ": the child ended on its own, status " << status;

        JobStore::Options options;
        options.file = home / "jobs" / "jobs.jsonl";
        options.maxHistory = 20;
        options.keepDays = 100'000; // keep whatever is there for the check
        JobStore store(options);
        ASSERT_TRUE(store.intact()) << "round " << round;
        std::set<std::string> resumed;
        for (const auto& job : store.resumed()) {
            resumed.insert(job->id());
        }
        for (const auto& [id, state] : reported) {
            auto job = store.get(id);
            if (!job) {
                // Compaction keeps only the newest finished jobs.
                ASSERT_EQ(state, JobState::printed) << "round " << round << ": lost " << id;
                continue;
            }
            // Opening puts an interrupted job back to queued, so a resumed job may fall from
            // printing to queued, but not from printed. Otherwise the store may be ahead of the
            // report, as when the child died after storing printed but before saying so, and must
            // not be behind it.
            auto now = job->state();
            if (now == JobState::queued && resumed.count(id)) {
                ASSERT_NE(state, JobState::printed) << "round " << round << ": " << id << " went back";
            } else {
                ASSERT_GE(rank(now), rank(state)) << "round " << round << ": " << id << " went back";
            }
            if (state != JobState::printed && now != JobState::printed) {
                ASSERT_TRUE(resumed.count(id)) << "round " << round << ": " << id << " did not resume";
            }
        }
    }
}

} // namespace
} // namespace vantrel
