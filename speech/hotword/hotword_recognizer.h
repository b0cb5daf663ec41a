// The hotword recognizer: one audio stream's detector over a loaded hotword model. It feeds
// 16-bit mono PCM to its own front end, runs the main network on each stacked window,
// smooths every network output, searches a sliding window for the best ordered sequence of
// target peaks per phrase and decides, in Q15 fixed point, whether each phrase fired, with
// what score and when. An optional gating detector keeps the main detector asleep until it
// fires; the main detector then catches up over the kept feature frames.
//
// A recognizer reads its LoadedHotwordData, which must outlive it, and is used from one thread
// at a time; recognizers over one model may run on different threads. Processing never
// allocates.
#ifndef SPEECH_HOTWORD_HOTWORD_RECOGNIZER_H_
#define SPEECH_HOTWORD_HOTWORD_RECOGNIZER_H_

#include <cstddef>
#include <cstdint>

#include "speech/frontend/frontend_state.h"
#include "speech/hotword/hotword_data.h"
#include "speech/hotword/speaker_verification.h"
#include "speech/network/network_step.h"
#include "speech/runtime/arena.h"

namespace voxlet {

struct TargetState {
  int32_t smoothed_posteriors_size;  // sliding_window_size
  uint16_t* smoothed_posteriors;
  int32_t raw_posteriors_size;  // the target's smoothing_window_size
  uint16_t* raw_posteriors;
  int16_t raw_posterior_i;  // next write position
  int64_t raw_posteriors_sum;
  int32_t raw_posteriors_count;  // values stored since the last reset, at most the ring's size
};

struct ResultDetails {
  int32_t frame_firing_indices_size;
  int64_t* frame_firing_indices;  // per target of the phrase: the frame of its chosen peak
};

struct DeepHotwordResult {
  int32_t fired;
  int32_t low_confidence;
  int32_t int_score;  // Q15
  int64_t start_time_ms;
  int64_t end_time_ms;
  ResultDetails* result_details;
  int32_t end_hint;  // the score has passed its peak
  float hotword_power;
  float background_power;
  const uint8_t* phrase;  // the phrase bytes of the model's HotwordData, not terminated
  int32_t phrase_length;
};

struct DeepHotwordState {
  int32_t num_hotwords;
  int32_t num_targets;
  int32_t frames_in_buffer;
  int32_t smoothed_posteriors_i;
  TargetState* targets;
  int32_t best_scores_size;
  uint16_t* best_scores;
  int32_t best_indices_size;
  uint16_t* best_indices;
  DeepHotwordResult* hotword_results;
  int32_t* start_offsets;
  uint16_t* prev_int_scores;
  int32_t enrollment_mode;
};

struct HotwordRecognizerState {
  const HotwordRecognizerData* data;
  FrontendState* frontend_state;
  int32_t frame_buffer_size;
  int16_t* frame_buffer;  // own storage, or the front end's feature ring
  DeepHotwordState* main_state;
  NetworkState* main_network_state;
  int64_t last_detection_frame;  // -1: none since the last reset
  int32_t gating_fired;
  int64_t gating_frame;
  int32_t hold_remaining;
  DeepHotwordState* gating_state;
  NetworkState* gating_network_state;
  DeepVerifierState* verifier_state;
  NetworkState* verifier_network_state;
  int32_t num_speakers;
  DeepVerifierSpeakerModel* speakers;  // num_speakers live models, one per slot
  int32_t enrollment_mode;
};

struct HotwordRecognizer {
  HotwordRecognizerState state;
  Arena arena;  // owns every block of the recognizer, this record included
};

struct HotwordProcessResult {
  int32_t speech_detected;  // always 1
  int32_t hotword_detected;
  DeepHotwordResult* results;  // the main detector's, or null when no step ran
  int32_t num_results;
  DeepVerifierResult* speaker_result;  // null without speakers
};

// A recognizer of `num_speakers` speaker slots over `loaded`; null on any failure. With a
// verifier and num_speakers > 0 every slot starts untrained.
HotwordRecognizer* CreateHotwordRecognizer(const LoadedHotwordData* loaded, int32_t num_speakers);
// Frees the network states and the arena. Null does nothing.
void FreeHotwordRecognizer(HotwordRecognizer* recognizer);
// Starts a new stream and ends enrolment mode; speaker models stay.
void ResetHotwordRecognizer(HotwordRecognizer* recognizer);
void SetEnrollmentMode(HotwordRecognizer* recognizer, int32_t mode);
// Processes up to `count` samples; *consumed receives the samples taken. `result` and what
// it points to stay valid until the next call on the recognizer.
void ProcessHotwordAudio(HotwordRecognizer* recognizer, const int16_t* samples, size_t count,
                         size_t* consumed, HotwordProcessResult* result);

// The detector's state for `data`, from the arena, reset; null on an allocation failure.
DeepHotwordState* BuildDeepHotwordState(const DeepHotwordData& data, Arena* arena);
void ResetDeepHotwordState(DeepHotwordState* state);
// One posterior step of a detector at frame `now`: smoothing, the sequence search and the
// per-phrase decision. 1 when a phrase fired. `results` and `num_results` of `out` are set
// to the detector's.
int DeepHotwordStep(const int16_t* posteriors, int64_t now, const DeepHotwordData& data,
                    DeepHotwordState* state, HotwordProcessResult* out);

}  // namespace voxlet

#endif  // SPEECH_HOTWORD_HOTWORD_RECOGNIZER_H_
