#include "Runtime/ClockOverride.h"
#include "Runtime/ManualClock.h"
#include "Runtime/Thread.h"
#include "Support/ErrorText.h"
#include "Support/MemoryPipe.h"
#include "Vtl/VtlConnection.h"
#include "Vtl/VtlErrors.h"
#include "Vtl/VtlProtocol.h"
#include "Vtl/VtlTestSession.h"
#include "Vtl/VtlWriter.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <limits>
#include <thread>

using namespace vantrel;
using vantrel::test::isLostByClose;
using vantrel::test::MemoryPipe;
using vantrel::test::wokenBy;

namespace {

Bytes frameOf(std::uint8_t type, std::size_t length, std::uint8_t fill = 0xAB) {
    Bytes f(8 + length, fill);
    VtlWriter::header(f, static_cast<VtlType>(type), length);
    return f;
}

// Waits (at most 10 s of real time) until `holds` is true, for what the reader thread does.
bool eventually(const std::function<bool()>& holds) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!holds()) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct Wired {
    std::unique_ptr<VtlStream> peer;
    std::unique_ptr<VtlConnection> conn;

    explicit Wired(std::size_t capacity = 256 * 1024,
                   std::size_t maxQueued = VtlConnection::defaultMaxQueuedBytes) {
        auto [a, b] = MemoryPipe::make(capacity);
        peer = std::move(b);
        conn = std::make_unique<VtlConnection>(std::move(a), maxQueued);
    }
    VtlFrame next() {
        auto f = conn->receive(5000);
        if (!f)
            throw std::runtime_error("no frame");
        return *f;
    }
    std::string lostText() {
        try {
            conn->receive(5000);
        } catch (const VtlClosedError& e) {
            return e.description();
        }
        return "not lost";
    }
};

} // namespace

TEST(VtlConnection, AssemblesFramesFromPiecesOfAnySize) {
    Wired w;
    Bytes frame = frameOf(0x93, 3000);
    w.peer->write(ByteView(frame).first(1));
    w.peer->write(ByteView(frame).subspan(1, 7));
    for (std::size_t at = 8; at < frame.size(); at += 97)
        w.peer->write(ByteView(frame).subspan(at, std::min<std::size_t>(97, frame.size() - at)));
    w.peer->write(frameOf(0x83, 0));
    VtlFrame f = w.next();
    EXPECT_EQ(f.type, VtlType::jobEvent);
    EXPECT_EQ(f.payload, Bytes(3000, 0xAB));
    VtlFrame empty = w.next();
    EXPECT_EQ(empty.type, VtlType::pong);
    EXPECT_TRUE(empty.payload.empty());
}

TEST(VtlConnection, ReaderStopsOnBadHeaders) {
    struct Case {
        Bytes bytes;
        std::string reason;
    } cases[] = {
        {frameOf(0x90, 70001), "VTL: frame of 70001 bytes from the printer"},
        {Bytes{'Q', 'W', 0x90, 0, 0, 0, 0, 0}, "VTL: bad frame magic from the printer"},
    };
    for (const auto& c : cases) {
        Wired w;
        Bytes ok = frameOf(0x90, 70000);
        ok[3] = 0x5A; // byte 3 is never looked at
        w.peer->write(ok);
        w.peer->write(ByteView(c.bytes).first(8));
        EXPECT_EQ(w.next().payload.size(), 70000u);
        EXPECT_EQ(w.lostText(), "VTL: the session to the printer was lost (" + c.reason + ")");
    }
}

TEST(VtlConnection, FramesQueuedBeforeThePeerClosedAreDeliveredFirst) {
    Wired w;
    w.peer->write(frameOf(0x90, 4));
    w.peer->write(frameOf(0x91, 8));
    w.peer->close();
    EXPECT_EQ(w.next().type, VtlType::jobOk);
    EXPECT_EQ(w.next().type, VtlType::jobWait);
    EXPECT_EQ(w.lostText(), "VTL: the session to the printer was lost (VTL: the printer closed the session)");
    EXPECT_THROW(w.conn->tryReceive(), VtlClosedError);
}

TEST(VtlConnection, EmptyQueueAndZeroTimeoutReturnsNothing) {
    Wired w;
    EXPECT_FALSE(w.conn->receive(0));
    EXPECT_FALSE(w.conn->receive(-5));
    EXPECT_FALSE(w.conn->tryReceive());
}

// The wakes: the clock stands still, so no deadline ends these waits; only the
// frame or the end can.
TEST(VtlConnection, AFrameWakesAWaitingReceiver) {
    auto clock = std::make_shared<ManualClock>(1000);
    ClockOverride use(clock);
    Wired w;
    auto type = wokenBy(
        *clock, [&] { return w.next().type; }, [&] { w.peer->write(frameOf(0x83, 0)); });
    ASSERT_TRUE(type) << "the frame did not wake the receiver";
    EXPECT_EQ(*type, VtlType::pong);
}

