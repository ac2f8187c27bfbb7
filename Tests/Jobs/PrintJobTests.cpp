// The print job against the printer emulator, over in-memory pipes and loopback TCP.
#include "Jobs/PrintJob.h"
#include "Raster/DuplexSource.h"
#include "Raster/RenderError.h"
#include "Support/LogCapture.h"
#include "Support/PrinterEmulator.h"
#include "Support/TestKey.h"
#include "Vtl/TcpVtlLink.h"
#include "Vtl/VtlClient.h"
#include "Vtl/VtlConnection.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <thread>

using namespace vantrel;
using namespace vantrel::test;
using namespace std::chrono_literals;

namespace {

constexpr const char* serial = "VT24A0001234";

// A document of small pages (half an inch square) with a different mark on each.
class MarkedPages : public PageSource {
public:
    explicit MarkedPages(std::int64_t count) : count_(count) {}
    std::int64_t pageCount() const override { return count_; }
    PageSizePt pageSizePt(std::int64_t) override { return {36, 36}; }
    std::shared_ptr<GrayPage> renderGray(std::int64_t index, double dpi) override {
        renders.fetch_add(1);
        if (index == 0)
            firstRenders.fetch_add(1);
        if (index == failOn)
            throw RenderError("no page " + std::to_string(index + 1));
        if (onRender)
            onRender(index);
        const auto side = static_cast<std::int64_t>(dpi / 2);
        Bytes pixels(static_cast<std::size_t>(side * side), 255);
        for (std::int64_t y = 0; y < side; ++y)
            std::memset(pixels.data() + y * side + (index * 20) % side, 0, 10);
        return std::make_shared<GrayPage>(side, side, side, std::move(pixels), false);
    }
    void close() override {}

    std::int64_t failOn = -1;
    // Called as page `index` is rendered (on the coding thread).
    std::function<void(std::int64_t index)> onRender;
    std::atomic<int> renders{0};
    std::atomic<int> firstRenders{0};

private:
    std::int64_t count_;
};

// A link over an in-memory pipe to the emulator; the out-of-band cancel opens a second pipe.
class PipeLink : public VtlLink {
public:
    explicit PipeLink(PrinterEmulator& printer)
        : printer_(printer), client_(std::make_shared<VtlConnection>(printer.connect())) {
        client_.pollMs = 20;
    }
    VtlClient& client() override { return client_; }
    std::string route() const override { return "test"; }
    bool cancelOutOfBand(std::uint32_t job) override {
        if (blockCancel)
            blockCancel->wait(); // a second channel that takes its time to open
        VtlClient second(std::make_shared<VtlConnection>(printer_.connect()));
        second.hello("VANTREL-macOS-cancel");
        second.auth();
        bool answer = second.cancel(job);
        second.close();
        return answer;
    }
    void close() override { client_.close(); }

    std::shared_future<void> const* blockCancel = nullptr;

private:
    PrinterEmulator& printer_;
    VtlClient client_;
};

enum class Route { pipe, tcp };

struct Printer {
    PrinterEmulator emulator;
    int port = 0;
    std::atomic<int> links{0};

    explicit Printer(Route route, int proto = 5) : emulator(options(proto)) {
        useTestKey();
        if (route == Route::tcp)
            port = emulator.listen("127.0.0.1");
    }
    static PrinterEmulator::Options options(int proto) {
        PrinterEmulator::Options o;
        o.proto = proto;
        o.key = testKey();
        return o;
    }
    std::shared_ptr<PrintJob> job(Route route) {
        auto connect = [this, route]() -> std::shared_ptr<VtlLink> {
            links.fetch_add(1);
            std::shared_ptr<VtlLink> link;
            if (route == Route::tcp) {
                auto tcp = TcpVtlLink::connect("127.0.0.1", port);
                tcp->client().pollMs = 20;
                link = tcp;
            } else {
                link = std::make_shared<PipeLink>(emulator);
            }
            link->client().replyTimeoutMs = 2000;
            return link;
        };
        auto job = std::make_shared<PrintJob>(serial, std::make_shared<const Halftone>(240, 0, 2),
                                              PlacementSettings{}, connect);
        job->silenceLimitMs = 700;
        return job;
    }
    int count(EmuType type) const {
        auto types = emulator.receivedTypes();
        return static_cast<int>(std::count(types.begin(), types.end(), type));
    }
};

// How many PAGE_END frames the emulator has seen, counted in hooks.
int pageEnds(const PrinterEmulator& printer) {
    auto types = printer.receivedTypes();
    return static_cast<int>(std::count(types.begin(), types.end(), EmuType::PAGE_END));
}

struct Case {
    std::string name;
    std::int64_t pages;
    std::function<void(Printer&)> script;
    JobOutcome outcome;
    std::string message;
    std::int64_t printed;
    std::int64_t sent;
    int pagesReceived; // pages the emulator decoded
};

} // namespace

