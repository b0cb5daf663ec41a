// crypt's cipher on 2 MiB against OpenSSL's AES-256-CBC (EVP, hardware AES when present).
// A guard against regressions, not a target: our cipher is portable byte-oriented code.

#include <openssl/evp.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "app_helpers/zorp/payload_cipher.h"
#include "app_helpers/zorp/service_table.h"

namespace {

constexpr size_t kPayload = 2 * 1024 * 1024 - 1;  // the largest payload crypt takes

void BM_CryptPayload(benchmark::State& state) {
  const std::vector<uint8_t> data(kPayload, 0x5a);
  for (auto _ : state) {
    auto out = zorp::CryptPayload(data.data(), data.size(), zorp::CryptDirection::kEncrypt,
                                  zorp::PayloadKey(), zorp::PayloadIv());
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPayload);
}
BENCHMARK(BM_CryptPayload)->Unit(benchmark::kMillisecond);

void BM_OpenSslAes256Cbc(benchmark::State& state) {
  const std::vector<uint8_t> data(kPayload, 0x5a);
  std::vector<uint8_t> out(kPayload + 16);
  for (auto _ : state) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, zorp::PayloadKey(), zorp::PayloadIv());
    int n = 0, tail = 0;
    EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPayload);
}
BENCHMARK(BM_OpenSslAes256Cbc)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
