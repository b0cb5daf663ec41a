// The streaming echo canceller end to end, fed in 10 ms blocks, for each eraser in float and
// fixed point; against speexdsp's echo canceller with a 128 ms filter followed by its
// preprocessor with the echo state, and (where installed) WebRTC's audio processing with its
// echo canceller or its mobile one, in the same binary. Two scenes, the argument "scene":
//   0: a synthetic room, far-end noise through a 150 ms delay and a short decaying response,
//      near-end noise 40 dB down, 6 s; erle_db is taken over the last 2 s;
//   1: a spoken room, espeak-ng speech as the far end through 150 ms and a 16 ms random room
//      response, near-end speech over it from 7 s, noise 40 dB down, 10 s; erle_db is taken
//      where only the far end talks (3 s to 7 s), segsnr_db is the near end's segmental SNR in
//      the double talk (segsnr_in_db the same of the unprocessed microphone), converged_ms the
//      start of the first 100 ms window from which the echo stays 10 dB down.
// Every path reports its real-time factor; ours also the lag error of the aligner and the
// start-up latency before it latched (latch_ms), while the peers are told the true delay.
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
#include "speech/testing/spoken_room.h"

namespace {

constexpr int kRate = 16000;
constexpr int kDelay = 2400;
constexpr int kBlock = 160;

struct Scene {
  std::vector<int16_t> reference, mixed;
  voxlet_testing::SpokenRoom spoken;  // set for the spoken scene only
  size_t count() const { return mixed.size(); }
};

const Scene& NoiseRoom() {
  static const Scene scene = [] {
    const size_t count = 6 * kRate;
    Scene s;
    std::mt19937 random(21);
    std::normal_distribution<double> far(0, 3000), near(0, 30);
    s.reference.resize(count);
    s.mixed.resize(count);
    for (auto& v : s.reference) v = static_cast<int16_t>(std::clamp(far(random), -32768.0, 32767.0));
    const double response[5] = {0.6, -0.3, 0.15, -0.07, 0.03};
    for (size_t t = 0; t < count; ++t) {
      double echo = near(random);
      for (int k = 0; k < 5; ++k) {
        const int64_t source = static_cast<int64_t>(t) - kDelay - 11 * k;
        if (source >= 0) echo += response[k] * s.reference[static_cast<size_t>(source)];
      }
      s.mixed[t] = static_cast<int16_t>(std::clamp(echo, -32768.0, 32767.0));
    }
    return s;
  }();
  return scene;
}

const Scene& SpokenRoom() {
  static const Scene scene = [] {
    Scene s;
    s.spoken = voxlet_testing::MakeSpokenRoom(kDelay, 5);
    s.reference = s.spoken.reference;
    s.mixed = s.spoken.mixed;
    return s;
  }();
  return scene;
}

// The scene of argument `index`, or null (with the benchmark stopped) when it cannot be made.
const Scene* SceneFor(benchmark::State& state, int64_t index) {
  const Scene& scene = index == 0 ? NoiseRoom() : SpokenRoom();
  if (index != 0 && !scene.spoken.ok) {
    state.SkipWithError("espeak-ng or sox failed");
    return nullptr;
  }
  return &scene;
}

double LastSecondsErleDb(const Scene& scene, const std::vector<int16_t>& out) {
  const size_t count = scene.count();
  const size_t begin = count - 2 * kRate, end = std::min(out.size(), count) - kRate / 4;
  return 10 * std::log10(voxlet_testing::Energy(scene.mixed, begin, end) /
                         std::max(voxlet_testing::Energy(out, begin, end), 1.0));
}

// The real-time factor over all iterations, and the quality figures of the last one's output.
void Report(benchmark::State& state, const Scene& scene, double seconds, const std::vector<int16_t>& out) {
  state.counters["rtf"] = seconds / (static_cast<double>(state.iterations()) * scene.count() / kRate);
  if (!scene.spoken.ok) {
    state.counters["erle_db"] = LastSecondsErleDb(scene, out);
    return;
  }
  state.counters["erle_db"] = voxlet_testing::FarOnlyErleDb(scene.spoken, out);
  state.counters["segsnr_db"] = voxlet_testing::DoubleTalkSegmentalSnrDb(scene.spoken, out);
  state.counters["segsnr_in_db"] = voxlet_testing::DoubleTalkSegmentalSnrDb(scene.spoken, scene.mixed);
  state.counters["converged_ms"] = voxlet_testing::ConvergenceMs(scene.spoken, out);
}

void BM_EchoCancellerStream(benchmark::State& state) {
  const Scene* scene = SceneFor(state, state.range(2));
  if (scene == nullptr) return;
  const size_t count = scene->count();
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
  double seconds = 0;
  std::vector<int16_t> out;
  int64_t lag = -1, latched_at = -1;
  for (auto _ : state) {
    state.PauseTiming();
    voxlet::Arena arena;
    voxlet::ArenaInitHeap(&arena);
    const voxlet::EchoCancellerData* data = voxlet::EchoCancellerDataAlloc({kRate}, &config, nullptr, &arena);
    voxlet::EchoCancellerState* stream = voxlet::EchoCancellerStateAlloc(data, nullptr, &arena);
    out.clear();
    out.reserve(count);
    std::vector<int16_t> buffer(4096);
    latched_at = -1;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    size_t r = 0, m = 0;
    for (size_t end = kBlock; r < count || m < count; end = std::min(count, end + kBlock)) {
      int32_t rt = 0, mt = 0;
      const int32_t written = voxlet::EchoCancellerProcess(
          scene->reference.data() + r, static_cast<int32_t>(end - r), scene->mixed.data() + m,
          static_cast<int32_t>(end - m), data, stream, &rt, &mt, buffer.data(), 4096);
      out.insert(out.end(), buffer.begin(), buffer.begin() + written);
      r += static_cast<size_t>(rt);
      m += static_cast<size_t>(mt);
      if (latched_at < 0 && stream->aligner_result.latched != 0) latched_at = static_cast<int64_t>(end);
      if (end == count && rt == 0 && mt == 0 && written == 0) break;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    lag = stream->aligner_result.estimated_lag;
    voxlet::ArenaRelease(&arena);
    state.ResumeTiming();
  }
  Report(state, *scene, seconds, out);
  state.counters["lag_error"] = static_cast<double>(lag - kDelay);
  state.counters["latch_ms"] = 1000.0 * static_cast<double>(latched_at) / kRate;
}
BENCHMARK(BM_EchoCancellerStream)
    ->ArgNames({"eraser", "fixed", "scene"})
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// Baseline: speexdsp, 160-sample frames, a 128 ms filter, then the preprocessor; it is given
// the reference at the true delay.
void BM_SpeexEchoAndPreprocess(benchmark::State& state) {
  const Scene* scene = SceneFor(state, state.range(0));
  if (scene == nullptr) return;
  const size_t count = scene->count();
  std::vector<int16_t> delayed(count, 0);
  for (size_t t = kDelay; t < count; ++t) delayed[t] = scene->reference[t - kDelay];
  double seconds = 0;
  std::vector<int16_t> out(count);
  for (auto _ : state) {
    state.PauseTiming();
    SpeexEchoState* echo = speex_echo_state_init(kBlock, 2048);
    SpeexPreprocessState* preprocess = speex_preprocess_state_init(kBlock, kRate);
    int rate = kRate;
    speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    speex_preprocess_ctl(preprocess, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
    std::fill(out.begin(), out.end(), 0);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    for (size_t t = 0; t + kBlock <= count; t += kBlock) {
      speex_echo_cancellation(echo, scene->mixed.data() + t, delayed.data() + t, out.data() + t);
      speex_preprocess_run(preprocess, out.data() + t);
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    speex_preprocess_state_destroy(preprocess);
    speex_echo_state_destroy(echo);
    state.ResumeTiming();
  }
  Report(state, *scene, seconds, out);
}
BENCHMARK(BM_SpeexEchoAndPreprocess)->ArgName("scene")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

#ifdef VOXLET_BENCH_WITH_WEBRTC_APM
// Baseline: WebRTC's audio processing, 10 ms frames, its echo canceller (mobile 0) or its
// mobile echo canceller (mobile 1) alone, told the true delay; the reference is given
// undelayed as the render stream.
void BM_WebRtcEchoCanceller(benchmark::State& state) {
  const Scene* scene = SceneFor(state, state.range(1));
  if (scene == nullptr) return;
  const size_t count = scene->count();
  const bool mobile = state.range(0) == 1;
  double seconds = 0;
  std::vector<int16_t> out(count);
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
    std::fill(out.begin(), out.end(), 0);
    int failures = 0;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    for (size_t t = 0; t + kBlock <= count; t += kBlock) {
      std::copy_n(scene->reference.data() + t, kBlock, far.data_);
      std::copy_n(scene->mixed.data() + t, kBlock, near.data_);
      failures += apm->AnalyzeReverseStream(&far) != 0;
      failures += apm->set_stream_delay_ms(kDelay * 1000 / kRate) != 0;
      failures += apm->ProcessStream(&near) != 0;
      std::copy_n(near.data_, kBlock, out.data() + t);
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    if (failures != 0) state.SkipWithError("the audio processing refused a frame");
    apm.reset();
    state.ResumeTiming();
  }
  Report(state, *scene, seconds, out);
}
BENCHMARK(BM_WebRtcEchoCanceller)
    ->ArgNames({"mobile", "scene"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
#endif  // VOXLET_BENCH_WITH_WEBRTC_APM

}  // namespace

BENCHMARK_MAIN();
