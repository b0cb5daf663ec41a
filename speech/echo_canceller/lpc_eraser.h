// The LPC eraser's per-bin machinery: every frequency bin predicts the mixed STFT
// coefficient from the current and past reference coefficients with coefficients solved
// from exponentially forgotten auto- and cross-correlations (floating point, or block
// floating point with one exponent per lag), re-solved every update_rate updates and used
// through a delay line of solves. The frame-level rules (LPCEraserFloat, LPCEraserFixed)
// live with the frame pipeline in eraser.h.
//
// The states live in the owner's arena; one thread at a time per state.
#ifndef SPEECH_ECHO_CANCELLER_LPC_ERASER_H_
#define SPEECH_ECHO_CANCELLER_LPC_ERASER_H_

#include <cstdint>

#include "speech/echo_canceller/echo_canceller_data.h"
#include "speech/echo_canceller/linear_solvers.h"
#include "speech/runtime/arena.h"

namespace voxlet {

struct CrossCorrelationState {
  ComplexFloat* past_value_conjugate_float;  // [dimension], float only
  ComplexInt32* past_value_conjugate_fixed;  // [dimension], fixed only
  int32_t past_value_conjugate_head;
  ComplexFloat* cross_correlation_float;     // [dimension] lags 0..dimension-1, float only
  ComplexInt32* cross_correlation_fixed;     // [dimension] mantissas, fixed only
  int8_t* cross_correlation_fixed_shift;     // [dimension] exponent of each lag, fixed only
  int32_t dimension;                         // max_lag + 1
  int32_t eraser_data_type;
};

struct SubbandEraserFloatState {
  ComplexFloat* past_reference_stft_coefficients;        // [order]
  ComplexFloat* prediction_coefficient_history_buffer;   // [frames * order]
  ComplexFloat** prediction_coefficient_history;         // [frames] rows into the buffer
  int16_t predictor_order;
  int16_t prediction_coefficient_history_frames;
  int16_t prediction_coefficient_history_head;
};

struct SubbandEraserFixedState {
  ComplexInt32* past_reference_stft_coefficients;   // [order]
  ComplexInt32* prediction_coefficient_conjugates;  // [order] mantissas
  int8_t prediction_coefficient_conjugates_shift;   // their common exponent
  int16_t predictor_order;
};

struct SubbandEraserState {
  CrossCorrelationState auto_correlation_state;
  CrossCorrelationState cross_correlation_state;
  int32_t update_counter;  // 1 after reset
  int16_t past_reference_stft_coefficients_head;
  union {
    SubbandEraserFloatState floating;
    SubbandEraserFixedState fixed;
  } additional_state;
  int32_t eraser_data_type;
};

struct LPCEraserState {
  int32_t subband_eraser_states_size;  // window_size / 2
  SubbandEraserState* subband_eraser_states;
  int16_t reference_fft_input_scale_bits;
  int16_t mixed_fft_input_scale_bits;
  LinearSolverState linear_solver_state;  // shared by all bins
};

// Null when the arena has no room, for an unknown data type, or for a predictor order
// outside 1..max_lag + 1 (the solvers read that many correlation lags).
SubbandEraserState* SubbandEraserStateAlloc(const SubbandEraserData* data,
                                            SubbandEraserState* destination, Arena* arena);
void SubbandEraserStateReset(SubbandEraserState* state);

// The LPC part of the eraser state for `data` (window_size / 2 bins); 0 on failure.
int LPCEraserStateAlloc(const LPCEraserData* data, LPCEraserState* state, Arena* arena);
void LPCEraserStateReset(LPCEraserState* state);

void SubbandEraserFloatStep(ComplexFloat* out, ComplexFloat reference, ComplexFloat mixed,
                            const SubbandEraserData* data, SubbandEraserState* state,
                            LinearSolverState* solver);
void SubbandEraserFixedStep(ComplexInt32* out, ComplexInt32 reference, ComplexInt32 mixed,
                            const SubbandEraserData* data, SubbandEraserState* state);

// One update with x and y: stores conj(y) and lets every lag j forget and take x·conj(y)
// from j updates ago.
void CrossCorrelationUpdateFloat(ComplexFloat x, ComplexFloat y, CrossCorrelationState* state,
                                 const SubbandEraserData* data);
void CrossCorrelationUpdateFixed(ComplexInt32 x, ComplexInt32 y, CrossCorrelationState* state,
                                 const SubbandEraserData* data);
// Brings every lag to the largest exponent (negative exponents first become 0).
void CrossCorrelationAlignExponents(CrossCorrelationState* state);

// The block normalisation of one fixed-point frame: shifts `values` left so that the
// largest magnitude just fits 15 bits and returns the shift (15 for an all-zero frame).
int16_t NormalizeFixedFrame(int16_t* values, int32_t count);

}  // namespace voxlet

#endif  // SPEECH_ECHO_CANCELLER_LPC_ERASER_H_
