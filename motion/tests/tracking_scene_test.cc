// The whole path the camera framework runs, on rendered frames with known boxes: motion
// analysis (preset 3), flow packing, motion vector frames and MotionBox steps.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#if MOTION_TEST_OPENCV_TRACKERS
#include <opencv2/tracking.hpp>
#endif

#include "gtest/gtest.h"
#include "motion/flow_packager.h"
#include "motion/motion_analysis.h"
#include "motion/motion_box.h"
#include "motion/testing/box_states.h"
#include "motion/testing/invoker_modes.h"
#include "motion/tests/scene_renderer.h"
#include "testing/record_line.h"

namespace video {
namespace stabilization {
namespace {

using motion_testing::SceneRenderer;

// Box states use fractions of the frame while scenes are drawn in pixels, so these two sizes also
// serve as the divisors between both units.
constexpr int kWidth = SceneRenderer::kFrameWidth;
constexpr int kHeight = SceneRenderer::kFrameHeight;

// The renderer is built once on first use and shared by the tests. It is never deleted, so no
// destructor runs at exit, and callers get only a const reference.
const SceneRenderer& Scene() {
  static const SceneRenderer* scene = new SceneRenderer(4343);
  return *scene;
}

// Frame pipeline of the box-tracking behaviour: one MotionAnalysis and one FlowPackager,
// one MotionVectorFrame per added frame.
class FramePipeline {
 public:
  FramePipeline() : packager_(FlowPackagerOptions()) {
    MotionAnalysisOptions options;
    options.set_analysis_preset(MotionAnalysisOptions::PRESET_3);
    RegionFlowComputationOptions* flow = options.mutable_flow_options();
    flow->set_image_format(RegionFlowComputationOptions::FORMAT_GRAYSCALE);
    flow->set_downsample_mode(RegionFlowComputationOptions::DOWNSAMPLE_BY_FACTOR);
    // Picks the smallest whole factor above the root of the area over 200000. A frame of 640 by
    // 480 gives the root of 1.536, about 1.24, and so 2; an area below 200000 gives 1.
    flow->set_downsample_factor(
        std::floor(std::sqrt(static_cast<double>(kWidth) * kHeight / 200000)) + 1);
    analysis_ = std::make_unique<MotionAnalysis>(options, kWidth, kHeight);
  }

  // False when the frame gave no result. The feature list of frame t holds its features
  // with their flow back to frame t − 1: built as it is, it is the frame for tracking
  // backward (into `backward`, may be null); its reverse tracks forward.
  bool Add(const cv::Mat& frame, int64_t time_ms, MotionVectorFrame* vectors,
           MotionVectorFrame* backward = nullptr) {
    analysis_->AddFrame(frame, time_ms, nullptr);
    std::vector<std::unique_ptr<RegionFlowFeatureList>> features;
    std::vector<std::unique_ptr<CameraMotion>> motions;
    // Results are fetched after each frame, and exactly one is accepted, which keeps result t
    // matched to frame t. On any other count the outputs are left untouched.
    if (analysis_->GetResults(true, &features, &motions) != 1) return false;
    TrackingData data;
    packager_.PackFlow(*features[0], motions[0].get(), &data);
    MotionVectorFrame built;
    BuildMotionVectorFrame(data, &built);
    // The caller's main output is the reversed frame, which leads from t − 1 to t. The frame as
    // built is handed out only on request.
    ReverseMotionVectorFrame(built, vectors);
    if (backward != nullptr) *backward = built;
    return true;
  }

