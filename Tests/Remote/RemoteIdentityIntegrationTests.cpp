// The identity derivation against Python's hmac, hashlib and `cryptography` X25519.
#include "Remote/RemoteIdentity.h"
#include "Support/TestProcess.h"

#include <gtest/gtest.h>
#include <random>
#include <sstream>

namespace vantrel {
namespace {

// Feeds 50 seeds as hex lines to one Python process, which prints three hex fields for each, in
// the same order, so the loop can pair output with seeds by position.
TEST(RemoteIdentityIntegration, DerivationMatchesPythonCryptography) {
    const char* script = R"(
import hashlib, hmac, sys
from cryptography.hazmat.primitives.asymmetric import x25519
from cryptography.hazmat.primitives import serialization
for line in sys.stdin:
    seed = bytes.fromhex(line.strip())
    priv = hmac.new(seed, b"VANTREL-DEVICE-X25519", hashlib.sha256).digest()
    pub = x25519.X25519PrivateKey.from_private_bytes(priv).public_key().public_bytes(
        serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    print(priv.hex(), pub.hex(), hashlib.sha256(pub).digest()[:8].hex())
)";
    // A fixed generator seed gives the same 50 seeds on every run, so a mismatch can be repeated.
    std::mt19937 rng(5);
    std::vector<Bytes> seeds;
    std::string input;
    for (int i = 0; i < 50; ++i) {
        Bytes seed(32);
        for (auto& b : seed)
            b = std::uint8_t(rng());
        if (i == 0)
            seed.assign(32, 0);
        input += toHex(seed) + "\n";
        seeds.push_back(seed);
    }
    auto run = test::runProgram({"/usr/bin/python3", "-c", script}, {}, input);
    // Stops here when Python or its module is missing; going on would give 50 mismatches that hide
    // the reason in stderr.
    ASSERT_EQ(run.status, 0) << run.err;
    std::istringstream out(run.out);
    for (const Bytes& seed : seeds) {
        std::string priv, pub, fingerprint;
        // If Python printed too little, the strings stay empty and the comparisons fail instead of
        // being skipped.
        out >> priv >> pub >> fingerprint;
        RemoteIdentity id(seed);
        EXPECT_EQ(toHex(id.privateKey()), priv);
        EXPECT_EQ(toHex(id.publicKey()), pub);
        EXPECT_EQ(toHex(id.fingerprint()), fingerprint);
    }
}

} // namespace
} // namespace vantrel
