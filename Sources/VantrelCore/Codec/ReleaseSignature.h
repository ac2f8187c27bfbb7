// The signature check that every signed download shares (firmware and app
// release manifests, the relay door list): a detached Ed25519 signature (RFC 8032)
// under the release public key, behind a replaceable verification function.
#pragma once

#include "Base/Bytes.h"

#include <functional>

namespace vantrel {

class ReleaseSignature {
public:
    // Takes the signed message, the signature and the public key, in this order;
    // true when the signature is a valid Ed25519 signature of the message.
    using Verifier = std::function<bool(ByteView message, ByteView signature, ByteView publicKey)>;

    // The raw 32-byte release public key, from the configuration ("releasePublicKey");
    // empty when it is not configured, so that nothing verifies.
    static Bytes publicKey();

    // The verification function; libsodium's Ed25519 at start. It may be replaced
    // or removed (an empty function), only while no check runs.
    static const Verifier& ed25519();
    static void setEd25519(Verifier verifier);

    // False for a signature that is not 64 bytes or a key that is not 32 bytes
    // (without asking the verifier), false without a verifier, otherwise the verifier's answer.
    static bool verifyDetached(ByteView message, ByteView signature, ByteView publicKey);
};

} // namespace vantrel
