// Super-resolution of a 1080p and a 12 Mpx NV21 frame on one worker and on four. The
// speed-up of four workers over one is the figure to watch (at least 3x).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "camera_effects/sr/kwel_sr.h"
#include "camera_effects/sr/sr_filter.h"
#include "camera_effects/sr/sr_handle.h"

namespace {

void BM_SrProcess(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  kwelsr::SrOptions options;
  options.worker_count = static_cast<int>(state.range(2));
  sr_handle_t* handle = kwelsr::sr_init_with_options(width, height, options);
  if (handle == nullptr) {
    state.SkipWithError("kwel_sr_init failed");
    return;
  }
  std::vector<unsigned char> frame(size_t(width) * height * 3 / 2);
  std::mt19937 rng(1);
  for (auto& b : frame) b = static_cast<unsigned char>(rng() % 64 + 96);
  const std::vector<unsigned char> original = frame;
  for (auto _ : state) {
    state.PauseTiming();
    frame = original;
    state.ResumeTiming();
    benchmark::DoNotOptimize(kwel_sr_process(handle, frame.data()));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t{width} * height);
  kwel_sr_deinit(handle);
}

BENCHMARK(BM_SrProcess)
    ->ArgNames({"width", "height", "workers"})
    ->Args({1920, 1080, 1})
    ->Args({1920, 1080, 4})
    ->Args({4000, 3000, 1})
    ->Args({4000, 3000, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The combination runs on the calling thread after the passes: the serial share of a call.
void BM_SrCombine(benchmark::State& state) {
  const size_t n = size_t(state.range(0)) * size_t(state.range(1));
  std::vector<uint8_t> image(n), l1(n), l2(n), l3(n);
  std::mt19937 rng(2);
  for (size_t i = 0; i < n; ++i) {
    image[i] = static_cast<uint8_t>(rng());
    l1[i] = static_cast<uint8_t>(rng());
    l2[i] = static_cast<uint8_t>(rng());
    l3[i] = static_cast<uint8_t>(rng());
  }
  for (auto _ : state) {
    kwelsr::sr_combine_layers(image.data(), l1.data(), l2.data(), l3.data(),
                              static_cast<int>(state.range(1)), static_cast<int>(state.range(0)),
                              kwelsr::sr_detail_gains, kwelsr::sr_detail_limit);
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_SrCombine)
    ->ArgNames({"width", "height"})
    ->Args({1920, 1080})
    ->Args({4000, 3000})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