TEST(PrintJob, Scenarios) {
    const std::vector<Case> cases = {
        {"one page", 1, [](Printer&) {}, JobOutcome::printed, "1 page(s) printed", 1, 1, 1},
        {"pages again from 2 after page 4", 5,
         [](Printer& p) {
             p.emulator.on(EmuType::PAGE_END, [&p](EmuSession& s, const EmuFrame&) {
                 if (pageEnds(p.emulator) == 4)
                     s.pageAgain(2);
                 return false;
             });
             p.emulator.on(EmuType::JOB_END, [](EmuSession& s, const EmuFrame&) {
                 s.jobDone(101, 0, 5);
                 return true;
             });
         },
         JobOutcome::printed, "5 page(s) printed", 5, 5, 8},
        {"again for page 9 of 8", 8,
         [](Printer& p) {
             p.emulator.options().events = false;
             p.emulator.on(EmuType::PAGE_END, [&p](EmuSession& s, const EmuFrame&) {
                 if (pageEnds(p.emulator) == 3) {
                     s.jobEvent(101, 2, 3, 3, 0);
                     s.pageAgain(9);
                 }
                 return false;
             });
         },
         JobOutcome::partiallyPrinted, "the printer asked for page 9 again, of 8; 3 sheet(s) came out", 3, 3,
         3},
        {"silence before PAGE_GO", 2,
         [](Printer& p) {
             p.emulator.on(EmuType::PAGE_BEGIN, [](EmuSession&, const EmuFrame&) { return true; });
         },
         JobOutcome::failed, "the printer stopped answering; 0 of 2 sheet(s) came out", 0, 0, 0},
        {"no JOB_DONE after JOB_END", 1, [](Printer& p) { p.emulator.options().events = false; },
         JobOutcome::failed, "the printer stopped answering; 0 of 1 sheet(s) came out", 0, 1, 1},
        {"fewer sheets out", 4,
         [](Printer& p) {
             p.emulator.on(EmuType::JOB_END, [](EmuSession& s, const EmuFrame&) {
                 s.jobDone(101, 0, 3);
                 return true;
             });
         },
         JobOutcome::partiallyPrinted, "3 page(s) printed", 3, 4, 4},
        {"JOB_DONE mid-document", 5,
         [](Printer& p) {
             p.emulator.on(EmuType::PAGE_END, [&p](EmuSession& s, const EmuFrame&) {
                 if (pageEnds(p.emulator) == 2)
                     s.jobDone(101, 0, 2, "");
                 return false;
             });
             p.emulator.on(EmuType::JOB_END, [](EmuSession&, const EmuFrame&) { return true; });
         },
         JobOutcome::partiallyPrinted, "only 2 of 5 sheet(s) came out", 2, 2, 2},
        {"a refused page", 3,
         [](Printer& p) {
             p.emulator.on(EmuType::PAGE_BEGIN, [&p](EmuSession& s, const EmuFrame&) {
                 if (pageEnds(p.emulator) == 1) {
                     s.jobNo(4, "page too large");
                     return true;
                 }
                 return false;
             });
             p.emulator.on(EmuType::JOB_END, [](EmuSession& s, const EmuFrame&) {
                 s.jobDone(101, 1, 1, "stopped\x1b at page 2");
                 return true;
             });
         },
         JobOutcome::partiallyPrinted, "stopped\\u{1b} at page 2", 1, 1, 1},
        {"a refused first page and no JOB_DONE", 2,
         [](Printer& p) {
             p.emulator.on(EmuType::PAGE_BEGIN, [](EmuSession& s, const EmuFrame&) {
                 s.jobNo(4, "page too large");
                 return true;
             });
             p.emulator.on(EmuType::JOB_END, [](EmuSession&, const EmuFrame&) { return true; });
         },
         // The printer granted the job: "failed", never "unreachable".
         JobOutcome::failed, "the printer stopped answering; 0 of 2 sheet(s) came out", 0, 0, 0},
        {"a wrong PAGE_GO", 2,
         [](Printer& p) {
             p.emulator.on(EmuType::PAGE_BEGIN, [](EmuSession& s, const EmuFrame&) {
                 s.send(EmuType::PAGE_GO, EmuPayload().u16(3));
                 return true;
             });
         },
         JobOutcome::failed,
         "connection to the printer lost after 0 page(s) were sent (VTL: PAGE_GO for page 3, expected 1); "
         "the "
         "printer stops after the sheet in progress - 0 of 2 came out",
         0, 0, 0},
        {"busy", 1,
         [](Printer& p) {
             p.emulator.script([](const EmuJobRequest&) {
                 EmuJobAnswer a;
                 a.kind = EmuJobAnswer::refuse;
                 a.code = 3;
                 a.message = "printing for someone else";
                 return a;
             });
         },
         JobOutcome::busy, "printing for someone else", 0, 0, 0},
        {"the waiting line", 2, [](Printer& p) { p.emulator.waitInLine(2, 10); }, JobOutcome::printed,
         "2 page(s) printed", 2, 2, 2},
    };
    for (Route route : {Route::pipe, Route::tcp}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + (route == Route::tcp ? " (tcp)" : " (pipe)"));
            Printer p(route);
            c.script(p);
            auto source = std::make_shared<MarkedPages>(c.pages);
            auto job = p.job(route);
            const JobResult result = job->print(source);
            EXPECT_EQ(result.outcome, c.outcome);
            EXPECT_EQ(result.message, c.message);
            EXPECT_EQ(result.pagesPrinted, c.printed);
            EXPECT_EQ(result.pagesSent, c.sent);
            // The emulator may still be decoding the last page it took.
            p.emulator.waitUntil(
                [&] { return static_cast<int>(p.emulator.pages().size()) >= c.pagesReceived; });
            EXPECT_EQ(static_cast<int>(p.emulator.pages().size()), c.pagesReceived);
            EXPECT_EQ(p.emulator.faults(), std::vector<std::string>{});
            if (c.pagesReceived > 0) {
                std::int64_t bytes = 0;
                for (const auto& f : p.emulator.received())
                    if (f.type == EmuType::PAGE_DATA)
                        bytes += static_cast<std::int64_t>(f.payload.size());
                EXPECT_EQ(result.wireBytes, bytes);
            }
        }
    }
}

