// The derived data of the echo canceller: sizes in samples, the aligner's FFT sizes, the
// eraser's windows and FFT sizes and the LPC eraser's sub-band settings, computed once from
// an EchoCancellerConfig and the sample rate and read-only afterwards. Everything comes
// from the native object's arena. Callable from any thread on its own arena.
#ifndef SPEECH_ECHO_CANCELLER_ECHO_CANCELLER_DATA_H_
#define SPEECH_ECHO_CANCELLER_ECHO_CANCELLER_DATA_H_

#include <cstdint>

#include "speech/echo_canceller/echo_canceller_config.h"
#include "speech/frontend/frontend_data.h"
#include "speech/runtime/arena.h"

namespace voxlet {

struct EchoCancellerParams {
  uint32_t sample_rate;  // Hz
};

// The size record of a float FFT: it holds only the size.
struct FloatFftData {
  int32_t fft_size;
};

struct AlignerData {
  uint32_t min_reference_samples;
  uint32_t max_reference_samples;
  uint32_t min_mixed_samples;
  uint32_t max_mixed_samples;
  int32_t max_fft_shift;    // bit length of the largest FFT size F
  int32_t num_ffts;         // sizes F, F/2, ... down to the smallest one needed
  FftData* sample_fft_data;   // [num_ffts]
  FftData* inverse_fft_data;  // [num_ffts]
  int32_t latch_threshold;  // Q15
  uint32_t signal_step_samples;
  int32_t slide_reference_signal;
};

struct ForgettingFactorFloat {
  float forgetting_factor;
  float forgetting_factor_complement;
};

struct ForgettingFactorFixed {
  int16_t forgetting_factor;             // Q9
  int16_t forgetting_factor_complement;  // Q9, 512 minus the factor
};

struct CrossCorrelationData {
  int32_t max_lag;
  int32_t eraser_data_type;
  union {
    ForgettingFactorFloat floating;
    ForgettingFactorFixed fixed;
  } forgetting_factor;
};

struct SubbandEraserData {
  CrossCorrelationData cross_correlation_data;
  int16_t predictor_order;
  int32_t update_rate;
  int16_t threshold;  // Q15
  int16_t prediction_coefficient_history_frames;
  int32_t eraser_data_type;
  int32_t use_qr_factorization;  // always 0 for fixed point
};

struct LPCEraserData {
  int32_t window_size;
  float* window_float;    // [window_size] synthesis window, floating point only
  int16_t* window_fixed;  // [window_size] Q12 synthesis window, fixed point only
  SubbandEraserData subband_eraser_data;
  int32_t eraser_data_type;
};

// The FFT size records of the eraser: the float kind for floating point, the int16 kind
// for fixed point.
union EraserFftData {
  FloatFftData floating;
  FftData fixed;
};

struct EraserData {
  int32_t frequency_smoothing_iterations;
  int32_t window_size;  // 2 * sample_step
  int16_t* window;      // [window_size] Q12 analysis window
  int32_t sample_step;  // hop between frames
  EraserFftData fft_data;
  EraserFftData clean_ifft_data;
  int32_t eraser_type;
  union {
    LPCEraserData lpc;
  } additional_data;  // the LPC eraser's data when eraser_type is 1
  int32_t eraser_data_type;
};

struct EchoCancellerData {
  AlignerData aligner_data;
  EraserData eraser_data;
  uint32_t sample_buffer_history_samples;
  int32_t precomputed_alignment;
  int32_t fixed_input_output;
};

// (ms * sample_rate) / 1000 in unsigned 32-bit arithmetic: the product wraps.
inline uint32_t MsToSamples(int32_t ms, uint32_t sample_rate) {
  return static_cast<uint32_t>(static_cast<uint32_t>(ms) * sample_rate) / 1000u;
}

// The eraser's half window: round(sample_rate * support_ms * 0.5 / 1000), the product in
// 32-bit integer arithmetic.
int32_t EraserHalfWindow(uint32_t sample_rate, int32_t support_ms);

// Each returns the data (taken from the arena when `destination` is null), or null after a
// log line. A sample rate of 0 or a signal step of 0 ms or less abort: callers check both
// first (EchoCancellerConfigFits).
EchoCancellerData* EchoCancellerDataAlloc(const EchoCancellerParams& params,
                                          const EchoCancellerConfig* config,
                                          EchoCancellerData* destination, Arena* arena);
AlignerData* AlignerDataAlloc(const EchoCancellerParams& params, const AlignerConfig* config,
                              AlignerData* destination, Arena* arena);
EraserData* EraserDataAlloc(const EchoCancellerParams& params, const EraserConfig* config,
                            EraserData* destination, Arena* arena);
SubbandEraserData* SubbandEraserDataAlloc(const SubbandEraserConfig* config, int32_t sample_step,
                                          uint32_t sample_rate, int32_t data_type,
                                          SubbandEraserData* destination, Arena* arena);

// The bounds a configuration from outside must keep before the data is derived: a sample
// rate of at least 1, every ms-to-samples product within 32 bits, an aligner window of at
// least one sample with its minimum at most its maximum and FFT sizes up to 2^20, a signal
// step of at least one sample, a half window of at least 2 samples, max_lag >= 0,
// predictor_order in 1..max_lag + 1 and 1..32767 coefficient history frames. False after a
// voxlet line naming the field.
bool EchoCancellerConfigFits(const EchoCancellerConfig& config, int64_t sample_rate);

}  // namespace voxlet

#endif  // SPEECH_ECHO_CANCELLER_ECHO_CANCELLER_DATA_H_
