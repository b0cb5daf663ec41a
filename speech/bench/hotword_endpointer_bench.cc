// The endpointer and the hotword recognizer over 60 s of audio, against their peers in the
// same binary, on the same audio:
//   - real-time factors: each model's front end alone (the floor), the energy endpointer, the
//     two-tone hotword behind its gate and with a verifier, WebRTC's voice detection (also per
//     10 ms frame) and pocketsphinx keyphrase spotting;
//   - endpointer quality on espeak-ng utterances at known placement over noise (clean, 20, 10
//     and 5 dB): onset and end-of-speech reporting latency, the error of the reported speech
//     start, frame accuracy, utterances found and false segments, for our endpointer and for
//     WebRTC's voice detection passed through the same onset and offset windows (our machine
//     with the model's timings);
//   - hotword quality: detection rate and false accepts per hour at the same SNRs of the
//     phrase model made from espeak-ng renditions of "hello computer", beside pocketsphinx
//     spotting the same phrase.
// The speech is synthesised at start-up (espeak-ng, then sox to 16 kHz); nothing is read from
// disk but pocketsphinx's own acoustic model.
#include <benchmark/benchmark.h>
#include <pocketsphinx.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "speech/endpointer/endpointer.h"
#include "speech/frontend/frontend_state.h"
#include "speech/hotword/hotword_data.h"
#include "speech/hotword/hotword_recognizer.h"
#include "speech/testing/spoken_room.h"
#include "speech/testing/tone_models.h"
#include "tools/microdata/hotword_model_writer.h"

