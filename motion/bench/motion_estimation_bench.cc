// Camera-motion estimation per frame on synthetic feature lists (a perspective homography or a
// rolling-shutter motion, 30 % outliers on a moving sprite, 240 and 1,000 features), against
// OpenCV's robust single-model estimators on the same correspondences (the videostab one
// fits affine models only). Every benchmark reports the RMS error of its model against the
// truth over a 10 × 10 grid (rms_px); times are wall-clock for a clip of 8 frames.
#include <opencv2/calib3d.hpp>
#include <opencv2/videostab/global_motion.hpp>
#include <vector>

#include "benchmark/benchmark.h"
#include "motion/camera_motion.h"
#include "motion/motion_estimation.h"
#include "motion/testing/synthetic_flow.h"
#include "motion/util/parallel_invoker.h"

namespace {

using motion_testing::GridRmsError;
using motion_testing::PointMapping;
using video::stabilization::CameraMotion;
using video::stabilization::Homography;
using video::stabilization::HomographyAdapter;
using video::stabilization::MotionEstimation;
using video::stabilization::MotionEstimationOptions;
using video::stabilization::RegionFlowFeatureList;
using video::stabilization::Vector2_f;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFrames = 8;

const Homography& Truth() {
  // The last two arguments are the perspective terms. At the corner (640, 480) the divisor is 1 +
  // 0.0128 - 0.0072 = 1.0056, which moves points there by a few pixels and is out of reach of an
  // affine model.
  static const Homography h =
      HomographyAdapter::FromArgs(1.01f, 0.015f, -6, -0.012f, 0.99f, 4, 2e-5f, -1.5e-5f);
  return h;
}

Vector2_f TruthMap(const Vector2_f& p) { return HomographyAdapter::TransformPoint(Truth(), p); }

// The horizontal shift depends on the row: 5 pixels at y = 0, 11 at y = 120 and -1 at y = 360,
// with a constant -2 vertically. No single homography reproduces this, which is why it serves as
// the truth for the mixture runs.
Vector2_f RollingShutter(const Vector2_f& p) {
  return {p.x + 5 + 6 * std::sin(2 * static_cast<float>(M_PI) * p.y / kHeight), p.y - 2};
}

std::vector<RegionFlowFeatureList> Lists(const PointMapping& truth, int features) {
  std::vector<RegionFlowFeatureList> lists;
  for (int k = 0; k < kFrames; ++k) {
    motion_testing::SyntheticFlowOptions options;
    options.num_features = features;
    // Each frame gets its own fixed seed, 500 to 507, so frames differ from one another while
    // every benchmark with the same truth and feature count works on identical lists.
    options.seed = 500 + k;
    lists.push_back(motion_testing::MakeFeatureList(truth, options));
  }
  return lists;
}

// Shared body of the MotionEstimation benchmarks. `mixtures` switches the truth, the estimator
// option and the error measure together, and these must stay in step: a mixture model is scored
// against the rolling shutter, a plain homography against Truth(). `mode` selects how the parallel
// loops run.
void EstimateClip(benchmark::State& state, bool mixtures, int mode) {
  // This setting is global to the process, so it has to be stored before the estimation runs and
  // put back at the end, or the next benchmark would inherit it.
  video::stabilization::FLAGS_parallel_invoker_mode.store(mode);
  const int features = static_cast<int>(state.range(0));
  const PointMapping truth = mixtures ? PointMapping(RollingShutter) : PointMapping(TruthMap);
  const std::vector<RegionFlowFeatureList> lists = Lists(truth, features);
  MotionEstimationOptions options;
  if (mixtures) {
    options.set_mixture_homography_estimation(MotionEstimationOptions::ESTIMATION_HOMOG_MIX_IRLS);
  }
  MotionEstimation estimation(options, kWidth, kHeight);
  std::vector<CameraMotion> motions;
  double rms = 0;
  for (auto _ : state) {
    // EstimateClipMotions gets mutable pointers to the lists, so each iteration starts from a
    // fresh copy and cannot see changes left by the one before. The copying is part of the
    // measured time.
    std::vector<RegionFlowFeatureList> copy = lists;
    std::vector<RegionFlowFeatureList*> pointers;
    for (RegionFlowFeatureList& list : copy) pointers.push_back(&list);
    estimation.EstimateClipMotions(false, &pointers, &motions);
    benchmark::DoNotOptimize(motions.data());
  }
  // Scores the motions left by the last iteration, outside the timed loop.
  for (const CameraMotion& m : motions) {
    if (mixtures) {
      // Built once per motion, not once per grid point; the lambda borrows it, so it must outlive
      // the GridRmsError call.
      const auto table = video::stabilization::RowWeightTableForCameraMotion(m, kHeight);
      rms += GridRmsError(
          [&](const Vector2_f& p) {
            return video::stabilization::TransformWithRowWeights(m.mixture_homography(), *table, p);
          },
          truth, kWidth, kHeight);
    } else {
      rms += GridRmsError(
          [&](const Vector2_f& p) { return HomographyAdapter::TransformPoint(m.homography(), p); },
          truth, kWidth, kHeight);
    }
  }
  // The mean of the per-frame RMS errors, not one RMS pooled over all frames.
  state.counters["rms_px"] = rms / motions.size();
  state.SetItemsProcessed(state.iterations() * kFrames);
  // Puts back the thread pool mode whatever the mode was on entry.
  video::stabilization::FLAGS_parallel_invoker_mode.store(
      video::stabilization::PARALLEL_INVOKER_THREAD_POOL);
}

constexpr int kPool = video::stabilization::PARALLEL_INVOKER_THREAD_POOL;
constexpr int kInline = video::stabilization::PARALLEL_INVOKER_INLINE;

void BM_EstimateClipMotionsDefaults(benchmark::State& state) { EstimateClip(state, false, kPool); }
// The arguments are feature counts, read through state.range(0). Wall-clock time is used because
// work done on pool threads would not show in the main thread's CPU time.
BENCHMARK(BM_EstimateClipMotionsDefaults)->Arg(240)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Same work as the benchmark above but in inline mode; the difference between the two shows what
// the thread pool gains.
void BM_EstimateClipMotionsDefaultsOneThread(benchmark::State& state) {
  EstimateClip(state, false, kInline);
}
BENCHMARK(BM_EstimateClipMotionsDefaultsOneThread)->Arg(240)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_EstimateClipMotionsMixtures(benchmark::State& state) { EstimateClip(state, true, kPool); }
BENCHMARK(BM_EstimateClipMotionsMixtures)->Arg(240)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The OpenCV baselines: one robust fit per frame on the same correspondences.
enum Baseline { kRansac, kMagsac, kAffinePartial, kVideostab };

// Converts the lists to point pairs before timing starts, fits one model per frame in the loop,
// then scores the last iteration's models. The truth is the homography in every case, so baselines
// limited to affine models carry an error that better fitting cannot remove.
void OpenCvBaseline(benchmark::State& state, Baseline baseline) {
  const std::vector<RegionFlowFeatureList> lists = Lists(TruthMap, static_cast<int>(state.range(0)));
  std::vector<std::vector<cv::Point2f>> from(kFrames), to(kFrames);
  for (int k = 0; k < kFrames; ++k) {
    for (const auto& f : lists[k].feature()) {
      from[k].emplace_back(f.x(), f.y());
      // The flow vector is relative to the feature's position, so the target is their sum.
      to[k].emplace_back(f.x() + f.dx(), f.y() + f.dy());
    }
  }
  std::vector<cv::Mat> models(kFrames);
  for (auto _ : state) {
    for (int k = 0; k < kFrames; ++k) {
      switch (baseline) {
        case kRansac:
          // 3.0 is the largest reprojection error, in pixels, at which a pair still counts as an
          // inlier; the MAGSAC call is given the same value.
          models[k] = cv::findHomography(from[k], to[k], cv::RANSAC, 3.0);
          break;
        case kMagsac:
          models[k] = cv::findHomography(from[k], to[k], cv::USAC_MAGSAC, 3.0);
          break;
        case kAffinePartial:
          // Fits rotation, uniform scale and translation, and returns a 2 x 3 matrix where the
          // homography calls return 3 x 3.
          models[k] = cv::estimateAffinePartial2D(from[k], to[k]);
          break;
        case kVideostab:
          // Its robust estimate goes up to affine models only.
          models[k] = cv::videostab::estimateGlobalMotionRansac(
              from[k], to[k], cv::videostab::MM_AFFINE,
              cv::videostab::RansacParams::default2dMotion(cv::videostab::MM_AFFINE));
          break;
      }
      benchmark::DoNotOptimize(models[k].data);
    }
  }
  double rms = 0;
  for (const cv::Mat& model : models) {
    cv::Mat m;
    // at<double> reads raw 64-bit elements, so models of another element type must be converted
    // first.
    model.convertTo(m, CV_64F);
    rms += GridRmsError(
        [&](const Vector2_f& p) {
          const double x = m.at<double>(0, 0) * p.x + m.at<double>(0, 1) * p.y + m.at<double>(0, 2);
          const double y = m.at<double>(1, 0) * p.x + m.at<double>(1, 1) * p.y + m.at<double>(1, 2);
          // A 2 x 3 model has no third row; its divisor is 1, which lets one lambda score both
          // shapes.
          const double z =
              m.rows == 3 ? m.at<double>(2, 0) * p.x + m.at<double>(2, 1) * p.y + m.at<double>(2, 2)
                          : 1.0;
          return Vector2_f{static_cast<float>(x / z), static_cast<float>(y / z)};
        },
        TruthMap, kWidth, kHeight);
  }
  state.counters["rms_px"] = rms / kFrames;
  state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_FindHomographyRansac(benchmark::State& state) { OpenCvBaseline(state, kRansac); }
BENCHMARK(BM_FindHomographyRansac)->Arg(240)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();
void BM_FindHomographyMagsac(benchmark::State& state) { OpenCvBaseline(state, kMagsac); }
BENCHMARK(BM_FindHomographyMagsac)->Arg(240)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();
void BM_EstimateAffinePartial2D(benchmark::State& state) { OpenCvBaseline(state, kAffinePartial); }
BENCHMARK(BM_EstimateAffinePartial2D)->Arg(240)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();
void BM_VideostabGlobalMotionRansac(benchmark::State& state) { OpenCvBaseline(state, kVideostab); }
BENCHMARK(BM_VideostabGlobalMotionRansac)->Arg(240)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
