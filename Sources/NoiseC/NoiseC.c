/*
 * Implements both sides of a Noise IK handshake and the sealed messages that follow it, on top of
 * its own SHA-256 and HMAC and libsodium's curve and cipher primitives. vt_noise_init() comes
 * first; the initiator then calls write1 and read2, the responder read1 and write2, and the second
 * message yields a vt_noise_t for vt_noise_seal() and vt_noise_open(). Through the handshake the
 * state carries a transcript hash h, a chaining key ck and a cipher key. Both sides must mix the
 * same values in the same order, or the next tag check fails.
 */
#include "NoiseC/NoiseC.h"

#include <sodium.h>
#include <string.h>

/* ---- SHA-256 and HMAC ------------------------------------------------------------ */

static const uint32_t sha_k[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

/* `n` must lie between 1 and 31: a shift of a 32-bit value by 32 is undefined in C. */
static uint32_t ror32(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

/* Folds one 64-byte block into the state. `p` needs no alignment, as it is read byte by byte. */
static void sha_block(uint32_t state[8], const uint8_t* p) {
    uint32_t w[64];
    for (int i = 0; i < 16; i++) {
        /* Words are big-endian whatever the machine: bytes 61 62 63 80 become 0x61626380. */
        w[i] = ((uint32_t)p[4 * i] << 24) | ((uint32_t)p[4 * i + 1] << 16) | ((uint32_t)p[4 * i + 2] << 8) |
               (uint32_t)p[4 * i + 3];
    }
    for (int i = 16; i < 64; i++) {
        /* Stretches the 16 message words to 64, each built from four earlier ones. */
        uint32_t s0 = ror32(w[i - 15], 7) ^ ror32(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = ror32(w[i - 2], 17) ^ ror32(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; i++) {
        uint32_t t1 =
            h + (ror32(e, 6) ^ ror32(e, 11) ^ ror32(e, 25)) + ((e & f) ^ (~e & g)) + sha_k[i] + w[i];
        uint32_t t2 = (ror32(a, 2) ^ ror32(a, 13) ^ ror32(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    /* The old state is added back in; without this the rounds could be run backwards. */
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
    /* The schedule can hold key material, since HMAC pads pass through here. */
    sodium_memzero(w, sizeof w);
}

void vt_sha256_init(vt_sha256_t* sha) {
    static const uint32_t iv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    memcpy(sha->state, iv, sizeof iv);
    sha->total = 0;
    sha->fill = 0;
}

/* Between calls `fill` stays below 64: a full block is compressed at once. With 60 bytes waiting
   and 70 new ones, 4 complete the block, 64 are hashed straight from `data` and 2 are kept. */
void vt_sha256_update(vt_sha256_t* sha, const uint8_t* data, size_t len) {
    /* Lets callers pass NULL with length 0, as split() does through hkdf2(); memcpy() must not see
       that pointer. */
    if (len == 0)
        return;
    sha->total += len;
    if (sha->fill > 0) {
        size_t take = 64 - sha->fill < len ? 64 - sha->fill : len;
        memcpy(sha->block + sha->fill, data, take);
        sha->fill += take;
        data += take;
        len -= take;
        if (sha->fill < 64)
            return;
        sha_block(sha->state, sha->block);
        sha->fill = 0;
    }
    while (len >= 64) {
        sha_block(sha->state, data);
        data += 64;
        len -= 64;
    }
    if (len > 0) {
        memcpy(sha->block, data, len);
        sha->fill = len;
    }
}

void vt_sha256_final(vt_sha256_t* sha, uint8_t out[VT_HASH_LEN]) {
    /* The length field counts message bits, so it is taken before the padding is added. */
    uint64_t bits = sha->total * 8;
    sha->block[sha->fill++] = 0x80;
    /* The last 8 bytes of a block belong to the length. A 55-byte message fills 56 bytes with its
       0x80 and fits in one block; a 56-byte message reaches 57, so 7 zeros close that block and a
       second one carries the length. */
    if (sha->fill > 56) {
        memset(sha->block + sha->fill, 0, 64 - sha->fill);
        sha_block(sha->state, sha->block);
        sha->fill = 0;
    }
    memset(sha->block + sha->fill, 0, 56 - sha->fill);
    for (int i = 0; i < 8; i++)
        sha->block[56 + i] = (uint8_t)(bits >> (56 - 8 * i));
    sha_block(sha->state, sha->block);
    for (int i = 0; i < 8; i++) {
        out[4 * i] = (uint8_t)(sha->state[i] >> 24);
        out[4 * i + 1] = (uint8_t)(sha->state[i] >> 16);
        out[4 * i + 2] = (uint8_t)(sha->state[i] >> 8);
        out[4 * i + 3] = (uint8_t)sha->state[i];
    }
    /* Leaves the context all zero, so it needs vt_sha256_init() before it is used again. */
    sodium_memzero(sha, sizeof *sha);
}

void wifi_auth_sha256(const uint8_t* data, size_t len, uint8_t out[VT_HASH_LEN]) {
    vt_sha256_t sha;
    vt_sha256_init(&sha);
    vt_sha256_update(&sha, data, len);
    vt_sha256_final(&sha, out);
}

/* HMAC-SHA-256. A key longer than the 64-byte block is replaced by its hash; a shorter one is
   filled up with zeros. `out` is written last, after key and data have been read. */
void wifi_auth_hmac(const uint8_t* key, size_t key_len, const uint8_t* data, size_t len,
                    uint8_t out[VT_HASH_LEN]) {
    uint8_t pad[64] = {0};
    uint8_t inner[VT_HASH_LEN];
    vt_sha256_t sha;
    if (key_len > 64)
        wifi_auth_sha256(key, key_len, pad);
    else if (key_len > 0)
        memcpy(pad, key, key_len);
    for (int i = 0; i < 64; i++)
        pad[i] ^= 0x36;
    vt_sha256_init(&sha);
    vt_sha256_update(&sha, pad, 64);
    vt_sha256_update(&sha, data, len);
    vt_sha256_final(&sha, inner);
    for (int i = 0; i < 64; i++)
        pad[i] ^= 0x36 ^ 0x5c;
    vt_sha256_init(&sha);
    vt_sha256_update(&sha, pad, 64);
    vt_sha256_update(&sha, inner, sizeof inner);
    vt_sha256_final(&sha, out);
    sodium_memzero(pad, sizeof pad);
    sodium_memzero(inner, sizeof inner);
}

/* ---- ChaCha20-Poly1305 (RFC 8439) --------------------------------------------------- */

static void store_le64(uint8_t out[8], uint64_t v) {
    for (int i = 0; i < 8; i++)
        out[i] = (uint8_t)(v >> (8 * i));
}

/* Computes the tag over the associated data, the ciphertext and both lengths. It runs on the
   ciphertext, so sealing calls it after encrypting and opening before decrypting. */
static void poly_tag(const uint8_t key[VT_KEY_LEN], const uint8_t nonce[12], const uint8_t* ad, size_t ad_len,
                     const uint8_t* cipher, size_t len, uint8_t tag[VT_TAG_LEN]) {
    static const uint8_t zeros[16] = {0};
    uint8_t block0[64];
    uint8_t lengths[16];
    crypto_onetimeauth_poly1305_state st;
    /* Keystream block 0 supplies the one-time Poly1305 key (its first 32 bytes). The message
       itself starts at block 1, so the two do not share keystream. */
    crypto_stream_chacha20_ietf(block0, sizeof block0, nonce, key);
    crypto_onetimeauth_poly1305_init(&st, block0);
    sodium_memzero(block0, sizeof block0);
    if (ad_len > 0)
        crypto_onetimeauth_poly1305_update(&st, ad, ad_len);
    /* Pads to a multiple of 16: 20 bytes get 12 zeros, and 32 get none thanks to the outer % 16. */
    crypto_onetimeauth_poly1305_update(&st, zeros, (16 - ad_len % 16) % 16);
    if (len > 0)
        crypto_onetimeauth_poly1305_update(&st, cipher, len);
    crypto_onetimeauth_poly1305_update(&st, zeros, (16 - len % 16) % 16);
    /* The lengths mark where the data ends and the ciphertext begins, which the zero padding alone
       would not show. */
    store_le64(lengths, (uint64_t)ad_len);
    store_le64(lengths + 8, (uint64_t)len);
    crypto_onetimeauth_poly1305_update(&st, lengths, sizeof lengths);
    crypto_onetimeauth_poly1305_final(&st, tag);
    sodium_memzero(&st, sizeof st);
}

/* A key and nonce pair must not be used for two messages; cs_encrypt() sees to that by counting
   `n` up. */
void vt_aead_seal(const uint8_t key[VT_KEY_LEN], const uint8_t nonce[12], const uint8_t* ad, size_t ad_len,
                  const uint8_t* plain, size_t len, uint8_t* cipher, uint8_t tag[VT_TAG_LEN]) {
    if (len > 0)
        crypto_stream_chacha20_ietf_xor_ic(cipher, plain, len, nonce, 1, key);
    poly_tag(key, nonce, ad, ad_len, cipher, len, tag);
}

/* Returns 1 when the tag matches and 0 when not, unlike the functions below that report failure
   with -1. On 0 nothing has been written to `plain`. */
int vt_aead_open(const uint8_t key[VT_KEY_LEN], const uint8_t nonce[12], const uint8_t* ad, size_t ad_len,
                 const uint8_t* cipher, size_t len, const uint8_t tag[VT_TAG_LEN], uint8_t* plain) {
    uint8_t expected[VT_TAG_LEN];
    poly_tag(key, nonce, ad, ad_len, cipher, len, expected);
    /* crypto_verify_16() takes the same time wherever the tags differ, so timing does not tell how
       much of a guess was right. */
    int authentic = crypto_verify_16(expected, tag) == 0;
    sodium_memzero(expected, sizeof expected);
    if (!authentic)
        return 0;
    if (len > 0)
        crypto_stream_chacha20_ietf_xor_ic(plain, cipher, len, nonce, 1, key);
    return 1;
}

/* ---- Cipher state ------------------------------------------------------------------ */

static void cs_nonce(const vt_cs_t* cs, uint8_t nonce[12]) {
    /* Four zero bytes, then the counter in little-endian: n = 1 gives 00 00 00 00 01 and seven
       more zeros. */
    memset(nonce, 0, 4);
    store_le64(nonce + 4, cs->n);
}

/* Writes the ciphertext with the tag right behind it, so `out` needs len + 16 bytes once there is
   a key. Returns the number of bytes written or -1. */
static long cs_encrypt(vt_cs_t* cs, const uint8_t* ad, size_t ad_len, const uint8_t* in, size_t len,
                       uint8_t* out) {
    uint8_t nonce[12];
    /* Noise rule: without a key the text passes unchanged, with no tag, and the counter stands
       still. */
    if (!cs->has_key) {
        if (len > 0)
            memmove(out, in, len);
        return (long)len;
    }
    /* Noise reserves the highest nonce, so the key is used up here instead of the counter wrapping
       to 0 and repeating nonces. */
    if (cs->n == UINT64_MAX)
        return -1;
    cs_nonce(cs, nonce);
    vt_aead_seal(cs->k, nonce, ad, ad_len, in, len, out, out + len);
    cs->n++;
    return (long)(len + VT_TAG_LEN);
}

static long cs_decrypt(vt_cs_t* cs, const uint8_t* ad, size_t ad_len, const uint8_t* in, size_t len,
                       uint8_t* out) {
    uint8_t nonce[12];
    if (!cs->has_key) {
        if (len > 0)
            memmove(out, in, len);
        return (long)len;
    }
    /* The length test also keeps len - VT_TAG_LEN below from wrapping round. */
    if (len < VT_TAG_LEN || cs->n == UINT64_MAX)
        return -1;
    cs_nonce(cs, nonce);
    if (!vt_aead_open(cs->k, nonce, ad, ad_len, in, len - VT_TAG_LEN, in + len - VT_TAG_LEN, out))
        return -1;
    /* Counted only after a valid tag, so a forged message does not put the receiver out of step. A
       lost or reordered message does, because no counter travels with it. */
    cs->n++;
    return (long)(len - VT_TAG_LEN);
}

long vt_noise_seal(vt_cs_t* cs, const uint8_t* plain, size_t len, uint8_t* out) {
    /* Without this test an unset or wiped state would let cs_encrypt() copy the plain text out as
       if it were sealed. */
    if (!cs->has_key)
        return -1;
    return cs_encrypt(cs, NULL, 0, plain, len, out);
}

long vt_noise_open(vt_cs_t* cs, const uint8_t* msg, size_t len, uint8_t* out) {
    /* The same guard for receiving: unsealed bytes must not pass as an opened message. */
    if (!cs->has_key)
        return -1;
    return cs_decrypt(cs, NULL, 0, msg, len, out);
}

/* ---- Symmetric and handshake state -------------------------------------------------- */

static const char protocol_name[] = "Noise_IK_25519_ChaChaPoly_SHA256";

/* h becomes SHA-256(h || data). The old h has been absorbed before the result is written over it. */
static void mix_hash(vt_noise_hs_t* hs, const uint8_t* data, size_t len) {
    vt_sha256_t sha;
    if (len > VT_MAX_MSG1)
        len = VT_MAX_MSG1;
    vt_sha256_init(&sha);
    vt_sha256_update(&sha, hs->h, VT_HASH_LEN);
    vt_sha256_update(&sha, data, len);
    vt_sha256_final(&sha, hs->h);
}

/* The framework's HKDF with two outputs. */
static void hkdf2(const uint8_t ck[VT_HASH_LEN], const uint8_t* input, size_t len, uint8_t out1[VT_HASH_LEN],
                  uint8_t out2[VT_HASH_LEN]) {
    uint8_t temp[VT_HASH_LEN];
    uint8_t buf[VT_HASH_LEN + 1];
    uint8_t one = 0x01;
    /* `temp` is the extracted key. The first output is the HMAC of byte 0x01 under it, the second
       that of the first output followed by 0x02, so the outputs have to be made in this order. */
    wifi_auth_hmac(ck, VT_HASH_LEN, input, len, temp);
    wifi_auth_hmac(temp, VT_HASH_LEN, &one, 1, out1);
    memcpy(buf, out1, VT_HASH_LEN);
    buf[VT_HASH_LEN] = 0x02;
    wifi_auth_hmac(temp, VT_HASH_LEN, buf, sizeof buf, out2);
    sodium_memzero(temp, sizeof temp);
    sodium_memzero(buf, sizeof buf);
}

/* MixKey(DH(priv, pub)); -1 when the agreement gives the all-zero secret. */
static int dh_mix(vt_noise_hs_t* hs, const uint8_t priv[VT_KEY_LEN], const uint8_t pub[VT_KEY_LEN]) {
    uint8_t shared[VT_KEY_LEN];
    uint8_t ck[VT_HASH_LEN];
    if (crypto_scalarmult(shared, priv, pub) != 0) {
        sodium_memzero(shared, sizeof shared);
        return -1;
    }
    /* The first output becomes the new chaining key, the second the cipher key, so later keys
       depend on each agreement made so far. */
    hkdf2(hs->ck, shared, sizeof shared, ck, hs->cs.k);
    memcpy(hs->ck, ck, sizeof ck);
    /* A new key starts its own nonce sequence; both sides reset at the same point. */
    hs->cs.n = 0;
    hs->cs.has_key = 1;
    sodium_memzero(shared, sizeof shared);
    sodium_memzero(ck, sizeof ck);
    return 0;
}

static long enc_hash(vt_noise_hs_t* hs, const uint8_t* plain, size_t len, uint8_t* out) {
    /* The transcript so far is the associated data, so a message opens only if both sides have
       seen the same handshake up to here. */
    long n = cs_encrypt(&hs->cs, hs->h, VT_HASH_LEN, plain, len, out);
    if (n < 0)
        return -1;
    mix_hash(hs, out, (size_t)n);
    return n;
}

static long dec_hash(vt_noise_hs_t* hs, const uint8_t* cipher, size_t len, uint8_t* out) {
    long n = cs_decrypt(&hs->cs, hs->h, VT_HASH_LEN, cipher, len, out);
    if (n < 0)
        return -1;
    /* The ciphertext with its tag is mixed in, as the sender did in enc_hash(). It is read after
       decryption, so `out` must not overlap `cipher`. */
    mix_hash(hs, cipher, len);
    return n;
}

/* Derives one key per direction. The initiator sends with k1 and the responder receives with it;
   k2 serves the other way. The handshake state is not cleared here; vt_noise_hs_wipe() does that. */
static void split(vt_noise_hs_t* hs, vt_noise_t* t) {
    uint8_t k1[VT_KEY_LEN];
    uint8_t k2[VT_KEY_LEN];
    hkdf2(hs->ck, NULL, 0, k1, k2);
    /* Also sets both counters to 0, so each direction starts with nonce 0. */
    sodium_memzero(t, sizeof *t);
    memcpy(t->send.k, hs->initiator ? k1 : k2, VT_KEY_LEN);
    memcpy(t->recv.k, hs->initiator ? k2 : k1, VT_KEY_LEN);
    t->send.has_key = 1;
    t->recv.has_key = 1;
    /* Taken after the last message was mixed in, so both ends hold the same value for this one
       handshake. */
    memcpy(t->h, hs->h, VT_HASH_LEN);
    sodium_memzero(k1, sizeof k1);
    sodium_memzero(k2, sizeof k2);
}

void vt_x25519_public(const uint8_t priv[VT_KEY_LEN], uint8_t pub[VT_KEY_LEN]) {
    crypto_scalarmult_base(pub, priv);
}

/* `rs` must point to the responder's static public key when `initiator` is set; the responder's
   side does not read it and learns the peer's key in vt_noise_read1(). */
void vt_noise_init(vt_noise_hs_t* hs, int initiator, const uint8_t* prologue, size_t prologue_len,
                   const uint8_t s[VT_KEY_LEN], const uint8_t* rs) {
    sodium_memzero(hs, sizeof *hs);
    hs->initiator = initiator ? 1 : 0;
    /* The name is exactly 32 characters long, so by the Noise rules it is used as the first h
       without hashing; the terminating zero is not copied. */
    memcpy(hs->h, protocol_name, VT_HASH_LEN);
    memcpy(hs->ck, hs->h, VT_HASH_LEN);
    /* The prologue is not sent. If the two sides pass different ones, the first tag check fails. */
    mix_hash(hs, prologue, prologue_len);
    memcpy(hs->s, s, VT_KEY_LEN);
    vt_x25519_public(hs->s, hs->s_pub);
    if (hs->initiator) {
        /* Both branches hash the same key, the responder's static one: the initiator knows it
           beforehand, the responder owns it. */
        memcpy(hs->rs, rs, VT_KEY_LEN);
        mix_hash(hs, hs->rs, VT_KEY_LEN);
    } else {
        mix_hash(hs, hs->s_pub, VT_KEY_LEN);
    }
}

/* `e` has to be new random bytes for each handshake, because the secrecy of the session keys rests
   on it. Its public half goes out in the clear and into the transcript. */
static void take_ephemeral(vt_noise_hs_t* hs, const uint8_t e[VT_KEY_LEN], uint8_t* out) {
    memcpy(hs->e, e, VT_KEY_LEN);
    vt_x25519_public(hs->e, hs->e_pub);
    memcpy(out, hs->e_pub, VT_KEY_LEN);
    mix_hash(hs, hs->e_pub, VT_KEY_LEN);
}

/* The message is 32 bytes of ephemeral key, 48 of sealed static key (32 + 16) and the payload with
   its tag: a 10-byte payload makes 106 bytes. A failure after the first test leaves `hs` advanced,
   so begin again from vt_noise_init(). */
int vt_noise_write1(vt_noise_hs_t* hs, const uint8_t e[VT_KEY_LEN], const uint8_t* payload,
                    size_t payload_len, uint8_t* out, size_t out_cap) {
    if (!hs->initiator || payload_len > VT_MAX_HS_PAYLOAD || out_cap < payload_len + 96)
        return -1;
    take_ephemeral(hs, e, out);
    if (dh_mix(hs, hs->e, hs->rs) != 0)
        return -1;
    if (enc_hash(hs, hs->s_pub, VT_KEY_LEN, out + 32) != VT_KEY_LEN + VT_TAG_LEN)
        return -1;
    /* The second agreement brings in the initiator's static key, so the payload's tag shows that
       the sender holds its private half. */
    if (dh_mix(hs, hs->s, hs->rs) != 0)
        return -1;
    if (enc_hash(hs, payload, payload_len, out + 80) != (long)(payload_len + VT_TAG_LEN))
        return -1;
    return (int)(payload_len + 96);
}

/* Mirrors vt_noise_write1() step by step. On success hs->rs holds the initiator's static key,
   which the caller can use to tell who is calling; `payload` must not overlap `msg`. */
int vt_noise_read1(vt_noise_hs_t* hs, const uint8_t* msg, size_t msg_len, uint8_t* payload,
                   size_t payload_cap) {
    if (hs->initiator || msg_len < 96 || msg_len > VT_MAX_MSG1 || payload_cap < msg_len - 96)
        return -1;
    memcpy(hs->re, msg, VT_KEY_LEN);
    mix_hash(hs, hs->re, VT_KEY_LEN);
    /* The same secret as the initiator's agreement of its ephemeral with our static key, reached
       from the other side. */
    if (dh_mix(hs, hs->s, hs->re) != 0)
        return -1;
    if (dec_hash(hs, msg + 32, VT_KEY_LEN + VT_TAG_LEN, hs->rs) != VT_KEY_LEN)
        return -1;
    if (dh_mix(hs, hs->s, hs->rs) != 0)
        return -1;
    long n = dec_hash(hs, msg + 80, msg_len - 80, payload);
    return n < 0 ? -1 : (int)n;
}

/* The message is the 32-byte ephemeral key, then the payload and its 16-byte tag. Needs a
   successful vt_noise_read1() first, which supplies hs->re and hs->rs. `transport` is filled only
   on success. */
int vt_noise_write2(vt_noise_hs_t* hs, const uint8_t e[VT_KEY_LEN], const uint8_t* payload,
                    size_t payload_len, uint8_t* out, size_t out_cap, vt_noise_t* transport) {
    if (hs->initiator || payload_len > VT_MAX_HS_PAYLOAD || out_cap < payload_len + 48)
        return -1;
    take_ephemeral(hs, e, out);
    /* Ephemeral with ephemeral first, then with the initiator's static key; vt_noise_read2() must
       mix in the same order. */
    if (dh_mix(hs, hs->e, hs->re) != 0 || dh_mix(hs, hs->e, hs->rs) != 0)
        return -1;
    if (enc_hash(hs, payload, payload_len, out + 32) != (long)(payload_len + VT_TAG_LEN))
        return -1;
    split(hs, transport);
    return (int)(payload_len + 48);
}

int vt_noise_read2(vt_noise_hs_t* hs, const uint8_t* msg, size_t msg_len, uint8_t* payload,
                   size_t payload_cap, vt_noise_t* transport) {
    if (!hs->initiator || msg_len < 48 || msg_len > VT_MAX_MSG2 || payload_cap < msg_len - 48)
        return -1;
    memcpy(hs->re, msg, VT_KEY_LEN);
    mix_hash(hs, hs->re, VT_KEY_LEN);
    /* The second agreement uses our static key with the responder's ephemeral, matching the second
       one in vt_noise_write2(). */
    if (dh_mix(hs, hs->e, hs->re) != 0 || dh_mix(hs, hs->s, hs->re) != 0)
        return -1;
    long n = dec_hash(hs, msg + 32, msg_len - 32, payload);
    if (n < 0)
        return -1;
    /* Comes after the tag check, so transport keys are not handed out for a reply that failed it. */
    split(hs, transport);
    return (int)n;
}

/* Call it when the handshake is over, whether it worked or not: the state still holds private keys
   and the chaining key. */
void vt_noise_hs_wipe(vt_noise_hs_t* hs) {
    sodium_memzero(hs, sizeof *hs);
}

/* Clears has_key as well, so vt_noise_seal() and vt_noise_open() return -1 from then on. */
void vt_noise_wipe(vt_noise_t* transport) {
    sodium_memzero(transport, sizeof *transport);
}