TEST(PrintJob, PagesAgainFromTwoCodeOnlyThosePages) {
    Printer p(Route::pipe);
    p.emulator.on(EmuType::PAGE_END, [&p](EmuSession& s, const EmuFrame&) {
        if (pageEnds(p.emulator) == 4)
            s.pageAgain(2);
        return false;
    });
    LogCapture log;
    auto source = std::make_shared<MarkedPages>(5);
    auto job = p.job(Route::pipe);
    EXPECT_EQ(job->print(source).outcome, JobOutcome::printed);
    EXPECT_EQ(source->firstRenders.load(), 1); // page 1 is coded once
    std::vector<int> numbers;
    for (const auto& page : p.emulator.pages())
        numbers.push_back(page.pageNo);
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4, 2, 3, 4, 5}));
    EXPECT_TRUE(log.mentions("job 101: the printer asks for the pages from 2 again"));
}

TEST(PrintJob, TheNextPageIsCodedWhileThePageBeforeGoesOut) {
    Printer p(Route::pipe);
    std::promise<void> secondCoded;
    std::shared_future<void> coding = secondCoded.get_future().share();
    // How many pages had gone out as each page's coding began.
    std::vector<int> outAtCoding(4, -1);
    auto source = std::make_shared<MarkedPages>(4);
    source->onRender = [&](std::int64_t index) {
        outAtCoding[static_cast<std::size_t>(index)] = pageEnds(p.emulator);
        if (index == 1)
            secondCoded.set_value();
    };
    // The printer gives page 1 its go only once page 2 is being coded.
    p.emulator.on(EmuType::PAGE_BEGIN, [coding](EmuSession&, const EmuFrame&) {
        coding.wait_for(std::chrono::seconds(5));
        return false;
    });
    auto job = p.job(Route::pipe);
    EXPECT_EQ(job->print(source).outcome, JobOutcome::printed);
    EXPECT_EQ(source->renders.load(), 4);
    EXPECT_EQ(outAtCoding[1], 0);
    // At most two pages at once: the one going out and the one being coded.
    for (std::size_t i = 2; i < outAtCoding.size(); ++i)
        EXPECT_GE(outAtCoding[i], static_cast<int>(i) - 1) << i;
    std::vector<int> numbers;
    for (const auto& page : p.emulator.pages())
        numbers.push_back(page.pageNo);
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4}));
}

