// Test support: Debian's float build of KISS FFT, reached only through this file pair so
// that its kiss_* names never meet the int16 build's headers.
#ifndef SPEECH_TESTS_FFT_FLOAT_WRAPPER_H_
#define SPEECH_TESTS_FFT_FLOAT_WRAPPER_H_

#include <vector>

namespace voxlet {

// |X[k]| of the real FFT of `input` (size a power of two), k = 0 .. n/2.
std::vector<float> FloatSpectrumMagnitudes(const std::vector<float>& input);

}  // namespace voxlet

#endif  // SPEECH_TESTS_FFT_FLOAT_WRAPPER_H_
