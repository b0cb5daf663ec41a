// The ridge map's block power grids against FFTW3 in double precision: the same tapered,
// mean-removed window (which must match the rule exactly) transformed by FFTW3, its powers
// placed by the grid's own rule (cell (i, j) holds the power at frequency (16 - i, 16 - j)
// modulo 32, so columns 17 and 18 are the conjugate-symmetric half). The fixed-point
// transform must stay within a stated amplitude error of the exact spectrum.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "fingerprint/matcher/tests/generator_print.h"
#include "fingerprint/matcher/tests/test_support.h"
#include "fingerprint/matcher/verify/ridgemap.h"
#include "testing/record_line.h"

namespace matcher_testing {
namespace {

constexpr int kN = 32;
constexpr uint32_t kRows = kq_internal::kRidgemapGridRows;
constexpr uint32_t kColumns = kq_internal::kRidgemapGridColumns;

// Amplitude error allowed of the fixed-point spectrum (which is the DFT / 1024), in its own
// units: a constant for the rounding of the final stages plus a share of the largest window
// value for the Q10 twiddles. The worst error on these frames is about half of it.
constexpr double kAbsoluteError = 4.0;
constexpr double kRelativeError = 1e-4;

struct Frame {
  const char* name;
  Bytes pixels;
  int rows;
  int cols;
};

// The window's value at (k, j) by the extraction's rule, independently of the library.
double Window(const Frame& f, int y0, int x0, int mean, int k, int j) {
  const auto taper = [](int i) { return (127 + 4228 * (i < 16 ? i : 31 - i)) / 256; };
  const int y = y0 + k, x = x0 + j;
  if (y < 0 || y >= f.rows || x < 0 || x >= f.cols) return 0;
  // Integer division toward zero, as the window is stored in integers.
  return static_cast<double>(((f.pixels[y * f.cols + x] - mean) * taper(j) * taper(k)) / 16);
}

class FftwPlan {
 public:
  FftwPlan()
      : in_(fftw_alloc_real(kN * kN)),
        out_(fftw_alloc_complex(kN * (kN / 2 + 1))),
        plan_(fftw_plan_dft_r2c_2d(kN, kN, in_, out_, FFTW_ESTIMATE)) {}
  ~FftwPlan() {
    fftw_destroy_plan(plan_);
    fftw_free(out_);
    fftw_free(in_);
  }
  FftwPlan(const FftwPlan&) = delete;
  FftwPlan& operator=(const FftwPlan&) = delete;

  double* in() { return in_; }
  // X(u, v) for any u, v modulo 32, from the half spectrum by conjugate symmetry.
  std::complex<double> At(int u, int v) {
    u = ((u % kN) + kN) % kN;
    v = ((v % kN) + kN) % kN;
    if (v > kN / 2) {
      u = (kN - u) % kN;
      v = kN - v;
      const fftw_complex& c = out_[u * (kN / 2 + 1) + v];
      return {c[0], -c[1]};
    }
    const fftw_complex& c = out_[u * (kN / 2 + 1) + v];
    return {c[0], c[1]};
  }
  void Run() { fftw_execute(plan_); }

