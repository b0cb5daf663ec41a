// The eraser's frame pipeline and the original eraser. Time-aligned reference and mixed
// samples are cut into overlapping frames of window_size samples (hop sample_step), both
// windowed and transformed; an erasing rule turns the two spectra into a clean spectrum,
// which is transformed back and overlap-added into an int16 output buffer. The original
// eraser estimates each bin's echo path from the current frame alone (smoothed cross
// spectrum over smoothed reference power) and subtracts the predicted echo; the LPC eraser
// (lpc_eraser.h) predicts each bin from past reference frames. Both exist in a float and a
// fixed-point form.
//
// The state lives in the owner's arena; one thread at a time per state.
#ifndef SPEECH_ECHO_CANCELLER_ERASER_H_
#define SPEECH_ECHO_CANCELLER_ERASER_H_

#include <cstdint>

#include "speech/echo_canceller/echo_canceller_data.h"
#include "speech/echo_canceller/float_fft.h"
#include "speech/echo_canceller/linear_solvers.h"
#include "speech/echo_canceller/lpc_eraser.h"
#include "speech/frontend/fft_int16.h"
#include "speech/frontend/ring_buffer.h"
#include "speech/runtime/arena.h"

namespace voxlet {

struct OriginalEraserState {
  int32_t frame_size;
  int32_t eraser_data_type;
  float* reference_frame_squared_float;                 // [frame_size], float only
  ComplexFloat* reference_times_mixed_frame_float;      // [frame_size], float only
  int32_t* reference_frame_squared_fixed;               // [frame_size], fixed only
  ComplexInt32* reference_times_mixed_frame_fixed;      // [frame_size], fixed only
  // Fixed point: the left shift that block-normalised the mixed frame before its FFT, undone
  // when the clean spectrum is formed.
  int16_t mixed_fft_input_scale_bits;
};

// The FFT states of one data type.
struct EraserFloatFfts {
  FloatFftState reference;
  FloatFftState mixed;
  FloatInverseFftState clean;
};
struct EraserFixedFfts {
  FftState reference;
  FftState mixed;
  FftState clean;
};

struct EraserState {
  Int16RingBuffer reference_sample_buffer;  // mirrored, capacity window_size
  Int16RingBuffer mixed_sample_buffer;      // mirrored, moves in lockstep with the reference
  int16_t* clean_sample_buffer;             // [window_size] overlap-add output
  int32_t clean_sample_buffer_used;
  union {
    EraserFloatFfts floating;
    EraserFixedFfts fixed;
  } ffts;  // reference_fft_state, mixed_fft_state and clean_ifft_state of the data type
  int32_t frame_size;  // bins erased: window_size / 2
  int32_t initial_samples_written;
  int32_t window_size;
  int16_t* fft_input_fixed_scratch;  // [window_size], float only
  int32_t eraser_type;
  union {
    OriginalEraserState original;  // eraser_type 0
    LPCEraserState lpc;            // eraser_type 1
  } additional_state;
  int32_t eraser_data_type;
  ComplexInt32* raw_erased_coefficients;  // [frame_size], fixed only
  int16_t raw_erased_coefficients_scale_bits;
};

// Null when the arena has no room, for an unknown data or eraser type, for fewer than 2
// bins (after the check's log line) and for an LPC predictor order outside 1..max_lag + 1.
EraserState* EraserStateAlloc(const EraserData* data, EraserState* destination, Arena* arena);
void EraserStateReset(EraserState* state);

// Takes up to `count` time-aligned pairs (a null reference stands for zeros), processes at
// most one frame and writes up to `capacity` output samples. Returns the number written;
// *taken is the number of pairs consumed. Call again until neither happens.
int32_t EraserProcess(const int16_t* reference, const int16_t* mixed, int32_t count,
                      const EraserData* data, EraserState* state, int16_t* output,
                      int32_t capacity, int32_t* taken);

// Writes what is pending: the clean buffer (with the rising window applied to the
// unprocessed mixed audio when `with_window`), then with `with_raw` the unprocessed mixed
// samples unchanged. Returns the number written; the state stays usable.
int32_t EraserFlush(bool with_window, bool with_raw, const EraserData* data, EraserState* state,
                    int16_t* output, int32_t capacity);

void OriginalEraserFloat(const EraserData* data, EraserState* state);
void OriginalEraserFixed(const EraserData* data, EraserState* state);
void LPCEraserFloat(const EraserData* data, EraserState* state);
void LPCEraserFixed(const EraserData* data, EraserState* state);

}  // namespace voxlet

#endif  // SPEECH_ECHO_CANCELLER_ERASER_H_
