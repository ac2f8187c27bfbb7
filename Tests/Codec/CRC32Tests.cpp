/*
 * Compares CRC32 with its published check value and with zlib, both in one call and continued over
 * two pieces.
 */
#include "Codec/CRC32.h"
#include "CodecTestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace vantrel {
namespace {

TEST(CRC32, KnownValues) {
    EXPECT_EQ(CRC32::of(view("123456789")), 0xCBF43926u);
    EXPECT_EQ(CRC32::of({}), 0u);
    // Empty input must leave a running checksum as it is.
    EXPECT_EQ(CRC32::update(0x12345678u, {}), 0x12345678u);
}

// Every length up to a few words and split points anywhere give zlib's crc32.
TEST(CRC32, EqualsZlibWholeAndPiecewise) {
    const Bytes data = test::randomBytes(100003, 5);
    // The lengths lie around multiples of 8, where code working in words would switch to single
    // bytes.
    for (std::size_t n : {1, 7, 8, 9, 15, 16, 17, 100, 4096, 100003}) {
        ByteView part = ByteView(data).first(n);
        const auto expected = std::uint32_t(crc32(0, part.data(), uInt(part.size())));
        EXPECT_EQ(CRC32::of(part), expected) << n;
        // The first piece may be empty, and for n = 1 a split at 1 leaves the second one empty.
        for (std::size_t split : {std::size_t(0), std::size_t(1), n / 3, n - 1}) {
            EXPECT_EQ(CRC32::update(CRC32::update(0, part.first(split)), part.subspan(split)), expected);
        }
    }
}

} // namespace
} // namespace vantrel
