// The print job against the printer emulator, over in-memory pipes, loopback TCP and
// the emulated USB cable. Every test runs on a stepped clock: nothing times out unless
// the test moves time on, so the limits are the real ones or close to them and a
// loaded machine cannot make a test fail.
#include "Base/Error.h"
#include "Jobs/PrintJob.h"
#include "Raster/DuplexSource.h"
#include "Raster/RenderError.h"
#include "Runtime/CancellationError.h"
#include "Runtime/ClockOverride.h"
#include "Runtime/ManualClock.h"
#include "Runtime/Task.h"
#include "Support/EmulatedUsbPipe.h"
#include "Support/LogCapture.h"
#include "Support/PrinterEmulator.h"
#include "Support/TestKey.h"
#include "Usb/UsbVtlLink.h"
#include "Vtl/TcpVtlLink.h"
#include "Vtl/VtlClient.h"
#include "Vtl/VtlConnection.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <thread>

using namespace vantrel;
using namespace vantrel::test;
using namespace std::chrono_literals;

namespace {

constexpr const char* serial = "VT24A0001234";
constexpr std::int64_t hour = 3'600'000;

// A ManualClock that also knows which waits are due, so a test steps it only once every
// thread it woke has run and come back to a wait: a step then never lands while a woken
// thread reads the time (the keep-alive task deciding on a PING, a pause ending).
class SteppedClock final : public Clock {
public:
    // Where the clock starts: a machine that has been up for an hour (0 would read as "never"
    // where the job keeps a time that is not set yet as 0).
    static constexpr std::int64_t startMs = 3'600'000;

