// The int16 build of KISS FFT (renamed, ours) and Debian's float build link into one binary
// and each computes its own transform.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "speech/frontend/fft_int16.h"
#include "speech/tests/fft_float_wrapper.h"

namespace voxlet {
namespace {

TEST(FftBuildsTest, BothBuildsInOneBinary) {
  constexpr int32_t kSize = 512;
  Arena arena;
  ASSERT_TRUE(ArenaInitHeap(&arena));
  FftData data;
  FftDataAlloc(kSize, &data);
  FftState state;
  ASSERT_TRUE(FftStateAlloc(&data, &state, &arena));
  std::vector<float> real(kSize);
  for (int32_t i = 0; i < kSize; ++i) {
    real[i] = static_cast<float>(16000.0 * std::sin(2 * M_PI * 32 * i / kSize));
    state.input[i] = static_cast<int16_t>(real[i]);
  }
  FftForward(&state);
  const std::vector<float> magnitudes = FloatSpectrumMagnitudes(real);
  ASSERT_EQ(magnitudes.size(), size_t{kSize / 2 + 1});
  // Both put the tone in bin 32; the int16 build scales its output down by N.
  int16_t re, im;
  FftBin(state, 32, &re, &im);
  EXPECT_NEAR(std::hypot(re, im) * kSize, magnitudes[32], magnitudes[32] * 0.02);
  FftBin(state, 10, &re, &im);
  EXPECT_LE(std::abs(re) + std::abs(im), 2);
  EXPECT_LT(magnitudes[10], magnitudes[32] * 1e-3);

  FftState inverse;
  ASSERT_TRUE(InverseFftStateAlloc(&data, &inverse, &arena));
  std::copy(state.output, state.output + state.spectrum_size, inverse.output);
  FftInverse(&inverse);
  // Scaled down by N twice over the round trip, up to the fixed-point rounding: the tone's
  // shape survives.
  int32_t peak = 0;
  for (int32_t i = 0; i < kSize; ++i) peak = std::max<int32_t>(peak, std::abs(inverse.input[i]));
  EXPECT_GT(peak, 0);
  ArenaRelease(&arena);
}

}  // namespace
}  // namespace voxlet