 private:
  double* in_;
  fftw_complex* out_;
  fftw_plan plan_;
};

struct Worst {
  double amplitude_error = 0;  // the largest error seen, in units of the allowed one
  uint32_t cells = 0;
  uint32_t non_zero = 0;
};

// Compares every written grid cell of the window at (y0, x0) with the exact powers.
void CompareWindow(const Frame& f, int y0, int x0, int mean, FftwPlan* fftw, Worst* worst) {
  std::vector<int32_t> window(kN * kN), re(kN * 17), im(kN * 17);
  std::vector<uint32_t> grid(kRows * kColumns, 0xFFFFFFFFu);
  const uint32_t energy = kq_internal::RidgemapPowerGrid(f.pixels.data(), f.rows, f.cols, y0, x0, mean,
                                                         window.data(), re.data(), im.data(), grid.data());
  // The half-plane energy is the plain wrapping sum of its cells of the grid.
  uint32_t band = 0;
  for (uint32_t i = 8; i <= 24; ++i) {
    for (uint32_t j = 8; j <= (i <= 15 ? 16u : 15u); ++j) band += grid[i * kColumns + j];
  }
  ASSERT_EQ(energy, band) << f.name << " window (" << y0 << ", " << x0 << ")";
  double largest = 0;
  for (int k = 0; k < kN; ++k) {
    for (int j = 0; j < kN; ++j) {
      fftw->in()[k * kN + j] = Window(f, y0, x0, mean, k, j);
      // The tapered window itself is exact.
      ASSERT_EQ(window[k * kN + j], fftw->in()[k * kN + j])
          << f.name << " window (" << y0 << ", " << x0 << ") sample " << k << "," << j;
      largest = std::max(largest, std::fabs(fftw->in()[k * kN + j]));
    }
  }
  fftw->Run();
  const double allowed = kAbsoluteError + kRelativeError * largest;
  for (uint32_t j = 8; j <= 18; ++j) {
    for (uint32_t i = 8; i <= 24; ++i) {
      const double amplitude = std::abs(fftw->At(16 - static_cast<int>(i), 16 - static_cast<int>(j))) / 1024.0;
      const double ours = grid[i * kColumns + j];
      ASSERT_NE(grid[i * kColumns + j], 0xFFFFFFFFu) << "cell " << i << "," << j << " not written";
      // ours = floor(|X'|^2 / 1024) with |X' - X| <= e: |X'| lies in [|X| - e, |X| + e].
      const double low = std::max(0.0, amplitude - allowed), high = amplitude + allowed;
      ASSERT_GE(ours, std::floor(low * low / 1024) - 1)
          << f.name << " window (" << y0 << ", " << x0 << ") cell " << i << "," << j << " exact amplitude " << amplitude;
      ASSERT_LE(ours, std::floor(high * high / 1024) + 1)
          << f.name << " window (" << y0 << ", " << x0 << ") cell " << i << "," << j << " exact amplitude " << amplitude;
      const double ours_amplitude = std::sqrt(ours * 1024);
      // Measured in the amplitude domain where the flooring of the power is negligible.
      if (amplitude > 64) {
        worst->amplitude_error = std::max(worst->amplitude_error, std::fabs(ours_amplitude - amplitude) / allowed);
      }
      ++worst->cells;
      if (ours > 0) ++worst->non_zero;
    }
  }
}

int MeanOf(const Frame& f, int y0, int x0) {
  int64_t n = 0, sum = 0;
  for (int y = std::max(0, y0); y < std::min(f.rows, y0 + kN); ++y) {
    for (int x = std::max(0, x0); x < std::min(f.cols, x0 + kN); ++x) {
      sum += f.pixels[y * f.cols + x];
      ++n;
    }
  }
  return n == 0 ? 0 : static_cast<int>((sum + n / 2) / n);
}

std::vector<Frame> Frames() {
  std::vector<Frame> frames;
  const fpsynth::Impression print = MakePrint(71, 160, 160);
  frames.push_back({"generator print", print.pixels, 160, 160});
  std::mt19937 random(40);
  Bytes noise(96 * 96);
  for (uint8_t& v : noise) v = static_cast<uint8_t>(random() & 0xFF);
  frames.push_back({"full-range noise", noise, 96, 96});
  for (const double period : {4.0, 8.0, 11.5}) {
    Bytes grating(64 * 80);
    for (int y = 0; y < 64; ++y) {
      for (int x = 0; x < 80; ++x) {
        const double phase = 2 * M_PI * (0.8 * x + 0.6 * y) / period;
        grating[y * 80 + x] = static_cast<uint8_t>(std::lround(127.5 + 127.5 * std::cos(phase)));
      }
    }
    frames.push_back({"oblique grating", grating, 64, 80});
  }
  Bytes edge(48 * 48);
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 48; ++x) edge[y * 48 + x] = x < 20 ? 0 : 255;
  }
  frames.push_back({"black-white edge", edge, 48, 48});
  return frames;
}

TEST(RidgemapPowerOracleTest, PowerGridsMatchFftw3WithinTheStatedError) {
  FftwPlan fftw;
  Worst worst;
  for (const Frame& f : Frames()) {
    // Inner windows, and windows hanging over each border as the extraction's edge blocks do.
    for (int y0 = -14; y0 + kN <= f.rows + 14; y0 += 13) {
      for (int x0 = -14; x0 + kN <= f.cols + 14; x0 += 13) {
        CompareWindow(f, y0, x0, MeanOf(f, y0, x0), &fftw, &worst);
        if (HasFatalFailure()) return;
      }
    }
  }
  // Most of the grid carries power; a transform that lost it would give zeros, which the
  // bound above would catch for every cell with an exact amplitude over the error.
  EXPECT_GT(worst.non_zero, worst.cells / 2);
  EXPECT_LE(worst.amplitude_error, 1.0);
  RecordProperty("worst_amplitude_error_share", std::to_string(worst.amplitude_error));
  base_testing::RecordLine("power_grid", "power grid cells compared: %u, worst amplitude error %.3f of the allowed\n", worst.cells,
              worst.amplitude_error);
}

}  // namespace
}  // namespace matcher_testing
