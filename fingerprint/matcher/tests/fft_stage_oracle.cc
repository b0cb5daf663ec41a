// The 32- and 64-point fixed-point kernels as a decimation in time, one plain loop per stage,
// for the bit-exactness tests. Nothing here is shared with or derived from toolbox/fft.cc:
//  - radices, first stage first: 32 = 4 x 4 x 2, 64 = 4 x 2 x 2 x 2 x 2;
//  - the inputs are gathered in digit-reversed order, so every stage combines neighbouring
//    sub-transforms held in natural order and the last leaves natural order;
//  - a stage multiplies input j of each butterfly by the twiddle e^(-2 pi i j k / L)
//    (k: the frequency within the sub-transforms it combines, L: the length it makes) as
//    re' = (c re + s im) >> 10, im' = (c im - s re) >> 10 with c = round(1024 cos),
//    s = round(1024 sin), then takes the radix-point DFT and shifts each output right by
//    log2(radix). The first stage's twiddles are all 1 (k = 0).
// Products and sums are formed in 64 bits and every stage result is narrowed to 32 bits.
#include "fingerprint/matcher/tests/fft_stage_oracle.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace fft_stage_oracle {
namespace {

std::vector<int> Radices(int n) {
  if (n == 32) return {4, 4, 2};
  return {4, 2, 2, 2, 2};
}

// Input index of working position p: p = d1 + r1 (d2 + r2 (d3 + ...)) with digit di in
// [0, ri) read from the first stage's radix on; the input is the same digits with the
// weights reversed, n = dm + rm (d(m-1) + r(m-1) (... + r2 d1)).
int DigitReversed(int p, const std::vector<int>& radices) {
  std::vector<int> digits;
  for (int r : radices) {
    digits.push_back(p % r);
    p /= r;
  }
  int index = 0;
  for (size_t s = 0; s < radices.size(); ++s) index = index * radices[s] + digits[s];
  return index;
}

// The input index of every working position.
std::vector<int> Gather(const std::vector<int>& radices, int n) {
  std::vector<int> gather(n);
  for (int p = 0; p < n; ++p) gather[p] = DigitReversed(p, radices);
  return gather;
}

int64_t FloorShift(int64_t v, int bits) { return v >> bits; }  // arithmetic: toward -inf

// round(1024 cos(2 pi m / 64)) and round(1024 sin(2 pi m / 64)): every twiddle angle of 32
// and 64 points is a whole number of 64ths of a turn.
struct Twiddles {
  Twiddles() {
    const double kPi = std::acos(-1.0);
    for (int m = 0; m < 64; ++m) {
      cosine[m] = std::llround(1024 * std::cos(2 * kPi * m / 64));
      sine[m] = std::llround(1024 * std::sin(2 * kPi * m / 64));
    }
  }
  int64_t cosine[64], sine[64];
};

}  // namespace

void Dft(int32_t* re, int32_t* im, int n) {
  static const Twiddles twiddles;
  static const std::vector<int> radices_of[2] = {Radices(32), Radices(64)};
  static const std::vector<int> gather_of[2] = {Gather(radices_of[0], 32),
                                                Gather(radices_of[1], 64)};
  const std::vector<int>& radices = radices_of[n == 64];
  const std::vector<int>& gather = gather_of[n == 64];
  int64_t wr[64], wi[64];
  for (int p = 0; p < n; ++p) {
    wr[p] = re[gather[p]];
    wi[p] = im[gather[p]];
  }
  int sub = 1;  // length of the sub-transforms the stage combines
  for (int radix : radices) {
    const int length = sub * radix;
    const int shift = radix == 4 ? 2 : 1;
    int64_t next_r[64], next_i[64];
    for (int block = 0; block < n; block += length) {
      for (int k = 0; k < sub; ++k) {
        // Input j: frequency k of the j-th sub-transform of the block, times its twiddle.
        int64_t in_r[4], in_i[4];
        for (int j = 0; j < radix; ++j) {
          const int64_t r = wr[block + j * sub + k], i = wi[block + j * sub + k];
          // The angle 2 pi j k / length in 64ths of a turn.
          const int sixty_fourths = (j * k * (64 / length)) % 64;
          const int64_t c = twiddles.cosine[sixty_fourths], s = twiddles.sine[sixty_fourths];
          in_r[j] = static_cast<int32_t>(FloorShift(c * r + s * i, 10));
          in_i[j] = static_cast<int32_t>(FloorShift(c * i - s * r, 10));
        }
        // Output t = sum over j of input j times e^(-2 pi i j t / radix), a whole number of
        // quarter turns: (-i)^q (re, im) is (re, im), (im, -re), (-re, -im), (-im, re).
        for (int t = 0; t < radix; ++t) {
          int64_t sum_r = 0, sum_i = 0;
          for (int j = 0; j < radix; ++j) {
            const int quarter = (j * t * (4 / radix)) % 4;
            const int64_t r = in_r[j], i = in_i[j];
            switch (quarter) {
              case 0: sum_r += r; sum_i += i; break;
              case 1: sum_r += i; sum_i -= r; break;
              case 2: sum_r -= r; sum_i -= i; break;
              case 3: sum_r -= i; sum_i += r; break;
            }
          }
          next_r[block + t * sub + k] = static_cast<int32_t>(FloorShift(sum_r, shift));
          next_i[block + t * sub + k] = static_cast<int32_t>(FloorShift(sum_i, shift));
        }
      }
    }
    std::copy(next_r, next_r + n, wr);
    std::copy(next_i, next_i + n, wi);
    sub = length;
  }
  for (int p = 0; p < n; ++p) {
    re[p] = static_cast<int32_t>(wr[p]);
    im[p] = static_cast<int32_t>(wi[p]);
  }
}

}  // namespace fft_stage_oracle
