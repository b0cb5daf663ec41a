// The echo canceller's aligner: estimates by how many samples the echo in the mixed signal
// lags the reference. Each stream is reduced to one bit per sample (rose or fell); at
// regular steps the two bit windows are cross-correlated with an int16 FFT, and a peak
// clearly inside the lag range that is strong enough latches the alignment. A window whose
// bits hardly change (constant input, digital silence) holds no timing and latches nothing.
// The stream layer stops calling it once latched.
//
// The state lives in the owner's arena; one thread at a time per state.
#ifndef SPEECH_ECHO_CANCELLER_ALIGNER_H_
#define SPEECH_ECHO_CANCELLER_ALIGNER_H_

#include <cstdint>

#include "speech/echo_canceller/echo_canceller_data.h"
#include "speech/frontend/fft_int16.h"
#include "speech/runtime/arena.h"

namespace voxlet {

struct CircularBitBuffer {
  uint32_t capacity;
  uint32_t* buffer;  // [capacity], one bit per element as 0 or 1
  uint32_t write;
  int32_t wrapped;
};

struct AlignerState {
  CircularBitBuffer reference_bit_buffer;  // capacity max_reference_samples
  CircularBitBuffer mixed_bit_buffer;      // capacity max_mixed_samples
  int16_t prev_reference_sample;
  int16_t prev_mixed_sample;
  uint64_t reference_count;
  uint64_t mixed_count;
  int32_t num_ffts;
  FftState* reference_fft_state;  // [num_ffts], state i of size F >> i
  FftState* mixed_fft_state;      // [num_ffts]
  FftState* inverse_fft_state;    // [num_ffts]
  int32_t latched;
  uint32_t num_reference_samples_needed_for_next_step;
  uint32_t num_mixed_samples_needed_for_next_step;
};

struct AlignerResult {
  int32_t latched;
  int32_t estimated_lag;           // -1 before the first attempt
  int32_t confidence;              // Q15
  int32_t peak_correlation_index;  // -1 after an attempt without a valid peak
};

// The result before any attempt.
inline AlignerResult InitialAlignerResult() { return AlignerResult{0, -1, 0, 0}; }

AlignerState* AlignerStateAlloc(const AlignerData* data, AlignerState* destination, Arena* arena);
// Clears bits, previous samples, counts, FFT work arrays and the latch; leaves the needs.
void AlignerStateReset(AlignerState* state);

// Takes in as many samples of each stream as the next attempt still needs (*reference_taken,
// *mixed_taken) and runs an attempt once both needs are met. 1 when an attempt ran, else 0.
// After latching it logs "Can't align after latching." and takes nothing.
int32_t AlignerProcess(const int16_t* reference, int32_t reference_count, const int16_t* mixed,
                       int32_t mixed_count, const AlignerData* data, AlignerState* state,
                       AlignerResult* result, int32_t* reference_taken, int32_t* mixed_taken);

}  // namespace voxlet

#endif  // SPEECH_ECHO_CANCELLER_ALIGNER_H_
