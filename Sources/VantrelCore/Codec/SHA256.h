// SHA-256 (FIPS 180-4) and HMAC-SHA256 (RFC 2104) over byte arrays.
//
// The printer protocol's authentication proofs are HMAC-SHA256 values and the
// firmware check compares SHA-256 digests; `Hasher` hashes large downloads as a stream.
// Lower-case hexadecimal text of a digest is `toHex` (Base/Bytes.h).
#pragma once

#include "Base/Bytes.h"

// One SHA-256 in the system: the Noise layer's (NoiseC), which this wraps.
#include "NoiseC/NoiseC.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace vantrel::SHA256 {

inline constexpr std::size_t digestSize = 32;
inline constexpr std::size_t blockSize = 64;
using Digest = std::array<std::uint8_t, digestSize>;

// An incremental hash state. Feed it with `update` any number of times (any
// length, also zero), then take the digest once with `finalize`.
class Hasher {
public:
    Hasher();

    void update(ByteView bytes);
    void update(const void* data, std::size_t size) {
        update(ByteView(static_cast<const std::uint8_t*>(data), size));
    }
    // Pads, processes the last block(s) and returns the digest. The hasher is
    // spent afterwards: feed a fresh one for the next message.
    Digest finalize();

private:
    vt_sha256_t state_;
};

Bytes hash(ByteView bytes);
// HMAC-SHA256: a key over 64 bytes is replaced by its digest; a shorter key is
// padded with zero bytes.
Bytes hmac(ByteView key, ByteView message);

} // namespace vantrel::SHA256
