// Signatures made by OpenSSL and by Python's cryptography verify with our check.
#include "Codec/ReleaseSignature.h"
#include "Support/TempDir.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// A file that can't be opened reads as empty, so the size checks in the tests also catch a missing
// output.
Bytes readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Signers : public ::testing::Test {
protected:
    // The command runs inside the temporary directory, so plain file names suffice. The && keeps
    // it from running elsewhere if cd fails, and the result is then not zero.
    int sh(const std::string& command) {
        return std::system(("cd '" + dir.path().string() + "' && " + command).c_str());
    }
    test::TempDir dir;
};

TEST_F(Signers, OpenSslEd25519SignaturesVerify) {
    const std::string manifest = R"({"product":"VT-24","version":"3.1.0","sha256":"9f86d08"})";
    std::ofstream(dir / "manifest.json", std::ios::binary) << manifest;
    ASSERT_EQ(sh("openssl genpkey -algorithm ed25519 -out key.pem 2>/dev/null"), 0);
    ASSERT_EQ(sh("openssl pkey -in key.pem -pubout -outform DER -out pub.der"), 0);
    // Ed25519 signs the message itself rather than a digest made beforehand, hence -rawin with the
    // manifest as input.
    ASSERT_EQ(sh("openssl pkeyutl -sign -rawin -inkey key.pem -in manifest.json -out manifest.sig"), 0);

    const Bytes der = readFile(dir / "pub.der");
    ASSERT_EQ(der.size(), 44u); // SubjectPublicKeyInfo: 12 bytes of prefix, then the raw key
    const Bytes key(der.end() - 32, der.end());
    const Bytes sig = readFile(dir / "manifest.sig");
    const Bytes message = toBytes(manifest);
    ASSERT_EQ(sig.size(), 64u);

    EXPECT_TRUE(ReleaseSignature::verifyDetached(message, sig, key));
    // One changed bit in the message must be enough to fail, and so must a signature of 63 bytes
    // or a key of 31.
    Bytes flipped = message;
    flipped.back() ^= 0x01;
    EXPECT_FALSE(ReleaseSignature::verifyDetached(flipped, sig, key));
    EXPECT_FALSE(ReleaseSignature::verifyDetached(message, Bytes(sig.begin(), sig.end() - 1), key));
    EXPECT_FALSE(ReleaseSignature::verifyDetached(message, sig, Bytes(key.begin(), key.end() - 1)));
}

TEST_F(Signers, PythonCryptographySignaturesVerify) {
    // The signature is written as hex without a line end, while the message and the raw public key
    // are written as plain bytes. This covers the path where a signature arrives as text and
    // passes through fromHex first.
    const char* script = R"PY(
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives import serialization
k = Ed25519PrivateKey.generate()
msg = b'{"doors":["relay-1.example","relay-2.example"]}'
open("list.json", "wb").write(msg)
open("list.sig", "w").write(k.sign(msg).hex())
open("pub.raw", "wb").write(k.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw))
)PY";
    std::ofstream(dir / "sign.py") << script;
    ASSERT_EQ(sh("python3 sign.py"), 0);
    const Bytes message = readFile(dir / "list.json");
    const Bytes hexSig = readFile(dir / "list.sig");
    const auto sig = fromHex(std::string(hexSig.begin(), hexSig.end()));
    // The result is dereferenced below, so a failed hex conversion has to stop the test here.
    ASSERT_TRUE(sig);
    // 64 signature bytes make 128 hex digits.
    EXPECT_EQ(hexSig.size(), 128u);
    EXPECT_TRUE(ReleaseSignature::verifyDetached(message, *sig, readFile(dir / "pub.raw")));
}

} // namespace
} // namespace vantrel
