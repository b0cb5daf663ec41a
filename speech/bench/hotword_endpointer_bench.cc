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
constexpr char kPhrase[] = "hello computer";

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

// A recognizer over a model record, loaded from 16-byte aligned bytes; null `get()` when the
// model does not load.
class Recognizer {
 public:
  Recognizer(const microdata::HotwordModelRecord& record, int32_t speakers)
      : bytes_(microdata::WriteHotwordModel(record)),
        loaded_(voxlet::LoadHotwordData(bytes_.data(), bytes_.size, kRate)),
        recognizer_(loaded_ != nullptr ? voxlet::CreateHotwordRecognizer(loaded_, speakers) : nullptr) {}
  ~Recognizer() {
    voxlet::FreeHotwordRecognizer(recognizer_);
    voxlet::FreeHotwordData(loaded_);
  }
  Recognizer(const Recognizer&) = delete;
  Recognizer& operator=(const Recognizer&) = delete;
  voxlet::HotwordRecognizer* get() const { return recognizer_; }

 private:
  AlignedBytes bytes_;
  voxlet::LoadedHotwordData* loaded_;
  voxlet::HotwordRecognizer* recognizer_;
};

// The first end time of each run of reported detections of `r` over `audio`.
std::vector<int64_t> Detections(voxlet::HotwordRecognizer* r, const std::vector<int16_t>& audio) {
  std::vector<int64_t> times;
  voxlet::ResetHotwordRecognizer(r);
  int previous = 0;
  size_t offset = 0;
  while (offset < audio.size()) {
    size_t consumed = 0;
    voxlet::HotwordProcessResult result{};
    voxlet::ProcessHotwordAudio(r, audio.data() + offset, std::min<size_t>(kFrame, audio.size() - offset), &consumed,
                                &result);
    if (consumed == 0) break;
    offset += consumed;
    if (result.hotword_detected == 1 && previous == 0 && result.results != nullptr) {
      times.push_back(result.results[0].end_time_ms);
    }
    previous = result.hotword_detected;
  }
  return times;
}

// The two-tone model behind its gate and with a verifier over the noisy minute.
void BM_HotwordGatedVerified(benchmark::State& state) {
  const std::vector<int16_t>& audio = NoiseMinute();
  const Recognizer r(GatedVerifiedTwoTone(), 1);
  if (r.get() == nullptr || audio.empty()) {
    state.SkipWithError("recognizer not built");
    return;
  }
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(Detections(r.get(), audio));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["rtf"] = Rtf(seconds, state);
}
BENCHMARK(BM_HotwordGatedVerified)->Unit(benchmark::kMillisecond);

