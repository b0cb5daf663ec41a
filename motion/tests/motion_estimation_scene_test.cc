// Clip-level behaviour of MotionEstimation: shot boundaries, duplicated and degenerate
// frames, the translation plausibility window, overlay detection, the cross-frame weight
// filter, and estimation end to end from region flow of rendered frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "base/logging.h"
#include "motion/camera_motion.h"
#include "motion/motion_estimation.h"
#include "motion/region_flow.h"
#include "motion/region_flow_computation.h"
#include "motion/testing/log_lines.h"
#include "motion/testing/synthetic_flow.h"
#include "motion/testing/test_clip.h"
#include "motion/tests/region_flow_back_ends.h"
#include "motion/tests/scene_renderer.h"

namespace video {
namespace stabilization {
namespace {

using motion_testing::MakeFeatureList;
using motion_testing::SceneRenderer;
using motion_testing::SyntheticFlowOptions;
using Options = MotionEstimationOptions;

// Several literals below depend on this size: the overlay cell of 64 x 48 pixels (a tenth of each
// side), the rotation centre (320, 240) and the logo positions. Change them together.
constexpr int kSceneWidth = 640;
constexpr int kSceneHeight = 480;

using Clip = motion_testing::TestClip;

// Every feature moves by the same (dx, dy), except for the outlier share of one tenth, so an
// estimate has to reject outliers to recover the translation. Frames of one clip get different
// seeds, so that they do not all repeat the same feature set.
RegionFlowFeatureList Translated(float dx, float dy, uint32_t seed, int features = 240) {
  SyntheticFlowOptions options;
  options.seed = seed;
  options.num_features = features;
  options.outlier_fraction = 0.1f;
  return MakeFeatureList([=](const Vector2_f& p) { return Vector2_f{p.x + dx, p.y + dy}; },
                         options);
}

// The flags are a bit mask, so the bit is tested alone; a frame may carry other flags, such as the
// duplicate one, at the same time.
bool HasShotBoundary(const CameraMotion& m) {
  return (m.flags() & CameraMotion::FLAG_SHOT_BOUNDARY) != 0;
}

// ---- Shot boundaries ----

TEST(ShotBoundaryTest, DegenerateFramesAndConsistencyRuns) {
  // The rows with high values follow one pattern: a high frame is flagged if the next frame is
  // high too or if there is no next frame, unless the frame before it was flagged. With three high
  // frames, frame 0 is flagged, frame 1 is skipped because of frame 0, and frame 2 is flagged as
  // the last one.
  MotionEstimation estimation(Options(), kSceneWidth, kSceneHeight);
  struct Case {
    const char* name;
    std::vector<float> consistency;
    // Held as int so that a row can mix the INVALID enumerator with a plain 0; the value is cast
    // back to the enum when the motion is built.
    std::vector<int> types;  // CameraMotion type per frame
    std::vector<bool> expected;
  };
  // Ordered comparisons with NaN are false, so this row fails if the threshold test is ever
  // rewritten in a negated form that lets NaN through.
  const float nan = std::nanf("");
  const std::vector<Case> cases = {
      {"degenerate frame not computed", {-1, 0.01f}, {CameraMotion::INVALID, 0}, {true, false}},
      {"degenerate frame consistent", {0.01f, 0.01f}, {CameraMotion::INVALID, 0}, {false, false}},
      {"two high frames: the first", {0.01f, 0.1f, 0.2f, 0.01f}, {0, 0, 0, 0},
       {false, true, false, false}},
      {"one high frame in the middle", {0.01f, 0.1f, 0.01f}, {0, 0, 0}, {false, false, false}},
      {"a high last frame", {0.01f, 0.2f}, {0, 0}, {false, true}},
      {"one frame", {0.1f}, {0}, {true}},
      {"NaN never passes", {nan, nan}, {0, 0}, {false, false}},
      {"three high frames", {0.1f, 0.1f, 0.1f}, {0, 0, 0}, {true, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clip clip;
    // Lists and motions grow in step, because index k must name the same frame in both.
    for (size_t k = 0; k < c.consistency.size(); ++k) {
      clip.lists.push_back(Translated(1, 0, 5, 10));
      clip.lists.back().set_visual_consistency(c.consistency[k]);
      CameraMotion motion;
      motion.set_type(static_cast<CameraMotion::Type>(c.types[k]));
      clip.motions.push_back(motion);
    }
    // Called directly instead of through Estimate, so the motion types are exactly those of the
    // row and no estimation step can replace them.
    estimation.DetermineShotBoundaries(*clip.Pointers(), &clip.motions);
    for (size_t k = 0; k < c.expected.size(); ++k) {
      EXPECT_EQ(HasShotBoundary(clip.motions[k]), c.expected[k]) << k;
    }
  }
}

TEST(ShotBoundaryTest, LoggedAtVerbosityOne) {
  MotionEstimation estimation(Options(), kSceneWidth, kSceneHeight);
  Clip clip;
  clip.lists.push_back(RegionFlowFeatureList());  // no features, consistency not computed
  clip.motions.resize(1);
  // 1,500,000 microseconds are the 1.5 s expected in the log line.
  clip.motions[0].set_timestamp_usec(1500000);
  // The verbosity outlives this test, so the old level is kept and put back at the end. The check
  // in between is an EXPECT, which does not return early, so the restore runs even when the check
  // fails.
  const int previous = base_logging::SetVLOGLevel("motion_estimation", 1);
  // Drops records left by earlier tests; otherwise the exact count of 1 could include their lines.
  platform_testing::ClearLogRecords();
  estimation.DetermineShotBoundaries(*clip.Pointers(), &clip.motions);
  EXPECT_EQ(motion_testing::CountLogLines(ANDROID_LOG_DEBUG, "Shot boundary at : 1.5s"), 1);
  base_logging::SetVLOGLevel("motion_estimation", previous);
}

TEST(ClipFramesTest, DuplicatedAndDegenerateFrames) {
  MotionEstimation estimation(Options(), kSceneWidth, kSceneHeight);
  Clip clip;
  clip.lists.push_back(Translated(4, 1, 1));
  clip.lists.push_back(Translated(4, 1, 2));
  // Frames 0 and 1 have the same motion, so only this mark can account for the flag that frame 1
  // carries and frame 0 lacks.
  clip.lists[1].set_is_duplicated(true);
  clip.lists.push_back(RegionFlowFeatureList());
  clip.Estimate(&estimation);
  EXPECT_EQ(clip.motions[0].flags() & CameraMotion::FLAG_DUPLICATED, 0);
  EXPECT_NE(clip.motions[1].flags() & CameraMotion::FLAG_DUPLICATED, 0);
  // A frame without features is still VALID under the default options; the grey frames at the end
  // of the cut test cover both settings of that label.
  EXPECT_EQ(clip.motions[2].type(), CameraMotion::VALID);
  // A degenerate frame without a computed consistency is a shot boundary.
  EXPECT_TRUE(HasShotBoundary(clip.motions[2]));
  EXPECT_FALSE(HasShotBoundary(clip.motions[0]));
}

TEST(TranslationWindowTest, SuddenJumpIsResetAndTinyMotionIsKept) {
  MotionEstimation estimation(Options(), kSceneWidth, kSceneHeight);
  Clip clip;
  for (int k = 0; k < 15; ++k) {
    // Frame 7 jumps by 110 pixels between neighbours that move by 3, and frame 3 stands still. The
    // jump must be rejected, while the drop from 3 to 0 must not be taken for an error.
    const float dx = k == 7 ? 110.0f : (k == 3 ? 0.0f : 3.0f);
    clip.lists.push_back(Translated(dx, 0, 30 + k));
  }
  clip.Estimate(&estimation);
  for (int k = 0; k < 15; ++k) {
    EXPECT_EQ(clip.motions[k].type(), k == 7 ? CameraMotion::INVALID : CameraMotion::VALID) << k;
  }
  // Compared exactly, because a rejected frame has its translation reset to zero; a fitted value
  // would lie near 110.
  EXPECT_EQ(clip.motions[7].translation().dx(), 0);
  EXPECT_TRUE(HasShotBoundary(clip.motions[7]));
  // Without the stability tests the window is skipped.
  Options off;
  off.set_deactivate_stable_motion_estimation(true);
  MotionEstimation lenient(off, kSceneWidth, kSceneHeight);
  // The same clip is estimated again, so frame 7 can only become VALID if the second run replaces
  // the INVALID result of the first.
  clip.Estimate(&lenient);
  EXPECT_EQ(clip.motions[7].type(), CameraMotion::VALID);
}

// ---- Overlays ----

void AddLogoFeatures(RegionFlowFeatureList* list, int count) {
  // Features are appended, so callers find the logo as the last `count` entries of the list. Five
  // columns and rows of 8 pixels put 15 features at x 20 to 52 and y 20 to 36, all inside the
  // first 64 x 48 cell.
  for (int i = 0; i < count; ++i) {
    RegionFlowFeature* f = list->add_feature();
    f->set_x(20 + (i % 5) * 8);
    f->set_y(20 + (i / 5) * 8);
    // Almost no motion, but not exactly zero, as a tracked static feature would show.
    f->set_dx(0.05f);
    f->set_dy(-0.05f);
    // Starts at full weight, so a weight of 0 after the estimate can only come from the
    // estimation.
    f->set_irls_weight(1);
    // All logo features share the same descriptor values, in every frame, so they look alike
    // wherever they are compared.
    for (float v : {120.f, 120.f, 120.f, 400.f, 0.f, 0.f, 400.f, 0.f, 400.f}) {
      f->mutable_feature_descriptor()->add_data(v);
    }
  }
}

TEST(OverlayTest, StaticLogoIsZeroedAndChunksReferBack) {
  Options options;
  options.set_overlay_detection(true);
  MotionEstimation estimation(options, kSceneWidth, kSceneHeight);
  Clip clip;
  for (int k = 0; k < 20; ++k) {
    clip.lists.push_back(Translated(6, -2, 60 + k));
    AddLogoFeatures(&clip.lists.back(), 15);
  }
  clip.Estimate(&estimation);
  ASSERT_EQ(clip.motions.size(), 20u);
  // Twenty frames fall into chunks that start at 0, 8 and 16, the last one with only four frames.
  // The first frame of a chunk holds the list of overlay cells.
  for (int start : {0, 8, 16}) {
    // An ASSERT, because the next line reads element 0 and must not do so on an empty list.
    ASSERT_EQ(clip.motions[start].overlay_indices_size(), 1) << start;
    EXPECT_EQ(clip.motions[start].overlay_indices(0), 0);  // cell (0, 0)
  }
  EXPECT_EQ(clip.motions[9].overlay_indices_size(), 1);
  // The other frames of a chunk store one negative number, the distance back to the chunk's first
  // frame: 9 - 8 gives -1, 15 - 8 gives -7 and 19 - 16 gives -3. A reader must check the sign
  // before using the value as a cell.
  EXPECT_EQ(clip.motions[9].overlay_indices(0), -1);
  EXPECT_EQ(clip.motions[15].overlay_indices(0), -7);
  EXPECT_EQ(clip.motions[19].overlay_indices(0), -3);
  for (int k = 0; k < 20; ++k) {
    // Ten cells per side, so a cell index is row * 10 + column.
    EXPECT_EQ(clip.motions[k].overlay_domain(), 10);
    const RegionFlowFeatureList& list = clip.lists[k];
    for (int i = 0; i < list.feature_size(); ++i) {
      const RegionFlowFeature& f = list.feature(i);
      // The logo was appended after the scene features, so the last 15 entries are exactly the
      // logo.
      if (i >= list.feature_size() - 15) {
        EXPECT_EQ(f.irls_weight(), 0.0f) << k;
      } else if (f.x() < 64 && f.y() < 48) {
        // Moving features in the overlay cell were no candidates and keep their weight.
        EXPECT_GT(f.irls_weight(), 0.0f) << k;
      }
    }
    // The static features must not pull the result from 6 towards 0.
    EXPECT_NEAR(clip.motions[k].translation().dx(), 6.0f, 0.3f);
  }
}

TEST(OverlayTest, NoOverlayWithoutCameraMotionOrWithTooFewFeatures) {
  Options options;
  options.set_overlay_detection(true);
  struct Case {
    const char* name;
    float camera_dx;
    int logo_features;
  };
  // 10 features per frame over one frame: exactly 10 in the cell, not more than 10.
  for (const Case& c : {Case{"camera still", 0.5f, 15}, Case{"ten features", 6, 10}}) {
    SCOPED_TRACE(c.name);
    // With chunks of one frame, the single frame is a whole chunk and its feature count is the
    // full count that the detection sees.
    options.set_overlay_analysis_chunk_size(1);
    MotionEstimation estimation(options, kSceneWidth, kSceneHeight);
    Clip clip;
    clip.lists.push_back(Translated(c.camera_dx, 0, 3));
    // Keep the sprite and the grid cell (0, 0) apart: only the logo lies there.
    RegionFlowFeatureList& list = clip.lists.back();
    for (RegionFlowFeature& f : *list.mutable_feature()) {
      // The limits 70 and 52 leave a margin of 6 and 4 pixels around the 64 x 48 cell. Without the
      // shift, scene features in the cell could push the "ten features" case over its exact count.
      if (f.x() < 70 && f.y() < 52) f.set_x(f.x() + 100);
    }
    AddLogoFeatures(&list, c.logo_features);
    clip.Estimate(&estimation);
    EXPECT_EQ(clip.motions[0].overlay_indices_size(), 0);
    // Weights above 0 show that the logo was not merely left out of the indices but also kept its
    // influence on the estimate.
    for (int i = list.feature_size() - c.logo_features; i < list.feature_size(); ++i) {
      EXPECT_GT(list.feature(i).irls_weight(), 0.0f);
    }
  }
}

// ---- Cross-frame weight filter ----

// A clip of `frames` frames with the same features at the same places (zero flow) and
// weight `w`, as normalized lists.
std::vector<RegionFlowFeatureList> StillLists(const MotionEstimation& e, int frames, float w) {
  std::vector<RegionFlowFeatureList> lists(frames);
  for (RegionFlowFeatureList& list : lists) {
    for (int i = 0; i < 40; ++i) {
      RegionFlowFeature* f = list.add_feature();
      // Cell centres of a grid of 8 columns and 5 rows over the normalized domain. Feature 9 has
      // column 1 and row 1, so it sits at 1.5/8 of the width and 1.5/5 of the height. The row
      // relies on the integer division i / 8.
      f->set_x((i % 8 + 0.5f) / 8 * e.normalized_domain().x);
      f->set_y((i / 8 + 0.5f) / 5 * e.normalized_domain().y);
      f->set_irls_weight(w);
    }
  }
  return lists;
}

// The pointers refer to the elements of `lists`, so the vector must outlive them and must not be
// resized while they are in use.
std::vector<RegionFlowFeatureList*> PointersTo(std::vector<RegionFlowFeatureList>* lists) {
  std::vector<RegionFlowFeatureList*> pointers;
  for (RegionFlowFeatureList& list : *lists) pointers.push_back(&list);
  return pointers;
}

// Filters `frames` still lists of weight 1 twice: as they are (`base`) and with every weight
// of frame `changed_frame` raised to 20 (`changed`).
void FilterWithOneFrameChanged(const MotionEstimation& estimation, int frames, int changed_frame,
                               std::vector<RegionFlowFeatureList>* base,
                               std::vector<RegionFlowFeatureList>* changed) {
  const std::vector<CameraMotion> motions(frames);
  *base = StillLists(estimation, frames, 1.0f);
  *changed = *base;
  // The copy was taken before any filtering, so this frame is the only difference between the two
  // inputs, and any difference elsewhere in the outputs was carried there by the filter.
  for (RegionFlowFeature& f : *(*changed)[changed_frame].mutable_feature()) f.set_irls_weight(20.0f);
  auto a = PointersTo(base);
  auto b = PointersTo(changed);
  // The filter works in place through the pointers; `base` and `changed` hold the filtered weights
  // afterwards.
  estimation.FilterIrlsWeights(motions, &a);
  estimation.FilterIrlsWeights(motions, &b);
}

TEST(WeightFilterTest, EqualWeightsStayAndChunksOfFifteenAreIndependent) {
  MotionEstimation estimation(Options(), kSceneWidth, kSceneHeight);
  const std::vector<CameraMotion> motions(45);
  // Averaging equal weights must return the same weight, whichever neighbours in space and time
  // take part.
  std::vector<RegionFlowFeatureList> equal = StillLists(estimation, 45, 2.0f);
  auto pointers = PointersTo(&equal);
  estimation.FilterIrlsWeights(motions, &pointers);
  for (const RegionFlowFeatureList& list : equal) {
    for (const RegionFlowFeature& f : list.feature()) {
      EXPECT_NEAR(f.irls_weight(), 2.0f, 1e-4f);
      // The filter must not leave its temporary per-feature field set in the output.
      EXPECT_FALSE(f.has_temporal_irls());
    }
  }
  // 45 frames in chunks of at most 20 make 3 chunks of 15: a change in frame 15 reaches the
  // following frames of its chunk but not frame 14.
  std::vector<RegionFlowFeatureList> base, changed;
  FilterWithOneFrameChanged(estimation, 45, 15, &base, &changed);
  // Comparing serialized lists checks every field bit for bit, so even a tiny influence across the
  // chunk border would show.
  EXPECT_EQ(base[14].SerializeAsString(), changed[14].SerializeAsString());
  EXPECT_NE(base[16].SerializeAsString(), changed[16].SerializeAsString());
  // Frame 30 opens the third chunk, so the change does not cross the border at the other end of
  // its chunk either.
  EXPECT_EQ(base[30].SerializeAsString(), changed[30].SerializeAsString());
}

// A chunk size of 0 is taken as chunks of one frame each (no division by zero): every frame
// is filtered on its own, so a change in one frame reaches no other.
TEST(WeightFilterTest, ChunkSizeZeroFiltersEveryFrameAlone) {
  Options options;
  options.set_weight_filter_frames_per_chunk(0);
  MotionEstimation estimation(options, kSceneWidth, kSceneHeight);
  std::vector<RegionFlowFeatureList> base, changed;
  // The middle frame of three is changed, so a leak would show in either direction.
  FilterWithOneFrameChanged(estimation, 3, 1, &base, &changed);
  EXPECT_EQ(base[0].SerializeAsString(), changed[0].SerializeAsString());
  EXPECT_EQ(base[2].SerializeAsString(), changed[2].SerializeAsString());
  // All 40 features of the frame share the weight 20, so filtering the frame alone gives 20 back.
  for (const RegionFlowFeature& f : changed[1].feature()) EXPECT_NEAR(f.irls_weight(), 20.0f, 1e-3f);
}

TEST(WeightFilterTest, ClampingZeroWeightsAndLowCoverageFrames) {
  MotionEstimation estimation(Options(), kSceneWidth, kSceneHeight);
  const Vector2_f d = estimation.normalized_domain();
  // The two features lie in opposite corners, so neither should influence the other. The weight
  // 1000 is above the clamp of 100, and the weight 0 marks a feature that is excluded.
  const auto make = [&](int frames) {
    std::vector<RegionFlowFeatureList> lists(frames);
    for (RegionFlowFeatureList& list : lists) {
      RegionFlowFeature* lone = list.add_feature();
      lone->set_x(0.1f * d.x);
      lone->set_y(0.1f * d.y);
      lone->set_irls_weight(1000.0f);
      RegionFlowFeature* excluded = list.add_feature();
      excluded->set_x(0.9f * d.x);
      excluded->set_y(0.9f * d.y);
      excluded->set_irls_weight(0.0f);
    }
    return lists;
  };
  // One frame: a lone feature keeps its clamped weight; weight 0 is never touched.
  std::vector<RegionFlowFeatureList> one = make(1);
  auto one_pointers = PointersTo(&one);
  estimation.FilterIrlsWeights(std::vector<CameraMotion>(1), &one_pointers);
  EXPECT_NEAR(one[0].feature(0).irls_weight(), 100.0f, 1e-2f);
  EXPECT_EQ(one[0].feature(1).irls_weight(), 0.0f);

  // Two frames, the second with coverage 0.1 (0.01 < 0.4 × 1): it restarts from weight 1, so
  // the harmonic mean of frame 0 is near 2 instead of 100.
  std::vector<RegionFlowFeatureList> two = make(2);
  std::vector<CameraMotion> motions(2);
  motions[1].mutable_homography();
  motions[1].set_homography_inlier_coverage(0.1f);
  auto pointers = PointersTo(&two);
  estimation.FilterIrlsWeights(motions, &pointers);
  // The harmonic mean of 100 and 1 is 2 / (0.01 + 1) = 1.98, inside the tolerance of 0.05. An
  // arithmetic mean would give 50.5.
  EXPECT_NEAR(two[0].feature(0).irls_weight(), 2.0f, 0.05f);
  EXPECT_GT(two[1].feature(0).irls_weight(), 1.5f);
  EXPECT_LT(two[1].feature(0).irls_weight(), 2.5f);
  // The restart from weight 1 must not bring an excluded feature back.
  EXPECT_EQ(two[1].feature(1).irls_weight(), 0.0f);
  // Without the reset both stay at the clamped 100.
  Options no_reset;
  no_reset.set_weight_filter_reset_low_coverage_frames(false);
  MotionEstimation plain(no_reset, kSceneWidth, kSceneHeight);
  std::vector<RegionFlowFeatureList> kept = make(2);
  auto kept_pointers = PointersTo(&kept);
  // The motions still hold the low coverage of 0.1, so only the switched-off option can explain
  // the different result.
  plain.FilterIrlsWeights(motions, &kept_pointers);
  EXPECT_NEAR(kept[0].feature(0).irls_weight(), 100.0f, 1e-2f);
}

// ---- End to end from region flow ----

const SceneRenderer& Scene() {
  // Built on first use and shared by the tests that render it. It is never deleted, which avoids
  // any dependence on destruction order at exit.
  static const SceneRenderer* scene = new SceneRenderer(41);
  return *scene;
}

// Run beside the default options on the same rendered frames, and held to the same error bound.
Options PresetThreeEstimation() {
  Options o;
  o.set_estimation_policy(Options::TEMPORAL_IRLS_MASK);
  o.mutable_irls_initialization()->set_activated(true);
  o.mutable_irls_initialization()->set_num_hypotheses(50);
  o.set_feature_density_normalization(true);
  o.set_domain_limited_irls_scaling(true);
  o.set_use_exact_homography_estimation(false);
  o.set_use_highest_accuracy_for_normal_equations(false);
  return o;
}

// Region flow of consecutive rendered views, then one clip estimate.
Clip FlowClip(const RegionFlowComputationOptions& flow_options, const std::vector<cv::Mat>& frames) {
  // One instance serves the whole clip, because flow links each frame to the one before it and
  // frames must therefore be added in order. Only the lists are filled here; the caller runs
  // Estimate.
  RegionFlowComputation flow(flow_options, kSceneWidth, kSceneHeight);
  Clip clip;
  for (size_t t = 0; t < frames.size(); ++t) {
    // Timestamps are in microseconds, so a step of 33333 is about 30 frames per second.
    EXPECT_TRUE(flow.AddImage(frames[t], static_cast<int64_t>(t) * 33333));
    auto list = flow.RetrieveRegionFlowFeatureList(false, false, nullptr, nullptr);
    // The list is copied into the clip, which therefore does not depend on the flow object once
    // this function returns.
    clip.lists.push_back(*list);
  }
  return clip;
}

// Compares two mappings on a grid over the frame, both from the newer view to the older one. The
// argument order matters: with the views swapped, the truth would be the inverse motion and a
// correct estimate would fail.
double RmsAgainstViews(const CameraMotion& motion, const cv::Matx33d& newer, const cv::Matx33d& older) {
  return motion_testing::GridRmsError(
      [&](const Vector2_f& p) { return HomographyAdapter::TransformPoint(motion.homography(), p); },
      [&](const Vector2_f& p) {
        const cv::Point2d q = SceneRenderer::MapBetweenViews(newer, older, cv::Point2d(p.x, p.y));
        return Vector2_f{static_cast<float>(q.x), static_cast<float>(q.y)};
      },
      kSceneWidth, kSceneHeight);
}

cv::Matx33d RotatedView(double degrees, double dx, double dy) {
  const double r = degrees * M_PI / 180;
  const cv::Matx33d centre = SceneRenderer::CentredView(dx, dy);
  // A rotation about the frame centre: the last column is chosen so that (320, 240) maps to
  // itself. For x, 320 cos r - 240 sin r plus the offset 320 - 320 cos r + 240 sin r leaves 320.
  const cv::Matx33d about(std::cos(r), -std::sin(r), 320 - 320 * std::cos(r) + 240 * std::sin(r),
                          std::sin(r), std::cos(r), 240 - 320 * std::sin(r) - 240 * std::cos(r),
                          0, 0, 1);
  // With column vectors the right factor acts first, so the centred shift is applied before the
  // rotation.
  return about * centre;
}

TEST(EndToEndTest, RenderedViewsWithDefaultsAndPresetThree) {
  std::vector<cv::Matx33d> views;
  // Angle and offset grow linearly, so consecutive views differ by 0.4 degrees and a step of
  // length about 3.6, well above the error bound of 1.0 used below.
  for (int t = 0; t < 5; ++t) views.push_back(RotatedView(0.4 * t, 3.0 * t, -2.0 * t));
  std::vector<cv::Mat> frames;
  for (const cv::Matx33d& v : views) frames.push_back(Scene().Render(v));
  for (const Options& options : {Options(), PresetThreeEstimation()}) {
    // The flow is computed anew for each option set, so no weights written by the first estimate
    // reach the second.
    Clip clip = FlowClip(OptionsFor(kBackEnds[1]), frames);
    MotionEstimation estimation(options, kSceneWidth, kSceneHeight);
    clip.Estimate(&estimation);
    ASSERT_EQ(clip.motions.size(), 5u);
    EXPECT_EQ(clip.motions[0].type(), CameraMotion::VALID);  // first frame: no features
    for (int t = 1; t < 5; ++t) {
      EXPECT_EQ(clip.motions[t].type(), CameraMotion::VALID) << t;
      // Motion t maps frame t back to frame t - 1, hence the order of the views.
      EXPECT_LT(RmsAgainstViews(clip.motions[t], views[t], views[t - 1]), 1.0) << t;
      EXPECT_FALSE(HasShotBoundary(clip.motions[t])) << t;
    }
  }
}

TEST(EndToEndTest, TrackPoliciesOnLongTracksFromRegionFlow) {
  std::vector<cv::Matx33d> views;
  for (int t = 0; t < 6; ++t) views.push_back(RotatedView(0.3 * t, -2.5 * t, 1.5 * t));
  std::vector<cv::Mat> frames;
  for (const cv::Matx33d& v : views) frames.push_back(Scene().Render(v));
  RegionFlowComputationOptions flow_options = OptionsFor(kBackEnds[1]);
  flow_options.mutable_tracking_options()->set_tracking_policy(TrackingOptions::POLICY_LONG_TRACKS);
  // Tracking runs once for both policies; each pass below copies this clip, because Estimate
  // changes the clip it is called on.
  const Clip tracked = FlowClip(flow_options, frames);
  // Without long tracks the loop below would not exercise the track policies on the input they are
  // meant for, so the test stops here.
  ASSERT_TRUE(tracked.lists[3].long_tracks());
  std::vector<Options> policies(2);
  policies[0].set_estimation_policy(Options::JOINTLY_FROM_TRACKS);
  policies[0].mutable_joint_track_estimation()->set_motion_stride(2);
  policies[1].set_estimation_policy(Options::TEMPORAL_LONG_FEATURE_BIAS);
  for (const Options& options : policies) {
    SCOPED_TRACE(options.estimation_policy());
    Clip clip = tracked;
    MotionEstimation estimation(options, kSceneWidth, kSceneHeight);
    clip.Estimate(&estimation);
    for (int t = 1; t < 6; ++t) {
      EXPECT_EQ(clip.motions[t].type(), CameraMotion::VALID) << t;
      EXPECT_LT(RmsAgainstViews(clip.motions[t], views[t], views[t - 1]), 1.0) << t;
    }
  }
}

TEST(EndToEndTest, CutAndGreyFrames) {
  // After the cut a brighter, flatter scene.
  const SceneRenderer other(977);
  cv::Mat after_1, after_2;
  // Each pixel v becomes 0.5 v + 120, so 0 turns into 120 and 255 into 248 after rounding.
  // Contrast is halved and brightness raised without saturation, which makes the cut differ in
  // appearance as well as in content.
  other.Render(SceneRenderer::CentredView(200, 150)).convertTo(after_1, CV_8U, 0.5, 120);
  // The offset moves by (3, 1), the same step as before the cut, so frame 3 is an ordinary frame
  // relative to frame 2.
  other.Render(SceneRenderer::CentredView(203, 151)).convertTo(after_2, CV_8U, 0.5, 120);
  std::vector<cv::Mat> frames = {Scene().Render(SceneRenderer::CentredView(0, 0)),
                                 Scene().Render(SceneRenderer::CentredView(3, 1)), after_1,
                                 after_2};
  Clip clip = FlowClip(OptionsFor(kBackEnds[1]), frames);
  MotionEstimation estimation(Options(), kSceneWidth, kSceneHeight);
  clip.Estimate(&estimation);
  EXPECT_FALSE(HasShotBoundary(clip.motions[1]));
  // The cut frame cannot be estimated (INVALID) and differs from its predecessor.
  EXPECT_EQ(clip.motions[2].type(), CameraMotion::INVALID);
  EXPECT_TRUE(HasShotBoundary(clip.motions[2]));
  // One cut gives one boundary: frame 3 is tracked from frame 2, which already shows the new
  // scene.
  EXPECT_FALSE(HasShotBoundary(clip.motions[3]));
  EXPECT_EQ(clip.motions[3].type(), CameraMotion::VALID);

  // A constant image has no gradients, so there is nothing to track and the lists stay empty.
  const cv::Mat grey(kSceneHeight, kSceneWidth, CV_8UC1, cv::Scalar(90));
  for (bool label_valid : {false, true}) {
    Clip still = FlowClip(OptionsFor(kBackEnds[1]), {grey, grey, grey});
    Options options;
    options.set_label_empty_frames_as_valid(label_valid);
    MotionEstimation e(options, kSceneWidth, kSceneHeight);
    still.Estimate(&e);
    for (const CameraMotion& m : still.motions) {
      EXPECT_EQ(m.type(), label_valid ? CameraMotion::VALID : CameraMotion::INVALID);
    }
  }
}

TEST(EndToEndTest, FixedLogoIsFoundByOverlayDetection) {
  std::vector<cv::Mat> frames;
  for (int t = 0; t < 8; ++t) {
    cv::Mat frame = Scene().Render(SceneRenderer::CentredView(4.0 * t, 1.0 * t));
    // Drawn after rendering at a fixed image position, so the logo stays still while the scene
    // moves beneath it by (4, 1) per frame. The point is the text's lower left corner: column 470
    // / 64 = 7 and row 450 / 48 = 9 of the overlay grid.
    cv::putText(frame, "LOGO", cv::Point(470, 450), cv::FONT_HERSHEY_SIMPLEX, 1.6,
                cv::Scalar(255), 4);
    frames.push_back(frame);
  }
  Clip clip = FlowClip(OptionsFor(kBackEnds[1]), frames);
  Options options;
  options.set_overlay_detection(true);
  MotionEstimation estimation(options, kSceneWidth, kSceneHeight);
  clip.Estimate(&estimation);
  ASSERT_GT(clip.motions[0].overlay_indices_size(), 0);
  for (int cell : clip.motions[0].overlay_indices()) {
    // The index is row * 10 + column, so cell 97 is column 7 in row 9. The lower bounds of 6 and 8
    // leave room for the text's extent above its base line and for one column to the left.
    EXPECT_GE(cell % 10, 6) << cell;   // the logo's columns
    EXPECT_GE(cell / 10, 8) << cell;   // the logo's rows
  }
  // All eight frames fit in one chunk, so each later frame refers back to frame 0.
  for (int t = 1; t < 8; ++t) EXPECT_EQ(clip.motions[t].overlay_indices(0), -t);
}

TEST(EndToEndTest, WideBaselineMatchesRefinedIntoASeedOnALargeJump) {
  const cv::Matx33d older = SceneRenderer::CentredView(0, 0);
  // A jump of (60, -35), about 69 pixels long, in a single step.
  const cv::Matx33d newer = SceneRenderer::CentredView(60, -35);
  RegionFlowComputationOptions options = OptionsFor(kBackEnds[1]);
  options.mutable_tracking_options()->set_wide_baseline_matching(true);
  options.mutable_tracking_options()->set_refine_wide_baseline_matches(true);
  Clip clip = FlowClip(options, {Scene().Render(older), Scene().Render(newer)});
  // List 1 is checked because list 0 has no earlier frame. The ASSERT also keeps the percentile
  // index below from reading an empty vector.
  ASSERT_GT(clip.lists[1].feature_size(), 100);
  // Regular tracking seeded by the transform: every feature close to the truth.
  std::vector<double> errors;
  for (const RegionFlowFeature& f : clip.lists[1].feature()) {
    const cv::Point2d truth = SceneRenderer::MapBetweenViews(newer, older, cv::Point2d(f.x(), f.y()));
    errors.push_back(std::hypot(f.x() + f.dx() - truth.x, f.y() + f.dy() - truth.y));
  }
  std::sort(errors.begin(), errors.end());
  // With 200 features this reads element 180 of the sorted errors, so about a tenth of the
  // features may be further off without failing the test.
  EXPECT_LT(errors[errors.size() * 9 / 10], 0.5);
  MotionEstimation estimation(Options(), kSceneWidth, kSceneHeight);
  clip.Estimate(&estimation);
  EXPECT_LT(RmsAgainstViews(clip.motions[1], newer, older), 1.0);
}

// With downsampling the refined transform (input pixels) seeds features at the working
// resolution, so it is scaled into working coordinates first.
TEST(EndToEndTest, RefinedWideBaselineSeedAtHalfResolution) {
  const cv::Matx33d older = SceneRenderer::CentredView(0, 0);
  const cv::Matx33d newer = SceneRenderer::CentredView(60, -35);
  RegionFlowComputationOptions options = OptionsFor(kBackEnds[1]);
  options.set_downsample_mode(RegionFlowComputationOptions::DOWNSAMPLE_BY_FACTOR);
  // At half resolution the true shift is (30, -17.5) instead of (60, -35), so a seed left in input
  // pixels would start the tracking far from the target.
  options.set_downsample_factor(2);
  options.mutable_tracking_options()->set_wide_baseline_matching(true);
  options.mutable_tracking_options()->set_refine_wide_baseline_matches(true);
  Clip clip = FlowClip(options, {Scene().Render(older), Scene().Render(newer)});
  ASSERT_GT(clip.lists[1].feature_size(), 50);
  std::vector<double> errors;
  for (const RegionFlowFeature& f : clip.lists[1].feature()) {
    // Feature positions and flow come back in input pixels even with downsampling, so they are
    // compared with the full-size views without any scaling.
    const cv::Point2d truth = SceneRenderer::MapBetweenViews(newer, older, cv::Point2d(f.x(), f.y()));
    errors.push_back(std::hypot(f.x() + f.dx() - truth.x, f.y() + f.dy() - truth.y));
  }
  std::sort(errors.begin(), errors.end());
  // Twice the bound of the full-resolution test: one working pixel covers two input pixels, so 1.0
  // here is again half a working pixel.
  EXPECT_LT(errors[errors.size() * 9 / 10], 1.0);
}

}  // namespace
}  // namespace stabilization
}  // namespace video