    std::int64_t monotonicMs() const override { return manual_.monotonicMs(); }
    std::int64_t wallMs() const override { return manual_.wallMs(); }
    bool waitUntil(std::int64_t deadlineMs, std::stop_token stop) override {
        {
            std::lock_guard guard(lock_);
            deadlines_.insert(deadlineMs);
        }
        const bool due = manual_.waitUntil(deadlineMs, std::move(stop));
        std::lock_guard guard(lock_);
        deadlines_.erase(deadlines_.find(deadlineMs));
        return due;
    }
    void advance(std::int64_t ms) { manual_.advance(ms); }
    bool awaitWaiters(std::size_t count) const { return manual_.awaitWaiters(count); }
    // At least `count` threads wait and none of them is due.
    bool settled(std::size_t count) const {
        std::lock_guard guard(lock_);
        return deadlines_.size() >= count && *deadlines_.begin() > manual_.monotonicMs();
    }
    // Some thread went to sleep for `ms` at the current time (it waits until now + ms).
    bool sleeping(std::int64_t ms) const {
        std::lock_guard guard(lock_);
        return deadlines_.contains(manual_.monotonicMs() + ms);
    }
    bool awaitSettled(std::size_t count) const {
        for (int i = 0; i < 10'000; ++i) {
            if (settled(count))
                return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

private:
    ManualClock manual_{startMs};
    mutable std::mutex lock_;
    std::multiset<std::int64_t> deadlines_;
};

// A document of small pages (half an inch square) with a different mark on each; `large`
// pages are two inches of noise, several PAGE_DATA frames each.
class MarkedPages : public PageSource {
public:
    explicit MarkedPages(std::int64_t count, bool large = false) : count_(count), large_(large) {}
    std::int64_t pageCount() const override { return count_; }
    PageSizePt pageSizePt(std::int64_t) override {
        return large_ ? PageSizePt{144, 144} : PageSizePt{36, 36};
    }
    std::shared_ptr<GrayPage> renderGray(std::int64_t index, double dpi) override {
        renders.fetch_add(1);
        if (index == 0)
            firstRenders.fetch_add(1);
        if (index == failOn)
            throw RenderError("no page " + std::to_string(index + 1));
        if (onRender)
            onRender(index);
        const auto side = static_cast<std::int64_t>(large_ ? dpi * 2 : dpi / 2);
        Bytes pixels(static_cast<std::size_t>(side * side), 255);
        if (large_) {
            std::uint32_t seed = static_cast<std::uint32_t>(index + 1) * 2654435761u;
            for (auto& pixel : pixels) {
                seed = seed * 1664525u + 1013904223u;
                pixel = (seed >> 31) != 0 ? 0 : 255;
            }
        }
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
    bool large_;
};

// The job's end of an in-memory pipe: notes the type of every frame the job writes (each
// write is one whole frame), so a test knows what the job has sent, not only what arrived.
class NotingStream : public VtlStream {
public:
    NotingStream(std::unique_ptr<VtlStream> inner, std::function<void(EmuType)> note)
        : inner_(std::move(inner)), note_(std::move(note)) {}
    std::size_t read(std::uint8_t* into, std::size_t max) override { return inner_->read(into, max); }
    void write(ByteView bytes) override {
        inner_->write(bytes);
        if (bytes.size() > 2)
            note_(static_cast<EmuType>(bytes[2]));
    }
    void close() override { inner_->close(); }

private:
    std::unique_ptr<VtlStream> inner_;
    std::function<void(EmuType)> note_;
};

// A link over an in-memory pipe to the emulator; the out-of-band cancel opens a second pipe.
class PipeLink : public VtlLink {
public:
    PipeLink(PrinterEmulator& printer, bool keep, std::function<void(EmuType)> note)
        : printer_(printer), keep_(keep),
          client_(std::make_shared<VtlConnection>(std::make_unique<NotingStream>(printer.connect(), note))) {}
    VtlClient& client() override { return client_; }
    std::string route() const override { return "test"; }
    bool keepWhileQueued() const override { return keep_; }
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
    bool keep_;
    VtlClient client_;
};

// `kept`: an in-memory link that stays open while the job waits in line, as the relay's does.
enum class Route { pipe, kept, tcp, usb };

std::string routeName(Route route) {
    switch (route) {
    case Route::pipe:
        return "pipe";
    case Route::kept:
        return "kept";
    case Route::tcp:
        return "tcp";
    case Route::usb:
        return "usb";
    }
    return "?";
}

struct Printer {
    // First in, last out: every thread of the job and the emulator reads this clock.
    std::shared_ptr<SteppedClock> clock = std::make_shared<SteppedClock>();
    ClockOverride installed{clock};
    PrinterEmulator emulator;
    int port = 0;
    std::atomic<int> links{0};
    std::shared_ptr<EmulatedUsbPipe> usb; // the last USB cable
    std::shared_future<void> const* blockCancel = nullptr;
    // Called with the number of each link the job opens (from 1); throws for a printer that
    // cannot be reached.
    std::function<void(int)> beforeConnect;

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
            const int attempt = links.fetch_add(1) + 1;
            if (beforeConnect)
                beforeConnect(attempt);
            std::shared_ptr<VtlLink> link;
            if (route == Route::tcp) {
                link = TcpVtlLink::connect("127.0.0.1", port);
            } else if (route == Route::usb) {
                usb = emulator.connectUsb();
                link = UsbVtlLink::open(usb);
            } else {
                auto pipe = std::make_shared<PipeLink>(emulator, route == Route::kept,
                                                       [this](EmuType type) { note(type); });
                pipe->blockCancel = blockCancel;
                link = pipe;
            }
            // Only the job's own limits and its keep-alive task act on the stepped clock.
            link->client().replyTimeoutMs = hour;
            link->client().pingEveryMs = hour;
            return link;
        };
        auto job = std::make_shared<PrintJob>(serial, std::make_shared<const Halftone>(240, 0, 2),
                                              PlacementSettings{}, connect);
        job->silenceLimitMs = 700;
        job->progress = [this](const JobProgress& progress) {
            std::lock_guard guard(lock_);
            reports_.push_back(progress);
        };
        return job;
    }
    // Prints on a thread of its own; about every millisecond `step` says how far to move the
    // clock on (0: not now), which it may do only where the job waits on time alone.
    JobResult print(const std::shared_ptr<PrintJob>& job, const std::shared_ptr<PageSource>& source,
                    const std::function<std::int64_t()>& step = {}) {
        auto result = std::async(std::launch::async, [job, source] { return job->print(source); });
        const auto giveUp = std::chrono::steady_clock::now() + 20s;
        while (result.wait_for(1ms) != std::future_status::ready) {
            if (std::chrono::steady_clock::now() > giveUp) {
                ADD_FAILURE() << "the job did not end";
                job->cancel();
                break;
            }
            if (const std::int64_t ms = step ? step() : 0; ms > 0)
                clock->advance(ms);
        }
        return result.get();
    }
    int count(EmuType type) const {
        auto types = emulator.receivedTypes();
        return static_cast<int>(std::count(types.begin(), types.end(), type));
    }
    // The frames the job has written on its in-memory links, with the clock's time.
    struct Sent {
        EmuType type;
        std::int64_t atMs;
    };
    std::vector<Sent> sent() const {
        std::lock_guard guard(lock_);
        return sent_;
    }
    int sent(EmuType type) const {
        std::lock_guard guard(lock_);
        return static_cast<int>(
            std::count_if(sent_.begin(), sent_.end(), [type](const Sent& f) { return f.type == type; }));
    }
    std::vector<JobProgress> reports() const {
        std::lock_guard guard(lock_);
        return reports_;
    }
    // The pause of `ms` before a take-back attempt, once the job has lost its session and sleeps
    // in it (its keep-alive task sleeps beside it, never as long); 0 otherwise.
    std::int64_t takeBackPause(const LogCapture& log, std::int64_t ms) const {
        return log.mentions("taking the job back") && clock->settled(2) && clock->sleeping(ms) ? ms : 0;
    }

private:
    void note(EmuType type) {
        std::lock_guard guard(lock_);
        sent_.push_back({type, clock->monotonicMs()});
    }
    mutable std::mutex lock_;
    std::vector<Sent> sent_;
    std::vector<JobProgress> reports_;
};

// How many PAGE_END frames the emulator has seen, counted in hooks.
int pageEnds(const PrinterEmulator& printer) {
    auto types = printer.receivedTypes();
    return static_cast<int>(std::count(types.begin(), types.end(), EmuType::PAGE_END));
}

// The page numbers of the pages the printer decoded, in order.
std::vector<int> pageNumbers(const PrinterEmulator& printer) {
    std::vector<int> numbers;
    for (const auto& page : printer.pages())
        numbers.push_back(page.pageNo);
    return numbers;
}

// A step of `ms` once the printer has a frame of `type` that it leaves unanswered.
std::function<std::int64_t(Printer&)> stepAfter(EmuType type, std::int64_t ms) {
    return [type, ms](Printer& p) { return p.count(type) >= 1 ? ms : 0; };
}

struct Case {
    std::string name;
    std::int64_t pages;
    std::function<void(Printer&)> script;
    std::function<std::int64_t(Printer&)> step;
    JobOutcome outcome;
    std::string message;
    std::int64_t printed;
    std::int64_t sent;
    int pagesReceived; // pages the emulator decoded
    bool large = false;
};

} // namespace

TEST(PrintJob, Scenarios) {
    const std::vector<Case> cases = {
        {"one page", 1, [](Printer&) {}, {}, JobOutcome::printed, "1 page(s) printed", 1, 1, 1},
        {"pages again from 2 after page 4",
         5,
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
         {},
         JobOutcome::printed,
         "5 page(s) printed",
         5,
         5,
         8},
        {"again for page 9 of 8",
         8,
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
         {},
         JobOutcome::partiallyPrinted,
         "the printer asked for page 9 again, of 8; 3 sheet(s) came out",
         3,
         3,
         3},
        {"again from 2 during its second PAGE_DATA frame",
         3,
         [](Printer& p) {
             // The printer throws page 2 away as it comes in; the job sends it again whole.
             auto page = std::make_shared<std::atomic<int>>(0);
             auto frames = std::make_shared<std::atomic<int>>(0);
             p.emulator.on(EmuType::PAGE_BEGIN, [page, frames](EmuSession&, const EmuFrame& f) {
                 EmuCursor c(f.payload);
                 c.bytes(12);
                 page->store(static_cast<int>(c.u16()));
                 frames->store(0);
                 return false;
             });
             auto asked = std::make_shared<std::atomic<bool>>(false);
             p.emulator.on(EmuType::PAGE_DATA, [page, frames, asked](EmuSession& s, const EmuFrame&) {
                 if (frames->fetch_add(1) + 1 == 2 && page->load() == 2 && !asked->exchange(true))
                     s.pageAgain(2);
                 return false;
             });
         },
         {},
         JobOutcome::printed,
         "3 page(s) printed",
         3,
         3,
         3,
         true},
        {"silence before PAGE_GO", 2,
         [](Printer& p) {
             p.emulator.on(EmuType::PAGE_BEGIN, [](EmuSession&, const EmuFrame&) { return true; });
         },
         stepAfter(EmuType::PAGE_BEGIN, 701), JobOutcome::failed,
         "the printer stopped answering; 0 of 2 sheet(s) came out", 0, 0, 0},
        {"no JOB_DONE after JOB_END", 1, [](Printer& p) { p.emulator.options().events = false; },
         stepAfter(EmuType::JOB_END, 701), JobOutcome::failed,
         "the printer stopped answering; 0 of 1 sheet(s) came out", 0, 1, 1},
        // The sheet the printer said was out is not confirmed without JOB_DONE.
        {"no JOB_DONE after JOB_END, a sheet out", 1,
         [](Printer& p) {
             p.emulator.on(EmuType::JOB_END, [](EmuSession&, const EmuFrame&) { return true; });
         },
         stepAfter(EmuType::JOB_END, 701), JobOutcome::failed,
         "the printer stopped answering; 1 of 1 sheet(s) came out", 1, 1, 1},
        {"fewer sheets out",
         4,
         [](Printer& p) {
             p.emulator.on(EmuType::JOB_END, [](EmuSession& s, const EmuFrame&) {
                 s.jobDone(101, 0, 3);
                 return true;
             });
         },
         {},
         JobOutcome::partiallyPrinted,
         "3 page(s) printed",
         3,
         4,
         4},
        {"JOB_DONE mid-document",
         5,
         [](Printer& p) {
             p.emulator.on(EmuType::PAGE_END, [&p](EmuSession& s, const EmuFrame&) {
                 if (pageEnds(p.emulator) == 2)
                     s.jobDone(101, 0, 2, "");
                 return false;
             });
             p.emulator.on(EmuType::JOB_END, [](EmuSession&, const EmuFrame&) { return true; });
         },
         {},
         JobOutcome::partiallyPrinted,
         "only 2 of 5 sheet(s) came out",
         2,
         2,
         2},
        {"a refused page",
         3,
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
         {},
         JobOutcome::partiallyPrinted,
         "stopped\\u{1b} at page 2",
         1,
         1,
         1},
        {"a refused first page and no JOB_DONE", 2,
         [](Printer& p) {
             p.emulator.on(EmuType::PAGE_BEGIN, [](EmuSession& s, const EmuFrame&) {
                 s.jobNo(4, "page too large");
                 return true;
             });
             p.emulator.on(EmuType::JOB_END, [](EmuSession&, const EmuFrame&) { return true; });
         },
         // Not a page went out.
         stepAfter(EmuType::JOB_END, 701), JobOutcome::unreachable,
         "the printer stopped answering; 0 of 2 sheet(s) came out", 0, 0, 0},
        {"a wrong PAGE_GO",
         2,
         [](Printer& p) {
             p.emulator.on(EmuType::PAGE_BEGIN, [](EmuSession& s, const EmuFrame&) {
                 s.send(EmuType::PAGE_GO, EmuPayload().u16(3));
                 return true;
             });
         },
         {},
         JobOutcome::failed,
         "connection to the printer lost after 0 page(s) were sent (VTL: PAGE_GO for page 3, expected 1); "
         "the "
         "printer stops after the sheet in progress - 0 of 2 came out",
         0,
         0,
         0},
        {"busy",
         1,
         [](Printer& p) {
             p.emulator.script([](const EmuJobRequest&) {
                 EmuJobAnswer a;
                 a.kind = EmuJobAnswer::refuse;
                 a.code = 3;
                 a.message = "printing for someone else";
                 return a;
             });
         },
         {},
         JobOutcome::busy,
         "printing for someone else",
         0,
         0,
         0},
        {"the session lost after page 1",
         3,
         [](Printer& p) {
             p.emulator.on(EmuType::PAGE_BEGIN, [&p](EmuSession& s, const EmuFrame&) {
                 if (pageEnds(p.emulator) == 1) {
                     s.drop();
                     return true;
                 }
                 return false;
             });
         },
         {},
         JobOutcome::partiallyPrinted,
         "connection to the printer lost after 1 page(s) were sent (VTL: the session to the printer was lost "
         "(VTL: "
         "the printer closed the session)); the printer stops after the sheet in progress - 1 of 3 came out",
         1,
         1,
         1},
        {"unreachable before a ticket",
         1,
         [](Printer& p) { p.beforeConnect = [](int) { throw TransportError("no route to host"); }; },
         {},
         JobOutcome::unreachable,
         "no route to host",
         0,
         0,
         0},
        {"busy at HELLO",
         1,
         [](Printer& p) {
             p.emulator.on(EmuType::HELLO, [](EmuSession& s, const EmuFrame&) {
                 s.err(3, "printing for someone else");
                 return true;
             });
         },
         {},
         JobOutcome::busy,
         "printing for someone else",
         0,
         0,
         0},
        // Two answers JOB_WAIT, each followed by the shortest pause (250 ms), then the grant.
        {"the waiting line", 2, [](Printer& p) { p.emulator.waitInLine(2, 10); },
         [](Printer& p) { return p.emulator.jobRequests().size() < 3 ? 250 : 0; }, JobOutcome::printed,
         "2 page(s) printed", 2, 2, 2},
    };
    for (Route route : {Route::pipe, Route::tcp}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + " (" + routeName(route) + ")");
            Printer p(route);
            c.script(p);
            auto source = std::make_shared<MarkedPages>(c.pages, c.large);
            const JobResult result = p.print(p.job(route), source, [&] { return c.step ? c.step(p) : 0; });
            EXPECT_EQ(result.outcome, c.outcome);
            EXPECT_EQ(result.message, c.message);
            EXPECT_EQ(result.pagesPrinted, c.printed);
            EXPECT_EQ(result.pagesSent, c.sent);
            // The emulator may still be decoding the last page it took.
            p.emulator.waitUntil(
                [&] { return static_cast<int>(p.emulator.pages().size()) >= c.pagesReceived; });
            EXPECT_EQ(static_cast<int>(p.emulator.pages().size()), c.pagesReceived);
            EXPECT_EQ(p.emulator.faults(), std::vector<std::string>{});
            EXPECT_EQ(p.count(EmuType::QUEUE), 0); // no source id, no backlog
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
    // How many pages the job had sent as each page's coding began (what the printer has read
    // may lag behind).
    std::vector<int> outAtCoding(4, -1);
    auto source = std::make_shared<MarkedPages>(4);
    source->onRender = [&](std::int64_t index) {
        outAtCoding[static_cast<std::size_t>(index)] = p.sent(EmuType::PAGE_END);
        if (index == 1)
            secondCoded.set_value();
    };
    // The printer gives page 1 its go only once page 2 is being coded, however long the coding
    // thread takes to get there: no real-time limit decides the result. A job that coded page 2
    // only after page 1 went out would never get the go and run into the test's time limit.
    p.emulator.on(EmuType::PAGE_BEGIN, [coding](EmuSession&, const EmuFrame&) {
        coding.wait();
        return false;
    });
    auto job = p.job(Route::pipe);
    EXPECT_EQ(job->print(source).outcome, JobOutcome::printed);
    EXPECT_EQ(source->renders.load(), 4);
    EXPECT_EQ(outAtCoding[1], 0);
    // At most one page per worker coded ahead of the one going out.
    for (std::size_t i = 2; i < outAtCoding.size(); ++i)
        EXPECT_GE(outAtCoding[i], static_cast<int>(i) - job->pageWorkers) << i;
    std::vector<int> numbers;
    for (const auto& page : p.emulator.pages())
        numbers.push_back(page.pageNo);
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4}));
}

