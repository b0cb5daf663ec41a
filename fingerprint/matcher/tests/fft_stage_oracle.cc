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

int64_t FloorShift(int64_t v, int bits) { return v >> bits; }  // arithmetic: toward -inf

}  // namespace

void Dft(int32_t* re, int32_t* im, int n) {
  const std::vector<int> radices = Radices(n);
  const double kPi = std::acos(-1.0);
  std::vector<int64_t> wr(n), wi(n);
  for (int p = 0; p < n; ++p) {
    wr[p] = re[DigitReversed(p, radices)];
    wi[p] = im[DigitReversed(p, radices)];
  }
  int sub = 1;  // length of the sub-transforms the stage combines
  for (int radix : radices) {
    const int length = sub * radix;
    const int shift = radix == 4 ? 2 : 1;
    std::vector<int64_t> next_r(n), next_i(n);
    for (int block = 0; block < n; block += length) {
      for (int k = 0; k < sub; ++k) {
        // Input j: frequency k of the j-th sub-transform of the block, times its twiddle.
        int64_t in_r[4], in_i[4];
        for (int j = 0; j < radix; ++j) {
          const int64_t r = wr[block + j * sub + k], i = wi[block + j * sub + k];
          const double angle = 2 * kPi * j * k / length;
          const int64_t c = std::llround(1024 * std::cos(angle));
          const int64_t s = std::llround(1024 * std::sin(angle));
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
    wr = next_r;
    wi = next_i;
    sub = length;
  }
  for (int p = 0; p < n; ++p) {
    re[p] = static_cast<int32_t>(wr[p]);
    im[p] = static_cast<int32_t>(wi[p]);
  }
}

}  // namespace fft_stage_oracle