TEST(VtlConnection, CloseWakesAWaitingReceiver) {
    auto clock = std::make_shared<ManualClock>(1000);
    ClockOverride use(clock);
    Wired w;
    auto text = wokenBy(
        *clock, [&] { return w.lostText(); }, [&] { w.conn->close(); });
    ASSERT_TRUE(text) << "the close did not wake the receiver";
    EXPECT_TRUE(isLostByClose(*text)) << *text;
    w.conn->close(); // twice is harmless
}

TEST(VtlConnection, ThePeersEndWakesAWaitingReceiver) {
    auto clock = std::make_shared<ManualClock>(1000);
    ClockOverride use(clock);
    Wired w;
    auto text = wokenBy(
        *clock, [&] { return w.lostText(); }, [&] { w.peer->close(); });
    ASSERT_TRUE(text) << "the end did not wake the receiver";
    EXPECT_EQ(*text, "VTL: the session to the printer was lost (VTL: the printer closed the session)");
}

TEST(VtlConnection, TheReaderWritesItsOwnReasonAndASendQuotesTheStream) {
    // A local close says "closed" until the reader, stopped by the closed stream, writes its own.
    for (int i = 0; i < 20; ++i) {
        Wired w;
        w.conn->close();
        const std::string first = w.lostText();
        EXPECT_TRUE(isLostByClose(first)) << first;
        ASSERT_TRUE(eventually([&] { return w.conn->endReason() == "socket closed"; }));
        EXPECT_EQ(w.lostText(), "VTL: the session to the printer was lost (socket closed)");
        w.conn->close();
        EXPECT_EQ(w.conn->endReason(), "socket closed");
    }
    // The printer's end stays when the owner closes afterwards; a send quotes the stream.
    Wired w;
    w.peer->close();
    EXPECT_EQ(w.lostText(), "VTL: the session to the printer was lost (VTL: the printer closed the session)");
    w.conn->close();
    EXPECT_EQ(w.conn->endReason(), "VTL: the printer closed the session");
    EXPECT_EQ(test::errorText<VtlClosedError>([&] { w.conn->send(frameOf(0x03, 0)); }),
              "VTL: the session to the printer was lost (socket closed)");
}

TEST(VtlConnection, TimeLimitsSaturateInsteadOfOverflowing) {
    auto clock = std::make_shared<ManualClock>(5000);
    ClockOverride use(clock);
    Wired w;
    auto type = wokenBy(
        *clock, [&] { return w.conn->receive(std::numeric_limits<std::int64_t>::max())->type; },
        [&] { w.peer->write(frameOf(0x83, 0)); });
    EXPECT_EQ(type, VtlType::pong);
    EXPECT_FALSE(w.conn->receive(std::numeric_limits<std::int64_t>::min()));
}

TEST(VtlConnection, ErrFramesFailTheReceiveButNotTheConnection) {
    Wired w;
    w.peer->write(VtlWriter(VtlType::err).u16(3).str("busy printing").toBytes());
    w.peer->write(VtlWriter(VtlType::err).u8(1).toBytes());
    w.peer->write(frameOf(0x83, 0));
    try {
        w.conn->receive(5000);
        FAIL();
    } catch (const VtlClosedError& e) {
        EXPECT_EQ(e.description(), "busy printing");
        EXPECT_EQ(e.code(), VtlErrCode::busy);
    }
    try {
        w.conn->receive(5000);
        FAIL();
    } catch (const VtlClosedError& e) {
        EXPECT_EQ(e.description(), "the printer ended the session (code 0)");
        EXPECT_EQ(e.code(), VtlErrCode::none);
    }
    EXPECT_EQ(w.next().type, VtlType::pong);
}

TEST(VtlConnection, ConcurrentSendersNeverInterleave) {
    Wired w(4096);
    std::atomic<bool> go{false};
    auto sender = [&](std::uint8_t type, std::uint8_t fill) {
        while (!go)
            std::this_thread::yield();
        for (int i = 0; i < 4; ++i)
            w.conn->send(frameOf(type, 61440, fill));
    };
    std::thread a(sender, 0x12, 0x11), b(sender, 0x21, 0x22);
    go = true;
    // The peer parses what arrives: every frame must be whole and uniform.
    int frames = 0;
    while (frames < 8) {
        std::uint8_t head[8];
        std::size_t have = 0;
        while (have < 8)
            have += w.peer->read(head + have, 8 - have);
        ASSERT_EQ(head[0], 'Q');
        std::size_t len = head[4] | (head[5] << 8) | (head[6] << 16);
        ASSERT_EQ(len, 61440u);
        Bytes body(len);
        have = 0;
        while (have < len)
            have += w.peer->read(body.data() + have, len - have);
        std::uint8_t fill = head[2] == 0x12 ? 0x11 : 0x22;
        ASSERT_EQ(body, Bytes(len, fill));
        ++frames;
    }
    a.join();
    b.join();
}

