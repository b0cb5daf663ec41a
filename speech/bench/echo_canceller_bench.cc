// The echo canceller's solvers and aligner against their baselines in the same binary:
// 1024 order-3 Hermitian Toeplitz systems (one per bin) by the direct, QR and block
// floating-point solvers against Eigen's column-pivoting QR; one aligner attempt at the
// defaults (16 kHz, 65536-point FFTs) against the raw int16 FFTs it runs (two forward, one
// inverse).
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include "speech/echo_canceller/aligner.h"
#include "speech/echo_canceller/echo_canceller_data.h"
#include "speech/echo_canceller/linear_solvers.h"
#include "speech/frontend/fft_int16.h"

namespace {

using voxlet::ComplexFloat;
using voxlet::ComplexInt32;

constexpr int kBins = 1024;

// Bin k owns elements 3k to 3k + 2 of each array: in a the lags 0 to 2, which define the whole
// matrix, and in r the right-hand side. The fixed arrays hold the same values scaled by 2^20.
struct Systems {
  std::vector<ComplexFloat> a, r;  // [kBins * 3]
  std::vector<ComplexInt32> a_fixed, r_fixed;
};

const Systems& MakeSystems() {
  // Built once, on the first call, and shared from then on, so each solver gets the same systems
  // and the timed loops include no setup of them.
  static const Systems systems = [] {
    Systems s;
    std::mt19937 random(1);
    std::normal_distribution<float> normal;
    for (int k = 0; k < kBins; ++k) {
      const ComplexFloat a1{0.3f * normal(random), 0.3f * normal(random)};
      const ComplexFloat a2{0.2f * normal(random), 0.2f * normal(random)};
      // Lag 0 is the diagonal, which is real in a Hermitian matrix. It is at least 2, large
      // against the typical size of the other lags, which tends to keep the systems well
      // conditioned.
      const ComplexFloat lags[3] = {{2.0f + std::abs(normal(random)), 0}, a1, a2};
      for (int j = 0; j < 3; ++j) {
        s.a.push_back(lags[j]);
        s.r.push_back({normal(random), normal(random)});
        // The scale of 2^20 turns 2.5 into 2621440 and leaves int32 room for magnitudes below
        // 2048, far above what these distributions give. BM_SolveFixed passes the matching
        // exponent, -20, so the two must change together.
        s.a_fixed.push_back({static_cast<int32_t>(lags[j].re * (1 << 20)), static_cast<int32_t>(lags[j].im * (1 << 20))});
        s.r_fixed.push_back({static_cast<int32_t>(s.r.back().re * (1 << 20)), static_cast<int32_t>(s.r.back().im * (1 << 20))});
      }
    }
    return s;
  }();
  return systems;
}

void BM_SolveDirect(benchmark::State& state) {
  const Systems& s = MakeSystems();
  std::vector<ComplexFloat> out(kBins * 3);
  for (auto _ : state) {
    // One iteration covers all 1024 bins, so the cost of one system is the reported time divided
    // by 1024.
    for (int k = 0; k < kBins; ++k) voxlet::SolveToeplitzDirect(&s.r[k * 3], &s.a[k * 3], 3, &out[k * 3]);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_SolveDirect);

void BM_SolveQR(benchmark::State& state) {
  const Systems& s = MakeSystems();
  std::vector<ComplexFloat> out(kBins * 3);
  voxlet::Arena arena;
  voxlet::ArenaInitHeap(&arena);
  voxlet::QRFactorizationState qr{};
  // Allocated once for order 3 and reused for each bin, which keeps the allocation out of the
  // timing.
  voxlet::QRFactorizationStateAlloc(3, &qr, &arena);
  for (auto _ : state) {
    for (int k = 0; k < kBins; ++k) voxlet::SolveToeplitzQR(&s.r[k * 3], &s.a[k * 3], 3, &qr, &out[k * 3]);
    benchmark::DoNotOptimize(out.data());
  }
  voxlet::ArenaRelease(&arena);
}
BENCHMARK(BM_SolveQR);

void BM_SolveFixed(benchmark::State& state) {
  const Systems& s = MakeSystems();
  std::vector<ComplexInt32> out(kBins * 3);
  int32_t exponent = 0;
  for (auto _ : state) {
    for (int k = 0; k < kBins; ++k) {
      voxlet::SolveToeplitzFixed(&s.r_fixed[k * 3], -20, &s.a_fixed[k * 3], -20, 3, &out[k * 3], &exponent);
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_SolveFixed);

// Baseline: Eigen's column-pivoting Householder QR on the same 3 x 3 complex systems.
void BM_EigenColPivQR(benchmark::State& state) {
  const Systems& s = MakeSystems();
  using Matrix = Eigen::Matrix<std::complex<float>, 3, 3>;
  using Vector = Eigen::Matrix<std::complex<float>, 3, 1>;
  std::vector<Matrix> matrices(kBins);
  std::vector<Vector> rhs(kBins);
  for (int k = 0; k < kBins; ++k) {
    for (int i = 0; i < 3; ++i) {
      rhs[k](i) = {s.r[k * 3 + i].re, s.r[k * 3 + i].im};
      for (int j = 0; j < 3; ++j) {
        // Only the first column is stored, so entry (i, j) takes lag |i - j|, conjugated above the
        // diagonal: (2, 0) is a2 and (0, 2) is conj(a2).
        const ComplexFloat v = s.a[k * 3 + (i >= j ? i - j : j - i)];
        const std::complex<float> lag(v.re, i == j ? 0.0f : v.im);
        matrices[k](i, j) = i >= j ? lag : std::conj(lag);
      }
    }
  }
  std::vector<Vector> out(kBins);
  Eigen::ColPivHouseholderQR<Matrix> qr;
  for (auto _ : state) {
    // The matrices were expanded before the loop, so the time covers factoring and solving but not
    // filling them.
    for (int k = 0; k < kBins; ++k) out[k] = qr.compute(matrices[k]).solve(rhs[k]);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_EigenColPivQR);

std::vector<int16_t> Noise(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> normal(0, 3000);
  std::vector<int16_t> x(n);
  for (int16_t& v : x) v = static_cast<int16_t>(normal(random));
  return x;
}

// One attempt per iteration: 100 ms of new audio in both streams at the defaults.
void BM_AlignerAttempt(benchmark::State& state) {
  voxlet::Arena arena;
  voxlet::ArenaInitHeap(&arena);
  voxlet::AlignerConfig config{1200, 1200, 900, 900, 2.0f, 100, 1};
  const voxlet::AlignerData* data = voxlet::AlignerDataAlloc({16000}, &config, nullptr, &arena);
  voxlet::AlignerState* aligner = voxlet::AlignerStateAlloc(data, nullptr, &arena);
  voxlet::AlignerResult result = voxlet::InitialAlignerResult();
  const std::vector<int16_t> audio = Noise(19200, 2);
  int32_t rt = 0, mt = 0;
  // Feeds 1.2 s of audio before the loop, so that the timed calls run on an aligner that already
  // has history.
  voxlet::AlignerProcess(audio.data(), 19200, audio.data(), 19200, data, aligner, &result, &rt, &mt);
  for (auto _ : state) {
    // The aligner's state carries over between iterations while the same 1600 samples per stream
    // go in again each time; the second stream reads 1600 samples further on.
    const int32_t attempts = voxlet::AlignerProcess(audio.data(), 1600, audio.data() + 1600, 1600, data, aligner,
                                                    &result, &rt, &mt);
    benchmark::DoNotOptimize(attempts);
  }
  voxlet::ArenaRelease(&arena);
}
BENCHMARK(BM_AlignerAttempt)->Unit(benchmark::kMicrosecond);

// Baseline: the three 65536-point int16 real FFTs alone.
void BM_RawInt16Ffts65536(benchmark::State& state) {
  voxlet::Arena arena;
  voxlet::ArenaInitHeap(&arena);
  voxlet::FftData size;
  voxlet::FftDataAlloc(65536, &size);
  voxlet::FftState forward_a, forward_b, inverse;
  voxlet::FftStateAlloc(&size, &forward_a, &arena);
  voxlet::FftStateAlloc(&size, &forward_b, &arena);
  voxlet::InverseFftStateAlloc(&size, &inverse, &arena);
  const std::vector<int16_t> audio = Noise(65536, 3);
  std::copy(audio.begin(), audio.end(), forward_a.input);
  std::copy(audio.begin(), audio.end(), forward_b.input);
  for (auto _ : state) {
    voxlet::FftForward(&forward_a);
    voxlet::FftForward(&forward_b);
    // In the inverse state, output is the side that takes the spectrum and input the side that
    // receives the samples. This copy is timed along with the transforms. The spectrum of
    // forward_b goes no further; its transform counts for its cost alone.
    std::copy(forward_a.output, forward_a.output + forward_a.spectrum_size, inverse.output);
    voxlet::FftInverse(&inverse);
    benchmark::DoNotOptimize(inverse.input);
  }
  voxlet::ArenaRelease(&arena);
}
BENCHMARK(BM_RawInt16Ffts65536)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