TEST(PrintJob, AfterAnEarlyEndPageAgainIsDroppedNotAnEndlessJobEnd) {
    Printer p(Route::pipe);
    p.emulator.on(EmuType::PAGE_BEGIN, [](EmuSession& s, const EmuFrame&) {
        s.jobNo(4, "page too large");
        return true;
    });
    p.emulator.on(EmuType::JOB_END, [](EmuSession& s, const EmuFrame&) {
        s.pageAgain(1);
        s.jobDone(101, 1, 0, "");
        return true;
    });
    auto job = p.job(Route::pipe);
    const JobResult result = job->print(std::make_shared<MarkedPages>(2));
    EXPECT_EQ(result.outcome, JobOutcome::failed);
    EXPECT_EQ(result.message, "only 0 of 2 sheet(s) came out");
    EXPECT_EQ(p.count(EmuType::JOB_END), 1);
}

TEST(PrintJob, RefusalsBeforeThePages) {
    {
        Printer p(Route::pipe);
        auto job = p.job(Route::pipe);
        const JobResult empty = job->print(std::make_shared<MarkedPages>(0));
        EXPECT_EQ(empty.outcome, JobOutcome::refused);
        EXPECT_EQ(empty.message, "document has no pages");
        EXPECT_EQ(p.links.load(), 0);
        EXPECT_FALSE(empty.jobId);
    }
    {
        Printer p(Route::pipe);
        p.emulator.options().serial = "vt24a0001234"; // the same serial in lower case
        EXPECT_EQ(p.job(Route::pipe)->print(std::make_shared<MarkedPages>(1)).outcome, JobOutcome::printed);
    }
    {
        Printer p(Route::pipe);
        p.emulator.options().serial = "VT24B0009999";
        const JobResult wrong = p.job(Route::pipe)->print(std::make_shared<MarkedPages>(1));
        EXPECT_EQ(wrong.outcome, JobOutcome::refused);
        EXPECT_EQ(wrong.message,
                  "the printer on this route is VT24B0009999, not VT24A0001234 - refusing to print "
                  "to the wrong device");
        EXPECT_EQ(p.count(EmuType::AUTH), 0);
    }
    {
        Printer p(Route::pipe);
        p.emulator.script([](const EmuJobRequest&) {
            EmuJobAnswer a;
            a.kind = EmuJobAnswer::refuse;
            a.code = 8;
            a.message = "remote grant expired";
            return a;
        });
        auto job = p.job(Route::pipe);
        EXPECT_EQ(job->print(std::make_shared<MarkedPages>(1)).outcome, JobOutcome::refused);
        EXPECT_EQ(job->refusedCode(), 8);
    }
    {
        Printer p(Route::pipe);
        auto source = std::make_shared<MarkedPages>(2);
        source->failOn = 0;
        const JobResult failed = p.job(Route::pipe)->print(source);
        EXPECT_EQ(failed.outcome, JobOutcome::failed);
        EXPECT_EQ(failed.message.rfind("could not render the document (", 0), 0u) << failed.message;
        EXPECT_EQ(p.links.load(), 0);
    }
}

TEST(PrintJob, TheWaitingLineKeepsItsTicketAcrossSessions) {
    Printer p(Route::tcp);
    p.emulator.waitInLine(2, 10);
    std::vector<JobProgress> reports;
    std::mutex lock;
    auto job = p.job(Route::tcp);
    job->progress = [&](const JobProgress& progress) {
        std::lock_guard guard(lock);
        reports.push_back(progress);
    };
    EXPECT_EQ(job->print(std::make_shared<MarkedPages>(1)).outcome, JobOutcome::printed);
    auto requests = p.emulator.jobRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].ticket, 0u);
    EXPECT_NE(requests[1].ticket, 0u);
    EXPECT_EQ(requests[2].ticket, requests[1].ticket);
    EXPECT_EQ(p.links.load(), 3); // a TCP link is closed before each pause
    EXPECT_EQ(p.count(EmuType::STATUS),
              2); // in line: the first answer of every five; then the sheet-out check
    int queued = 0;
    for (const auto& r : reports)
        if (r.phase() == "queued") {
            ++queued;
            EXPECT_EQ(r.boardId, requests[1].ticket);
        }
    EXPECT_EQ(queued, 2);
}

