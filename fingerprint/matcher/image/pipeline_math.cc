#include "fingerprint/matcher/image/pipeline_math.h"

#include <cstring>

#include "fingerprint/matcher/toolbox/fft.h"

void kq_fft16(const int32_t* in_re, const int32_t* in_im, int32_t* out_re, int32_t* out_im) {
  int32_t re[16], im[16];
  std::memcpy(re, in_re, sizeof(re));
  std::memcpy(im, in_im, sizeof(im));
  kq_internal::FixedPointDft(re, im, 16);
  std::memcpy(out_re, re, sizeof(re));
  std::memcpy(out_im, im, sizeof(im));
}
