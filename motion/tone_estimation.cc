/*
 * Estimates a gain and a bias per colour channel that map current tone values to previous ones,
 * and judges whether the result can be relied on. FitGainBias fits each channel by iteratively
 * reweighted least squares, with one weight per patch that all its matches share. It leaves those
 * weights in the match lists, where CheckGainBiasStability later reads them to count inliers, so
 * the fit has to run first on the same lists.
 */
#include "motion/tone_estimation.h"

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>

#include "base/logging.h"
#include "motion/tone_models.h"

namespace video {
namespace stabilization {
namespace {

// Whether the n × 2 system has full column rank (its smaller singular value is not
// negligible against the larger one). The QR solve alone does not report this.
bool HasFullRank(const cv::Mat& a) {
  // If all current values are equal, the column of values is a multiple of the column of weights
  // and gain and bias cannot be told apart. The smaller singular value is then close to 0. OpenCV
  // returns the values in descending order.
  cv::Mat singular_values;
  cv::SVD::compute(a, singular_values, cv::SVD::NO_UV);
  const float largest = singular_values.at<float>(0);
  const float smallest = singular_values.at<float>(1);
  return largest > 0 && smallest > largest * 1e-6f;
}

// Fits one channel into *gain and *bias (left at 1 and 0 with fewer than 3 pairs, set to
// them when the system cannot be solved).
void FitChannel(int irls_iterations, PatchToneMatches* patches, float* gain, float* bias) {
  int n = 0;
  for (PatchToneMatch& patch : *patches) {
    // Weights are reset even when the fit is skipped below, so no values from an earlier fit
    // remain.
    patch.set_irls_weight(1.0f);
    n += patch.tone_match_size();
  }
  if (n < 3) return;
  cv::Mat a(n, 2, CV_32F);
  cv::Mat b(n, 1, CV_32F);
  for (int iteration = 0; iteration < irls_iterations; ++iteration) {
    int row = 0;
    for (const PatchToneMatch& patch : *patches) {
      // Scaling both sides of a row by w makes its squared error count w² times.
      const float w = patch.irls_weight();
      for (const ToneMatch& match : patch.tone_match()) {
        a.at<float>(row, 0) = w * match.curr_val();
        a.at<float>(row, 1) = w;
        b.at<float>(row, 0) = w * match.prev_val();
        ++row;
      }
    }
    cv::Mat solution;
    if (!HasFullRank(a) || !cv::solve(a, b, solution, cv::DECOMP_QR)) {
      *gain = 1;
      *bias = 0;
      return;
    }
    *gain = solution.at<float>(0);
    *bias = solution.at<float>(1);
    for (PatchToneMatch& patch : *patches) {
      const int k = patch.tone_match_size();
      // A patch without matches keeps weight 1; its mean error would be 0 / 0.
      if (k < 1) continue;
      float sum = 0;
      for (const ToneMatch& match : patch.tone_match()) {
        // The factor 100 sets the scale of the weights: a root mean square error of 0.01 gives
        // weight 1 and 0.02 gives 0.5. The 1e-6 below limits a perfect fit to 1e6. The weights are
        // updated after the solve, so the final ones belong to the returned model.
        const float residual = (*bias + *gain * match.curr_val() - match.prev_val()) * 100;
        sum += residual * residual;
      }
      patch.set_irls_weight(1.0f / (std::sqrt(sum / k) + 1e-6f));
    }
  }
}

}  // namespace

void FitGainBias(int irls_iterations, ColorToneMatches* color_tone_matches,
                 GainBiasModel* gain_bias_model) {
  CHECK(color_tone_matches != nullptr);
  CHECK(gain_bias_model != nullptr);
  const int num_channels = static_cast<int>(color_tone_matches->size());
  CHECK_GT(num_channels, 0);
  // A fourth channel would write past the six values below.
  CHECK_LE(num_channels, 3);
  // Channels that are not supplied stay at gain 1 and bias 0, so they do not affect the product
  // tested below.
  float values[6] = {1, 0, 1, 0, 1, 0};
  for (int c = 0; c < num_channels; ++c) {
    FitChannel(irls_iterations, &(*color_tone_matches)[c], &values[2 * c], &values[2 * c + 1]);
  }
  *gain_bias_model = GainBiasFromArray(values, false);
  if (std::fabs(values[0] * values[2] * values[4]) < 1e-6f) {
    LOG(WARNING) << "Estimated gain bias model is not invertible. "
                 << "Falling back to identity model.";
    *gain_bias_model = GainBiasModel();
  }
}

bool CheckGainBiasStability(const ToneEstimationOptions::GainBiasBounds& bounds,
                            const GainBiasModel& model, const ColorToneMatches& color_tone_matches,
                            ToneChange::StabilityStats* stats) {
  // Clearing first means that a rejected model leaves the statistics empty.
  if (stats != nullptr) stats->Clear();
  const float gains[3] = {model.gain_c1(), model.gain_c2(), model.gain_c3()};
  const float biases[3] = {model.bias_c1(), model.bias_c2(), model.bias_c3()};
  for (int c = 0; c < 3; ++c) {
    if (gains[c] < bounds.lower_gain() || gains[c] > bounds.upper_gain() ||
        biases[c] < bounds.lower_bias() || biases[c] > bounds.upper_bias()) {
      return false;
    }
  }
  int total_inliers = 0;
  int total_patches = 0;
  double inlier_weight = 0;
  for (const PatchToneMatches& patches : color_tone_matches) {
    int inliers = 0;
    for (const PatchToneMatch& patch : patches) {
      if (patch.irls_weight() > bounds.min_inlier_weight()) {
        ++inliers;
        // The cap keeps a few nearly perfect patches, whose weights can reach 1e6, from dominating
        // the sum.
        inlier_weight += std::min(patch.irls_weight(), 2.55f);
      }
    }
    // Each channel must pass by itself. With 10 patches and a fraction of 0.5, 5 inliers pass and
    // 4 fail; a channel without patches passes.
    if (patches.size() * bounds.min_inlier_fraction() > inliers) return false;
    total_inliers += inliers;
    total_patches += static_cast<int>(patches.size());
  }
  if (stats != nullptr && total_patches > 0) {
    stats->set_num_inliers(total_inliers);
    stats->set_inlier_weight(inlier_weight);
    stats->set_inlier_fraction(static_cast<float>(total_inliers) / total_patches);
  }
  return true;
}

}  // namespace stabilization
}  // namespace video