// Pocketsphinx spotting `phrase`: 10 ms blocks, a new utterance after each detection; the
// detection times (ms) of one run over `audio`.
class Spotter {
 public:
  explicit Spotter(const char* phrase, const char* threshold = "1e-30") {
    const std::string model = "/usr/share/pocketsphinx/model/en-us";
    config_ = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", (model + "/en-us").c_str(), "-dict",
                          (model + "/cmudict-en-us.dict").c_str(), "-keyphrase", phrase, "-kws_threshold", threshold,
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
  Spotter spotter(kPhrase);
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

// ---- the phrase model and hotword quality ----

constexpr int kChannels = 16;
constexpr int kContext = 29;  // left context: windows of 30 frames (300 ms)
constexpr int kWindow = (kContext + 1) * kChannels;

microdata::FrontendSettings PhraseFrontend() {
  microdata::FrontendSettings f;
  f.channels = kChannels;
  f.left_context = kContext;
  f.right_context = 0;
  f.pcan_mode = 1;
  return f;
}

// The stacked windows (kWindow values) of `audio` through the phrase model's front end, one per
// 10 ms frame; window i ends with frame i.
std::vector<std::vector<int16_t>> Windows(const std::vector<int16_t>& audio) {
  microdata::HotwordModelRecord probe;
  probe.frontend = PhraseFrontend();
  probe.hotword.hotwords = {microdata::PhraseRecord{}};
  probe.hotword.hotwords[0].target_ids = {0};
  probe.hotword.targets = {{1, 0.5f}};
  probe.main_network = microdata::ConstantOutputNetwork(kWindow, {0}, 4);
  const AlignedBytes bytes(microdata::WriteHotwordModel(probe));
  voxlet::LoadedHotwordData* loaded = voxlet::LoadHotwordData(bytes.data(), bytes.size, kRate);
  std::vector<std::vector<int16_t>> windows;
  if (loaded == nullptr) return windows;
  const voxlet::FrontendData* frontend = loaded->data.frontend;
  voxlet::Arena arena;
  voxlet::ArenaInitHeap(&arena);
  voxlet::FrontendState* fs = voxlet::FrontendStateAlloc(1, frontend, nullptr, &arena);
  const voxlet::StackingRequest request = voxlet::DefaultStackingRequest(frontend);
  std::vector<int16_t> window(kWindow + 8);
  size_t pushed = 0;
  while (fs != nullptr && pushed < audio.size()) {
    pushed += voxlet::FrontendPushSamples(audio.data() + pushed, std::min<size_t>(kFrame, audio.size() - pushed),
                                          frontend, fs);
    while (voxlet::FrontendFillFeatures(frontend, fs)) {
      voxlet::PreparedStack prepared;
      voxlet::StackerPrepare(&request, frontend, fs, 0, &prepared);
      voxlet::StackerCopy(&prepared, 0, window.data());
      voxlet::StackerAdvance(frontend, fs);
      windows.emplace_back(window.begin(), window.begin() + kWindow);
    }
  }
  voxlet::ArenaRelease(&arena);
  voxlet::FreeHotwordData(loaded);
  return windows;
}

const char* const kVoices[] = {"en-us", "en+f3", "en+m3"};

// Zero-mean int8 (peak 127) of a sum of windows.
std::vector<int8_t> ToTemplate(std::vector<double> sum) {
  double mean = 0;
  for (double v : sum) mean += v / kWindow;
  double peak = 1e-9;
  for (double& v : sum) {
    v -= mean;
    peak = std::max(peak, std::abs(v));
  }
  std::vector<int8_t> t(kWindow);
  for (int i = 0; i < kWindow; ++i) {
    t[static_cast<size_t>(i)] = static_cast<int8_t>(std::lround(127.0 * sum[static_cast<size_t>(i)] / peak));
  }
  return t;
}

// Templates of the phrase's two halves from its renditions at 160 words a minute in the three
// voices: the mean of the windows that end where each half ends. The second half ends where
// the rendition stops talking; the first where the halves' lengths, spoken alone, put the
// boundary.
bool HalfTemplates(std::vector<int8_t>* first, std::vector<int8_t>* second) {
  std::vector<double> sums[2] = {std::vector<double>(kWindow, 0.0), std::vector<double>(kWindow, 0.0)};
  for (const char* voice : kVoices) {
    std::vector<int16_t> audio(kRate / 2, 0);  // silence before, so the first window starts clean
    const std::vector<int16_t> spoken = voxlet_testing::Speak(kPhrase, voice, 160);
    const std::vector<int16_t> hello = voxlet_testing::Speak("hello", voice, 160);
    const std::vector<int16_t> computer = voxlet_testing::Speak("computer", voice, 160);
    if (spoken.empty() || hello.empty() || computer.empty()) return false;
    audio.insert(audio.end(), spoken.begin(), spoken.end());
    const Segment talk = Talking(audio), h = Talking(hello), c = Talking(computer);
    const double share = static_cast<double>(h.end - h.begin) / static_cast<double>(h.end - h.begin + c.end - c.begin);
    const size_t ends[2] = {talk.begin + static_cast<size_t>(share * static_cast<double>(talk.end - talk.begin)),
                            talk.end};
    const std::vector<std::vector<int16_t>> w = Windows(audio);
    if (w.empty()) return false;
    for (int k = 0; k < 2; ++k) {
      const size_t at = std::min(w.size() - 1, ends[k] / kFrame);
      for (int i = 0; i < kWindow; ++i) sums[k][static_cast<size_t>(i)] += w[at][static_cast<size_t>(i)];
    }
  }
  *first = ToTemplate(sums[0]);
  *second = ToTemplate(sums[1]);
  return true;
}

int64_t Dot(const std::vector<int8_t>& t, const std::vector<int16_t>& w) {
  int64_t d = 0;
  for (size_t i = 0; i < t.size(); ++i) d += int64_t{t[i]} * w[i];
  return d;
}


// The phrase model: target 0 is the first half's template, target 1 the second's. A window's
// correlation with a zero-mean template grows with its loudness as much as with its likeness,
// so each template is lowered by a constant (a penalty on the window's total): the one of
// 0, 2, ..., 36 that best parts the renditions' mean peak from the sentences' mean peak
// (relative to the renditions'). The first layer's outputs are then divided so that the
// renditions' peaks come near 100; the second subtracts a threshold midway between the two
// mean peaks and feeds a sigmoid of an eighth of the rest. The phrase fires at a score of 0.1.
// Made from the clean renditions at 160 words a minute and the endpointer scenes' sentences;
// the quality scenes speak the phrase at 150 and 175.
struct PhraseModel {
  microdata::HotwordModelRecord record;
  bool ok = false;
};

// Peaks over windows of (template - lambda) . x for one audio.
int64_t PeakDot(const std::vector<int8_t>& t, const std::vector<std::vector<int16_t>>& windows) {
  int64_t best = INT64_MIN;
  for (const auto& w : windows) best = std::max(best, Dot(t, w));
  return best;
}

std::vector<int8_t> Lowered(const std::vector<int8_t>& t, int lambda) {
  std::vector<int8_t> out(t.size());
  for (size_t i = 0; i < t.size(); ++i) out[i] = static_cast<int8_t>(std::max(-128, t[i] - lambda));
  return out;
}

const PhraseModel& MakePhraseModel() {
  static const PhraseModel model = [] {
    PhraseModel m;
    std::vector<int8_t> halves[2];
    if (!HalfTemplates(&halves[0], &halves[1])) return m;
    std::vector<std::vector<std::vector<int16_t>>> phrase_windows, sentence_windows;
    for (const char* voice : kVoices) phrase_windows.push_back(Windows(voxlet_testing::Speak(kPhrase, voice, 160)));
    for (const auto& sentence : Sentences()) sentence_windows.push_back(Windows(sentence));
    std::vector<int8_t> weights[2];
    double phrase_peak[2] = {0, 0}, sentence_peak[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
      double best_margin = -1e300;
      for (int lambda = 0; lambda <= 36; lambda += 2) {
        const std::vector<int8_t> t = Lowered(halves[k], lambda);
        double on = 0, off = 0;
        for (const auto& w : phrase_windows) on += static_cast<double>(PeakDot(t, w)) / 3;
        for (const auto& w : sentence_windows) off += static_cast<double>(PeakDot(t, w)) / sentence_windows.size();
        if (on <= 0) continue;
        const double margin = (on - off) / on;
        if (margin > best_margin) {
          best_margin = margin;
          weights[k] = t;
          phrase_peak[k] = on;
          sentence_peak[k] = off;
        }
      }
    }
    if (weights[0].empty() || weights[1].empty()) return m;
    const double divisor = std::max(phrase_peak[0], phrase_peak[1]) / 100.0;
    if (divisor < 1) return m;
    microdata::HotwordModelRecord r;
    r.frontend = PhraseFrontend();
    microdata::PhraseRecord p;
    p.threshold = 0.1f;
    p.target_ids = {0, 1};
    p.phrase = kPhrase;
    r.hotword.hotwords = {p};
    r.hotword.targets = {{3, 0.0f}, {3, 0.0f}};
    r.hotword.sliding_window_size = 100;
    microdata::NetworkRecord n;
    microdata::LayerRecord correlate;
    correlate.input_size = kWindow;
    correlate.output_size = 2;
    correlate.divisor = static_cast<uint32_t>(divisor);
    correlate.weights = weights[0];
    correlate.weights.insert(correlate.weights.end(), weights[1].begin(), weights[1].end());
    correlate.linear = 1;
    microdata::LayerRecord decide;
    decide.input_size = 2;
    decide.output_size = 2;
    decide.weights = {1, 0, 0, 1};
    for (int k = 0; k < 2; ++k) {
      const double midway = (phrase_peak[k] + sentence_peak[k]) / 2 / divisor;
      decide.bias.push_back(-static_cast<int32_t>(std::lround(std::clamp(midway, -120.0, 120.0))));
    }
    decide.divisor = 8;
    decide.linear = 1;
    n.layers = {correlate, decide};
    n.output_mode = 3;
    r.main_network = n;
    m.record = r;
    m.ok = true;
    return m;
  }();
  return model;
}

// Phrase renditions at 150 and 175 words a minute in the three voices, each followed by a
// sentence, placed over two minutes; truth is where the phrases talk.
struct HotwordScene {
  Scene scene;
  std::vector<Segment> phrases;
  double other_seconds = 0;  // audio that holds no phrase
};

const HotwordScene& PhraseScene(size_t snr_index) {
  static std::map<size_t, HotwordScene> scenes;
  auto found = scenes.find(snr_index);
  if (found != scenes.end()) return found->second;
  std::vector<std::vector<int16_t>> utterances;
  std::vector<bool> is_phrase;
  for (int rate : {150, 175}) {
    for (size_t v = 0; v < 3; ++v) {
      utterances.push_back(voxlet_testing::Speak(kPhrase, kVoices[v], rate));
      is_phrase.push_back(true);
      utterances.push_back(Sentences()[(v + static_cast<size_t>(rate)) % Sentences().size()]);
      is_phrase.push_back(false);
    }
  }
  HotwordScene h;
  h.scene = PlaceUtterances(utterances, Snrs()[snr_index], 77 + snr_index);
  double phrase_seconds = 0;
  for (size_t i = 0; i < h.scene.speech.size(); ++i) {
    if (!is_phrase[i % is_phrase.size()]) continue;
    h.phrases.push_back(h.scene.speech[i]);
    phrase_seconds += static_cast<double>(h.scene.speech[i].end - h.scene.speech[i].begin + kRate / 2) / kRate;
  }
  h.other_seconds = static_cast<double>(h.scene.audio.size()) / kRate - phrase_seconds;
  return scenes.emplace(snr_index, std::move(h)).first->second;
}

// Detections (their times, ms) over the phrase scene against its phrases: a hit when it falls
// between a phrase's start and half a second after its end (each phrase counts once), else a
// false accept; `other_false_accepts` more came over the endpointer scene at the same SNR,
// which holds no phrase. False accepts per hour are over all audio without a phrase.
void ReportDetections(benchmark::State& state, const HotwordScene& h, const std::vector<int64_t>& times_ms,
                      size_t other_false_accepts, double other_seconds) {
  std::vector<bool> hit(h.phrases.size(), false);
  size_t false_accepts = other_false_accepts;
  for (int64_t t : times_ms) {
    bool matched = false;
    for (size_t k = 0; k < h.phrases.size(); ++k) {
      const int64_t begin = static_cast<int64_t>(h.phrases[k].begin) * 1000 / kRate;
      const int64_t end = static_cast<int64_t>(h.phrases[k].end) * 1000 / kRate + 500;
      if (t >= begin && t <= end) {
        matched = true;
        hit[k] = true;
      }
    }
    false_accepts += matched ? 0 : 1;
  }
  const auto hits = static_cast<double>(std::count(hit.begin(), hit.end(), true));
  state.counters["detection_rate"] = hits / static_cast<double>(std::max<size_t>(h.phrases.size(), 1));
  state.counters["phrases"] = static_cast<double>(h.phrases.size());
  state.counters["false_accepts"] = static_cast<double>(false_accepts);
  state.counters["negative_s"] = h.other_seconds + other_seconds;
  state.counters["fa_per_hour"] = static_cast<double>(false_accepts) * 3600.0 / (h.other_seconds + other_seconds);
}

// Our recognizer over the phrase model (argument snr: clean, 20, 10, 5 dB).
void BM_PhraseHotwordQuality(benchmark::State& state) {
  const PhraseModel& model = MakePhraseModel();
  const size_t snr = static_cast<size_t>(state.range(0));
  const HotwordScene& h = PhraseScene(snr);
  const Scene& negatives = EndpointerScene(snr);
  if (!model.ok || !h.scene.ok || !negatives.ok) {
    state.SkipWithError("espeak-ng or sox failed, or the phrase model could not be made");
    return;
  }
  const Recognizer r(model.record, 0);
  if (r.get() == nullptr) {
    state.SkipWithError("phrase model not loaded");
    return;
  }
  std::vector<int64_t> times;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    times = Detections(r.get(), h.scene.audio);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["rtf"] = seconds / (static_cast<double>(state.iterations()) * h.scene.audio.size() / kRate);
  ReportDetections(state, h, times, Detections(r.get(), negatives.audio).size(),
                   static_cast<double>(negatives.audio.size()) / kRate);
}
BENCHMARK(BM_PhraseHotwordQuality)->ArgName("snr")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// Pocketsphinx spotting the phrase on the same scenes, at keyphrase thresholds 1e-20 and 1e-40
// (argument kws: the exponent).
void BM_PocketsphinxPhraseQuality(benchmark::State& state) {
  const size_t snr = static_cast<size_t>(state.range(0));
  const HotwordScene& h = PhraseScene(snr);
  const Scene& negatives = EndpointerScene(snr);
  const std::string threshold = "1e-" + std::to_string(state.range(1));
  Spotter spotter(kPhrase, threshold.c_str());
  if (!spotter.ok() || !h.scene.ok || !negatives.ok) {
    state.SkipWithError("pocketsphinx did not start, or no scene");
    return;
  }
  std::vector<int64_t> times;
  for (auto _ : state) times = spotter.Run(h.scene.audio);
  ReportDetections(state, h, times, spotter.Run(negatives.audio).size(),
                   static_cast<double>(negatives.audio.size()) / kRate);
}
BENCHMARK(BM_PocketsphinxPhraseQuality)
    ->ArgNames({"snr", "kws"})
    ->ArgsProduct({{0, 1, 2, 3}, {20, 40}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
