// The derived data of the audio front end: everything processing needs, computed once from
// a FrontendConfig and the sample rate (frame sizes, FFT size, the Q12 window, pre-emphasis,
// the mel filterbank's layout and weights, the fixed-point constants of noise subtraction,
// gain control and PCAN, and the PCAN gain table). Lives in the owner's arena and is
// read-only after FrontendDataAlloc, so several streams may read one.
#ifndef SPEECH_FRONTEND_FRONTEND_DATA_H_
#define SPEECH_FRONTEND_FRONTEND_DATA_H_

#include <cstdint>

#include "speech/frontend/frontend_config.h"
#include "speech/runtime/arena.h"

namespace voxlet {

// The FFT description: its size only (the work arrays belong to the state).
struct FftData {
  int32_t fft_size;
  int32_t work_size;
  int16_t* work;
  int32_t work2_size;
  int16_t* work2;
};

struct FilterbankData {
  int32_t channels;
  int32_t bands;  // channels + 1
  int16_t* frequency_starts;
  int16_t* weight_starts;
  int16_t* widths;
  int32_t num_weights;
  int16_t* weights;    // Q12, falling halves
  int16_t* unweights;  // Q12, rising halves
  int32_t start_index;
  int32_t end_index;
};

struct SpectralSubtractionData {
  uint32_t smoothing;  // Q14
  uint32_t one_minus_smoothing;
  uint32_t min_signal_remaining;
  int32_t clamping;
  uint16_t smoothing_bits;  // 65535 switches noise subtraction off
  uint32_t alternate_smoothing;
  uint32_t alternate_one_minus_smoothing;
};

struct AutoGainControlData {
  uint32_t samples_per_100ms;
  uint32_t max_signal_gain;  // Q9
  uint32_t max_noise_gain;   // Q9
  uint16_t max_snr;
  int32_t enabled;
  uint32_t buffer_samples;
  uint32_t ramp_samples;
};

struct PcanAutoGainControlData {
  int32_t mode;
  float strength;
  float offset;
  int32_t lut_size;
  int16_t* lut;
  int32_t snr_shift;
};

struct FrontendData {
  int32_t frame_size;
  int32_t frame_step;
  FftData fft;
  int32_t left_context;
  int32_t right_context;
  int32_t stacker_step;
  int32_t stacked_size;
  int16_t* window;  // Q12, frame_size entries
  int16_t preemphasis;
  int16_t one_minus_preemphasis;
  FilterbankData filterbank;
  int32_t output_scale;
  int32_t correction_shift;
  int32_t use_sqrt_correction_scale;
  SpectralSubtractionData spectral_subtraction;
  AutoGainControlData auto_gain_control;
  int32_t frame_step_ms;
  int32_t auto_scale_fft_input;
  PcanAutoGainControlData pcan;
  int32_t apply_log;
};

inline constexpr uint16_t kNoiseSubtractionOff = 65535;

// Samples per stacked step, frame_step x stacker_step, computed in 64 bits (both come from
// the model) and clamped to [0, INT32_MAX].
inline int32_t SaturatedStepSamples(const FrontendData& data) {
  const int64_t samples = static_cast<int64_t>(data.frame_step) * data.stacker_step;
  return samples < 0 ? 0 : samples > INT32_MAX ? INT32_MAX : static_cast<int32_t>(samples);
}

// Builds the data (from the arena when `data` is null). Negative contexts take the
// config's. Null on any failure: allocation, a configuration that the front end cannot run
// (logged), or a filterbank beyond the spectrum.
FrontendData* FrontendDataAlloc(const FrontendConfig* config, int32_t sample_rate,
                                int32_t left_context, int32_t right_context, FrontendData* data,
                                Arena* arena);

inline constexpr int kWindowFloat = 0;
inline constexpr int kWindowQ12 = 1;

// A Hann window of `length` values: kind 1 as Q12 int16 into `out`, kind 0 as float.
void FillHannWindow(int32_t length, int kind, void* out, bool use_sqrt);

struct PcanGainParams {
  float strength;
  float offset;
  int32_t input_bits;
  int32_t gain_bits;
};

// The PCAN gain of a noise estimate x: 2^gain_bits * (offset + x / 2^input_bits)^-strength,
// rounded, at most 32767.
int32_t PcanGainLookup(uint32_t x, const void* params);

// mel(f) = 1127 ln(1 + f / 700), narrowed to float.
float MelScale(float frequency);

}  // namespace voxlet

#endif  // SPEECH_FRONTEND_FRONTEND_DATA_H_
