// The sensor stack's image kernels against OpenCV on the same data, and the capture of each
// chip over the simulator with the simulator's own time subtracted.
#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include <memory>
#include <random>
#include <vector>

#include "fingerprint/ta/fp_sensormodule.h"
#include "fingerprint/ta/fp_ta_config.h"
#include "fingerprint/ta/fpsensordevice_cac.h"
#include "fingerprint/ta/fpsensordevice_enhance.h"
#include "fingerprint/ta/fpsensordevice_image.h"
#include "fingerprint/ta/fpsensordevice_selftest.h"
#include "fingerprint/ta/testing/sim_finger.h"
#include "fingerprint/ta/testing/sim_rig.h"

namespace {

std::vector<uint8_t> Frame(int rows, int cols) {
  fpta::SimFinger finger = fpta::MakeSimFinger(rows, cols, 3, 0, 255);
  return finger.impression;
}

void BM_FingerMask(benchmark::State& state) {
  std::vector<uint8_t> p = Frame(150, 64), mask(p.size());
  std::vector<uint32_t> hist(256);
  for (auto _ : state) {
    finger_mask(p.data(), 64, 150, 5, mask.data(), hist.data());
    benchmark::DoNotOptimize(mask.data());
  }
}
BENCHMARK(BM_FingerMask);

void BM_FingerMaskFirstPass(benchmark::State& state) {
  std::vector<uint8_t> p = Frame(150, 64), scratch(p.size()), minima(p.size());
  for (auto _ : state) {
    finger_mask_minima(p.data(), 64, 150, 5, scratch.data(), minima.data());
    benchmark::DoNotOptimize(minima.data());
  }
}
BENCHMARK(BM_FingerMaskFirstPass);

void BM_OpenCvErode(benchmark::State& state) {
  std::vector<uint8_t> p = Frame(150, 64);
  cv::Mat src(150, 64, CV_8U, p.data()), dst;
  cv::Mat square = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(11, 11));
  for (auto _ : state) {
    cv::erode(src, dst, square, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(dst.data);
  }
}
BENCHMARK(BM_OpenCvErode);

void BM_HistogramRange(benchmark::State& state) {
  std::vector<uint8_t> p = Frame(150, 64);
  std::vector<uint32_t> hist(256);
  for (auto _ : state) {
    std::fill(hist.begin(), hist.end(), 0);
    image_histogram(p.data(), nullptr, nullptr, 64, 150, hist.data());
    int lo, hi;
    benchmark::DoNotOptimize(histogram_range(hist.data(), &lo, &hi, nullptr, nullptr, nullptr, 99));
  }
}
BENCHMARK(BM_HistogramRange);

void BM_OpenCvCalcHist(benchmark::State& state) {
  std::vector<uint8_t> p = Frame(150, 64);
  cv::Mat src(150, 64, CV_8U, p.data()), hist;
  int channels[] = {0}, size[] = {256};
  float range[] = {0, 256};
  const float* ranges[] = {range};
  for (auto _ : state) {
    cv::calcHist(&src, 1, channels, cv::Mat(), hist, 1, size, ranges);
    benchmark::DoNotOptimize(hist.data);
  }
}
BENCHMARK(BM_OpenCvCalcHist);

void BM_Convolve31(benchmark::State& state) {
  std::vector<float> a(9600), b(9600);
  std::mt19937 rng(1);
  for (float& v : a) v = static_cast<float>(rng() % 200);
  for (auto _ : state) {
    enhance_convolve(a.data(), 150, 64, 31, 1, b.data());
    benchmark::DoNotOptimize(b.data());
  }
}
BENCHMARK(BM_Convolve31);

void BM_OpenCvFilter2D(benchmark::State& state) {
  std::vector<float> a(9600);
  std::mt19937 rng(1);
  for (float& v : a) v = static_cast<float>(rng() % 200);
  cv::Mat src(150, 64, CV_32F, a.data()), dst;
  cv::Mat kernel(31, 31, CV_32F, const_cast<float*>(enhance_bandpass_kernel()));
  for (auto _ : state) {
    cv::filter2D(src, dst, CV_32F, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(dst.data);
  }
}
BENCHMARK(BM_OpenCvFilter2D);

// The QSR2650 quarter frame: 56 rows of 44, block 24 at (10, 20), shifts 6 and 8.
void BM_GestureSearch(benchmark::State& state) {
  std::vector<uint8_t> a = Frame(56, 44), b = Frame(56, 44);
  std::rotate(b.begin(), b.begin() + 45, b.end());
  for (auto _ : state) {
    benchmark::DoNotOptimize(fp_gesture_block_search(a.data(), b.data(), 44, 10, 6, 8));
  }
}
BENCHMARK(BM_GestureSearch);

void BM_OpenCvMatchTemplate(benchmark::State& state) {
  std::vector<uint8_t> a = Frame(56, 44), b = Frame(56, 44);
  std::rotate(b.begin(), b.begin() + 45, b.end());
  cv::Mat prev(56, 44, CV_8U, a.data()), cur(56, 44, CV_8U, b.data()), result;
  // The same shifts both ways: the block of one frame over the search area of the other.
  cv::Mat block_prev = prev(cv::Rect(10, 20, 24, 24)), block_cur = cur(cv::Rect(10, 20, 24, 24));
  cv::Mat area_cur = cur(cv::Rect(4, 12, 24 + 12, 24 + 15));
  cv::Mat area_prev = prev(cv::Rect(4, 12, 24 + 12, 24 + 15));
  for (auto _ : state) {
    cv::matchTemplate(area_cur, block_prev, result, cv::TM_SQDIFF);
    benchmark::DoNotOptimize(result.data);
    cv::matchTemplate(area_prev, block_cur, result, cv::TM_SQDIFF);
    benchmark::DoNotOptimize(result.data);
  }
}
BENCHMARK(BM_OpenCvMatchTemplate);

struct ChipCase {
  uint16_t hw_id;
  uint32_t revision_word;
  int rows, cols;
};
const ChipCase kChips[] = {{0x2650, 0x001500, 112, 88},
                           {0x3430, 0x100000, 150, 64},
                           {0x3420, 0, 64, 56},
                           {0x3530, 0, 80, 64}};

// captureSingleFrame of each chip; "ta_us" is the time outside the simulator per capture.
void BM_CaptureSingleFrame(benchmark::State& state) {
  const ChipCase& chip = kChips[state.range(0)];
  auto rig = std::make_unique<fpta::SimRig>(chip.hw_id, chip.revision_word);
  fp_config_init(chip.hw_id, 0);
  fp_module module{};
  if (fp_sensormodule_open(&module) != 0) {
    state.SkipWithError("module open failed");
    return;
  }
  rig->chip().SetFinger(fpta::MakeSimFinger(chip.rows, chip.cols, 4, 10, 40).signal);
  fp_sensor_open();
  double sim_before = rig->chip().transfer_seconds();
  auto start = std::chrono::steady_clock::now();
  int64_t captures = 0;
  for (auto _ : state) {
    fp_sensor_capture_image(&module);
    ++captures;
    rig->chip().ClearTranscript();
  }
  double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double sim = rig->chip().transfer_seconds() - sim_before;
  state.counters["ta_us"] = 1e6 * (total - sim) / static_cast<double>(captures);
  state.counters["budget_share"] = (total - sim) / static_cast<double>(captures) / 0.2;
  fp_sensormodule_close(&module);
  fp_config_deinit();
  rig->Log();
}
BENCHMARK(BM_CaptureSingleFrame)->DenseRange(0, 3);

}  // namespace

BENCHMARK_MAIN();
