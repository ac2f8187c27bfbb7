// The printer protocol's byte stream over a scripted USB pipe.
#include "ScriptedUsbPipe.h"
#include "Support/ErrorText.h"
#include "Usb/UsbPipeStream.h"
#include "Usb/VtlUsb.h"

#include <future>
#include <gtest/gtest.h>
#include <thread>

using namespace vantrel;
using namespace vantrel::test;

namespace {

using In = ScriptedUsbPipe::In;

Bytes bytes(std::size_t n, std::uint8_t v = 7) {
    return Bytes(n, v);
}

// A stream over a pipe with nothing stale on it.
struct Opened {
    // The test keeps its own reference, so it can script the pipe and look at its records after
    // the stream has been given it.
    std::shared_ptr<ScriptedUsbPipe> pipe = std::make_shared<ScriptedUsbPipe>();
    std::unique_ptr<UsbPipeStream> stream;
    Opened() {
        // Opening drains the pipe until a read brings nothing. The scripted time-out is that
        // answer at once; with an empty script the drain read would wait out its 100 ms in every
        // test.
        pipe->push(In::timeout());
        stream = UsbPipeStream::open(pipe);
        // The drain's read is forgotten, so tests count only the reads they cause themselves.
        pipe->inCalls.clear();
    }
};

} // namespace

TEST(UsbPipeStream, ZeroLengthPacketAfterAWholeNumberOfPackets) {
    EXPECT_FALSE(VtlUsb::needsZlp(0));
    struct Row {
        std::size_t len;
        std::vector<std::size_t> sent;
    };
    // The packet size is 64 here. 128 bytes are two full packets, so an empty write follows to
    // mark the end; 65 bytes end in a packet of one byte, which marks it already. Nothing to write
    // means no transfer, not even the empty one.
    const Row rows[] = {{64, {64, 0}}, {128, {128, 0}}, {63, {63}}, {65, {65}}, {0, {}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.len);
        Opened s;
        s.stream->write(bytes(row.len));
        ASSERT_EQ(s.pipe->outs.size(), row.sent.size());
        for (std::size_t i = 0; i < row.sent.size(); ++i) {
            EXPECT_EQ(s.pipe->outs[i].size(), row.sent[i]);
            EXPECT_EQ(s.pipe->outTimeouts[i], 60000);
        }
    }
    Opened s;
    s.stream->setWriteTimeoutMs(2500);
    s.stream->write(bytes(64));
    // Two entries for one write: the 64 bytes and the zero-length packet each get the new
    // time-out.
    EXPECT_EQ(s.pipe->outTimeouts, (std::vector<int>{2500, 2500}));
}

TEST(UsbPipeStream, OpenAnnouncesTheStreamAndDrainsStaleInput) {
    struct Row {
        const char* what;
        std::vector<In> stale;
        bool endless;
        std::size_t reads;
    };
    // The reads count includes the one that ends the drain: two chunks and a time-out make 3. In
    // the third row the last chunk is never asked for, as the empty one before it already ended
    // the drain.
    const Row rows[] = {
        {"nothing stale", {In::timeout()}, false, 1},
        {"two stale chunks", {In::data(bytes(5)), In::data(bytes(3)), In::timeout()}, false, 3},
        {"an empty read ends the drain", {In::data(bytes(5)), In::data({}), In::data(bytes(2))}, false, 2},
        {"endless input stops after 64 reads", {}, true, 64},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto pipe = std::make_shared<ScriptedUsbPipe>();
        for (const auto& in : row.stale)
            pipe->push(in);
        pipe->endless = row.endless;
        auto stream = UsbPipeStream::open(pipe);
        EXPECT_EQ(pipe->controls, (std::vector<ScriptedUsbPipe::Control>{{0x21, 0, 0}}));
        ASSERT_EQ(pipe->inCalls.size(), row.reads);
        // With 64 reads of at most 100 ms each, a printer that keeps sending can hold up the
        // opening for 6.4 s at the longest.
        for (const auto& call : pipe->inCalls)
            EXPECT_EQ(call, std::make_pair(4096, 100));
        EXPECT_EQ(stream->writeTimeoutMs(), 60000);
    }
}

