/*
 * Checks a detached signature in two steps: the lengths are tested first, then the function held
 * in one process-wide hook decides. The setter and the checks share that hook without a lock.
 */
#include "Codec/ReleaseSignature.h"

#include "Base/Config.h"

#include <sodium.h>

namespace vantrel {

namespace {

constexpr std::size_t signatureBytes = 64;
constexpr std::size_t keyBytes = 32;

bool sodiumVerify(ByteView message, ByteView signature, ByteView publicKey) {
    // Runs once, at the first check. sodium_init() gives 1 when the library is already
    // initialised, so only a negative result counts as failure, and that result is kept.
    static const bool ready = sodium_init() >= 0;
    if (!ready || signature.size() != crypto_sign_BYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES) {
        return false;
    }
    // Rejects keys that are not points of the curve (or of small order) as well as bad signatures.
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), publicKey.data()) ==
           0;
}

ReleaseSignature::Verifier& hook() {
    static ReleaseSignature::Verifier verifier = sodiumVerify;
    return verifier;
}

} // namespace

Bytes ReleaseSignature::publicKey() {
    return Config::shared()->releasePublicKey().value_or(Bytes{});
}

const ReleaseSignature::Verifier& ReleaseSignature::ed25519() {
    return hook();
}

void ReleaseSignature::setEd25519(Verifier verifier) {
    hook() = std::move(verifier);
}

bool ReleaseSignature::verifyDetached(ByteView message, ByteView signature, ByteView publicKey) {
    if (signature.size() != signatureBytes || publicKey.size() != keyBytes)
        return false;
    // A reference, not a copy: replacing the verifier during the call would destroy the function
    // being run.
    const Verifier& verifier = hook();
    if (!verifier)
        return false;
    return verifier(message, signature, publicKey);
}

} // namespace vantrel
