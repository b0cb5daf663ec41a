// The streaming echo canceller: ties the aligner and the eraser into one stream. Until the
// alignment latches the mixed audio is delayed through a ring and passed through unchanged
// while the aligner looks at both streams; once latched, buffered and new audio goes to the
// eraser with the reference delayed by the estimated lag. With a precomputed alignment the
// aligner is skipped: that many mixed samples pass through and the stream latches.
//
// The state lives in the owner's arena; one thread at a time per state.
#ifndef SPEECH_ECHO_CANCELLER_ECHO_CANCELLER_H_
#define SPEECH_ECHO_CANCELLER_ECHO_CANCELLER_H_

#include <cstdint>

#include "speech/echo_canceller/aligner.h"
#include "speech/echo_canceller/echo_canceller_data.h"
#include "speech/echo_canceller/eraser.h"
#include "speech/frontend/ring_buffer.h"
#include "speech/runtime/arena.h"

namespace voxlet {

struct EchoCancellerState {
  AlignerState aligner_state;
  AlignerResult aligner_result;
  uint32_t aligner_mixed_samples_to_flush;  // seen by the aligner, still to enter mixed_buffer
  EraserState eraser_state;
  Int16RingBuffer reference_buffer;  // not mirrored; max_reference + history samples
  Int16RingBuffer mixed_buffer;      // the same capacity
  uint32_t mixed_samples_to_skip;    // precomputed_alignment, set at allocation only
};

EchoCancellerState* EchoCancellerStateAlloc(const EchoCancellerData* data, EchoCancellerState* destination,
                                            Arena* arena);
void EchoCancellerStateReset(EchoCancellerState* state);

// Takes what it can of both inputs (*reference_taken, *mixed_taken samples) and writes up to
// `capacity` output samples; returns the number written.
int32_t EchoCancellerProcess(const int16_t* reference, int32_t reference_count, const int16_t* mixed,
                             int32_t mixed_count, const EchoCancellerData* data, EchoCancellerState* state,
                             int32_t* reference_taken, int32_t* mixed_taken, int16_t* output, int32_t capacity);

// The eraser's pending output, then the raw samples left in mixed_buffer. The stream can
// continue afterwards.
int32_t EchoCancellerFlush(const EchoCancellerData* data, EchoCancellerState* state, int16_t* output,
                           int32_t capacity);

inline int32_t EchoCancellerIdealOutputSize(const EchoCancellerData* data) { return data->eraser_data.sample_step; }

// The correlation peak placed on the absolute sample counts of the two streams.
int32_t EchoCancellerAlignmentIndex(const EchoCancellerState* state, const AlignerResult* result);

}  // namespace voxlet

#endif  // SPEECH_ECHO_CANCELLER_ECHO_CANCELLER_H_
