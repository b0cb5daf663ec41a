// Every transform of toolbox/fft.h computed by the test oracle (fft_recursive_oracle, which
// takes the 32- and 64-point kernels from fft_stage_oracle) instead of the production kernels.
// Linked into fp_matcher_oracle_fft_test ahead of the library, whose fft.cc is then not
// linked at all: the frozen digests of the spectral stages, the pipeline and the ridge map
// extraction are checked there against the oracle's transforms, so they stand for the
// transform as specified and not for whatever the fast kernels compute. Test-only.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fingerprint/matcher/tests/fft_recursive_oracle.h"
#include "fingerprint/matcher/toolbox/fft.h"

namespace {

constexpr size_t HalfSpectrum(int n) { return size_t(n) * (n / 2 + 1); }

void Forward(int n, const int32_t* block, int32_t* out_re, int32_t* out_im) {
  fft_recursive_oracle::Fft2d(n, block, out_re, out_im);
}

void Inverse(int n, const int32_t* re, const int32_t* im, int32_t* out_block) {
  std::vector<int32_t> scratch(HalfSpectrum(n));
  fft_recursive_oracle::Ifft2d(n, re, im, out_block, scratch.data());
}

void Complex(int n, const int32_t* in_re, const int32_t* in_im, int32_t* out_re,
             int32_t* out_im) {
  std::vector<int32_t> re(in_re, in_re + n), im(in_im, in_im + n);
  fft_recursive_oracle::Dft(re.data(), im.data(), n);
  std::copy(re.begin(), re.end(), out_re);
  std::copy(im.begin(), im.end(), out_im);
}

}  // namespace

void kq_fft32(const int32_t* in_re, const int32_t* in_im, int32_t* out_re, int32_t* out_im) {
  Complex(32, in_re, in_im, out_re, out_im);
}
void kq_fft64(const int32_t* in_re, const int32_t* in_im, int32_t* out_re, int32_t* out_im) {
  Complex(64, in_re, in_im, out_re, out_im);
}
void kq_fft2d_16(const int32_t* block, int32_t* out_re, int32_t* out_im) {
  Forward(16, block, out_re, out_im);
}
void kq_fft2d_32(const int32_t* block, int32_t* out_re, int32_t* out_im) {
  Forward(32, block, out_re, out_im);
}
void kq_fft2d_64(const int32_t* block, int32_t* out_re, int32_t* out_im) {
  Forward(64, block, out_re, out_im);
}
void kq_ifft2d_16(const int32_t* re, const int32_t* im, int32_t* out_block, int32_t*) {
  Inverse(16, re, im, out_block);
}
void kq_ifft2d_32(const int32_t* re, const int32_t* im, int32_t* out_block, int32_t*) {
  Inverse(32, re, im, out_block);
}
void kq_ifft2d_64(const int32_t* re, const int32_t* im, int32_t* out_block, int32_t*) {
  Inverse(64, re, im, out_block);
}

namespace kq_internal {

void FixedPointDft(int32_t* re, int32_t* im, int n) { fft_recursive_oracle::Dft(re, im, n); }

// The promised sample ranges change nothing but speed, so they are not looked at; only the
// cells the fast forms write are written.
void Fft2d32LowColumns(const int32_t* block, int32_t* out_re, int32_t* out_im, SampleRange,
                       int row_reach) {
  std::vector<int32_t> re(HalfSpectrum(32)), im(HalfSpectrum(32));
  Forward(32, block, re.data(), im.data());
  for (int y = 0; y < 32; ++y) {
    if (row_reach <= kLowRows && y > kLowRows && y < 32 - kLowRows) continue;
    std::memcpy(out_re + y * kLowColumns, &re[y * 17], sizeof(int32_t) * kLowColumns);
    std::memcpy(out_im + y * kLowColumns, &im[y * 17], sizeof(int32_t) * kLowColumns);
  }
}

void Fft2d32LowColumnsOfHalfSpectrum(const int32_t* block, int32_t* out_re, int32_t* out_im,
                                     SampleRange) {
  std::vector<int32_t> re(HalfSpectrum(32)), im(HalfSpectrum(32));
  Forward(32, block, re.data(), im.data());
  for (int y = 0; y < 32; ++y) {
    std::memcpy(out_re + y * 17, &re[y * 17], sizeof(int32_t) * kLowColumns);
    std::memcpy(out_im + y * 17, &im[y * 17], sizeof(int32_t) * kLowColumns);
  }
}

// The whole inverse (the spectrum's cells that the caller promises zero are zero), of which
// the centre's named quarters are written.
void Ifft2dCentralRows(int n, const int32_t* re, const int32_t* im, int32_t* out_block,
                       int32_t*, int, unsigned quarters, int, SpectrumRange) {
  std::vector<int32_t> block(size_t(n) * n);
  Inverse(n, re, im, block.data());
  for (int y = n / 4; y < 3 * n / 4; ++y) {
    for (int x = n / 4; x < 3 * n / 4; ++x) {
      const unsigned quarter = (y < n / 2 ? 0u : 2u) + (x < n / 2 ? 0u : 1u);
      if (((quarters >> quarter) & 1) != 0) out_block[y * n + x] = block[y * n + x];
    }
  }
}

}  // namespace kq_internal
