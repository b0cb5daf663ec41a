// Image kernels against their library baselines in one binary: box means and the chip
// preprocessing against OpenCV's boxFilter, the median and resize against OpenCV, the 2-D
// FFTs against FFTW3 (r2c/c2r) and KISS FFT (real N-d). Also reports the peak heap of the
// operations that allocate. The enhancement with its flat-area mask runs beside the same steps
// with the mask's earlier 64-bit window sums and quotients.
//
// The chip preprocessing has two baselines. BM_ChipPreprocess_OpenCvMeans runs its four box
// means alone. BM_ChipPreprocess_OpenCvSameSteps runs each of its steps by the nearest
// OpenCV call:
//   3 x 3 and 5 x 5 rounded means          cv::boxFilter 3 x 3 and 5 x 5
//   their rounded pair mean                cv::addWeighted 1/2, 1/2
//   contrast split: 9 x 9 mean and the     cv::boxFilter 9 x 9, cv::subtract into 16 bits
//     pixel's offset from it
//   deviation magnitude |c - 16384| / 128  cv::convertScaleAbs
//   9 x 9 mean of the deviation            cv::boxFilter 9 x 9
//   deviation quotient and its clamp       cv::add (divisor + 1), cv::divide scaled by 512,
//                                            cv::max and cv::min to -512 .. 512
//   smallest, largest and the stretch      cv::normalize NORM_MINMAX to 0 .. 255
//   [3 5 3; 5 8 5; 3 5 3] / 40 smoothing   cv::filter2D (ours runs in raster order, each
//                                            pixel fed by its smoothed upper and left
//                                            neighbours; the baseline's is not recursive)
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <kissfft/kiss_fftndr.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "fingerprint/matcher/bench/single_threaded_opencv.h"
#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/image/box_filter.h"
#include "fingerprint/matcher/core/image.h"
#include "fingerprint/matcher/image/filter_kernels.h"
#include "fingerprint/matcher/image/intensity.h"
#include "fingerprint/matcher/image/preprocessors.h"
#include "fingerprint/matcher/image/resample.h"
#include "fingerprint/matcher/image/tile_filter.h"
#include "fingerprint/matcher/toolbox/fft.h"

