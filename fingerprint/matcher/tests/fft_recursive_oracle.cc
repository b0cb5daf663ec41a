// Oracle of the bit-exactness test of the fixed-point transforms; the production kernels in
// toolbox/fft.cc are written for speed and must give every output bit these give. Test-only;
// not linked into the library.
//  - 2 to 16 points: the recursive form as first written (for 16 points the two radix-4
//    stages of kq_fft16, twiddles after the first, the second as two radix-2 steps);
//  - 32 and 64 points: the decimation in time of fft_stage_oracle, a loop per stage;
//  - two dimensions: rows in pairs as one complex sequence, split into two half spectra,
//    then the columns; the inverse through index-reversed sequences, over these kernels.
#include "fingerprint/matcher/tests/fft_recursive_oracle.h"

#include <cstring>

#include "fingerprint/matcher/tests/fft_stage_oracle.h"

namespace fft_recursive_oracle {
namespace {


// round(1024 cos(2 pi k / 64)); the sine of step k is the cosine of step k - 16.
constexpr int32_t kCos64[64] = {
    1024, 1019,  1004,  980,   946,   903,   851,   792,   724,   650,   569,   483,  392,
    297,  200,   100,   0,     -100,  -200,  -297,  -392,  -483,  -569,  -650,  -724, -792,
    -851, -903,  -946,  -980,  -1004, -1019, -1024, -1019, -1004, -980,  -946,  -903, -851,
    -792, -724,  -650,  -569,  -483,  -392,  -297,  -200,  -100,  0,     100,   200,  297,
    392,  483,   569,   650,   724,   792,   851,   903,   946,   980,   1004,  1019};

constexpr int kMaxPoints = 64;

// Multiplies (re, im) by e^(-i 2 pi step / 64), Q10, shifts toward minus infinity.
void Twiddle(int32_t* re, int32_t* im, uint32_t step) {
  step &= 63;
  if (step == 0) return;
  const int64_t c = kCos64[step], s = kCos64[(step + 48) & 63];
  const int64_t r = *re, i = *im;
  *re = static_cast<int32_t>((c * r + s * i) >> 10);
  *im = static_cast<int32_t>((c * i - s * r) >> 10);
}

void Transform(int32_t* re, int32_t* im, int n, bool first) {
  if (n == 1) return;
  const int radix = first && n % 4 == 0 ? 4 : 2;
  const int len = n / radix;
  int32_t yr[kMaxPoints], yi[kMaxPoints];
  for (int m = 0; m < len; ++m) {
    int32_t out_r[4], out_i[4];
    if (radix == 2) {
      const int32_t ar = re[m], ai = im[m], br = re[m + len], bi = im[m + len];
      out_r[0] = (ar + br) >> 1;
      out_i[0] = (ai + bi) >> 1;
      out_r[1] = (ar - br) >> 1;
      out_i[1] = (ai - bi) >> 1;
    } else {
      const int32_t ar = re[m], ai = im[m];
      const int32_t br = re[m + len], bi = im[m + len];
      const int32_t cr = re[m + 2 * len], ci = im[m + 2 * len];
      const int32_t dr = re[m + 3 * len], di = im[m + 3 * len];
      // 4-point DFT with kernel e^(-i pi k n / 2): -i b = (b.im, -b.re).
      out_r[0] = (ar + br + cr + dr) >> 2;
      out_i[0] = (ai + bi + ci + di) >> 2;
      out_r[1] = (ar + bi - cr - di) >> 2;
      out_i[1] = (ai - br - ci + dr) >> 2;
      out_r[2] = (ar - br + cr - dr) >> 2;
      out_i[2] = (ai - bi + ci - di) >> 2;
      out_r[3] = (ar - bi - cr + di) >> 2;
      out_i[3] = (ai + br - ci - dr) >> 2;
    }
    for (int q = 0; q < radix; ++q) {
      Twiddle(&out_r[q], &out_i[q], static_cast<uint32_t>(m * q * (kMaxPoints / n)));
      yr[q * len + m] = out_r[q];
      yi[q * len + m] = out_i[q];
    }
  }
  for (int q = 0; q < radix; ++q) Transform(yr + q * len, yi + q * len, len, false);
  for (int q = 0; q < radix; ++q) {
    for (int p = 0; p < len; ++p) {
      re[q + radix * p] = yr[q * len + p];
      im[q + radix * p] = yi[q * len + p];
    }
  }
}

// The complex kernel of n points in natural order.
void Kernel(int32_t* re, int32_t* im, int n) {
  if (n == 32 || n == 64) return fft_stage_oracle::Dft(re, im, n);
  Transform(re, im, n, true);
}

template <int N>
void Forward2d(const int32_t* block, int32_t* out_re, int32_t* out_im) {
  constexpr int kHalf = N / 2 + 1;
  int32_t zr[N], zi[N];
  for (int j = 0; j < N; j += 2) {
    std::memcpy(zr, block + j * N, sizeof(zr));
    std::memcpy(zi, block + (j + 1) * N, sizeof(zi));
    Kernel(zr, zi, N);
    int32_t* ar = out_re + j * kHalf;
    int32_t* ai = out_im + j * kHalf;
    int32_t* br = ar + kHalf;
    int32_t* bi = ai + kHalf;
    ar[0] = zr[0];
    ai[0] = 0;
    br[0] = zi[0];
    bi[0] = 0;
    for (int k = 1; k <= N / 2; ++k) {
      ar[k] = (zr[k] + zr[N - k]) / 2;
      ai[k] = (zi[k] - zi[N - k]) / 2;
      br[k] = (zi[k] + zi[N - k]) / 2;
      bi[k] = (zr[N - k] - zr[k]) / 2;
    }
  }
  for (int kx = 0; kx < kHalf; ++kx) {
    for (int y = 0; y < N; ++y) {
      zr[y] = out_re[y * kHalf + kx];
      zi[y] = out_im[y * kHalf + kx];
    }
    Kernel(zr, zi, N);
    for (int y = 0; y < N; ++y) {
      out_re[y * kHalf + kx] = zr[y];
      out_im[y * kHalf + kx] = zi[y];
    }
  }
}

// The inverse runs the forward kernel on index-reversed sequences (0, N - 1, ..., 1).
template <int N>
void Inverse2d(const int32_t* re, const int32_t* im, int32_t* out_block, int32_t* scratch) {
  constexpr int kHalf = N / 2 + 1;
  int32_t* g_re = out_block;  // N x kHalf fits in the N x N block
  int32_t* g_im = scratch;
  int32_t zr[N], zi[N];
  for (int kx = 0; kx < kHalf; ++kx) {
    for (int y = 0; y < N; ++y) {
      const int from = (N - y) % N;
      zr[y] = re[from * kHalf + kx];
      zi[y] = im[from * kHalf + kx];
    }
    Kernel(zr, zi, N);
    for (int y = 0; y < N; ++y) {
      g_re[y * kHalf + kx] = zr[y];
      g_im[y * kHalf + kx] = zi[y];
    }
  }
  // The column results share out_block with the rows being rebuilt, so pairs are rebuilt
  // from the bottom up: pair j writes elements from j N on, beyond every lower pair's input
  // (which ends at j kHalf), and its own input is copied out first.
  for (int j = N - 2; j >= 0; j -= 2) {
    int32_t a_re[kHalf], a_im[kHalf], b_re[kHalf], b_im[kHalf];
    std::memcpy(a_re, g_re + j * kHalf, sizeof(a_re));
    std::memcpy(a_im, g_im + j * kHalf, sizeof(a_im));
    std::memcpy(b_re, g_re + (j + 1) * kHalf, sizeof(b_re));
    std::memcpy(b_im, g_im + (j + 1) * kHalf, sizeof(b_im));
    // Z(k) = A(k) + i B(k); Z(N - k) = conj A(k) + i conj B(k).
    int32_t full_re[N], full_im[N];
    for (int k = 0; k <= N / 2; ++k) {
      full_re[k] = a_re[k] - b_im[k];
      full_im[k] = a_im[k] + b_re[k];
      if (k > 0 && k < N / 2) {
        full_re[N - k] = a_re[k] + b_im[k];
        full_im[N - k] = -a_im[k] + b_re[k];
      }
    }
    for (int k = 0; k < N; ++k) {
      zr[k] = full_re[(N - k) % N];
      zi[k] = full_im[(N - k) % N];
    }
    Kernel(zr, zi, N);
    std::memcpy(out_block + j * N, zr, sizeof(zr));
    std::memcpy(out_block + (j + 1) * N, zi, sizeof(zi));
  }
}

}  // namespace

void Dft(int32_t* re, int32_t* im, int n) { Kernel(re, im, n); }
void Fft2d(int n, const int32_t* block, int32_t* out_re, int32_t* out_im) {
  switch (n) {
    case 16: return Forward2d<16>(block, out_re, out_im);
    case 32: return Forward2d<32>(block, out_re, out_im);
    case 64: return Forward2d<64>(block, out_re, out_im);
  }
}
void Ifft2d(int n, const int32_t* re, const int32_t* im, int32_t* out_block, int32_t* scratch) {
  switch (n) {
    case 16: return Inverse2d<16>(re, im, out_block, scratch);
    case 32: return Inverse2d<32>(re, im, out_block, scratch);
    case 64: return Inverse2d<64>(re, im, out_block, scratch);
  }
}

}  // namespace fft_recursive_oracle
