/*
 * Tests the detached signature check at three levels: real signatures through the default
 * verifier, the length checks in front of it through a replaced one, and the public key read from
 * the configuration. The verifier and the configuration are shared by the whole process, so the
 * fixture puts the verifier back and the configuration test clears its variable and reloads at the
 * end.
 */
#include "Base/Config.h"
#include "Codec/ReleaseSignature.h"
#include "Support/ReleaseKeys.h"
#include "Support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sodium.h>

namespace vantrel {
namespace {

using KeyPair = test::ReleaseKeys;

// Restores the default verifier after each test.
class ReleaseSignatureHook : public ::testing::Test {
protected:
    void SetUp() override { saved = ReleaseSignature::ed25519(); }
    // The replacements below capture local variables of their test by reference, so one left
    // installed would refer to variables that are gone.
    void TearDown() override { ReleaseSignature::setEd25519(saved); }
    ReleaseSignature::Verifier saved;
};

TEST_F(ReleaseSignatureHook, DefaultVerifierAcceptsOnlyTheSignedMessageUnderAValidKey) {
    const KeyPair keys;
    const Bytes manifest = toBytes(R"({"version":"2.4.1","sha256":"00ff"})");
    const Bytes sig = keys.sign(manifest);
    EXPECT_TRUE(ReleaseSignature::verifyDetached(manifest, sig, keys.publicKey));

    Bytes changed = manifest;
    // The flipped bit keeps the length the same, so the refusal has to come from the signature and
    // not from a length check.
    changed[5] ^= 0x01;
    EXPECT_FALSE(ReleaseSignature::verifyDetached(changed, sig, keys.publicKey));
    Bytes badSig = sig;
    badSig[10] ^= 0x80;
    EXPECT_FALSE(ReleaseSignature::verifyDetached(manifest, badSig, keys.publicKey));
    EXPECT_FALSE(ReleaseSignature::verifyDetached(manifest, sig, KeyPair().publicKey)) << "another key";
    // Keys that are no point of the curve, or of small order, give false rather than an error.
    EXPECT_FALSE(ReleaseSignature::verifyDetached(manifest, sig, Bytes(32, 0x00)));
    EXPECT_FALSE(ReleaseSignature::verifyDetached(manifest, sig, Bytes(32, 0xFF)));
}

TEST_F(ReleaseSignatureHook, WrongLengthsNeverReachTheVerifier) {
    int calls = 0;
    // This verifier accepts whatever it gets, so a false result can come only from the checks made
    // before it is called.
    ReleaseSignature::setEd25519([&](ByteView, ByteView, ByteView) {
        ++calls;
        return true;
    });
    const Bytes message = toBytes("m");
    struct Case {
        std::size_t signature;
        std::size_t key;
        bool expected;
    };
    const Case cases[] = {{63, 32, false}, {65, 32, false}, {64, 31, false},
                          {64, 33, false}, {0, 0, false},   {64, 32, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(ReleaseSignature::verifyDetached(message, Bytes(c.signature), Bytes(c.key)), c.expected)
            << c.signature << "-byte signature, " << c.key << "-byte key";
    }
    // Of the six cases just the last, with 64 and 32 bytes, may get through to the verifier.
    EXPECT_EQ(calls, 1);
}

TEST_F(ReleaseSignatureHook, VerifierGetsItsArgumentsInOrderAndCanBeRemoved) {
    const KeyPair keys;
    const Bytes message = toBytes("release");
    const Bytes sig = keys.sign(message);
    // Message, signature and key differ in content, so swapped arguments would make a comparison
    // fail.
    ReleaseSignature::setEd25519([&](ByteView m, ByteView s, ByteView k) {
        return Bytes(m.begin(), m.end()) == message && Bytes(s.begin(), s.end()) == sig &&
               Bytes(k.begin(), k.end()) == keys.publicKey;
    });
    EXPECT_TRUE(ReleaseSignature::verifyDetached(message, sig, keys.publicKey));
    // The same input passed a moment ago; with no verifier set the check must refuse it rather
    // than accept or crash.
    ReleaseSignature::setEd25519(nullptr);
    EXPECT_FALSE(ReleaseSignature::verifyDetached(message, sig, keys.publicKey));
}

TEST(ReleaseSignature, PublicKeyComesFromTheConfiguration) {
    const test::TempDir dir;
    const std::filesystem::path path = dir / "config.json";
    // The path has to be set before reload, which is what makes the new file take effect. The same
    // holds after the file is rewritten below.
    setenv(Config::pathVariable, path.c_str(), 1);

    const KeyPair keys;
    std::ofstream(path) << R"({"releasePublicKey": ")" << toHex(keys.publicKey) << R"("})";
    Config::reload();
    EXPECT_EQ(ReleaseSignature::publicKey(), keys.publicKey);
    const Bytes message = toBytes("doors");
    EXPECT_TRUE(ReleaseSignature::verifyDetached(message, keys.sign(message), ReleaseSignature::publicKey()));

    // These four digits are valid hex but give 2 bytes instead of 32, so the key must come out
    // empty and not short.
    std::ofstream(path) << R"({"releasePublicKey": "abcd"})";
    Config::reload();
    EXPECT_TRUE(ReleaseSignature::publicKey().empty()) << "a malformed key is no key: nothing verifies";

    unsetenv(Config::pathVariable);
    Config::reload();
}

} // namespace
} // namespace vantrel