namespace {

std::vector<uint8_t> Frame(int rows, int columns) {
  std::mt19937 rng(7);
  std::vector<uint8_t> f(size_t(rows) * columns);
  for (auto& v : f) v = static_cast<uint8_t>(rng());
  return f;
}

void PeakCounter(benchmark::State& state) {
  kq_alloc_stats stats;
  kq_alloc_get_stats(&stats);
  state.counters["peak_heap_bytes"] = static_cast<double>(stats.peak_bytes - stats.live_bytes);
}

void BM_BoxMeans_Ours(benchmark::State& state) {
  auto src = Frame(160, 160);
  std::vector<uint8_t> a(src.size()), b(src.size()), c(src.size());
  for (auto _ : state) {
    kq_img_mean3x3_round_u8(src.data(), a.data(), 160, 160);
    kq_img_mean5x5_round_u8(src.data(), b.data(), 160, 160);
    kq_img_mean9x9_round_u8(src.data(), c.data(), 160, 160);
    benchmark::DoNotOptimize(c.data());
  }
}
BENCHMARK(BM_BoxMeans_Ours);

void BM_BoxMeans_OpenCvBoxFilter(benchmark::State& state) {
  auto frame = Frame(160, 160);
  cv::Mat src(160, 160, CV_8U, frame.data()), a, b, c;
  for (auto _ : state) {
    cv::boxFilter(src, a, -1, cv::Size(3, 3), cv::Point(-1, -1), true, cv::BORDER_CONSTANT);
    cv::boxFilter(src, b, -1, cv::Size(5, 5), cv::Point(-1, -1), true, cv::BORDER_CONSTANT);
    cv::boxFilter(src, c, -1, cv::Size(9, 9), cv::Point(-1, -1), true, cv::BORDER_CONSTANT);
    benchmark::DoNotOptimize(c.data);
  }
}
BENCHMARK(BM_BoxMeans_OpenCvBoxFilter);

void BM_ChipPreprocess_Ours(benchmark::State& state) {
  const auto frame = Frame(160, 160);
  std::vector<uint8_t> work(frame.size());
  kq_alloc_reset_peak();
  for (auto _ : state) {
    work = frame;
    kq_chip_preprocess_image(work.data(), 160, 160);
    benchmark::DoNotOptimize(work.data());
  }
  PeakCounter(state);
}
BENCHMARK(BM_ChipPreprocess_Ours);

// The same four box means the preprocessing runs (3, 5, 9 of the pair and contrast, 9 of the
// deviation), done by OpenCV.
void BM_ChipPreprocess_OpenCvMeans(benchmark::State& state) {
  auto frame = Frame(160, 160);
  cv::Mat src(160, 160, CV_8U, frame.data()), a, b, c, d;
  for (auto _ : state) {
    cv::boxFilter(src, a, -1, cv::Size(3, 3));
    cv::boxFilter(src, b, -1, cv::Size(5, 5));
    cv::boxFilter(a, c, -1, cv::Size(9, 9));
    cv::boxFilter(b, d, -1, cv::Size(9, 9));
    benchmark::DoNotOptimize(d.data);
  }
}
BENCHMARK(BM_ChipPreprocess_OpenCvMeans);

void BM_ChipPreprocess_OpenCvSameSteps(benchmark::State& state) {
  const SingleThreadedOpenCv one_thread;
  auto frame = Frame(160, 160);
  const cv::Mat src(160, 160, CV_8U, frame.data());
  const cv::Mat smoothing =
      (cv::Mat_<float>(3, 3) << 3, 5, 3, 5, 8, 5, 3, 5, 3) * (1.0 / 40);
  cv::Mat a, b, pair, mean, contrast, deviation, local, divisor, quotient, stretched, out;
  for (auto _ : state) {
    cv::boxFilter(src, a, -1, cv::Size(3, 3));
    cv::boxFilter(src, b, -1, cv::Size(5, 5));
    cv::addWeighted(a, 0.5, b, 0.5, 0, pair);
    cv::boxFilter(pair, mean, -1, cv::Size(9, 9));
    cv::subtract(pair, mean, contrast, cv::noArray(), CV_16S);
    cv::convertScaleAbs(contrast, deviation);
    cv::boxFilter(deviation, local, -1, cv::Size(9, 9));
    cv::add(local, cv::Scalar(1), divisor, cv::noArray(), CV_16S);
    cv::divide(contrast, divisor, quotient, 512, CV_16S);
    cv::max(quotient, cv::Scalar(-512), quotient);
    cv::min(quotient, cv::Scalar(512), quotient);
    cv::normalize(quotient, stretched, 0, 255, cv::NORM_MINMAX, CV_8U);
    cv::filter2D(stretched, out, -1, smoothing);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_ChipPreprocess_OpenCvSameSteps);

void BM_Median_Ours(benchmark::State& state) {
  auto src = Frame(160, 160);
  std::vector<uint8_t> dst(src.size());
  for (auto _ : state) {
    kq_img_median3x3(src.data(), 160, 160, dst.data());
    benchmark::DoNotOptimize(dst.data());
  }
}
BENCHMARK(BM_Median_Ours);

void BM_Median_OpenCv(benchmark::State& state) {
  auto frame = Frame(160, 160);
  cv::Mat src(160, 160, CV_8U, frame.data()), dst;
  for (auto _ : state) {
    cv::medianBlur(src, dst, 3);
    benchmark::DoNotOptimize(dst.data);
  }
}
BENCHMARK(BM_Median_OpenCv);

void BM_Resize_Ours(benchmark::State& state) {
  auto src = Frame(160, 160);
  std::vector<uint8_t> dst(220 * 220);
  for (auto _ : state) {
    kq_img_resize(src.data(), 160, 160, dst.data(), 220, 220);
    benchmark::DoNotOptimize(dst.data());
  }
}
BENCHMARK(BM_Resize_Ours);

void BM_Resize_OpenCvBilinear(benchmark::State& state) {
  auto frame = Frame(160, 160);
  cv::Mat src(160, 160, CV_8U, frame.data()), dst;
  for (auto _ : state) {
    cv::resize(src, dst, cv::Size(220, 220), 0, 0, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(dst.data);
  }
}
BENCHMARK(BM_Resize_OpenCvBilinear);

template <int N>
void BM_Fft2d_Ours(benchmark::State& state) {
  std::vector<int32_t> block(N * N), re(N * (N / 2 + 1)), im(re.size()), scratch(re.size()),
      back(block.size());
  std::mt19937 rng(1);
  for (auto& b : block) b = (static_cast<int32_t>(rng() % 256) - 128) * 4096;
  for (auto _ : state) {
    if (N == 32) {
      kq_fft2d_32(block.data(), re.data(), im.data());
      kq_ifft2d_32(re.data(), im.data(), back.data(), scratch.data());
    } else {
      kq_fft2d_64(block.data(), re.data(), im.data());
      kq_ifft2d_64(re.data(), im.data(), back.data(), scratch.data());
    }
    benchmark::DoNotOptimize(back.data());
  }
}
BENCHMARK_TEMPLATE(BM_Fft2d_Ours, 32);
BENCHMARK_TEMPLATE(BM_Fft2d_Ours, 64);

template <int N>
void BM_Fft2d_Fftw(benchmark::State& state) {
  std::vector<float> block(N * N), back(N * N);
  std::vector<fftwf_complex> spectrum(N * (N / 2 + 1));
  fftwf_plan forward = fftwf_plan_dft_r2c_2d(N, N, block.data(), spectrum.data(), FFTW_MEASURE);
  fftwf_plan inverse = fftwf_plan_dft_c2r_2d(N, N, spectrum.data(), back.data(), FFTW_MEASURE);
  std::mt19937 rng(1);
  for (auto& b : block) b = static_cast<float>(rng() % 256) - 128;
  for (auto _ : state) {
    fftwf_execute(forward);
    fftwf_execute(inverse);
    benchmark::DoNotOptimize(back.data());
  }
  fftwf_destroy_plan(forward);
  fftwf_destroy_plan(inverse);
}
BENCHMARK_TEMPLATE(BM_Fft2d_Fftw, 32);
BENCHMARK_TEMPLATE(BM_Fft2d_Fftw, 64);

template <int N>
void BM_Fft2d_Kiss(benchmark::State& state) {
  const int dims[2] = {N, N};
  kiss_fftndr_cfg forward = kiss_fftndr_alloc(dims, 2, 0, nullptr, nullptr);
  kiss_fftndr_cfg inverse = kiss_fftndr_alloc(dims, 2, 1, nullptr, nullptr);
  std::vector<kiss_fft_scalar> block(N * N), back(N * N);
  std::vector<kiss_fft_cpx> spectrum(N * (N / 2 + 1));
  std::mt19937 rng(1);
  for (auto& b : block) b = static_cast<float>(rng() % 256) - 128;
  for (auto _ : state) {
    kiss_fftndr(forward, block.data(), spectrum.data());
    kiss_fftndri(inverse, spectrum.data(), back.data());
    benchmark::DoNotOptimize(back.data());
  }
  kiss_fft_free(forward);
  kiss_fft_free(inverse);
}
// The packaged KISS FFT crashes in its real 64 x 64 transform here, so only 32 x 32 runs.
BENCHMARK_TEMPLATE(BM_Fft2d_Kiss, 32);

void BM_Bandpass_Ours(benchmark::State& state) {
  auto src = Frame(160, 160);
  std::vector<uint8_t> dst(src.size());
  kq_alloc_reset_peak();
  for (auto _ : state) {
    kq_img_bandpass_enhance(src.data(), 160, 160, 500, dst.data());
    benchmark::DoNotOptimize(dst.data());
  }
  PeakCounter(state);
}
BENCHMARK(BM_Bandpass_Ours);

// The earlier variance and flat-area mask of the enhancement: every window sum, product and
// quotient in 64 bits (on the 32-bit target each quotient is a runtime call).
void WideSumsMask(const uint8_t* p, uint32_t rows, uint32_t columns, uint8_t* variance, uint8_t* mask) {
  for (uint32_t y = 0; y < rows; ++y) {
    for (uint32_t x = 0; x < columns; ++x) {
      int64_t n = 0, s = 0, q = 0;
      for (int64_t yy = std::max<int64_t>(0, int64_t{y} - 4); yy <= std::min<int64_t>(rows - 1, int64_t{y} + 4); ++yy) {
        for (int64_t xx = std::max<int64_t>(0, int64_t{x} - 4); xx <= std::min<int64_t>(columns - 1, int64_t{x} + 4);
             ++xx) {
          const int64_t v = p[yy * columns + xx];
          ++n;
          s += v;
          q += v * v;
        }
      }
      const int64_t a = -16 * s / n;
      const int64_t v = (16 * q + a * s) / n / 16;
      variance[size_t{y} * columns + x] = static_cast<uint8_t>(std::min<int64_t>(v, 255));
    }
  }
  for (uint32_t y = 0; y < rows; ++y) {
    for (uint32_t x = 0; x < columns; ++x) {
      int64_t n = 0, k = 0;
      for (int64_t yy = std::max<int64_t>(0, int64_t{y} - 8); yy <= std::min<int64_t>(rows - 1, int64_t{y} + 8); ++yy) {
        for (int64_t xx = std::max<int64_t>(0, int64_t{x} - 8); xx <= std::min<int64_t>(columns - 1, int64_t{x} + 8);
             ++xx) {
          ++n;
          k += variance[yy * columns + xx] <= 4;
        }
      }
      mask[size_t{y} * columns + x] = 255 * k / n > 5 ? 0 : 255;
    }
  }
}

void BM_VessaEnhance_Ours(benchmark::State& state) {
  auto frame = Frame(160, 160);
  kq_image* image = kq_image_create(160, 160, 500, 500, frame.data(), 0);
  for (auto _ : state) {
    kq_image* out = nullptr;
    kq_vessa_enhance(nullptr, image, &out);
    benchmark::DoNotOptimize(out);
    kq_image_delete(out);
  }
  kq_image_delete(image);
}
BENCHMARK(BM_VessaEnhance_Ours);

// The same steps with the 64-bit variance and mask.
void BM_VessaEnhance_WideSumsBaseline(benchmark::State& state) {
  auto frame = Frame(160, 160);
  std::vector<uint8_t> work(frame.size()), variance(frame.size()), mask(frame.size());
  for (auto _ : state) {
    std::copy(frame.begin(), frame.end(), work.begin());
    kq_img_stretch_below(work.data(), 160, 160, 1, 250, work.data());
    WideSumsMask(work.data(), 160, 160, variance.data(), mask.data());
    kq_img_bandpass_enhance(work.data(), 160, 160, 500, work.data());
    kq_img_stretch_percentile(work.data(), 160, 160, 1, work.data());
    kq_image* out = kq_image_create(160, 160, 500, 500, work.data(), 0);
    kq_image_set_second_plane(out, mask.data());
    benchmark::DoNotOptimize(out);
    kq_image_delete(out);
  }
}
BENCHMARK(BM_VessaEnhance_WideSumsBaseline);

}  // namespace
BENCHMARK_MAIN();
