// The speaker operations of a hotword recognizer whose model has a verifier: scoring the
// voice of the last detection against the speaker slots, enrolment by adaptation, and the
// speaker models that travel to and from Java as MicroData records. A slot index outside
// 0 .. num_speakers - 1 returns 1 and changes nothing. One thread at a time per recognizer.
#ifndef SPEECH_HOTWORD_SPEAKER_VERIFIER_H_
#define SPEECH_HOTWORD_SPEAKER_VERIFIER_H_

#include <cstddef>
#include <cstdint>

#include "speech/hotword/hotword_data.h"
#include "speech/hotword/hotword_recognizer.h"

namespace voxlet {

inline constexpr int kSpeakerOk = 0;
inline constexpr int kSpeakerBadSlot = 1;
inline constexpr int kSpeakerRejected = 2;
inline constexpr int kSpeakerWriteFailed = 3;

// Pools the verifier's outputs over its windows (the stacker's snapshot stepped back by
// `back_frames` feature frames) and, with speaker slots, scores them and points
// result->speaker_result at the verifier's result. Nothing happens without a verifier state.
void RunVerifier(HotwordRecognizerState* state, HotwordProcessResult* result, int32_t back_frames);

// 0 loaded; 2 rejected (malformed, another verifier or d-vector type, another activation
// count, or no verifier), the slot unchanged.
int LoadSpeakerModel(HotwordRecognizer* recognizer, int32_t slot, const uint8_t* bytes, size_t size);
// 0 written; 3 when the buffer is too small.
int ExtractSpeakerModel(HotwordRecognizer* recognizer, int32_t slot, uint8_t* buffer, size_t size);
// 0; the slot becomes untrained.
int ClearSpeakerModel(HotwordRecognizer* recognizer, int32_t slot);
// 0; folds the d-vector of the last processed step into the slot and writes the model score
// 1 - 1 / (train_count + 1). 1 without a verifier state.
int AdaptSpeakerModel(HotwordRecognizer* recognizer, int32_t slot, float* score);

// 1 when `bytes` parse as a speaker model of this model's verifier (its id, d-vector type and
// output count), else 0. Nothing is copied.
int IsSpeakerModelCompatible(const LoadedHotwordData* loaded, const uint8_t* bytes, size_t size);

}  // namespace voxlet

#endif  // SPEECH_HOTWORD_SPEAKER_VERIFIER_H_
