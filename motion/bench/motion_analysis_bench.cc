// One frame of the analysis path the camera framework runs (640 × 480 rendered frames of a
// scene panned by a known translation plus a small rotation; preset 3, downsampling by 2,
// add then flush), against OpenCV videostab's keypoint-based estimator (corners, LK, RANSAC
// homography) on the same frame pairs. Each reports the RMS error of its frame-to-frame
// model against the truth over a 10 × 10 grid (rms_px).
#include <opencv2/videostab/global_motion.hpp>

#include <cmath>
#include <memory>
#include <vector>

#include "benchmark/benchmark.h"
#include "motion/camera_motion.h"
#include "motion/motion_analysis.h"
#include "motion/tests/scene_renderer.h"

namespace {

using namespace video::stabilization;  // NOLINT: benchmark file
using motion_testing::SceneRenderer;

constexpr int kFrames = 16;

// The view of frame t: a pan of (4, −2) pixels and 0.002 rad per frame about the centre.
cv::Matx33d View(int t) {
  const double a = 0.002 * t;
  const cv::Matx33d rotate(std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1);
  const cv::Matx33d to_centre(1, 0, -320, 0, 1, -240, 0, 0, 1);
  const cv::Matx33d back(1, 0, 320, 0, 1, 240, 0, 0, 1);
  return back * rotate * to_centre * SceneRenderer::CentredView(4.0 * t, -2.0 * t);
}

const std::vector<cv::Mat>& Frames() {
  static const auto* frames = [] {
    auto* out = new std::vector<cv::Mat>;
    const SceneRenderer scene(77);
    for (int t = 0; t < kFrames; ++t) out->push_back(scene.Render(View(t)));
    return out;
  }();
  return *frames;
}

// RMS over a 10 × 10 grid between `model` (3 × 3, pixels) and the truth from view `from`
// to view `to`.
double RmsAgainstTruth(const cv::Matx33d& model, int from, int to) {
  double sum = 0;
  for (int i = 0; i < 10; ++i) {
    for (int j = 0; j < 10; ++j) {
      const cv::Point2d p(32 + 64 * i, 24 + 48 * j);
      const cv::Point2d truth = SceneRenderer::MapBetweenViews(View(from), View(to), p);
      const cv::Vec3d q = model * cv::Vec3d(p.x, p.y, 1);
      sum += std::pow(q[0] / q[2] - truth.x, 2) + std::pow(q[1] / q[2] - truth.y, 2);
    }
  }
  return std::sqrt(sum / 100);
}

void BM_MotionAnalysisFrame(benchmark::State& state) {
  const std::vector<cv::Mat>& frames = Frames();
  MotionAnalysisOptions options;
  options.set_analysis_preset(MotionAnalysisOptions::PRESET_3);
  options.mutable_flow_options()->set_image_format(RegionFlowComputationOptions::FORMAT_GRAYSCALE);
  options.mutable_flow_options()->set_downsample_mode(
      RegionFlowComputationOptions::DOWNSAMPLE_BY_FACTOR);
  options.mutable_flow_options()->set_downsample_factor(2);
  double rms = 0;
  int measured = 0;
  for (auto _ : state) {
    state.PauseTiming();
    MotionAnalysis analysis(options, 640, 480);
    rms = 0;
    measured = 0;
    state.ResumeTiming();
    for (int t = 0; t < kFrames; ++t) {
      analysis.AddFrame(frames[t], t, nullptr);
      std::vector<std::unique_ptr<CameraMotion>> motions;
      analysis.GetResults(true, nullptr, &motions);
      if (t == 0 || motions.empty()) continue;
      // The motion of frame t maps it onto frame t − 1.
      const Homography& h = motions[0]->homography();
      const cv::Matx33d model(h.h_00(), h.h_01(), h.h_02(), h.h_10(), h.h_11(), h.h_12(),
                              h.h_20(), h.h_21(), 1);
      rms += RmsAgainstTruth(model, t, t - 1);
      ++measured;
    }
  }
  state.counters["rms_px"] = measured > 0 ? rms / measured : -1;
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_MotionAnalysisFrame)->Unit(benchmark::kMillisecond);

void BM_OpenCvKeypointEstimatorFrame(benchmark::State& state) {
  const std::vector<cv::Mat>& frames = Frames();
  double rms = 0;
  int measured = 0;
  for (auto _ : state) {
    auto ransac = cv::makePtr<cv::videostab::MotionEstimatorRansacL2>(
        cv::videostab::MM_HOMOGRAPHY);
    cv::videostab::KeypointBasedMotionEstimator estimator(ransac);
    rms = 0;
    measured = 0;
    for (int t = 1; t < kFrames; ++t) {
      bool ok = false;
      const cv::Mat m = estimator.estimate(frames[t - 1], frames[t], &ok);
      if (!ok) continue;
      cv::Mat m64;
      m.convertTo(m64, CV_64F);
      const cv::Matx33d model(m64.ptr<double>());
      rms += RmsAgainstTruth(model, t - 1, t);
      ++measured;
    }
  }
  state.counters["rms_px"] = measured > 0 ? rms / measured : -1;
  state.SetItemsProcessed(state.iterations() * (kFrames - 1));
}
BENCHMARK(BM_OpenCvKeypointEstimatorFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
