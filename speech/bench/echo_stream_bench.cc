// The streaming echo canceller end to end on a synthetic room (far-end noise through a
// 150 ms delay and a short decaying response, near-end noise 40 dB down), fed in 10 ms
// blocks, for each eraser in float and fixed point; against speexdsp's echo canceller with a
// 128 ms filter followed by its preprocessor with the echo state, and (where installed)
// WebRTC's audio processing with its echo canceller or its mobile one, in the same binary. Each
// iteration runs 6 s of audio; the counters give the real-time factor and the echo return
// loss enhancement over the last 2 s.
#include <benchmark/benchmark.h>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#ifdef VOXLET_BENCH_WITH_WEBRTC_APM
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "speech/echo_canceller/echo_canceller.h"
#include "speech/echo_canceller/echo_canceller_config.h"
#include "speech/echo_canceller/echo_canceller_data.h"

namespace {

constexpr int kRate = 16000;
constexpr size_t kSamples = 6 * kRate;
constexpr int kBlock = 160;

struct Scene {
  std::vector<int16_t> reference, mixed;
};

const Scene& Room() {
  static const Scene scene = [] {
    Scene s;
    std::mt19937 random(21);
    std::normal_distribution<double> far(0, 3000), near(0, 30);
    s.reference.resize(kSamples);
    s.mixed.resize(kSamples);
    for (auto& v : s.reference) v = static_cast<int16_t>(std::clamp(far(random), -32768.0, 32767.0));
    const double response[5] = {0.6, -0.3, 0.15, -0.07, 0.03};
    for (size_t t = 0; t < kSamples; ++t) {
      double echo = near(random);
      for (int k = 0; k < 5; ++k) {
        const int64_t source = static_cast<int64_t>(t) - 2400 - 11 * k;
        if (source >= 0) echo += response[k] * s.reference[static_cast<size_t>(source)];
      }
      s.mixed[t] = static_cast<int16_t>(std::clamp(echo, -32768.0, 32767.0));
    }
    return s;
  }();
  return scene;
}

double ErleDb(const std::vector<int16_t>& mixed, const std::vector<int16_t>& out) {
  double in = 0, left = 0;
  const size_t begin = kSamples - 2 * kRate, end = std::min(out.size(), kSamples) - kRate / 4;
  for (size_t t = begin; t < end; ++t) {
    in += static_cast<double>(mixed[t]) * mixed[t];
    left += static_cast<double>(out[t]) * out[t];
  }
  return 10 * std::log10(in / std::max(left, 1.0));
}

void Report(benchmark::State& state, double seconds, double erle) {
  state.counters["rtf"] = seconds / (static_cast<double>(state.iterations()) * kSamples / kRate);
  state.counters["erle_db"] = erle;
}

void BM_EchoCancellerStream(benchmark::State& state) {
  const Scene& scene = Room();
  voxlet::EchoCancellerConfig config;
  voxlet::ReadBuffer empty;
  int ok = 0;
  voxlet::ReadEchoCancellerConfig(&empty, &config, &ok, nullptr);
  config.aligner_config.slide_reference_signal = 1;
  config.eraser_config.eraser_type = static_cast<int32_t>(state.range(0));
  config.eraser_config.eraser_data_type = static_cast<int32_t>(state.range(1));
  if (config.eraser_config.eraser_type == voxlet::kEraserTypeLpc) {
    config.eraser_config.additional_config.lpc.subband_eraser_config =
        voxlet::SubbandEraserConfig{{2, 0.99f}, 3, 30, 0.0f, 0, 0};
  }
  double seconds = 0, erle = 0;
  for (auto _ : state) {
    state.PauseTiming();
    voxlet::Arena arena;
    voxlet::ArenaInitHeap(&arena);
    const voxlet::EchoCancellerData* data = voxlet::EchoCancellerDataAlloc({kRate}, &config, nullptr, &arena);
    voxlet::EchoCancellerState* stream = voxlet::EchoCancellerStateAlloc(data, nullptr, &arena);
    std::vector<int16_t> out;
    out.reserve(kSamples);
    std::vector<int16_t> buffer(4096);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    size_t r = 0, m = 0;
    for (size_t end = kBlock; r < kSamples || m < kSamples; end = std::min(kSamples, end + kBlock)) {
      int32_t rt = 0, mt = 0;
      const int32_t written = voxlet::EchoCancellerProcess(
          scene.reference.data() + r, static_cast<int32_t>(end - r), scene.mixed.data() + m,
          static_cast<int32_t>(end - m), data, stream, &rt, &mt, buffer.data(), 4096);
      out.insert(out.end(), buffer.begin(), buffer.begin() + written);
      r += static_cast<size_t>(rt);
      m += static_cast<size_t>(mt);
      if (end == kSamples && rt == 0 && mt == 0 && written == 0) break;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    erle = ErleDb(scene.mixed, out);
    voxlet::ArenaRelease(&arena);
    state.ResumeTiming();
  }
  Report(state, seconds, erle);
}
BENCHMARK(BM_EchoCancellerStream)
    ->ArgNames({"eraser", "fixed"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

// Baseline: speexdsp, 160-sample frames, a 128 ms filter, then the preprocessor.
void BM_SpeexEchoAndPreprocess(benchmark::State& state) {
  const Scene& scene = Room();
  double seconds = 0, erle = 0;
  for (auto _ : state) {
    state.PauseTiming();
    SpeexEchoState* echo = speex_echo_state_init(kBlock, 2048);
    SpeexPreprocessState* preprocess = speex_preprocess_state_init(kBlock, kRate);
    int rate = kRate;
    speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    speex_preprocess_ctl(preprocess, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
    std::vector<int16_t> out(kSamples);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    for (size_t t = 0; t + kBlock <= kSamples; t += kBlock) {
      // The speex canceller is given the reference at the true delay.
      std::vector<int16_t> far(kBlock, 0);
      for (int i = 0; i < kBlock; ++i) {
        const int64_t source = static_cast<int64_t>(t) + i - 2400;
        if (source >= 0) far[static_cast<size_t>(i)] = scene.reference[static_cast<size_t>(source)];
      }
      speex_echo_cancellation(echo, scene.mixed.data() + t, far.data(), out.data() + t);
      speex_preprocess_run(preprocess, out.data() + t);
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    erle = ErleDb(scene.mixed, out);
    speex_preprocess_state_destroy(preprocess);
    speex_echo_state_destroy(echo);
    state.ResumeTiming();
  }
  Report(state, seconds, erle);
}
BENCHMARK(BM_SpeexEchoAndPreprocess)->Unit(benchmark::kMillisecond);

#ifdef VOXLET_BENCH_WITH_WEBRTC_APM
// Baseline: WebRTC's audio processing, 10 ms frames, its echo canceller (argument 0) or its
// mobile echo canceller (argument 1) alone, told the true delay; the reference is given
// undelayed as the render stream.
void BM_WebRtcEchoCanceller(benchmark::State& state) {
  const Scene& scene = Room();
  const bool mobile = state.range(0) == 1;
  double seconds = 0, erle = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
    if (mobile) {
      apm->echo_control_mobile()->set_routing_mode(webrtc::EchoControlMobile::kLoudSpeakerphone);
      apm->echo_control_mobile()->Enable(true);
    } else {
      apm->echo_cancellation()->enable_drift_compensation(false);
      apm->echo_cancellation()->Enable(true);
    }
    webrtc::AudioFrame far, near;
    for (webrtc::AudioFrame* frame : {&far, &near}) {
      frame->sample_rate_hz_ = kRate;
      frame->num_channels_ = 1;
      frame->samples_per_channel_ = kBlock;
    }
    std::vector<int16_t> out(kSamples);
    int failures = 0;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    for (size_t t = 0; t + kBlock <= kSamples; t += kBlock) {
      std::copy_n(scene.reference.data() + t, kBlock, far.data_);
      std::copy_n(scene.mixed.data() + t, kBlock, near.data_);
      failures += apm->AnalyzeReverseStream(&far) != 0;
      failures += apm->set_stream_delay_ms(150) != 0;
      failures += apm->ProcessStream(&near) != 0;
      std::copy_n(near.data_, kBlock, out.data() + t);
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    if (failures != 0) state.SkipWithError("the audio processing refused a frame");
    erle = ErleDb(scene.mixed, out);
    apm.reset();
    state.ResumeTiming();
  }
  Report(state, seconds, erle);
}
BENCHMARK(BM_WebRtcEchoCanceller)->ArgName("mobile")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
#endif  // VOXLET_BENCH_WITH_WEBRTC_APM

}  // namespace

BENCHMARK_MAIN();
