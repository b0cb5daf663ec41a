// One frame of region flow at 640 × 480 (`AddImage` and `RetrieveRegionFlowFeatureList`),
// with the default options and with the third analysis preset's flow values, against the
// plain OpenCV pipeline with the same budget, window and pyramid levels:
// `goodFeaturesToTrack` on the older frame, `buildOpticalFlowPyramid` of the newer one
// (the older one's is kept from the previous frame) and `calcOpticalFlowPyrLK`.
// Each run alternates between two views of the test scene with a known homography
// between them, and reports the RMS end-point error of its last flow against that truth
// (`rms_px`) and how many features it handed out (`features`).
#include <cmath>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "benchmark/benchmark.h"
#include "motion/region_flow_computation.h"
#include "motion/testing/flow_presets.h"
#include "motion/tests/scene_renderer.h"

namespace {

using motion_testing::SceneRenderer;
using video::stabilization::RegionFlowComputation;
using video::stabilization::RegionFlowComputationOptions;
using video::stabilization::RegionFlowFeature;
using video::stabilization::RegionFlowFeatureList;

struct Views {
  cv::Matx33d pose[2];
  cv::Mat frame[2];
};

const Views& TwoViews() {
  static const Views* views = [] {
    auto* v = new Views;
    const SceneRenderer scene(21);
    const double angle = 0.8 * M_PI / 180;
    const cv::Matx33d motion(std::cos(angle), -std::sin(angle), 6.3, std::sin(angle),
                             std::cos(angle), -4.1, 1e-5, -5e-6, 1);
    v->pose[0] = SceneRenderer::CentredView(0, 0);
    v->pose[1] = motion * v->pose[0];
    for (int i = 0; i < 2; ++i) v->frame[i] = scene.Render(v->pose[i]);
    return v;
  }();
  return *views;
}

RegionFlowComputationOptions FlowOptions(bool preset3) {
  RegionFlowComputationOptions options;
  options.set_image_format(RegionFlowComputationOptions::FORMAT_GRAYSCALE);
  if (preset3) motion_testing::ApplyPreset3FlowValues(&options);
  return options;
}

// RMS end-point error of flow vectors starting at `from` in the view `from_pose` and
// ending at `to` in `to_pose`.
double Rms(const std::vector<cv::Point2f>& from, const std::vector<cv::Point2f>& to,
           const cv::Matx33d& from_pose, const cv::Matx33d& to_pose) {
  if (from.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < from.size(); ++i) {
    const cv::Point2d truth = SceneRenderer::MapBetweenViews(from_pose, to_pose, from[i]);
    sum += std::pow(to[i].x - truth.x, 2) + std::pow(to[i].y - truth.y, 2);
  }
  return std::sqrt(sum / static_cast<double>(from.size()));
}

void BM_OneFrameRegionFlow(benchmark::State& state, bool preset3) {
  const Views& views = TwoViews();
  RegionFlowComputation flow(FlowOptions(preset3), 640, 480);
  int64_t timestamp = 0;
  int newer = 0;
  std::unique_ptr<RegionFlowFeatureList> list;
  for (auto _ : state) {
    newer = static_cast<int>(timestamp % 2);
    flow.AddImage(views.frame[newer], ++timestamp);
    list = flow.RetrieveRegionFlowFeatureList(false, false, nullptr, nullptr);
    benchmark::DoNotOptimize(list->feature_size());
  }
  // The default output is backward: a feature lies in the newer frame and its flow
  // points into the older one.
  std::vector<cv::Point2f> from;
  std::vector<cv::Point2f> to;
  for (const RegionFlowFeature& f : list->feature()) {
    from.emplace_back(f.x(), f.y());
    to.emplace_back(f.x() + f.dx(), f.y() + f.dy());
  }
  state.counters["rms_px"] = Rms(from, to, views.pose[newer], views.pose[1 - newer]);
  state.counters["features"] = static_cast<double>(from.size());
}

void BM_OneFrameOpenCv(benchmark::State& state, bool preset3) {
  const Views& views = TwoViews();
  const RegionFlowComputationOptions options = FlowOptions(preset3);
  const auto& tracking = options.tracking_options();
  // The same budget, window and levels as region flow on this frame size.
  const RegionFlowComputation flow(options, 640, 480);
  const int levels = flow.pyramid_levels();
  const int w = tracking.tracking_window_size();
  const int window = tracking.use_pyramid_tracking() ? 2 * w + 1 : std::max(w, 3);
  const cv::Size window_size(window, window);
  const cv::TermCriteria criteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS,
                                  tracking.tracking_iterations(), 0.02);

  std::vector<cv::Mat> pyramids[2];
  cv::buildOpticalFlowPyramid(views.frame[0], pyramids[0], window_size, levels);
  std::vector<cv::Point2f> corners;
  std::vector<cv::Point2f> tracked;
  std::vector<uchar> status;
  std::vector<float> errors;
  int64_t frame = 0;
  int older = 0;
  for (auto _ : state) {
    older = static_cast<int>(frame % 2);
    const int newer = 1 - older;
    ++frame;
    cv::goodFeaturesToTrack(views.frame[older], corners, tracking.max_features(),
                            tracking.min_eig_val_settings().quality_level(),
                            tracking.min_feature_distance());
    cv::buildOpticalFlowPyramid(views.frame[newer], pyramids[newer], window_size, levels);
    cv::calcOpticalFlowPyrLK(pyramids[older], pyramids[newer], corners, tracked, status,
                             errors, window_size, levels, criteria);
    benchmark::DoNotOptimize(tracked.data());
  }
  std::vector<cv::Point2f> from;
  std::vector<cv::Point2f> to;
  for (size_t i = 0; i < corners.size(); ++i) {
    if (status[i] == 0) continue;
    from.push_back(corners[i]);
    to.push_back(tracked[i]);
  }
  state.counters["rms_px"] = Rms(from, to, views.pose[older], views.pose[1 - older]);
  state.counters["features"] = static_cast<double>(from.size());
}

BENCHMARK_CAPTURE(BM_OneFrameRegionFlow, defaults, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OneFrameOpenCv, defaults, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OneFrameRegionFlow, preset3, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OneFrameOpenCv, preset3, true)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
