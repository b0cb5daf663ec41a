// The d-vector routines of speaker verification: pooling per-frame verifier outputs into an
// int8 d-vector, folding a d-vector into a speaker model, and scoring a d-vector against
// speaker models by cosine similarity in Q8. All integer arithmetic, so results repeat bit
// for bit. Work on the caller's structures; one thread at a time per state.
#ifndef SPEECH_MATH_DVECTOR_H_
#define SPEECH_MATH_DVECTOR_H_

#include <cstdint>

#include "speech/hotword/speaker_verification.h"
#include "speech/runtime/arena.h"

namespace voxlet {

// Pools one frame's outputs by the data's dvector_type (0 sum, 1 maximum, 2 last) and
// counts the frame. A type outside 0..2 logs "Invalid dvector type" and pools nothing.
void DVectorAccumulate(const int16_t* outputs, const DeepVerifierData* data,
                       DeepVerifierState* state);

// The state's d-vector from the pooled sums (type 0: mean, truncated; 1 and 2: low 8 bits).
int8_t* DVectorFinalize(int32_t dvector_type, DeepVerifierState* state);

// Folds the d-vector into `model` (a running mean of the utterances) and writes the model
// score 1 - 1 / (train_count + 1).
void SpeakerModelUpdate(const DeepVerifierData* data, DeepVerifierState* state,
                        DeepVerifierSpeakerModel* model, float* score);

// Scores the d-vector against each slot's model and fills the state's result.
void SpeakerScore(const DeepVerifierData* data, const DeepVerifierSpeakerModel* models,
                  DeepVerifierState* state);

// The verifier state of a recognizer with `num_speakers` slots over a network of `dimension`
// outputs, taken from the owner's arena (element counts padded to 8) and reset; null when
// an allocation fails or a count is negative.
DeepVerifierState* BuildDeepVerifierState(const DeepVerifierData* data, int32_t dimension,
                                          int32_t num_speakers, Arena* arena);
// An untrained slot of the state's verifier: its id and pooling type, activations_dimension
// activations (padded to 8), all 0. False when the activations cannot be allocated.
bool NewSpeakerModel(const DeepVerifierData* data, const DeepVerifierState* state,
                     DeepVerifierSpeakerModel* model, Arena* arena);
// Resets.
void ResetSpeakerModel(DeepVerifierSpeakerModel* model);
void ResetDeepVerifierState(DeepVerifierState* state);

}  // namespace voxlet

#endif  // SPEECH_MATH_DVECTOR_H_
