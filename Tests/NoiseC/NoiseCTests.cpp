// The primitives under the Noise layer against their published vectors (FIPS 180-4,
// RFC 4231, RFC 8439, RFC 7748) and against OpenSSL on random inputs.
#include "Base/Bytes.h"
#include "NoiseC/NoiseC.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <random>
#include <string>

namespace vantrel {
namespace {

// Spaces, newlines and colons are dropped first, so a vector can be pasted in its printed
// grouping. What remains must be well-formed hex, because the result is unwrapped without a check.
Bytes hex(std::string_view text) {
    std::string clean;
    for (char c : text) {
        if (c != ' ' && c != '\n' && c != ':')
            clean += c;
    }
    return fromHex(clean).value();
}

// The C function gets a bare output pointer and no size, so the buffer must already hold the 32
// bytes of a SHA-256 digest.
Bytes sha(ByteView data) {
    Bytes out(32);
    wifi_auth_sha256(data.data(), data.size(), out.data());
    return out;
}

// Key and data have the same type, so swapping them compiles and only shows up as a wrong MAC.
Bytes hmac(ByteView key, ByteView data) {
    Bytes out(32);
    wifi_auth_hmac(key.data(), key.size(), data.data(), data.size(), out.data());
    return out;
}

// Each byte costs one draw from the generator. With the fixed seeds used below, the data repeats
// from run to run as long as the order of the draws stays the same.
Bytes randomBytes(std::mt19937& rng, std::size_t n) {
    Bytes out(n);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(rng());
    return out;
}

TEST(NoiseCSha256, PublishedVectorsAndOpenSsl) {
    EXPECT_EQ(toHex(sha({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(toHex(sha(view("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // These 56 bytes plus the 0x80 byte and the 8-byte length make 65, one more than a block, so
    // the padding spills into a second block.
    EXPECT_EQ(toHex(sha(view("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    std::mt19937 rng(7);
    // Lengths 0 to 299 pass through every remainder modulo 64 at least four times.
    for (std::size_t n = 0; n < 300; ++n) {
        Bytes data = randomBytes(rng, n);
        Bytes ref(32);
        unsigned int len = 0;
        EVP_Digest(data.data(), data.size(), ref.data(), &len, EVP_sha256(), nullptr);
        // Fed in two uneven pieces, to cross the block boundaries of the incremental form.
        vt_sha256_t st;
        vt_sha256_init(&st);
        // For n = 200 the pieces are 66 and 134 bytes: the first ends 2 bytes into the second
        // block and the second has to carry on from there. For n below 3 the first piece is empty.
        vt_sha256_update(&st, data.data(), n / 3);
        vt_sha256_update(&st, data.data() + n / 3, n - n / 3);
        Bytes mine(32);
        vt_sha256_final(&st, mine.data());
        ASSERT_EQ(mine, ref) << n;
    }
}

TEST(NoiseCHmac, Rfc4231AndOpenSsl) {
    EXPECT_EQ(toHex(hmac(Bytes(20, 0x0b), view("Hi There"))),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    EXPECT_EQ(toHex(hmac(view("Jefe"), view("what do ya want for nothing?"))),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // A key of 131 bytes is longer than the 64-byte block, so HMAC replaces it by its hash. The
    // two keys above are short and are padded with zeros.
    EXPECT_EQ(toHex(hmac(Bytes(131, 0xaa), view("Test Using Larger Than Block-Size Key - Hash Key First"))),
              "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
    std::mt19937 rng(11);
    // 63, 64 and 65 sit around the block size: padded by one byte, used as it is, and hashed down
    // to 32 bytes.
    for (std::size_t keyLen : {0, 1, 32, 63, 64, 65, 200}) {
        Bytes key = randomBytes(rng, keyLen);
        Bytes data = randomBytes(rng, rng() % 200);
        Bytes ref(32);
        unsigned int len = 0;
        HMAC(EVP_sha256(), key.data(), int(key.size()), data.data(), data.size(), ref.data(), &len);
        EXPECT_EQ(hmac(key, data), ref) << keyLen;
    }
}

TEST(NoiseCAead, Rfc8439Example) {
    Bytes key = hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    Bytes nonce = hex("070000004041424344454647");
    Bytes ad = hex("50515253c0c1c2c3c4c5c6c7");
    std::string text = "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
                       "future, sunscreen would be it.";
    // The ciphertext is as long as the text, here 114 bytes or one full ChaCha20 block and 50
    // bytes more. The tag goes into its own 16 bytes and is not appended.
    Bytes cipher(text.size());
    Bytes tag(16);
    vt_aead_seal(key.data(), nonce.data(), ad.data(), ad.size(), view(text).data(), text.size(),
                 cipher.data(), tag.data());
    EXPECT_EQ(cipher, hex("d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d6"
                          "3dbea45e8ca9671282fafb69da92728b1a71de0a9e060b2905d6a5b67ecd3b36"
                          "92ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
                          "3ff4def08e4b7a9de576d26586cec64b6116"));
    EXPECT_EQ(tag, hex("1ae10b594f09e26a7e902ecbd0600691"));

    Bytes plain(text.size());
    ASSERT_EQ(vt_aead_open(key.data(), nonce.data(), ad.data(), ad.size(), cipher.data(), cipher.size(),
                           tag.data(), plain.data()),
              1);
    EXPECT_EQ(toString(plain), text);

    // One changed bit anywhere fails, and nothing is written.
    Bytes untouched(text.size(), 0xee);
    // Pointers let the loop damage the real buffers in place. The second XOR puts the bit back, so
    // each round has exactly one altered input.
    for (Bytes* part : {&cipher, &tag, &ad}) {
        (*part)[3] ^= 0x01;
        Bytes out = untouched;
        EXPECT_EQ(vt_aead_open(key.data(), nonce.data(), ad.data(), ad.size(), cipher.data(), cipher.size(),
                               tag.data(), out.data()),
                  0);
        EXPECT_EQ(out, untouched);
        (*part)[3] ^= 0x01;
    }
}

TEST(NoiseCAead, MatchesOpenSslForEveryShape) {
    std::mt19937 rng(3);
    // 15 to 17 surround the 16-byte Poly1305 block and 63 to 65 the 64-byte ChaCha20 block. 70000
    // bytes take 1094 blocks, so the block counter outgrows one byte.
    for (std::size_t len : {0, 1, 15, 16, 17, 63, 64, 65, 1000, 70000}) {
        for (std::size_t adLen : {0, 1, 16, 32, 37}) {
            Bytes key = randomBytes(rng, 32), nonce = randomBytes(rng, 12);
            Bytes ad = randomBytes(rng, adLen), plain = randomBytes(rng, len);
            Bytes cipher(len), tag(16);
            vt_aead_seal(key.data(), nonce.data(), ad.data(), ad.size(), plain.data(), len, cipher.data(),
                         tag.data());

            EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
            // The 16 spare bytes give OpenSSL a real buffer even for an empty text. They are cut
            // off again before the comparison.
            Bytes ref(len + 16), refTag(16);
            int n = 0;
            ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data()), 1);
            // A null output pointer is what marks the input as additional data, so this has to
            // come before the text.
            if (adLen > 0)
                EVP_EncryptUpdate(ctx, nullptr, &n, ad.data(), int(adLen));
            EVP_EncryptUpdate(ctx, ref.data(), &n, plain.data(), int(len));
            EVP_EncryptFinal_ex(ctx, ref.data() + n, &n);
            // The tag exists only after the final call, and must be read before the context is
            // freed.
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, refTag.data());
            EVP_CIPHER_CTX_free(ctx);
            ref.resize(len);
            ASSERT_EQ(cipher, ref) << len << " " << adLen;
            ASSERT_EQ(tag, refTag) << len << " " << adLen;
        }
    }
}

TEST(NoiseCX25519, Rfc7748Keys) {
    struct Row {
        const char* priv;
        const char* pub;
    } rows[] = {
        {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
         "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"},
        {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
         "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"},
    };
    for (const auto& row : rows) {
        Bytes pub(32);
        // The temporary key lives until the end of this statement, so its pointer holds for the
        // call. X25519 clamps the scalar: the first key's outer bytes 0x77 and 0x2a count as 0x70
        // and 0x6a.
        vt_x25519_public(hex(row.priv).data(), pub.data());
        EXPECT_EQ(toHex(pub), row.pub);
    }
}

} // namespace
} // namespace vantrel
