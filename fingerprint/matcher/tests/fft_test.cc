/*
 * Checks integer FFT kernels for sizes 16, 32 and 64 against slow floating-point references. The
 * one-dimensional kernels are compared with a direct DFT, the forward two-dimensional ones with a
 * brute-force double sum, and the inverse ones by feeding them the forward output and comparing
 * with the original block. Random inputs come from generators seeded from n, so a failure repeats.
 * Apart from the pulse and the check that the inverse keeps its inputs, results are compared
 * within a tolerance, because the kernels truncate.
 */
#include "fingerprint/matcher/toolbox/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "fingerprint/matcher/image/pipeline_math.h"
#include "fingerprint/matcher/tests/test_support.h"

namespace matcher_testing {
namespace {

using Complex = std::complex<double>;

class FftTest : public MatcherTest {};

// Direct O(n^2) sum; sign -1 gives the forward transform. Dividing by n matches the scale of the
// kernels, which turn a pulse of 1024 into 1024 / n in each bin.
std::vector<Complex> Dft(const std::vector<int32_t>& re, const std::vector<int32_t>& im,
                         int sign) {
  const size_t n = re.size();
  std::vector<Complex> out(n);
  for (size_t k = 0; k < n; ++k) {
    Complex s = 0;
    for (size_t t = 0; t < n; ++t) {
      s += Complex(re[t], im[t]) * std::polar(1.0, sign * 2 * M_PI * double(k * t) / double(n));
    }
    out[k] = s / double(n);
  }
  return out;
}

using Kernel = void (*)(const int32_t*, const int32_t*, int32_t*, int32_t*);

TEST_F(FftTest, OneDimensionalKernelsAgainstTheDft) {
  const std::pair<int, Kernel> kernels[] = {{16, kq_fft16}, {32, kq_fft32}, {64, kq_fft64}};
  for (auto [n, kernel] : kernels) {
    // Pulse: 1024 / n everywhere.
    std::vector<int32_t> re(n, 0), im(n, 0), out_re(n), out_im(n);
    re[0] = 1024;
    kernel(re.data(), im.data(), out_re.data(), out_im.data());
    for (int k = 0; k < n; ++k) {
      // Exact equality works here because 1024 divides evenly: 64, 32 and 16 for the three sizes.
      EXPECT_EQ(out_re[k], 1024 / n) << n;
      EXPECT_EQ(out_im[k], 0) << n;
    }
    // Tone at bin 1: about 1024 there, within 2 elsewhere.
    for (int t = 0; t < n; ++t) {
      re[t] = static_cast<int32_t>(std::lround(1024 * std::cos(2 * M_PI * t / n)));
      im[t] = static_cast<int32_t>(std::lround(1024 * std::sin(2 * M_PI * t / n)));
    }
    kernel(re.data(), im.data(), out_re.data(), out_im.data());
    EXPECT_NEAR(out_re[1], 1024, 3) << n;
    for (int k = 0; k < n; ++k) {
      if (k == 1) continue;
      EXPECT_NEAR(out_re[k], 0, 2) << n << " bin " << k;
      EXPECT_NEAR(out_im[k], 0, 2) << n << " bin " << k;
    }
    // Random 24-bit inputs: truncation error only (a few units per stage).
    std::mt19937 rng(n);
    std::uniform_int_distribution<int32_t> v(-(1 << 23), (1 << 23) - 1);
    for (int trial = 0; trial < 20; ++trial) {
      for (int t = 0; t < n; ++t) re[t] = v(rng), im[t] = v(rng);
      kernel(re.data(), im.data(), out_re.data(), out_im.data());
      const auto want = Dft(re, im, -1);
      for (int k = 0; k < n; ++k) {
        // Q10 twiddles carry a relative error near 1e-3 of the inputs.
        const double tolerance = 8 + 2e-3 * (1 << 23);
        // The tolerance comes to about 16785 units, against inputs of up to 8388608.
        ASSERT_NEAR(out_re[k], want[k].real(), tolerance) << n << " bin " << k;
        ASSERT_NEAR(out_im[k], want[k].imag(), tolerance) << n << " bin " << k;
      }
    }
  }
}

struct Size2d {
  int n;
  void (*forward)(const int32_t*, int32_t*, int32_t*);
  void (*inverse)(const int32_t*, const int32_t*, int32_t*, int32_t*);
};
const Size2d kSizes[] = {{16, kq_fft2d_16, kq_ifft2d_16},
                         {32, kq_fft2d_32, kq_ifft2d_32},
                         {64, kq_fft2d_64, kq_ifft2d_64}};

TEST_F(FftTest, TwoDimensionalForwardMatchesTheHalfSpectrum) {
  for (const Size2d& s : kSizes) {
    // A real block has a conjugate-symmetric spectrum, so columns 0 to n / 2 are enough: 9 of 16
    // for n = 16. Rows of re and im are therefore half entries apart, not n.
    const int n = s.n, half = n / 2 + 1;
    std::vector<int32_t> block(n * n), re(n * half), im(n * half);
    // Constant block c: c at (0, 0), near 0 elsewhere.
    std::fill(block.begin(), block.end(), 4096 * 50);
    s.forward(block.data(), re.data(), im.data());
    EXPECT_NEAR(re[0], 4096 * 50, 4);
    for (int i = 1; i < n * half; ++i) {
      ASSERT_NEAR(re[i], 0, 4);
      ASSERT_NEAR(im[i], 0, 4);
    }
    // Random Q12 pixels against the 2-D DFT / N^2.
    std::mt19937 rng(n);
    // The cast comes before the subtraction; in unsigned arithmetic 0 - 128 would wrap to a huge
    // value instead of giving -128.
    for (auto& b : block) b = (static_cast<int32_t>(rng() % 256) - 128) * 4096;
    s.forward(block.data(), re.data(), im.data());
    // Each reference bin costs n^2 terms, so the bins are sampled: 22 x 17 of them for n = 64.
    for (int ky = 0; ky < n; ky += 3) {
      for (int kx = 0; kx < half; kx += 2) {
        Complex sum = 0;
        for (int y = 0; y < n; ++y)
          for (int x = 0; x < n; ++x)
            sum += double(block[y * n + x]) *
                   std::polar(1.0, -2 * M_PI * double(ky * y + kx * x) / n);
        sum /= double(n * n);
        ASSERT_NEAR(re[ky * half + kx], sum.real(), 300) << n << " " << ky << "," << kx;
        ASSERT_NEAR(im[ky * half + kx], sum.imag(), 300) << n << " " << ky << "," << kx;
      }
    }
  }
}

TEST_F(FftTest, InverseReturnsTheInputOverNSquared) {
  for (const Size2d& s : kSizes) {
    const int n = s.n, half = n / 2 + 1;
    std::vector<int32_t> block(n * n), re(n * half), im(n * half), back(n * n),
        scratch(n * half);
    std::mt19937 rng(n + 1);
    for (auto& b : block) b = (static_cast<int32_t>(rng() % 256) - 128) * 4096;
    s.forward(block.data(), re.data(), im.data());
    const auto re_before = re, im_before = im;
    s.inverse(re.data(), im.data(), back.data(), scratch.data());
    EXPECT_EQ(re, re_before);
    EXPECT_EQ(im, im_before);
    // Forward then inverse: x / N^2 up to the truncations of the stages.
    for (int i = 0; i < n * n; ++i) {
      // Both directions divide by n^2, so the round trip does not restore the block: at n = 64 a
      // pixel of -524288 comes back near -128.
      ASSERT_NEAR(back[i], block[i] / double(n * n), 6) << n << " at " << i;
    }
  }
}

}  // namespace
}  // namespace matcher_testing