TEST(PrintJob, CancelWhileWaitingForPageGoTellsThePrinter) {
    for (Route route : {Route::pipe, Route::tcp}) {
        Printer p(route);
        p.emulator.on(EmuType::PAGE_BEGIN, [](EmuSession&, const EmuFrame&) { return true; });
        auto job = p.job(route);
        job->silenceLimitMs = 60000;
        auto result =
            std::async(std::launch::async, [&] { return job->print(std::make_shared<MarkedPages>(2)); });
        ASSERT_TRUE(p.emulator.waitForType(EmuType::PAGE_BEGIN));
        job->cancel();
        job->cancel(); // only the first acts
        ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
        const JobResult r = result.get();
        EXPECT_EQ(r.outcome, JobOutcome::canceled);
        EXPECT_EQ(r.message, "canceled");
        EXPECT_EQ(p.emulator.cancels(), std::vector<std::uint32_t>{101});
    }
}

TEST(PrintJob, CancelWhileCodingAPageStopsTheCoder) {
    Printer p(Route::pipe);
    auto job = p.job(Route::pipe);
    // Page 2 is coded while page 1 goes out: the cancel comes once page 1 is out.
    std::promise<void> firstSent;
    std::atomic<bool> told{false};
    job->progress = [&](const JobProgress& progress) {
        if (progress.page() == 1 && progress.phase() != "render" && !told.exchange(true))
            firstSent.set_value();
    };
    std::future<void> sent = firstSent.get_future();
    auto source = std::make_shared<MarkedPages>(3);
    source->onRender = [&](std::int64_t index) {
        if (index == 1) {
            sent.wait_for(std::chrono::seconds(20));
            job->cancel(); // the coder of page 2 has just started
        }
    };
    const JobResult r = job->print(source);
    EXPECT_EQ(r.outcome, JobOutcome::canceled);
    EXPECT_EQ(r.pagesSent, 1);
    EXPECT_EQ(p.count(EmuType::PAGE_BEGIN), 1);
    EXPECT_EQ(p.emulator.cancels(), std::vector<std::uint32_t>{101});
}

TEST(PrintJob, ACancelThatCannotReachThePrinterStillEndsTheJobWithinItsLimit) {
    Printer p(Route::pipe);
    p.emulator.on(EmuType::PAGE_BEGIN, [](EmuSession&, const EmuFrame&) { return true; });
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::shared_ptr<PipeLink> link;
    auto job = std::make_shared<PrintJob>(serial, std::make_shared<const Halftone>(240, 0, 2),
                                          PlacementSettings{}, [&]() -> std::shared_ptr<VtlLink> {
                                              link = std::make_shared<PipeLink>(p.emulator);
                                              link->blockCancel = &released;
                                              return link;
                                          });
    job->silenceLimitMs = 60000;
    job->cancelLimitMs = 100;
    LogCapture log;
    auto result =
        std::async(std::launch::async, [&] { return job->print(std::make_shared<MarkedPages>(1)); });
    ASSERT_TRUE(p.emulator.waitForType(EmuType::PAGE_BEGIN));
    job->cancel(); // the out-of-band cancel blocks; the job ends all the same
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(result.get().outcome, JobOutcome::canceled);
    EXPECT_TRUE(log.mentions("cancel: could not tell the printer: TimeoutReached()"));
    // Let the late request finish before the printer goes away.
    release.set_value();
    EXPECT_TRUE(p.emulator.waitUntil([&] {
        EmuSession* second = p.emulator.sessionCount() > 1 ? p.emulator.session(1) : nullptr;
        return second != nullptr && second->dropped();
    }));
}

TEST(PrintJob, CancelWhileInLineUsesALinkOfItsOwn) {
    Printer p(Route::tcp);
    p.emulator.waitInLine(5, 5000);
    LogCapture log;
    auto job = p.job(Route::tcp);
    auto result =
        std::async(std::launch::async, [&] { return job->print(std::make_shared<MarkedPages>(1)); });
    ASSERT_TRUE(p.emulator.waitUntil([&] {
        return job->boardId() != 0 && p.emulator.sessionCount() >= 1 && p.emulator.session(0)->dropped();
    }));
    job->cancel();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    const JobResult r = result.get();
    EXPECT_EQ(r.outcome, JobOutcome::canceled);
    EXPECT_EQ(r.jobId, job->boardId());
    EXPECT_EQ(p.emulator.cancels(), std::vector<std::uint32_t>{job->boardId()});
    auto names = p.emulator.helloNames();
    EXPECT_EQ(names.back(), "VANTREL-macOS-cancel");
    EXPECT_TRUE(log.mentions("cancel: CANCEL " + std::to_string(job->boardId()) + " -> done"));
}

