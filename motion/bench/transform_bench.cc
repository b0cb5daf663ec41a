// Homography and mixture transforms of 10,000 points against cv::perspectiveTransform.
#include <opencv2/core.hpp>
#include <vector>

#include "benchmark/benchmark.h"
#include "motion/motion_models.h"

namespace {

using namespace video::stabilization;

constexpr int kPoints = 10000;

// The generator starts from a fixed seed, so each call returns the same points and the benchmarks
// transform identical input. Values of y stay below 480, within the 480 rows of the weight table
// used for the mixture.
std::vector<Vector2_f> Points() {
  std::vector<Vector2_f> points(kPoints);
  cv::RNG rng(1);
  for (Vector2_f& p : points) p = {rng.uniform(0.f, 640.f), rng.uniform(0.f, 480.f)};
  return points;
}

// The perspective terms are small but not zero, so the division is real work. Over the 640 x 480
// area the denominator stays between 1 - 0.0096 = 0.9904 and 1 + 0.0064 = 1.0064, well away from
// zero.
const Homography kHomography =
    HomographyAdapter::FromArgs(1.01f, 0.02f, -3, -0.01f, 0.99f, 4, 1e-5f, -2e-5f);

void BM_HomographyTransformPoint(benchmark::State& state) {
  const std::vector<Vector2_f> points = Points();
  std::vector<Vector2_f> out(kPoints);
  for (auto _ : state) {
    for (int i = 0; i < kPoints; ++i) out[i] = HomographyAdapter::TransformPoint(kHomography, points[i]);
    benchmark::DoNotOptimize(out.data());
  }
  // Reports points per second, which compares directly across the benchmarks here.
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_HomographyTransformPoint)->Unit(benchmark::kMicrosecond);

void BM_MixtureTransformPoint(benchmark::State& state) {
  const std::vector<Vector2_f> points = Points();
  MixtureHomography mixture;
  // Ten models, matching the model count the table is built with below; the row weights have to
  // pair up with the models.
  for (int i = 0; i < 10; ++i) *mixture.add_model() = kHomography;
  mixture.set_dof(static_cast<MixtureHomography::DofMode>(state.range(0)));
  // A sigma of 48 rows is a tenth of the 480-row frame, the share of one of the ten models.
  const RowWeightTable table(480, 0, 48, 1.0f, 10);
  std::vector<Vector2_f> out(kPoints);
  for (auto _ : state) {
    for (int i = 0; i < kPoints; ++i) {
      out[i] = MixtureHomographyAdapter::TransformPoint(
          mixture, table.RowWeightsBoundChecked(points[i].y), points[i]);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_MixtureTransformPoint)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_OpenCvPerspectiveTransform(benchmark::State& state) {
  // Keeps OpenCV to one thread, like the loops it is compared with. The setting is process-wide.
  cv::setNumThreads(1);
  std::vector<cv::Point2f> points(kPoints), out;
  const std::vector<Vector2_f> ours = Points();
  for (int i = 0; i < kPoints; ++i) points[i] = {ours[i].x, ours[i].y};
  // The message holds eight parameters; the ninth matrix entry is fixed at 1.
  const cv::Matx33f m(kHomography.h_00(), kHomography.h_01(), kHomography.h_02(),
                      kHomography.h_10(), kHomography.h_11(), kHomography.h_12(),
                      kHomography.h_20(), kHomography.h_21(), 1);
  for (auto _ : state) {
    cv::perspectiveTransform(points, out, m);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_OpenCvPerspectiveTransform)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
