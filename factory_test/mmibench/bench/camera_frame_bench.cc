// The camera frame path on a 1018 x 720 RGBX frame (what a 720 x 1280 screen's preview
// receives): turning by 90 and 270 degrees, mirroring and the copy under the title,
// against OpenCV's rotate and flip and a plain row copy of the same frame, in one binary.
#include <string.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "benchmark/benchmark.h"
#include "factory_test/mmibench/camera.h"
#include "factory_test/mmibench/ui.h"
#include "opencv2/core.hpp"

namespace {

// After a quarter turn the sides swap, so a turned frame is 720 wide, exactly the screen's width,
// and 1018 high. The benchmarks below use kFrameHeight as the row length of such frames.
constexpr int kFrameWidth = 1018;
constexpr int kFrameHeight = 720;
constexpr int kScreenWidth = 720;
constexpr int kScreenHeight = 1280;

std::vector<uint32_t> Frame() {
  std::vector<uint32_t> frame(static_cast<size_t>(kFrameWidth) * kFrameHeight);
  // The multiplier spreads the index over the low three bytes and the top byte is forced to ff; k
  // = 1 gives 0xff3779b1.
  for (size_t k = 0; k < frame.size(); ++k) frame[k] = static_cast<uint32_t>(k * 2654435761u) | 0xff000000u;
  return frame;
}

void Rotate(benchmark::State& state, int degree) {
  camera_set_pixel_bytes(4);
  std::vector<uint32_t> frame = Frame();
  std::vector<uint32_t> turned(frame.size());
  for (auto _ : state) {
    // Passed by pointer, so they are set anew on each pass and every turn starts from 1018 x 720.
    int w = kFrameWidth, h = kFrameHeight;
    pic_rotate(turned.data(), frame.data(), &w, &h, degree);
    benchmark::DoNotOptimize(turned.data());
    benchmark::ClobberMemory();
  }
}

void BM_PicRotate90(benchmark::State& state) { Rotate(state, 90); }
void BM_PicRotate270(benchmark::State& state) { Rotate(state, 270); }

void CvRotate(benchmark::State& state, int code) {
  std::vector<uint32_t> frame = Frame();
  // The Mat wraps the vector's memory without copying it, so frame must outlive source.
  cv::Mat source(kFrameHeight, kFrameWidth, CV_8UC4, frame.data());
  // Rows come first in this constructor: 1018 rows of 720. With the size already right, cv::rotate
  // reuses the buffer and no allocation is timed.
  cv::Mat turned(kFrameWidth, kFrameHeight, CV_8UC4);
  for (auto _ : state) {
    cv::rotate(source, turned, code);
    benchmark::DoNotOptimize(turned.data);
    benchmark::ClobberMemory();
  }
}

// pic_rotate's 90 degrees turns counter-clockwise, its 270 degrees clockwise.
void BM_CvRotate90(benchmark::State& state) { CvRotate(state, cv::ROTATE_90_COUNTERCLOCKWISE); }
void BM_CvRotate270(benchmark::State& state) { CvRotate(state, cv::ROTATE_90_CLOCKWISE); }

void BM_PicMirror(benchmark::State& state) {
  camera_set_pixel_bytes(4);
  std::vector<uint32_t> frame = Frame();
  for (auto _ : state) {
    // Works in place, so successive passes mirror the previous result, while the OpenCV
    // counterpart writes to a second buffer.
    pic_mirror(frame.data(), kFrameHeight, kFrameWidth);  // the turned frame: 720 wide
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  }
}

void BM_CvFlip(benchmark::State& state) {
  std::vector<uint32_t> frame = Frame();
  cv::Mat source(kFrameWidth, kFrameHeight, CV_8UC4, frame.data());
  cv::Mat mirrored(kFrameWidth, kFrameHeight, CV_8UC4);
  for (auto _ : state) {
    // Flip code 1 mirrors left to right.
    cv::flip(source, mirrored, 1);
    benchmark::DoNotOptimize(mirrored.data);
    benchmark::ClobberMemory();
  }
}

void BM_PicCopy(benchmark::State& state) {
  camera_set_pixel_bytes(4);
  // The copy depends on the layout for its place on the screen, so it is set before timing starts.
  ui_set_layout(ui_compute_layout(kScreenWidth, kScreenHeight));
  std::vector<uint32_t> frame = Frame();
  std::vector<uint32_t> screen(static_cast<size_t>(kScreenWidth) * kScreenHeight);
  for (auto _ : state) {
    pic_copy(screen.data(), kScreenWidth, frame.data(), kFrameHeight, kFrameWidth);
    benchmark::DoNotOptimize(screen.data());
    benchmark::ClobberMemory();
  }
}

void BM_RowCopy(benchmark::State& state) {
  UiLayout layout = ui_compute_layout(kScreenWidth, kScreenHeight);
  std::vector<uint32_t> frame = Frame();
  std::vector<uint32_t> screen(static_cast<size_t>(kScreenWidth) * kScreenHeight);
  // The turned frame's 1018 rows are cut to what fits between title and buttons; if those took 300
  // rows together, 980 would be copied.
  const int rows = std::min(kFrameWidth, kScreenHeight - layout.title_height - layout.button_height);
  for (auto _ : state) {
    uint32_t* out = screen.data() + static_cast<size_t>(layout.title_height) * kScreenWidth;
    const uint32_t* in = frame.data();
    // One row is 720 pixels of 4 bytes, 2880 bytes. Both pointers advance by 720 pixels, as the
    // frame is as wide as the screen.
    for (int y = 0; y < rows; ++y, out += kScreenWidth, in += kFrameHeight) memcpy(out, in, kFrameHeight * 4);
    benchmark::DoNotOptimize(screen.data());
    benchmark::ClobberMemory();
  }
}

// Each routine is registered next to its reference, so the pairs appear together in the report.
BENCHMARK(BM_PicRotate90);
BENCHMARK(BM_CvRotate90);
BENCHMARK(BM_PicRotate270);
BENCHMARK(BM_CvRotate270);
BENCHMARK(BM_PicMirror);
BENCHMARK(BM_CvFlip);
BENCHMARK(BM_PicCopy);
BENCHMARK(BM_RowCopy);

}  // namespace

BENCHMARK_MAIN();
