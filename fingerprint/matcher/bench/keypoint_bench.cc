// The keypoint family against its library baselines in one binary: the corner detector
// against OpenCV's FAST (9 of 16, non-maximum suppression) and against OpenCV doing each of
// the detector's steps, descriptor distance rows against the brute-force Hamming matcher,
// consensus (inside the match kernel) beside estimateAffinePartial2D on the same
// correspondences, and extraction and matching per call with their peak heap.
//
// BM_Detect_OpenCvFast runs the circle test alone. BM_Detect_OpenCvSameSteps runs the same
// steps as kq_vessa_detect, each by the nearest OpenCV call:
//   first binomial smoothing              cv::GaussianBlur 3 x 3 (the 1 2 1 kernel)
//   circle-test score map, local maxima,  cv::FAST 9 of 16, threshold 2, non-maximum
//     plateaus and the list of marks        suppression
//   class (11 x 11 mean of the scores,    cv::boxFilter 11 x 11 over the score map drawn from
//     3 x 3 count reaching it)              the responses, the 3 x 3 count per keypoint
//   second binomial smoothing             cv::GaussianBlur 3 x 3
//   Sobel gradients of the twice-smoothed cv::Sobel x and y
//     image
//   per-pixel bin and magnitude maps      cv::cartToPolar
//   weighted 11 x 11 orientation          a plain loop per keypoint over the cartToPolar maps
//     histograms, peak and parabola         (OpenCV has no weighted histogram call)
//   Sobel gradients of the once-smoothed  cv::Sobel x and y
//     image
//   structure tensor over the disc        cv::multiply for the three products, cv::boxFilter
//                                           9 x 9 unnormalised for their sums
//   structure angle and side choice       cv::fastAtan2 per keypoint
// The smoothing, gradient and tensor calls run over the whole frame where ours runs the
// tensor only at the keypoints; at 160 x 160 the two hold about the same number of products
// (25600 pixels against some 300 keypoints of 69).
#include <benchmark/benchmark.h>

#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "fingerprint/matcher/bench/single_threaded_opencv.h"
#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/image.h"
#include "fingerprint/matcher/core/template.h"
#include "fingerprint/matcher/verify/descriptors.h"
#include "fingerprint/matcher/verify/vessa_extractor.h"
#include "fingerprint/matcher/verify/vessa_match.h"

namespace {

// Print-like frame: oriented stripes broken by random dark blobs.
std::vector<uint8_t> Frame(int n, uint32_t seed, int dx = 0) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> f(size_t(n) * n);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c)
      f[r * n + c] = static_cast<uint8_t>(((c + dx + r / 2) % 9) < 4 ? 70 : 190);
  std::mt19937 blobs(seed + 1);
  for (int b = 0; b < 60; ++b) {
    int x = static_cast<int>(blobs() % n), y = static_cast<int>(blobs() % n);
    for (int r = y; r < y + 4 && r < n; ++r)
      for (int c = x + dx; c < x + dx + 4 && c < n; ++c)
        if (c >= 0) f[r * n + c] = 30;
  }
  (void)rng;
  return f;
}

void Peak(benchmark::State& state, uint64_t before_live) {
  kq_alloc_stats stats;
  kq_alloc_get_stats(&stats);
  state.counters["peak_heap_bytes"] = static_cast<double>(stats.peak_bytes - before_live);
}

void BM_Detect_Ours(benchmark::State& state) {
  auto f = Frame(160, 1);
  uint32_t found = 0;
  for (auto _ : state) {
    kq_vessa_detection* list = nullptr;
    uint32_t count = 0;
    kq_vessa_detect(f.data(), 160, 160, &list, &count);
    found = count;
    kq_free(list);
  }
  state.counters["keypoints"] = found;
}
BENCHMARK(BM_Detect_Ours);

void BM_Detect_OpenCvFast(benchmark::State& state) {
  auto f = Frame(160, 1);
  cv::Mat src(160, 160, CV_8U, f.data());
  std::vector<cv::KeyPoint> points;
  for (auto _ : state) {
    cv::FAST(src, points, 2, true, cv::FastFeatureDetector::TYPE_9_16);
    benchmark::DoNotOptimize(points.data());
  }
  state.counters["keypoints"] = static_cast<double>(points.size());
}
BENCHMARK(BM_Detect_OpenCvFast);

// The 11 x 11 orientation-histogram weights: a Gaussian scaled to 255 at the centre, close
// to the detector's own table (26 at the corners).
cv::Mat HistogramWeights() {
  const cv::Mat g = cv::getGaussianKernel(11, 3.3, CV_32F);
  cv::Mat w = g * g.t();
  return w * (255.0 / w.at<float>(5, 5));
}

