// The TA's HMAC of a 37-byte token body against OpenSSL's HMAC() and libsodium, and an
// 8 KB A/B store (open, standby write, switch) against a plain write, fsync and rename.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fingerprint/ta/fp_internal_api.h"
#include "fingerprint/ta/fp_platform_crypto.h"
#include "fingerprint/ta/testing/standin_root.h"
#include "platform/trusty/include/trusty/testing.h"

namespace {

const std::vector<uint8_t> kBody(37, 0x5A);
const std::vector<uint8_t> kKey(32, 0xC3);

void BM_FpHmacSha256(benchmark::State& state) {
  uint8_t mac[32];
  for (auto _ : state) {
    fp_hmac_sha256(kBody.data(), kBody.size(), kKey.data(), kKey.size(), mac);
    benchmark::DoNotOptimize(mac);
  }
}
BENCHMARK(BM_FpHmacSha256);

void BM_OpenSslHmac(benchmark::State& state) {
  uint8_t mac[32];
  unsigned int len = 0;
  for (auto _ : state) {
    HMAC(EVP_sha256(), kKey.data(), static_cast<int>(kKey.size()), kBody.data(), kBody.size(), mac, &len);
    benchmark::DoNotOptimize(mac);
  }
}
BENCHMARK(BM_OpenSslHmac);

void BM_SodiumHmac(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("sodium_init");
  uint8_t mac[32];
  for (auto _ : state) {
    crypto_auth_hmacsha256_state s;
    crypto_auth_hmacsha256_init(&s, kKey.data(), kKey.size());
    crypto_auth_hmacsha256_update(&s, kBody.data(), kBody.size());
    crypto_auth_hmacsha256_final(&s, mac);
    benchmark::DoNotOptimize(mac);
  }
}
BENCHMARK(BM_SodiumHmac);

void BM_AbStore8K(benchmark::State& state) {
  fpta::StandinRoot root;
  std::vector<uint8_t> data(8192, 0x11);
  int sessions_before = trusty_testing::CallCount("storage_open_session");
  for (auto _ : state) {
    uint8_t handle = 0;
    fp_tee_file_open("user_data_x", 0, &handle, 0);
    fp_tee_file_write("user_data_x.bak", handle, data.data(), static_cast<uint32_t>(data.size()));
    fp_tee_file_delete("user_data_x");
    if (fp_tee_file_switch(handle, "user_data_x.bak", "user_data_x") != 0) {
      state.SkipWithError("switch failed");
      break;
    }
  }
  state.counters["sessions_per_store"] = benchmark::Counter(
      static_cast<double>(trusty_testing::CallCount("storage_open_session") - sessions_before) /
      static_cast<double>(state.iterations()));
}
BENCHMARK(BM_AbStore8K)->UseRealTime();

void BM_WriteFsyncRename8K(benchmark::State& state) {
  fpta::StandinRoot root;
  std::vector<uint8_t> data(8192, 0x11);
  std::string path = root.path() + "/plain", temp = path + ".tmp";
  for (auto _ : state) {
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ssize_t n = ::write(fd, data.data(), data.size());
    benchmark::DoNotOptimize(n);
    ::fsync(fd);
    ::close(fd);
    ::rename(temp.c_str(), path.c_str());
  }
}
BENCHMARK(BM_WriteFsyncRename8K)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
