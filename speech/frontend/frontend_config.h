// The configuration of the audio front end as read from MicroData: framing, filterbank,
// noise subtraction, time-domain gain control and PCAN settings. Filled once by its reader
// and read-only afterwards; FrontendDataAlloc derives everything processing needs.
#ifndef SPEECH_FRONTEND_FRONTEND_CONFIG_H_
#define SPEECH_FRONTEND_FRONTEND_CONFIG_H_

#include <cstdint>

#include "speech/data/struct_reader.h"
#include "speech/runtime/arena.h"

namespace voxlet {

struct FilterbankConfig {
  int32_t bits_NOT_USED;
  int32_t channels;
  float upper_band_limit;  // Hz
  float lower_band_limit;  // Hz
  int32_t output_scale;
  int32_t use_sqrt_correction_scale;
};

struct SpectralSubtractionConfig {
  float smoothing;
  float min_signal_remaining;
  int32_t clamping;
  uint16_t smoothing_bits;
  float alternate_smoothing;
};

struct PcanAutoGainControlConfig {
  int32_t mode;  // 0 off, 1 floating-point gain, 2 and above lookup table
  float strength;
  float offset;
  int16_t gain_bits;
};

struct AutoGainControlConfig {
  int32_t enabled;
  float max_signal_gain;
  float max_noise_gain;
  uint16_t max_snr;
  float buffer_ms;
  int32_t ramp_step_ms;
};

struct FrontendConfig {
  int32_t frame_step_ms;
  int32_t frame_size_ms;
  float window_preemp;
  int32_t stacker_left_context;
  int32_t stacker_right_context;
  int32_t OBSOLETE_stacker_step;  // still the stacker's step in frames
  FilterbankConfig filterbank_config;
  SpectralSubtractionConfig spectral_subtraction_config;
  AutoGainControlConfig auto_gain_control_config;
  int32_t auto_scale_fft_input;
  PcanAutoGainControlConfig pcan_auto_gain_control_config;
  int32_t apply_log_to_filterbank_output;
};

extern const StructSchema kFilterbankConfigSchema;
extern const StructSchema kSpectralSubtractionConfigSchema;
extern const StructSchema kPcanAutoGainControlConfigSchema;
extern const StructSchema kAutoGainControlConfigSchema;
extern const StructSchema kFrontendConfigSchema;

inline FrontendConfig* ReadFrontendConfig(ReadBuffer* input, FrontendConfig* destination,
                                          int* success, Arena* arena) {
  return ReadStructAs(kFrontendConfigSchema, input, destination, success, arena);
}

}  // namespace voxlet

#endif  // SPEECH_FRONTEND_FRONTEND_CONFIG_H_
