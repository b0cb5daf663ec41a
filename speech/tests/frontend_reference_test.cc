// The front end's frame steps against a plain scalar reference written from the
// description: windowing with pre-emphasis, the power spectrum, the two-halves filterbank,
// the rounded square root, noise subtraction with its two smoothings, and the log step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "speech/math/vector_math.h"
#include "speech/tests/frontend_test_support.h"

namespace voxlet {
namespace {

using microdata::FrontendSettings;
using voxlet_testing::FrontendFixture;

// Keeps the low 16 bits, so a value out of range wraps instead of saturating: 32768 becomes
// -32768.
int16_t Wrap16(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v & 0xffff)); }

// Reads frame_size samples from x; the output is fft_size long, and its tail past the frame stays
// zero as padding for the transform.
std::vector<int16_t> ReferenceWindow(const FrontendData& d, const int16_t* x) {
  std::vector<int16_t> out(static_cast<size_t>(d.fft.fft_size), 0);
  const int64_t a = d.preemphasis, b = d.one_minus_preemphasis;
  for (int32_t i = 0; i < d.frame_size; ++i) {
    const int64_t w = d.window[i];
    if (a == 0) {
      // The shift rounds toward minus infinity, while the divisions in the other branch truncate
      // toward zero. A product of -1 gives -1 here and 0 there, so the two branches cannot be
      // merged.
      out[i] = Wrap16((w * x[i]) >> 12);
    } else {
      // The first sample has no predecessor within the frame, so it is scaled by b instead. The
      // result is truncated here and again after the window weight; joining the two divisions
      // would change low bits.
      const int64_t emphasised = i == 0 ? (b * x[0]) / 4096 : (4096 * x[i] - a * x[i - 1]) / 4096;
      out[i] = Wrap16((w * emphasised) / 4096);
    }
  }
  return out;
}

// Square root rounded to nearest. The floating-point root is only a first guess, which the two
// loops correct to the exact floor.
uint64_t ReferenceRoot(uint64_t v) {
  uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<long double>(v)));
  while (r * r > v) --r;
  while ((r + 1) * (r + 1) <= v) ++r;
  // Rounding up must not widen the result: for v = 2^32 - 1 the floor is 65535 and the remainder
  // 131070, which would otherwise round to 65536.
  const uint64_t top = v < (uint64_t{1} << 32) ? 65535 : 4294967295u;
  // A remainder above r means v lies past (r + 0.5) squared. With r = 2, v = 6 leaves 2 and stays
  // at 2, while v = 7 leaves 3 and becomes 3.
  if (r != top && v - r * r > r) ++r;
  return r;
}

// Channel c: rising half from band c (unweights), falling half from band c + 1 (weights).
std::vector<uint32_t> ReferenceChannels(const FrontendData& d, const std::vector<uint32_t>& power,
                                        int shift) {
  const FilterbankData& fb = d.filterbank;
  std::vector<uint32_t> signal(static_cast<size_t>(fb.channels));
  for (int32_t c = 0; c < fb.channels; ++c) {
    uint64_t sum = 0;
    for (int32_t j = 0; j < fb.widths[c]; ++j) {
      sum += uint64_t(int64_t{fb.unweights[fb.weight_starts[c] + j]} * power[fb.frequency_starts[c] + j]);
    }
    // Reads band c + 1, so the band arrays need one entry more than there are channels.
    for (int32_t j = 0; j < fb.widths[c + 1]; ++j) {
      sum += uint64_t(int64_t{fb.weights[fb.weight_starts[c + 1] + j]} * power[fb.frequency_starts[c + 1] + j]);
    }
    // Samples scaled by 2^shift give power scaled by 2^(2 * shift) and a root scaled by 2^shift,
    // so the scale is undone only after the root.
    signal[c] = static_cast<uint32_t>(ReferenceRoot(sum)) >> shift;
  }
  return signal;
}

// Updates both vectors in place. The estimate carries smoothing_bits fraction bits and must be
// kept from frame to frame.
void ReferenceNoise(const SpectralSubtractionData& ss, std::vector<uint64_t>* estimate,
                    std::vector<uint32_t>* signal) {
  for (size_t c = 0; c < signal->size(); ++c) {
    const uint64_t s = c % 2 ? ss.alternate_smoothing : ss.smoothing;
    const uint64_t t = c % 2 ? ss.alternate_one_minus_smoothing : ss.one_minus_smoothing;
    const uint64_t up = uint64_t{(*signal)[c]} << ss.smoothing_bits;
    uint64_t& e = (*estimate)[c];
    e = ((e * t + up * s) >> 14) & 0xffffffffu;
    // The amount to subtract is fixed before clamping, so clamping changes only the estimate that
    // the next frame starts from.
    const uint64_t low = std::min(e, up);
    if (ss.clamping && e > up) e = up;
    const uint64_t subtracted = (up - low) >> ss.smoothing_bits;
    // The floor is a Q14 share of the signal before subtraction, so it has to be computed before
    // the signal is overwritten.
    const uint64_t floor = (uint64_t{ss.min_signal_remaining} * (*signal)[c]) >> 14;
    (*signal)[c] = static_cast<uint32_t>(std::max(subtracted, floor));
  }
}

