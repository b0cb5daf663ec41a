// Perspective warp of a photograph against OpenCV's warpPerspective (bilinear, same
// output-to-source matrix), at 12 Mpx and, for the smoke run, at 0.12 Mpx. Also prints the
// largest inner-pixel difference between the two outputs.

#include <stdio.h>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <benchmark/benchmark.h>

#include "app_helpers/pagewarp/rectifier.h"
#include "app_helpers/pagewarp/tests/test_images.h"

namespace {

using pagewarp::Corners;
using pagewarp::Matrix3;
using pagewarp::RgbImage;

// m and cv_m hold the same output-to-source map, one the transpose of the other: m is for row
// vectors, cv_m for the column vectors OpenCV uses.
struct WarpCase {
  RgbImage src;
  Matrix3 m;
  int width, height;
  cv::Mat cv_m;
};

WarpCase MakeCase(int w, int h) {
  WarpCase c;
  c.src = pagewarp_testing::MakeColourfulImage(w, h);
  // Corners run clockwise from the top left; at 400 x 300 they are (48, 24), (360, 36), (340, 279)
  // and (40, 264).
  const Corners q = {{{w * 0.12f, h * 0.08f}, {w * 0.9f, h * 0.12f}, {w * 0.85f, h * 0.93f},
                      {w * 0.1f, h * 0.88f}}};
  const double ratio = pagewarp::estimateAspectRatio(q, w, h, pagewarp::kFieldOfView);
  const pagewarp::Size size = pagewarp::rectifiedSize(q, ratio, 2 * (w + h));
  c.width = size.width;
  c.height = size.height;
  const float fw = static_cast<float>(size.width), fh = static_cast<float>(size.height);
  // Both quads must list their corners in the same order, starting at the top right, so that each
  // output corner meets its own source corner.
  const Matrix3 to_output = pagewarp::squareToQuad({fw, 0}, {fw, fh}, {0, fh}, {0, 0});
  const Matrix3 to_source = pagewarp::squareToQuad(q[1], q[2], q[3], q[0]);
  cv::Mat a(3, 3, CV_32F, const_cast<float*>(to_output.data()));
  cv::Mat b(3, 3, CV_32F, const_cast<float*>(to_source.data()));
  // Inverse times determinant is the adjugate. It differs from the inverse by a scale factor only,
  // which cancels in the perspective division.
  cv::Mat adj = a.inv() * cv::determinant(a);
  cv::Mat m = adj * b;
  for (int i = 0; i < 9; ++i) c.m[i] = m.at<float>(i / 3, i % 3);
  c.cv_m = m.t();
  return c;
}

void Ours(benchmark::State& state, int w, int h) {
  const WarpCase c = MakeCase(w, h);
  RgbImage dst;
  dst.resize(c.width, c.height);
  for (auto _ : state) {
    pagewarp::warpPerspective(c.src, c.m, &dst);
    benchmark::DoNotOptimize(dst.data());
  }
  // Output size, which follows from the rectified quad and can differ from the source size in the
  // benchmark's name.
  state.counters["Mpx"] = c.width * static_cast<double>(c.height) / 1e6;

  // Agreement with OpenCV on inner pixels.
  cv::Mat src_mat(c.src.height(), c.src.width(), CV_8UC3, const_cast<pagewarp::Rgb*>(c.src.data()));
  cv::Mat theirs;
  // WARP_INVERSE_MAP says the matrix already goes from output to source; without it OpenCV would
  // invert it first.
  cv::warpPerspective(src_mat, theirs, c.cv_m, cv::Size(c.width, c.height),
                      cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT);
  int worst = 0;
  // Two pixels on every side are left out, where the treatment of the border could dominate the
  // difference.
  for (int y = 2; y < c.height - 2; ++y) {
    for (int x = 2; x < c.width - 2; ++x) {
      // The source was wrapped as raw RGB bytes, so channel 0 is red here and not OpenCV's
      // customary blue.
      const cv::Vec3b t = theirs.at<cv::Vec3b>(y, x);
      const pagewarp::Rgb o = dst.at(x, y);
      worst = std::max({worst, abs(o.r - t[0]), abs(o.g - t[1]), abs(o.b - t[2])});
    }
  }
  state.counters["max_inner_diff"] = worst;
}

void OpenCv(benchmark::State& state, int w, int h) {
  WarpCase c = MakeCase(w, h);
  cv::Mat src_mat(c.src.height(), c.src.width(), CV_8UC3, c.src.data());
  // Allocated with the final size and type, so the timed calls reuse this buffer.
  cv::Mat dst(c.height, c.width, CV_8UC3);
  for (auto _ : state) {
    cv::warpPerspective(src_mat, dst, c.cv_m, dst.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                        cv::BORDER_CONSTANT);
    benchmark::DoNotOptimize(dst.data);
  }
}

void OpenCvOneThread(benchmark::State& state, int w, int h) {
  const int threads = cv::getNumThreads();
  // The thread count is global to OpenCV; it is restored below so that later benchmarks keep their
  // threads.
  cv::setNumThreads(1);
  OpenCv(state, w, h);
  cv::setNumThreads(threads);
}

BENCHMARK_CAPTURE(Ours, Small, 400, 300)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OpenCv, Small, 400, 300)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, 12Mpx, 4000, 3000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OpenCvOneThread, Small, 400, 300)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OpenCv, 12Mpx, 4000, 3000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OpenCvOneThread, 12Mpx, 4000, 3000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
