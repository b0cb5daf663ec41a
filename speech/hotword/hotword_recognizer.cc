#include "speech/hotword/hotword_recognizer.h"

#include <algorithm>
#include <cstring>

#include "speech/hotword/speaker_verifier.h"
#include "speech/math/dvector.h"
#include "speech/network/network_descriptor.h"

namespace voxlet {
namespace {

// The most targets of any phrase, compared as int16; 0 without phrases.
int32_t MostTargets(const DeepHotwordData& data) {
  int16_t most = 0;
  for (int32_t h = 0; h < data.num_hotwords; ++h) {
    most = std::max(most, static_cast<int16_t>(data.hotwords[h].num_targets));
  }
  return most;
}

// ms x frames in 32-bit arithmetic (wrapping), sign-extended.
int64_t Times32(int64_t ms, uint32_t frames) {
  return static_cast<int32_t>(static_cast<uint32_t>(ms) * frames);
}

// Smooths each target's posterior over its window and stores it, or 0 below the target's
// threshold, at the current slot of its smoothed ring.
void Smooth(const int16_t* posteriors, const DeepHotwordData& data, DeepHotwordState* state) {
  for (int32_t t = 0; t < state->num_targets; ++t) {
    TargetState& target = state->targets[t];
    const auto window = static_cast<int16_t>(data.targets[t].smoothing_window_size);
    if (target.raw_posteriors_count >= target.raw_posteriors_size) {
      target.raw_posteriors_sum -= target.raw_posteriors[target.raw_posterior_i];
    } else {
      ++target.raw_posteriors_count;
    }
    const auto p = static_cast<uint16_t>(posteriors[t]);
    target.raw_posteriors_sum += p;
    target.raw_posteriors[target.raw_posterior_i] = p;
    target.raw_posterior_i =
        static_cast<int16_t>((target.raw_posterior_i + 1) % target.raw_posteriors_size);
    const auto smoothed = static_cast<uint16_t>(target.raw_posteriors_sum / window);
    target.smoothed_posteriors[state->smoothed_posteriors_i] =
        smoothed < data.targets[t].threshold ? 0 : smoothed;
  }
}

// The ordered search over a phrase of n >= 2 targets: the best product of one peak per target
// in target order. Fills the firing frames and returns the score; *frames receives the
// frames that the phrase spans.
uint16_t SearchSequence(const HotwordData& phrase, const DeepHotwordData& data,
                        DeepHotwordState* state, int64_t now, int32_t latest,
                        int64_t* firing, int32_t* frames) {
  const int32_t n = phrase.num_targets;
  const int32_t count = state->frames_in_buffer;
  const int32_t s = state->best_scores_size;
  const int16_t* ids = phrase.target_ids;
  int32_t origin = state->smoothed_posteriors_i;
  if (origin >= count) origin = 0;
  // Window position j (oldest first) is ring index (origin + j) mod count.
  const auto at = [&](int16_t target, int32_t j) {
    return state->targets[target].smoothed_posteriors[(origin + j) % count];
  };
  uint16_t* best_scores = state->best_scores;
  uint16_t* best_indices = state->best_indices;

  uint16_t best = 0;
  uint16_t arg = 0;
  for (int32_t j = 0; j < count; ++j) {
    const uint16_t v = at(ids[0], j);
    if (v >= best) {
      best = v;
      arg = static_cast<uint16_t>(j);
    }
    best_scores[j] = best;
    best_indices[j] = arg;
  }
  for (int32_t k = 1; k <= n - 2; ++k) {
    uint32_t run = 0;
    uint16_t val = 0;
    for (int32_t j = 0; j < count; ++j) {
      const uint32_t product = uint32_t{best_scores[j]} * at(ids[k], j);
      if (product >= run) {
        run = product;
        val = static_cast<uint16_t>(product >> 15);
        arg = static_cast<uint16_t>(j);
      }
      best_scores[j] = val;
      best_indices[k * s + j] = arg;
    }
  }
  const int64_t f = data.frames_between_posteriors;
  firing[n - 1] = now;
  int32_t j = count - 1;
  for (int32_t k = n - 2; k >= 0; --k) {
    j = best_indices[k * s + j];
    firing[k] = now + f * (j + 1 - count);
  }
  const int32_t first_window = static_cast<int16_t>(data.targets[ids[0]].smoothing_window_size);
  *frames = j >= first_window - 1 ? count - (j - (first_window - 1)) : count;
  const uint32_t last = state->targets[ids[n - 1]].smoothed_posteriors[latest];
  return static_cast<uint16_t>((last * best_scores[count - 1]) >> 15);
}

void DecidePhrase(const HotwordData& phrase, const DeepHotwordData& data, uint16_t score,
                  int32_t frames, int64_t now, int32_t h, DeepHotwordState* state) {
  DeepHotwordResult& r = state->hotword_results[h];
  const int32_t f = data.frames_between_posteriors;
  state->start_offsets[h] = static_cast<int32_t>(static_cast<uint32_t>(f) * static_cast<uint32_t>(frames));
  const uint16_t prev = state->prev_int_scores[h];
  const uint16_t threshold = phrase.threshold;
  const uint16_t low = state->enrollment_mode != 0 ? phrase.enrollment_threshold : phrase.lower_threshold;
  if (score >= threshold) {
    r.fired = 1;
    r.low_confidence = 0;
    r.end_hint = score < prev ? 1 : 0;
  } else {
    const bool band = low <= prev && prev < threshold;
    r.fired = band && score < prev ? 1 : 0;
    if (r.fired != 0) {
      r.low_confidence = 1;
      r.end_hint = 1;
    } else {
      r.low_confidence = band ? 1 : 0;
    }
  }
  state->prev_int_scores[h] = score;
  r.int_score = score;
  const auto now32 = static_cast<uint32_t>(now);
  const auto f32 = static_cast<uint32_t>(f);
  r.start_time_ms = Times32(data.ms_per_frame, f32 + now32 - f32 * static_cast<uint32_t>(frames));
  r.end_time_ms = Times32(data.ms_per_frame, f32 + now32);
}

const HotwordRecognizerData& DataOf(const HotwordRecognizerState& s) { return *s.data; }

// One detector over the current stacked windows.
int DetectorStep(HotwordRecognizerState* s, const NetworkDescriptor& network,
                 const DeepHotwordData& data, const HotwordStacking& stacking, int32_t pending,
                 DeepHotwordState* state, NetworkState* network_state, HotwordProcessResult* out) {
  state->enrollment_mode = s->enrollment_mode;
  PreparedStack prepared;
  StackerPrepare(&stacking.request, DataOf(*s).frontend, s->frontend_state, 0, &prepared);
  bool any_output = false;
  for (int32_t k = 0; k < stacking.request.count; ++k) {
    StackerCopyLayout(&prepared, stacking.layout, k, s->frame_buffer);
    const int16_t* posteriors = NetworkStep(s->frame_buffer, network, network_state);
    if (posteriors == nullptr) continue;
    any_output = true;
    if (DeepHotwordStep(posteriors, s->frontend_state->frames, data, state, out) == 1) return 1;
  }
  if (pending == 0 || any_output) return 0;
  // No posterior this step: the detection on record is reported again.
  out->results = state->hotword_results;
  out->num_results = state->num_hotwords;
  return pending;
}

int MainDetectorStep(HotwordRecognizerState* s, HotwordProcessResult* out) {
  const HotwordRecognizerData& d = DataOf(*s);
  const int detected =
      DetectorStep(s, *d.main_network, *d.main_hotword, *d.main_stacking,
                   s->last_detection_frame != -1 ? 1 : 0, s->main_state, s->main_network_state, out);
  out->hotword_detected = detected;
  if (detected != 0) {
    s->last_detection_frame = s->frontend_state->frames;
    for (int32_t i = 0; i < s->main_state->num_hotwords; ++i) {
      DeepHotwordResult& r = s->main_state->hotword_results[i];
      if (r.fired != 0) {
        FrontendPower(s->main_state->start_offsets[i], d.frontend, s->frontend_state,
                      &r.hotword_power, &r.background_power);
      } else {
        r.hotword_power = 0.0f;
        r.background_power = 0.0f;
      }
    }
  }
  return detected;
}

// What a main detection means: a confident phrase decides; a low-confidence one counts only
// for a recognised speaker or in enrolment.
int Verdict(HotwordRecognizerState* s, HotwordProcessResult* out) {
  if (out->results != nullptr) {
    for (int32_t i = 0; i < out->num_results; ++i) {
      if (out->results[i].fired == 1 && out->results[i].low_confidence == 0) return 1;
    }
  }
  const bool speaker = out->speaker_result != nullptr && out->speaker_result->speaker_detected != 0;
  if (!speaker && s->enrollment_mode == 0) {
    out->hotword_detected = 0;
    if (out->results != nullptr) {
      for (int32_t i = 0; i < out->num_results; ++i) out->results[i].fired = 0;
    }
  }
  return out->hotword_detected;
}

// A main detection is scored against the speakers over the verifier's windows.
int VerifiedVerdict(HotwordRecognizerState* s, int detected, HotwordProcessResult* out) {
  if (detected != 0) RunVerifier(s, out, 0);
  return Verdict(s, out);
}

int SingleStageStep(HotwordRecognizerState* s, HotwordProcessResult* out) {
  return VerifiedVerdict(s, MainDetectorStep(s, out), out);
}

void SleepMainDetector(HotwordRecognizerState* s) {
  s->last_detection_frame = -1;
  NetworkStateReset(s->main_network_state);
  ResetDeepHotwordState(s->main_state);
}

int GatedStep(HotwordRecognizerState* s, HotwordProcessResult* out) {
  const HotwordRecognizerData& d = DataOf(*s);
  FrontendState* fs = s->frontend_state;
  s->gating_frame = fs->frames;
  const int32_t prev = s->gating_fired;
  HotwordProcessResult gating_out{};
  s->gating_fired = DetectorStep(s, *d.gating_network, *d.gating_hotword, *d.gating_stacking, prev,
                                 s->gating_state, s->gating_network_state, &gating_out);
  if (s->gating_fired != 0) {
    s->hold_remaining = d.config.gating_hold_steps;
    if (prev == 0) {
      // The main detector wakes and catches up over the kept frames.
      FrontendRewindFeatures(d.frontend, fs);
      int detected = 0;
      out->hotword_detected = 0;
      while (fs->frames <= s->gating_frame) {
        FrontendFillFeatures(d.frontend, fs);
        detected = MainDetectorStep(s, out);
        if (fs->frames == s->gating_frame) break;
        StackerAdvance(d.frontend, fs);
      }
      return VerifiedVerdict(s, detected, out);
    }
    return VerifiedVerdict(s, MainDetectorStep(s, out), out);
  }
  if (prev == 1 && s->hold_remaining > 0) {
    s->gating_fired = 1;
    --s->hold_remaining;
    return VerifiedVerdict(s, MainDetectorStep(s, out), out);
  }
  if (prev != 0) SleepMainDetector(s);
  return 0;
}

int Step(HotwordRecognizerState* s, HotwordProcessResult* out) {
  return s->gating_state != nullptr ? GatedStep(s, out) : SingleStageStep(s, out);
}

void ProcessSamples(HotwordRecognizerState* s, const int16_t* samples, size_t n, size_t* consumed,
                    HotwordProcessResult* out) {
  *out = HotwordProcessResult{};
  out->speech_detected = 1;
  *consumed = 0;
  const FrontendData* fd = DataOf(*s).frontend;
  while (*consumed < n) {
    const size_t taken = FrontendPushSamples(samples + *consumed, n - *consumed, fd, s->frontend_state);
    *consumed += taken;
    while (FrontendFillFeatures(fd, s->frontend_state) != 0) {
      const int verdict = Step(s, out);
      StackerAdvance(fd, s->frontend_state);
      if (verdict == 1) return;
    }
    if (taken == 0) return;  // a front end that takes nothing more cannot progress
  }
}

int64_t WindowValues(const HotwordStacking& stacking, const FrontendData& frontend) {
  return StackedValues(stacking, frontend.filterbank.channels);
}

HotwordRecognizer* FreeAndFail(HotwordRecognizer* recognizer) {
  FreeHotwordRecognizer(recognizer);
  return nullptr;
}

}  // namespace

DeepHotwordState* BuildDeepHotwordState(const DeepHotwordData& data, Arena* arena) {
  auto* state = static_cast<DeepHotwordState*>(ArenaAlloc(arena, 16, sizeof(DeepHotwordState), 1));
  if (state == nullptr) return nullptr;
  const int32_t most = MostTargets(data);
  const int32_t window = data.sliding_window_size;
  state->num_hotwords = data.num_hotwords;
  state->num_targets = data.num_targets;
  state->best_scores_size = window;
  state->best_indices_size = std::max(0, most - 1) * window;
  if (ArenaAllocArrayOf(0, static_cast<size_t>(data.num_targets), 1, 16, &state->targets, arena) != 1 ||
      ArenaAllocArrayOf(0, static_cast<size_t>(window), 1, 16, &state->best_scores, arena) != 1 ||
      ArenaAllocArrayOf(0, static_cast<size_t>(state->best_indices_size), 1, 16, &state->best_indices,
                        arena) != 1 ||
      ArenaAllocArrayOf(0, static_cast<size_t>(data.num_hotwords), 1, 16, &state->hotword_results,
                        arena) != 1 ||
      ArenaAllocArrayOf(0, static_cast<size_t>(data.num_hotwords), 1, 16, &state->start_offsets,
                        arena) != 1 ||
      ArenaAllocArrayOf(0, static_cast<size_t>(data.num_hotwords), 1, 16, &state->prev_int_scores,
                        arena) != 1) {
    return nullptr;
  }
  for (int32_t t = 0; t < data.num_targets; ++t) {
    TargetState& target = state->targets[t];
    target.smoothed_posteriors_size = window;
    target.raw_posteriors_size = data.targets[t].smoothing_window_size;
    if (ArenaAllocArrayOf(0, static_cast<size_t>(window), 1, 16, &target.smoothed_posteriors, arena) != 1 ||
        ArenaAllocArrayOf(0, static_cast<size_t>(target.raw_posteriors_size), 1, 16,
                          &target.raw_posteriors, arena) != 1) {
      return nullptr;
    }
  }
  for (int32_t h = 0; h < data.num_hotwords; ++h) {
    DeepHotwordResult& r = state->hotword_results[h];
    r.result_details = static_cast<ResultDetails*>(ArenaAlloc(arena, 16, sizeof(ResultDetails), 1));
    if (r.result_details == nullptr) return nullptr;
    r.result_details->frame_firing_indices_size = most;
    if (ArenaAllocArrayOf(0, static_cast<size_t>(most), 1, 16, &r.result_details->frame_firing_indices,
                          arena) != 1) {
      return nullptr;
    }
    r.phrase = data.hotwords[h].phrase;
    r.phrase_length = data.hotwords[h].phrase_size;
  }
  ResetDeepHotwordState(state);
  return state;
}

void ResetDeepHotwordState(DeepHotwordState* state) {
  state->frames_in_buffer = 0;
  state->smoothed_posteriors_i = 0;
  for (int32_t t = 0; t < state->num_targets; ++t) {
    TargetState& target = state->targets[t];
    std::fill_n(target.smoothed_posteriors, target.smoothed_posteriors_size, 0);
    std::fill_n(target.raw_posteriors, target.raw_posteriors_size, 0);
    target.raw_posteriors_sum = 0;
    target.raw_posterior_i = 0;
    target.raw_posteriors_count = 0;
  }
  std::fill_n(state->best_scores, state->best_scores_size, 0);
  std::fill_n(state->best_indices, state->best_indices_size, 0);
  for (int32_t h = 0; h < state->num_hotwords; ++h) {
    DeepHotwordResult& r = state->hotword_results[h];
    r.fired = 0;
    r.low_confidence = 0;
    r.int_score = 0;
    r.start_time_ms = -1;
    r.end_time_ms = 0;
    std::fill_n(r.result_details->frame_firing_indices, r.result_details->frame_firing_indices_size, 0);
    r.end_hint = 0;
    r.hotword_power = 0.0f;
    r.background_power = 0.0f;
    state->start_offsets[h] = 0;
    state->prev_int_scores[h] = 0;
  }
  state->enrollment_mode = 0;
}

int DeepHotwordStep(const int16_t* posteriors, int64_t now, const DeepHotwordData& data,
                    DeepHotwordState* state, HotwordProcessResult* out) {
  const int32_t s = data.sliding_window_size;
  Smooth(posteriors, data, state);
  if (state->frames_in_buffer < s) ++state->frames_in_buffer;
  state->smoothed_posteriors_i = (state->smoothed_posteriors_i + 1) % s;
  out->results = state->hotword_results;
  out->num_results = state->num_hotwords;

  const int32_t count = state->frames_in_buffer;
  const int32_t latest = state->smoothed_posteriors_i != 0 ? state->smoothed_posteriors_i - 1 : count - 1;
  int any = 0;
  for (int32_t h = 0; h < data.num_hotwords; ++h) {
    const HotwordData& phrase = data.hotwords[h];
    const int32_t n = phrase.num_targets;
    int64_t* firing = state->hotword_results[h].result_details->frame_firing_indices;
    uint16_t score = 0;
    int32_t frames = 0;
    if (count < n) {
      for (int32_t k = 0; k < n; ++k) firing[k] = now;
    } else if (n == 1) {
      firing[0] = now;
      const int16_t id = phrase.target_ids[0];
      frames = std::min<int32_t>(count, static_cast<int16_t>(data.targets[id].smoothing_window_size));
      score = state->targets[id].smoothed_posteriors[latest];
    } else if (n >= 2) {
      score = SearchSequence(phrase, data, state, now, latest, firing, &frames);
    }
    if (count >= n && phrase.score_target_id >= 0) {
      score = state->targets[phrase.score_target_id].smoothed_posteriors[latest];
    }
    DecidePhrase(phrase, data, score, frames, now, h, state);
    any |= state->hotword_results[h].fired == 1 ? 1 : 0;
  }
  return any;
}

HotwordRecognizer* CreateHotwordRecognizer(const LoadedHotwordData* loaded, int32_t num_speakers) {
  if (loaded == nullptr || num_speakers < 0) return nullptr;
  const HotwordRecognizerData& d = loaded->data;
  const bool verifier = d.verifier != nullptr && d.verifier_network != nullptr;
  Arena arena;
  if (!ArenaInitHeap(&arena)) return nullptr;
  auto* recognizer = static_cast<HotwordRecognizer*>(ArenaAlloc(&arena, 16, sizeof(HotwordRecognizer), 1));
  if (recognizer == nullptr) {
    ArenaRelease(&arena);
    return nullptr;
  }
  recognizer->arena = arena;
  Arena* a = &recognizer->arena;
  HotwordRecognizerState& s = recognizer->state;
  s.data = &d;
  s.frontend_state = FrontendStateAlloc(d.config.extra_frames, d.frontend, nullptr, a);
  if (s.frontend_state == nullptr) return FreeAndFail(recognizer);
  s.main_state = BuildDeepHotwordState(*d.main_hotword, a);
  if (s.main_state == nullptr) return FreeAndFail(recognizer);
  s.main_network_state = BuildNetworkState(d.main_stacking->request, *d.main_network, a);
  if (s.main_network_state == nullptr) return FreeAndFail(recognizer);

  const bool gating = d.gating_hotword != nullptr && d.gating_network != nullptr;
  int64_t buffer = NetworkInputScratchSize(*d.main_network);
  if (gating) buffer = std::max<int64_t>(buffer, NetworkInputScratchSize(*d.gating_network));
  if (num_speakers > 0 && verifier) {
    buffer = std::max<int64_t>(buffer, NetworkInputScratchSize(*d.verifier_network));
  }
  // Every window or patch set the stacker writes must fit the buffer the networks read.
  if (WindowValues(*d.main_stacking, *d.frontend) > buffer ||
      (gating && WindowValues(*d.gating_stacking, *d.frontend) > buffer) ||
      (num_speakers > 0 && verifier &&
       WindowValues(*d.verifier_stacking, *d.frontend) > buffer) ||
      buffer > INT32_MAX - 3) {
    return FreeAndFail(recognizer);
  }
  s.frame_buffer_size = static_cast<int32_t>(buffer);
  if (gating) {
    s.gating_state = BuildDeepHotwordState(*d.gating_hotword, a);
    if (s.gating_state == nullptr) return FreeAndFail(recognizer);
    s.gating_network_state = BuildNetworkState(d.gating_stacking->request, *d.gating_network, a);
    if (s.gating_network_state == nullptr) return FreeAndFail(recognizer);
  }
  s.num_speakers = num_speakers;

  const bool no_layout = d.main_stacking->layout == nullptr &&
                         (d.gating_stacking == nullptr || d.gating_stacking->layout == nullptr) &&
                         (d.verifier_stacking == nullptr || d.verifier_stacking->layout == nullptr);
  if (static_cast<uint32_t>(s.frame_buffer_size) == s.frontend_state->features.capacity &&
      d.frontend->left_context == 0 && d.frontend->right_context == 0 && no_layout) {
    s.frame_buffer = s.frontend_state->features.data;
  } else if (ArenaAllocArrayOf(0, static_cast<size_t>(s.frame_buffer_size), 4, 16, &s.frame_buffer, a) !=
                 1 ||
             s.frame_buffer == nullptr) {
    return FreeAndFail(recognizer);
  }
  if (ArenaAllocArrayOf(0, static_cast<size_t>(num_speakers), 1, 16, &s.speakers, a) != 1) {
    return FreeAndFail(recognizer);
  }
  if (num_speakers > 0 && verifier) {
    const int32_t dimension = NetworkNumOutputs(*d.verifier_network);
    s.verifier_state = BuildDeepVerifierState(d.verifier, dimension, num_speakers, a);
    if (s.verifier_state == nullptr) return FreeAndFail(recognizer);
    s.verifier_network_state = BuildNetworkState(d.verifier_stacking->request, *d.verifier_network, a);
    if (s.verifier_network_state == nullptr) return FreeAndFail(recognizer);
    for (int32_t k = 0; k < num_speakers; ++k) {
      if (!NewSpeakerModel(d.verifier, s.verifier_state, &s.speakers[k], a)) return FreeAndFail(recognizer);
    }
  }
  ResetHotwordRecognizer(recognizer);
  return recognizer;
}

void FreeHotwordRecognizer(HotwordRecognizer* recognizer) {
  if (recognizer == nullptr) return;
  HotwordRecognizerState& s = recognizer->state;
  FreeNetworkState(s.main_network_state);
  FreeNetworkState(s.verifier_network_state);
  FreeNetworkState(s.gating_network_state);
  // The record lives in the arena it names: release a copy.
  Arena owner = recognizer->arena;
  ArenaRelease(&owner);
}

void ResetHotwordRecognizer(HotwordRecognizer* recognizer) {
  if (recognizer == nullptr) return;
  HotwordRecognizerState& s = recognizer->state;
  FrontendStateReset(s.frontend_state);
  std::fill_n(s.frame_buffer, (static_cast<size_t>(s.frame_buffer_size) + 3) / 4 * 4, 0);
  ResetDeepHotwordState(s.main_state);
  NetworkStateReset(s.main_network_state);
  s.last_detection_frame = -1;
  s.gating_fired = 0;
  s.gating_frame = -1;
  s.hold_remaining = 0;
  if (s.gating_state != nullptr) {
    ResetDeepHotwordState(s.gating_state);
    NetworkStateReset(s.gating_network_state);
  }
  if (s.verifier_state != nullptr) {
    ResetDeepVerifierState(s.verifier_state);
    NetworkStateReset(s.verifier_network_state);
  }
  s.enrollment_mode = 0;
}

void SetEnrollmentMode(HotwordRecognizer* recognizer, int32_t mode) {
  if (recognizer != nullptr) recognizer->state.enrollment_mode = mode;
}

void ProcessHotwordAudio(HotwordRecognizer* recognizer, const int16_t* samples, size_t count,
                         size_t* consumed, HotwordProcessResult* result) {
  HotwordRecognizerState* s = &recognizer->state;
  ProcessSamples(s, samples, count, consumed, result);
  const FrontendData& f = *DataOf(*s).frontend;
  const auto step_samples = static_cast<size_t>(SaturatedStepSamples(f));
  if (step_samples <= count && *consumed < step_samples) {
    const size_t more = std::min(count - *consumed, step_samples - *consumed);
    size_t taken = 0;
    HotwordProcessResult dropped;
    ProcessSamples(s, samples + *consumed, more, &taken, &dropped);
    *consumed += taken;
  }
}

}  // namespace voxlet
