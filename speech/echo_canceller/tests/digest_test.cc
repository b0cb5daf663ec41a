// Output digests of the stream on a fixed room, one per eraser and data type. Fixed point
// is integer arithmetic throughout, so the x86, armhf and armhf-without-NEON builds must
// give the same bits. The float paths go through the float FFT library, which on x86 is
// Debian's prebuilt one and on armhf our build of the same source, so their digests are
// pinned per architecture (NEON or not gives the same bits).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "speech/echo_canceller/echo_canceller.h"
#include "speech/echo_canceller/echo_canceller_config.h"
#include "speech/echo_canceller/echo_canceller_data.h"

namespace voxlet {
namespace {

uint64_t Fnv1a(const std::vector<int16_t>& samples) {
  uint64_t hash = 1469598103934665603ull;
  for (int16_t s : samples) {
    for (int shift : {0, 8}) {
      hash ^= static_cast<uint8_t>(static_cast<uint16_t>(s) >> shift);
      hash *= 1099511628211ull;
    }
  }
  return hash;
}

// 3 s of a 20 ms echo with a short tail, erased after a precomputed alignment.
uint64_t Digest(int32_t eraser_type, int32_t data_type, int32_t use_qr) {
  EchoCancellerConfig config;
  ReadBuffer empty;
  int ok = 0;
  ReadEchoCancellerConfig(&empty, &config, &ok, nullptr);
  config.precomputed_alignment = 0;
  config.eraser_config.eraser_type = eraser_type;
  config.eraser_config.eraser_data_type = data_type;
  if (eraser_type == kEraserTypeLpc) {
    SubbandEraserConfig& s = config.eraser_config.additional_config.lpc.subband_eraser_config;
    s = SubbandEraserConfig{{2, 0.99f}, 3, 10, 0.0f, 0, use_qr};
  }
  Arena arena;
  ArenaInitHeap(&arena);
  const EchoCancellerData* data = EchoCancellerDataAlloc({16000}, &config, nullptr, &arena);
  EchoCancellerState* state = data != nullptr ? EchoCancellerStateAlloc(data, nullptr, &arena) : nullptr;
  EXPECT_NE(state, nullptr);
  if (state == nullptr) {
    ArenaRelease(&arena);
    return 0;
  }
  std::mt19937 random(12);
  std::uniform_int_distribution<int> uniform(-6000, 6000);
  const size_t count = 48000;
  std::vector<int16_t> reference(count), mixed(count);
  for (size_t t = 0; t < count; ++t) reference[t] = static_cast<int16_t>(uniform(random));
  for (size_t t = 0; t < count; ++t) {
    int32_t echo = t >= 320 ? reference[t - 320] / 2 : 0;
    if (t >= 330) echo += reference[t - 330] / 5;
    mixed[t] = static_cast<int16_t>(echo + uniform(random) / 100);
  }
  std::vector<int16_t> out;
  std::vector<int16_t> buffer(2048);
  size_t r = 0, m = 0;
  for (size_t end = 160; r < count || m < count; end = std::min(count, end + 160)) {
    int32_t rt = 0, mt = 0;
    const int32_t written = EchoCancellerProcess(reference.data() + r, static_cast<int32_t>(end - r),
                                                 mixed.data() + m, static_cast<int32_t>(end - m), data, state, &rt,
                                                 &mt, buffer.data(), 2048);
    out.insert(out.end(), buffer.begin(), buffer.begin() + written);
    r += static_cast<size_t>(rt);
    m += static_cast<size_t>(mt);
    if (end == count && rt == 0 && mt == 0 && written == 0) break;
  }
  const int32_t flushed = EchoCancellerFlush(data, state, buffer.data(), 2048);
  out.insert(out.end(), buffer.begin(), buffer.begin() + flushed);
  ArenaRelease(&arena);
  return Fnv1a(out);
}

TEST(EchoCancellerDigestTest, OutputBitsAreTheSameInEveryBuild) {
  EXPECT_EQ(Digest(kEraserTypeOriginal, kEraserDataFixed, 0), 0xf583f9c725adb22aull);
  EXPECT_EQ(Digest(kEraserTypeLpc, kEraserDataFixed, 0), 0xa62a225e9d78b1f2ull);
#if defined(__arm__)
  EXPECT_EQ(Digest(kEraserTypeOriginal, kEraserDataFloat, 0), 0x68a2fabc62620521ull);
  EXPECT_EQ(Digest(kEraserTypeLpc, kEraserDataFloat, 0), 0x94a9a48101dcdb27ull);
  EXPECT_EQ(Digest(kEraserTypeLpc, kEraserDataFloat, 1), 0x71b56175bce36c5cull);
#else
  EXPECT_EQ(Digest(kEraserTypeOriginal, kEraserDataFloat, 0), 0xfea70014a6971071ull);
  EXPECT_EQ(Digest(kEraserTypeLpc, kEraserDataFloat, 0), 0x4c580fce4342504eull);
  EXPECT_EQ(Digest(kEraserTypeLpc, kEraserDataFloat, 1), 0x0536c9086f2565afull);
#endif
}

}  // namespace
}  // namespace voxlet
