/*
 * Runs KISS FFT's real transforms on buffers carved from an arena. A state allocator turns away
 * unusable sizes, then reserves the struct, the sample and bin arrays and last the library's
 * configuration. The caller fills the state's input, runs the transform and reads its output. As
 * neither direction scales, a forward and inverse pass multiplies the samples by fft_size. A reset
 * clears the buffers but keeps the configuration, so the state can be used again at once.
 */
#include "speech/echo_canceller/float_fft.h"

#include <kiss_fftr.h>

#include <cstddef>
#include <cstring>

namespace voxlet {
namespace {

// Asks the library for its configuration size, allocates it in whole words and fills it.
uint32_t* AllocConfig(int32_t fft_size, bool inverse, uint32_t* words, Arena* arena) {
  size_t bytes = 0;
  // Given null memory with a size of 0, the library only writes the byte count it needs and
  // returns null, so the result here is no sign of failure.
  kiss_fftr_alloc(fft_size, inverse ? 1 : 0, nullptr, &bytes);
  *words = static_cast<uint32_t>((bytes + 3) / 4);
  uint32_t* config = nullptr;
  if (!ArenaAllocArrayOf(0, *words, 1, 16, &config, arena)) return nullptr;
  // Offers the rounded-up size: a need of 273 bytes becomes 69 words, hence 276 bytes.
  size_t room = size_t{*words} * 4;
  if (kiss_fftr_alloc(fft_size, inverse ? 1 : 0, config, &room) == nullptr) return nullptr;
  return config;
}

// The library's real transform packs pairs of samples into a complex transform of half the length,
// so it refuses odd sizes.
bool UsableSize(int32_t fft_size) { return fft_size >= 2 && fft_size % 2 == 0; }

}  // namespace

FloatFftData* FloatFftDataAlloc(int32_t fft_size, FloatFftData* destination, Arena* arena) {
  FloatFftData* data = ArenaStruct(destination, arena);
  if (data != nullptr) data->fft_size = fft_size;
  return data;
}

FloatFftState* FloatFftStateAlloc(const FloatFftData* data, FloatFftState* destination, Arena* arena) {
  if (!UsableSize(data->fft_size)) return nullptr;
  FloatFftState* state = ArenaStruct(destination, arena);
  if (state == nullptr) return nullptr;
  *state = FloatFftState{};
  state->input_size = static_cast<uint32_t>(data->fft_size);
  // The spectrum of a real signal is conjugate-symmetric, so 512 samples need just 257 bins.
  state->output_size = state->input_size / 2 + 1;
  if (!ArenaAllocArrayOf(0, state->input_size, 1, 16, &state->input, arena) ||
      !ArenaAllocArrayOf(0, state->output_size, 1, 16, &state->output, arena)) {
    return nullptr;
  }
  state->config = AllocConfig(data->fft_size, false, &state->config_words, arena);
  return state->config != nullptr ? state : nullptr;
}

FloatInverseFftState* FloatInverseFftStateAlloc(const FloatFftData* data,
                                                FloatInverseFftState* destination, Arena* arena) {
  if (!UsableSize(data->fft_size)) return nullptr;
  FloatInverseFftState* state = ArenaStruct(destination, arena);
  if (state == nullptr) return nullptr;
  *state = FloatInverseFftState{};
  state->output_size = static_cast<uint32_t>(data->fft_size);
  state->input_size = state->output_size / 2 + 1;
  if (!ArenaAllocArrayOf(0, state->input_size, 1, 16, &state->input, arena) ||
      !ArenaAllocArrayOf(0, state->output_size, 1, 16, &state->output, arena)) {
    return nullptr;
  }
  state->config = AllocConfig(data->fft_size, true, &state->config_words, arena);
  return state->config != nullptr ? state : nullptr;
}

// The cast relies on ComplexFloat having the layout of kiss_fft_cpx: two floats, real part first.
void FloatFftForward(const FloatFftData* /*data*/, FloatFftState* state) {
  kiss_fftr(reinterpret_cast<kiss_fftr_cfg>(state->config), state->input,
            reinterpret_cast<kiss_fft_cpx*>(state->output));
}

void FloatFftInverse(const FloatFftData* /*data*/, FloatInverseFftState* state) {
  kiss_fftri(reinterpret_cast<kiss_fftr_cfg>(state->config),
             reinterpret_cast<const kiss_fft_cpx*>(state->input), state->output);
}

void FloatFftStateReset(FloatFftState* state) {
  std::memset(state->input, 0, sizeof(float) * state->input_size);
  std::memset(static_cast<void*>(state->output), 0, sizeof(ComplexFloat) * state->output_size);
}

void FloatInverseFftStateReset(FloatInverseFftState* state) {
  std::memset(static_cast<void*>(state->input), 0, sizeof(ComplexFloat) * state->input_size);
  std::memset(state->output, 0, sizeof(float) * state->output_size);
}

// scale must not be 0. With 16384, an input of 32767 gives almost 2, which clamp cuts to 1.
void ConvertInt16ToFloat(const int16_t* in, int32_t count, int32_t scale, bool clamp, float* out) {
  const float divisor = static_cast<float>(scale);
  for (int32_t i = 0; i < count; ++i) {
    float value = static_cast<float>(in[i]) / divisor;
    if (clamp) value = value > 1.0f ? 1.0f : (value < -1.0f ? -1.0f : value);
    out[i] = value;
  }
}

}  // namespace voxlet
