// Each job prints once, however the driver goes: the real backend hands two-page PDFs to the
// driver in a process of its own (`vantrel-driver-host`), which is killed (SIGKILL) or stopped
// (SIGTERM, as on a logout) at chosen steps of a job's hand-over and run, or stopped at many
// moments while a job's pages go out and print, and started again. The backend is run again
// whenever it exits for a retry, as the printing system does. Every page carries a mark of its
// job and page, read back from the printer emulator's decoded sheets, so a page printed twice
// shows however late it comes. The one step where a second print is to be expected is a crash
// after the job was stored and before its answer went out: the backend sends the job again while
// the stored one resumes. Those are counted, and only those may print twice.
#include "Driver/TestPdf.h"
#include "DriverHostFixture.h"
#include "PrivateCups.h"
#include "vantrel-backend/Backend.h"

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

using namespace vantrel;
using test::contentOf;
using test::eventually;
using test::filesBelow;
using test::storedJobs;
namespace fs = std::filesystem;

namespace {

// A row of black squares across the top of the page: one at each end, then ten bits between
// them, the job's number (8 bits) and the page (2 bits), lowest first.
constexpr int markCells = 12;
constexpr double markLeft = 60, markPitch = 40, markSide = 30;

test::PdfPage markedPage(int job, int page) {
    const int code = job << 2 | page;
    std::string content;
    for (int i = 0; i < markCells; ++i) {
        if (i == 0 || i == markCells - 1 || ((code >> (i - 1)) & 1) != 0)
            content += "0 g " + std::to_string(markLeft + markPitch * i) + " 700 " +
                       std::to_string(markSide) + " " + std::to_string(markSide) + " re f\n";
    }
    return test::PdfPage(595.28, 841.89, content);
}

// The job and page a printed sheet is marked with; nothing when the mark cannot be read.
std::optional<std::pair<int, int>> markOf(const test::EmulatedPage& page) {
    if (!page.ok())
        return std::nullopt;
    int left = page.width, right = -1, top = page.rows, bottom = -1;
    const int stride = page.bytesPerLine();
    for (int y = 0; y < page.rows; ++y) {
        for (int byte = 0; byte < stride; ++byte) {
            if (page.bits[static_cast<std::size_t>(y) * static_cast<std::size_t>(stride) +
                          static_cast<std::size_t>(byte)] == 0xff)
                continue; // eight white dots
            for (int x = byte * 8; x < std::min(page.width, byte * 8 + 8); ++x) {
                if (page.black(x, y)) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
        }
    }
    if (right < left || bottom < top)
        return std::nullopt;
    const double span = markPitch * (markCells - 1) + markSide;
    const int y = (top + bottom) / 2;
    const auto cell = [&](int i) {
        const double at = (markPitch * i + markSide / 2) / span;
        return page.black(left + static_cast<int>(at * (right - left + 1)), y);
    };
    if (!cell(0) || !cell(markCells - 1))
        return std::nullopt;
    int code = 0;
    for (int i = 1; i < markCells - 1; ++i)
        code |= (cell(i) ? 1 : 0) << (i - 1);
    return std::pair{code >> 2, code & 3};
}

class DriverOnce : public test::DriverHostTest {
protected:
    fs::path document(int job) {
        fs::path pdf = work / ("job-" + std::to_string(job) + ".pdf");
        test::writePdf(pdf, {markedPage(job, 1), markedPage(job, 2)});
        return pdf;
    }

    // The backend as the printing system runs it for job `job`.
    static test::ProgramResult backend(int job, const fs::path& pdf) {
        return DriverHostTest::backend(job, "job " + std::to_string(job), pdf);
    }

    // Whether every record of the jobs named is finished (at least one each).
    static bool allEnded(const fs::path& home, const std::vector<int>& jobs) {
        const auto stored = storedJobs(home / "data" / "jobs.jsonl");
        for (const int job : jobs) {
            const std::string title = "job " + std::to_string(job);
            bool any = false;
            for (const auto& [id, record] : stored) {
                if (record->name() != title)
                    continue;
                any = true;
                if (!record->isTerminal())
                    return false;
            }
            if (!any)
                return false;
        }
        return true;
    }

    // Every job named ends, the host stops cleanly, every stored job is printed and no document is
    // left in the jobs or incoming folder.
    void expectAllPrinted(const fs::path& home, const std::vector<int>& jobs, test::BackgroundProgram& host) {
        ASSERT_TRUE(eventually([&] { return allEnded(home, jobs); }, std::chrono::seconds(120)))
            << contentOf(outputs.back());
        EXPECT_EQ(host.stop(), 0) << contentOf(outputs.back());
        for (const auto& [id, job] : storedJobs(home / "data" / "jobs.jsonl"))
            EXPECT_EQ(job->state(), JobState::printed) << job->name() << ": " << job->messageKey();
        EXPECT_TRUE(filesBelow(home / "data" / "jobs").empty());
        EXPECT_TRUE(filesBelow(home / "data" / "incoming").empty());
    }

    // How often each (job, page) came out of the printer; every page must carry its mark.
    std::map<std::pair<int, int>, int> printedPages() {
        std::map<std::pair<int, int>, int> printed;
        int unreadable = 0;
        for (const auto& page : printer->pages()) {
            if (const auto mark = markOf(page))
                ++printed[*mark];
            else
                ++unreadable;
        }
        EXPECT_EQ(unreadable, 0);
        return printed;
    }
};

} // namespace

TEST_F(DriverOnce, EachJobPrintsOnceWhereverTheDriverIsKilledOrStopped) {
    struct Row {
        const char* what;
        const char* signal; // "--kill-at" or "--term-at"; none: undisturbed
        const char* step;
        int senders;
        bool window; // stored, not answered: the backend sends the job again
    } rows[] = {
        {"three senders at once, undisturbed", nullptr, nullptr, 3, false},
        {"SIGKILL: the document filed, the job not stored", "--kill-at", "filed", 1, false},
        {"SIGKILL: the job stored, not answered", "--kill-at", "claimed", 1, true},
        {"SIGKILL: the answer about to go out", "--kill-at", "answer", 1, true},
        {"SIGKILL: every page confirmed, the end not stored", "--kill-at", "confirmed", 1, false},
        {"SIGKILL: the end stored, the document not removed", "--kill-at", "ended", 1, false},
        {"SIGTERM: the job stored, not answered", "--term-at", "claimed", 1, false},
        {"SIGTERM: the answer about to go out", "--term-at", "answer", 1, false},
        {"SIGTERM: every page confirmed, the end not stored", "--term-at", "confirmed", 1, false},
    };
    std::map<int, const Row*> rowOf; // by job
    int next = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        test::TempDir home;
        std::vector<int> jobs;
        for (int i = 0; i < row.senders; ++i) {
            jobs.push_back(next);
            rowOf[next++] = &row;
        }
        test::BackgroundProgram host;
        if (row.signal)
            startHost(host, home.path(), {row.signal, row.step});
        else
            startHost(host, home.path());
        std::vector<test::ProgramResult> sent(jobs.size());
        {
            std::vector<std::thread> senders;
            for (std::size_t i = 0; i < jobs.size(); ++i)
                senders.emplace_back([&, i] { sent[i] = backend(jobs[i], document(jobs[i])); });
            for (auto& sender : senders)
                sender.join();
        }
        if (row.signal) {
            // The host went at its step; it is started again, as the user or the session would.
            ASSERT_TRUE(eventually([&] { return host.ended(); }, std::chrono::seconds(120)))
                << contentOf(outputs.back());
            startHost(host, home.path());
        }
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            // The printing system sends a job again after a retry, until it is taken.
            for (int tries = 1; sent[i].status == Backend::RETRY && tries < 4; ++tries)
                sent[i] = backend(jobs[i], document(jobs[i]));
            EXPECT_EQ(sent[i].status, Backend::OK) << sent[i].err;
        }
        ASSERT_NO_FATAL_FAILURE(expectAllPrinted(home.path(), jobs, host));
    }

    // Every page back to its job: once each, or twice for a job caught in the window.
    auto printed = printedPages();
    int windows = 0, twice = 0;
    for (const auto& [job, row] : rowOf) {
        SCOPED_TRACE(row->what);
        windows += row->window ? 1 : 0;
        const int first = printed[{job, 1}], second = printed[{job, 2}];
        EXPECT_EQ(first, second) << "job " << job << " printed whole each time";
        if (row->window && first == 2)
            ++twice;
        else
            EXPECT_EQ(first, 1) << "job " << job;
    }
    EXPECT_LE(twice, windows);

    // How long the window stays open: from a job's stored record to its answer, apart for the
    // three senders at once (the first host) and the single ones.
    const auto gapsIn = [](const std::vector<fs::path>& files) {
        std::vector<long long> gaps;
        for (const auto& out : files) {
            const std::string said = contentOf(out);
            for (std::size_t at = said.find("handover: "); at != std::string::npos;
                 at = said.find("handover: ", at + 1)) {
                const auto answered = said.find(" answered ", at);
                if (answered != std::string::npos)
                    gaps.push_back(std::stoll(said.substr(answered + 10)));
            }
        }
        std::sort(gaps.begin(), gaps.end());
        return gaps;
    };
    const auto three = gapsIn({outputs.front()});
    const auto single = gapsIn(std::vector<fs::path>(outputs.begin() + 1, outputs.end()));
    ASSERT_EQ(three.size(), 3u);
    ASSERT_FALSE(single.empty());
    RecordProperty("printedTwice", twice);
    std::printf("printed twice: %d of %d kills in the window; record stored -> OK sent: three senders "
                "%lld/%lld/%lld us, one sender median %lld us, max %lld us over %zu hand-overs\n",
                twice, windows, three[0], three[1], three[2], single[single.size() / 2], single.back(),
                single.size());
}

