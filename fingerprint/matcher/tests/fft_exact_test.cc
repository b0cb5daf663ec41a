// The fixed-point transforms must give exactly the bits of the oracle (the recursive form up
// to 16 points, the stage-by-stage decimation in time at 32 and 64): later stages and their
// golden tables depend on every truncation. Random inputs of several magnitudes, pulses,
// extremes and the edge patterns, through every size and direction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fingerprint/matcher/tests/fft_recursive_oracle.h"
#include "fingerprint/matcher/toolbox/fft.h"

namespace {

// Magnitudes: Q12 pixels as the stages feed them, signed Q12 differences, values near the
// largest the kernels take without overflowing their 32-bit sums, and only the two ends of
// the range the kernels compute with narrow products (the worst case of that form).
struct Range {
  int32_t low, high;
  bool ends_only;
};
constexpr Range kRanges[] = {{0, 255 << 12, false},
                             {-(1 << 20), 1 << 20, false},
                             {-(1 << 26), 1 << 26, false},
                             {-3, 3, false},
                             {-(1 << 20), (1 << 20) - 1, true}};

std::vector<int32_t> Random(std::mt19937& rng, const Range& range, size_t count) {
  std::uniform_int_distribution<int32_t> value(range.low, range.high);
  std::vector<int32_t> out(count);
  for (auto& v : out) v = range.ends_only ? (rng() & 1 ? range.high : range.low) : value(rng);
  return out;
}

// Fixed patterns: constant at both ends of the range, a pulse, alternating signs.
std::vector<std::vector<int32_t>> Patterns(size_t count) {
  std::vector<std::vector<int32_t>> out;
  out.emplace_back(count, 255 << 12);
  out.emplace_back(count, -(1 << 26));
  std::vector<int32_t> pulse(count, 0);
  pulse[0] = 1 << 26;
  out.push_back(pulse);
  std::vector<int32_t> alternating(count);
  for (size_t i = 0; i < count; ++i) alternating[i] = (i % 2 ? -1 : 1) * ((1 << 26) - int(i));
  out.push_back(alternating);
  // As blocks of n x n (count = n^2): large values, varying from row to row, in the odd
  // rows only, then in the even rows only, the others zero. The rows' mean values, the real
  // column a 2-D transform takes apart, are then large in one half of their points and zero
  // in the other, so a range test that reads only one half picks products that overflow.
  size_t n = 1;
  while (n * n < count) ++n;
  for (size_t large_rows : {size_t{1}, size_t{0}}) {
    std::vector<int32_t> rows(count, 0);
    for (size_t i = 0; i < count; ++i) {
      const int row = int(i / n), column = int(i % n);
      if (size_t(row % 2) != large_rows) continue;
      rows[i] = (row * 37 % 9 - 4) * ((1 << 24) - 4096) + column % 3 * 4096;
    }
    out.push_back(rows);
  }
  return out;
}

// The first cell of the window centre (rows and columns n/4 .. 3n/4 - 1) in the named
// quarters (bit 0 top left, 1 top right, 2 bottom left, 3 bottom right) where got differs
// from want, as "row, column: got vs want"; empty when none does.
std::string CentreMismatch(int n, const std::vector<int32_t>& got, const std::vector<int32_t>& want,
                           unsigned quarters) {
  for (int y = n / 4; y < 3 * n / 4; ++y) {
    for (int x = n / 4; x < 3 * n / 4; ++x) {
      const unsigned quarter = (y < n / 2 ? 0u : 2u) + (x < n / 2 ? 0u : 1u);
      if (((quarters >> quarter) & 1) == 0 || got[y * n + x] == want[y * n + x]) continue;
      return std::to_string(y) + ", " + std::to_string(x) + ": " + std::to_string(got[y * n + x]) +
             " vs " + std::to_string(want[y * n + x]);
    }
  }
  return "";
}

using Forward2d = void (*)(const int32_t*, int32_t*, int32_t*);
using Inverse2d = void (*)(const int32_t*, const int32_t*, int32_t*, int32_t*);
struct Size2d {
  int n;
  Forward2d forward;
  Inverse2d inverse;
  int random_blocks;
};
constexpr Size2d kSizes2d[] = {{16, kq_fft2d_16, kq_ifft2d_16, 400},
                               {32, kq_fft2d_32, kq_ifft2d_32, 200},
                               {64, kq_fft2d_64, kq_ifft2d_64, 60}};

TEST(FftExactTest, ComplexKernelsGiveTheOracleBits) {
  std::mt19937 rng(0x5EED3400);
  for (int n : {2, 4, 8, 16, 32, 64}) {
    for (const Range& range : kRanges) {
      for (int trial = 0; trial < 500; ++trial) {
        std::vector<int32_t> re = Random(rng, range, n), im = Random(rng, range, n);
        std::vector<int32_t> want_re = re, want_im = im;
        fft_recursive_oracle::Dft(want_re.data(), want_im.data(), n);
        std::vector<int32_t> got_re(n), got_im(n);
        if (n == 32) {
          kq_fft32(re.data(), im.data(), got_re.data(), got_im.data());
        } else if (n == 64) {
          kq_fft64(re.data(), im.data(), got_re.data(), got_im.data());
        } else {
          got_re = re;
          got_im = im;
        }
        kq_internal::FixedPointDft(re.data(), im.data(), n);
        ASSERT_EQ(re, want_re) << n << " trial " << trial;
        ASSERT_EQ(im, want_im) << n << " trial " << trial;
        if (n == 32 || n == 64) {
          ASSERT_EQ(got_re, want_re) << n << " trial " << trial;
          ASSERT_EQ(got_im, want_im) << n << " trial " << trial;
        }
      }
    }
  }
}

// Fixed 32- and 64-point inputs beside the random ones: a unit pulse of each magnitude at
// every index, real and imaginary, and the extremes of the 24-bit samples the kernels are
// made for (constant, alternating, one half high and the other low).
std::vector<std::pair<std::vector<int32_t>, std::vector<int32_t>>> FixedComplexInputs(int n) {
  constexpr int32_t kTop = (1 << 23) - 1, kBottom = -(1 << 23);
  std::vector<std::pair<std::vector<int32_t>, std::vector<int32_t>>> out;
  const std::vector<int32_t> zeros(n, 0);
  for (int32_t height : {1, 1024, 255 << 12, kTop, kBottom}) {
    for (int at = 0; at < n; ++at) {
      std::vector<int32_t> pulse(n, 0);
      pulse[at] = height;
      out.emplace_back(pulse, zeros);
      out.emplace_back(zeros, pulse);
    }
  }
  std::vector<int32_t> top(n, kTop), bottom(n, kBottom), alternating(n), halves(n);
  for (int i = 0; i < n; ++i) {
    alternating[i] = i % 2 ? kBottom : kTop;
    halves[i] = i < n / 2 ? kTop : kBottom;
  }
  out.emplace_back(top, bottom);
  out.emplace_back(bottom, bottom);
  out.emplace_back(alternating, halves);
  out.emplace_back(halves, alternating);
  return out;
}

TEST(FftExactTest, ComplexKernelsGiveTheOracleBitsOnPulsesAndExtremes) {
  for (int n : {32, 64}) {
    for (const auto& [re, im] : FixedComplexInputs(n)) {
      std::vector<int32_t> want_re = re, want_im = im, got_re(n), got_im(n);
      fft_recursive_oracle::Dft(want_re.data(), want_im.data(), n);
      (n == 32 ? kq_fft32 : kq_fft64)(re.data(), im.data(), got_re.data(), got_im.data());
      ASSERT_EQ(got_re, want_re) << n;
      ASSERT_EQ(got_im, want_im) << n;
    }
  }
}

// The stage oracle is what its comment says: the DFT / n within the kernels' error (about 2
// units), so the bits the kernels are held to are those of a transform.
TEST(FftExactTest, StageOracleIsTheScaledDft) {
  std::mt19937 rng(0x5EED3406);
  for (int n : {32, 64}) {
    auto inputs = FixedComplexInputs(n);
    for (int trial = 0; trial < 50; ++trial) {
      // One draw per statement: the order of a call's arguments is the compiler's.
      std::vector<int32_t> re = Random(rng, kRanges[1], n);
      std::vector<int32_t> im = Random(rng, kRanges[1], n);
      inputs.emplace_back(std::move(re), std::move(im));
    }
    for (const auto& [re, im] : inputs) {
      std::vector<int32_t> got_re = re, got_im = im;
      fft_recursive_oracle::Dft(got_re.data(), got_im.data(), n);
      for (int k = 0; k < n; ++k) {
        double want_re = 0, want_im = 0;
        for (int t = 0; t < n; ++t) {
          const double angle = -2 * M_PI * double(k) * t / n;
          want_re += re[t] * std::cos(angle) - im[t] * std::sin(angle);
          want_im += re[t] * std::sin(angle) + im[t] * std::cos(angle);
        }
        // Twiddles rounded to 1/1024 scale the inputs' magnitude by up to 2^-11 per stage.
        double magnitude = 0;
        for (int t = 0; t < n; ++t) magnitude = std::max(magnitude, std::hypot(re[t], im[t]));
        const double bound = 3 + magnitude * 3 / 2048;
        ASSERT_NEAR(got_re[k], want_re / n, bound) << n << " k " << k;
        ASSERT_NEAR(got_im[k], want_im / n, bound) << n << " k " << k;
      }
    }
  }
}

// Worked by hand from the stage rules: a pulse of 1024 at index 1 of 32 points. It is an odd
// sample, so it lies in the half the last stage multiplies by its twiddles: the first two
// stages (digit-reversed position 16, twiddle 1 there) leave that half's 16 values all
// 1024 / 4 / 4 = 64, and output k is then (0 + 64 e^(-2 pi i k / 32)) >> 1 with the
// twiddle's Q10 product floored first.
TEST(FftExactTest, PulseAtIndexOneFollowsTheStageRules) {
  std::vector<int32_t> re(32, 0), im(32, 0), out_re(32), out_im(32);
  re[1] = 1024;
  kq_fft32(re.data(), im.data(), out_re.data(), out_im.data());
  // k = 0: every twiddle 1: 1024 / 4 / 4 / 2.
  EXPECT_EQ(out_re[0], 32);
  EXPECT_EQ(out_im[0], 0);
  // k = 16: the last stage subtracts the odd half: -32.
  EXPECT_EQ(out_re[16], -32);
  EXPECT_EQ(out_im[16], 0);
  // k = 8: the quarter turn, exact: (0, -32).
  EXPECT_EQ(out_re[8], 0);
  EXPECT_EQ(out_im[8], -32);
  // k = 1: second stage leaves 256 at frequency 0 of its sub-transform (64 after >> 2);
  // the last stage's twiddle (1004, 200) gives (1004 * 64 >> 10, -200 * 64 >> 10) =
  // (62, -13), then (0 + 62) >> 1 = 31 and (0 - 13) >> 1 = -7.
  EXPECT_EQ(out_re[1], 31);
  EXPECT_EQ(out_im[1], -7);
  // k = 9: twiddle (c, s) = (-200, 1004): (-12800 >> 10, -64256 >> 10) = (-13, -63), then
  // -13 >> 1 = -7 and -63 >> 1 = -32 (a decimation in frequency floors to -31 here).
  EXPECT_EQ(out_re[9], -7);
  EXPECT_EQ(out_im[9], -32);
}

// Checks one block both ways: the forward spectrum, and the inverse of that spectrum.
void ExpectBothDirectionsExact(const Size2d& size, const std::vector<int32_t>& block) {
  const size_t half = size_t(size.n) * (size.n / 2 + 1);
  std::vector<int32_t> want_re(half), want_im(half), got_re(half), got_im(half);
  fft_recursive_oracle::Fft2d(size.n, block.data(), want_re.data(), want_im.data());
  size.forward(block.data(), got_re.data(), got_im.data());
  ASSERT_EQ(got_re, want_re) << size.n;
  ASSERT_EQ(got_im, want_im) << size.n;

  std::vector<int32_t> want_block(block.size()), got_block(block.size()), scratch(half);
  fft_recursive_oracle::Ifft2d(size.n, want_re.data(), want_im.data(), want_block.data(),
                               scratch.data());
  const std::vector<int32_t> spectrum_re = got_re, spectrum_im = got_im;
  size.inverse(got_re.data(), got_im.data(), got_block.data(), scratch.data());
  ASSERT_EQ(got_block, want_block) << size.n;
  ASSERT_EQ(got_re, spectrum_re) << "the inverse must leave the spectrum unchanged";
  ASSERT_EQ(got_im, spectrum_im);
}

TEST(FftExactTest, TwoDimensionalTransformsGiveTheOracleBits) {
  std::mt19937 rng(0x5EED3401);
  for (const Size2d& size : kSizes2d) {
    const size_t count = size_t(size.n) * size.n;
    for (const auto& pattern : Patterns(count)) {
      ExpectBothDirectionsExact(size, pattern);
      if (HasFatalFailure()) return;
    }
    for (const Range& range : kRanges) {
      for (int trial = 0; trial < size.random_blocks; ++trial) {
        ExpectBothDirectionsExact(size, Random(rng, range, count));
        if (HasFatalFailure()) return;
      }
    }
  }
}

// The inverse also meets spectra no forward transform produced (filtered ones): random
// half spectra, including imaginary parts on the self-conjugate bins.
TEST(FftExactTest, InverseOfArbitrarySpectraGivesTheOracleBits) {
  std::mt19937 rng(0x5EED3402);
  for (const Size2d& size : kSizes2d) {
    const size_t half = size_t(size.n) * (size.n / 2 + 1);
    for (const Range& range : {Range{-(1 << 20), 1 << 20, false}, Range{-(1 << 24), 1 << 24, false},
                               Range{-(1 << 20), (1 << 20) - 1, true}}) {
      for (int trial = 0; trial < size.random_blocks; ++trial) {
        const std::vector<int32_t> re = Random(rng, range, half), im = Random(rng, range, half);
        std::vector<int32_t> want(size_t(size.n) * size.n), got(want.size()), scratch(half);
        fft_recursive_oracle::Ifft2d(size.n, re.data(), im.data(), want.data(), scratch.data());
        size.inverse(re.data(), im.data(), got.data(), scratch.data());
        ASSERT_EQ(got, want) << size.n << " trial " << trial;
      }
    }
  }
}

}  // namespace

