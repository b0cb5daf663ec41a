// Oracle for the bit-exactness test of the fixed-point transforms: the recursive form of the
// kernels up to 16 points, the stage-by-stage decimation in time at 32 and 64 points, and the
// two-dimensional transforms over them (see fft_recursive_oracle.cc). Same contracts as
// toolbox/fft.h.
#ifndef FINGERPRINT_MATCHER_TESTS_FFT_RECURSIVE_ORACLE_H_
#define FINGERPRINT_MATCHER_TESTS_FFT_RECURSIVE_ORACLE_H_

#include <cstdint>

namespace fft_recursive_oracle {
// In place, n = 2 ... 64, as kq_internal::FixedPointDft.
void Dft(int32_t* re, int32_t* im, int n);
// n = 16, 32 or 64, as kq_fft2d_N and kq_ifft2d_N.
void Fft2d(int n, const int32_t* block, int32_t* out_re, int32_t* out_im);
void Ifft2d(int n, const int32_t* re, const int32_t* im, int32_t* out_block, int32_t* scratch);
}  // namespace fft_recursive_oracle

#endif  // FINGERPRINT_MATCHER_TESTS_FFT_RECURSIVE_ORACLE_H_
