// Oracle of the 32- and 64-point fixed-point kernels: the decimation in time written as a
// plain loop per stage (see fft_stage_oracle.cc). Test-only; shares nothing with
// toolbox/fft.cc.
#ifndef FINGERPRINT_MATCHER_TESTS_FFT_STAGE_ORACLE_H_
#define FINGERPRINT_MATCHER_TESTS_FFT_STAGE_ORACLE_H_

#include <cstdint>

namespace fft_stage_oracle {
// Complex forward DFT / n in place, natural order in and out, n = 32 or 64.
void Dft(int32_t* re, int32_t* im, int n);
}  // namespace fft_stage_oracle

#endif  // FINGERPRINT_MATCHER_TESTS_FFT_STAGE_ORACLE_H_