// Told the spectrum is a filtered forward one (kFiltered), the central-rows inverse tests no
// range and must still give the oracle's bits: forward spectra of blocks within
// [-2^20, 2^20) that put the most energy where the transform's values grow most (constant
// blocks at both ends of the range, the highest frequencies in both directions, random ends)
// and of pixel-like blocks, each part then scaled by gains of a byte / 256, floored, once or
// several times (every gain 255, random gains, a single cell kept, random cells cleared),
// with the leading columns and low rows only where the filter leaves only those.
TEST(FftExactTest, CentralRowsOfFilteredSpectraGiveTheOracleBits) {
  constexpr int32_t kLow = -(1 << 20), kHigh = (1 << 20) - 1;
  std::mt19937 rng(0x5EED3405);
  for (int n : {16, 32}) {
    const int half_columns = n / 2 + 1;
    const size_t half = size_t(n) * half_columns, count = size_t(n) * n;
    std::vector<std::vector<int32_t>> blocks = {std::vector<int32_t>(count, kLow),
                                                std::vector<int32_t>(count, kHigh)};
    for (int pattern = 0; pattern < 4; ++pattern) {
      std::vector<int32_t> block(count);
      for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
          const int odd_of[] = {(x + y) % 2, x % 2, y % 2, (x / 2 + y) % 2};
          const bool odd = odd_of[pattern] != 0;
          block[y * n + x] = odd ? kLow : kHigh;
        }
      }
      blocks.push_back(block);
    }
    for (int trial = 0; trial < 30; ++trial) {
      blocks.push_back(Random(rng, Range{kLow, kHigh, true}, count));
      std::vector<int32_t> pixels(count);
      for (int32_t& v : pixels) v = (static_cast<int32_t>(rng() % 256) - 128) * 8192;
      blocks.push_back(pixels);
    }
    int checked = 0;
    for (size_t b = 0; b < blocks.size(); ++b) {
      std::vector<int32_t> spectrum_re(half), spectrum_im(half);
      fft_recursive_oracle::Fft2d(n, blocks[b].data(), spectrum_re.data(), spectrum_im.data());
      for (int filter = 0; filter < 6; ++filter) {
        const int repeat = filter % 3;
        const size_t kept = rng() % half;
        std::vector<int32_t> re = spectrum_re, im = spectrum_im;
        for (size_t k = 0; k < half; ++k) {
          int32_t gain = 255;
          if (filter >= 2) gain = static_cast<int32_t>(rng() % 256);
          if (filter == 4) gain = k == kept ? 255 : 0;
          if (filter == 5 && rng() % 3 == 0) gain = 0;
          for (int r = 0; r <= repeat; ++r) {
            re[k] = static_cast<int32_t>((int64_t{re[k]} * gain) >> 8);
            im[k] = static_cast<int32_t>((int64_t{im[k]} * gain) >> 8);
          }
        }
        // All columns and rows, then the leading columns and the low rows only.
        const int low = n == 32 ? kq_internal::kLowRows : 5;
        for (int shape = 0; shape < 3; ++shape) {
          const int columns = shape == 0 ? half_columns : 1 + static_cast<int>(rng() % 9);
          const int row_reach = shape == 2 ? low : n / 2;
          for (int y = 0; y < n; ++y) {
            for (int x = 0; x < half_columns; ++x) {
              if (x >= columns || (y > row_reach && n - y > row_reach)) {
                re[y * half_columns + x] = im[y * half_columns + x] = 0;
              }
            }
          }
          std::vector<int32_t> want(count), scratch(half);
          fft_recursive_oracle::Ifft2d(n, re.data(), im.data(), want.data(), scratch.data());
          for (unsigned quarters = 1; quarters <= kq_internal::kAllQuarters; ++quarters) {
            std::vector<int32_t> got(count, 0x5A5A5A5A);
            kq_internal::Ifft2dCentralRows(n, re.data(), im.data(), got.data(), scratch.data(),
                                           columns, quarters, row_reach,
                                           kq_internal::SpectrumRange::kFiltered);
            ASSERT_EQ(CentreMismatch(n, got, want, quarters), "")
                << n << ": block " << b << " filter " << filter << " shape " << shape
                << " quarters " << quarters;
            ++checked;
          }
        }
      }
    }
    EXPECT_GE(checked, 15 * 3 * 6 * 66) << n;
  }
}