TEST(PrintJob, ABusyPrinterIsLeftAtOnceOnCancel) {
    Printer p(Route::pipe);
    p.emulator.script([](const EmuJobRequest&) {
        EmuJobAnswer a;
        a.kind = EmuJobAnswer::wait;
        a.ticket = 7000;
        a.position = 1;
        a.retryMs = 5000;
        return a;
    });
    auto job = p.job(Route::pipe);
    auto result =
        std::async(std::launch::async, [&] { return job->print(std::make_shared<MarkedPages>(1)); });
    ASSERT_TRUE(p.emulator.waitForType(EmuType::JOB_REQ));
    ASSERT_TRUE(p.emulator.waitUntil([&] { return job->boardId() == 7000; }));
    job->cancel();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(result.get().outcome, JobOutcome::canceled);
    EXPECT_EQ(p.count(EmuType::JOB_REQ), 1);
}

TEST(PrintJob, JobEventsFollowTheSheetsAndHolds) {
    Printer p(Route::pipe);
    p.emulator.options().events = false;
    p.emulator.on(EmuType::PAGE_END, [&p](EmuSession& s, const EmuFrame&) {
        const int done = pageEnds(p.emulator);
        if (done == 1) {
            s.jobEvent(999, 2, 5, 5, 0);            // another job: ignored
            s.jobEvent(101, 2, 1, 1, 3);            // a jam, without a sentence
            s.jobEvent(101, 2, 0, 1, 2, "Load A4"); // sheets never go down
        }
        if (done == 2)
            s.jobEvent(101, 2, 2, 2, 1); // warming up is no hold
        return false;
    });
    p.emulator.on(EmuType::JOB_END, [](EmuSession& s, const EmuFrame&) {
        s.jobDone(101, 0, 2);
        return true;
    });
    std::vector<std::tuple<std::string, std::int64_t, std::optional<std::string>, std::optional<std::string>>>
        seen;
    std::mutex lock;
    auto job = p.job(Route::pipe);
    job->progress = [&](const JobProgress& r) {
        std::lock_guard guard(lock);
        seen.emplace_back(r.phase(), r.printed(), r.message(), r.stateKey());
    };
    EXPECT_EQ(job->print(std::make_shared<MarkedPages>(2)).outcome, JobOutcome::printed);
    // The reports of the job's own pages and the printer's events interleave as they
    // arrive; what must hold: holds in their order, sheets never going down, the other
    // job ignored, and the end.
    std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> holds;
    std::int64_t most = 0;
    for (const auto& [phase, printed, message, key] : seen) {
        EXPECT_GE(printed, most) << phase;
        most = std::max(most, printed);
        if (phase == "held" && (holds.empty() || holds.back().first != message))
            holds.emplace_back(message, key);
    }
    using Hold = std::pair<std::optional<std::string>, std::optional<std::string>>;
    EXPECT_EQ(holds, (std::vector<Hold>{{"Paper jam - clear it and close the cover", "state.jam"},
                                        {"Load A4", "state.paper"}}));
    EXPECT_EQ(most, 2);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(std::get<0>(seen.front()), "render");
    EXPECT_EQ(seen.back(), std::make_tuple(std::string("printing"), std::int64_t{2},
                                           std::optional<std::string>(), std::optional<std::string>()));
}

TEST(PrintJob, KeepAlivePingsOnlyWhenNothingWasSent) {
    Printer p(Route::pipe);
    // The printer takes its time before PAGE_GO: the job pings while it waits.
    p.emulator.on(EmuType::PAGE_BEGIN, [](EmuSession&, const EmuFrame&) {
        std::this_thread::sleep_for(400ms);
        return false;
    });
    auto job = p.job(Route::pipe);
    job->keepAliveMs = 100;
    EXPECT_EQ(job->print(std::make_shared<MarkedPages>(1)).outcome, JobOutcome::printed);
    EXPECT_GE(p.count(EmuType::PING), 1);
}

