/*
 * Compares SHA256 with published examples and with OpenSSL as an independent implementation. The
 * one-shot hash is checked first, then the Hasher fed in pieces, then the HMAC built on the hash.
 * Lengths are chosen around the 64-byte block, where padding, buffering and key handling change
 * course. Random input comes from fixed seeds.
 */
#include "Codec/SHA256.h"
#include "CodecTestSupport.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <string>

namespace vantrel {
namespace {

// The output is sized for the 32 bytes of a SHA-256 digest, which OpenSSL writes without checking
// the room; the length it reports isn't used.
Bytes opensslSha256(ByteView data) {
    Bytes out(32);
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sha256(), nullptr);
    return out;
}

Bytes opensslHmac(ByteView key, ByteView data) {
    Bytes out(32);
    unsigned int n = 0;
    HMAC(EVP_sha256(), key.data(), int(key.size()), data.data(), data.size(), out.data(), &n);
    return out;
}

Bytes repeated(std::uint8_t b, std::size_t n) {
    return Bytes(n, b);
}

// The 56-byte message is the interesting one: with the 0x80 byte and the 8-byte length it needs 65
// bytes, one more than a block, so the padding spills into a second block. The million bytes run
// through many blocks.
TEST(SHA256, FipsExamples) {
    EXPECT_EQ(toHex(SHA256::hash({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(toHex(SHA256::hash(view("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(toHex(SHA256::hash(view("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(toHex(SHA256::hash(repeated('a', 1000000))),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Every length around the padding boundaries (55, 56, 63, 64, 65 … bytes) against OpenSSL.
TEST(SHA256, EqualsOpenSslForEveryShortLength) {
    const Bytes data = test::randomBytes(300, 1);
    // The end is inclusive, so the empty input and all 300 bytes are both covered.
    for (std::size_t n = 0; n <= data.size(); ++n) {
        ByteView part = ByteView(data).first(n);
        ASSERT_EQ(SHA256::hash(part), opensslSha256(part)) << n << " bytes";
    }
}

TEST(SHA256, HasherPiecewiseEqualsWhole) {
    const Bytes data = test::randomBytes(100000, 2);
    const Bytes whole = opensslSha256(data);
    // Pieces of 1, 63 and 65 bytes shift against the block, so partial blocks must be carried from
    // one update to the next. Pieces of 64 keep in step with it, and 4097 is 64 blocks plus one
    // byte. The data ends 32 bytes into a block, which leaves a rest for finalize.
    for (std::size_t piece :
         {std::size_t(1), std::size_t(63), std::size_t(64), std::size_t(65), std::size_t(4097)}) {
        SHA256::Hasher hasher;
        for (std::size_t at = 0; at < data.size(); at += piece) {
            hasher.update(ByteView(data).subspan(at, std::min(piece, data.size() - at)));
            hasher.update(ByteView{}); // empty feeds change nothing
        }
        auto digest = hasher.finalize();
        EXPECT_EQ(Bytes(digest.begin(), digest.end()), whole) << "pieces of " << piece;
    }
}

// RFC 4231 test cases 1-4, 6, 7 (case 5 is a truncated output).
TEST(SHA256, HmacRfc4231) {
    // The keys of 4, 20 and 25 bytes are shorter than a block and are padded with zeros. The two
    // of 131 bytes exceed 64, so HMAC replaces them by their hash first.
    struct Case {
        Bytes key;
        Bytes data;
        const char* expected;
    };
    const Case cases[] = {
        {repeated(0x0b, 20), toBytes("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {toBytes("Jefe"), toBytes("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {repeated(0xaa, 20), repeated(0xdd, 50),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {*fromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), repeated(0xcd, 50),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {repeated(0xaa, 131), toBytes("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {repeated(0xaa, 131),
         toBytes("This is a test using a larger than block-size key and a larger than block-size data. The "
                 "key needs "
                 "to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toHex(SHA256::hmac(c.key, c.data)), c.expected);
    }
}

// Keys of every length around the block size (shorter, exactly 64, longer) against OpenSSL.
TEST(SHA256, HmacEqualsOpenSslForKeysAroundTheBlockSize) {
    const Bytes keys = test::randomBytes(200, 3);
    const Bytes message = test::randomBytes(1000, 4);
    // A key of 64 bytes is used as it is, while one of 65 is hashed down to 32 first, so a wrong
    // comparison at the limit would show between these two.
    for (std::size_t n : {0, 1, 32, 63, 64, 65, 128, 200}) {
        ByteView key = ByteView(keys).first(n);
        EXPECT_EQ(SHA256::hmac(key, message), opensslHmac(key, message)) << n << "-byte key";
    }
}

} // namespace
} // namespace vantrel
