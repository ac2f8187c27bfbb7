// Low-level Noise helpers (vt_ prefix): fixed-layout records, caller buffers, no heap.
//
// The one protocol spoken here is "Noise_IK_25519_ChaChaPoly_SHA256": X25519, the
// RFC 8439 ChaCha20-Poly1305 and SHA-256. This device is the initiator and knows the
// responder's static key in advance; the responder role exists for tests and tools.
//
// Rules shared by every function:
// - A result of -1 means failure of any kind (bounds, wrong role, inauthentic data,
//   exhausted nonce, a key agreement that gives the all-zero secret); the outputs are
//   undefined afterwards and the handshake must be dropped.
// - Handshake payloads hold at most 256 bytes, so message 1 is at most 352 bytes and
//   message 2 at most 304; only the first 352 bytes of a prologue are mixed in.
// - Transport messages have no upper bound here; the 16-byte tag is appended.
// - Every function is reentrant: all state lives in the records passed in.
//   Temporaries (shared secrets, HKDF keys, keystream blocks) are wiped before returning.
// - X25519, ChaCha20, Poly1305, the constant-time compare and wiping come from
//   libsodium; SHA-256 and HMAC are this layer's own (`wifi_auth_sha256`, `wifi_auth_hmac`).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VT_KEY_LEN 32
#define VT_TAG_LEN 16
#define VT_HASH_LEN 32
#define VT_MAX_HS_PAYLOAD 256
#define VT_MAX_MSG1 352 /* 96 + 256 */
#define VT_MAX_MSG2 304 /* 48 + 256 */

/* One cipher state. `n` counts messages from 0; 2^64 - 1 is never used. */
typedef struct {
    uint8_t k[VT_KEY_LEN];
    uint64_t n;
    uint8_t has_key;
} vt_cs_t;

/* The handshake state of one side. */
typedef struct {
    uint8_t ck[VT_HASH_LEN];
    uint8_t h[VT_HASH_LEN];
    vt_cs_t cs;
    uint8_t s[VT_KEY_LEN];     /* local static private key */
    uint8_t s_pub[VT_KEY_LEN]; /* its public key */
    uint8_t e[VT_KEY_LEN];     /* local ephemeral private key */
    uint8_t e_pub[VT_KEY_LEN]; /* its public key */
    uint8_t rs[VT_KEY_LEN];    /* remote static public key */
    uint8_t re[VT_KEY_LEN];    /* remote ephemeral public key */
    uint8_t initiator;         /* 1 initiator, 0 responder */
} vt_noise_hs_t;

/* The two transport directions after the handshake, and its final hash. */
typedef struct {
    vt_cs_t send;
    vt_cs_t recv;
    uint8_t h[VT_HASH_LEN];
} vt_noise_t;

/* Zeroes the state, mixes the protocol name, the prologue and the responder's static
 * key. `rs` is required for the initiator and ignored for the responder. */
void vt_noise_init(vt_noise_hs_t* hs, int initiator, const uint8_t* prologue, size_t prologue_len,
                   const uint8_t s[VT_KEY_LEN], const uint8_t* rs);

/* Initiator: message 1 (e, es, s, ss); returns 96 + payload_len or -1. */
int vt_noise_write1(vt_noise_hs_t* hs, const uint8_t e[VT_KEY_LEN], const uint8_t* payload,
                    size_t payload_len, uint8_t* out, size_t out_cap);
/* Responder: reads message 1; returns the payload length or -1. */
int vt_noise_read1(vt_noise_hs_t* hs, const uint8_t* msg, size_t msg_len, uint8_t* payload,
                   size_t payload_cap);
/* Responder: message 2 (e, ee, se) and the split; returns 48 + payload_len or -1. */
int vt_noise_write2(vt_noise_hs_t* hs, const uint8_t e[VT_KEY_LEN], const uint8_t* payload,
                    size_t payload_len, uint8_t* out, size_t out_cap, vt_noise_t* transport);
/* Initiator: reads message 2 and splits; returns the payload length or -1. */
int vt_noise_read2(vt_noise_hs_t* hs, const uint8_t* msg, size_t msg_len, uint8_t* payload,
                   size_t payload_cap, vt_noise_t* transport);

/* One transport message without associated data. `out` holds len + 16 bytes. */
long vt_noise_seal(vt_cs_t* cs, const uint8_t* plain, size_t len, uint8_t* out);
/* Opens one transport message into `out` (len - 16 bytes). A failure leaves `n` as it was. */
long vt_noise_open(vt_cs_t* cs, const uint8_t* msg, size_t len, uint8_t* out);

/* ChaCha20-Poly1305 exactly as RFC 8439. */
void vt_aead_seal(const uint8_t key[VT_KEY_LEN], const uint8_t nonce[12], const uint8_t* ad, size_t ad_len,
                  const uint8_t* plain, size_t len, uint8_t* cipher, uint8_t tag[VT_TAG_LEN]);
/* 1 when authentic (plaintext written), 0 otherwise (nothing written). */
int vt_aead_open(const uint8_t key[VT_KEY_LEN], const uint8_t nonce[12], const uint8_t* ad, size_t ad_len,
                 const uint8_t* cipher, size_t len, const uint8_t tag[VT_TAG_LEN], uint8_t* plain);

void vt_noise_hs_wipe(vt_noise_hs_t* hs);
void vt_noise_wipe(vt_noise_t* transport);

/* X25519 public key of a private key (the base-point multiplication). */
void vt_x25519_public(const uint8_t priv[VT_KEY_LEN], uint8_t pub[VT_KEY_LEN]);

/* SHA-256 (FIPS 180-4) and HMAC-SHA-256 (RFC 2104). */
typedef struct {
    uint32_t state[8];
    uint64_t total;
    uint8_t block[64];
    size_t fill;
} vt_sha256_t;

void vt_sha256_init(vt_sha256_t* sha);
void vt_sha256_update(vt_sha256_t* sha, const uint8_t* data, size_t len);
void vt_sha256_final(vt_sha256_t* sha, uint8_t out[VT_HASH_LEN]);
void wifi_auth_sha256(const uint8_t* data, size_t len, uint8_t out[VT_HASH_LEN]);
void wifi_auth_hmac(const uint8_t* key, size_t key_len, const uint8_t* data, size_t len,
                    uint8_t out[VT_HASH_LEN]);

#ifdef __cplusplus
}
#endif