void BM_Detect_OpenCvSameSteps(benchmark::State& state) {
  const SingleThreadedOpenCv one_thread;
  auto f = Frame(160, 1);
  const cv::Mat src(160, 160, CV_8U, f.data());
  const cv::Mat weights = HistogramWeights();
  cv::Mat g, g2, score, mean, gx, gy, magnitude, angle, tx, ty, xx, xy, yy, sxx, sxy, syy;
  std::vector<cv::KeyPoint> points;
  uint32_t classes = 0;
  for (auto _ : state) {
    cv::GaussianBlur(src, g, cv::Size(3, 3), 0);
    cv::FAST(g, points, 2, true, cv::FastFeatureDetector::TYPE_9_16);
    // Class: how many of the 3 x 3 scores reach the 11 x 11 mean.
    score = cv::Mat::zeros(src.size(), CV_8U);
    for (const cv::KeyPoint& p : points) {
      score.at<uint8_t>(cvRound(p.pt.y), cvRound(p.pt.x)) =
          cv::saturate_cast<uint8_t>(p.response);
    }
    cv::boxFilter(score, mean, CV_32F, cv::Size(11, 11));
    for (cv::KeyPoint& p : points) {
      const int x = cvRound(p.pt.x), y = cvRound(p.pt.y);
      const float m = mean.at<float>(y, x);
      int count = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) count += score.at<uint8_t>(y + dy, x + dx) >= m;
      p.class_id = count > 7 ? 1 : (count >= 2 ? 3 : 2);
      classes += static_cast<uint32_t>(p.class_id);
    }
    // Orientation histograms of the twice-smoothed image's gradients.
    cv::GaussianBlur(g, g2, cv::Size(3, 3), 0);
    cv::Sobel(g2, gx, CV_32F, 1, 0);
    cv::Sobel(g2, gy, CV_32F, 0, 1);
    cv::cartToPolar(gx, gy, magnitude, angle);
    for (cv::KeyPoint& p : points) {
      const int x = cvRound(p.pt.x), y = cvRound(p.pt.y);
      float bins[32] = {};
      for (int dy = -5; dy <= 5; ++dy) {
        const int row = y + dy;
        if (row < 1 || row > src.rows - 2) continue;
        const float* a = angle.ptr<float>(row);
        const float* m = magnitude.ptr<float>(row);
        const float* w = weights.ptr<float>(dy + 5);
        for (int dx = -5; dx <= 5; ++dx) {
          const int column = x + dx;
          if (column < 1 || column > src.cols - 2) continue;
          bins[static_cast<int>(a[column] * (32 / (2 * CV_PI))) & 31] += m[column] * w[dx + 5];
        }
      }
      int peak = 0;
      for (int i = 1; i < 32; ++i)
        if (bins[i] > bins[peak]) peak = i;
      const float left = bins[(peak + 31) & 31], right = bins[(peak + 1) & 31];
      const float d = left - 2 * bins[peak] + right;
      p.angle = (peak + 0.5f + (d != 0 ? 0.5f * (left - right) / d : 0.f)) * (360.f / 32);
    }
    // Structure tensor of the once-smoothed image's gradients: the angle picks the side.
    cv::Sobel(g, tx, CV_32F, 1, 0);
    cv::Sobel(g, ty, CV_32F, 0, 1);
    cv::multiply(tx, tx, xx);
    cv::multiply(tx, ty, xy);
    cv::multiply(ty, ty, yy);
    cv::boxFilter(xx, sxx, -1, cv::Size(9, 9), cv::Point(-1, -1), false);
    cv::boxFilter(xy, sxy, -1, cv::Size(9, 9), cv::Point(-1, -1), false);
    cv::boxFilter(yy, syy, -1, cv::Size(9, 9), cv::Point(-1, -1), false);
    for (cv::KeyPoint& p : points) {
      const int x = cvRound(p.pt.x), y = cvRound(p.pt.y);
      const float a = cv::fastAtan2(2 * sxy.at<float>(y, x), sxx.at<float>(y, x) - syy.at<float>(y, x)) / 2 + 90;
      const float plus = std::fmod(a + 90, 360.f);
      const float turn = std::fabs(std::remainder(plus - p.angle, 360.f));
      p.angle = turn <= 90 ? plus : std::fmod(a + 270, 360.f);
    }
    benchmark::DoNotOptimize(points.data());
  }
  state.counters["keypoints"] = static_cast<double>(points.size());
  benchmark::DoNotOptimize(classes);
}
BENCHMARK(BM_Detect_OpenCvSameSteps);

constexpr uint32_t kSetSize = 256;

std::vector<kq_vessa_keypoint> RandomDescriptors(uint32_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<kq_vessa_keypoint> k(n);
  for (auto& p : k)
    for (auto& b : p.descriptors[1]) b = static_cast<uint8_t>(rng());
  return k;
}

