// One front-end frame at 16 kHz (400-sample frames, 160-sample hop, 512-point FFT,
// 40 channels, every stage on: pre-emphasis, auto-scale, noise subtraction, gain control,
// PCAN and the log) against the raw int16 real FFT of 512 points alone. The real-time
// factor over 60 s of audio is reported as a counter.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "speech/frontend/frontend_config.h"
#include "speech/frontend/frontend_data.h"
#include "speech/frontend/frontend_state.h"
#include "tools/microdata/micro_data_writer.h"

namespace {

std::vector<int16_t> Audio(size_t n) {
  std::vector<int16_t> x(n);
  uint32_t state = 99;
  for (size_t i = 0; i < n; ++i) {
    state = state * 1664525u + 1013904223u;
    const double tone = 6000 * std::sin(2 * M_PI * 440 * i / 16000.0);
    x[i] = static_cast<int16_t>(tone + static_cast<int32_t>(state >> 20) - 2048);
  }
  return x;
}

struct Frontend {
  Frontend() {
    microdata::FrontendSettings s;
    s.window_preemp = 0.97f;
    s.auto_scale = true;
    s.gain_control = true;
    s.pcan_mode = 2;
    s.smoothing_bits = 10;
    bytes = microdata::WriteFrontendConfig(s);
    voxlet::ArenaInitHeap(&arena);
    voxlet::ReadBuffer input{bytes.data(), bytes.size(), 0};
    int ok = 0;
    config = voxlet::ReadFrontendConfig(&input, nullptr, &ok, &arena);
    data = voxlet::FrontendDataAlloc(config, 16000, -1, -1, nullptr, &arena);
    state = voxlet::FrontendStateAlloc(1, data, nullptr, &arena);
  }
  ~Frontend() { voxlet::ArenaRelease(&arena); }
  std::vector<uint8_t> bytes;
  voxlet::Arena arena;
  voxlet::FrontendConfig* config = nullptr;
  voxlet::FrontendData* data = nullptr;
  voxlet::FrontendState* state = nullptr;
};

// One hop of samples in, one frame through every stage out.
void BM_FrontendFrame(benchmark::State& bench) {
  Frontend f;
  const auto audio = Audio(16000 * 60);
  size_t position = 0;
  voxlet::FrontendPushSamples(audio.data(), 400, f.data, f.state);
  position = 400;
  for (auto _ : bench) {
    int shift = 0;
    voxlet::FrontendComputeFrame(f.data, f.state, &shift);
    voxlet::FrontendFinishFrame(shift, f.data, f.state);
    voxlet::StackerAdvance(f.data, f.state);
    if (position + 160 > audio.size()) position = 0;
    voxlet::FrontendPushSamples(audio.data() + position, 160, f.data, f.state);
    position += 160;
  }
  bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_FrontendFrame);

void BM_RawInt16Fft512(benchmark::State& bench) {
  Frontend f;
  const auto audio = Audio(512);
  for (auto _ : bench) {
    std::copy(audio.begin(), audio.end(), f.state->fft.input);
    voxlet::FftForward(&f.state->fft);
    benchmark::DoNotOptimize(f.state->fft.output[7]);
  }
  bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_RawInt16Fft512);

// Sixty seconds of audio through the whole front end, stacking included.
void BM_FrontendSixtySeconds(benchmark::State& bench) {
  const auto audio = Audio(16000 * 60);
  for (auto _ : bench) {
    Frontend f;
    const voxlet::StackingRequest request = voxlet::DefaultStackingRequest(f.data);
    std::vector<int16_t> window(static_cast<size_t>(f.data->stacked_size));
    size_t pushed = 0;
    while (pushed < audio.size()) {
      pushed += voxlet::FrontendPushSamples(audio.data() + pushed, audio.size() - pushed, f.data, f.state);
      while (voxlet::FrontendFillFeatures(f.data, f.state)) {
        voxlet::PreparedStack prepared;
        voxlet::StackerPrepare(&request, f.data, f.state, 0, &prepared);
        voxlet::StackerCopy(&prepared, 0, window.data());
        voxlet::StackerAdvance(f.data, f.state);
      }
    }
    benchmark::DoNotOptimize(window.data());
  }
  // Seconds of processing per second of audio.
  bench.counters["real_time_factor"] =
      benchmark::Counter(60.0 * bench.iterations(), benchmark::Counter::kIsRate |
                                                        benchmark::Counter::kInvert);
}
BENCHMARK(BM_FrontendSixtySeconds)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
