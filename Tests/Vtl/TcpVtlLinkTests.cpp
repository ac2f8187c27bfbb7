// The printer protocol over real loopback TCP, against the emulated printer.
#include "Base/Error.h"
#include "Runtime/ClockOverride.h"
#include "Runtime/ManualClock.h"
#include "Support/ErrorText.h"
#include "Vtl/TcpSocket.h"
#include "Vtl/TcpVtlLink.h"
#include "Vtl/VtlErrors.h"
#include "Vtl/VtlTestSession.h"

#include <algorithm>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

using namespace vantrel;
using namespace vantrel::test;

namespace {

// A ManualClock that notes the deadlines threads wait for.
class DeadlineClock final : public Clock {
public:
    static constexpr std::int64_t startMs = 1000;
    std::int64_t monotonicMs() const override { return manual_.monotonicMs(); }
    std::int64_t wallMs() const override { return manual_.wallMs(); }
    bool waitUntil(std::int64_t deadlineMs, std::stop_token stop) override {
        {
            // The deadline is noted before the wait, so awaitDeadline can see it while this thread
            // is still blocked. The lock is released first: held through the wait, it would shut
            // out awaitDeadline and every other waiter until the clock moved.
            std::lock_guard guard(lock_);
            deadlines_.push_back(deadlineMs);
        }
        return manual_.waitUntil(deadlineMs, std::move(stop));
    }
    void advance(std::int64_t ms) { manual_.advance(ms); }
    // Waits (at most 10 s of real time) until some thread waits for `deadlineMs`.
    bool awaitDeadline(std::int64_t deadlineMs) const {
        // Polls in real time, because the manual clock stands still meanwhile. Deadlines are never
        // removed, so one noted before this call counts too, but only an exact match does.
        for (int i = 0; i < 10'000; ++i) {
            {
                std::lock_guard guard(lock_);
                if (std::find(deadlines_.begin(), deadlines_.end(), deadlineMs) != deadlines_.end())
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

private:
    ManualClock manual_{startMs};
    mutable std::mutex lock_;
    std::vector<std::int64_t> deadlines_;
};

// Takes a new session through hello and then auth, the state from which the job, page and status
// tests here start.
void open(VtlLink& link) {
    link.client().hello("VANTREL-macOS");
    link.client().auth();
}

} // namespace

TEST(TcpVtlLink, RunsAJobOverTcp) {
    TcpPrinter p;
    auto link = p.link();
    EXPECT_EQ(link->route(), "wifi");
    EXPECT_FALSE(link->keepWhileQueued());
    open(*link);
    ASSERT_EQ(link->client().requestJob(0, 1, "doc", "ann", 0), VtlGrant::ok(101));
    // Noise makes a shifted, lost or repeated stretch of the page show up when the received bits
    // are compared below.
    Bytes bits = noiseBits(2000, 300, 5);
    VtlPage page = simplePage(2000, 300, bits);
    ASSERT_EQ(link->client().pageBegin(page, 1, 2000), PageGrant::go);
    link->client().sendPageData(page);
    link->client().endJob();
    ASSERT_TRUE(link->client().waitDone(2000));
    ASSERT_EQ(p.printer.pages().size(), 1u);
    EXPECT_EQ(p.printer.pages()[0].bits, bits);
    link->close();
}

TEST(TcpVtlLink, ConnectFailuresAreTheSocketsOwn) {
    // Declared outside the block so that the number outlives the emulator, whose end leaves
    // nothing listening on that port.
    int port;
    {
        PrinterEmulator gone;
        port = gone.listen("127.0.0.1");
    }
    try {
        TcpVtlLink::connect("127.0.0.1", port);
        FAIL();
    } catch (const TransportError& e) {
        // Finding the text at position 0 makes this a prefix test, so whatever detail follows
        // "failed" is left open.
        EXPECT_EQ(std::string(e.what()).rfind("connect to 127.0.0.1:" + std::to_string(port) + " failed", 0),
                  0u)
            << e.what();
    }
}

TEST(TcpVtlLink, CancelsOnASecondSessionWhileTheFirstWaits) {
    TcpPrinter p;
    auto link = p.link();
    open(*link);
    ASSERT_EQ(link->client().requestJob(0, 1, "doc", "ann", 0).kind, VtlGrant::Kind::ok);
    // The printer holds the first session in PAGE_BEGIN until the cancel came.
    p.printer.on(EmuType::PAGE_BEGIN, [&](EmuSession&, const EmuFrame&) { return true; });
    VtlPage page = simplePage(8, 1, Bytes{0xFF});
    // Runs on its own thread because the call returns only once PAGE_GO is sent further down.
    auto waiting = std::async(std::launch::async, [&] { return link->client().pageBegin(page, 1, 5000); });
    // Makes sure the first session is really held in PAGE_BEGIN; a cancel that ran earlier would
    // not show that the two sessions are independent.
    ASSERT_TRUE(p.printer.waitForType(EmuType::PAGE_BEGIN));

    EXPECT_TRUE(link->cancelOutOfBand(101));
    // The cancel connects anew and says hello under the link's name with "-cancel" added. That
    // makes it session 1, which is dropped when the cancel is done, while session 0 stays open.
    EXPECT_EQ(p.printer.helloNames(), (std::vector<std::string>{"VANTREL-macOS", "VANTREL-macOS-cancel"}));
    EXPECT_EQ(p.printer.cancels(), std::vector<std::uint32_t>{101});
    EXPECT_TRUE(p.dropped(1));
    EXPECT_FALSE(p.printer.session(0)->dropped());

    // The first session goes on.
    p.printer.session(0)->send(EmuType::PAGE_GO, EmuPayload().u16(1));
    EXPECT_EQ(waiting.get(), PageGrant::go);
    // An unknown job gives false as the printer's answer, not an exception.
    EXPECT_FALSE(link->cancelOutOfBand(4242)); // a job the printer does not know
}

TEST(TcpVtlLink, ARefusedCancelSessionLeavesTheFirstOneAlone) {
    TcpPrinter p;
    auto link = p.link();
    open(*link);
    // Stops new connections only. The running session is untouched, so the cancel fails to connect
    // while status still gets its answer.
    p.printer.stopListening();
    EXPECT_THROW(link->cancelOutOfBand(101), TransportError);
    EXPECT_NO_THROW(link->client().status());
}

TEST(TcpVtlLink, CancelPassesOnTheSecondSessionsFailures) {
    TcpPrinter p;
    auto link = p.link();
    link->client().replyTimeoutMs = 100;
    // Returning true means the frame is dealt with, so the emulator sends no answer. Sessions are
    // numbered by connection, so only the cancel's HELLO, on session 1, goes unanswered.
    p.printer.on(EmuType::HELLO, [](EmuSession& s, const EmuFrame&) { return s.index() == 1; });
    try {
        link->cancelOutOfBand(101);
        FAIL();
    } catch (const VtlClosedError& e) {
        EXPECT_EQ(e.description(), "VTL: the printer did not answer HELLO");
    }
    // The second connection is closed on the failing path too, not just after a successful cancel.
    EXPECT_TRUE(p.dropped(1));
}

TEST(TcpVtlLink, CloseFromAnotherThreadWakesTheSession) {
    TcpPrinter p;
    auto link = p.link();
    open(*link);
    p.printer.on(EmuType::STATUS, [](EmuSession&, const EmuFrame&) { return true; });
    auto clock = std::make_shared<ManualClock>(1000);
    ClockOverride use(clock); // stands still: only the close can end the wait
    auto text = wokenBy(
        *clock,
        [&] {
            try {
                link->client().status();
            } catch (const VtlClosedError& e) {
                return e.description();
            }
            return std::string("answered");
        },
        [&] {
            // Closing only after STATUS has reached the printer makes sure the other thread has
            // sent its request and is not still on its way to it.
            ASSERT_TRUE(p.printer.waitForType(EmuType::STATUS));
            link->close();
        });
    ASSERT_TRUE(text) << "the close did not wake the session";
    EXPECT_TRUE(isLostByClose(*text)) << *text;
    EXPECT_TRUE(p.dropped(0));
}

TEST(TcpVtlLink, MalformedBytesFromThePrinterEndTheSession) {
    // Each case answers STATUS with a broken frame. A good header is 8 bytes: Q and V, the type, a
    // further byte and a four-byte length, lowest byte first. The oversized one carries 0x71,
    // 0x11, 0x01, 0, which is 0x11171 or 70001 and is refused on the header alone, as no payload
    // follows. The cut one stops after 6 bytes and drops the connection.
    struct Case {
        std::string name;
        std::function<void(EmuSession&)> send;
        std::string reason;
    } cases[] = {
        {"bad magic",
         [](EmuSession& s) {
             s.sendRaw(Bytes{'X', 'V', 0x82, 0, 0, 0, 0, 0});
         },
         "VTL: bad frame magic from the printer"},
        {"oversized",
         [](EmuSession& s) {
             s.sendRaw(Bytes{'Q', 'V', 0x82, 0, 0x71, 0x11, 0x01, 0});
         },
         "VTL: frame of 70001 bytes from the printer"},
        {"cut",
         [](EmuSession& s) {
             s.sendRaw(Bytes{'Q', 'V', 0x82, 0, 10, 0});
             s.drop();
         },
         "VTL: the printer closed the session"},
    };
    for (const auto& c : cases) {
        // A malformed frame ends the session for good, so each case needs a printer and a link of
        // its own.
        TcpPrinter p;
        auto link = p.link();
        open(*link);
        p.printer.on(EmuType::STATUS, [&](EmuSession& s, const EmuFrame&) {
            c.send(s);
            return true;
        });
        try {
            link->client().status();
            ADD_FAILURE() << c.name;
        } catch (const VtlClosedError& e) {
            EXPECT_EQ(e.description(), "VTL: the session to the printer was lost (" + c.reason + ")")
                << c.name;
        }
    }
}

TEST(TcpVtlLink, SplitHeadersAndASlowPrinterStillWork) {
    auto options = printerAt(5);
    options.readChunk = 1000; // the printer reads slowly
    options.readPauseMs = 1;
    PrinterEmulator printer(options);
    int port = printer.listen("127.0.0.2");
    useTestKey();
    auto link = TcpVtlLink::connect("127.0.0.2", port);
    // The reply goes out in pieces, so the client has to gather the header over several reads
    // before it can use the length in it.
    printer.on(EmuType::STATUS, [](EmuSession& s, const EmuFrame&) {
        s.sendSplit(emuFrame(EmuType::STATUS_R, toBytes(R"({"state":"idle"})")), 3, 2);
        return true;
    });
    open(*link);
    EXPECT_EQ(toString(link->client().status()), R"({"state":"idle"})");
    VtlPage page = simplePage(1600, 400, noiseBits(1600, 400));
    ASSERT_EQ(link->client().pageBegin(page, 1, 5000), PageGrant::go);
    link->client().sendPageData(page);
    // The client can finish sending while data is still under way to the slow reader, so the page
    // is awaited on the printer's side and with a generous limit.
    ASSERT_TRUE(printer.waitUntil([&] { return printer.pages().size() == 1; }, 20000));
    EXPECT_TRUE(printer.pages()[0].ok());
}

TEST(PrinterEmulator, AnswersApiInfoOverHttp) {
    PrinterEmulator printer;
    int port = printer.listenHttp("127.0.0.1");
    TcpSocket socket("127.0.0.1", port, 2000);
    socket.setReadTimeout(2000);
    socket.write(std::string_view("GET /api/info HTTP/1.1\r\nHost: printer\r\n\r\n"));
    std::string answer;
    std::uint8_t buf[512];
    // Reads until the printer closes the connection, which read reports as 0, so the answer's
    // length need not be parsed. A printer that kept it open would run into the 2 s read time-out
    // instead.
    while (std::size_t n = socket.read(buf, sizeof buf))
        answer.append(buf, buf + n);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    // The status as set, with the printer's page counter in front.
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4),
              R"({"pg":0,)" + printer.options().statusJson.substr(1));
}

TEST(TcpVtlLink, TheCancelSessionWaitsItsOwnTimeNotTheLinks) {
    TcpPrinter p;
    auto link = p.link();
    open(*link);
    // A limit the cancel session must not take over: with it the noted deadline would be 1000 +
    // 300 = 1300, not the 1000 + 10000 = 11000 awaited below.
    link->client().replyTimeoutMs = 300;
    // The second session's HELLO is never answered.
    p.printer.on(EmuType::HELLO, [](EmuSession& s, const EmuFrame&) { return s.index() == 1; });
    // Put in place only after open, so the first session's handshake ran on the ordinary clock and
    // its deadlines are not among those noted.
    auto clock = std::make_shared<DeadlineClock>();
    ClockOverride use(clock);
    auto cancel = std::async(std::launch::async, [&] {
        return test::errorText<VtlClosedError>([&] { link->cancelOutOfBand(101); });
    });
    // The clock stands still: the cancel waits for HELLO's answer until a new client's own limit.
    const bool waits = clock->awaitDeadline(DeadlineClock::startMs + 10000);
    // Moved only after the deadline was looked for, since an earlier step would shift the start it
    // is counted from. A day is far past 11000, so the HELLO wait runs out.
    clock->advance(24LL * 3600 * 1000);
    ASSERT_EQ(cancel.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Checked only now that the cancel has ended. Leaving the test while it still waited would
    // block in the future's destructor, which waits for the async thread.
    EXPECT_TRUE(waits) << "the cancel session did not wait 10 s for HELLO's answer";
    EXPECT_EQ(cancel.get(), "VTL: the printer did not answer HELLO");
}
