// The keypoint family against its library baselines in one binary: the corner detector
// against OpenCV's FAST (9 of 16, non-maximum suppression), descriptor distance rows against
// the brute-force Hamming matcher, consensus (inside the match kernel) beside
// estimateAffinePartial2D on the same correspondences, and extraction and matching per call
// with their peak heap.
#include <benchmark/benchmark.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <random>
#include <vector>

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
  std::vector<cv::Point2f> from, to;
  for (int i = 0; i < 200; ++i) {
    cv::Point2f p(static_cast<float>(rng() % 160), static_cast<float>(rng() % 160));
    from.push_back(p);
    to.push_back(i % 10 < 3 ? cv::Point2f(static_cast<float>(rng() % 160), static_cast<float>(rng() % 160))
                            : cv::Point2f(p.x + 6, p.y));
  }
  for (auto _ : state) {
    cv::Mat m = cv::estimateAffinePartial2D(from, to, cv::noArray(), cv::RANSAC, 4.0, 200);
    benchmark::DoNotOptimize(m.data);
  }
}
BENCHMARK(BM_Consensus_OpenCvEstimateAffinePartial2D);

}  // namespace

BENCHMARK_MAIN();
