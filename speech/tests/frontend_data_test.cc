/*
 * Checks how front-end settings turn into the derived data: frame sizes, window, smoothing
 * weights, gain table and filterbank. A test fills a FrontendSettings, builds a FrontendFixture
 * from it and reads data() or state(); to see the effect of a change it edits the settings and
 * builds another fixture. When the derivation refuses a configuration, data() is null and the
 * reason is looked up in the log. The gain table and the step arithmetic are also tested directly,
 * without a fixture.
 */
#include "speech/frontend/frontend_data.h"

#include <android/log_testing.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "speech/math/wide_dynamic_function.h"
#include "speech/tests/frontend_test_support.h"

namespace voxlet {
namespace {

using microdata::FrontendSettings;
using voxlet_testing::FrontendFixture;
using ::testing::Contains;
using ::testing::HasSubstr;

// Joins what was logged since the last clear, so a test that looks for a message must call
// ClearLogRecords first or it may match an older one.
std::string AllLines() {
  std::string text;
  for (const auto& r : platform_testing::LogRecordsWithTag("voxlet")) text += r.text;
  return text;
}

TEST(FrontendDataTest, SixteenKilohertzFraming) {
  FrontendSettings s;
  FrontendFixture f(s);
  ASSERT_TRUE(f.ok());
  const FrontendData* d = f.data();
  EXPECT_EQ(d->frame_size, 400);
  EXPECT_EQ(d->frame_step, 160);
  // The 400 samples of a frame are rounded up to the next power of two.
  EXPECT_EQ(d->fft.fft_size, 512);
  EXPECT_EQ(d->fft.work, nullptr);
  EXPECT_EQ(d->correction_shift, 3);
  EXPECT_EQ(d->stacked_size, (2 + 1 + 1) * 40);
  EXPECT_EQ(d->spectral_subtraction.smoothing, 655u);
  // The two weights are Q14 and add up to 16384, so smoothing does not change the level of a
  // steady signal.
  EXPECT_EQ(d->spectral_subtraction.one_minus_smoothing, 15729u);
  EXPECT_EQ(d->auto_gain_control.samples_per_100ms, 1600u);
  EXPECT_EQ(d->filterbank.bands, 41);
  // A 512-point FFT has 257 bins, so the last valid index is 256.
  EXPECT_LT(d->filterbank.end_index, 257);
  EXPECT_GT(d->filterbank.start_index, 0);
  s.use_sqrt_correction_scale = true;
  s.smoothing_bits = 10;
  FrontendFixture root(s);
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(root.data()->correction_shift, 3);
  // k = 8: 16 ms frames.
  s.frame_size_ms = 16;
  // 16 ms is 256 samples, which already fill a 256-point FFT. The shift with root correction drops
  // from 3 to 2, whereas the plain one below is 4.
  FrontendFixture small(s);
  ASSERT_TRUE(small.ok());
  EXPECT_EQ(small.data()->correction_shift, 2);
  s.use_sqrt_correction_scale = false;
  FrontendFixture small_plain(s);
  ASSERT_TRUE(small_plain.ok());
  EXPECT_EQ(small_plain.data()->correction_shift, 4);
}

TEST(FrontendDataTest, WindowIsASymmetricQ12Hann) {
  FrontendFixture f(FrontendSettings{});
  ASSERT_TRUE(f.ok());
  const int16_t* w = f.data()->window;
  EXPECT_EQ(w[0], w[399]);
  // The centre of 400 samples lies between 199 and 200, so the window is just under 1 there and
  // reaches 4096, which is 1 in Q12, only by rounding.
  EXPECT_EQ(w[199], 4096);
  EXPECT_LT(w[0], 2);
  FrontendSettings s;
  s.window_preemp = 0.97f;
  FrontendFixture p(s);
  ASSERT_TRUE(p.ok());
  // 0.97 * 4096 = 3973.12 gives 3973, and the complement is 123, so the pair adds up to 4096.
  EXPECT_EQ(p.data()->preemphasis, 3973);
  EXPECT_EQ(p.data()->one_minus_preemphasis, 123);
}

TEST(FrontendDataTest, SmoothingChoicesAndNoiseSwitch) {
  FrontendSettings s;
  s.alternate_smoothing = -1.0f;
  FrontendFixture negative(s);
  ASSERT_TRUE(negative.ok());
  // A negative alternate value means that the main smoothing is used, hence the same 655; 0.5
  // below becomes 8192 in Q14.
  EXPECT_EQ(negative.data()->spectral_subtraction.alternate_smoothing, 655u);
  s.alternate_smoothing = 0.5f;
  FrontendFixture alternate(s);
  ASSERT_TRUE(alternate.ok());
  EXPECT_EQ(alternate.data()->spectral_subtraction.alternate_smoothing, 8192u);
  s.min_signal_remaining = 1.0f;
  FrontendFixture off(s);
  ASSERT_TRUE(off.ok());
  EXPECT_EQ(off.data()->spectral_subtraction.smoothing_bits, kNoiseSubtractionOff);
  EXPECT_EQ(off.state()->noise_channels, 0);
  // Gain mode 2 brings noise smoothing back although min_signal_remaining is still 1.
  s.pcan_mode = 2;
  FrontendFixture on(s);
  ASSERT_TRUE(on.ok());
  EXPECT_EQ(on.data()->spectral_subtraction.smoothing_bits, 10);
}

TEST(FrontendDataTest, PcanTableOnlyInTableModes) {
  FrontendSettings s;
  s.pcan_mode = 1;
  FrontendFixture floating(s);
  ASSERT_TRUE(floating.ok());
  EXPECT_EQ(floating.data()->pcan.lut, nullptr);
  for (int mode : {2, 7}) {
    s.pcan_mode = mode;
    FrontendFixture table(s);
    ASSERT_TRUE(table.ok()) << mode;
    EXPECT_NE(table.data()->pcan.lut, nullptr);
    EXPECT_EQ(table.data()->pcan.lut_size, 125);
    EXPECT_EQ(table.data()->pcan.snr_shift, 21 - 3 - 12);
  }
}

TEST(FrontendDataTest, WideDynamicTableFollowsItsFunction) {
  Arena arena;
  ASSERT_TRUE(ArenaInitHeap(&arena));
  const PcanGainParams params{0.95f, 80.0f, 7, 21};
  int32_t size = 0;
  const int16_t* lut = WideDynamicFunctionAlloc(PcanGainLookup, &params, nullptr, &size, &arena);
  ASSERT_NE(lut, nullptr);
  // The samples run from the first few integers to beyond 2^31, so the unsigned range is covered.
  // The table only approximates the function, hence the tolerance of 40.
  for (uint32_t x : {0u, 1u, 2u, 3u, 100u, 5000u, 1u << 20, 4000000000u}) {
    EXPECT_NEAR(WideDynamicFunctionEval(x, lut), PcanGainLookup(x, &params), 40) << x;
  }
  int16_t given[124];
  // One entry short of the 125 that the table takes, so the supplied buffer must be refused and
  // not overrun.
  int32_t given_size = 124;
  EXPECT_EQ(WideDynamicFunctionAlloc(PcanGainLookup, &params, given, &given_size, &arena), nullptr);
  // A function too steep for 16-bit coefficients fails after the check line.
  platform_testing::ClearLogRecords();
  // The jump from 0 to 1000000 just above 4 cannot be expressed with coefficients of at most
  // 32767.
  auto steep = [](uint32_t x, const void*) -> int32_t { return x > 4 ? 1000000 : 0; };
  EXPECT_EQ(WideDynamicFunctionAlloc(steep, nullptr, nullptr, &size, &arena), nullptr);
  EXPECT_THAT(AllLines(), HasSubstr("math/wide_dynamic_function_alloc:"));
  EXPECT_THAT(AllLines(), HasSubstr("CHECK_INT_LE(a1, kint16max)"));
  ArenaRelease(&arena);
}

struct RejectCase {
  const char* what;
  std::function<void(FrontendSettings*)> change;
  int32_t sample_rate;
  const char* message;  // empty: fails without a line of its own
};

TEST(FrontendDataTest, ConfigurationsThatCannotRunFailCleanly) {
  // Every entry changes the default settings just enough to trip one check. For example, 1 ms at
  // 11000 Hz is 11 samples, an odd step, and 3000 ms at 16000 Hz is 48000 samples, more than an
  // int16 index can reach.
  const RejectCase cases[] = {
      {"odd frame step", [](FrontendSettings* s) { s->frame_step_ms = 1; }, 11000,
       "CHECK_INT_EQ(data->frame_step % 2, 0)"},
      {"zero frame step", [](FrontendSettings* s) { s->frame_step_ms = 0; }, 16000,
       "CHECK_INT_GT(data->frame_step, 0)"},
      {"negative frame step", [](FrontendSettings* s) { s->frame_step_ms = -10; }, 16000,
       "CHECK_INT_GE(config->frame_step_ms, 0)"},
      {"frame step past the energy ring", [](FrontendSettings* s) { s->frame_step_ms = 2001; }, 16000,
       "CHECK_INT_LE(config->frame_step_ms, kMaxFrameStepMs)"},
      {"no channels", [](FrontendSettings* s) { s->channels = 0; }, 16000,
       "CHECK_INT_GE(fb.channels, 1)"},
      {"zero frame size", [](FrontendSettings* s) { s->frame_size_ms = 0; }, 16000,
       "CHECK_INT_GT(data->frame_size, 0)"},
      {"frame size past int16 bins", [](FrontendSettings* s) { s->frame_size_ms = 3000; }, 16000,
       "CHECK_INT_LE(data->frame_size, kMaxFftSize)"},
      {"sizes past 32 bits", [](FrontendSettings* s) { s->frame_size_ms = 2000000000; }, 16000, ""},
      {"negative context", [](FrontendSettings* s) { s->left_context = -3; }, 16000,
       "CHECK_INT_GE(data->left_context, 0)"},
      {"upper band above the spectrum", [](FrontendSettings* s) { s->upper_band_limit = 9000; }, 16000,
       "Filterbank end_index is above spectrum size.\n"},
      {"no buffer", [](FrontendSettings* s) { s->buffer_ms = 0; }, 16000, ""},
      {"zero ramp", [](FrontendSettings* s) { s->gain_control = true; s->ramp_step_ms = 0; }, 16000,
       "CHECK_INT_GT(agc->ramp_samples, 0)"},
      {"zero max_snr", [](FrontendSettings* s) { s->gain_control = true; s->max_snr = 0; }, 16000,
       "CHECK_INT_GT(agc->max_snr, 0)"},
      {"zero rate blocks", [](FrontendSettings* s) { s->gain_control = true; }, 9, ""},
      {"smoothing shift past 31", [](FrontendSettings* s) { s->smoothing_bits = 40; }, 16000,
       "CHECK_INT_LE(bits, 31)"},
      {"pcan input bits negative", [](FrontendSettings* s) { s->pcan_mode = 2; s->smoothing_bits = 1; },
       16000, "CHECK_INT_GE(input_bits, 0)"},
  };
  for (const RejectCase& c : cases) {
    platform_testing::ClearLogRecords();
    FrontendSettings s;
    c.change(&s);
    FrontendFixture f(s, c.sample_rate);
    // The configuration itself must read, so that the failure is known to come from deriving the
    // data.
    ASSERT_NE(f.config(), nullptr) << c.what;
    EXPECT_EQ(f.data(), nullptr) << c.what;
    if (*c.message != '\0') {
      EXPECT_THAT(AllLines(), HasSubstr(c.message)) << c.what;
    }
  }
}

TEST(FrontendDataTest, MoreChannelsThanBinsShareAZeroWeight) {
  FrontendSettings s;
  s.channels = 120;
  s.frame_size_ms = 10;  // 160 samples: a 256-point FFT, 129 bins
  FrontendFixture f(s);
  ASSERT_TRUE(f.ok());
  const FilterbankData& fb = f.data()->filterbank;
  int empty = 0;
  for (int32_t b = 0; b < fb.bands; ++b) {
    // With 120 channels on 129 bins some bands contain no bin. They are stored with width 1 at bin
    // 0 and point to weight 0, which is zero, so they contribute nothing.
    if (fb.widths[b] == 1 && fb.frequency_starts[b] == 0) {
      ++empty;
      EXPECT_EQ(fb.weight_starts[b], 0);
    }
  }
  EXPECT_GT(empty, 0);
  EXPECT_EQ(fb.weights[0], 0);
  EXPECT_EQ(fb.unweights[0], 0);
  for (int32_t k = 0; k < fb.num_weights; ++k) {
    EXPECT_GE(fb.weights[k], 0);
    EXPECT_LE(fb.weights[k] + fb.unweights[k], 4096);
    // A weight and its complement share 4096, and rounding may lose one. Entry 0 is the shared
    // zero weight and is exempt.
    EXPECT_GE(fb.weights[k] + fb.unweights[k], k == 0 ? 0 : 4095);
  }
}

// Both factors come from a model, so the product must neither overflow nor go negative.
TEST(FrontendDataTest, StepSamplesSaturate) {
  struct Case {
    int32_t frame_step, stacker_step, samples;
  } const cases[] = {
      {160, 1, 160},
      {160, 3, 480},
      {160, 16775425, INT32_MAX},  // 160 x 16775425 overflows 32 bits
      {INT32_MAX, INT32_MAX, INT32_MAX},
      {-1, 5, 0},
      {0, 7, 0},
  };
  for (const Case& c : cases) {
    // Only the two factors matter here, so a zeroed structure is enough and no arena is needed.
    FrontendData data{};
    data.frame_step = c.frame_step;
    data.stacker_step = c.stacker_step;
    EXPECT_EQ(SaturatedStepSamples(data), c.samples) << c.frame_step << " x " << c.stacker_step;
  }
}

}  // namespace
}  // namespace voxlet
