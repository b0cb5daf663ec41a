/*
 * Checks gain and bias fitting, the stability test of a fitted model, the log intensity table and
 * per-pixel tone mapping against results known in advance. Synthetic matches go from Patch through
 * LinearPatches into FitGainBias, which writes the model and also updates the weights inside the
 * matches it receives. CheckGainBiasStability reads such weights to count inliers, so its test
 * sets them by hand instead of running a fit. ToneMapImage is compared with ReferenceTone, a
 * direct calculation that steps through the same kind of quantised log index as the table.
 */
#include <android/log_testing.h>

#include <cmath>
#include <opencv2/core.hpp>

#include "gtest/gtest.h"
#include "motion/testing/log_lines.h"
#include "motion/tone_estimation.h"
#include "motion/tone_models.h"

namespace video {
namespace stabilization {
namespace {

using motion_testing::CountWarningLines;

// Each pair is (current, previous) in that order. The fit maps current to previous, so swapping
// the two would make the tests expect the inverse model.
PatchToneMatch Patch(std::initializer_list<std::pair<float, float>> pairs) {
  PatchToneMatch patch;
  for (const auto& pair : pairs) {
    ToneMatch* match = patch.add_tone_match();
    match->set_curr_val(pair.first);
    match->set_prev_val(pair.second);
  }
  return patch;
}

// Every match lies exactly on previous = gain · current + bias. With gain 1.2 and bias 0.1, patch
// 1 holds (0.1, 0.22) and (0.15, 0.28). The two different sources per patch keep the line fit well
// determined.
PatchToneMatches LinearPatches(float gain, float bias, int count) {
  PatchToneMatches patches;
  for (int p = 0; p < count; ++p) {
    const float s = 0.1f * p;
    patches.push_back(Patch({{s, gain * s + bias}, {s + 0.05f, gain * (s + 0.05f) + bias}}));
  }
  return patches;
}

TEST(FitGainBiasTest, RecoversGainAndBias) {
  ColorToneMatches matches = {LinearPatches(1.2f, 0.1f, 6), LinearPatches(0.9f, -0.05f, 6)};
  GainBiasModel model;
  FitGainBias(1, &matches, &model);
  EXPECT_NEAR(model.gain_c1(), 1.2f, 1e-4);
  EXPECT_NEAR(model.bias_c1(), 0.1f, 1e-4);
  EXPECT_NEAR(model.gain_c2(), 0.9f, 1e-4);
  EXPECT_NEAR(model.bias_c2(), -0.05f, 1e-4);
  // Only two channels were passed in, yet the third must be written explicitly as identity, not
  // just read back as a default.
  EXPECT_EQ(model.gain_c3(), 1);
  EXPECT_TRUE(model.has_gain_c3() && model.has_bias_c3());
  // Exact data leaves almost no residual, which the reweighting turns into very large weights.
  for (const PatchToneMatch& patch : matches[0]) EXPECT_GT(patch.irls_weight(), 1e3f);

  // An outlier patch is weighted down by the reweighting.
  ColorToneMatches noisy = {LinearPatches(1.2f, 0.1f, 8)};
  // The true line gives 0.7 and 0.82 at these sources, so this patch is off by 0.7 and 0.77.
  // Several iterations are needed, because the first solution is still pulled towards it.
  noisy[0].push_back(Patch({{0.5f, 0.0f}, {0.6f, 0.05f}}));
  FitGainBias(5, &noisy, &model);
  EXPECT_NEAR(model.gain_c1(), 1.2f, 0.02f);
  EXPECT_LT(noisy[0].back().irls_weight(), noisy[0].front().irls_weight());
}

TEST(FitGainBiasTest, DegenerateChannelsStayIdentity) {
  // Two pairs only; rank deficient (all sources equal); zero iterations.
  ColorToneMatches matches = {PatchToneMatches{Patch({{0.1f, 0.5f}, {0.2f, 0.9f}})},
                              PatchToneMatches{Patch({{0.3f, 0.1f}, {0.3f, 0.2f}, {0.3f, 0.4f}})},
                              LinearPatches(1.2f, 0.1f, 4)};
  GainBiasModel model;
  FitGainBias(3, &matches, &model);
  EXPECT_EQ(model.gain_c1(), 1);
  EXPECT_EQ(model.bias_c1(), 0);
  EXPECT_EQ(matches[0][0].irls_weight(), 1);
  EXPECT_EQ(model.gain_c2(), 1);
  EXPECT_EQ(model.bias_c2(), 0);
  // A channel that cannot be fitted does not stop the later ones from being fitted.
  EXPECT_NEAR(model.gain_c3(), 1.2f, 1e-4);

  ColorToneMatches untouched = {LinearPatches(1.2f, 0.1f, 4)};
  // A weight left from earlier use must not survive: it is reset to 1 even when no iteration runs.
  untouched[0][0].set_irls_weight(7);
  FitGainBias(0, &untouched, &model);
  EXPECT_EQ(model.gain_c1(), 1);
  for (const PatchToneMatch& patch : untouched[0]) EXPECT_EQ(patch.irls_weight(), 1);

  // A fitted gain of 0 makes the model not invertible.
  platform_testing::ClearLogRecords();
  // All targets are 0.5 whatever the source, so the fit itself succeeds with gain 0 and only the
  // invertibility test rejects it. The log was cleared just before, so the count below covers this
  // call alone.
  ColorToneMatches flat = {LinearPatches(0, 0.5f, 4)};
  FitGainBias(1, &flat, &model);
  EXPECT_EQ(model.gain_c1(), 1);
  EXPECT_EQ(model.bias_c1(), 0);
  EXPECT_EQ(CountWarningLines("Estimated gain bias model is not invertible. Falling back to "
                              "identity model."),
            1);

  // Zero and four channels sit just outside the accepted range of one to three.
  ColorToneMatches none, four(4);
  EXPECT_DEATH(FitGainBias(1, nullptr, &model), "Check failed: color_tone_matches != nullptr ");
  EXPECT_DEATH(FitGainBias(1, &matches, nullptr), "Check failed: gain_bias_model != nullptr ");
  EXPECT_DEATH(FitGainBias(1, &none, &model), "num_channels > 0");
  EXPECT_DEATH(FitGainBias(1, &four, &model), "num_channels <= 3");
}

TEST(GainBiasStabilityTest, BoundsAndInlierFraction) {
  const ToneEstimationOptions::GainBiasBounds bounds;
  GainBiasModel model;
  model.set_gain_c1(1.1f);
  PatchToneMatches patches(4);
  for (int i = 0; i < 4; ++i) patches[i].set_irls_weight(i == 0 ? 0.1f : 3.0f);
  ToneChange::StabilityStats stats;
  // A stale value, to show that the call replaces the statistics instead of adding to them.
  stats.set_num_inliers(99);
  EXPECT_TRUE(CheckGainBiasStability(bounds, model, {patches}, &stats));  // 4 · 0.75 = 3
  EXPECT_EQ(stats.num_inliers(), 3);
  // The expected sum is 7.65, not 9: the weights of 3 do not enter it unchanged.
  EXPECT_NEAR(stats.inlier_weight(), 3 * 2.55, 1e-5);
  EXPECT_FLOAT_EQ(stats.inlier_fraction(), 0.75f);
  EXPECT_TRUE(CheckGainBiasStability(bounds, model, {patches}, nullptr));

  // Two inliers out of four remain, a fraction of 0.5. The failing call must also clear the count
  // of 3 stored by the earlier one.
  patches[1].set_irls_weight(0.5f);  // not above the bound
  EXPECT_FALSE(CheckGainBiasStability(bounds, model, {patches}, &stats));
  EXPECT_FALSE(stats.has_num_inliers());

  // With no matches given, only the model bounds can decide the result. The gain goes back to 1
  // afterwards so that the bias alone causes the next failure.
  model.set_gain_c1(1.34f);
  EXPECT_FALSE(CheckGainBiasStability(bounds, model, {}, nullptr));
  model.set_gain_c1(1);
  model.set_bias_c3(-0.3f);  // channel 3 is checked even without its matches
  EXPECT_FALSE(CheckGainBiasStability(bounds, model, {}, nullptr));
  EXPECT_TRUE(CheckGainBiasStability(bounds, GainBiasModel(), {}, &stats));
  EXPECT_FALSE(stats.has_num_inliers());  // no patches: no statistics
}

TEST(LogIntensityTableTest, TablesAndArrays) {
  const LogIntensityTable& table = GetLogIntensityTable();
  EXPECT_EQ(&table, &GetLogIntensityTable());
  // Log(v) is ln(1 + 0.05 · v), so 20 gives ln 2. Exp takes a table index, not a logarithm.
  EXPECT_FLOAT_EQ(table.Log(20), std::log(2.0f));
  EXPECT_NEAR(table.Exp(2558), 255.72f, 0.01f);
  EXPECT_EQ(table.Exp(0), 0);
  // Values alternate gain and bias per channel. The flag adds 1 to the gains only: 0.1 becomes 1.1
  // and 0 becomes 1, while the bias 3 stays as it is.
  const float values[6] = {0.1f, 2, -0.1f, 3, 0, 4};
  const GainBiasModel model = GainBiasFromArray(values, true);
  EXPECT_FLOAT_EQ(model.gain_c1(), 1.1f);
  EXPECT_EQ(model.bias_c2(), 3);
  EXPECT_EQ(model.gain_c3(), 1);
  EXPECT_EQ(GainBiasFromArray(values, false).gain_c3(), 0);
}

// Per-pixel reference written from the definition, in double where it does not matter.
uint8_t ReferenceTone(float gain, float bias, int mode, bool normalize, uint8_t value) {
  const double max_log = 2.6236598;
  // The bias applies in the scaled domain. In mode 0 with normalisation, a bias of 0.02 is worth
  // 5.1 grey levels, so 100 with gain 1.1 maps to 115.1 and rounds to 115.
  double s = normalize ? 1.0 / 255 : 1.0;
  if (mode == 1 && normalize) s = 1.0 / max_log;
  double u;
  if (mode == 0) {
    u = (gain * (s * value) + bias) / s;
  } else {
    const double l = std::log(1.0 + 0.05 * value);
    const double mapped = (gain * (s * l) + bias) / s;
    // Flooring to an index loses a little precision, as a table lookup does. For value 20 under
    // identity, 675.8 becomes 675, which maps back to about 19.97 and rounds to 20.
    const double index = std::clamp(std::floor(mapped / max_log * 2558), 0.0, 2559.0);
    u = (std::exp(index / 2558 * max_log) - 1) * 20;
  }
  // Clamping has to come before the cast, since converting an out-of-range double to uint8_t is
  // undefined.
  return static_cast<uint8_t>(std::clamp(std::floor(u + 0.5), 0.0, 255.0));
}

TEST(ToneMapImageTest, MatchesPerPixelReference) {
  cv::Mat input(16, 16, CV_8UC3);
  for (int i = 0; i < 256; ++i) {
    // Each channel runs through all 256 values in a different order; multiplying by 7 modulo 256
    // repeats none, because 7 is odd. A mix-up of channels would therefore show.
    input.at<cv::Vec3b>(i / 16, i % 16) = cv::Vec3b(i, 255 - i, (i * 7) % 256);
  }
  const float values[6] = {1.1f, 0.02f, 0.9f, -0.01f, 1, 0};
  for (const GainBiasModel& model : {GainBiasModel(), GainBiasFromArray(values, false)}) {
    for (int mode : {0, 1}) {
      for (bool normalize : {false, true}) {
        cv::Mat output(16, 16, CV_8UC3);
        ToneMapImage(model, mode, normalize, input, &output);
        const float gain[3] = {model.gain_c1(), model.gain_c2(), model.gain_c3()};
        const float bias[3] = {model.bias_c1(), model.bias_c2(), model.bias_c3()};
        // Counting gives one failure message per combination instead of up to 768.
        int mismatches = 0;
        for (int i = 0; i < 256; ++i) {
          for (int k = 0; k < 3; ++k) {
            const uint8_t v = input.at<cv::Vec3b>(i / 16, i % 16)[k];
            const int expected = ReferenceTone(gain[k], bias[k], mode,
                                               normalize, v);
            // Float against double: a value may round across a boundary by one.
            const int got = output.at<cv::Vec3b>(i / 16, i % 16)[k];
            if (std::abs(got - expected) > 1) ++mismatches;
          }
        }
        EXPECT_EQ(mismatches, 0) << "mode " << mode << " normalize " << normalize;
      }
    }
  }
}

TEST(ToneMapImageTest, IdentityKeeps128AndOneChannelOutputGetsTheFirst) {
  cv::Mat input(2, 3, CV_8UC3, cv::Scalar(128, 10, 200));
  for (bool normalize : {false, true}) {
    cv::Mat output(2, 3, CV_8UC3);
    ToneMapImage(GainBiasModel(), 1, normalize, input, &output);
    EXPECT_EQ(output.at<cv::Vec3b>(1, 2)[0], 128) << normalize;
  }
  // The first channel gives 128 + 10 = 138, while the second would give 10 + 100 = 110, so the
  // result tells which channel was written. Without normalisation the bias is in grey levels.
  GainBiasModel model;
  model.set_bias_c1(10);
  model.set_bias_c2(100);
  cv::Mat gray(2, 3, CV_8UC1, cv::Scalar(0));
  ToneMapImage(model, 0, false, input, &gray);
  EXPECT_EQ(gray.at<uint8_t>(0, 0), 138);
  EXPECT_EQ(gray.at<uint8_t>(1, 2), 138);

  cv::Mat wrong(2, 4, CV_8UC3);
  EXPECT_DEATH(ToneMapImage(model, 0, false, input, nullptr), "Check failed: output != nullptr ");
  // The one-channel image is valid as output, as shown above, but not as input.
  EXPECT_DEATH(ToneMapImage(model, 0, false, gray, &gray), "input.channels\\(\\) == 3");
  EXPECT_DEATH(ToneMapImage(model, 0, false, input, &wrong), "input.cols == output->cols");
  cv::Mat four(2, 3, CV_8UC4);
  EXPECT_DEATH(ToneMapImage(model, 0, false, input, &four), "out_channels <= 3");
}

}  // namespace
}  // namespace stabilization
}  // namespace video
