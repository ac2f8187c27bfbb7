/*
 * Thin wrappers over C hash functions; the one-shot hash takes a fresh Hasher through one update
 * and finalize.
 */
#include "Codec/SHA256.h"

namespace vantrel::SHA256 {

Hasher::Hasher() {
    vt_sha256_init(&state_);
}

void Hasher::update(ByteView bytes) {
    vt_sha256_update(&state_, bytes.data(), bytes.size());
}

Digest Hasher::finalize() {
    Digest digest;
    vt_sha256_final(&state_, digest.data());
    return digest;
}

Bytes hash(ByteView bytes) {
    Hasher hasher;
    hasher.update(bytes);
    Digest d = hasher.finalize();
    return Bytes(d.begin(), d.end());
}

Bytes hmac(ByteView key, ByteView message) {
    // Sized beforehand, because the C function gets only a pointer for its output, without a
    // length.
    Bytes out(digestSize);
    wifi_auth_hmac(key.data(), key.size(), message.data(), message.size(), out.data());
    return out;
}

} // namespace vantrel::SHA256
