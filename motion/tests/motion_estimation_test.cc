// The staged estimation of whole clips against synthetic truth, the clip entry, option
// refusals, rounds and priors, and identical results in every invoker mode.
#include "motion/motion_estimation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "base/logging.h"
#include "motion/camera_motion.h"
#include "motion/region_flow.h"
#include "motion/testing/log_lines.h"
#include "motion/testing/invoker_modes.h"
#include "motion/testing/synthetic_flow.h"
#include "motion/testing/test_clip.h"

namespace video {
namespace stabilization {
namespace {

using motion_testing::GridRmsError;
using motion_testing::MakeFeatureList;
using motion_testing::PointMapping;
using motion_testing::SyntheticFlowOptions;
using Options = MotionEstimationOptions;

// Every estimator, synthetic mapping and error grid here uses this one frame size; kHeight is also
// the period of the sine in RollingShutter.
constexpr int kWidth = 640;
constexpr int kHeight = 480;

// The homography is captured by value, so the mapping stays valid when it is built from a
// temporary, as in HomographyMapping(CentredSimilarity(...)).
PointMapping HomographyMapping(const Homography& h) {
  return [h](const Vector2_f& p) { return HomographyAdapter::TransformPoint(h, p); };
}

// A similarity of `degrees` and `scale` about the frame centre followed by (dx, dy).
Homography CentredSimilarity(float degrees, float scale, float dx, float dy) {
  const float a = scale * std::cos(degrees * static_cast<float>(M_PI) / 180);
  const float b = scale * std::sin(degrees * static_cast<float>(M_PI) / 180);
  const float cx = kWidth / 2.0f, cy = kHeight / 2.0f;
  // The translation terms cancel the rotation and scale at the centre: putting (cx, cy) through
  // the first row leaves cx + dx. CentredSimilarity(2, 1.02f, 5, -3) therefore sends (320, 240) to
  // (325, 237), whatever the angle and scale.
  return HomographyAdapter::FromArgs(a, -b, cx - a * cx + b * cy + dx, b, a,
                                     cy - b * cx - a * cy + dy, 0, 0);
}

using Clip = motion_testing::TestClip;

// Each list is an independent draw from the same mapping, so all frames share one true motion but
// not their features. Use LongTrackClip where a feature has to persist from frame to frame.
Clip ClipOf(const PointMapping& truth, int frames, SyntheticFlowOptions options = {}) {
  Clip clip;
  for (int k = 0; k < frames; ++k) {
    // A different seed per frame varies the draws, while fixed values keep every run reproducible.
    // `options` is a by-value copy, so the caller's seed is not changed.
    options.seed = 100 + k;
    clip.Add(MakeFeatureList(truth, options));
  }
  return clip;
}

// Mean irls weight of the outliers (the leading features) against the inliers.
void ExpectOutliersDownWeighted(const RegionFlowFeatureList& list, float outlier_fraction) {
  // Relies on the outliers being stored first. The fraction is passed by hand and has to match the
  // one the list was generated with; otherwise inliers are counted as outliers or the reverse.
  const int outliers = static_cast<int>(list.feature_size() * outlier_fraction);
  double out = 0, in = 0;
  for (int i = 0; i < list.feature_size(); ++i) {
    (i < outliers ? out : in) += list.feature(i).irls_weight();
  }
  // The floor of 1 avoids dividing by zero when one group is empty. With no outliers the mean
  // stays 0 and the check below passes if the inliers have any weight; an empty list compares 0 <
  // 0 and fails.
  out /= std::max(outliers, 1);
  in /= std::max(list.feature_size() - outliers, 1);
  // A ratio is used because it does not depend on the absolute scale of the weights: for an inlier
  // mean of 2.0 the outliers must average below 0.2.
  EXPECT_LT(out, 0.1 * in);
}

TEST(MotionEstimationGroundTruthTest, TranslationWithOutliers) {
  Options options;
  // With homographies off, the motion is judged by its translation model alone, which can
  // represent this truth exactly.
  options.set_homography_estimation(Options::ESTIMATION_HOMOG_NONE);
  MotionEstimation estimation(options, kWidth, kHeight);
  const Homography truth = HomographyAdapter::FromArgs(1, 0, 7.5f, 0, 1, -4.25f, 0, 0);
  Clip clip = ClipOf(HomographyMapping(truth), 3);
  clip.Estimate(&estimation);
  // Fatal on purpose: the loop below indexes three motions, which would read out of bounds if
  // fewer came back.
  ASSERT_EQ(clip.motions.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    const CameraMotion& m = clip.motions[k];
    EXPECT_EQ(m.type(), CameraMotion::VALID);
    // The error compares two mappings over a grid spanning the frame, not model coefficients, so
    // the bound below is in pixels.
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
  // The last two arguments are the perspective terms. At the corner (640, 480) the denominator is
  // 1 + 0.0128 - 0.0072 = 1.0056, so x = 647.6 becomes about 644.0. The effect is a few pixels at
  // the corner, well above the 1 px bound below.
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
    // A new estimator per case keeps one truth from influencing the next through any state the
    // estimator holds.
    MotionEstimation estimation(Options(), kWidth, kHeight);
    Clip clip = ClipOf(HomographyMapping(c.truth), 2);
    clip.Estimate(&estimation);
    for (size_t k = 0; k < clip.motions.size(); ++k) {
      const CameraMotion& m = clip.motions[k];
      EXPECT_EQ(m.type(), CameraMotion::VALID);
      // Even the similarity and affine truths are checked through the homography, the most general
      // of the three models, so it must not pick up false perspective or shear from the outliers.
      EXPECT_LT(GridRmsError(HomographyMapping(m.homography()), HomographyMapping(c.truth),
                             kWidth, kHeight),
                1.0);
      ExpectOutliersDownWeighted(clip.lists[k], 0.3f);
    }
  }
}


// Row-dependent horizontal motion that no single homography explains.
Vector2_f RollingShutter(const Vector2_f& p) {
  // The horizontal shift swings around 5 px: row 0 moves by 5, row 120 by 11 and row 360 by -1.
  // The vertical shift is a constant -2.
  return {p.x + 5 + 6 * std::sin(2 * static_cast<float>(M_PI) * p.y / kHeight), p.y - 2};
}

TEST(MotionEstimationGroundTruthTest, MixturesBeatOneHomographyOnRollingShutter) {
  Options options;
  options.set_mixture_homography_estimation(Options::ESTIMATION_HOMOG_MIX_IRLS);
  MotionEstimation estimation(options, kWidth, kHeight);
  SyntheticFlowOptions synthetic;
  // The features are shared among ten row-wise models, about 80 for each if they spread evenly,
  // and some of them are outliers.
  synthetic.num_features = 800;
  Clip clip = ClipOf(RollingShutter, 2, synthetic);
  clip.Estimate(&estimation);
  for (const CameraMotion& m : clip.motions) {
    EXPECT_EQ(m.type(), CameraMotion::VALID);
    // The number of mixtures is not set in the options, so ten is the default being pinned here.
    // The spectrum size of 3 on the next line is likewise a default; it follows the regularizer
    // levels, as TenMixtureLevelsAreAccepted shows.
    ASSERT_EQ(m.mixture_homography().model_size(), 10);
    EXPECT_EQ(m.mixture_homography_spectrum_size(), 3);
    // Built once per motion and reused for every grid point. The height must be the one the
    // estimator was given, since the weights are looked up by pixel row.
    const auto table = RowWeightTableForCameraMotion(m, kHeight);
    const double mixture_rms = GridRmsError(
        [&](const Vector2_f& p) { return TransformWithRowWeights(m.mixture_homography(), *table, p); },
        RollingShutter, kWidth, kHeight);
    const double homography_rms =
        GridRmsError(HomographyMapping(m.homography()), RollingShutter, kWidth, kHeight);
    // The sine of 6 px amplitude is only piecewise linear per block: about 1.4 px against
    // about 3 px for the homography.
    EXPECT_LT(mixture_rms, 2.0);
    // The relative bound catches a mixture that merely copies the single homography, which an
    // absolute bound alone could miss. At 3 px for the homography the mixture must stay below 1.8
    // px.
    EXPECT_LT(mixture_rms, 0.6 * homography_rms) << homography_rms;
    EXPECT_GT(m.rolling_shutter_guess(), 1.0f);
  }
}

// Feature tracks over `frames` frames: feature i keeps track id i and moves by `truth` from
// frame to frame; the sprite's features move by its own offset on top.
Clip LongTrackClip(const PointMapping& truth, int frames, SyntheticFlowOptions options = {}) {
  Clip clip;
  options.seed = 7;
  // Supplies starting positions only; its flow vectors are dropped and recomputed from `truth` for
  // each frame below.
  RegionFlowFeatureList start = MakeFeatureList(truth, options);
  std::vector<Vector2_f> points;
  for (const RegionFlowFeature& f : start.feature()) points.push_back({f.x(), f.y()});
  std::mt19937 random(11);
  std::normal_distribution<float> noise(0.0f, options.noise_sigma);
  // The same truncated count of leading features that ExpectOutliersDownWeighted assumes, so its
  // grouping also holds for these clips.
  const int outliers = static_cast<int>(options.num_features * options.outlier_fraction);
  for (int k = 0; k < frames; ++k) {
    RegionFlowFeatureList list;
    list.set_long_tracks(true);
    list.set_frame_width(kWidth);
    list.set_frame_height(kHeight);
    // The index i serves as track id in every list, so `points` must keep its order and size
    // across frames.
    for (size_t i = 0; i < points.size(); ++i) {
      Vector2_f q = truth(points[i]);
      // The sprite offset is applied in each frame and adds up along the track: over 8 frames
      // these features end 2.4 sprite offsets away from where the background motion alone would
      // have put them.
      if (static_cast<int>(i) < outliers) {
        q.x += options.sprite_dx * 0.3f;
        q.y += options.sprite_dy * 0.3f;
      }
      RegionFlowFeature* f = list.add_feature();
      f->set_x(points[i].x);
      f->set_y(points[i].y);
      // Noise goes into the measured flow but not into the stored position, so measurement errors
      // stay independent per frame and do not pile up along a track.
      f->set_dx(q.x - points[i].x + noise(random));
      f->set_dy(q.y - points[i].y + noise(random));
      // Neutral starting weight. It matters for the case with preinitialized weights, which takes
      // these values as input.
      f->set_irls_weight(1);
      f->set_track_id(static_cast<int>(i));
      // The noise-free end point is the feature's start in the next frame; this is what makes the
      // lists one continuous track.
      points[i] = q;
    }
    clip.Add(list);
  }
  return clip;
}

TEST(MotionEstimationPolicyTest, EveryPolicyAndTheHighAccuracyPresetFindTheTruth) {
  // Kept small because LongTrackClip applies it again in every frame: eight steps of 0.5 degrees
  // add up to 4 degrees, and 1.003 to the eighth power is about 1.024.
  const Homography truth = CentredSimilarity(0.5f, 1.003f, 2.5f, -1.5f);
  struct Case {
    const char* name;
    Options options;
  };
  // Sized up front with default options, so each case states only its differences and the
  // reference taken below stays valid.
  std::vector<Case> cases(5);
  cases[0].name = "defaults";
  cases[1].name = "temporal mask preset";
  {
    Options& o = cases[1].options;
    o.set_estimation_policy(Options::TEMPORAL_IRLS_MASK);
    // Required by the mask policy, which is refused without it; RefusedOptionsInOrder checks that
    // refusal.
    o.mutable_irls_initialization()->set_activated(true);
    o.mutable_irls_initialization()->set_num_hypotheses(50);
    o.set_feature_density_normalization(true);
    o.set_domain_limited_irls_scaling(true);
    o.set_use_exact_homography_estimation(false);
    o.set_use_highest_accuracy_for_normal_equations(false);
  }
  cases[2].name = "jointly from tracks";
  cases[2].options.set_estimation_policy(Options::JOINTLY_FROM_TRACKS);
  cases[2].options.mutable_joint_track_estimation()->set_motion_stride(2);
  cases[2].options.mutable_joint_track_estimation()->set_temporal_smoothing(true);
  cases[3].name = "long feature bias";
  cases[3].options.set_estimation_policy(Options::TEMPORAL_LONG_FEATURE_BIAS);
  cases[3].options.mutable_long_feature_bias_options()->set_total_rounds(2);
  cases[4].name = "long feature initialization, filtered input weights";
  cases[4].options.mutable_long_feature_initialization()->set_activated(true);
  // The input weights are then read from the lists. LongTrackClip sets them all to 1, outliers
  // included, so the estimator gets no hint about which features are bad.
  cases[4].options.set_irls_weights_preinitialized(true);
  cases[4].options.set_filter_initialized_irls_weights(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MotionEstimation estimation(c.options, kWidth, kHeight);
    // Rebuilt for every policy because estimation writes refined weights into the lists. The fixed
    // seeds make all five clips identical, so the policies face the same data.
    Clip clip = LongTrackClip(HomographyMapping(truth), 8);
    clip.Estimate(&estimation);
    ASSERT_EQ(clip.motions.size(), 8u);
    for (size_t k = 0; k < clip.motions.size(); ++k) {
      const CameraMotion& m = clip.motions[k];
      EXPECT_EQ(m.type(), CameraMotion::VALID) << k;
      EXPECT_LT(GridRmsError(HomographyMapping(m.homography()), HomographyMapping(truth), kWidth,
                             kHeight),
                1.0)
          << k;
    }
    // List 4 lies inside the clip with neighbours on both sides, so policies that link frames have
    // context in both directions.
    ExpectOutliersDownWeighted(clip.lists[4], 0.3f);
  }
}

TEST(MotionEstimationClipTest, PositionsComeBackAndEveryListGetsOneMotion) {
  MotionEstimation estimation(Options(), kWidth, kHeight);
  Clip clip = ClipOf(HomographyMapping(CentredSimilarity(1, 1.01f, 3, 3)), 4);
  // A deep copy, needed because Estimate works on the clip's own lists in place.
  const std::vector<RegionFlowFeatureList> before = clip.lists;
  clip.motions.resize(9);  // stale content is replaced
  clip.Estimate(&estimation);
  ASSERT_EQ(clip.motions.size(), 4u);
  for (size_t k = 0; k < 4; ++k) {
    for (int i = 0; i < before[k].feature_size(); ++i) {
      const RegionFlowFeature& a = before[k].feature(i);
      const RegionFlowFeature& b = clip.lists[k].feature(i);
      // Positions and flow go into normalized coordinates and back in float arithmetic, so they
      // return within a small tolerance, not bit for bit.
      EXPECT_NEAR(a.x(), b.x(), 1e-3f);
      EXPECT_NEAR(a.y(), b.y(), 1e-3f);
      EXPECT_NEAR(a.dx(), b.dx(), 1e-3f);
      EXPECT_NEAR(a.dy(), b.dy(), 1e-3f);
    }
    EXPECT_EQ(clip.motions[k].frame_width(), kWidth);
  }
  // A clip without any lists has to yield no motions and must not fail.
  Clip empty;
  empty.Estimate(&estimation);
  EXPECT_TRUE(empty.motions.empty());
}

TEST(MotionEstimationClipTest, FramesWithoutFeatures) {
  // The option changes only the label: the models are the same in both runs, so a caller can apply
  // the motion of an empty frame without a special case.
  for (bool label_valid : {true, false}) {
    Options options;
    options.set_label_empty_frames_as_valid(label_valid);
    MotionEstimation estimation(options, kWidth, kHeight);
    Clip clip;
    clip.Add(RegionFlowFeatureList());
    clip.Estimate(&estimation);
    ASSERT_EQ(clip.motions.size(), 1u);
    EXPECT_EQ(clip.motions[0].type(), label_valid ? CameraMotion::VALID : CameraMotion::INVALID);
    // Identity models either way.
    EXPECT_EQ(clip.motions[0].translation().dx(), 0);
    EXPECT_EQ(clip.motions[0].homography().h_00(), 1);
  }
}

TEST(MotionEstimationClipTest, OutputWeightsCanBeKeptAndFilteredByTexture) {
  Options keep;
  keep.set_output_refined_irls_weights(false);
  MotionEstimation estimation(keep, kWidth, kHeight);
  Clip clip = ClipOf(HomographyMapping(CentredSimilarity(0, 1, 4, 0)), 2);
  clip.Estimate(&estimation);
  for (const RegionFlowFeatureList& list : clip.lists) {
    // Exact comparison is right here: the weights enter as 1 and must be left alone, not
    // recomputed to something near 1.
    for (const RegionFlowFeature& f : list.feature()) EXPECT_EQ(f.irls_weight(), 1.0f);
  }
  // Shows that the estimation itself still ran and that only the writing back of weights was
  // switched off.
  EXPECT_EQ(clip.motions[0].type(), CameraMotion::VALID);
}

TEST(MotionEstimationRoundsTest, RoundsPerPolicyAndPriorAlphas) {
  struct Case {
    Options::EstimationPolicy policy;
    int rounds, per_round;
  };
  // Ten iterations are split in three ways: one round of ten, ten rounds of one so that frames can
  // interact after each iteration, or total_rounds full rounds, which is 3 x 10 = 30 iterations in
  // all.
  for (const Case& c : {Case{Options::INDEPENDENT_PARALLEL, 1, 10},
                        Case{Options::JOINTLY_FROM_TRACKS, 10, 1},
                        Case{Options::TEMPORAL_LONG_FEATURE_BIAS, 3, 10}}) {
    Options options;
    options.set_estimation_policy(c.policy);
    // Set for every case to show that the other two policies ignore it.
    options.mutable_long_feature_bias_options()->set_total_rounds(3);
    MotionEstimation estimation(options, kWidth, kHeight);
    // Starting from -1 makes sure that both outputs are really written.
    int rounds = -1, per_round = -1;
    estimation.DetermineRounds(10, &rounds, &per_round);
    EXPECT_EQ(rounds, c.rounds);
    EXPECT_EQ(per_round, c.per_round);
    // Zero iterations must mean no work under any policy. The product is checked, so either factor
    // may be the zero one.
    estimation.DetermineRounds(0, &rounds, &per_round);
    EXPECT_EQ(rounds * per_round, 0);
  }
  Options l2;
  l2.set_linear_similarity_estimation(Options::ESTIMATION_LS_L2);
  // A plain L2 fit has no weights to refine, so further rounds would repeat the same solution.
  EXPECT_EQ(MotionEstimation(l2, kWidth, kHeight).IRLSRoundsForType(MODEL_LINEAR_SIMILARITY), 1);

  MotionEstimation estimation(Options(), kWidth, kHeight);
  RegionFlowFeatureList list = MakeFeatureList(HomographyMapping(Homography()), {});
  // EstimateMotionModels is called directly here, so the test has to do the preparation of a clip
  // run itself, starting with the move to normalized coordinates.
  TransformRegionFlowFeatureList(estimation.normalization_transform(), &list);
  std::vector<RegionFlowFeatureList*> lists = {&list};
  std::vector<CameraMotion> motions(1);
  // The clip data holds plain pointers to `lists` and `motions`, and `lists` points to `list`; all
  // three must outlive the calls below.
  std::vector<SingleTrackClipData> datas(1);
  datas[0].feature_lists = &lists;
  datas[0].camera_motions = &motions;
  // Must come before the weight inputs are indexed. Passing true also provides the separate
  // homography weights filled two lines further down.
  datas[0].AllocateIrlsWeightStorage(true);
  // One weight per feature, in list order; a uniform start favours no feature.
  datas[0].irls_weight_input[0].assign(list.feature_size(), 1.0f);
  datas[0].homog_irls_weight_input[0].assign(list.feature_size(), 1.0f);
  ASSERT_TRUE(estimation.EstimateMotionModels(MODEL_TRANSLATION, CameraMotion::VALID,
                                              EstimateModelOptions(), nullptr, &datas));
  // One alpha per iteration, ten by default. They fall in steps of 0.08 from 1 to 0.36, and the
  // last is 0 where the pattern would give 0.28, so the final iteration gives the prior no weight.
  const std::vector<float> expected = {1, 0.92f, 0.84f, 0.76f, 0.68f, 0.6f, 0.52f, 0.44f, 0.36f, 0};
  ASSERT_EQ(datas[0].prior_weights[0].alphas.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(datas[0].prior_weights[0].alphas[i], expected[i], 1e-6f) << i;
  }
  // An unsupported model type is reported by the return value, not by aborting, and so is an empty
  // set of clip data below.
  EXPECT_FALSE(estimation.EstimateMotionModels(MODEL_AFFINE, CameraMotion::VALID,
                                               EstimateModelOptions(), nullptr, &datas));
  std::vector<SingleTrackClipData> none;
  EXPECT_FALSE(estimation.EstimateMotionModels(MODEL_TRANSLATION, CameraMotion::VALID,
                                               EstimateModelOptions(), nullptr, &none));
}

// The texts are matched as regular expressions against the output of a child process, so each
// refusal ends only that child and the loop goes on. Since the first refusal ends it, a case with
// two bad options also fixes the order of the checks.
TEST(MotionEstimationDeathTest, RefusedOptionsInOrder) {
  struct Case {
    const char* text;
    Options options;
  };
  std::vector<Case> cases(8);
  cases[0].text = "Homography estimation requires similarity to be estimated";
  // Homography estimation is on by default, so removing the similarity is enough to break the
  // dependency.
  cases[0].options.set_linear_similarity_estimation(Options::ESTIMATION_LS_NONE);
  cases[0].options.set_estimate_similarity(true);  // refused later: the first text wins
  cases[1].text = "Mixture homography estimation requires homography to be estimated.";
  cases[1].options.set_homography_estimation(Options::ESTIMATION_HOMOG_NONE);
  cases[1].options.set_mixture_homography_estimation(Options::ESTIMATION_HOMOG_MIX_L2);
  cases[2].text = "Option estimate_similarity is deprecated, use static function";
  cases[2].options.set_estimate_similarity(true);
  cases[3].text = "Option ESTIMATION_LS_L2_RANSAC is deprecated, use ESTIMATION_LS_IRLS instead.";
  cases[3].options.set_linear_similarity_estimation(Options::ESTIMATION_LS_L2_RANSAC);
  cases[4].text = "Option ESTIMATION_LS_L1 is deprecated, use static function";
  cases[4].options.set_linear_similarity_estimation(Options::ESTIMATION_LS_L1);
  cases[5].text = "To use dependent_initialization, irls_initialization has to be activated.";
  // Nothing else is set: the policy on its own, without activated initialization, is the refused
  // combination.
  cases[5].options.set_estimation_policy(Options::TEMPORAL_IRLS_MASK);
  cases[6].text = "Only up to 10 mixtures are supported.";
  cases[6].options.set_mixture_homography_estimation(Options::ESTIMATION_HOMOG_MIX_IRLS);
  // One above the limit; TenMixtureLevelsAreAccepted covers 10 itself.
  cases[6].options.set_mixture_regularizer_levels(11);
  cases[7].text = "Only up to 10 mixtures are supported.";
  cases[7].options.set_mixture_homography_estimation(Options::ESTIMATION_HOMOG_MIX_IRLS);
  // NaN compares false with everything, so a check of the form `levels > 10` would let it through.
  // The refusal has to be phrased so that NaN fails it too.
  cases[7].options.set_mixture_regularizer_levels(std::nanf(""));
  for (const Case& c : cases) {
    // Construction and estimation are both inside the statement, so a refusal at either stage
    // satisfies the case.
    EXPECT_DEATH(
        {
          MotionEstimation estimation(c.options, kWidth, kHeight);
          Clip clip = ClipOf(HomographyMapping(Homography()), 1);
          clip.Estimate(&estimation);
        },
        c.text);
  }
  MotionEstimation estimation(Options(), kWidth, kHeight);
  CameraMotion motion;
  // Any non-null pointer will do. It does not point to a real cv::Mat, so the refusal has to
  // happen before anything is read through it.
  const cv::Mat* frame = reinterpret_cast<const cv::Mat*>(&motion);
  EXPECT_DEATH(estimation.EstimateMotion(RegionFlowFrame(), frame, nullptr, &motion),
               "Parameter intensity_frame is deprecated, must be NULL.");
  EXPECT_DEATH(estimation.EstimateMotion(RegionFlowFrame(), nullptr, frame, &motion),
               "Parameter prev_intensity_frame is deprecated, must be NULL.");
}

// Sizes that leave nothing to normalize or index are refused at construction, before any
// division by them.
TEST(MotionEstimationDeathTest, EmptySizesAndMismatchedClipsAreRefused) {
  EXPECT_DEATH(MotionEstimation(Options(), 0, kHeight), "Frame width must be positive.");
  EXPECT_DEATH(MotionEstimation(Options(), kWidth, 0), "Frame height must be positive.");
  Options mixtures;
  mixtures.set_mixture_homography_estimation(Options::ESTIMATION_HOMOG_MIX_IRLS);
  // The count matters only when mixtures are estimated, hence the option set just before it.
  mixtures.set_num_mixtures(0);
  EXPECT_DEATH(MotionEstimation(mixtures, kWidth, kHeight), "num_mixtures must be positive.");
  Options mask;
  mask.set_estimation_policy(Options::TEMPORAL_IRLS_MASK);
  // Activated so that the missing-initialization refusal cannot fire in place of the one about the
  // mask size.
  mask.mutable_irls_initialization()->set_activated(true);
  mask.set_feature_mask_size(0);
  EXPECT_DEATH(MotionEstimation(mask, kWidth, kHeight), "feature_mask_size must be positive.");
  Options grid;
  grid.set_coverage_grid_size(0);
  // Built outside the death check on purpose: a zero coverage grid passes the constructor and is
  // refused when the per-thread storage is created.
  MotionEstimation estimation(grid, kWidth, kHeight);
  EXPECT_DEATH(MotionEstimationThreadStorage(estimation, 10),
               "coverage_grid_size must be positive.");

  // Two lists and two motions, so the sizes agree and the next two refusals come from the options
  // alone.
  Clip clip = ClipOf(HomographyMapping(Homography()), 2);
  std::vector<CameraMotion> motions(2);
  Options chunks;
  chunks.set_overlay_analysis_chunk_size(0);
  EXPECT_DEATH(MotionEstimation(chunks, kWidth, kHeight).DetectOverlays(false, &motions,
                                                                        clip.Pointers()),
               "overlay_analysis_chunk_size must be positive.");
  Options cells;
  cells.mutable_overlay_detection_options()->set_analysis_grid_size(0);
  EXPECT_DEATH(MotionEstimation(cells, kWidth, kHeight).DetectOverlays(false, &motions,
                                                                       clip.Pointers()),
               "analysis_grid_size must be positive.");
  // One motion for two lists. Parentheses are escaped in the expected text because an unescaped
  // pair would be read as a regular expression group.
  std::vector<CameraMotion> one_motion(1);
  EXPECT_DEATH(MotionEstimation(Options(), kWidth, kHeight).DetectOverlays(false, &one_motion,
                                                                           clip.Pointers()),
               "Check failed: num_frames == camera_motions->size\\(\\) \\(2 vs. 1\\)");
}

TEST(MotionEstimationClipTest, TenMixtureLevelsAreAccepted) {
  Options options;
  options.set_mixture_homography_estimation(Options::ESTIMATION_HOMOG_MIX_IRLS);
  // The largest accepted value; the spectrum must then hold one entry per level.
  options.set_mixture_regularizer_levels(10);
  MotionEstimation estimation(options, kWidth, kHeight);
  SyntheticFlowOptions synthetic;
  synthetic.num_features = 600;
  Clip clip = ClipOf(RollingShutter, 1, synthetic);
  clip.Estimate(&estimation);
  EXPECT_EQ(clip.motions[0].mixture_homography_spectrum_size(), 10);
}

TEST(MotionEstimationClipTest, OneFrameThroughEstimateMotion) {
  MotionEstimation estimation(Options(), kWidth, kHeight);
  RegionFlowFrame frame;
  frame.set_frame_width(kWidth);
  frame.set_frame_height(kHeight);
  const RegionFlowFeatureList list = MakeFeatureList(HomographyMapping(CentredSimilarity(0, 1, 6, 1)), {});
  // EstimateMotion takes flow grouped by region, so the features are copied into a single region,
  // which is enough for one frame.
  RegionFlowFrame::RegionFlow* region = frame.add_region_flow();
  region->set_region_id(0);
  for (const RegionFlowFeature& f : list.feature()) *region->add_feature() = f;
  CameraMotion motion;
  // Both image arguments must be null; RefusedOptionsInOrder shows that anything else aborts.
  estimation.EstimateMotion(frame, nullptr, nullptr, &motion);
  EXPECT_EQ(motion.type(), CameraMotion::VALID);
  EXPECT_NEAR(motion.translation().dx(), 6.0f, 0.3f);
}

// Serialized motions and lists of a mixture clip.
std::string RunMixtureClip() {
  Options options;
  options.set_mixture_homography_estimation(Options::ESTIMATION_HOMOG_MIX_IRLS);
  // Brings the hypothesis stage into the comparison as well, so its result may not depend on how
  // the work is scheduled.
  options.mutable_irls_initialization()->set_activated(true);
  MotionEstimation estimation(options, kWidth, kHeight);
  SyntheticFlowOptions synthetic;
  synthetic.num_features = 400;
  Clip clip = ClipOf(RollingShutter, 6, synthetic);
  clip.Estimate(&estimation, true);
  std::string out;
  for (size_t k = 0; k < clip.lists.size(); ++k) {
    // Weights are compared along with the motions, so a scheduling difference that reaches just
    // the lists is still caught. Serialized bytes leave no tolerance: one differing bit in a float
    // changes the string.
    out += clip.motions[k].SerializeAsString() + clip.lists[k].SerializeAsString();
  }
  return out;
}

TEST(InvokerModeTest, BitIdenticalInEveryModeAndPool) {
  // The function is run again for each mode, which works because ClipOf seeds its six lists with
  // the fixed values 100 to 105.
  motion_testing::ExpectSameInEveryInvokerMode(RunMixtureClip);
}

TEST(AffineFromListTest, OneLeastSquaresFitInPixels) {
  const Homography truth = HomographyAdapter::FromArgs(1.02f, 0.01f, -4, -0.015f, 0.985f, 6, 0, 0);
  SyntheticFlowOptions synthetic;
  // A single least-squares fit has no reweighting to suppress outliers, so any of them would pull
  // the model away from the truth.
  synthetic.outlier_fraction = 0;
  const RegionFlowFeatureList list = MakeFeatureList(HomographyMapping(truth), synthetic);
  // Static, so no estimator is constructed. Features go in and the model comes out in pixels,
  // which allows a direct comparison with `truth`.
  const AffineModel affine = MotionEstimation::EstimateAffineModelFromList(list, kWidth, kHeight);
  EXPECT_LT(GridRmsError([&](const Vector2_f& p) { return AffineAdapter::TransformPoint(affine, p); },
                         HomographyMapping(truth), kWidth, kHeight),
            0.3);
}

}  // namespace
}  // namespace stabilization
}  // namespace video
