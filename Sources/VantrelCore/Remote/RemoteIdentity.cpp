/*
 * Derives the key pair and its fingerprint once, each step from the one before, and erases the
 * private key at the end.
 */
#include "Remote/RemoteIdentity.h"

#include "Remote/Noise.h"

#include <sodium.h>
#include <stdexcept>

namespace vantrel {

namespace {
constexpr std::string_view deviceKeyLabel = "VANTREL-DEVICE-X25519";
}

RemoteIdentity::RemoteIdentity(ByteView seed) {
    if (seed.size() != Noise::keyLength)
        throw std::invalid_argument("RemoteIdentity: a seed is 32 bytes");
    privateKey_ = Noise::hmac(seed, {view(deviceKeyLabel)});
    publicKey_ = Noise::publicKey(privateKey_);
    fingerprint_ = fingerprintOf(publicKey_);
}

RemoteIdentity::~RemoteIdentity() {
    // Freeing the buffer alone would leave the key's bytes in memory.
    sodium_memzero(privateKey_.data(), privateKey_.size());
}

Bytes RemoteIdentity::fingerprintOf(ByteView publicKey) {
    Bytes digest = Noise::sha256({publicKey});
    digest.resize(8);
    return digest;
}

} // namespace vantrel
