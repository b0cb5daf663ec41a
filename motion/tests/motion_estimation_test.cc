// The staged estimation of whole clips against synthetic truth, the clip entry, option
// refusals, rounds and priors, and identical results in every invoker mode.
#include "motion/motion_estimation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "base/logging.h"
#include "base/thread/threadpool.h"
#include "motion/camera_motion.h"
#include "motion/region_flow.h"
#include "motion/testing/log_lines.h"
#include "motion/testing/synthetic_flow.h"
#include "motion/util/parallel_invoker.h"

namespace video {
namespace stabilization {
namespace {

using motion_testing::GridRmsError;
using motion_testing::MakeFeatureList;
using motion_testing::PointMapping;
using motion_testing::SyntheticFlowOptions;
using Options = MotionEstimationOptions;

constexpr int kWidth = 640;
constexpr int kHeight = 480;

PointMapping HomographyMapping(const Homography& h) {
  return [h](const Vector2_f& p) { return HomographyAdapter::TransformPoint(h, p); };
}

// A similarity of `degrees` and `scale` about the frame centre followed by (dx, dy).
Homography CentredSimilarity(float degrees, float scale, float dx, float dy) {
  const float a = scale * std::cos(degrees * static_cast<float>(M_PI) / 180);
  const float b = scale * std::sin(degrees * static_cast<float>(M_PI) / 180);
  const float cx = kWidth / 2.0f, cy = kHeight / 2.0f;
  return HomographyAdapter::FromArgs(a, -b, cx - a * cx + b * cy + dx, b, a,
                                     cy - b * cx - a * cy + dy, 0, 0);
}

struct Clip {
  std::vector<RegionFlowFeatureList> lists;
  std::vector<RegionFlowFeatureList*> pointers;
  std::vector<CameraMotion> motions;

  void Add(const RegionFlowFeatureList& list) { lists.push_back(list); }
  void Estimate(MotionEstimation* estimation, bool filter = false) {
    pointers.clear();
    for (RegionFlowFeatureList& list : lists) pointers.push_back(&list);
    estimation->EstimateClipMotions(filter, &pointers, &motions);
  }
};

Clip ClipOf(const PointMapping& truth, int frames, SyntheticFlowOptions options = {}) {
  Clip clip;
  for (int k = 0; k < frames; ++k) {
    options.seed = 100 + k;
    clip.Add(MakeFeatureList(truth, options));
  }
  return clip;
}

// Mean irls weight of the outliers (the leading features) against the inliers.
void ExpectOutliersDownWeighted(const RegionFlowFeatureList& list, float outlier_fraction) {
  const int outliers = static_cast<int>(list.feature_size() * outlier_fraction);
  double out = 0, in = 0;
  for (int i = 0; i < list.feature_size(); ++i) {
    (i < outliers ? out : in) += list.feature(i).irls_weight();
  }
  out /= std::max(outliers, 1);
  in /= std::max(list.feature_size() - outliers, 1);
  EXPECT_LT(out, 0.1 * in);
}

TEST(MotionEstimationGroundTruthTest, TranslationWithOutliers) {
  Options options;
  options.set_homography_estimation(Options::ESTIMATION_HOMOG_NONE);
  MotionEstimation estimation(options, kWidth, kHeight);
  const Homography truth = HomographyAdapter::FromArgs(1, 0, 7.5f, 0, 1, -4.25f, 0, 0);
  Clip clip = ClipOf(HomographyMapping(truth), 3);
  clip.Estimate(&estimation);
  ASSERT_EQ(clip.motions.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    const CameraMotion& m = clip.motions[k];
    EXPECT_EQ(m.type(), CameraMotion::VALID);
    const double rms = GridRmsError(
        [&m](const Vector2_f& p) {
          return Vector2_f{p.x + m.translation().dx(), p.y + m.translation().dy()};
        },
        HomographyMapping(truth), kWidth, kHeight);
    EXPECT_LT(rms, 0.3) << k;
    ExpectOutliersDownWeighted(clip.lists[k], 0.3f);
  }
}

TEST(MotionEstimationGroundTruthTest, SimilarityAffineAndPerspectiveHomographies) {
  struct Case {
    const char* name;
    Homography truth;
  };
  const Homography perspective = HomographyAdapter::FromArgs(1.01f, 0.015f, -6, -0.012f, 0.99f,
                                                             4, 2e-5f, -1.5e-5f);
  const std::vector<Case> cases = {
      {"similarity 2 degrees, 2 %", CentredSimilarity(2, 1.02f, 5, -3)},
      {"similarity -1.5 degrees, -2 %", CentredSimilarity(-1.5f, 0.98f, -8, 2)},
      {"affine", HomographyAdapter::FromArgs(1.02f, 0.01f, -4, -0.015f, 0.985f, 6, 0, 0)},
      {"perspective", perspective},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MotionEstimation estimation(Options(), kWidth, kHeight);
    Clip clip = ClipOf(HomographyMapping(c.truth), 2);
    clip.Estimate(&estimation);
    for (size_t k = 0; k < clip.motions.size(); ++k) {
      const CameraMotion& m = clip.motions[k];
      EXPECT_EQ(m.type(), CameraMotion::VALID);
      EXPECT_LT(GridRmsError(HomographyMapping(m.homography()), HomographyMapping(c.truth),
                             kWidth, kHeight),
                1.0);
      ExpectOutliersDownWeighted(clip.lists[k], 0.3f);
    }
  }
}

}  // namespace
}  // namespace stabilization
}  // namespace video