// The low-column forms give the oracle's first kLowColumns columns: the compact one in every
// row, or in the rows of frequencies -kLowRows..kLowRows when asked for those only; the
// half-spectrum one in every row, in the half spectrum's layout, leaving its other columns
// untouched; the same when told the samples are within [-2^20, 2^20) where they are.
// Patterns, random blocks of every range, and a strong alternating tone (high column
// frequencies).
TEST(FftExactTest, LowColumnsGiveTheOracleBits) {
  constexpr int kN = 32, kHalf = kN / 2 + 1, kKept = kq_internal::kLowColumns;
  constexpr int32_t kUntouched = 0x5A5A5A5A;
  std::mt19937 rng(0x5EED3403);
  std::vector<std::vector<int32_t>> blocks = Patterns(kN * kN);
  for (const Range& range : kRanges) {
    for (int trial = 0; trial < 100; ++trial) blocks.push_back(Random(rng, range, kN * kN));
  }
  std::vector<int32_t> tone(kN * kN);
  for (int i = 0; i < kN * kN; ++i) tone[i] = (i % 2 ? -1 : 1) * (3 << 20) + (i % 7) * 4096;
  blocks.push_back(tone);
  int narrow_blocks = 0;
  for (const auto& block : blocks) {
    std::vector<int32_t> want_re(kN * kHalf), want_im(kN * kHalf);
    fft_recursive_oracle::Fft2d(kN, block.data(), want_re.data(), want_im.data());
    std::vector<int32_t> got_re(kN * kKept), got_im(kN * kKept);
    kq_internal::Fft2d32LowColumns(block.data(), got_re.data(), got_im.data());
    std::vector<int32_t> low_re(kN * kKept), low_im(kN * kKept);
    kq_internal::Fft2d32LowColumns(block.data(), low_re.data(), low_im.data(),
                                   kq_internal::SampleRange::kAny, kq_internal::kLowRows);
    std::vector<int32_t> half_re(kN * kHalf, kUntouched), half_im(kN * kHalf, kUntouched);
    kq_internal::Fft2d32LowColumnsOfHalfSpectrum(block.data(), half_re.data(), half_im.data());
    // Blocks within [-2^20, 2^20) give the same bits when the caller says so.
    bool narrow = true;
    for (int32_t v : block) narrow = narrow && v >= -(1 << 20) && v < (1 << 20);
    if (narrow) {
      ++narrow_blocks;
      std::vector<int32_t> narrow_re(kN * kKept), narrow_im(kN * kKept);
      kq_internal::Fft2d32LowColumns(block.data(), narrow_re.data(), narrow_im.data(),
                                     kq_internal::SampleRange::kNarrow);
      std::vector<int32_t> narrow_low_re(kN * kKept), narrow_low_im(kN * kKept);
      kq_internal::Fft2d32LowColumns(block.data(), narrow_low_re.data(), narrow_low_im.data(),
                                     kq_internal::SampleRange::kNarrow, kq_internal::kLowRows);
      std::vector<int32_t> narrow_half_re(kN * kHalf, kUntouched);
      std::vector<int32_t> narrow_half_im(kN * kHalf, kUntouched);
      kq_internal::Fft2d32LowColumnsOfHalfSpectrum(block.data(), narrow_half_re.data(),
                                                   narrow_half_im.data(),
                                                   kq_internal::SampleRange::kNarrow);
      ASSERT_EQ(narrow_re, got_re);
      ASSERT_EQ(narrow_im, got_im);
      for (int y = 0; y < kN; ++y) {
        if (y > kq_internal::kLowRows && y < kN - kq_internal::kLowRows) continue;
        for (int x = 0; x < kKept; ++x) {
          ASSERT_EQ(narrow_low_re[y * kKept + x], got_re[y * kKept + x]) << y << ", " << x;
          ASSERT_EQ(narrow_low_im[y * kKept + x], got_im[y * kKept + x]) << y << ", " << x;
        }
      }
      ASSERT_EQ(narrow_half_re, half_re);
      ASSERT_EQ(narrow_half_im, half_im);
    }
    for (int y = 0; y < kN; ++y) {
      const bool low_row = y <= kq_internal::kLowRows || y >= kN - kq_internal::kLowRows;
      for (int x = 0; x < kKept; ++x) {
        ASSERT_EQ(got_re[y * kKept + x], want_re[y * kHalf + x]) << y << ", " << x;
        ASSERT_EQ(got_im[y * kKept + x], want_im[y * kHalf + x]) << y << ", " << x;
        if (low_row) {
          ASSERT_EQ(low_re[y * kKept + x], want_re[y * kHalf + x]) << y << ", " << x;
          ASSERT_EQ(low_im[y * kKept + x], want_im[y * kHalf + x]) << y << ", " << x;
        }
        ASSERT_EQ(half_re[y * kHalf + x], want_re[y * kHalf + x]) << y << ", " << x;
        ASSERT_EQ(half_im[y * kHalf + x], want_im[y * kHalf + x]) << y << ", " << x;
      }
      for (int x = kKept; x < kHalf; ++x) {
        ASSERT_EQ(half_re[y * kHalf + x], kUntouched) << y << ", " << x;
        ASSERT_EQ(half_im[y * kHalf + x], kUntouched) << y << ", " << x;
      }
    }
  }
  EXPECT_GE(narrow_blocks, 300);
}

