// The records of a hotword model as read from its MicroData bytes: the root with its marker
// and version, the model configuration (front end, detectors, verifier, stacking), and the
// per-phrase and per-target detector settings. In-place arrays point into the model bytes,
// which must outlive the records; nested arrays come from the caller's arena. The root and
// the model configuration read without log lines; the detector records log on a failure.
// Stateless; callable from any thread on its own buffers and arena.
#ifndef SPEECH_HOTWORD_HOTWORD_CONFIG_H_
#define SPEECH_HOTWORD_HOTWORD_CONFIG_H_

#include <cstdint>

#include "speech/data/struct_reader.h"
#include "speech/frontend/frontend_config.h"
#include "speech/hotword/speaker_verification.h"
#include "speech/network/network_records.h"
#include "speech/runtime/arena.h"

namespace voxlet {

inline constexpr uint16_t kHotwordModelMarker = 29555;
inline constexpr uint16_t kHotwordModelVersion = 6;

// One hotword phrase.
struct HotwordConfig {
  float threshold;
  int16_t num_targets;
  const int16_t* target_ids;  // num_targets, in the model bytes
  const uint8_t* phrase;      // phrase_size bytes, in the model bytes, not terminated
  float lower_threshold;       // -1.0: the threshold
  float enrollment_threshold;  // -1.0: the threshold
  int16_t score_target_id;     // -1: none
  int32_t phrase_size;
};

// One network output that the detector smooths.
struct TargetConfig {
  int16_t smoothing_window_size;  // feature frames
  float threshold;
};

// One detector.
struct DeepHotwordConfig {
  int32_t num_hotwords;
  int32_t num_targets;
  HotwordConfig* hotwords;  // num_hotwords, from the arena
  TargetConfig* targets;    // num_targets, from the arena
  int32_t sliding_window_size;  // feature frames
};

struct HotwordModelConfig {
  int32_t reserved_1;
  FrontendConfig frontend_config;
  DeepHotwordConfig hotword_config;
  DeepVerifierConfig* verifier_config;        // null when absent
  DeepHotwordConfig* gating_hotword_config;   // null when absent
  int32_t extra_frames;       // feature frames kept beyond one stacked window
  int32_t gating_hold_steps;  // steps the main detector runs on after gating stops firing
  int32_t reserved_8;
  int32_t reserved_9;
  StackingConfig* main_stacking;      // null when absent
  StackingConfig* verifier_stacking;  // null when absent
  StackingConfig* gating_stacking;    // null when absent
};

// The root of a model's bytes.
struct HotwordModel {
  HotwordModelConfig config;
  NetworkDescriptorConfig* main_network;
  NetworkDescriptorConfig* gating_network;
  NetworkDescriptorConfig* verifier_network;
  int32_t model_format;  // 0: the legacy adjustments apply
  uint16_t model_id_size;
  const uint8_t* model_id;  // model_id_size bytes in the model bytes, or null
};

extern const StructSchema kHotwordConfigSchema;
extern const StructSchema kTargetConfigSchema;
extern const StructSchema kDeepHotwordConfigSchema;
extern const StructSchema kHotwordModelConfigSchema;
extern const StructSchema kHotwordModelSchema;

// The root reader: a null destination is taken from the arena. Returns the model and sets
// *success to 1, or returns null and sets it to 0.
inline HotwordModel* ReadHotwordModel(ReadBuffer* input, HotwordModel* destination,
                                      int* success, Arena* arena) {
  return ReadStructAs(kHotwordModelSchema, input, destination, success, arena);
}
inline DeepHotwordConfig* ReadDeepHotwordConfig(ReadBuffer* input,
                                                DeepHotwordConfig* destination, int* success,
                                                Arena* arena) {
  return ReadStructAs(kDeepHotwordConfigSchema, input, destination, success, arena);
}

}  // namespace voxlet

#endif  // SPEECH_HOTWORD_HOTWORD_CONFIG_H_