 private:
  std::unique_ptr<MotionAnalysis> analysis_;
  FlowPackager packager_;
};

struct UnitBox {
  double x0, y0, x1, y1;
};

// Overlap over union: two unit squares shifted by half a side give 0.5 / 1.5, a third. Clamping
// the two extents at 0 matters, because for boxes apart on both axes two negative values would
// multiply to a positive overlap. Two empty boxes give 0.
double IoU(const UnitBox& a, const UnitBox& b) {
  const double w = std::max(0.0, std::min(a.x1, b.x1) - std::max(a.x0, b.x0));
  const double h = std::max(0.0, std::min(a.y1, b.y1) - std::max(a.y0, b.y0));
  const double inter = w * h;
  const double uni = (a.x1 - a.x0) * (a.y1 - a.y0) + (b.x1 - b.x0) * (b.y1 - b.y0) - inter;
  return uni > 0 ? inter / uni : 0;
}

// Scale grows the box about its centre, while position and size describe it unscaled. A width of
// 0.2 at scale 1.1 reaches 0.11 to each side. Rotation is left out, so the result compares centre
// and size only.
UnitBox OfState(const MotionBoxState& s) {
  const double cx = s.pos_x() + s.width() / 2, cy = s.pos_y() + s.height() / 2;
  const double hw = s.width() * s.scale() / 2, hh = s.height() * s.scale() / 2;
  return {cx - hw, cy - hh, cx + hw, cy + hh};
}

// The axes are divided by different sizes, so a square in pixels is generally not square in these
// units.
UnitBox PixelBox(double cx, double cy, double side) {
  return {(cx - side / 2) / kWidth, (cy - side / 2) / kHeight, (cx + side / 2) / kWidth,
          (cy + side / 2) / kHeight};
}

// Lets both the object and the camera contribute rotation and scale, so the scenes exercise the
// similarity fit and not just translations.
TrackStepOptions StepOptions() {
  TrackStepOptions options;
  options.set_tracking_degrees(TrackStepOptions::TRACKING_DEGREE_OBJECT_ROTATION_SCALE);
  options.set_apply_camera_rotation_scale(true);
  return options;
}

// The state is stored at frame 0, so the first forward step has to start from 0 and produces frame
// 1.
MotionBox StartedBox(const UnitBox& b) {
  MotionBox box(StepOptions());
  box.StartAtFrame(0, motion_testing::BoxState(b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0));
  return box;
}

TEST(TrackingSceneTest, TranslatingSpriteAndBackgroundBoxUnderAPan) {
  FramePipeline pipeline;
  constexpr int kFrames = 60;
  constexpr double kSide = 90;
  auto sprite_centre = [](int t) { return cv::Point2d(200 + 3.0 * t, 200 + 1.0 * t); };
  // The view moves against the scene: content drifts by −1.5 in x and 0.5 in y per frame, while
  // the sprite goes 3 and 1 on its own. A box that confused camera and object motion would soon
  // fall off one of the two targets.
  auto pan = [](int t) { return cv::Point2d(-1.5 * t, 0.5 * t); };
  // A background box: a fixed world patch seen through the pan.
  auto background_centre = [&](int t) { return cv::Point2d(480 + pan(t).x, 150 + pan(t).y); };
  MotionBox sprite_box = StartedBox(PixelBox(sprite_centre(0).x, sprite_centre(0).y, kSide));
  MotionBox background_box =
      StartedBox(PixelBox(background_centre(0).x, background_centre(0).y, 80));
  double worst_sprite = 1, worst_background = 1;
  // Entry t leads from frame t back to t − 1 and is kept for the second pass, which walks the same
  // frames the other way.
  std::vector<MotionVectorFrame> backward(kFrames);
  for (int t = 0; t < kFrames; ++t) {
    cv::Mat frame = Scene().Render(SceneRenderer::CentredView(pan(t).x, pan(t).y));
    // The sprite is pasted after the view is rendered and in frame pixels, so the pan does not
    // shift it and its true box needs no correction.
    Scene().PasteSprite({300, 300}, static_cast<int>(kSide), sprite_centre(t), 0, 1, &frame);
    MotionVectorFrame vectors;
    const bool has_result = pipeline.Add(frame, 33 * t, &vectors, &backward[t]);
    // Frame 0 has no predecessor to step from, so its result is not checked; it is still added
    // because frame 1 needs it for its flow.
    if (t == 0) continue;
    ASSERT_TRUE(has_result) << t;
    // The step takes the index of the frame it starts from and stores the state of t, which the
    // lookup below reads. Stepping must therefore precede the lookup.
    ASSERT_TRUE(sprite_box.MotionBoxTrackStep(t - 1, vectors, true)) << t;
    ASSERT_TRUE(background_box.MotionBoxTrackStep(t - 1, vectors, true)) << t;
    const double sprite_iou = IoU(OfState(sprite_box.LookupStateAtFrame(t)),
                                  PixelBox(sprite_centre(t).x, sprite_centre(t).y, kSide));
    const double background_iou =
        IoU(OfState(background_box.LookupStateAtFrame(t)),
            PixelBox(background_centre(t).x, background_centre(t).y, 80));
    // Keeping the worst overlap and not a mean means that a single bad frame fails the test, even
    // if the box recovers.
    worst_sprite = std::min(worst_sprite, sprite_iou);
    worst_background = std::min(worst_background, background_iou);
  }
  base_testing::RecordLine("sprite_worst_iou", "%.3f", worst_sprite);
  base_testing::RecordLine("background_worst_iou", "%.3f", worst_background);
  EXPECT_GE(worst_sprite, 0.6);
  EXPECT_GE(worst_background, 0.8);

  // Backward from the last frame, over the same frames as built.
  const int last = kFrames - 1;
  // A new box starting from the true place in the last frame, so errors of the forward pass do not
  // carry over.
  MotionBox back(StepOptions());
  const UnitBox end = PixelBox(sprite_centre(last).x, sprite_centre(last).y, kSide);
  back.StartAtFrame(last, motion_testing::BoxState(end.x0, end.y0, end.x1 - end.x0,
                                                   end.y1 - end.y0));
  double worst_back = 1;
  // Runs from 59 down to 1: the step at t uses entry t and yields the state of t − 1. Entry 0 is
  // not read.
  for (int t = last; t > 0; --t) {
    ASSERT_TRUE(back.MotionBoxTrackStep(t, backward[t], false)) << t;
    worst_back = std::min(worst_back, IoU(OfState(back.LookupStateAtFrame(t - 1)),
                                          PixelBox(sprite_centre(t - 1).x,
                                                   sprite_centre(t - 1).y, kSide)));
  }
  base_testing::RecordLine("sprite_backward_worst_iou", "%.3f", worst_back);
  // The queue now begins at frame 0, so states were added at the front while the box went
  // backward.
  EXPECT_EQ(back.queue_start(), 0);
  EXPECT_GE(worst_back, 0.6);
}

TEST(TrackingSceneTest, RepeatedFrameIsDuplicatedAndALeavingSpriteIsUntracked) {
  FramePipeline pipeline;
  constexpr double kSide = 80;
  // Moves right at 12 pixels per frame from x = 420; its box leaves the frame at about
  // frame 18 (right edge at 640 + 0.3 · 80 for the out-of-bound test).
  auto centre = [](int t) { return cv::Point2d(420 + 12.0 * t, 240); };
  MotionBox box = StartedBox(PixelBox(centre(0).x, centre(0).y, kSide));
  // Stays at −1 while the box is tracked; the loop also ends on it, since a lost box has no state
  // to step from.
  int lost_at = -1;
  bool saw_duplicate = false;
  cv::Mat previous;
  for (int t = 0; t < 30 && lost_at < 0; ++t) {
    cv::Mat frame = Scene().Render(SceneRenderer::CentredView(0, 0));
    Scene().PasteSprite({600, 900}, static_cast<int>(kSide), centre(t), 0, 1, &frame);
    const bool repeat = t == 5;
    // Frame 5 shows the picture of frame 4 again, so the sprite seems to stop at 468. Frame 6 then
    // shows it at 492, and the tracker has to follow a jump of 24 pixels instead of 12.
    if (repeat) frame = previous.clone();
    MotionVectorFrame vectors;
    ASSERT_TRUE(pipeline.Add(frame, 33 * t, &vectors));
    // Set before the skip for frame 0, so that a picture is available when the repeated frame
    // comes.
    previous = frame;
    if (t == 0) continue;
    // A failed step ends the test loop before the lookup, as there is no new state to read for
    // this frame.
    if (!box.MotionBoxTrackStep(t - 1, vectors, true)) {
      lost_at = t;
      break;
    }
    const MotionBoxState state = box.LookupStateAtFrame(t);
    if (repeat) {
      EXPECT_TRUE(vectors.is_duplicated);
      EXPECT_EQ(state.track_status(), MotionBoxState::BOX_DUPLICATED);
      saw_duplicate = true;
    }
  }
  // The checks on the repeated frame sit inside the loop and would be skipped without notice if
  // the box were lost before frame 5. This line rules that out.
  EXPECT_TRUE(saw_duplicate);
  // The truth leaves the frame when its left edge passes the right border.
  const int truth_gone = static_cast<int>(std::ceil((kWidth + kSide / 2 - 420) / 12.0));
  ::testing::Test::RecordProperty("leaving_sprite_lost_at_frame", lost_at);
  ::testing::Test::RecordProperty("leaving_sprite_gone_at_frame", truth_gone);
  ASSERT_GT(lost_at, 0) << "never lost";
  // For a width of 640 the true box is gone at (640 + 40 − 420) / 12, rounded up to 22. The loss
  // may thus come as late as 27, which the 30 frames still cover.
  EXPECT_LE(lost_at, truth_gone + 5);
  EXPECT_GE(lost_at, 12) << "lost while still well inside";
}

// The similarity is fitted only once 30 inliers continue, so the sprite is large enough to
// carry that many of preset 3's 240 features.
TEST(TrackingSceneTest, RotatingAndScalingSprite) {
  FramePipeline pipeline;
  constexpr double kSide = 220;
  // By frame 39 the sprite has turned by 0.39 radians and grown to 1.156 of its size, about 254
  // pixels.
  auto angle = [](int t) { return 0.01 * t; };
  auto scale = [](int t) { return 1.0 + 0.004 * t; };
  const cv::Point2d centre(320, 240);
  MotionBox box = StartedBox(PixelBox(centre.x, centre.y, kSide));
  double worst = 1;
  for (int t = 0; t < 40; ++t) {
    cv::Mat frame = Scene().Render(SceneRenderer::CentredView(0, 0));
    // The turn and the growth are about a fixed centre, so translation plays no part and the
    // fitted similarity has to explain the motion.
    Scene().PasteSprite({900, 300}, static_cast<int>(kSide), centre, angle(t), scale(t), &frame);
    MotionVectorFrame vectors;
    ASSERT_TRUE(pipeline.Add(frame, 33 * t, &vectors));
    if (t == 0) continue;
    ASSERT_TRUE(box.MotionBoxTrackStep(t - 1, vectors, true)) << t;
    const MotionBoxState state = box.LookupStateAtFrame(t);
    // Both boxes compared in their own rotated frame: centre and size.
    worst = std::min(worst, IoU(OfState(state), PixelBox(centre.x, centre.y, kSide * scale(t))));
    // The tolerance is in radians. A box that never turned would break it from frame 16 on, where
    // the true angle is 0.16.
    EXPECT_NEAR(state.rotation(), angle(t), 0.15) << t;
  }
  base_testing::RecordLine("rotating_sprite_worst_iou", "%.3f", worst);
  base_testing::RecordLine("rotating_sprite_final_scale", "%.3f", box.LookupStateAtFrame(39).scale());
  base_testing::RecordLine("rotating_sprite_true_scale", "%.3f", scale(39));
  EXPECT_GE(worst, 0.6);
}

TEST(TrackingSceneTest, OcclusionByASecondSpriteWithAndWithoutCancelling) {
  // Both settings see the same pictures, but with a new pipeline and box for each, so nothing
  // learned in one run reaches the other.
  for (bool cancel : {true, false}) {
    FramePipeline pipeline;
    constexpr double kSide = 90;
    const cv::Point2d target(300, 240);
    // The occluder slides in from the left and covers the target fully from frame 16.
    auto occluder = [](int t) { return cv::Point2d(60 + 15.0 * std::min(t, 16), 240); };
    TrackStepOptions options = StepOptions();
    options.mutable_cancel_tracking_with_occlusion_options()->set_activated(cancel);
    MotionBox box(options);
    const UnitBox start = PixelBox(target.x, target.y, kSide);
    box.StartAtFrame(0, motion_testing::BoxState(start.x0, start.y0, start.x1 - start.x0,
                                                 start.y1 - start.y0));
    int lost_at = -1;
    for (int t = 0; t < 30; ++t) {
      cv::Mat frame = Scene().Render(SceneRenderer::CentredView(0, 0));
      Scene().PasteSprite({300, 300}, static_cast<int>(kSide), target, 0, 1, &frame);
      // Pasted second so that it covers the target; the other order would show the target in
      // front.
      Scene().PasteSprite({1200, 1200}, 130, occluder(t), 0, 1, &frame);
      MotionVectorFrame vectors;
      ASSERT_TRUE(pipeline.Add(frame, 33 * t, &vectors));
      if (t == 0) continue;
      if (!box.MotionBoxTrackStep(t - 1, vectors, true)) {
        lost_at = t;
        break;
      }
    }
    ::testing::Test::RecordProperty(
        cancel ? "occluded_lost_at_frame_cancelling_on" : "occluded_lost_at_frame_cancelling_off",
        lost_at);
    // Only the run with cancelling has a required outcome: loss between frame 8 and frame 21. For
    // the other run the frame of loss is recorded without being judged.
    if (cancel) {
      ASSERT_GT(lost_at, 0);
      EXPECT_LE(lost_at, 16 + 5);
      EXPECT_GE(lost_at, 8) << "lost before the occluder reached the box";
    }
  }
}

TEST(TrackingSceneTest, OneThreeAndFourChannelInputAgree) {
  struct Case {
    int channels;
    RegionFlowComputationOptions::ImageFormat format;
  };
  const Case cases[] = {{1, RegionFlowComputationOptions::FORMAT_GRAYSCALE},
                        {3, RegionFlowComputationOptions::FORMAT_RGB},
                        {4, RegionFlowComputationOptions::FORMAT_RGBA}};
  for (const Case& c : cases) {
    MotionAnalysisOptions options;
    options.set_analysis_preset(MotionAnalysisOptions::PRESET_3);
    options.mutable_flow_options()->set_image_format(c.format);
    MotionAnalysis analysis(options, kWidth, kHeight);
    std::vector<std::unique_ptr<CameraMotion>> motions;
    for (int t = 0; t < 4; ++t) {
      // The view moves right by 2 pixels per frame, so the content moves left, and the expected
      // camera translation is −2.
      const cv::Mat grey = Scene().Render(SceneRenderer::CentredView(2.0 * t, 0));
      cv::Mat input = grey;
      // Repeating the grey channel leaves no colour to lose, so the three formats carry the same
      // picture. The merged image has a different type and gets memory of its own, which leaves
      // the grey one intact.
      if (c.channels == 3) cv::merge(std::vector<cv::Mat>(3, grey), input);
      if (c.channels == 4) cv::merge(std::vector<cv::Mat>(4, grey), input);
      ASSERT_TRUE(analysis.AddFrame(input, t, nullptr)) << c.channels;
      // Passing null for the features shows that a caller may ask for the camera motion alone.
      ASSERT_EQ(analysis.GetResults(true, nullptr, &motions), 1);
    }
    EXPECT_NEAR(motions.back()->translation().dx(), -2.0f, 0.3f) << c.channels;
  }
  // Grey (uniform) frames give no features and no crash.
  MotionAnalysisOptions options;
  options.set_analysis_preset(MotionAnalysisOptions::PRESET_3);
  options.mutable_flow_options()->set_image_format(RegionFlowComputationOptions::FORMAT_GRAYSCALE);
  MotionAnalysis analysis(options, kWidth, kHeight);
  FlowPackager packager{FlowPackagerOptions()};
  // The later stages must cope with nothing to work on: an empty feature list is still a result,
  // can be packed, and unpacks to a frame without vectors.
  for (int t = 0; t < 3; ++t) {
    ASSERT_TRUE(analysis.AddFrame(cv::Mat(kHeight, kWidth, CV_8UC1, cv::Scalar(128)), t,
                                  nullptr));
    std::vector<std::unique_ptr<RegionFlowFeatureList>> features;
    std::vector<std::unique_ptr<CameraMotion>> camera;
    ASSERT_EQ(analysis.GetResults(true, &features, &camera), 1);
    EXPECT_EQ(features[0]->feature_size(), 0);
    TrackingData data;
    packager.PackFlow(*features[0], camera[0].get(), &data);
    MotionVectorFrame vectors;
    BuildMotionVectorFrame(data, &vectors);
    EXPECT_TRUE(vectors.vectors.empty());
  }
}

// Collects the overlaps of one tracker. The field for the mean holds the plain sum until the
// report divides it by the number of frames.
struct Score {
  double mean_iou = 0;
  double min_iou = 1;
  int lost = 0;  // frames with IoU below 0.1 or a failed update
  int frames = 0;
  // A frame counts as lost if the tracker reported failure or if it claimed success while being
  // almost entirely off the target. Either way the overlap enters the sum and the minimum.
  void Add(double iou, bool ok) {
    mean_iou += iou;
    min_iou = std::min(min_iou, iou);
    lost += (!ok || iou < 0.1) ? 1 : 0;
    ++frames;
  }
};

UnitBox OfRect(const cv::Rect2d& r) {
  return {r.x / kWidth, r.y / kHeight, (r.x + r.width) / kWidth, (r.y + r.height) / kHeight};
}

// Ours and three OpenCV trackers on the same rendered frames (a translating sprite under a
// pan), all started on the same first box and scored on the truth's axis-aligned box. KCF
// and CSRT come from OpenCV's contrib tracking module, MIL from its video module; a build
// without the tracking module scores and checks ours alone.
TEST(TrackingSceneTest, ComparisonWithOpenCvTrackers) {
  constexpr int kFrames = 60;
  constexpr double kSide = 90;
  auto centre = [](int t) { return cv::Point2d(200 + 3.0 * t, 200 + 1.0 * t); };
  // Rendered once and kept, so the trackers compared below are given the same pictures.
  std::vector<cv::Mat> frames;
  for (int t = 0; t < kFrames; ++t) {
    cv::Mat frame = Scene().Render(SceneRenderer::CentredView(-1.5 * t, 0.5 * t));
    Scene().PasteSprite({300, 300}, static_cast<int>(kSide), centre(t), 0, 1, &frame);
    frames.push_back(frame);
  }
  // The corner is 200 − 45 = 155 on both axes. These are whole pixels, so the conversion to an
  // integer rectangle further down loses nothing and the starting boxes agree.
  const cv::Rect2d first(centre(0).x - kSide / 2, centre(0).y - kSide / 2, kSide, kSide);
  auto truth = [&](int t) { return PixelBox(centre(t).x, centre(t).y, kSide); };

  Score ours;
  {
    FramePipeline pipeline;
    MotionBox box = StartedBox(OfRect(first));
    bool tracking = true;
    for (int t = 0; t < kFrames; ++t) {
      MotionVectorFrame vectors;
      ASSERT_TRUE(pipeline.Add(frames[t], 33 * t, &vectors));
      if (t == 0) continue;
      // Once a step fails the flag stays false, and the short circuit prevents further steps on
      // the lost box. The remaining frames then count as lost with overlap 0, with no lookup of a
      // missing state.
      tracking = tracking && box.MotionBoxTrackStep(t - 1, vectors, true);
      ours.Add(tracking ? IoU(OfState(box.LookupStateAtFrame(t)), truth(t)) : 0, tracking);
    }
  }
  std::vector<std::pair<const char*, Score>> rows = {{"MotionBox", ours}};
#if MOTION_TEST_OPENCV_TRACKERS
  auto run = [&](cv::Ptr<cv::Tracker> tracker) {
    Score score;
    cv::Mat colour;
    // The frames have a single channel, while these trackers are given three-channel pictures, so
    // each frame is converted first.
    cv::cvtColor(frames[0], colour, cv::COLOR_GRAY2BGR);
    tracker->init(colour, cv::Rect(first));
    for (int t = 1; t < kFrames; ++t) {
      cv::cvtColor(frames[t], colour, cv::COLOR_GRAY2BGR);
      cv::Rect result;
      const bool ok = tracker->update(colour, result);
      // After a failed update the tracker is still asked about the following frames and may
      // recover, unlike the box above, which stays lost.
      score.Add(ok ? IoU(OfRect(result), truth(t)) : 0, ok);
    }
    return score;
  };
  rows.emplace_back("KCF", run(cv::TrackerKCF::create()));
  rows.emplace_back("CSRT", run(cv::TrackerCSRT::create()));
  rows.emplace_back("MIL", run(cv::TrackerMIL::create()));
#endif
  for (const auto& [label, score] : rows) {
    // Turned into a string first, since two character pointers cannot be joined with a plus sign.
    const std::string name = label;
    base_testing::RecordLine(name + "_mean_iou", "%.3f", score.mean_iou / score.frames);
    base_testing::RecordLine(name + "_min_iou", "%.3f", score.min_iou);
    base_testing::RecordLine(name + "_lost_rate", "%.3f", static_cast<double>(score.lost) / score.frames);
  }
  // Only our own row has limits. The others are recorded for comparison, so a change in the
  // library's trackers cannot fail the test.
  EXPECT_GE(ours.min_iou, 0.6);
  EXPECT_EQ(ours.lost, 0);
}

// The whole path, serialised: packed records and box states of a short sprite sequence.
std::string RunWholePath() {
  // Pipeline and box are local, so repeated calls start from the same condition and may differ
  // only through the computation itself.
  FramePipeline pipeline;
  MotionBox box = StartedBox(PixelBox(200, 200, 90));
  std::string out;
  for (int t = 0; t < 8; ++t) {
    cv::Mat frame = Scene().Render(SceneRenderer::CentredView(-1.5 * t, 0.5 * t));
    Scene().PasteSprite({300, 300}, 90, cv::Point2d(200 + 3.0 * t, 200 + t), 0, 1, &frame);
    MotionVectorFrame vectors;
    if (!pipeline.Add(frame, 33 * t, &vectors)) return "no result";
    for (const MotionVector& v : vectors.vectors) {
      // Raw bytes are compared and not values, so a difference in the last bit of a float shows
      // up, which a tolerance would hide.
      out.append(reinterpret_cast<const char*>(&v), sizeof(v));
    }
    if (t == 0) continue;
    box.MotionBoxTrackStep(t - 1, vectors, true);
    out += box.LookupStateAtFrame(t).SerializeAsString();
  }
  return out;
}

TEST(WholePathInvokerTest, BitIdenticalInEveryModeAndPool) {
  // Two runs that both failed would also be identical. The short text returned without a result
  // has 9 characters, so demanding more than 1000 proves that there is real output to compare.
  ASSERT_GT(RunWholePath().size(), 1000u);
  motion_testing::ExpectSameInEveryInvokerMode(RunWholePath);
}

}  // namespace
}  // namespace stabilization
}  // namespace video