TEST(FrontendReferenceTest, FramesMatchTheScalarReference) {
  for (const bool clamp : {false, true}) {
    FrontendSettings s;
    s.window_preemp = 0.97f;
    s.auto_scale = true;
    s.clamping = clamp;
    s.alternate_smoothing = 0.2f;
    s.smoothing_bits = 6;
    FrontendFixture f(s);
    ASSERT_TRUE(f.ok());
    const FrontendData& d = *f.data();
    FrontendState* state = f.state();
    std::vector<uint64_t> estimate(static_cast<size_t>(d.filterbank.channels), 0);
    uint32_t noise = 7;
    for (int frame = 0; frame < 30; ++frame) {
      // The first push fills a whole 400-sample frame; later ones add only the 160 samples that
      // the previous frame released.
      std::vector<int16_t> hop(frame == 0 ? 400 : 160);
      for (size_t i = 0; i < hop.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        // The top ten bits give 0 to 1023, so the added noise is -512 to 511 and the sum stays
        // well inside 16 bits.
        hop[i] = static_cast<int16_t>(3000 * std::sin(0.07 * (frame * 160 + i)) +
                                      static_cast<int32_t>(noise >> 22) - 512);
      }
      ASSERT_EQ(FrontendPushSamples(hop.data(), hop.size(), &d, state), hop.size());
      // Copied before the frame is computed, because computing it moves the read index on by a
      // hop.
      std::vector<int16_t> x(state->samples.data + state->samples.read,
                             state->samples.data + state->samples.read + d.frame_size);
      int shift = -1;
      ASSERT_EQ(FrontendComputeFrame(&d, state, &shift), 1);
      std::vector<int16_t> expected_input = ReferenceWindow(d, x.data());
      int32_t largest = 0;
      for (int16_t v : expected_input) largest = std::max(largest, std::abs(int32_t{v}));
      // Counts the bits of the largest magnitude: 3000 needs 12, so the shift is 3 and the peak
      // becomes 24000. A peak of 32768 needs 16 bits, and the lower limit keeps its shift at 0.
      int bits = 0;
      for (int32_t m = largest; m != 0; m >>= 1) ++bits;
      const int expected_shift = largest == 0 ? 15 : std::max(0, 15 - bits);
      ASSERT_EQ(shift, expected_shift) << frame;
      for (int16_t& v : expected_input) v = Wrap16(int64_t{v} * (int64_t{1} << expected_shift));
      ASSERT_EQ(0, std::memcmp(expected_input.data(), state->fft.input,
                               sizeof(int16_t) * expected_input.size())) << frame;

      // The reference starts from the spectrum in the state, so the comparisons below cover the
      // filterbank and the steps after it, not the transform.
      std::vector<uint32_t> power(static_cast<size_t>(state->fft.spectrum_size));
      std::memcpy(power.data(), state->fft.output, sizeof(uint32_t) * power.size());
      std::vector<uint32_t> signal = ReferenceChannels(d, power, shift);
      ReferenceNoise(d.spectral_subtraction, &estimate, &signal);
      // Taken before the frame is finished, as it marks where this frame's channels are going to
      // be written.
      const uint32_t write = state->features.write;
      FrontendFinishFrame(shift, &d, state);
      for (int32_t c = 0; c < d.filterbank.channels; ++c) {
        // Adds half a unit before shifting: with a shift of 3, 12 becomes (12 + 4) >> 3 = 2. With
        // a shift of 0 the added term is 0.
        const uint32_t v = (signal[c] + ((1u << d.correction_shift) >> 1)) >> d.correction_shift;
        const int16_t expected = v < 2 ? 0 : static_cast<int16_t>(std::min<uint32_t>(32767, FixedLog(v, 64)));
        ASSERT_EQ(state->features.data[write + c], expected) << "frame " << frame << " channel " << c;
        ASSERT_EQ(state->noise_estimate[c], estimate[c]) << "frame " << frame << " channel " << c;
      }
      StackerAdvance(&d, state);
    }
  }
}

}  // namespace
}  // namespace voxlet
