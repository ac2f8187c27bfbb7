#include "Codec/Zlib.h"
#include "Codec/ZlibPipe.h"
#include "CodecTestSupport.h"

#include <gtest/gtest.h>
#include <string>

namespace vantrel {
namespace {

// Page-like data: runs and short literals, the same stretches coming back now and then.
Bytes pageLike(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < n) {
        if (rng() % 3 == 0) {
            out.insert(out.end(), 2 + rng() % 200, std::uint8_t(rng() % 2 ? 0xFF : 0x00));
        } else {
            for (int i = 1 + int(rng() % 24); i > 0; --i)
                out.push_back(std::uint8_t(rng()));
        }
    }
    out.resize(n);
    return out;
}

// One pipe, stream after stream into the same array, cut into writes of many sizes: each
// stream is exactly Zlib::compress's, and zlib reads it back.
TEST(ZlibPipe, StreamsAreTheWholeDataCompressedAtOnce) {
    ZlibPipe pipe;
    Bytes out;
    const std::vector<std::size_t> sizes = {0, 1, 70000, 300000, 1500000};
    const std::vector<std::size_t> cuts = {1, 617, ZlibPipe::chunkBytes, 3 * ZlibPipe::chunkBytes + 5};
    for (const std::size_t size : sizes) {
        const Bytes data = pageLike(size, std::uint32_t(size));
        const Bytes expected = Zlib::compress(data);
        for (const std::size_t cut : cuts) {
            if (cut == 1 && size > 300000)
                continue;
            SCOPED_TRACE(std::to_string(size) + " bytes in writes of " + std::to_string(cut));
            pipe.start(out);
            for (std::size_t at = 0; at < data.size(); at += cut)
                pipe.write(ByteView(data).subspan(at, std::min(cut, data.size() - at)));
            pipe.finish();
            ASSERT_EQ(out, expected);
        }
        EXPECT_EQ(test::zlibInflate(out, 15), data);
    }
}

// A stream dropped halfway, whether by `abandon`, a new `start` or the pipe's end, leaves
// the next stream whole, and the pipe never waits on it.
TEST(ZlibPipe, DroppedStreamsLeaveNoTrace) {
    const Bytes data = pageLike(900000, 5);
    const Bytes expected = Zlib::compress(data);
    Bytes out;
    ZlibPipe pipe;
    pipe.abandon(); // no stream: nothing to do
    pipe.start(out);
    pipe.write(ByteView(data).first(500000));
    pipe.abandon();
    pipe.start(out);
    pipe.write(ByteView(data).first(300000));
    pipe.start(out); // drops the last one
    pipe.write(data);
    pipe.finish();
    EXPECT_EQ(out, expected);

    Bytes left;
    {
        ZlibPipe ending;
        ending.start(left);
        ending.write(data);
    }
}

} // namespace
} // namespace vantrel
