// Box tracking costs: one MotionBox track step for one box over a frame's motion vectors
// (rendered 640 × 480 frames through motion analysis with preset 3 and flow packing),
// against OpenCV's KCF and CSRT trackers updating the same box on the same frame; and
// PackFlow of 2,000 features as a regression figure.
#include <opencv2/tracking.hpp>
#include <opencv2/video/tracking.hpp>

#include <memory>
#include <random>
#include <vector>

#include "benchmark/benchmark.h"
#include "motion/flow_packager.h"
#include "motion/motion_analysis.h"
#include "motion/motion_box.h"
#include "motion/testing/box_states.h"
#include "motion/tests/scene_renderer.h"

namespace {

using namespace video::stabilization;  // NOLINT: benchmark file
using motion_testing::SceneRenderer;

// Input shared by the box trackers: two rendered frames, the motion vectors between them and the
// start box. The box spans 155 to 245 on both axes, so its centre is (200, 200), the position at
// which the sprite is pasted into frame 0.
struct TwoFrames {
  cv::Mat frames[2];
  MotionVectorFrame forward;
  cv::Rect box{155, 155, 90, 90};
};

// Runs the whole analysis and packing chain once, on first use, and keeps the result for the life
// of the process. The first benchmark to call it pays before its timing loop starts.
const TwoFrames& Frames() {
  static const TwoFrames* data = [] {
    auto* d = new TwoFrames;
    const SceneRenderer scene(4343);
    MotionAnalysisOptions options;
    options.set_analysis_preset(MotionAnalysisOptions::PRESET_3);
    options.mutable_flow_options()->set_image_format(
        RegionFlowComputationOptions::FORMAT_GRAYSCALE);
    options.mutable_flow_options()->set_downsample_mode(
        RegionFlowComputationOptions::DOWNSAMPLE_BY_FACTOR);
    options.mutable_flow_options()->set_downsample_factor(2);
    MotionAnalysis analysis(options, 640, 480);
    FlowPackager packager{FlowPackagerOptions()};
    for (int t = 0; t < 2; ++t) {
      // View and sprite move by different amounts between the frames, the sprite by (3, 1) pixels,
      // so the box has a motion of its own besides the camera's.
      d->frames[t] = scene.Render(SceneRenderer::CentredView(-1.5 * t, 0.5 * t));
      scene.PasteSprite({300, 300}, 90, cv::Point2d(200 + 3.0 * t, 200 + t), 0, 1,
                        &d->frames[t]);
      analysis.AddFrame(d->frames[t], t, nullptr);
      std::vector<std::unique_ptr<RegionFlowFeatureList>> features;
      std::vector<std::unique_ptr<CameraMotion>> motions;
      analysis.GetResults(true, &features, &motions);
      TrackingData data;
      packager.PackFlow(*features[0], motions[0].get(), &data);
      MotionVectorFrame built;
      BuildMotionVectorFrame(data, &built);
      // Both passes write to the same field. The second one comes last, and its frame is the one
      // that has a predecessor to be tracked against.
      ReverseMotionVectorFrame(built, &d->forward);
    }
    return d;
  }();
  return *data;
}

void BM_MotionBoxTrackStep(benchmark::State& state) {
  const TwoFrames& f = Frames();
  TrackStepOptions options;
  options.set_tracking_degrees(TrackStepOptions::TRACKING_DEGREE_OBJECT_ROTATION_SCALE);
  options.set_apply_camera_rotation_scale(true);
  MotionBox box(options);
  // The box state is in fractions of the frame: 155 / 640 = 0.242 and 155 / 480 = 0.323 for the
  // corner, 0.141 by 0.1875 for the size.
  const MotionBoxState start = motion_testing::BoxState(
      f.box.x / 640.0f, f.box.y / 480.0f, f.box.width / 640.0f, f.box.height / 480.0f);
  for (auto _ : state) {
    // Restarting from the same state makes each iteration repeat the step from frame 0, instead of
    // going on from the previous result.
    box.StartAtFrame(0, start);
    benchmark::DoNotOptimize(box.MotionBoxTrackStep(0, f.forward, true));
  }
  // The number of vectors in the frame, as context for the step time.
  state.counters["vectors"] = static_cast<double>(f.forward.vectors.size());
}
BENCHMARK(BM_MotionBoxTrackStep)->Unit(benchmark::kMicrosecond);

template <class Tracker>
void OpenCvUpdate(benchmark::State& state, cv::Ptr<Tracker> tracker) {
  const TwoFrames& f = Frames();
  cv::Mat colour[2];
  // Conversion and init stay outside the timing loop, so the figure covers update alone.
  for (int t = 0; t < 2; ++t) cv::cvtColor(f.frames[t], colour[t], cv::COLOR_GRAY2BGR);
  tracker->init(colour[0], f.box);
  cv::Rect result;
  for (auto _ : state) benchmark::DoNotOptimize(tracker->update(colour[1], result));
}

void BM_OpenCvKcfUpdate(benchmark::State& state) {
  OpenCvUpdate(state, cv::TrackerKCF::create());
}
BENCHMARK(BM_OpenCvKcfUpdate)->Unit(benchmark::kMicrosecond);

void BM_OpenCvCsrtUpdate(benchmark::State& state) {
  OpenCvUpdate(state, cv::TrackerCSRT::create());
}
BENCHMARK(BM_OpenCvCsrtUpdate)->Unit(benchmark::kMicrosecond);

void BM_PackFlow2000(benchmark::State& state) {
  // The fixed seed gives the same features on every run, which a regression figure needs. The
  // distributions are half-open, so positions stay below 640 and 480.
  std::mt19937 engine(7);
  std::uniform_real_distribution<float> x(0, 640), y(0, 480), d(-5, 5);
  RegionFlowFeatureList list;
  list.set_frame_width(640);
  list.set_frame_height(480);
  // Makes PackFlow write a track id per feature as well, so that cost is included.
  list.set_long_tracks(true);
  for (int i = 0; i < 2000; ++i) {
    RegionFlowFeature* f = list.add_feature();
    f->set_x(x(engine));
    f->set_y(y(engine));
    f->set_dx(d(engine));
    f->set_dy(d(engine));
    f->set_track_id(i);
  }
  // Passing a camera motion makes PackFlow transform each feature's cell and subtract the
  // background displacement, the costlier of its two paths.
  CameraMotion motion;
  *motion.mutable_homography() = HomographyAdapter::FromArgs(1, 0, 2, 0, 1, -1, 0, 0);
  FlowPackager packager{FlowPackagerOptions()};
  for (auto _ : state) {
    // PackFlow appends to the repeated fields, so a reused message would keep the old entries and
    // shift the column starts.
    TrackingData data;
    packager.PackFlow(list, &motion, &data);
    benchmark::DoNotOptimize(data.motion_data().vector_data_size());
  }
}
BENCHMARK(BM_PackFlow2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
