// The float real FFT of the echo canceller's floating-point paths, over the float build of
// KISS FFT (unnormalised both ways). Each state keeps the library's configuration in arena
// memory. One thread at a time per state.
#ifndef SPEECH_ECHO_CANCELLER_FLOAT_FFT_H_
#define SPEECH_ECHO_CANCELLER_FLOAT_FFT_H_

#include <cstdint>

#include "speech/echo_canceller/echo_canceller_data.h"
#include "speech/echo_canceller/linear_solvers.h"
#include "speech/runtime/arena.h"

namespace voxlet {

struct FloatFftState {
  uint32_t input_size;    // n
  float* input;           // [n]
  uint32_t output_size;   // n / 2 + 1
  ComplexFloat* output;   // [n / 2 + 1]
  uint32_t config_words;  // the library's configuration in 32-bit words
  uint32_t* config;
  uint32_t empty_size;    // always 0
  void* empty;
};

struct FloatInverseFftState {
  uint32_t input_size;    // n / 2 + 1
  ComplexFloat* input;    // [n / 2 + 1]
  uint32_t output_size;   // n
  float* output;          // [n]
  uint32_t config_words;
  uint32_t* config;
  uint32_t empty_size;
  void* empty;
};

FloatFftData* FloatFftDataAlloc(int32_t fft_size, FloatFftData* destination, Arena* arena);
// Null for a size below 2 or odd, or when the arena has no room.
FloatFftState* FloatFftStateAlloc(const FloatFftData* data, FloatFftState* destination, Arena* arena);
FloatInverseFftState* FloatInverseFftStateAlloc(const FloatFftData* data,
                                                FloatInverseFftState* destination, Arena* arena);

void FloatFftForward(const FloatFftData* data, FloatFftState* state);
void FloatFftInverse(const FloatFftData* data, FloatInverseFftState* state);
void FloatFftStateReset(FloatFftState* state);
void FloatInverseFftStateReset(FloatInverseFftState* state);

// out[i] = in[i] / scale; with `clamp`, limited to [-1, 1].
void ConvertInt16ToFloat(const int16_t* in, int32_t count, int32_t scale, bool clamp, float* out);

}  // namespace voxlet

#endif  // SPEECH_ECHO_CANCELLER_FLOAT_FFT_H_
