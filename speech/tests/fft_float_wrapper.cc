/*
 * Computes the magnitude spectrum of a real signal with the float KISS FFT, creating and freeing
 * the transform's configuration within the call.
 */
#include "speech/tests/fft_float_wrapper.h"

#include <kissfft/kiss_fftr.h>

#include <cmath>
#include <cstdlib>

namespace voxlet {

std::vector<float> FloatSpectrumMagnitudes(const std::vector<float>& input) {
  const int n = static_cast<int>(input.size());
  kiss_fftr_cfg config = kiss_fftr_alloc(n, 0, nullptr, nullptr);
  // kiss_fftr writes n / 2 + 1 bins, so the space must exist beforehand.
  std::vector<kiss_fft_cpx> spectrum(static_cast<size_t>(n / 2 + 1));
  kiss_fftr(config, input.data(), spectrum.data());
  kiss_fftr_free(config);
  std::vector<float> magnitudes;
  for (const auto& bin : spectrum) magnitudes.push_back(std::hypot(bin.r, bin.i));
  return magnitudes;
}

}  // namespace voxlet
