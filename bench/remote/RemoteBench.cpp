// The relay tunnel's transport cipher against OpenSSL's ChaCha20-Poly1305, on the
// message sizes the remote channel sends (a status answer, a 4 KiB piece, a full
// 64 KiB piece). Ours seals through the Noise facade (lock, nonce, new array);
// OpenSSL seals with a prepared context into a reused buffer, its best case.
// `ratios.py` turns the JSON output into our time per byte against OpenSSL's.
#include "Remote/Noise.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <openssl/evp.h>

namespace {

using vantrel::Bytes;

void BM_NoiseSeal(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    vt_cs_t cs{};
    std::memset(cs.k, 0x42, sizeof cs.k);
    cs.has_key = 1;
    vantrel::Noise::Cipher cipher(cs);
    Bytes plain(size, 0x5a);
    for (auto _ : state) {
        Bytes sealed = cipher.seal(plain);
        benchmark::DoNotOptimize(sealed.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_OpenSslSeal(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    unsigned char key[32], nonce[12] = {0};
    std::memset(key, 0x42, sizeof key);
    Bytes plain(size, 0x5a), out(size + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, key, nullptr);
    std::uint64_t n = 0;
    for (auto _ : state) {
        std::memcpy(nonce + 4, &n, 8);
        ++n;
        int len = 0;
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce);
        EVP_EncryptUpdate(ctx, out.data(), &len, plain.data(), int(size));
        EVP_EncryptFinal_ex(ctx, out.data() + len, &len);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, out.data() + size);
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_NoiseOpen(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    vt_cs_t cs{};
    std::memset(cs.k, 0x42, sizeof cs.k);
    cs.has_key = 1;
    vt_cs_t sender = cs;
    Bytes plain(size, 0x5a), sealed(size + 16);
    vt_noise_seal(&sender, plain.data(), size, sealed.data());
    for (auto _ : state) {
        vt_cs_t rx = cs; // the same nonce every time, so the one message opens
        Bytes out(size);
        benchmark::DoNotOptimize(vt_noise_open(&rx, sealed.data(), sealed.size(), out.data()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

BENCHMARK(BM_NoiseSeal)->Arg(64)->Arg(4096)->Arg(65520);
BENCHMARK(BM_OpenSslSeal)->Arg(64)->Arg(4096)->Arg(65520);
BENCHMARK(BM_NoiseOpen)->Arg(64)->Arg(4096)->Arg(65520);

} // namespace

BENCHMARK_MAIN();
