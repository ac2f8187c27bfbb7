/*
 * Checks detached-signature verification through a replaceable verifier function, and the reading
 * of the public key from the configuration. Real keys and signatures made with libsodium exercise
 * the default verifier, while lambdas that count or compare show what reaches it. Verifier and
 * configuration outlive a single test, so the tests that change them put them back: the fixture in
 * TearDown, the configuration test with a last reload.
 */
#include "Base/Config.h"
#include "Codec/FwManifest.h"
#include "Support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sodium.h>

namespace vantrel {
namespace {

struct KeyPair {
    Bytes publicKey = Bytes(crypto_sign_PUBLICKEYBYTES);
    Bytes secretKey = Bytes(crypto_sign_SECRETKEYBYTES);
    // sodium_init returns 1 when the library is already initialised, so several pairs can be made;
    // only a negative result is a failure.
    KeyPair() {
        if (sodium_init() < 0)
            throw std::runtime_error("sodium_init");
        crypto_sign_keypair(publicKey.data(), secretKey.data());
    }
    Bytes sign(ByteView message) const {
        Bytes sig(crypto_sign_BYTES);
        crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), secretKey.data());
        return sig;
    }
};

// Restores the default verifier after each test.
class FwManifestHook : public ::testing::Test {
protected:
    void SetUp() override { saved = FwManifest::ed25519(); }
    void TearDown() override { FwManifest::setEd25519(saved); }
    FwManifest::Verifier saved;
};

TEST_F(FwManifestHook, DefaultVerifierAcceptsOnlyTheSignedMessageUnderAValidKey) {
    const KeyPair keys;
    const Bytes manifest = toBytes(R"({"version":"2.4.1","sha256":"00ff"})");
    const Bytes sig = keys.sign(manifest);
    EXPECT_TRUE(FwManifest::verifyDetached(manifest, sig, keys.publicKey));

    Bytes changed = manifest;
    // One flipped bit, here or in the signature below, must be enough to make verification fail.
    changed[5] ^= 0x01;
    EXPECT_FALSE(FwManifest::verifyDetached(changed, sig, keys.publicKey));
    Bytes badSig = sig;
    badSig[10] ^= 0x80;
    EXPECT_FALSE(FwManifest::verifyDetached(manifest, badSig, keys.publicKey));
    EXPECT_FALSE(FwManifest::verifyDetached(manifest, sig, KeyPair().publicKey)) << "another key";
    // Keys that are no point of the curve, or of small order, give false rather than an error.
    EXPECT_FALSE(FwManifest::verifyDetached(manifest, sig, Bytes(32, 0x00)));
    EXPECT_FALSE(FwManifest::verifyDetached(manifest, sig, Bytes(32, 0xFF)));
}

TEST_F(FwManifestHook, WrongLengthsNeverReachTheVerifier) {
    int calls = 0;
    FwManifest::setEd25519([&](ByteView, ByteView, ByteView) {
        ++calls;
        return true;
    });
    const Bytes message = toBytes("m");
    struct Case {
        std::size_t signature;
        std::size_t key;
        bool expected;
    };
    // Only a 64-byte signature with a 32-byte key gets through, although the lambda accepts
    // anything; the count of 1 below shows that the other five cases stopped earlier.
    const Case cases[] = {{63, 32, false}, {65, 32, false}, {64, 31, false},
                          {64, 33, false}, {0, 0, false},   {64, 32, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(FwManifest::verifyDetached(message, Bytes(c.signature), Bytes(c.key)), c.expected)
            << c.signature << "-byte signature, " << c.key << "-byte key";
    }
    EXPECT_EQ(calls, 1);
}

TEST_F(FwManifestHook, VerifierGetsItsArgumentsInOrderAndCanBeRemoved) {
    const KeyPair keys;
    const Bytes message = toBytes("release");
    const Bytes sig = keys.sign(message);
    FwManifest::setEd25519([&](ByteView m, ByteView s, ByteView k) {
        return Bytes(m.begin(), m.end()) == message && Bytes(s.begin(), s.end()) == sig &&
               Bytes(k.begin(), k.end()) == keys.publicKey;
    });
    EXPECT_TRUE(FwManifest::verifyDetached(message, sig, keys.publicKey));
    // With no verifier set, even the signature accepted just above must give false.
    FwManifest::setEd25519(nullptr);
    EXPECT_FALSE(FwManifest::verifyDetached(message, sig, keys.publicKey));
}

TEST(FwManifest, PublicKeyComesFromTheConfiguration) {
    const test::TempDir dir;
    const std::filesystem::path path = dir / "config.json";
    setenv(Config::pathVariable, path.c_str(), 1);

    const KeyPair keys;
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before reload() runs.
    std::ofstream(path) << R"({"releasePublicKey": ")" << toHex(keys.publicKey) << R"("})";
    Config::reload();
    EXPECT_EQ(FwManifest::publicKey(), keys.publicKey);
    const Bytes message = toBytes("doors");
    EXPECT_TRUE(FwManifest::verifyDetached(message, keys.sign(message), FwManifest::publicKey()));

    std::ofstream(path) << R"({"releasePublicKey": "abcd"})";
    Config::reload();
    EXPECT_TRUE(FwManifest::publicKey().empty()) << "a malformed key is no key: nothing verifies";

    // Without the unset and reload, later tests in the same process would still see this test's
    // configuration.
    unsetenv(Config::pathVariable);
    Config::reload();
}

} // namespace
} // namespace vantrel