// A logout (SIGTERM) at any moment while a job's pages go out and print, not only at the named
// steps: the signal comes as the printer receives the k-th frame after the job was handed over,
// after a pause of a few microseconds, k and the pause drawn from a seeded generator over every
// frame of a whole job. Each stop ends with 0 once the end of every run it ended is stored, the
// next start prints what was left, and every page of every job comes out once.
TEST_F(DriverOnce, NoJobPrintsTwiceWhereverASigtermComesWhileItPrints) {
    constexpr unsigned seed = 56;
    constexpr int rounds = 24;
    std::mt19937 draw(seed);

    // The signal, armed for the `frames`-th frame the printer receives from then on (of any
    // session: a job's own, a job resumed, the status look after a job).
    struct Trigger {
        std::mutex lock;
        pid_t pid = -1; // none: only counting
        int frames = 0; // to go
        int pauseUs = 0;
        int seen = 0; // received in all
        bool fired = false;
    };
    auto trigger = std::make_shared<Trigger>();
    const auto onFrame = [trigger](test::EmuSession&, const test::EmuFrame&) {
        std::lock_guard hold(trigger->lock);
        ++trigger->seen;
        if (trigger->pid > 0 && --trigger->frames == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(trigger->pauseUs));
            ::kill(trigger->pid, SIGTERM);
            trigger->fired = true;
            trigger->pid = -1;
        }
        return false; // the printer goes on as ever
    };
    using test::EmuType;
    for (const EmuType type : {EmuType::HELLO, EmuType::STATUS, EmuType::PING, EmuType::AUTH,
                               EmuType::JOB_REQ, EmuType::PAGE_BEGIN, EmuType::PAGE_DATA, EmuType::PAGE_END,
                               EmuType::JOB_END, EmuType::CANCEL, EmuType::QUEUE})
        printer->on(type, onFrame);

    test::TempDir home;
    test::BackgroundProgram host;
    startHost(host, home.path());
    std::vector<int> jobs;
    // The backend on a thread of its own: a stop during its hand-over keeps it waiting for the
    // next start. The printing system sends a job again after a retry, until it is taken.
    const auto handOver = [&](int job) {
        return std::thread([job, pdf = document(job)] {
            auto sent = backend(job, pdf);
            for (int tries = 1; sent.status == Backend::RETRY && tries < 4; ++tries)
                sent = backend(job, pdf);
            EXPECT_EQ(sent.status, Backend::OK) << "job " << job << ": " << sent.err;
        });
    };

    // A whole job, undisturbed: how many frames the printer receives for one.
    jobs.push_back(1);
    handOver(1).join();
    ASSERT_TRUE(eventually([&] { return allEnded(home.path(), jobs); }, std::chrono::seconds(120)))
        << contentOf(outputs.back());
    int frames = 0;
    {
        std::lock_guard hold(trigger->lock);
        frames = trigger->seen;
    }
    ASSERT_GT(frames, 4);

    int stoppedWhilePrinting = 0;
    std::string moments;
    for (int round = 0; round < rounds; ++round) {
        const int job = round + 2;
        jobs.push_back(job);
        const int at = std::uniform_int_distribution<int>(1, frames)(draw);
        const int pauseUs = std::uniform_int_distribution<int>(0, 1500)(draw);
        SCOPED_TRACE("job " + std::to_string(job) + ": SIGTERM at frame " + std::to_string(at) + " + " +
                     std::to_string(pauseUs) + " us (seed " + std::to_string(seed) + ")");
        {
            std::lock_guard hold(trigger->lock);
            trigger->fired = false;
            trigger->pid = hostPid;
            trigger->frames = at;
            trigger->pauseUs = pauseUs;
        }
        std::thread sender = handOver(job);
        const bool settled = eventually(
            [&] {
                std::lock_guard hold(trigger->lock);
                return trigger->fired || allEnded(home.path(), jobs);
            },
            std::chrono::seconds(120));
        bool fired = false;
        {
            std::lock_guard hold(trigger->lock);
            trigger->pid = -1;
            fired = trigger->fired;
        }
        stoppedWhilePrinting += fired ? 1 : 0;
        moments += (moments.empty() ? "" : " ") + std::to_string(at) + (fired ? "" : "(none)");
        // The host stops (on that SIGTERM, or on one now) and starts again, as after a logout.
        EXPECT_EQ(host.stop(), 0) << contentOf(outputs.back());
        startHost(host, home.path());
        sender.join();
        ASSERT_TRUE(settled) << contentOf(outputs.back());
    }
    ASSERT_NO_FATAL_FAILURE(expectAllPrinted(home.path(), jobs, host));
    auto printed = printedPages();
    for (const int job : jobs) {
        EXPECT_EQ(printed[std::pair(job, 1)], 1) << "job " << job << ", page 1";
        EXPECT_EQ(printed[std::pair(job, 2)], 1) << "job " << job << ", page 2";
    }
    std::printf("SIGTERM while a job printed in %d of %d rounds (seed %u, %d frames a job; at frame: %s)\n",
                stoppedWhilePrinting, rounds, seed, frames, moments.c_str());
}