namespace {

constexpr int kRate = 16000;
constexpr size_t kSeconds = 60;
constexpr size_t kSamples = kSeconds * kRate;
constexpr int kFrame = 160;

// ---- scenes ----

struct Segment {
  size_t begin, end;  // samples
};

struct Scene {
  std::vector<int16_t> audio;
  std::vector<Segment> speech;  // where each utterance talks, from its clean rendition
  bool ok = false;
};

// Where a clean rendition talks: from the first to the last sample above 2 % of its peak.
Segment Talking(const std::vector<int16_t>& x) {
  int peak = 1;
  for (int16_t v : x) peak = std::max(peak, std::abs(static_cast<int>(v)));
  size_t first = 0, last = x.size();
  while (first < x.size() && std::abs(static_cast<int>(x[first])) * 50 < peak) ++first;
  while (last > first && std::abs(static_cast<int>(x[last - 1])) * 50 < peak) --last;
  return {first, last};
}

// Places `utterances` one after another from 1 s with gaps of 1.5, 2 and 2.5 s in turn until
// 60 s are filled, at about 3000 rms where they talk, over seeded Gaussian noise `snr_db`
// below that (or, for `snr_db` >= 100, the low ±30 noise the tone tests use).
Scene PlaceUtterances(const std::vector<std::vector<int16_t>>& utterances, double snr_db, uint32_t seed) {
  Scene scene;
  for (const auto& u : utterances) {
    if (u.empty()) return scene;
  }
  std::vector<double> mix(kSamples, 0.0);
  double power = 0;
  size_t talking = 0;
  size_t at = kRate;
  for (size_t i = 0;; ++i) {
    const std::vector<int16_t>& u = utterances[i % utterances.size()];
    const Segment t = Talking(u);
    if (at + (t.end - t.begin) + kRate > kSamples) break;
    const double rms = std::sqrt(voxlet_testing::Energy(u, t.begin, t.end) / static_cast<double>(t.end - t.begin));
    for (size_t k = t.begin; k < t.end; ++k) mix[at + k - t.begin] = u[k] * (3000.0 / rms);
    scene.speech.push_back({at, at + (t.end - t.begin)});
    power += 3000.0 * 3000.0 * static_cast<double>(t.end - t.begin);
    talking += t.end - t.begin;
    at += (t.end - t.begin) + static_cast<size_t>(kRate * (1.5 + 0.5 * static_cast<double>(i % 3)));
  }
  std::mt19937 random(seed);
  if (snr_db >= 100) {
    std::uniform_int_distribution<int> low(-30, 30);
    for (double& v : mix) v += low(random);
  } else {
    const double noise_rms = std::sqrt(power / static_cast<double>(talking)) / std::pow(10.0, snr_db / 20);
    std::normal_distribution<double> noise(0.0, noise_rms);
    for (double& v : mix) v += noise(random);
  }
  scene.audio = voxlet_testing::ToPcm(mix);
  scene.ok = true;
  return scene;
}

const std::vector<double>& Snrs() {
  static const std::vector<double> snrs = {1000, 20, 10, 5};  // 1000: clean
  return snrs;
}

// Sentences that are not the phrase, in three voices: the endpointer's utterances and the
// hotword's distractors.
const std::vector<std::vector<int16_t>>& Sentences() {
  static const std::vector<std::vector<int16_t>> sentences = [] {
    const char* texts[] = {"turn on the kitchen lights", "what is the weather like tomorrow",
                           "call my sister at home", "play some quiet music in the living room",
                           "set a timer for ten minutes", "how far is the station from here"};
    const char* voices[] = {"en-us", "en+f3", "en+m3"};
    std::vector<std::vector<int16_t>> out;
    for (size_t i = 0; i < 6; ++i) out.push_back(voxlet_testing::Speak(texts[i], voices[i % 3], 160));
    return out;
  }();
  return sentences;
}

const Scene& EndpointerScene(size_t snr_index) {
  static std::map<size_t, Scene> scenes;
  auto found = scenes.find(snr_index);
  if (found == scenes.end()) {
    found = scenes.emplace(snr_index, PlaceUtterances(Sentences(), Snrs()[snr_index], 31 + snr_index)).first;
  }
  return found->second;
}

void SkipUnlessMade(benchmark::State& state, const Scene& scene) {
  if (!scene.ok) state.SkipWithError("espeak-ng or sox failed");
}

// ---- models ----

// The energy endpointer over the front end with per-channel amplitude normalisation, which
// keeps the log channels of the noise floor near one level whatever its power: speech once the
// mean normalised log channel is 18 or more. (Over the plain front end a fixed energy threshold
// cannot tell 10 dB noise from speech.)
std::vector<uint8_t> EndpointerBytes() {
  microdata::EndpointerModelRecord m = voxlet_testing::EnergyEndpointer(10);
  m.frontend.pcan_mode = 1;
  return microdata::WriteEndpointerModel(m);
}

// The two-tone model behind its gate, with a verifier whose d-vector is fixed (the verifier
// runs after each main detection).
microdata::HotwordModelRecord GatedVerifiedTwoTone() {
  microdata::HotwordModelRecord m = voxlet_testing::GatedTwoToneModel();
  m.verifier = voxlet_testing::TwoIntervalVerifier(4242);
  m.verifier_network = microdata::ConstantOutputNetwork(8, {3, 4, 0, 0, 0, 0, 0, 0}, 2);
  return m;
}

// Model bytes copied into 16-byte aligned storage, as the loaders require.
struct AlignedBytes {
  explicit AlignedBytes(const std::vector<uint8_t>& bytes) : storage((bytes.size() + 31) / 16) {
    std::memcpy(storage.data(), bytes.data(), bytes.size());
    size = bytes.size();
  }
  const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(storage.data()); }
  struct alignas(16) Block {
    uint8_t b[16];
  };
  std::vector<Block> storage;
  size_t size;
};

double Rtf(double seconds, benchmark::State& state) {
  return seconds / (static_cast<double>(state.iterations()) * kSeconds);
}

const std::vector<int16_t>& NoiseMinute() { return EndpointerScene(1).audio; }

// ---- real-time factors ----

