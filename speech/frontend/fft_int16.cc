/*
 * Wraps KISS FFT's real transforms so that the configuration and both work arrays live in the
 * caller's arena. The direction is fixed at allocation: FftForward needs a state from
 * FftStateAlloc, FftInverse one from InverseFftStateAlloc. Either way input holds time samples and
 * output the spectrum.
 */
#include "speech/frontend/fft_int16.h"

#include <cstring>

#include "speech/frontend/kiss_fft_int16_names.h"
#include "kiss_fftr.h"

namespace voxlet {
namespace {

// The transforms cast the uint32_t output array to kiss_fft_cpx, so a library build with wider
// scalars would run past its end.
static_assert(sizeof(kiss_fft_cpx) == sizeof(uint32_t), "one int16 pair per 32-bit slot");

bool AllocState(const FftData* data, bool inverse, FftState* state, Arena* arena) {
  *state = FftState{};
  state->fft_size = data->fft_size;
  state->spectrum_size = data->fft_size / 2 + 1;
  size_t bytes = 0;
  // With null memory the library just reports the bytes it needs; the second call builds the
  // configuration in the arena block. An odd size is rounded up, 301 to 302, as the block is
  // counted in int16 units.
  kiss_fftr_alloc(data->fft_size, inverse ? 1 : 0, nullptr, &bytes);
  state->config_size = (bytes + 1) / 2 * 2;
  if (!ArenaAllocArrayOf(0, static_cast<size_t>(state->spectrum_size), 1, 16, &state->output, arena) ||
      !ArenaAllocArrayOf(0, static_cast<size_t>(data->fft_size), 1, 16, &state->input, arena) ||
      !ArenaAllocArrayOf(0, state->config_size / 2, 1, 16, &state->config, arena)) {
    return false;
  }
  size_t room = state->config_size;
  return kiss_fftr_alloc(data->fft_size, inverse ? 1 : 0, state->config, &room) != nullptr;
}

}  // namespace

void FftDataAlloc(int32_t fft_size, FftData* data) {
  *data = FftData{};
  data->fft_size = fft_size;
}

bool FftStateAlloc(const FftData* data, FftState* state, Arena* arena) {
  return AllocState(data, false, state, arena);
}

bool InverseFftStateAlloc(const FftData* data, FftState* state, Arena* arena) {
  return AllocState(data, true, state, arena);
}

void FftForward(FftState* state) {
  kiss_fftr(reinterpret_cast<kiss_fftr_cfg>(state->config), state->input,
            reinterpret_cast<kiss_fft_cpx*>(state->output));
}

void FftInverse(FftState* state) {
  kiss_fftri(reinterpret_cast<kiss_fftr_cfg>(state->config),
             reinterpret_cast<const kiss_fft_cpx*>(state->output), state->input);
}

// Leaves the configuration alone, so the state can transform again at once.
void FftStateReset(FftState* state) {
  std::memset(state->input, 0, sizeof(int16_t) * static_cast<size_t>(state->fft_size));
  std::memset(state->output, 0, sizeof(uint32_t) * static_cast<size_t>(state->spectrum_size));
}

void InverseFftStateReset(FftState* state) { FftStateReset(state); }

}  // namespace voxlet
