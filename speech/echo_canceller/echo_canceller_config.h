// The configuration of the echo canceller as read from MicroData: the aligner, the eraser
// (original or LPC, float or fixed point) and the stream settings. Filled once by its
// reader and read-only afterwards; EchoCancellerDataAlloc derives everything processing
// needs. The readers are stateless; callable from any thread on their own buffers.
#ifndef SPEECH_ECHO_CANCELLER_ECHO_CANCELLER_CONFIG_H_
#define SPEECH_ECHO_CANCELLER_ECHO_CANCELLER_CONFIG_H_

#include <cstdint>

#include "speech/data/struct_reader.h"
#include "speech/runtime/arena.h"

namespace voxlet {

inline constexpr int32_t kEraserTypeOriginal = 0;
inline constexpr int32_t kEraserTypeLpc = 1;
inline constexpr int32_t kEraserDataFloat = 0;
inline constexpr int32_t kEraserDataFixed = 1;

struct AlignerConfig {
  int32_t min_reference_signal_ms;
  int32_t max_reference_signal_ms;
  int32_t min_mixed_signal_ms;
  int32_t max_mixed_signal_ms;
  float latch_threshold;
  int32_t signal_step_ms;
  int32_t slide_reference_signal;
};

struct CrossCorrelationConfig {
  int32_t max_lag;
  float forgetting_factor;
};

struct SubbandEraserConfig {
  CrossCorrelationConfig cross_correlation_config;
  int16_t predictor_order;
  int32_t update_rate;
  float threshold;
  int16_t prediction_coefficient_history_ms;
  int32_t use_qr_factorization;
};

struct LPCEraserConfig {
  SubbandEraserConfig subband_eraser_config;
};

struct EmptyStruct {
  int32_t empty_field;
};

struct EraserConfig {
  int32_t support_ms;
  int32_t frequency_smoothing_iterations;
  int32_t eraser_type;  // kEraserTypeOriginal or kEraserTypeLpc
  union {
    EmptyStruct empty;
    LPCEraserConfig lpc;
  } additional_config;
  int32_t eraser_data_type;  // kEraserDataFloat or kEraserDataFixed
};

struct EchoCancellerConfig {
  AlignerConfig aligner_config;
  EraserConfig eraser_config;
  int32_t sample_buffer_history_ms;
  int32_t precomputed_alignment;  // -1: none
  int32_t fixed_input_output;
};

extern const StructSchema kAlignerConfigSchema;
extern const StructSchema kCrossCorrelationConfigSchema;
extern const StructSchema kSubbandEraserConfigSchema;
extern const StructSchema kLPCEraserConfigSchema;
extern const StructSchema kEmptyStructSchema;
extern const StructSchema kEraserConfigSchema;
extern const StructSchema kEchoCancellerConfigSchema;

// Each reader takes the struct from the arena (16-byte aligned) when `destination` is null,
// and returns it, or null with *success cleared after a log line naming struct and field.
AlignerConfig* ReadAlignerConfig(ReadBuffer* input, AlignerConfig* destination, int* success,
                                 Arena* arena);
CrossCorrelationConfig* ReadCrossCorrelationConfig(ReadBuffer* input,
                                                   CrossCorrelationConfig* destination,
                                                   int* success, Arena* arena);
SubbandEraserConfig* ReadSubbandEraserConfig(ReadBuffer* input, SubbandEraserConfig* destination,
                                             int* success, Arena* arena);
LPCEraserConfig* ReadLPCEraserConfig(ReadBuffer* input, LPCEraserConfig* destination,
                                     int* success, Arena* arena);
EmptyStruct* ReadEmptyStruct(ReadBuffer* input, EmptyStruct* destination, int* success,
                             Arena* arena);
EraserConfig* ReadEraserConfig(ReadBuffer* input, EraserConfig* destination, int* success,
                               Arena* arena);
EchoCancellerConfig* ReadEchoCancellerConfig(ReadBuffer* input, EchoCancellerConfig* destination,
                                             int* success, Arena* arena);

}  // namespace voxlet

#endif  // SPEECH_ECHO_CANCELLER_ECHO_CANCELLER_CONFIG_H_