// A source that notes the order in which its pages are asked for and whether two workers
// ever use it at once.
class WatchedPages : public PageSource {
public:
    explicit WatchedPages(std::shared_ptr<MarkedPages> inner) : inner_(std::move(inner)) {}
    std::int64_t pageCount() const override { return inner_->pageCount(); }
    PageSizePt pageSizePt(std::int64_t index) override {
        const Inside inside(*this);
        return inner_->pageSizePt(index);
    }
    std::shared_ptr<GrayPage> renderGray(std::int64_t index, double dpi) override {
        const Inside inside(*this);
        {
            std::lock_guard guard(lock_);
            order.push_back(static_cast<int>(index));
        }
        return inner_->renderGray(index, dpi);
    }
    void close() override {}

    std::vector<int> renderOrder() const {
        std::lock_guard guard(lock_);
        return order;
    }
    std::atomic<bool> overlapped{false};

private:
    struct Inside {
        WatchedPages& pages;
        explicit Inside(WatchedPages& p) : pages(p) {
            if (pages.inside_.fetch_add(1) != 0)
                pages.overlapped.store(true);
        }
        ~Inside() { pages.inside_.fetch_sub(1); }
    };
    std::shared_ptr<MarkedPages> inner_;
    std::atomic<int> inside_{0};
    mutable std::mutex lock_;
    std::vector<int> order;
};

TEST(PrintJobWorkers, PagesCodedAtOnceGoOutInOrderExactlyAsOnePageAtATime) {
    struct Row {
        std::string name;
        std::int64_t failOn;
        int againFrom; // the printer asks for the pages from this one again at the 4th PAGE_END
    };
    const std::vector<Row> rows = {{"plain", -1, 0}, {"render fails", 3, 0}, {"page again", -1, 2}};
    for (const Row& row : rows) {
        struct Run {
            JobResult result;
            std::vector<EmulatedPage> pages;
            std::vector<int> renders;
        };
        auto run = [&row](int workers) {
            Printer p(Route::pipe);
            if (row.againFrom != 0) {
                p.emulator.on(EmuType::PAGE_END, [&p, &row](EmuSession& s, const EmuFrame&) {
                    if (pageEnds(p.emulator) == 4)
                        s.pageAgain(row.againFrom);
                    return false;
                });
            }
            auto marked = std::make_shared<MarkedPages>(6);
            marked->failOn = row.failOn;
            auto source = std::make_shared<WatchedPages>(marked);
            auto job = p.job(Route::pipe);
            job->pageWorkers = workers;
            Run out{job->print(source), {}, source->renderOrder()};
            for (std::size_t i = 0; i < p.emulator.pageCount(); ++i)
                out.pages.push_back(p.emulator.page(i));
            EXPECT_FALSE(source->overlapped.load()) << row.name << " " << workers;
            return out;
        };
        const Run one = run(1);
        for (int workers : {2, 4}) {
            SCOPED_TRACE(row.name + ", " + std::to_string(workers) + " workers");
            const Run many = run(workers);
            EXPECT_EQ(many.result.outcome, one.result.outcome);
            EXPECT_EQ(many.result.message, one.result.message);
            EXPECT_EQ(many.result.pagesSent, one.result.pagesSent);
            ASSERT_EQ(many.pages.size(), one.pages.size());
            for (std::size_t i = 0; i < one.pages.size(); ++i) {
                EXPECT_EQ(many.pages[i].pageNo, one.pages[i].pageNo) << i;
                EXPECT_EQ(many.pages[i].zlib, one.pages[i].zlib) << i;
                EXPECT_TRUE(many.pages[i].fault.empty()) << many.pages[i].fault;
            }
            // The source is asked for its pages in page order, however many code at once.
            EXPECT_TRUE(std::is_sorted(many.renders.begin(), many.renders.end()) || row.againFrom != 0);
        }
    }
}