TEST(PrintJob, TextsAndKeys) {
    EXPECT_EQ(PrintJob::canceledText(0), "canceled");
    EXPECT_EQ(PrintJob::canceledText(-2), "canceled");
    EXPECT_EQ(PrintJob::canceledText(1), "canceled; 1 sheet(s) had already come out");
    EXPECT_EQ(PrintJob::holdSentence(0), "The printer is holding this job - check the printer");
    EXPECT_EQ(PrintJob::holdSentence(7), "The printer is holding this job - check the printer");
    EXPECT_EQ(PrintJob::holdKey(0), std::nullopt);
    EXPECT_EQ(PrintJob::holdKey(7), std::nullopt);
    EXPECT_EQ(PrintJob::holdKey(6), "state.warmup");
    EXPECT_EQ(PrintJob::sig({{7, 2, false}, {9, 1, true}}), "7/2/false,9/1/true");
    EXPECT_EQ(PrintJob::sig({}), "");
    JobProgress jam("held", 1, 2, 0, std::nullopt, 0);
    jam.hold = 3;
    jam.lineKey = "state.door";
    EXPECT_EQ(jam.stateKey(), "state.jam");
    JobProgress none("queued", 0, 2, 0, std::nullopt, 0);
    EXPECT_EQ(none.stateKey(), std::nullopt);
}

namespace {

std::shared_ptr<DuplexSource> threeSheets() {
    return std::make_shared<DuplexSource>(std::make_shared<MarkedPages>(6), 1);
}

// The printer's side of the wait between the passes: after PASS_END every front is
// out and it waits for the stack (token 77); FLIP_GO with that token brings the backs.
void flipOnPassEnd(Printer& p) {
    p.emulator.on(EmuType::PASS_END, [](EmuSession& s, const EmuFrame&) {
        s.dupEvent(101, 1, 77);
        s.dupEvent(101, 3, 77, false, {}, 3, 60);
        return true;
    });
    p.emulator.on(EmuType::FLIP_GO, [](EmuSession& s, const EmuFrame& f) {
        EmuCursor c(f.payload);
        const std::uint32_t job = c.u32();
        if (job == 101 && c.u32() == 77)
            s.dupEvent(101, 4, 77);
        return true;
    });
}

std::vector<int> pageNumbers(const PrinterEmulator& printer) {
    std::vector<int> numbers;
    for (const auto& page : printer.pages())
        numbers.push_back(page.pageNo);
    return numbers;
}

} // namespace