// Told that a narrow block's columns 0 and 31 are zero (a taper's edges), the low-column
// forms give the oracle's bits in the rows they compute, with the low rows only and with all
// of them: blocks of every narrow range, the patterns and the ends of the range, each with
// its edge columns cleared (and, as a taper leaves them, with its edge rows cleared too).
TEST(FftExactTest, ZeroEdgeColumnsGiveTheOracleBits) {
  constexpr int kN = 32, kHalf = kN / 2 + 1, kKept = kq_internal::kLowColumns;
  std::mt19937 rng(0x5EED3404);
  std::vector<std::vector<int32_t>> blocks = Patterns(kN * kN);
  for (const Range& range : kRanges) {
    for (int trial = 0; trial < 60; ++trial) blocks.push_back(Random(rng, range, kN * kN));
  }
  int checked = 0;
  for (auto block : blocks) {
    bool narrow = true;
    for (int32_t v : block) narrow = narrow && v >= -(1 << 20) && v < (1 << 20);
    if (!narrow) continue;
    for (bool clear_rows : {false, true}) {
      for (int y = 0; y < kN; ++y) {
        block[y * kN] = 0;
        block[y * kN + kN - 1] = 0;
        if (clear_rows && (y == 0 || y == kN - 1)) {
          std::fill(block.begin() + y * kN, block.begin() + (y + 1) * kN, 0);
        }
      }
      std::vector<int32_t> want_re(kN * kHalf), want_im(kN * kHalf);
      fft_recursive_oracle::Fft2d(kN, block.data(), want_re.data(), want_im.data());
      for (int reach : {kq_internal::kLowRows, kN / 2}) {
        std::vector<int32_t> got_re(kN * kKept), got_im(kN * kKept);
        kq_internal::Fft2d32LowColumns(block.data(), got_re.data(), got_im.data(),
                                       kq_internal::SampleRange::kNarrowZeroEdges, reach);
        for (int y = 0; y < kN; ++y) {
          if (y > reach && y < kN - reach) continue;
          for (int x = 0; x < kKept; ++x) {
            ASSERT_EQ(got_re[y * kKept + x], want_re[y * kHalf + x]) << reach << ": " << y << ", "
                                                                  << x;
            ASSERT_EQ(got_im[y * kKept + x], want_im[y * kHalf + x]) << reach << ": " << y << ", "
                                                                  << x;
          }
        }
      }
      std::vector<int32_t> half_re(kN * kHalf), half_im(kN * kHalf);
      kq_internal::Fft2d32LowColumnsOfHalfSpectrum(block.data(), half_re.data(), half_im.data(),
                                                   kq_internal::SampleRange::kNarrowZeroEdges);
      for (int y = 0; y < kN; ++y) {
        for (int x = 0; x < kKept; ++x) {
          ASSERT_EQ(half_re[y * kHalf + x], want_re[y * kHalf + x]) << y << ", " << x;
          ASSERT_EQ(half_im[y * kHalf + x], want_im[y * kHalf + x]) << y << ", " << x;
        }
      }
      ++checked;
    }
  }
  EXPECT_GE(checked, 2 * 4 * 60);
}