TEST(PrintJobWorkers, ThreeWorkersCodeThreePagesAheadOfTheOneGoingOut) {
    Printer p(Route::pipe);
    std::promise<void> fourthCoded;
    std::shared_future<void> coding = fourthCoded.get_future().share();
    auto source = std::make_shared<MarkedPages>(6);
    std::vector<int> outAtCoding(6, -1);
    source->onRender = [&](std::int64_t index) {
        outAtCoding[static_cast<std::size_t>(index)] = p.sent(EmuType::PAGE_END);
        if (index == 3)
            fourthCoded.set_value();
    };
    // Page 1 gets its go only once page 4 is being coded: with fewer pages ahead the job would
    // never get it and run into the test's time limit.
    p.emulator.on(EmuType::PAGE_BEGIN, [coding](EmuSession&, const EmuFrame&) {
        coding.wait();
        return false;
    });
    auto job = p.job(Route::pipe);
    job->pageWorkers = 3;
    EXPECT_EQ(job->print(source).outcome, JobOutcome::printed);
    EXPECT_EQ(pageNumbers(p.emulator), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(outAtCoding[3], 0);
    for (std::size_t i = 4; i < outAtCoding.size(); ++i)
        EXPECT_GE(outAtCoding[i], static_cast<int>(i) - 3) << i;
}

TEST(PrintJobWorkers, ACancelStopsEveryWorker) {
    Printer p(Route::pipe);
    auto job = p.job(Route::pipe);
    job->pageWorkers = 4;
    std::promise<void> lastStarted;
    std::shared_future<void> started = lastStarted.get_future().share();
    auto source = std::make_shared<MarkedPages>(6, true);
    source->onRender = [&](std::int64_t index) {
        if (index == 4) {
            lastStarted.set_value();
            job->cancel(); // pages 2 ... 4 are being coded, page 5 is rendering
        }
    };
    // Page 1 waits for its go until every worker has a page.
    p.emulator.on(EmuType::PAGE_BEGIN, [started](EmuSession&, const EmuFrame&) {
        started.wait();
        return false;
    });
    const JobResult r = job->print(source);
    EXPECT_EQ(r.outcome, JobOutcome::canceled);
    EXPECT_LE(r.pagesSent, 1);
    EXPECT_EQ(p.emulator.cancels(), std::vector<std::uint32_t>{101});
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
        test::LogCapture log;
        const JobResult failed = p.job(Route::pipe)->print(source);
        EXPECT_EQ(failed.outcome, JobOutcome::failed);
        EXPECT_EQ(failed.message.rfind("could not render the document (", 0), 0u) << failed.message;
        // Logged as an error, as a document that cannot be opened is.
        EXPECT_EQ(log.starting("E job: could not render the document: ").size(), 1u);
        EXPECT_EQ(p.links.load(), 0);
    }
}

TEST(PrintJob, TheWaitingLineKeepsItsTicketAcrossSessions) {
    struct Row {
        Route route;
        int links;
    };
    // A TCP link is closed before each pause; a link that stays open carries every request.
    for (const Row& row : {Row{Route::tcp, 3}, Row{Route::kept, 1}}) {
        SCOPED_TRACE(routeName(row.route));
        Printer p(row.route);
        p.emulator.waitInLine(2, 10);
        const JobResult result = p.print(p.job(row.route), std::make_shared<MarkedPages>(1),
                                         [&] { return p.emulator.jobRequests().size() < 3 ? 250 : 0; });
        EXPECT_EQ(result.outcome, JobOutcome::printed);
        auto requests = p.emulator.jobRequests();
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_EQ(requests[0].ticket, 0u);
        EXPECT_NE(requests[1].ticket, 0u);
        EXPECT_EQ(requests[2].ticket, requests[1].ticket);
        EXPECT_EQ(p.links.load(), row.links);
        EXPECT_EQ(p.emulator.sessionCount(), row.links);
        EXPECT_EQ(requests[2].session, row.links - 1);
        // In line: the first answer of every five; then the sheet-out check.
        EXPECT_EQ(p.count(EmuType::STATUS), 2);
        int queued = 0;
        for (const auto& r : p.reports())
            if (r.phase() == "queued") {
                ++queued;
                EXPECT_EQ(r.boardId, requests[1].ticket);
            }
        EXPECT_EQ(queued, 2);
    }
}

TEST(PrintJob, TheWaitingLineInTime) {
    struct Row {
        std::string name;
        int retryMs; // of JOB_WAIT
        int ahead;   // JOB_WAIT answers before the grant
        int statusEveryAsks;
        int awayFrom, awayTo; // the links that cannot be opened (from 1; 0: none)
        JobOutcome outcome;
        std::string message; // its start
        std::vector<std::int64_t> requestsAtMs;
        int statusInLine;
        int links;
    };
    const std::string lost = "lost the printer while waiting in line (";
    // The first request at 0 ms; each JOB_WAIT pauses retryMs within 250...5000 ms. A lost link
    // is asked again every 2000 ms for 25000 ms from the last answer.
    const std::vector<Row> rows = {
        {"retryMs 100 pauses 250 ms", 100, 2, 5, 0, 0, JobOutcome::printed, "1 page(s)", {0, 250, 500}, 1, 3},
        {"retryMs 20000 pauses 5000 ms",
         20000,
         2,
         5,
         0,
         0,
         JobOutcome::printed,
         "1 page(s)",
         {0, 5000, 10000},
         1,
         3},
        {"STATUS at the 1st, 6th and 11th answer",
         250,
         11,
         5,
         0,
         0,
         JobOutcome::printed,
         "1 page(s)",
         {0, 250, 500, 750, 1000, 1250, 1500, 1750, 2000, 2250, 2500, 2750},
         3,
         12},
        {"STATUS at every answer",
         250,
         3,
         0,
         0,
         0,
         JobOutcome::printed,
         "1 page(s)",
         {0, 250, 500, 750},
         3,
         4},
        {"lost 20 s after the last answer: asked again",
         5000,
         1,
         5,
         2,
         9,
         JobOutcome::printed,
         "1 page(s)",
         {0, 21000},
         1,
         10},
        {"lost for more than 25 s: unreachable",
         5000,
         1,
         5,
         2,
         99,
         JobOutcome::unreachable,
         lost,
         {0},
         1,
         13},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Printer p(Route::pipe);
        LogCapture log;
        p.emulator.waitInLine(row.ahead, row.retryMs);
        p.beforeConnect = [&row](int link) {
            if (link >= row.awayFrom && link <= row.awayTo)
                throw TransportError("no route to host");
        };
        auto job = p.job(Route::pipe);
        job->statusEveryAsks = row.statusEveryAsks;
        const std::int64_t pause = std::clamp(row.retryMs, 250, 5000);
        // Step the pause in line or before asking again, once the job sleeps in it alone.
        const JobResult r = p.print(job, std::make_shared<MarkedPages>(1), [&]() -> std::int64_t {
            if (p.emulator.jobRequests().size() > static_cast<std::size_t>(row.ahead) || !p.clock->settled(1))
                return 0;
            if (p.clock->sleeping(pause))
                return pause;
            return p.clock->sleeping(job->queueRetryOnLossMs) ? job->queueRetryOnLossMs : 0;
        });
        EXPECT_EQ(r.outcome, row.outcome);
        EXPECT_EQ(r.message.rfind(row.message, 0), 0u) << r.message;
        std::vector<std::int64_t> at;
        std::set<std::uint32_t> tickets;
        for (const EmuFrame& f : p.emulator.received())
            if (f.type == EmuType::JOB_REQ)
                at.push_back(f.atMs - SteppedClock::startMs);
        for (const EmuJobRequest& request : p.emulator.jobRequests())
            if (request.ticket != 0)
                tickets.insert(request.ticket);
        EXPECT_EQ(at, row.requestsAtMs);
        EXPECT_LE(tickets.size(), 1u); // one ticket throughout
        const int sheetOut = row.outcome == JobOutcome::printed ? 1 : 0;
        EXPECT_EQ(p.count(EmuType::STATUS), row.statusInLine + sheetOut);
        EXPECT_EQ(p.links.load(), row.links);
        if (row.awayFrom != 0) {
            EXPECT_TRUE(log.mentions(
                "I job: in line with ticket 5001, ask failed (no route to host) - asking again"));
        }
    }
}

