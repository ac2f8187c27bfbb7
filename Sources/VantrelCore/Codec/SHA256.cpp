#include "Codec/SHA256.h"

#include <algorithm>
#include <cstring>

namespace vantrel::SHA256 {

namespace {

constexpr std::array<std::uint32_t, 8> initialHash = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr std::uint32_t roundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

inline std::uint32_t rotr(std::uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

inline std::uint32_t loadBE32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

inline void storeBE32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

// Compresses `blocks` consecutive 64-byte blocks into the chaining value.
void compress(std::array<std::uint32_t, 8>& state, const std::uint8_t* data, std::size_t blocks) {
    std::uint32_t w[64];
    while (blocks-- > 0) {
        for (int i = 0; i < 16; ++i)
            w[i] = loadBE32(data + 4 * i);
        for (int i = 16; i < 64; ++i) {
            std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int i = 0; i < 64; ++i) {
            std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                               roundConstants[i] + w[i];
            std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
        data += blockSize;
    }
}

// Zeroes memory in a way the optimiser cannot drop.
void wipe(std::uint8_t* p, std::size_t n) {
    volatile std::uint8_t* v = p;
    while (n-- > 0)
        *v++ = 0;
}

} // namespace

Hasher::Hasher() : h_(initialHash) {}

void Hasher::update(ByteView bytes) {
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    if (n == 0)
        return;
    total_ += n;
    if (fill_ > 0) {
        std::size_t take = std::min(n, blockSize - fill_);
        std::memcpy(block_.data() + fill_, p, take);
        fill_ += take;
        p += take;
        n -= take;
        if (fill_ < blockSize)
            return;
        compress(h_, block_.data(), 1);
        fill_ = 0;
    }
    // Whole blocks straight from the caller's memory.
    std::size_t whole = n / blockSize;
    if (whole > 0) {
        compress(h_, p, whole);
        p += whole * blockSize;
        n -= whole * blockSize;
    }
    if (n > 0) {
        std::memcpy(block_.data(), p, n);
        fill_ = n;
    }
}

Digest Hasher::finalize() {
    std::uint64_t bits = total_ * 8;
    block_[fill_++] = 0x80;
    if (fill_ > blockSize - 8) {
        std::fill(block_.begin() + static_cast<std::ptrdiff_t>(fill_), block_.end(), 0);
        compress(h_, block_.data(), 1);
        fill_ = 0;
    }
    std::fill(block_.begin() + static_cast<std::ptrdiff_t>(fill_), block_.end() - 8, 0);
    for (int i = 0; i < 8; ++i)
        block_[blockSize - 1 - i] = std::uint8_t(bits >> (8 * i));
    compress(h_, block_.data(), 1);
    fill_ = 0;

    Digest digest;
    for (int i = 0; i < 8; ++i)
        storeBE32(digest.data() + 4 * i, h_[i]);
    return digest;
}

Bytes hash(ByteView bytes) {
    Hasher hasher;
    hasher.update(bytes);
    Digest d = hasher.finalize();
    return Bytes(d.begin(), d.end());
}

Bytes hmac(ByteView key, ByteView message) {
    std::array<std::uint8_t, blockSize> k{};
    if (key.size() > blockSize) {
        Hasher keyHasher;
        keyHasher.update(key);
        Digest d = keyHasher.finalize();
        std::copy(d.begin(), d.end(), k.begin());
    } else {
        std::copy(key.begin(), key.end(), k.begin());
    }

    std::array<std::uint8_t, blockSize> pad;
    for (std::size_t i = 0; i < blockSize; ++i)
        pad[i] = k[i] ^ 0x36;
    Hasher inner;
    inner.update(pad);
    inner.update(message);
    Digest innerDigest = inner.finalize();

    for (std::size_t i = 0; i < blockSize; ++i)
        pad[i] = k[i] ^ 0x5c;
    Hasher outer;
    outer.update(pad);
    outer.update(innerDigest);
    Digest d = outer.finalize();
    // The padded key is secret material: do not leave it on the stack.
    wipe(k.data(), k.size());
    wipe(pad.data(), pad.size());
    return Bytes(d.begin(), d.end());
}

} // namespace vantrel::SHA256
