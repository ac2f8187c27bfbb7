/*
 * Wraps the C functions of the Noise handshake and its record ciphers in objects that own and wipe
 * the key state. A `Handshake` handles message 1 and then message 2, and the second step also
 * fills a `vt_noise_t`. That state is split into a `Transport` with one `Cipher` per direction and
 * then wiped.
 */
#include "Remote/Noise.h"

#include "Base/Error.h"
#include "Base/Random.h"
#include "Vtl/VtlErrors.h"

#include <algorithm>
#include <sodium.h>
#include <stdexcept>

namespace vantrel::Noise {

namespace {

const std::uint8_t* need(ByteView bytes, std::size_t size, const char* what) {
    if (bytes.size() != size)
        throw std::invalid_argument(std::string("Noise: ") + what + " must be 32 bytes");
    return bytes.data();
}

// libsodium picks its fastest ChaCha20 and Poly1305 code for this processor here.
void ready() {
    static const bool done = sodium_init() >= 0;
    (void)done;
}

} // namespace

Bytes publicKey(ByteView privateKey) {
    Bytes out(keyLength);
    vt_x25519_public(need(privateKey, keyLength, "a private key"), out.data());
    return out;
}

Bytes sha256(std::initializer_list<ByteView> parts) {
    vt_sha256_t sha;
    vt_sha256_init(&sha);
    for (ByteView part : parts)
        vt_sha256_update(&sha, part.data(), part.size());
    Bytes out(VT_HASH_LEN);
    vt_sha256_final(&sha, out.data());
    return out;
}

Bytes hmac(ByteView key, std::initializer_list<ByteView> parts) {
    std::size_t total = 0;
    for (ByteView part : parts)
        total += part.size();
    Bytes message;
    // `wifi_auth_hmac` takes one buffer, so the parts are joined first. Reserving the full size
    // keeps the vector from growing, which would leave copies of secret parts in freed memory that
    // the wipe below does not reach.
    message.reserve(total);
    for (ByteView part : parts)
        message.insert(message.end(), part.begin(), part.end());
    Bytes out(VT_HASH_LEN);
    wifi_auth_hmac(key.data(), key.size(), message.data(), message.size(), out.data());
    sodium_memzero(message.data(), message.size());
    return out;
}

Bytes randomKey() {
    return Random::bytes(keyLength);
}

// ---- Cipher ----------------------------------------------------------------------

Cipher::Cipher(const vt_cs_t& state) : cs_(state) {
    ready();
}

Cipher::~Cipher() {
    sodium_memzero(&cs_, sizeof cs_);
}

Bytes Cipher::seal(ByteView bytes, std::size_t start, std::size_t count) {
    // Written as a subtraction because `start + count` could wrap around. With 10 bytes and
    // `start` 4, a `count` above 6 is refused.
    if (start > bytes.size() || count > bytes.size() - start)
        throw std::out_of_range("Noise: the range to seal lies outside the bytes");
    Bytes out(count + tagLength);
    std::lock_guard guard(lock_);
    if (vt_noise_seal(&cs_, bytes.data() + start, count, out.data()) < 0)
        throw VtlClosedError("Noise: nonce exhausted", VtlErrCode::none);
    return out;
}

std::optional<Bytes> Cipher::open(ByteView message) {
    // Without this test the subtraction below would wrap for a short message. Exactly 16 bytes
    // pass and give an empty plaintext if the tag is right.
    if (message.size() < tagLength)
        return std::nullopt;
    Bytes out(message.size() - tagLength);
    std::lock_guard guard(lock_);
    if (vt_noise_open(&cs_, message.data(), message.size(), out.data()) < 0)
        return std::nullopt;
    return out;
}

std::uint64_t Cipher::nonce() const {
    std::lock_guard guard(lock_);
    return cs_.n;
}

// ---- Transport -------------------------------------------------------------------

Transport::Transport(vt_noise_t& state)
    : tx(std::make_shared<Cipher>(state.send)), rx(std::make_shared<Cipher>(state.recv)),
      hash(state.h, state.h + VT_HASH_LEN) {
    // Both ciphers and the hash have been copied by the initialisers, so the caller's keys can go
    // now.
    vt_noise_wipe(&state);
}

// ---- Handshake -------------------------------------------------------------------

Handshake::Handshake(bool initiator, ByteView prologue, ByteView sPriv, ByteView rs) : initiator_(initiator) {
    const std::uint8_t* s = need(sPriv, keyLength, "a static private key");
    const std::uint8_t* remote = nullptr;
    // For the responder `remote` stays null; it learns the other side's static key from message 1.
    if (initiator) {
        remote = need(rs, keyLength, "the responder's static key");
    }
    vt_noise_init(&hs_, initiator ? 1 : 0, prologue.data(), prologue.size(), s, remote);
}

Handshake::~Handshake() {
    vt_noise_hs_wipe(&hs_);
}

Bytes Handshake::remoteStatic() const {
    return Bytes(hs_.rs, hs_.rs + keyLength);
}

Bytes Handshake::localStatic() const {
    return Bytes(hs_.s_pub, hs_.s_pub + keyLength);
}

std::optional<Bytes> Handshake::write1(ByteView ePriv, ByteView payload) {
    // Message 1 adds 96 bytes: 32 for the ephemeral key, 48 for the sealed static key with its tag
    // and 16 for the payload's tag. A payload of 10 bytes gives 106.
    Bytes out(payload.size() + 96);
    int n = vt_noise_write1(&hs_, need(ePriv, keyLength, "an ephemeral key"), payload.data(), payload.size(),
                            out.data(), out.size());
    if (n < 0)
        return std::nullopt;
    return out;
}

std::optional<Bytes> Handshake::read1(ByteView message) {
    // The payload is shorter than its message, so this buffer is large enough; at least one byte
    // gives it a real pointer for an empty message. `n` then cuts it to the true length.
    Bytes payload(std::max<std::size_t>(message.size(), 1));
    int n = vt_noise_read1(&hs_, message.data(), message.size(), payload.data(), payload.size());
    if (n < 0)
        return std::nullopt;
    payload.resize(static_cast<std::size_t>(n));
    return payload;
}

std::optional<std::pair<Bytes, std::shared_ptr<Transport>>> Handshake::write2(ByteView ePriv,
                                                                              ByteView payload) {
    // 32 bytes for the ephemeral key and 16 for the payload's tag; no static key is sent in
    // message 2.
    Bytes out(payload.size() + 48);
    vt_noise_t state;
    int n = vt_noise_write2(&hs_, need(ePriv, keyLength, "an ephemeral key"), payload.data(), payload.size(),
                            out.data(), out.size(), &state);
    if (n < 0) {
        vt_noise_wipe(&state);
        return std::nullopt;
    }
    auto transport = std::make_shared<Transport>(state);
    return std::make_pair(std::move(out), std::move(transport));
}

std::optional<std::pair<Bytes, std::shared_ptr<Transport>>> Handshake::read2(ByteView message) {
    Bytes payload(std::max<std::size_t>(message.size(), 1));
    vt_noise_t state;
    int n = vt_noise_read2(&hs_, message.data(), message.size(), payload.data(), payload.size(), &state);
    if (n < 0) {
        // A failed step may have left key material in `state`, which does not wipe itself. On
        // success the `Transport` constructor does it.
        vt_noise_wipe(&state);
        return std::nullopt;
    }
    payload.resize(static_cast<std::size_t>(n));
    auto transport = std::make_shared<Transport>(state);
    return std::make_pair(std::move(payload), std::move(transport));
}

} // namespace vantrel::Noise
