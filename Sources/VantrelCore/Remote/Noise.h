// The Noise IK tunnel to a shared printer ("Noise_IK_25519_ChaChaPoly_SHA256"), over
// the `vt_` functions of NoiseC, on byte arrays.
//
// This device is always the initiator and knows the printer's static key:
//
//   auto hs = std::make_shared<Noise::Handshake>(true, prologue, identity.privateKey, printerKey);
//   auto m1 = hs->write1(Noise::randomKey(), hello);     // send it
//   auto [welcome, transport] = *hs->read2(m2);          // nothing: not from this printer
//   transport->tx->seal(bytes); transport->rx->open(message);
//
// The responder role (read1, write2) serves tests and tools. Handshake operations
// give nothing on failure; the caller words the error. Keys are 32 bytes and the
// callers guarantee it (wrong lengths are programming errors and throw
// std::invalid_argument). Handshake payloads are at most 256 bytes; a prologue counts
// with its first 352 bytes only.
//
// Threads: a handshake runs on one thread. Each `Cipher` has its own lock for one
// whole seal or open, so the sending and the receiving direction run in parallel.
// Every record holding key material is wiped when its object is destroyed.
#pragma once

#include "Base/Bytes.h"
#include "NoiseC/NoiseC.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vantrel::Noise {

inline constexpr std::size_t keyLength = VT_KEY_LEN;
inline constexpr std::size_t tagLength = VT_TAG_LEN;
// Declared limits of the framework; nothing here enforces them on transport messages.
inline constexpr std::size_t maxMessage = 65535;
inline constexpr std::size_t maxPlain = maxMessage - tagLength;

// The X25519 public key of a 32-byte private key.
Bytes publicKey(ByteView privateKey);
// SHA-256 of the concatenation of the parts.
Bytes sha256(std::initializer_list<ByteView> parts);
// HMAC-SHA-256 under `key` of the concatenation of the parts.
Bytes hmac(ByteView key, std::initializer_list<ByteView> parts);
// 32 bytes from the system's random source (Base/Random.h).
Bytes randomKey();

// One direction of the transport.
class Cipher {
public:
    explicit Cipher(const vt_cs_t& state);
    ~Cipher();
    Cipher(const Cipher&) = delete;
    Cipher& operator=(const Cipher&) = delete;

    // Seals `count` bytes of `bytes` from `start` into a new array of count + 16
    // bytes. Throws VtlClosedError "Noise: nonce exhausted" when the nonce has
    // reached 2^64 - 1 (it stays there).
    Bytes seal(ByteView bytes, std::size_t start, std::size_t count);
    Bytes seal(ByteView bytes) { return seal(bytes, 0, bytes.size()); }
    // The plaintext of one message, or nothing for a short, forged, replayed or
    // reordered one (the nonce then stays, so the next authentic message opens).
    std::optional<Bytes> open(ByteView message);

    // The number of messages this direction has sealed or opened.
    std::uint64_t nonce() const;

private:
    mutable std::mutex lock_;
    vt_cs_t cs_;
};

// The two directions after a handshake and its final hash.
class Transport {
public:
    // Copies the directions out of `state` and wipes `state`.
    explicit Transport(vt_noise_t& state);

    std::shared_ptr<Cipher> tx; // sends
    std::shared_ptr<Cipher> rx; // receives
    Bytes hash;                 // the handshake hash, 32 bytes
};

class Handshake {
public:
    // `sPriv` is 32 bytes; the initiator must be given `rs` (32 bytes), the
    // responder none (it is ignored).
    Handshake(bool initiator, ByteView prologue, ByteView sPriv, ByteView rs = {});
    ~Handshake();
    Handshake(const Handshake&) = delete;
    Handshake& operator=(const Handshake&) = delete;

    bool initiator() const { return initiator_; }
    Bytes remoteStatic() const;
    Bytes localStatic() const;

    // Initiator: message 1 (96 + payload bytes), or nothing.
    std::optional<Bytes> write1(ByteView ePriv, ByteView payload);
    // Responder: the payload of message 1, or nothing.
    std::optional<Bytes> read1(ByteView message);
    // Responder: message 2 and the transport, or nothing.
    std::optional<std::pair<Bytes, std::shared_ptr<Transport>>> write2(ByteView ePriv, ByteView payload);
    // Initiator: the payload of message 2 and the transport, or nothing.
    std::optional<std::pair<Bytes, std::shared_ptr<Transport>>> read2(ByteView message);

private:
    vt_noise_hs_t hs_;
    bool initiator_;
};

} // namespace vantrel::Noise
