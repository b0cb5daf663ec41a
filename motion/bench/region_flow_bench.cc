// Region-flow benchmarks: patch descriptors of 2,000 features on the shared 4-worker pool
// against one thread, the blur score against the variance of the Laplacian, and corner
// extraction of a 640 x 480 frame by each detector.
#include <opencv2/imgproc.hpp>

#include "benchmark/benchmark.h"
#include "motion/region_flow_computation.h"
#include "motion/tests/scene_renderer.h"
#include "motion/util/parallel_invoker.h"

namespace {

using video::stabilization::ComputePatchDescriptors;
using video::stabilization::FLAGS_parallel_invoker_mode;
using video::stabilization::RegionFlowComputation;
using video::stabilization::RegionFlowComputationOptions;
using video::stabilization::RegionFlowFeatureList;

// Renders on the first call and returns the same image afterwards. The Mat is deliberately left on
// the heap, so the reference stays valid until the process ends, and callers share its pixels and
// must not write to them.
const cv::Mat& GreyFrame() {
  static const cv::Mat* frame = new cv::Mat(motion_testing::SceneRenderer(4).Render(
      motion_testing::SceneRenderer::CentredView(0, 0)));
  return *frame;
}

// Shared body of the one-thread and four-worker runs, which differ in nothing but the invoker
// mode, so the gap between their times comes from the threading.
void PatchDescriptors(benchmark::State& state, int mode) {
  cv::Mat color;
  cv::cvtColor(GreyFrame(), color, cv::COLOR_GRAY2RGB);
  RegionFlowFeatureList list;
  list.set_distance_from_border(3);
  for (int i = 0; i < 2000; ++i) {
    auto* f = list.add_feature();
    // Spreads the features over the frame without random numbers: x runs from 5 to 634 and y from
    // 5 to 474, which clears the border of 3 set above. Feature 20, for example, gets 740 % 630 +
    // 5 = 115 and 1060 % 470 + 5 = 125.
    f->set_x(5 + (i * 37) % 630);
    f->set_y(5 + (i * 53) % 470);
    f->set_dx(1);
    f->set_dy(1);
  }
  FLAGS_parallel_invoker_mode.store(mode);
  for (auto _ : state) {
    ComputePatchDescriptors(color, &color, 3, &list);
    benchmark::DoNotOptimize(list.feature(0).feature_descriptor().data(0));
  }
  // The mode is process-wide, so it is written again here; otherwise this run's mode would carry
  // over into whatever benchmark comes next.
  FLAGS_parallel_invoker_mode.store(3);
}

void BM_PatchDescriptorsOneThread(benchmark::State& state) {
  PatchDescriptors(state, video::stabilization::PARALLEL_INVOKER_INLINE);
}
BENCHMARK(BM_PatchDescriptorsOneThread)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PatchDescriptorsFourWorkers(benchmark::State& state) {
  PatchDescriptors(state, video::stabilization::PARALLEL_INVOKER_THREAD_POOL);
}
BENCHMARK(BM_PatchDescriptorsFourWorkers)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_BlurScore(benchmark::State& state) {
  RegionFlowComputationOptions options;
  options.set_compute_blur_score(true);
  RegionFlowComputation flow(options, 640, 480);
  for (auto _ : state) benchmark::DoNotOptimize(flow.ComputeBlurScore(GreyFrame()));
}
BENCHMARK(BM_BlurScore)->Unit(benchmark::kMicrosecond);

void BM_LaplacianVariance(benchmark::State& state) {
  cv::Mat laplacian;
  for (auto _ : state) {
    // A float result keeps the negative responses, which an 8-bit output would clip to 0 and so
    // distort the spread.
    cv::Laplacian(GreyFrame(), laplacian, CV_32F);
    cv::Scalar mean, stddev;
    cv::meanStdDev(laplacian, mean, stddev);
    benchmark::DoNotOptimize(stddev[0]);
  }
}
BENCHMARK(BM_LaplacianVariance)->Unit(benchmark::kMicrosecond);

}  // namespace

// One ExtractCorners of the scene frame (one level, 2,000 features at most) with the detector
// given as the argument (1 Harris, 2 minimum eigenvalue, 3 FAST).
void BM_CornerExtraction(benchmark::State& state) {
  RegionFlowComputationOptions options;
  options.mutable_tracking_options()->set_corner_extraction_method(
      static_cast<video::stabilization::TrackingOptions::CornerExtractionMethod>(state.range(0)));
  const cv::Mat& frame = GreyFrame();
  RegionFlowComputation flow(options, frame.cols, frame.rows);
  // Copying a cv::Mat copies its header, so the single pyramid level shares pixels with the cached
  // frame.
  const std::vector<cv::Mat> pyramid = {frame};
  cv::Mat mask(frame.rows, frame.cols, CV_8UC1);
  for (auto _ : state) {
    // Tracking data and mask are renewed in each iteration, so no corners or mask marks from the
    // previous extraction influence the next one. The cost of both is part of the measured time.
    video::stabilization::FrameTrackingData data(frame.cols, frame.rows, 1, false);
    mask.setTo(0);
    flow.ExtractCorners(pyramid, 2000, 1.0f, &mask, &data);
    benchmark::DoNotOptimize(data.features.data());
  }
}
BENCHMARK(BM_CornerExtraction)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
