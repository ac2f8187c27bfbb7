// An Ed25519 key pair of the test's own, made fresh, that signs as the release service signs its
// manifests and packages.
#pragma once

#include "Base/Bytes.h"

#include <sodium.h>
#include <stdexcept>

namespace vantrel::test {

struct ReleaseKeys {
    Bytes publicKey = Bytes(crypto_sign_PUBLICKEYBYTES);
    Bytes secretKey = Bytes(crypto_sign_SECRETKEYBYTES);
    ReleaseKeys() {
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

} // namespace vantrel::test
