// The decimator: lowers the sample rate of 16-bit mono PCM in fixed point. Five rate pairs
// have hand-built filters (modes 0 to 3: 2:1, 3:2, 44100 to 16000 and 3:1); every other pair
// goes through a cascade of one fractional stage and 2:1 half-band stages (mode 4).
//
// Module pattern of the audio runtime: ComputeDecimatorParams, then DecimatorDataAlloc and
// DecimatorStateAlloc from the owner's arena, then DecimatorProcess calls. One stream per
// state; the caller keeps the unconsumed input and presents it again with the next samples.
// One thread at a time per state.
#ifndef SPEECH_DECIMATION_DECIMATOR_H_
#define SPEECH_DECIMATION_DECIMATOR_H_

#include <cstddef>
#include <cstdint>

#include "speech/runtime/arena.h"

namespace voxlet {

struct DecimatorParams {
  int32_t mode = 0;
  int32_t numerator = 0;
  int32_t denominator = 0;
  int32_t num_halvings = 0;
};

struct FractionalData {
  int32_t denominator = 0;
  int32_t excess = 0;  // numerator minus denominator
};

struct DecimatorData {
  int32_t mode = 0;
  FractionalData* fractional = nullptr;  // mode 4 with a fractional stage only
  int32_t num_halvings = 0;
};

// Mode 1 (3:2): 8 samples of history and up to 9 pending.
struct ThreeToTwoState {
  int16_t buffer[17];
  uint8_t pending;
  int32_t next_is_a;
};

// Mode 2 (44100 to 16000): recursive pre-filter memory and the filtered-sample buffer.
struct Rate44100State {
  int32_t y1;
  int32_t y2;
  int32_t* buffer;
  uint32_t capacity;
  uint16_t fill;
  uint16_t phase;
};

// Mode 3 (3:1): 14 samples of history and up to 18 pending.
struct ThreeToOneState {
  int16_t buffer[32];
  uint16_t pending;
};

struct HalfbandState {
  int16_t history[28];
  uint32_t count;
};

struct FractionalState {
  int32_t accumulator;
  int16_t history[28];
  uint32_t count;
};

// Mode 4: the cascade buffer and one state per stage.
struct CascadeState {
  int16_t* buffer;
  uint32_t buffer_size;
  uint32_t ideal_buffer_size;
  uint32_t pending;
  uint32_t read_position;
  HalfbandState* halfbands;
  FractionalState* fractional;
};

struct DecimatorState {
  int32_t mode;
  ThreeToTwoState* three_to_two;
  Rate44100State* rate_44100;
  ThreeToOneState* three_to_one;
  CascadeState* cascade;
};

// The smallest idealBufferSize with which mode 2 can produce output.
inline constexpr int32_t kMinRate44100BufferSize = 6;

// Fills `params` from the rates. Aborts (after the check line) when the input rate is 0 or
// the output rate exceeds it; callers check the rates first.
void ComputeDecimatorParams(int32_t input_sample_rate, int32_t output_sample_rate,
                            int32_t precision, DecimatorParams* params);

DecimatorData* DecimatorDataAlloc(const DecimatorParams* params, DecimatorData* data,
                                  Arena* arena);

// Null when an allocation fails or `ideal_buffer_size` cannot serve the mode (below 1 in
// mode 4, below kMinRate44100BufferSize in mode 2).
DecimatorState* DecimatorStateAlloc(const DecimatorData* data, int32_t ideal_buffer_size,
                                    DecimatorState* state, Arena* arena);

// One step over `input_count` samples with room for `output_room` samples. Either count
// written may be 0.
void DecimatorProcess(const int16_t* input, size_t input_count, const DecimatorData* data,
                      DecimatorState* state, size_t* consumed, int16_t* output,
                      size_t output_room, size_t* produced);

// DecimatorProcess repeated on the unconsumed input and the remaining room until a step
// neither consumes nor produces anything: what one call of the Java stream does.
void DecimatorRun(const int16_t* input, size_t input_count, const DecimatorData* data,
                  DecimatorState* state, size_t* consumed, int16_t* output,
                  size_t output_room, size_t* produced);

// The samples beyond one output's worth that the mode keeps back: 15, 0, 6, 0, 7.
int32_t DecimatorExtraSamplesNeeded(const DecimatorData* data);

}  // namespace voxlet

#endif  // SPEECH_DECIMATION_DECIMATOR_H_