// The central-rows inverse gives the oracle's rows n/4 .. 3n/4 - 1 in columns n/4 .. 3n/4 - 1
// (the window centre its caller reads), on forward spectra and on arbitrary (filtered-like)
// ones, with all columns or with the leading ones only, with all rows or with the low
// frequencies only, in every quarter of the centre it is asked for, and leaves its input
// spectrum unchanged.
TEST(FftExactTest, CentralRowsOfTheInverseGiveTheOracleBits) {
  std::mt19937 rng(0x5EED3404);
  for (int n : {16, 32}) {
    const size_t half = size_t(n) * (n / 2 + 1);
    for (const Range& range : kRanges) {
      for (int trial = 0; trial < 60; ++trial) {
        std::vector<int32_t> re = Random(rng, range, half), im = Random(rng, range, half);
        if (trial % 2 == 0) {
          const std::vector<int32_t> block = Random(rng, range, size_t(n) * n);
          fft_recursive_oracle::Fft2d(n, block.data(), re.data(), im.data());
        }
        // Every third trial keeps only the first `columns` column frequencies (as band-pass
        // filters leave them), and says so.
        int columns = n / 2 + 1;
        if (trial % 3 == 1) {
          columns = 1 + (trial / 3) % (n / 2 + 1);
          for (size_t k = 0; k < half; ++k) {
            if (static_cast<int>(k % (n / 2 + 1)) >= columns) re[k] = im[k] = 0;
          }
        }
        // Each spectrum with all rows, then keeping only the rows of frequencies up to
        // +-row_reach (as band-pass filters leave them), and saying so.
        const int low = n == 32 ? kq_internal::kLowRows : 5;
        for (int row_reach : {n / 2, low, low - 1 - trial % 3}) {
          for (int y = row_reach + 1; y < n - row_reach; ++y) {
            for (int x = 0; x <= n / 2; ++x) re[y * (n / 2 + 1) + x] = im[y * (n / 2 + 1) + x] = 0;
          }
          std::vector<int32_t> want(size_t(n) * n), scratch(half);
          fft_recursive_oracle::Ifft2d(n, re.data(), im.data(), want.data(), scratch.data());
          const std::vector<int32_t> spectrum_re = re, spectrum_im = im;
          // Every choice of the centre's quarters read (bit 0 top left, 1 top right, 2 bottom
          // left, 3 bottom right); the default reads all four.
          for (unsigned quarters = 1; quarters <= kq_internal::kAllQuarters; ++quarters) {
            std::vector<int32_t> got(want.size(), 0x5A5A5A5A);
            if (quarters == kq_internal::kAllQuarters && row_reach == n / 2) {
              kq_internal::Ifft2dCentralRows(n, re.data(), im.data(), got.data(),
                                             scratch.data(), columns);
            } else {
              kq_internal::Ifft2dCentralRows(n, re.data(), im.data(), got.data(),
                                             scratch.data(), columns, quarters, row_reach);
            }
            ASSERT_EQ(CentreMismatch(n, got, want, quarters), "")
                << n << ": " << columns << " columns, rows to " << row_reach << ", quarters "
                << quarters;
            ASSERT_EQ(re, spectrum_re);
            ASSERT_EQ(im, spectrum_im);
          }
        }
      }
    }
  }
}