TEST(PrintJobTwoSided, FrontsThenTheStackThenTheBacks) {
    Printer p(Route::pipe);
    flipOnPassEnd(p);
    auto job = p.job(Route::pipe);
    std::atomic<int> flips{0};
    job->progress = [&](const JobProgress& r) {
        if (r.phase() == "flip") {
            flips.fetch_add(1);
            job->continueDuplex(); // the user has turned the stack
        }
    };
    const JobResult r = job->print(threeSheets());
    EXPECT_EQ(r.outcome, JobOutcome::printed);
    EXPECT_EQ(r.message, "6 page(s) printed");
    EXPECT_FALSE(r.trayGate);
    EXPECT_EQ(pageNumbers(p.emulator), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    auto types = p.emulator.receivedTypes();
    std::vector<EmuType> ends;
    for (EmuType t : types)
        if (t == EmuType::PAGE_END || t == EmuType::PASS_END || t == EmuType::JOB_END)
            ends.push_back(t);
    using E = EmuType;
    EXPECT_EQ(ends, (std::vector<EmuType>{E::PAGE_END, E::PAGE_END, E::PAGE_END, E::PASS_END, E::PAGE_END,
                                          E::PAGE_END, E::PAGE_END, E::JOB_END}));
    EXPECT_EQ(p.count(EmuType::FLIP_GO), 1);
    EXPECT_GE(flips.load(), 1);
    EXPECT_FALSE(job->flipping());
    EXPECT_EQ(p.emulator.jobRequests().at(0).flags, 1);
}

TEST(PrintJobTwoSided, ABreakInTheStackWaitIsTakenBackWithResume) {
    Printer p(Route::pipe);
    p.emulator.on(EmuType::PASS_END, [](EmuSession& s, const EmuFrame&) {
        s.dupEvent(101, 3, 77, false, {}, 3, 60);
        s.drop();
        return true;
    });
    LogCapture log;
    auto job = p.job(Route::pipe);
    job->queueRetryOnLossMs = 10;
    const JobResult r = job->print(threeSheets());
    EXPECT_EQ(r.outcome, JobOutcome::printed) << r.message;
    EXPECT_EQ(pageNumbers(p.emulator), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    std::vector<Bytes> resumes;
    for (const auto& f : p.emulator.received())
        if (f.type == EmuType::RESUME)
            resumes.push_back(f.payload);
    ASSERT_EQ(resumes.size(), 1u);
    EXPECT_EQ(resumes[0], EmuPayload().u32(101).u32(77).data());
    EXPECT_TRUE(log.mentions("job 101: taken back on a new test session"));
}

TEST(PrintJobTwoSided, ADifferentPrinterAfterTheBreakIsNeverAdopted) {
    Printer p(Route::pipe);
    p.emulator.on(EmuType::PASS_END, [&p](EmuSession& s, const EmuFrame&) {
        s.dupEvent(101, 3, 77, false, {}, 3, 60);
        p.emulator.options().serial = "VT24B0009999"; // another printer now answers on this route
        s.drop();
        return true;
    });
    auto job = p.job(Route::pipe);
    job->queueRetryOnLossMs = 10;
    job->duplexResumeWindowMs = 50;
    const JobResult r = job->print(threeSheets());
    EXPECT_EQ(r.outcome, JobOutcome::failed);
    EXPECT_EQ(r.message,
              "the printer no longer has this 2-sided job (it restarted, or the wait ran out) - take the "
              "paper out of the bottom tray");
    EXPECT_TRUE(r.trayGate);
    EXPECT_EQ(p.count(EmuType::RESUME), 0);
    EXPECT_GE(p.emulator.sessionCount(), 2);
}

TEST(PrintJobTwoSided, ARefusedResumeIsGone) {
    Printer p(Route::pipe);
    p.emulator.on(EmuType::PASS_END, [](EmuSession& s, const EmuFrame&) {
        s.dupEvent(101, 3, 77, false, {}, 3, 60);
        s.drop();
        return true;
    });
    p.emulator.on(EmuType::RESUME, [](EmuSession& s, const EmuFrame&) {
        s.jobNo(3, "unknown job");
        return true;
    });
    auto job = p.job(Route::pipe);
    job->queueRetryOnLossMs = 10;
    const JobResult r = job->print(threeSheets());
    EXPECT_EQ(r.outcome, JobOutcome::failed);
    EXPECT_TRUE(r.trayGate);
    EXPECT_EQ(p.count(EmuType::RESUME), 1);
}

TEST(PrintJobTwoSided, SkippedBacksArePrintedAgain) {
    Printer p(Route::pipe);
    flipOnPassEnd(p);
    p.emulator.on(EmuType::JOB_END, [](EmuSession& s, const EmuFrame&) {
        s.dupEvent(101, 4, 77, false, {5}, 3);
        s.jobDone(101, 0, 6);
        return true;
    });
    auto source = threeSheets();
    auto job = p.job(Route::pipe);
    job->continueDuplex();
    const JobResult r = job->print(source);
    EXPECT_EQ(r.outcome, JobOutcome::partiallyPrinted);
    EXPECT_EQ(r.message, "6 page(s) printed; a sheet of the backs was lost - print it again");
    EXPECT_EQ(r.reprint, source->reprint({5}));
    EXPECT_FALSE(source->reprint({5}).empty());
}

TEST(PrintJobTwoSided, NeedsALevelFivePrinter) {
    Printer p(Route::pipe, 4);
    const JobResult r = p.job(Route::pipe)->print(threeSheets());
    EXPECT_EQ(r.outcome, JobOutcome::refused);
    EXPECT_EQ(r.message, "this printer's firmware cannot print 2-sided");
    EXPECT_EQ(p.count(EmuType::JOB_REQ), 0);
}

TEST(PrintJob, TheSheetOutWaitPollsWhileTheLastSheetMoves) {
    Printer p(Route::pipe);
    p.emulator.setStatusJson(R"({"state":"printing","serial":"VT24A0001234","est":"4541"})");
    auto job = p.job(Route::pipe);
    job->sheetOutTimeoutMs = 300;
    job->sheetOutPollMs = 20;
    EXPECT_EQ(job->print(std::make_shared<MarkedPages>(1)).outcome, JobOutcome::printed);
    EXPECT_GE(p.count(EmuType::STATUS), 3);
}