TEST(PrintJob, CancelWhileWaitingForPageGoTellsThePrinter) {
    struct Row {
        Route route;
        std::vector<std::uint32_t> cancels; // as the emulator's sessions received them
        std::string logged;
    };
    // Over USB the request goes beside the session as a control request the printer does
    // not answer: it was sent, not confirmed.
    const std::vector<Row> rows = {{Route::pipe, {101}, "cancel: CANCEL 101 -> done"},
                                   {Route::tcp, {101}, "cancel: CANCEL 101 -> done"},
                                   {Route::usb, {}, "cancel: CANCEL 101 -> sent"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(routeName(row.route));
        Printer p(row.route);
        // Two sheets come out; the printer never grants page 3.
        p.emulator.on(EmuType::PAGE_BEGIN,
                      [&p](EmuSession&, const EmuFrame&) { return pageEnds(p.emulator) == 2; });
        LogCapture log;
        auto job = p.job(row.route);
        auto result =
            std::async(std::launch::async, [&] { return job->print(std::make_shared<MarkedPages>(3)); });
        ASSERT_TRUE(p.emulator.waitForType(EmuType::PAGE_BEGIN, 3));
        ASSERT_TRUE(p.emulator.waitUntil([&] {
            const auto reports = p.reports();
            return !reports.empty() && reports.back().printed() == 2;
        }));
        job->cancel();
        job->cancel(); // only the first acts
        ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
        const JobResult r = result.get();
        EXPECT_EQ(r.outcome, JobOutcome::canceled);
        EXPECT_EQ(r.message, "canceled; 2 sheet(s) had already come out");
        EXPECT_EQ(r.pagesPrinted, 2);
        EXPECT_EQ(p.emulator.cancels(), row.cancels);
        EXPECT_EQ(log.starting("I cancel: "), std::vector<std::string>{"I " + row.logged});
        if (row.route == Route::usb) {
            EXPECT_EQ(p.usb->controls().back(), (EmulatedUsbPipe::Control{0x22, 101, 0}));
        }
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

TEST(PrintJob, ACancelBeforeThePrinterKnowsTheJobTellsItNothing) {
    Printer p(Route::pipe);
    LogCapture log;
    auto job = p.job(Route::pipe);
    auto source = std::make_shared<MarkedPages>(2);
    source->onRender = [&](std::int64_t index) {
        if (index == 0)
            job->cancel(); // page 1 is coded before any link opens
    };
    const JobResult r = job->print(source);
    EXPECT_EQ(r.outcome, JobOutcome::canceled);
    EXPECT_EQ(r.message, "canceled");
    EXPECT_FALSE(r.jobId);
    EXPECT_EQ(p.links.load(), 0);
    EXPECT_EQ(log.starting("I cancel: "), std::vector<std::string>{});
    EXPECT_EQ(log.starting("W cancel: "), std::vector<std::string>{});
}

TEST(PrintJob, ACancelReachesALinkThatIsStillOpening) {
    // A link that opens only once its task is told to stop, as a relay door that never
    // answers: the job's cancel must reach the opening instead of waiting for its limit.
    Printer p(Route::pipe);
    std::atomic<bool> opening = false;
    p.beforeConnect = [&](int) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        opening = true;
        wake.wait(lock, Task::currentStop(), [] { return false; });
        throw CancellationError();
    };
    auto job = p.job(Route::pipe);
    std::thread canceler([&] {
        while (!opening)
            std::this_thread::yield();
        job->cancel();
    });
    const JobResult r = job->print(std::make_shared<MarkedPages>(1));
    canceler.join();
    EXPECT_EQ(r.outcome, JobOutcome::canceled);
    EXPECT_FALSE(r.jobId);
}

TEST(PrintJob, ACancelThatCannotReachThePrinterStillEndsTheJobWithinItsLimit) {
    Printer p(Route::pipe);
    p.emulator.on(EmuType::PAGE_BEGIN, [](EmuSession&, const EmuFrame&) { return true; });
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    p.blockCancel = &released;
    auto job = p.job(Route::pipe);
    job->silenceLimitMs = hour;
    LogCapture log;
    auto result =
        std::async(std::launch::async, [&] { return job->print(std::make_shared<MarkedPages>(1)); });
    ASSERT_TRUE(p.emulator.waitForType(EmuType::PAGE_BEGIN));
    // The out-of-band cancel blocks; the job ends all the same once its 8000 ms are over. Four
    // wait on the clock then: the cancel, its time limit, the job and its keep-alive task.
    auto canceling = std::async(std::launch::async, [&] { job->cancel(); });
    ASSERT_TRUE(p.clock->awaitWaiters(4));
    p.clock->advance(7999);
    EXPECT_EQ(canceling.wait_for(20ms), std::future_status::timeout);
    p.clock->advance(1);
    ASSERT_EQ(canceling.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(result.get().outcome, JobOutcome::canceled);
    EXPECT_TRUE(log.mentions("W cancel: could not tell the printer: TimeoutReached()"));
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
    // The clock stands still: the job stays in its pause between two requests, with no link.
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
    struct Row {
        std::uint32_t job;
        int sheetsOut;
        int hold;
        std::string message;
        // The report it brings (none for another job's event).
        std::optional<std::string> phase;
        std::int64_t printed;
        std::optional<std::string> shown;
        std::optional<std::string> key;
    };
    using S = std::optional<std::string>;
    const S none;
    // One stream, in this order, while page 2 of 3 waits for its PAGE_GO.
    const std::vector<Row> rows = {
        {101, 0, 0, "", "render", 0, none, none},
        {101, 1, 0, "", "printing", 1, none, none},
        {999, 3, 3, "", none, 0, none, none},       // another job: ignored
        {101, 2, 1, "", "printing", 2, none, none}, // warming up is no hold
        {101, 1, 2, "", "held", 2, "Out of paper - load paper, then press the key on the printer",
         "state.paper"}, // sheets never go down
        {101, 2, 2, "Load A4", "held", 2, "Load A4", "state.paper"},
        {101, 2, 3, "", "held", 2, "Paper jam - clear it and close the cover", "state.jam"},
        {101, 2, 4, "", "held", 2, "The cover is open", "state.door"},
        {101, 2, 4, "Close the\x1b door", "held", 2, "Close the\\u{1b} door", "state.door"},
        {101, 2, 5, "", "held", 2, "The toner cartridge is missing", "state.toner"},
        {101, 0, 6, "Warming up", "printing", 2, none, none},
        {101, 2, 7, "", "printing", 2, none, none},
        {101, 2, 0, "Ready", "printing", 2, none, none},
    };
    Printer p(Route::pipe);
    p.emulator.options().events = false;
    p.emulator.on(EmuType::PAGE_BEGIN, [&](EmuSession& s, const EmuFrame&) {
        if (pageEnds(p.emulator) == 1)
            for (const Row& row : rows)
                s.jobEvent(row.job, 2, row.sheetsOut, 3, row.hold, row.message);
        return false;
    });
    p.emulator.on(EmuType::JOB_END, [](EmuSession& s, const EmuFrame&) {
        s.jobDone(101, 0, 3);
        return true;
    });
    EXPECT_EQ(p.print(p.job(Route::pipe), std::make_shared<MarkedPages>(3)).outcome, JobOutcome::printed);
    // The reports: coding page 1, page 1 sent, then one for each event of this job.
    const std::vector<JobProgress> reports = p.reports();
    std::size_t at = 2;
    for (const Row& row : rows) {
        if (!row.phase)
            continue;
        SCOPED_TRACE("event with hold " + std::to_string(row.hold) + ", " + std::to_string(row.sheetsOut) +
                     " sheet(s) out");
        ASSERT_LT(at, reports.size());
        const JobProgress& r = reports[at++];
        EXPECT_EQ(r.phase(), *row.phase);
        EXPECT_EQ(r.printed(), row.printed);
        EXPECT_EQ(r.message(), row.shown);
        EXPECT_EQ(r.stateKey(), row.key);
        EXPECT_EQ(r.page(), 1);
    }
}

TEST(PrintJob, KeepAlivePingsOnlyAfterQuietOnTheCurrentLink) {
    struct Row {
        std::string name;
        bool twoSided;
        int session; // the session the job ends on
    };
    for (const Row& row : {Row{"one-sided, 8 pages", false, 0}, Row{"two-sided, taken back", true, 1}}) {
        SCOPED_TRACE(row.name);
        Printer p(Route::pipe);
        LogCapture log;
        // A printer that takes 2.5 s to get each page going: frames flow all the time, but the
        // job lasts longer than the keep-alive limit.
        p.emulator.on(EmuType::PAGE_BEGIN, [&p](EmuSession&, const EmuFrame&) {
            p.clock->advance(2500);
            return false;
        });
        p.emulator.on(EmuType::PASS_END, [](EmuSession& s, const EmuFrame&) {
            s.dupEvent(101, 3, 77, false, {}, 3, 60);
            s.drop();
            return true;
        });
        // After JOB_END the printer says nothing until the job pings it.
        p.emulator.on(EmuType::JOB_END, [](EmuSession&, const EmuFrame&) { return true; });
        p.emulator.on(EmuType::PING, [&p](EmuSession& s, const EmuFrame&) {
            if (p.count(EmuType::JOB_END) >= 1)
                s.jobDone(101, 0, 8);
            return false;
        });
        auto job = p.job(Route::pipe);
        job->silenceLimitMs = 60000;
        ASSERT_EQ(job->keepAliveMs, 10000);
        std::shared_ptr<PageSource> source = std::make_shared<MarkedPages>(8);
        if (row.twoSided)
            source = std::make_shared<DuplexSource>(std::make_shared<MarkedPages>(6), 1);
        const JobResult result = p.print(job, source, [&]() -> std::int64_t {
            if (p.count(EmuType::PING) >= 1)
                return 0;
            if (p.count(EmuType::JOB_END) >= 1)
                return p.clock->settled(2) ? 100 : 0;
            return p.takeBackPause(log, job->queueRetryOnLossMs);
        });
        EXPECT_EQ(result.outcome, JobOutcome::printed) << result.message;
        // What the job sent, when: PINGs only after JOB_END, the first one within about a
        // second after keepAliveMs of quiet.
        const std::vector<Printer::Sent> sent = p.sent();
        auto end = std::find_if(sent.begin(), sent.end(),
                                [](const Printer::Sent& f) { return f.type == EmuType::JOB_END; });
        ASSERT_NE(end, sent.end());
        EXPECT_GT(end->atMs - SteppedClock::startMs,
                  job->keepAliveMs); // the pages took longer than the limit
        auto ping = std::find_if(sent.begin(), sent.end(),
                                 [](const Printer::Sent& f) { return f.type == EmuType::PING; });
        ASSERT_NE(ping, sent.end());
        EXPECT_GT(ping, end) << "a PING while the pages went out";
        EXPECT_GE(ping->atMs - end->atMs, job->keepAliveMs);
        EXPECT_LE(ping->atMs - end->atMs, job->keepAliveMs + 1100);
        // And on the session the job ended on.
        int sessionOfEnd = -1;
        for (const EmuFrame& f : p.emulator.received()) {
            if (f.type == EmuType::JOB_END)
                sessionOfEnd = f.session;
            if (f.type == EmuType::PING) {
                EXPECT_EQ(f.session, sessionOfEnd);
            }
        }
        EXPECT_EQ(sessionOfEnd, row.session);
    }
}

TEST(PrintJob, QueueFramesGoWhenTheListChangesOrItsTimeHasCome) {
    Printer p(Route::pipe);
    p.emulator.on(EmuType::JOB_END, [](EmuSession&, const EmuFrame&) { return true; });
    auto job = p.job(Route::pipe);
    job->silenceLimitMs = hour;
    job->keepAliveMs = hour;
    job->sourceId = 9;
    std::mutex lock;
    std::vector<VtlQueueItem> items = {{7, 2, false}};
    std::atomic<int> asked{0};
    job->backlog = [&] {
        std::lock_guard guard(lock);
        asked.fetch_add(1);
        return items;
    };
    auto result =
        std::async(std::launch::async, [&] { return job->print(std::make_shared<MarkedPages>(1)); });
    // The job waits for JOB_DONE (and its keep-alive task sleeps); QUEUE went out with the grant.
    ASSERT_TRUE(p.emulator.waitForType(EmuType::JOB_END));
    ASSERT_TRUE(p.clock->awaitSettled(2));
    EXPECT_EQ(p.sent(EmuType::QUEUE), 1);
    struct Row {
        std::string name;
        std::int64_t advanceMs;
        std::vector<VtlQueueItem> items;
        int frames; // QUEUE frames sent so far
    };
    const std::vector<Row> rows = {
        {"unchanged, 3 s after the last frame", 3000, {{7, 2, false}}, 1},
        {"unchanged, 10 s after it", 7000, {{7, 2, false}}, 2},
        {"changed, 1 s later", 1000, {{7, 2, false}, {8, 1, true}}, 3},
        {"unchanged again, 3 s later", 3000, {{7, 2, false}, {8, 1, true}}, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        {
            std::lock_guard guard(lock);
            items = row.items;
        }
        const int before = asked.load();
        p.clock->advance(row.advanceMs);
        // The job has looked at its list at the new time and waits again.
        const bool looked = p.emulator.waitUntil([&] { return asked.load() > before; });
        EXPECT_TRUE(looked && p.clock->awaitSettled(2));
        EXPECT_EQ(p.sent(EmuType::QUEUE), row.frames);
        if (!looked)
            break;
    }
    p.emulator.session(0)->jobDone(101, 0, 1);
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(result.get().outcome, JobOutcome::printed);
    const std::vector<EmuQueueReport> queues = p.emulator.queues();
    ASSERT_EQ(queues.size(), 3u);
    EXPECT_EQ(queues[2].source, 9u);
    EXPECT_EQ(queues[2].head, 101u);
    // Route 1: over the network, 2: over USB.
    EXPECT_EQ(queues[2].items, (std::vector<EmuQueueReport::Item>{{7, 2, 1}, {8, 1, 2}}));
}

TEST(PrintJob, ALevelOnePrinterGetsPageOneCodedAgainAndNoQueueFrames) {
    Printer p(Route::pipe, 1);
    auto job = p.job(Route::pipe);
    job->sourceId = 9;
    job->backlog = [] { return std::vector<VtlQueueItem>{{7, 2, false}}; };
    auto source = std::make_shared<MarkedPages>(2);
    EXPECT_EQ(p.print(job, source).outcome, JobOutcome::printed);
    EXPECT_EQ(source->firstRenders.load(), 2); // without the 32-rows-back reference the second time
    EXPECT_EQ(pageNumbers(p.emulator), (std::vector<int>{1, 2}));
    EXPECT_EQ(p.count(EmuType::QUEUE), 0);
    EXPECT_EQ(p.emulator.faults(), std::vector<std::string>{}); // a V32 page or QUEUE would be one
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

TEST(PrintJobTwoSided, ABreakInTheStackWaitIsTakenBackWithinTheWindow) {
    // How the printer answers RESUME: takes the job back (the backs follow), refuses, or
    // takes it back into the stack wait and breaks off again.
    enum class Resume { backs, refused, breaksAgain };
    struct Row {
        std::string name;
        std::int64_t windowMs;
        int backAt; // the take-back attempt at which the job's printer answers again
        Resume resume;
        bool printed; // else gone
        int resumes;
        int attempts;
    };
    // The break comes at clock time L; attempts follow every 2000 ms (the default pause):
    // at L+2000, L+4000, L+6000. Until `backAt`, another printer answers on the route, and
    // again after a second break.
    const std::vector<Row> rows = {
        {"taken back at the first attempt", 660000, 1, Resume::backs, true, 1, 1},
        {"a failed attempt exactly at the window's end gets another", 4000, 3, Resume::backs, true, 1, 3},
        {"one millisecond past the window: gone", 3999, 3, Resume::backs, false, 0, 2},
        {"another printer alone on the route: gone after the window", 10000, 99, Resume::backs, false, 0, 6},
        {"RESUME refused: gone at once", 660000, 1, Resume::refused, false, 1, 1},
        // Broken again at L+2000: the window still counts from L, so L+6000 is past it.
        {"a second break has only the rest of the window", 5000, 1, Resume::breaksAgain, false, 1, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Printer p(Route::pipe);
        LogCapture log;
        p.emulator.on(EmuType::PASS_END, [](EmuSession& s, const EmuFrame&) {
            s.dupEvent(101, 3, 77, false, {}, 3, 60);
            s.drop();
            return true;
        });
        auto hellos = std::make_shared<std::atomic<int>>(0);
        auto resumed = std::make_shared<std::atomic<int>>(0);
        p.emulator.on(EmuType::HELLO, [&p, &row, hellos, resumed](EmuSession&, const EmuFrame&) {
            const int n = hellos->fetch_add(1) + 1; // 1: the job's session; 2 on: the attempts
            const bool ours = n == 1 || (n > row.backAt && resumed->load() == 0);
            p.emulator.options().serial = ours ? serial : "VT24B0009999";
            return false;
        });
        p.emulator.on(EmuType::RESUME, [&row, resumed](EmuSession& s, const EmuFrame&) {
            resumed->fetch_add(1);
            if (row.resume == Resume::backs)
                return false;
            if (row.resume == Resume::refused) {
                s.jobNo(3, "unknown job");
            } else {
                s.dupEvent(101, 3, 77, false, {}, 3, 60);
                s.drop();
            }
            return true;
        });
        auto job = p.job(Route::pipe);
        job->duplexResumeWindowMs = row.windowMs;
        ASSERT_EQ(job->queueRetryOnLossMs, 2000);
        const JobResult r =
            p.print(job, threeSheets(), [&] { return p.takeBackPause(log, job->queueRetryOnLossMs); });
        EXPECT_EQ(p.count(EmuType::RESUME), row.resumes);
        if (row.printed) {
            EXPECT_EQ(r.outcome, JobOutcome::printed) << r.message;
            EXPECT_EQ(pageNumbers(p.emulator), (std::vector<int>{1, 2, 3, 4, 5, 6}));
            std::vector<Bytes> resumes;
            for (const auto& f : p.emulator.received())
                if (f.type == EmuType::RESUME)
                    resumes.push_back(f.payload);
            ASSERT_EQ(resumes.size(), 1u);
            EXPECT_EQ(resumes[0], EmuPayload().u32(101).u32(77).data());
            EXPECT_TRUE(log.mentions("job 101: taken back on a new test session"));
        } else {
            EXPECT_EQ(r.outcome, JobOutcome::failed);
            EXPECT_EQ(r.message,
                      "the printer no longer has this 2-sided job (it restarted, or the wait ran out) - take "
                      "the paper out of the bottom tray");
            EXPECT_TRUE(r.trayGate);
            EXPECT_EQ(pageNumbers(p.emulator), (std::vector<int>{1, 2, 3}));
        }
        EXPECT_EQ(p.emulator.sessionCount(), 1 + row.attempts);
    }
}

TEST(PrintJobTwoSided, TheWaitBetweenThePasses) {
    struct Row {
        std::string name;
        bool turnedFirst; // the user confirmed the turn before the fronts were out
        std::function<void(Printer&)> script;
        JobOutcome outcome;
        std::string message;
        std::vector<int> pages;
        int flipGos;
        bool flipShown;
    };
    const std::vector<int> all = {1, 2, 3, 4, 5, 6};
    auto onPassEnd = [](std::function<void(EmuSession&, int)> answer) {
        return [answer](Printer& p) {
            auto passEnds = std::make_shared<std::atomic<int>>(0);
            p.emulator.on(EmuType::PASS_END, [answer, passEnds](EmuSession& s, const EmuFrame&) {
                answer(s, passEnds->fetch_add(1) + 1);
                return true;
            });
        };
    };
    const std::vector<Row> rows = {
        {"the backs at once: no turn", false, onPassEnd([](EmuSession& s, int) { s.dupEvent(101, 4, 77); }),
         JobOutcome::printed, "6 page(s) printed", all, 0, false},
        {"another job's events and the early states wait on", false, onPassEnd([](EmuSession& s, int) {
             s.dupEvent(999, 3, 5);
             s.dupEvent(101, 1, 77);
             s.dupEvent(101, 2, 77);
             s.dupEvent(101, 4, 77);
         }),
         JobOutcome::printed, "6 page(s) printed", all, 0, false},
        {"turned before the fronts were out", true, [](Printer& p) { flipOnPassEnd(p); }, JobOutcome::printed,
         "6 page(s) printed", all, 1, true},
        {"JOB_DONE while the fronts come out",
         false,
         onPassEnd([](EmuSession& s, int) { s.jobDone(101, 0, 3); }),
         JobOutcome::partiallyPrinted,
         "only 3 of 6 sheet(s) came out",
         {1, 2, 3},
         0,
         false},
        {"a page again while the fronts come out",
         false,
         [onPassEnd](Printer& p) {
             onPassEnd([](EmuSession& s, int passEnds) {
                 if (passEnds == 1)
                     s.pageAgain(2);
                 else
                     s.dupEvent(101, 4, 77);
             })(p);
             p.emulator.on(EmuType::JOB_END, [](EmuSession& s, const EmuFrame&) {
                 s.jobDone(101, 0, 6); // pages 2 and 3 came out once
                 return true;
             });
         },
         JobOutcome::printed,
         "6 page(s) printed",
         {1, 2, 3, 2, 3, 4, 5, 6},
         0,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Printer p(Route::pipe);
        row.script(p);
        auto job = p.job(Route::pipe);
        if (row.turnedFirst)
            job->continueDuplex();
        const JobResult r = p.print(job, threeSheets());
        EXPECT_EQ(r.outcome, row.outcome);
        EXPECT_EQ(r.message, row.message);
        EXPECT_EQ(pageNumbers(p.emulator), row.pages);
        EXPECT_EQ(p.count(EmuType::FLIP_GO), row.flipGos);
        const auto reports = p.reports();
        EXPECT_EQ(std::any_of(reports.begin(), reports.end(),
                              [](const auto& report) { return report.phase() == "flip"; }),
                  row.flipShown);
        EXPECT_FALSE(job->flipping());
    }
}

TEST(PrintJobTwoSided, LostBacksArePrintedAgain) {
    struct Row {
        std::string name;
        bool twoSided;
        std::function<void(EmuSession&)> atEnd; // before JOB_DONE
        int outcome;                            // of JOB_DONE
        JobOutcome result;
        std::string message;
        std::vector<std::int64_t> lost; // the printer's page numbers to print again, if any
    };
    const std::string printed = "6 page(s) printed";
    const std::vector<Row> rows = {
        {"none lost", true, [](EmuSession&) {}, 0, JobOutcome::printed, printed, {}},
        {"a lost back",
         true,
         [](EmuSession& s) { s.dupEvent(101, 4, 77, false, {5}, 3); },
         0,
         JobOutcome::partiallyPrinted,
         "6 page(s) printed; a sheet of the backs was lost - print it again",
         {5}},
        {"another job's lost back",
         true,
         [](EmuSession& s) { s.dupEvent(999, 4, 77, false, {5}, 3); },
         0,
         JobOutcome::printed,
         printed,
         {}},
        {"a lost page that is no back",
         true,
         [](EmuSession& s) { s.dupEvent(101, 4, 77, false, {2}, 3); },
         0,
         JobOutcome::printed,
         printed,
         {}},
        {"canceled with a lost back",
         true,
         [](EmuSession& s) { s.dupEvent(101, 4, 77, false, {5}, 3); },
         2,
         JobOutcome::canceled,
         "canceled; 6 sheet(s) had already come out",
         {}},
        {"a one-sided document",
         false,
         [](EmuSession& s) { s.dupEvent(101, 4, 77, false, {5}, 3); },
         0,
         JobOutcome::printed,
         printed,
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Printer p(Route::pipe);
        flipOnPassEnd(p);
        p.emulator.on(EmuType::JOB_END, [&row](EmuSession& s, const EmuFrame&) {
            row.atEnd(s);
            s.jobDone(101, row.outcome, 6);
            return true;
        });
        auto job = p.job(Route::pipe);
        job->continueDuplex();
        auto duplex = threeSheets();
        std::shared_ptr<PageSource> source = duplex;
        if (!row.twoSided)
            source = std::make_shared<MarkedPages>(6);
        const JobResult r = p.print(job, source);
        EXPECT_EQ(r.outcome, row.result);
        EXPECT_EQ(r.message, row.message);
        if (row.lost.empty()) {
            EXPECT_EQ(r.reprint, std::nullopt);
        } else {
            EXPECT_EQ(r.reprint, duplex->reprint(row.lost));
            EXPECT_FALSE(duplex->reprint(row.lost).empty());
        }
    }
}

TEST(PrintJobTwoSided, NeedsALevelFivePrinter) {
    Printer p(Route::pipe, 4);
    const JobResult r = p.job(Route::pipe)->print(threeSheets());
    EXPECT_EQ(r.outcome, JobOutcome::refused);
    EXPECT_EQ(r.message, "this printer's firmware cannot print 2-sided");
    EXPECT_EQ(p.count(EmuType::JOB_REQ), 0);
}

TEST(PrintJob, TheSheetOutWaitPollsWhileTheLastSheetMoves) {
    // The engine reports a sheet on its way out throughout: a poll every 300 ms until 8 s are over.
    Printer p(Route::pipe);
    p.emulator.setStatusJson(R"({"state":"printing","serial":"VT24A0001234","est":"4541"})");
    auto job = p.job(Route::pipe);
    ASSERT_EQ(job->sheetOutTimeoutMs, 8000);
    ASSERT_EQ(job->sheetOutPollMs, 300);
    // Each pause between two polls is stepped once the job sleeps in it (the keep-alive task
    // sleeps beside it, until a time 1000 ms after one of the steps).
    const JobResult r = p.print(job, std::make_shared<MarkedPages>(1), [&]() -> std::int64_t {
        const bool pausing =
            p.count(EmuType::STATUS) >= 1 && p.clock->settled(2) && p.clock->sleeping(job->sheetOutPollMs);
        return pausing ? job->sheetOutPollMs : 0;
    });
    EXPECT_EQ(r.outcome, JobOutcome::printed);
    EXPECT_EQ(p.count(EmuType::STATUS), 27); // at 0, 300, ..., 7800 ms
    EXPECT_GE(p.clock->monotonicMs() - SteppedClock::startMs, 8000);
}

namespace {

// One page of noise, `inches` square: more than 2 MB on the wire.
class NoisePage : public PageSource {
public:
    explicit NoisePage(double inches) : inches_(inches) {}
    std::int64_t pageCount() const override { return 1; }
    PageSizePt pageSizePt(std::int64_t) override { return {inches_ * 72, inches_ * 72}; }
    std::shared_ptr<GrayPage> renderGray(std::int64_t, double dpi) override {
        const auto side = static_cast<std::int64_t>(inches_ * dpi);
        Bytes pixels(static_cast<std::size_t>(side * side));
        std::uint32_t seed = 2654435761u;
        for (auto& pixel : pixels) {
            seed = seed * 1664525u + 1013904223u;
            pixel = (seed >> 31) != 0 ? 0 : 255;
        }
        return std::make_shared<GrayPage>(side, side, side, std::move(pixels), false);
    }
    void close() override {}

private:
    double inches_;
};

} // namespace

TEST(PrintJob, AChattyPrinterNeverEndsTheJob) {
    // The printer sends 24 MB of frames the job never acts on (pongs, a type it does not know)
    // while it reads nothing, with job events among them: a hold and its end.
    struct Row {
        std::string name;
        EmuType during;
        bool cancel; // the chatter goes on until a cancel arrives
        JobOutcome outcome;
        std::string message;
    };
    const std::vector<Row> rows = {
        {"during a multi-MiB page", EmuType::PAGE_DATA, false, JobOutcome::printed, "1 page(s) printed"},
        {"during the wait for JOB_DONE", EmuType::JOB_END, false, JobOutcome::printed, "1 page(s) printed"},
        {"then a cancel", EmuType::JOB_END, true, JobOutcome::canceled,
         "canceled; 1 sheet(s) had already come out"},
    };
    for (Route route : {Route::pipe, Route::tcp}) {
        for (const Row& row : rows) {
            if (route == Route::tcp && !row.cancel)
                continue; // over TCP the cancel's own session is a second socket: that row alone
            SCOPED_TRACE(row.name + " (" + routeName(route) + ")");
            Printer p(route);
            std::atomic<std::int64_t> chatter{0}; // bytes sent
            auto chat = [&p, &chatter, &row](EmuSession& s) {
                const Bytes payload(60'000, 0x55);
                for (int i = 0; !s.dropped(); ++i) {
                    if (row.cancel ? !p.emulator.cancels().empty() || i == 4000 : i == 400)
                        break;
                    s.send(i % 2 == 0 ? EmuType::PONG : static_cast<EmuType>(0x7E), payload);
                    chatter += static_cast<std::int64_t>(payload.size());
                    if (i % 100 == 50)
                        s.jobEvent(101, 2, 0, 1, 4, "Cover open");
                    if (i % 100 == 99)
                        s.jobEvent(101, 2, 0, 1, 0);
                }
            };
            std::atomic<bool> chatted{false};
            p.emulator.on(row.during, [&chat, &chatted, &row](EmuSession& s, const EmuFrame&) {
                if (chatted.exchange(true))
                    return false;
                chat(s);
                if (row.during == EmuType::PAGE_DATA)
                    return false; // and take the frame as usual
                if (!row.cancel)
                    s.jobDone(101, 0, 1, "printed");
                return true;
            });
            LogCapture log;
            auto job = p.job(route);
            auto printing =
                std::async(std::launch::async, [&] { return job->print(std::make_shared<NoisePage>(7)); });
            if (row.cancel) {
                ASSERT_TRUE(p.emulator.waitUntil([&] { return chatter.load() >= 24'000'000; }, 30000));
                job->cancel();
            }
            ASSERT_EQ(printing.wait_for(60s), std::future_status::ready) << "the job did not end";
            const JobResult result = printing.get();
            EXPECT_EQ(result.outcome, row.outcome);
            EXPECT_EQ(result.message, row.message);
            EXPECT_GT(result.wireBytes, 2'000'000);
            EXPECT_GE(chatter.load(), 24'000'000);
            const auto reports = p.reports();
            EXPECT_TRUE(std::any_of(reports.begin(), reports.end(), [](const JobProgress& r) {
                return r.phase() == "held";
            })) << "the events among the chatter did not reach the job";
            EXPECT_TRUE(p.emulator.waitUntil([&] { return p.emulator.pages().size() == 1; }));
            EXPECT_EQ(p.emulator.faults(), std::vector<std::string>{});
            if (row.cancel) {
                EXPECT_EQ(p.emulator.cancels(), std::vector<std::uint32_t>{101});
                EXPECT_EQ(log.starting("I cancel: "),
                          std::vector<std::string>{"I cancel: CANCEL 101 -> done"});
            }
        }
    }
}
