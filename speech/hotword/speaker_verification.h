// Speaker verification of the hotword recognizer: the verifier's configuration and derived
// data, the per-recognizer state and result, and the speaker models that travel to and
// from Java as MicroData records (the only records the library writes).
//
// The structures are read by the d-vector routines (speech/math/dvector.h). A recognizer
// owns its state and speaker slots and uses them from one thread at a time; the verifier
// data is shared read-only between recognizers of one model.
#ifndef SPEECH_HOTWORD_SPEAKER_VERIFICATION_H_
#define SPEECH_HOTWORD_SPEAKER_VERIFICATION_H_

#include <cstddef>
#include <cstdint>

#include "speech/data/struct_reader.h"
#include "speech/runtime/arena.h"
#include "speech/runtime/write_buffer.h"

namespace voxlet {

struct ConfidenceIntervalConfig {
  int32_t label;
  float left_boundary_inclusive;
  float right_boundary_exclusive;
};

struct DeepVerifierConfig {
  int64_t id;
  float threshold;
  int32_t dvector_type;  // 0 mean, 1 maximum, 2 last frame
  int32_t OBSOLETE_rewind_frames;
  int32_t OBSOLETE_unstacked_rewind_frames;
  float adaptation_threshold;
  float authentication_threshold;
  uint8_t max_voice_unlock_impostor_attempts;
  int32_t num_intervals;
  ConfidenceIntervalConfig* intervals;
};

// Bounds in Q8 (256 = 1.0).
struct ConfidenceIntervalData {
  int32_t label;
  uint16_t left_boundary_inclusive;
  uint16_t right_boundary_exclusive;
};

struct DeepVerifierData {
  int64_t verifier_id;
  uint16_t threshold;  // Q8
  int32_t dvector_type;
  uint16_t adaptation_threshold;      // Q8
  uint16_t authentication_threshold;  // Q8
  uint8_t max_voice_unlock_impostor_attempts;
  int32_t num_intervals;
  ConfidenceIntervalData* intervals;
};

struct ConfidenceIntervalFired {
  int32_t label;
  int32_t fired;
  float left_boundary_inclusive;
  float right_boundary_exclusive;
};

struct DeepVerifierResult {
  int32_t best_speaker;  // -1 when none
  int32_t speaker_detected;
  int32_t should_adapt;
  int32_t authenticated;
  float* speaker_scores;  // [num_speakers]
  int32_t num_speakers;
  int32_t num_intervals;
  ConfidenceIntervalFired* interval_fired;  // [num_intervals]
  float threshold;
  float adaptation_threshold;
  float authentication_threshold;
};

struct DeepVerifierState {
  int32_t speakers_size;
  int32_t activations_dimension;
  int16_t* activations_sum;          // [activations_dimension rounded up to 8]
  int32_t num_frames;
  int8_t* activations_work_buffer;   // the d-vector, [activations_dimension rounded up to 8]
  DeepVerifierResult verifier_result;
};

// One speaker, as stored in a slot and on the wire (a versioned record of six fields).
struct DeepVerifierSpeakerModel {
  int64_t verifier_id;
  uint16_t magnitude;  // rounded Euclidean norm of activations
  int32_t train_count;  // 0: untrained
  int32_t activations_size;
  int8_t* activations;  // [activations_size rounded up to 8], 8-byte aligned
  int32_t dvector_type;
};

extern const StructSchema kConfidenceIntervalConfigSchema;
extern const StructSchema kDeepVerifierConfigSchema;
extern const StructSchema kDeepVerifierSpeakerModelSchema;

// The verifier's configuration as read from a hotword model (destination from the arena when
// null); logs under "DeepVerifierConfig" on a failure.
inline DeepVerifierConfig* ReadDeepVerifierConfig(ReadBuffer* input,
                                                  DeepVerifierConfig* destination, int* success,
                                                  Arena* arena) {
  return ReadStructAs(kDeepVerifierConfigSchema, input, destination, success, arena);
}

// A float in Q8 (256 = 1.0): truncated toward zero through uint32 (negatives give 0), the low
// 16 bits kept.
uint16_t FloatToQ8(float value);

// The verifier's derived data from the arena: thresholds and interval bounds in Q8. Null
// when an allocation fails or `dvector_type` is not 0, 1 or 2 (logged as
// "Invalid dvector type: %d\n"), since no accumulation exists for other types.
DeepVerifierData* BuildDeepVerifierData(const DeepVerifierConfig& config, Arena* arena);

// Bytes of a serialized speaker model of n activations written at position p.
size_t SerializedSpeakerModelSize(int32_t activations_size, size_t position);

// The speaker model's record; 1, or 0 when the buffer is too small or the model is null.
int WriteSpeakerModel(const DeepVerifierSpeakerModel* model, WriteBuffer* buffer);

}  // namespace voxlet

#endif  // SPEECH_HOTWORD_SPEAKER_VERIFICATION_H_