// The front end alone over the minute, with its stacking, as each model configures it
// (model 0: the endpointer's, model 1: the hotword's).
void BM_FrontendAlone(benchmark::State& state) {
  const Scene& scene = EndpointerScene(1);
  SkipUnlessMade(state, scene);
  if (!scene.ok) return;
  voxlet::Arena arena;
  voxlet::ArenaInitHeap(&arena);
  const voxlet::FrontendData* frontend = nullptr;
  voxlet::EndpointerDataObject* endpointer = nullptr;
  voxlet::LoadedHotwordData* hotword = nullptr;
  const std::vector<uint8_t> endpointer_bytes = EndpointerBytes();
  const AlignedBytes hotword_bytes(microdata::WriteHotwordModel(GatedVerifiedTwoTone()));
  if (state.range(0) == 0) {
    endpointer = voxlet::EndpointerDataAlloc(endpointer_bytes.data(), endpointer_bytes.size(), kRate);
    if (endpointer != nullptr) frontend = endpointer->data.frontend;
  } else {
    hotword = voxlet::LoadHotwordData(hotword_bytes.data(), hotword_bytes.size, kRate);
    if (hotword != nullptr) frontend = hotword->data.frontend;
  }
  voxlet::FrontendState* fs = frontend != nullptr ? voxlet::FrontendStateAlloc(1, frontend, nullptr, &arena) : nullptr;
  if (fs == nullptr) {
    state.SkipWithError("no front end");
  } else {
    const voxlet::StackingRequest request = voxlet::DefaultStackingRequest(frontend);
    std::vector<int16_t> window(4096);
    double seconds = 0;
    for (auto _ : state) {
      voxlet::FrontendStateReset(fs);
      const auto start = std::chrono::steady_clock::now();
      size_t pushed = 0;
      while (pushed < scene.audio.size()) {
        pushed += voxlet::FrontendPushSamples(scene.audio.data() + pushed,
                                              std::min<size_t>(kFrame, scene.audio.size() - pushed), frontend, fs);
        while (voxlet::FrontendFillFeatures(frontend, fs)) {
          voxlet::PreparedStack prepared;
          voxlet::StackerPrepare(&request, frontend, fs, 0, &prepared);
          voxlet::StackerCopy(&prepared, 0, window.data());
          voxlet::StackerAdvance(frontend, fs);
        }
      }
      benchmark::DoNotOptimize(window.data());
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["rtf"] = Rtf(seconds, state);
  }
  voxlet::EndpointerDataFree(endpointer);
  voxlet::FreeHotwordData(hotword);
  voxlet::ArenaRelease(&arena);
}
BENCHMARK(BM_FrontendAlone)->ArgName("model")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// ---- the endpointer and WebRTC's voice detection ----

// A label change as the endpointer reports it: at decision `decision` (10 ms each) the label
// became `label`, for a stretch that began at `start_ms`.
struct Change {
  int64_t decision;
  int32_t label;
  int64_t start_ms;
};

struct EndpointerQuality {
  double onset_latency_ms = 0;  // speech reported, after the true start
  double start_error_ms = 0;    // reported speech start less the true start
  double end_latency_ms = 0;    // non-speech reported, after the true end
  double frame_accuracy = 0;
  int found = 0, false_segments = 0;
};

// Scores the reported changes against the truth: the final labelling (each change relabels
// from its start on), then for each utterance the first speech stretch reported over it.
EndpointerQuality Score(const Scene& scene, const std::vector<Change>& changes) {
  const size_t frames = scene.audio.size() / kFrame;
  std::vector<uint8_t> labels(frames, 0), truth(frames, 0);
  for (const Change& c : changes) {
    for (size_t f = static_cast<size_t>(std::max<int64_t>(c.start_ms / 10, 0)); f < frames; ++f) {
      labels[f] = static_cast<uint8_t>(c.label);
    }
  }
  for (const Segment& s : scene.speech) {
    for (size_t f = s.begin / kFrame; f < std::min(frames, s.end / kFrame + 1); ++f) truth[f] = 1;
  }
  EndpointerQuality q;
  size_t agree = 0;
  for (size_t f = 0; f < frames; ++f) agree += labels[f] == truth[f];
  q.frame_accuracy = static_cast<double>(agree) / static_cast<double>(frames);
  // Speech stretches: each onset change and the offset change after it.
  struct Stretch {
    int64_t onset_decision, start_ms, offset_decision, end_ms;
  };
  std::vector<Stretch> stretches;
  for (size_t i = 0; i < changes.size(); ++i) {
    if (changes[i].label != 1) continue;
    Stretch s{changes[i].decision, changes[i].start_ms, static_cast<int64_t>(frames),
              static_cast<int64_t>(frames) * 10};
    if (i + 1 < changes.size()) {
      s.offset_decision = changes[i + 1].decision;
      s.end_ms = changes[i + 1].start_ms;
    }
    stretches.push_back(s);
  }
  std::vector<bool> used(stretches.size(), false);
  for (const Segment& u : scene.speech) {
    const int64_t begin_ms = static_cast<int64_t>(u.begin) * 1000 / kRate;
    const int64_t end_ms = static_cast<int64_t>(u.end) * 1000 / kRate;
    for (size_t k = 0; k < stretches.size(); ++k) {
      const Stretch& s = stretches[k];
      if (s.end_ms <= begin_ms || s.start_ms >= end_ms) continue;
      if (!used[k]) {
        ++q.found;
        q.onset_latency_ms += static_cast<double>(s.onset_decision * 10 - begin_ms);
        q.start_error_ms += static_cast<double>(s.start_ms - begin_ms);
        q.end_latency_ms += static_cast<double>(s.offset_decision * 10 - end_ms);
      }
      used[k] = true;
      break;
    }
  }
  for (bool u : used) q.false_segments += u ? 0 : 1;
  if (q.found > 0) {
    q.onset_latency_ms /= q.found;
    q.start_error_ms /= q.found;
    q.end_latency_ms /= q.found;
  }
  return q;
}

void ReportQuality(benchmark::State& state, const Scene& scene, const EndpointerQuality& q) {
  state.counters["onset_latency_ms"] = q.onset_latency_ms;
  state.counters["start_error_ms"] = q.start_error_ms;
  state.counters["end_latency_ms"] = q.end_latency_ms;
  state.counters["frame_accuracy"] = q.frame_accuracy;
  state.counters["found"] = q.found;
  state.counters["utterances"] = static_cast<double>(scene.speech.size());
  state.counters["false_segments"] = q.false_segments;
}

// Our endpointer: argument snr indexes clean, 20, 10, 5 dB.
void BM_Endpointer(benchmark::State& state) {
  const Scene& scene = EndpointerScene(static_cast<size_t>(state.range(0)));
  SkipUnlessMade(state, scene);
  if (!scene.ok) return;
  const std::vector<uint8_t> bytes = EndpointerBytes();
  voxlet::EndpointerDataObject* data = voxlet::EndpointerDataAlloc(bytes.data(), bytes.size(), kRate);
  voxlet::EndpointerState* s = data != nullptr ? voxlet::EndpointerStateAlloc(data) : nullptr;
  if (s == nullptr) {
    state.SkipWithError("endpointer not built");
    voxlet::EndpointerDataFree(data);
    return;
  }
  std::vector<Change> changes;
  double seconds = 0;
  for (auto _ : state) {
    voxlet::EndpointerReset(s);
    changes.clear();
    int32_t label = 0;
    int64_t decision = 0;
    const auto start = std::chrono::steady_clock::now();
    size_t consumed = 0;
    while (consumed < scene.audio.size()) {
      voxlet::EndpointerResult result{};
      if (voxlet::EndpointerProcess(s, scene.audio.data(), std::min(consumed + kFrame, scene.audio.size()),
                                    &consumed, &result) == 0) {
        continue;
      }
      ++decision;
      if (result.label != label) changes.push_back({decision, result.label, result.event_start_ms});
      label = result.label;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["rtf"] = Rtf(seconds, state);
  ReportQuality(state, scene, Score(scene, changes));
  voxlet::EndpointerStateFree(s);
  voxlet::EndpointerDataFree(data);
}
BENCHMARK(BM_Endpointer)->ArgName("snr")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// WebRTC's voice detection, 10 ms frames, its decisions through our machine with the
// endpointer model's timings, so both face the same onset and offset windows.
void BM_WebRtcVoiceDetection(benchmark::State& state) {
  const Scene& scene = EndpointerScene(static_cast<size_t>(state.range(0)));
  SkipUnlessMade(state, scene);
  if (!scene.ok) return;
  const std::vector<uint8_t> bytes = EndpointerBytes();
  voxlet::EndpointerDataObject* data = voxlet::EndpointerDataAlloc(bytes.data(), bytes.size(), kRate);
  if (data == nullptr) {
    state.SkipWithError("endpointer not built");
    return;
  }
  const voxlet::EndpointerMachineConfig& timings = data->data.machine_config;
  voxlet::Arena arena;
  voxlet::ArenaInitHeap(&arena);
  voxlet::EndpointerMachine machine;
  voxlet::EndpointerMachineInit(timings, &machine, &arena);
  std::vector<Change> changes;
  double seconds = 0;
  int failures = 0;
  for (auto _ : state) {
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
    apm->voice_detection()->Enable(true);
    apm->voice_detection()->set_likelihood(webrtc::VoiceDetection::kModerateLikelihood);
    webrtc::AudioFrame frame;
    frame.sample_rate_hz_ = kRate;
    frame.num_channels_ = 1;
    frame.samples_per_channel_ = kFrame;
    voxlet::EndpointerMachineReset(timings, &machine);
    changes.clear();
    int32_t label = 0;
    int64_t decision = 0;
    const auto start = std::chrono::steady_clock::now();
    for (size_t t = 0; t + kFrame <= scene.audio.size(); t += kFrame) {
      std::copy_n(scene.audio.data() + t, kFrame, frame.data_);
      failures += apm->ProcessStream(&frame) != 0;
      voxlet::EndpointerMachineStep(apm->voice_detection()->stream_has_voice() ? 1 : 0, &machine);
      ++decision;
      if (machine.label != label) changes.push_back({decision, machine.label, machine.event_start * 10});
      label = machine.label;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (failures != 0) state.SkipWithError("the audio processing refused a frame");
  state.counters["rtf"] = Rtf(seconds, state);
  state.counters["us_per_10ms"] =
      1e6 * seconds / (static_cast<double>(state.iterations()) * static_cast<double>(scene.audio.size() / kFrame));
  ReportQuality(state, scene, Score(scene, changes));
  voxlet::ArenaRelease(&arena);
  voxlet::EndpointerDataFree(data);
}
BENCHMARK(BM_WebRtcVoiceDetection)->ArgName("snr")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// ---- the hotword recognizer and pocketsphinx ----

// The two-tone model behind its gate and with a verifier over the noisy minute.
void BM_HotwordGatedVerified(benchmark::State& state) {
  const std::vector<int16_t>& audio = NoiseMinute();
  const AlignedBytes bytes(microdata::WriteHotwordModel(GatedVerifiedTwoTone()));
  voxlet::LoadedHotwordData* loaded = voxlet::LoadHotwordData(bytes.data(), bytes.size, kRate);
  voxlet::HotwordRecognizer* r = loaded != nullptr ? voxlet::CreateHotwordRecognizer(loaded, 1) : nullptr;
  if (r == nullptr || audio.empty()) {
    state.SkipWithError("recognizer not built");
    voxlet::FreeHotwordData(loaded);
    return;
  }
  double seconds = 0;
  for (auto _ : state) {
    voxlet::ResetHotwordRecognizer(r);
    const auto start = std::chrono::steady_clock::now();
    size_t offset = 0;
    while (offset < audio.size()) {
      size_t consumed = 0;
      voxlet::HotwordProcessResult result{};
      voxlet::ProcessHotwordAudio(r, audio.data() + offset, std::min<size_t>(kFrame, audio.size() - offset), &consumed,
                                  &result);
      if (consumed == 0) break;
      offset += consumed;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["rtf"] = Rtf(seconds, state);
  voxlet::FreeHotwordRecognizer(r);
  voxlet::FreeHotwordData(loaded);
}
BENCHMARK(BM_HotwordGatedVerified)->Unit(benchmark::kMillisecond);

// Pocketsphinx spotting `phrase`: 10 ms blocks, a new utterance after each detection; the
// detection times (ms) of one run over `audio`.
class Spotter {
 public:
  explicit Spotter(const char* phrase) {
    const std::string model = "/usr/share/pocketsphinx/model/en-us";
    config_ = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", (model + "/en-us").c_str(), "-dict",
                          (model + "/cmudict-en-us.dict").c_str(), "-keyphrase", phrase, "-kws_threshold", "1e-20",
                          "-logfn", "/dev/null", nullptr);
    if (config_ != nullptr) decoder_ = ps_init(config_);
  }
  ~Spotter() {
    if (decoder_ != nullptr) ps_free(decoder_);
    if (config_ != nullptr) cmd_ln_free_r(config_);
  }
  bool ok() const { return decoder_ != nullptr; }
  std::vector<int64_t> Run(const std::vector<int16_t>& audio) {
    std::vector<int64_t> hits;
    ps_start_utt(decoder_);
    for (size_t t = 0; t + kFrame <= audio.size(); t += kFrame) {
      ps_process_raw(decoder_, audio.data() + t, kFrame, FALSE, FALSE);
      if (ps_get_hyp(decoder_, nullptr) != nullptr) {
        hits.push_back(static_cast<int64_t>(t + kFrame) * 1000 / kRate);
        ps_end_utt(decoder_);
        ps_start_utt(decoder_);
      }
    }
    ps_end_utt(decoder_);
    return hits;
  }

 private:
  cmd_ln_t* config_ = nullptr;
  ps_decoder_t* decoder_ = nullptr;
};

void BM_PocketsphinxKeyphrase(benchmark::State& state) {
  const std::vector<int16_t>& audio = NoiseMinute();
  Spotter spotter("hello computer");
  if (!spotter.ok() || audio.empty()) {
    state.SkipWithError("pocketsphinx did not start");
    return;
  }
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(spotter.Run(audio));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["rtf"] = Rtf(seconds, state);
}
BENCHMARK(BM_PocketsphinxKeyphrase)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
