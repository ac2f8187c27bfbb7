// The release key that signs the relay's door list, made afresh for a test: an Ed25519 key pair
// and detached signatures in hexadecimal, as the download service publishes them.
#pragma once

#include "Base/Bytes.h"

#include <sodium.h>
#include <string>

namespace vantrel::test {

struct DoorListSigner {
    Bytes pub = Bytes(crypto_sign_PUBLICKEYBYTES), sec = Bytes(crypto_sign_SECRETKEYBYTES);
    DoorListSigner() { crypto_sign_keypair(pub.data(), sec.data()); }
    std::string sign(const std::string& message) const {
        Bytes sig(crypto_sign_BYTES);
        crypto_sign_detached(sig.data(), nullptr, view(message).data(), message.size(), sec.data());
        return toHex(sig);
    }
};

} // namespace vantrel::test