// One distance row per keypoint of A against all of B.
void BM_DistanceRows_Ours(benchmark::State& state) {
  auto a = RandomDescriptors(kSetSize, 1), b = RandomDescriptors(kSetSize, 2);
  kq_vessa_keypoints sa{}, sb{};
  sa.count = sb.count = kSetSize;
  sa.keypoints = a.data();
  sb.keypoints = b.data();
  uint8_t *pa = nullptr, *pb = nullptr;
  kq_descriptor_methods_pairs.pack(&sa, &pa);
  kq_descriptor_methods_pairs.pack(&sb, &pb);
  std::vector<uint8_t> row(kSetSize);
  for (auto _ : state) {
    for (uint32_t i = 0; i < kSetSize; ++i) {
      kq_descriptor_methods_pairs.distance(i, 0, kSetSize, kq_descriptor_packed_array(pa),
                                           kq_descriptor_packed_array(pb), row.data());
      benchmark::DoNotOptimize(row.data());
    }
  }
  kq_free(pa);
  kq_free(pb);
}
BENCHMARK(BM_DistanceRows_Ours);

void BM_DistanceRows_OpenCvBFMatcher(benchmark::State& state) {
  auto a = RandomDescriptors(kSetSize, 1), b = RandomDescriptors(kSetSize, 2);
  cv::Mat da(kSetSize, 16, CV_8U), db(kSetSize, 16, CV_8U);
  for (uint32_t i = 0; i < kSetSize; ++i) {
    memcpy(da.ptr(i), a[i].descriptors[1], 16);
    memcpy(db.ptr(i), b[i].descriptors[1], 16);
  }
  cv::BFMatcher matcher(cv::NORM_HAMMING);
  std::vector<cv::DMatch> matches;
  for (auto _ : state) {
    matcher.match(da, db, matches);
    benchmark::DoNotOptimize(matches.data());
  }
}
BENCHMARK(BM_DistanceRows_OpenCvBFMatcher);

kq_template* Extract(const std::vector<uint8_t>& f, int n) {
  kq_image* image = kq_image_create(static_cast<uint16_t>(n), static_cast<uint16_t>(n), 500, 500,
                                    f.data(), 0);
  kq_template* t = nullptr;
  kq_vessa_extract(nullptr, image, nullptr, 0, &t);
  kq_image_delete(image);
  return t;
}

void BM_Extract_Ours(benchmark::State& state) {
  auto f = Frame(160, 3);
  kq_image* image = kq_image_create(160, 160, 500, 500, f.data(), 0);
  kq_alloc_stats stats;
  kq_alloc_get_stats(&stats);
  kq_alloc_reset_peak();
  for (auto _ : state) {
    kq_template* t = nullptr;
    kq_vessa_extract(nullptr, image, nullptr, 0, &t);
    kq_template_delete(t);
  }
  Peak(state, stats.live_bytes);
  kq_image_delete(image);
}
BENCHMARK(BM_Extract_Ours);

void BM_Match_Ours(benchmark::State& state) {
  kq_template* a = Extract(Frame(160, 3), 160);
  kq_template* b = Extract(Frame(160, 3, 6), 160);
  const kq_vessa_match_params params = {0, 0, 0, 0, 200, 0, 2};
  kq_alloc_stats stats;
  kq_alloc_get_stats(&stats);
  kq_alloc_reset_peak();
  uint16_t score = 0;
  for (auto _ : state) {
    kq_vessa_transform t = {0, 0, 16384, 0};
    uint16_t* scores = nullptr;
    uint32_t count = 0;
    kq_vessa_match(a->data, a->size, b->data, b->size, &scores, &count, &t, &params);
    if (scores) score = scores[0];
    kq_free(scores);
  }
  Peak(state, stats.live_bytes);
  state.counters["score"] = score;
  kq_template_delete(a);
  kq_template_delete(b);
}
BENCHMARK(BM_Match_Ours);

// Consensus baseline: a rotation and translation from 200 correspondences with 30 % outliers.
void BM_Consensus_OpenCvEstimateAffinePartial2D(benchmark::State& state) {
  std::mt19937 rng(5);
  // One draw per statement: the order of a call's arguments is the compiler's.
  const auto random_point = [&rng] {
    const float x = static_cast<float>(rng() % 160);
    const float y = static_cast<float>(rng() % 160);
    return cv::Point2f(x, y);
  };
  std::vector<cv::Point2f> from, to;
  for (int i = 0; i < 200; ++i) {
    const cv::Point2f p = random_point();
    from.push_back(p);
    to.push_back(i % 10 < 3 ? random_point() : cv::Point2f(p.x + 6, p.y));
  }
  for (auto _ : state) {
    cv::Mat m = cv::estimateAffinePartial2D(from, to, cv::noArray(), cv::RANSAC, 4.0, 200);
    benchmark::DoNotOptimize(m.data);
  }
}
BENCHMARK(BM_Consensus_OpenCvEstimateAffinePartial2D);

}  // namespace

BENCHMARK_MAIN();