TEST(UsbPipeStream, OpenFailsWithThePipesError) {
    auto refused = std::make_shared<ScriptedUsbPipe>();
    refused->controlError = "USB request 0x21 to printer VT1 failed";
    EXPECT_EQ(test::errorText([&] { UsbPipeStream::open(refused); }),
              "USB request 0x21 to printer VT1 failed");
    // The control request goes out before the drain, so a refusal leaves the pipe unread.
    EXPECT_TRUE(refused->inCalls.empty());

    auto failing = std::make_shared<ScriptedUsbPipe>();
    failing->push(In::fail("USB read from printer VT1 failed"));
    EXPECT_EQ(test::errorText([&] { UsbPipeStream::open(failing); }), "USB read from printer VT1 failed");
}

TEST(UsbPipeStream, HandsOutAChunkInPiecesWithoutAskingThePipeAgain) {
    Opened s;
    std::uint8_t buf[16];
    // A read of no bytes answers 0 without touching the pipe, which would have recorded the call.
    EXPECT_EQ(s.stream->read(buf, 0), 0u);
    EXPECT_TRUE(s.pipe->inCalls.empty());
    s.pipe->push(In::timeout()); // the read asks again
    s.pipe->push(In::data({}));  // so it does after an empty chunk
    Bytes ten{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    s.pipe->push(In::data(ten));
    Bytes got;
    // Ten bytes asked for by fours come as 4, 4 and 2: the last read hands out the rest of the
    // chunk rather than waiting to fill the buffer.
    for (std::size_t want : {4u, 4u, 2u}) {
        ASSERT_EQ(s.stream->read(buf, 4), want);
        got.insert(got.end(), buf, buf + want);
    }
    EXPECT_EQ(got, ten);
    // All three calls belong to the first read: the time-out, the empty chunk and the ten bytes.
    // The other two reads were served from what the stream had kept.
    EXPECT_EQ(s.pipe->inCalls.size(), 3u);
    EXPECT_EQ(s.pipe->inCalls[0], std::make_pair(16384, 500));
}

TEST(UsbPipeStream, PipeErrorsPassThroughUnchanged) {
    Opened s;
    s.pipe->push(In::fail("USB read from printer VT1 failed"));
    std::uint8_t buf[4];
    EXPECT_EQ(test::errorText([&] { s.stream->read(buf, 4); }), "USB read from printer VT1 failed");
    s.pipe->outError = "USB write to printer VT1 timed out after 60 s";
    EXPECT_EQ(test::errorText([&] { s.stream->write(bytes(3)); }),
              "USB write to printer VT1 timed out after 60 s");
}

TEST(UsbPipeStream, AfterCloseWritesFailAndReadsEnd) {
    Opened s;
    s.stream->close();
    s.stream->close();
    EXPECT_EQ(s.pipe->closes, 1);
    // The scripted bulkOut does not look at its closed flag, so this error is the stream's own.
    EXPECT_EQ(test::errorText([&] { s.stream->write(bytes(3)); }), "the USB connection is closed");
    std::uint8_t buf[4];
    // The pipe's bulkIn would throw once closed; the 0 shows that the stream reports the end
    // without asking it.
    EXPECT_EQ(s.stream->read(buf, 4), 0u);
    EXPECT_TRUE(s.pipe->outs.empty());
}

TEST(UsbPipeStream, CloseEndsABlockedReadAtOnce) {
    Opened s;
    auto reader = std::async(std::launch::async, [&] {
        std::uint8_t buf[4];
        return test::errorText([&] { s.stream->read(buf, 4); });
    });
    // Close only once the read waits on the pipe: a close before it would only make the read end.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        {
            // bulkIn records the call and gives up the mutex only when it starts to wait. Seeing
            // the record under the same mutex therefore means that the reader has got as far as
            // that wait.
            std::lock_guard lock(s.pipe->mutex);
            if (!s.pipe->inCalls.empty())
                break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the read never reached the pipe";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(reader.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    s.stream->close();
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // A read caught inside the pipe gets the pipe's error, unlike a read begun after the close,
    // which just ends.
    EXPECT_EQ(reader.get(), "the USB connection is closed");
}
