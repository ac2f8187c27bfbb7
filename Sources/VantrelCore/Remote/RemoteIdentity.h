// This device's long-lived X25519 key pair for printing through the relay, derived
// from a 32-byte seed: privateKey = HMAC-SHA256(seed, "VANTREL-DEVICE-X25519"),
// publicKey = X25519(privateKey, base point), fingerprint = the first 8 bytes of
// SHA-256(publicKey). It never changes after it is made and wipes its private key
// when destroyed.
#pragma once

#include "Base/Bytes.h"

namespace vantrel {

class RemoteIdentity {
public:
    // `seed` must be 32 bytes (std::invalid_argument otherwise).
    explicit RemoteIdentity(ByteView seed);
    ~RemoteIdentity();
    RemoteIdentity(const RemoteIdentity&) = delete;
    RemoteIdentity& operator=(const RemoteIdentity&) = delete;

    const Bytes& privateKey() const { return privateKey_; }
    const Bytes& publicKey() const { return publicKey_; }
    const Bytes& fingerprint() const { return fingerprint_; }

    static Bytes fingerprintOf(ByteView publicKey);

private:
    Bytes privateKey_;
    Bytes publicKey_;
    Bytes fingerprint_;
};

} // namespace vantrel
