// The remote channel over a pipe of our own, with the printer's end of the
// handshake played by the responder role: each handshake outcome, close codes,
// pieces of 65,520 bytes, messages that do not open, and the writer's stall rule.
#include "FakeRelayPipe.h"
#include "Remote/RemoteStream.h"
#include "Runtime/ClockOverride.h"
#include "Runtime/ManualClock.h"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <utility>

namespace vantrel {
namespace {

using namespace test::fake;

// The handshake runs inside this call, so a test has to arrange the printer's answer or a close on
// the pipe first; otherwise the call lasts until `timeoutMs` and throws.
RemoteStream::Opened openOn(const std::shared_ptr<FakePipe>& pipe,
                            std::optional<ByteView> code = std::nullopt, std::int64_t timeoutMs = 5000) {
    return RemoteStream::open(pipe, printerId, Noise::publicKey(printerStatic), me(), RemoteKind::mac,
                              "Laptop", code, timeoutMs);
}

TEST(RemoteStream, OpenWelcomeGivesTheStreamAndCarriesTheHello) {
    auto pipe = std::make_shared<FakePipe>();
    Printer printer;
    printer.answer(*pipe, welcomeBytes(RemoteVerdict::ok));
    auto opened = openOn(pipe);
    EXPECT_EQ(opened.welcome.verdict, RemoteVerdict::ok);
    EXPECT_EQ(opened.welcome.serial, "SN1");
    EXPECT_EQ(opened.welcome.now, 1);
    // The last argument is empty because `openOn` got no code: a device that has already joined
    // sends none in its hello.
    EXPECT_EQ(printer.hello, RemoteWire::hello(RemoteKind::mac, "Laptop", std::nullopt));
    // A successful open leaves the pipe running for the stream; every failed one in the tests
    // below must abort it.
    EXPECT_FALSE(pipe->aborted);

    // Bytes both ways; empty messages give nothing and the reader keeps reading.
    opened.stream->write(Bytes{1, 2, 3});
    // `sent` still holds the handshake message too, so the piece just written is the last entry.
    EXPECT_EQ(printer.transport->rx->open(pipe->sent.back()), (Bytes{1, 2, 3}));
    // The empty message goes in first: a read that returned 0 for it would look like the end of
    // the stream.
    pipe->events.put(WsEvent::message(printer.transport->tx->seal(Bytes{})));
    pipe->events.put(WsEvent::message(printer.transport->tx->seal(Bytes{7, 8, 9})));
    // The buffer is smaller than the three-byte message on purpose: the first read takes 7 and 8,
    // and the stream must keep 9 for the second, which returns 1 without waiting to fill the
    // buffer.
    std::uint8_t buf[2];
    EXPECT_EQ(opened.stream->read(buf, 2), 2u);
    EXPECT_EQ(buf[1], 8);
    EXPECT_EQ(opened.stream->read(buf, 2), 1u);
    EXPECT_EQ(buf[0], 9);
}

// Each case sets up the far end, tries to open, and compares the error's exact type and text. The
// same close code can mean different things: 4403 is the printer's refusal only when an invitation
// code was sent.
TEST(RemoteStream, HandshakeOutcomes) {
    const Bytes code(16, 5);
    struct Case {
        const char* what;
        std::function<void(FakePipe&, Printer&)> far;
        bool withCode;
        std::string type, text;
    };
    // The returned lambda keeps `error` as a bare pointer, which is enough for the string literals
    // passed here. Without a text the event carries no exception at all.
    auto closeWith = [](std::optional<int> c, const char* error = nullptr) {
        return [c, error](FakePipe& p, Printer&) {
            p.events.put(
                WsEvent::closed(c, error ? std::make_exception_ptr(TransportError(error)) : nullptr));
        };
    };
    // Here the printer itself answers, so the refusal arrives as a verdict in the welcome and not
    // as a close code.
    auto welcomed = [](RemoteVerdict v) {
        return [v](FakePipe& p, Printer& pr) { pr.answer(p, welcomeBytes(v)); };
    };
    const Case cases[] = {
        {"4403 with a code", closeWith(4403), true, "RemoteRefusedError",
         "The printer refused this device (BadInvite)"},
        // Without an invitation the relay cannot speak for the printer: a lost link.
        {"4403 without", closeWith(4403), false, "TransportError", "The relay closed the channel (4403)"},
        {"4429", closeWith(4429), false, "RemoteBusyError",
         "The printer is busy with other devices - try again in a moment"},
        {"4404", closeWith(4404), false, "RemoteOfflineError",
         "The printer is off or has no Internet - nothing was sent"},
        {"no code", closeWith(std::nullopt, "closed here"), false, "TransportError",
         "The relay closed the channel (no code: closed here)"},
        {"other code", closeWith(1011), false, "TransportError", "The relay closed the channel (1011)"},
        {"refused upgrade",
         [](FakePipe& p, Printer&) {
             // A refused upgrade arrives as a close with no code and the HTTP error as its cause.
             // Open must let that error through with its own type instead of wrapping it in the
             // "closed the channel" text.
             p.events.put(WsEvent::closed(std::nullopt, std::make_exception_ptr(WsRefusedError(502))));
         },
         false, "WsRefusedError", "the door answered HTTP 502"},
        {"expired welcome", welcomed(RemoteVerdict::expired), false, "RemoteRefusedError",
         "The printer refused this device (Expired)"},
        {"not a welcome",
         [](FakePipe& p, Printer& pr) {
             // The printer's own end sends these two bytes, but they are too short to be a
             // welcome. The caller sees the same text as for an answer made with other keys.
             pr.answer(p, Bytes{0, 1});
         },
         false, "TransportError", "The answer did not come from this printer"},
        {"another printer's answer",
         [](FakePipe& p, Printer&) { p.events.put(WsEvent::message(Bytes(48 + 16, 1))); }, false,
         "TransportError", "The answer did not come from this printer"},
    };
    for (const auto& c : cases) {
        auto pipe = std::make_shared<FakePipe>();
        Printer printer;
        // The far end acts before the open, since `openOn` blocks this thread and nobody else
        // would feed the pipe.
        c.far(*pipe, printer);
        try {
            // The view points into `code`, which is declared outside the loop and so outlives the
            // call.
            openOn(pipe, c.withCode ? std::optional<ByteView>(code) : std::nullopt);
            ADD_FAILURE() << c.what << ": opened";
        } catch (const Error& e) {
            // Catching the base class lets one handler serve all cases; the type name then tells a
            // busy printer from an offline one or a lost link.
            EXPECT_EQ(e.typeName(), c.type) << c.what;
            EXPECT_EQ(e.description(), c.text) << c.what;
            if (auto* refused = dynamic_cast<const WsRefusedError*>(&e)) {
                EXPECT_EQ(refused->status(), 502);
            }
        }
        EXPECT_TRUE(pipe->aborted) << c.what;
    }
}

// Nothing is put on the pipe and no manual clock is installed, so the 30 ms limit really has to
// run out.
TEST(RemoteStream, NoAnswerInTimeAbortsThePipe) {
    auto pipe = std::make_shared<FakePipe>();
    try {
        openOn(pipe, std::nullopt, 30);
        ADD_FAILURE();
    } catch (const TransportError& e) {
        EXPECT_STREQ(e.what(), "The printer did not answer through the relay in time");
    }
    EXPECT_TRUE(pipe->aborted);
}

// An admitted channel with both ends at hand: tests write through `stream` and open the result
// with `printer`, or seal with `printer` and read from `stream`. The members are built in order,
// so the pipe and the printer exist before the constructor body arranges the answer and opens.
struct OpenChannel {
    std::shared_ptr<FakePipe> pipe = std::make_shared<FakePipe>();
    Printer printer;
    std::shared_ptr<RemoteStream> stream;
    OpenChannel() {
        printer.answer(*pipe, welcomeBytes(RemoteVerdict::joined));
        stream = openOn(pipe).stream;
        // Drops the handshake message, so that `sent` holds only what the test itself writes.
        pipe->sent.clear();
    }
};

TEST(RemoteStream, WritesAreCutIntoPiecesOf65520Bytes) {
    // Sealing adds 16 bytes to each piece: 65520 becomes 65536, and the one byte left over from
    // 65521 becomes 17. An empty write sends no message at all.
    for (auto [size, pieces] : {std::pair<std::size_t, std::vector<std::size_t>>{0, {}},
                                {65520, {65536}},
                                {65521, {65536, 17}},
                                {3 * 65520 + 1, {65536, 65536, 65536, 17}}}) {
        OpenChannel ch;
        Bytes data(size);
        // The pattern repeats every 256 bytes, and 65520 leaves 240 over, so the second piece
        // starts with 240 * 7 = 144 (mod 256) and not 0. Swapped or repeated pieces would
        // therefore show in the comparison.
        for (std::size_t i = 0; i < size; ++i)
            data[i] = std::uint8_t(i * 7);
        ch.stream->write(data);
        std::vector<std::size_t> got;
        Bytes joined;
        for (auto& m : ch.pipe->sent) {
            got.push_back(m.size());
            // Messages must be opened in the order they were sent, as the cipher's counter moves
            // on with each one.
            auto plain = ch.printer.transport->rx->open(m);
            joined.insert(joined.end(), plain->begin(), plain->end());
        }
        EXPECT_EQ(got, pieces) << size;
        EXPECT_EQ(joined, data);
    }
}

TEST(RemoteStream, ForgedShortOrReplayedMessagesFailTheRead) {
    OpenChannel ch;
    const Bytes good = ch.printer.transport->tx->seal(Bytes{1});
    // Three ways to fail: 15 bytes cannot even hold the 16-byte tag, 40 bytes have room for it but
    // do not authenticate, and `good` is genuine but its place in the order is used up by the read
    // below.
    const Bytes bad[] = {Bytes(15, 0), Bytes(40, 9), good};
    std::uint8_t buf[4];
    ch.pipe->events.put(WsEvent::message(good));
    EXPECT_EQ(ch.stream->read(buf, 4), 1u);
    for (const auto& m : bad) {
        ch.pipe->events.put(WsEvent::message(m));
        try {
            ch.stream->read(buf, 4);
            ADD_FAILURE() << m.size();
        } catch (const TransportError& e) {
            EXPECT_STREQ(e.what(), "A message on the channel did not open (forged or out of order)");
        }
    }
}

TEST(RemoteStream, CloseCodeEndsTheStreamForGood) {
    OpenChannel ch;
    ch.pipe->events.put(WsEvent::closed(4404));
    std::uint8_t buf[4];
    EXPECT_EQ(ch.stream->read(buf, 4), 0u);
    // No second event was queued: the stream must remember that it ended instead of waiting on the
    // pipe again.
    EXPECT_EQ(ch.stream->read(buf, 4), 0u);
    EXPECT_EQ(ch.stream->closeCode(), 4404);
    try {
        ch.stream->write(Bytes{1});
        ADD_FAILURE();
    } catch (const TransportError& e) {
        EXPECT_STREQ(e.what(), "The channel to the printer was lost");
    }
}

// The close may come before the read starts or while it waits; both orders must give 0, so the
// test needs no synchronisation.
TEST(RemoteStream, CloseFromAnotherThreadEndsABlockedRead) {
    OpenChannel ch;
    std::thread closer([&] { ch.stream->close(); });
    std::uint8_t buf[4];
    EXPECT_EQ(ch.stream->read(buf, 4), 0u);
    closer.join();
}

// The writer over the high-water mark: waits while the queue shrinks now and then,
// fails once it has not shrunk for longer than the stall limit.
TEST(RemoteStream, StallRule) {
    auto clock = std::make_shared<ManualClock>();
    ClockOverride over(clock);
    OpenChannel ch;
    // High water of 1000 bytes, stall limit of 500 ms. The 5000 bytes queued below are over the
    // mark, so even a one-byte write has to wait.
    ch.stream->setLimits(1000, 500);
    ch.pipe->queuedBytes = 5000;
    std::atomic<bool> done{false};
    std::string error;
    std::thread writer([&] {
        try {
            ch.stream->write(Bytes{1});
        } catch (const std::exception& e) {
            error = e.what();
        }
        done = true;
    });
    // Shrinking by one byte every 400 ms keeps it waiting for 4 s of clock time.
    for (int step = 0; step < 400 && !done; ++step) {
        clock->advance(10);
        // Steps 39, 79 and so on up to 399 each take one byte: ten shrinks, 400 ms apart and so
        // within the 500 ms limit. The queue only falls to 4990, far above the mark.
        if (step % 40 == 39)
            --ch.pipe->queuedBytes;
        std::this_thread::yield();
    }
    // After 4000 ms the writer still waits, so the limit counts from the last shrink and not from
    // the start of the write.
    EXPECT_FALSE(done);
    while (!done) {
        clock->advance(10);
        std::this_thread::yield();
    }
    writer.join();
    EXPECT_EQ(error, "The channel to the printer stopped moving");
    // The piece that could not be queued is not sent late or in part.
    EXPECT_TRUE(ch.pipe->sent.empty());
    // The last shrink came at 4000 ms, so giving up before 4500 would mean the limit was cut
    // short.
    EXPECT_GE(clock->monotonicMs(), 4000 + 500);
}

TEST(RemoteStream, WriterGoesOnOnceTheQueueDrains) {
    auto clock = std::make_shared<ManualClock>();
    ClockOverride over(clock);
    OpenChannel ch;
    ch.stream->setLimits(1000, 500);
    ch.pipe->queuedBytes = 5000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        ch.stream->write(Bytes{1});
        done = true;
    });
    clock->advance(100);
    // Exactly the high-water mark, not below it: the writer must already go on at 1000.
    ch.pipe->queuedBytes = 1000;
    while (!done) {
        clock->advance(10);
        std::this_thread::yield();
    }
    writer.join();
    EXPECT_EQ(ch.pipe->sent.size(), 1u);
}

} // namespace
} // namespace vantrel
