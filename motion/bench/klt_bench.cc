// KltTracker::TrackPoints against OpenCV's pyramidal Lucas–Kanade on the same frames, with
// the same window, levels, iterations and points, on one OpenCV thread. Prints the median
// distance between the two trackers' positions.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <opencv2/core.hpp>
#include <opencv2/video/tracking.hpp>
#include <vector>

#include "benchmark/benchmark.h"
#include "motion/klt_tracker.h"
#include "motion/tests/scene_renderer.h"
#include "testing/run_benchmarks.h"

namespace {

using motion_testing::SceneRenderer;
using video::stabilization::KltTracker;

// Counts the full-size image as a level; OpenCV wants the highest level index instead, hence
// kLevels - 1 in RunOpenCv.
constexpr int kLevels = 3;
constexpr int kIterations = 10;
constexpr float kEpsilon = 0.03f;

struct Frames {
  Frames() : scene(7) {
    a = scene.Render(SceneRenderer::CentredView(0, 0));
    // The offset is fractional on both axes, so the trackers have to find sub-pixel positions and
    // not just whole-pixel matches.
    b = scene.Render(SceneRenderer::CentredView(2.3, -1.7));
    cv::RNG rng(5);
    // The ranges keep points 20 pixels from the borders of a 640 x 480 frame, more than the
    // 7-pixel half of the 15 x 15 window. The fixed seed gives each run the same points.
    while (points.size() < 500) {
      // One draw per statement, so the points do not depend on the compiler's argument order.
      const float y = rng.uniform(20.f, 460.f);
      const float x = rng.uniform(20.f, 620.f);
      points.emplace_back(x, y);
    }
  }
  SceneRenderer scene;
  cv::Mat a, b;
  std::vector<cv::Point2f> points;
};

// Rendered once, on the first call, and deliberately not destroyed, so the references and pixel
// pointers taken from it hold until the process ends.
const Frames& SharedFrames() {
  static const Frames* frames = new Frames();
  return *frames;
}

KltTracker::KltTrackerImage Wrap(const cv::Mat& mat) {
  // step[0] is the row stride in bytes, which may exceed the width when rows are padded.
  return KltTracker::KltTrackerImage(mat.cols, mat.rows, static_cast<int>(mat.step[0]),
                                     mat.ptr<uint8_t>(0), -1);
}

struct OursResult {
  std::vector<float> x, y;
  std::vector<uint8_t> status;
};

// Splits the points into the separate x and y arrays TrackPoints takes and sizes the outputs to
// match. The benchmark calls this inside its timed loop, so these allocations and copies count
// towards its time.
OursResult RunOurs(KltTracker* tracker, const Frames& f) {
  const size_t n = f.points.size();
  std::vector<float> px(n), py(n);
  for (size_t i = 0; i < n; ++i) {
    px[i] = f.points[i].x;
    py[i] = f.points[i].y;
  }
  OursResult result{std::vector<float>(n), std::vector<float>(n), std::vector<uint8_t>(n)};
  std::vector<float> min_eig(n);
  tracker->TrackPoints(Wrap(f.a), Wrap(f.b), px, py, &result.x, &result.y, &result.status,
                       &min_eig);
  return result;
}

KltTracker::Config OurConfig() {
  KltTracker::Config config;
  config.max_iterations = kIterations;
  // The same eigenvalue threshold as the last argument in RunOpenCv; change both together. No
  // window size is set here, so matching OpenCV's 15 x 15 rests on the tracker's default.
  config.min_eig_threshold = 1e-4f;
  config.stop_epsilon = kEpsilon;
  config.num_pyramid_levels = kLevels;
  return config;
}

void RunOpenCv(const Frames& f, std::vector<cv::Point2f>* next, std::vector<uint8_t>* status) {
  std::vector<float> error;
  cv::calcOpticalFlowPyrLK(f.a, f.b, f.points, *next, *status, error, cv::Size(15, 15),
                           kLevels - 1,
                           cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS,
                                            kIterations, kEpsilon),
                           0, 1e-4);
}

void BM_KltTracker(benchmark::State& state) {
  const Frames& f = SharedFrames();
  // Built outside the loop, so construction is not timed and one tracker serves all iterations.
  KltTracker tracker(OurConfig());
  for (auto _ : state) benchmark::DoNotOptimize(RunOurs(&tracker, f));
  // Counts points, so the reported rate is points per second, 500 per iteration.
  state.SetItemsProcessed(state.iterations() * f.points.size());
}
BENCHMARK(BM_KltTracker)->Unit(benchmark::kMicrosecond);

void BM_OpenCvPyrLK(benchmark::State& state) {
  cv::setNumThreads(1);
  const Frames& f = SharedFrames();
  // Declared outside the loop so that later iterations can reuse the buffers.
  std::vector<cv::Point2f> next;
  std::vector<uint8_t> status;
  for (auto _ : state) {
    RunOpenCv(f, &next, &status);
    benchmark::DoNotOptimize(next.data());
  }
  state.SetItemsProcessed(state.iterations() * f.points.size());
}
BENCHMARK(BM_OpenCvPyrLK)->Unit(benchmark::kMicrosecond);

// Agreement of the two trackers' positions on the points both track.
void PrintAgreement() {
  cv::setNumThreads(1);
  const Frames& f = SharedFrames();
  KltTracker tracker(OurConfig());
  const OursResult ours = RunOurs(&tracker, f);
  std::vector<cv::Point2f> next;
  std::vector<uint8_t> status;
  RunOpenCv(f, &next, &status);
  std::vector<double> distances;
  for (size_t i = 0; i < f.points.size(); ++i) {
    // A point that either tracker lost has no meaningful position to compare, so it is left out.
    if (ours.status[i] && status[i]) {
      distances.push_back(std::hypot(ours.x[i] - next[i].x, ours.y[i] - next[i].y));
    }
  }
  // The median and percentile are read by index and need sorted values. With 500 distances they
  // are entries 250 and 450; with a single one both are entry 0.
  std::sort(distances.begin(), distances.end());
  if (distances.empty()) return;
  std::printf("KLT agreement: %zu of %zu points tracked by both; median distance %.4f px, "
              "90th percentile %.4f px\n",
              distances.size(), f.points.size(), distances[distances.size() / 2],
              distances[distances.size() * 9 / 10]);
}

}  // namespace

int main(int argc, char** argv) {
  // Runs ahead of the benchmarks, so the shared frames are already rendered when timing starts.
  PrintAgreement();
  return native_testing::RunBenchmarks(&argc, argv);
}
