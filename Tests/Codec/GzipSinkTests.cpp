/*
 * Drives a GzipSink into an in-memory sink and looks at the bytes and flushes that arrive below
 * it. The header goes down on construction, the compressed data and trailer by finish, and release
 * ends the work without a trailer, so a later finish adds nothing.
 */
#include "Codec/ByteBuffer.h"
#include "Codec/GzipSink.h"
#include "CodecTestSupport.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

// A ten-byte header, then 03 00 as an empty final deflate block, then the CRC and the length, both
// zero for no data.
const Bytes emptyMember = {0x1F, 0x8B, 0x08, 0x00, 0, 0, 0, 0, 0x00, 0xFF,
                           0x03, 0x00, 0,    0,    0, 0, 0, 0, 0,    0};

TEST(GzipSink, EmptyMember) {
    ByteBuffer down;
    GzipSink gzip(down);
    EXPECT_EQ(down.bytes.size(), 10u) << "the header is written at once";
    gzip.finish();
    EXPECT_EQ(down.bytes, emptyMember);
    gzip.finish();
    EXPECT_EQ(down.bytes, emptyMember) << "a second finish writes nothing";
}

TEST(GzipSink, MemberInflatesWithZlibAfterFlushes) {
    const Bytes data = test::randomBytes(150000, 6);
    test::RecordingSink down;
    GzipSink gzip(down);
    gzip.write(ByteView(data).first(1000));
    gzip.flush();
    EXPECT_EQ(down.flushes, 1);
    gzip.write(ByteView(data).subspan(1000));
    gzip.finish();
    EXPECT_EQ(down.flushes, 2);
    // The 31 is zlib's 15 window bits plus 16, which makes it expect a gzip wrapper and check its
    // trailer.
    EXPECT_EQ(test::zlibInflate(down.all(), 31), data);
}

TEST(GzipSink, ReleaseLeavesTheMemberOpen) {
    ByteBuffer down;
    GzipSink gzip(down);
    gzip.write(view("abandoned"));
    gzip.release();
    gzip.finish();
    gzip.flush(); // only flushes down
    EXPECT_EQ(down.bytes.size(), 10u);
}

} // namespace
} // namespace vantrel
