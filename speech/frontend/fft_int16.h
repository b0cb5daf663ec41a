// The int16 real FFT of the front end and the echo canceller, over the int16 fixed-point
// build of KISS FFT with its internal scaling. Each state keeps the library's configuration
// in arena memory. One thread at a time per state.
#ifndef SPEECH_FRONTEND_FFT_INT16_H_
#define SPEECH_FRONTEND_FFT_INT16_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "speech/frontend/frontend_data.h"
#include "speech/runtime/arena.h"

namespace voxlet {

struct FftState {
  int32_t fft_size;
  int16_t* input;         // [fft_size] (inverse: the time-domain output)
  int32_t spectrum_size;  // fft_size / 2 + 1
  uint32_t* output;       // [spectrum_size] complex int16 pairs (re, im), or power values
  size_t config_size;
  int16_t* config;        // the library's configuration
};

// Records only the size: the work arrays stay empty.
void FftDataAlloc(int32_t fft_size, FftData* data);

bool FftStateAlloc(const FftData* data, FftState* state, Arena* arena);
bool InverseFftStateAlloc(const FftData* data, FftState* state, Arena* arena);

// input (fft_size int16) -> output (spectrum_size pairs).
void FftForward(FftState* state);
// output pairs -> input (fft_size int16).
void FftInverse(FftState* state);

void FftStateReset(FftState* state);
void InverseFftStateReset(FftState* state);

// The pair of bin i.
inline void FftBin(const FftState& state, int32_t i, int16_t* re, int16_t* im) {
  int16_t pair[2];
  std::memcpy(pair, &state.output[i], sizeof(pair));
  *re = pair[0];
  *im = pair[1];
}

}  // namespace voxlet

#endif  // SPEECH_FRONTEND_FFT_INT16_H_