TEST(VtlConnection, FramesNobodyTakesAreDroppedAsTheyAreReadAndCountAsHeard) {
    // A 64 KiB queue and 16 MiB of pongs and of a type nobody knows, with frames the owner
    // takes among them: the others never wait in the queue, so the session lives, the taken
    // frames come whole and in order, and the time they were heard is noted.
    auto clock = std::make_shared<ManualClock>(1000);
    ClockOverride use(clock);
    Wired w(16 * 1024, 64 * 1024);
    w.conn->takeOnly({VtlType::jobEvent});
    clock->advance(500);
    auto flood = std::async(std::launch::async, [&] {
        for (int i = 0; i < 256; ++i) {
            w.peer->write(frameOf(i % 2 == 0 ? 0x83 : 0x7E, 65536));
            if (i % 32 == 31)
                w.peer->write(frameOf(0x93, 16, static_cast<std::uint8_t>(i / 32)));
        }
        w.peer->write(frameOf(0x83, 0)); // the last word: a pong
    });
    ASSERT_EQ(flood.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the reader stopped taking the flood in";
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(w.next().payload, Bytes(16, static_cast<std::uint8_t>(k)));
    EXPECT_FALSE(w.conn->endReason());
    EXPECT_FALSE(w.conn->receive(0));
    // Heard once the last pong is read, at the clock's time (the reader reads on its own thread).
    EXPECT_TRUE(eventually([&] { return w.conn->lastHeardMs() == 1500; }));
    EXPECT_FALSE(w.conn->endReason());
}

TEST(VtlConnection, AFloodOfTakenFramesEndsTheSessionInsteadOfFillingMemory) {
    // A small pipe and a small queue. The reader never stops reading (a printer
    // that cannot write may stop reading us), so the flood ends the session and
    // the peer's writes fail instead of blocking for ever.
    Wired w(16 * 1024, 64 * 1024);
    w.conn->takeOnly({VtlType::jobEvent});
    std::atomic<int> written{0};
    auto flood = std::async(std::launch::async, [&] {
        try {
            for (int i = 0; i < 1000; ++i) {
                w.peer->write(frameOf(0x93, 4096));
                ++written;
            }
        } catch (const std::exception&) {
        }
    });
    ASSERT_EQ(flood.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the flood was not stopped";
    EXPECT_LT(written.load(), 1000);
    // What was queued within the bound is delivered intact and in order, then the reason.
    int taken = 0;
    std::string text;
    try {
        for (;;) {
            EXPECT_EQ(w.next().payload, Bytes(4096, 0xAB));
            ++taken;
        }
    } catch (const VtlClosedError& e) {
        text = e.description();
    }
    EXPECT_LE(taken * (4096 + VtlConnection::frameOverhead), 64u * 1024);
    const std::string bound =
        "VTL: the session to the printer was lost (VTL: the printer sent more than 65536 "
        "bytes without being asked)";
    EXPECT_EQ(text, bound);
    // A send after that says why, not only that the stream is closed.
    EXPECT_EQ(test::errorText<VtlClosedError>([&] { w.conn->send(frameOf(0x03, 0)); }), bound);
}

TEST(VtlConnection, SendAfterTheEndFailsAndKeepsTheSendTime) {
    Wired w;
    w.conn->send(frameOf(0x03, 0));
    std::int64_t sent = w.conn->lastSendMs();
    w.conn->close();
    try {
        w.conn->send(frameOf(0x03, 0));
        FAIL();
    } catch (const VtlClosedError& e) {
        EXPECT_EQ(e.description(), "VTL: the session to the printer was lost (socket closed)");
        EXPECT_EQ(e.code(), VtlErrCode::none);
    }
    EXPECT_EQ(w.conn->lastSendMs(), sent);
}

TEST(VtlConnection, TheReaderRunsOnAOneMebibyteStack) {
    // A stream that notes the stack of the thread that reads it.
    struct Probe : VtlStream {
        std::atomic<std::size_t>& stack;
        explicit Probe(std::atomic<std::size_t>& s) : stack(s) {}
        std::size_t read(std::uint8_t*, std::size_t) override {
            stack = Thread::currentStackSize();
            return 0;
        }
        void write(ByteView) override {}
        void close() override {}
    };
    std::atomic<std::size_t> stack{0};
    {
        VtlConnection conn(std::make_unique<Probe>(stack));
        EXPECT_THROW(conn.receive(5000), VtlClosedError);
    }
    EXPECT_EQ(stack.load(), VtlConnection::readerStackSize);
}
