/*
 * Compares the float and fixed-point solvers for small Hermitian Toeplitz systems with Eigen's
 * double-precision QR solution, and pins down their behaviour on singular, zero and unsupported
 * input. Helpers expand the lags into a full matrix and undo the conjugation, since the solvers
 * store the conjugate of the solution h of T h = r. Fixed-point values are a mantissa with an
 * exponent shared by the whole array, turned back into doubles before comparing. Output buffers
 * are often filled with 9 first, so that a written zero can be told from an untouched entry.
 */
#include "speech/echo_canceller/linear_solvers.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace voxlet {
namespace {

using Complex = std::complex<double>;
using Matrix = Eigen::Matrix<Complex, Eigen::Dynamic, Eigen::Dynamic>;
using Vector = Eigen::Matrix<Complex, Eigen::Dynamic, 1>;

// T of the lags: a_(i-j) on and below the diagonal, conj(a_(j-i)) above it, a_0 real.
Matrix Toeplitz(const std::vector<ComplexFloat>& a, int n) {
  // n may be smaller than the number of lags, which gives the leading block; the rank-deficient
  // test uses that. For n = 3, t(2, 0) is a_2 and t(0, 2) its conjugate. The imaginary part of a_0
  // is ignored.
  Matrix t(n, n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const ComplexFloat v = a[static_cast<size_t>(std::abs(i - j))];
      const Complex lag = i == j ? Complex(v.re, 0) : Complex(v.re, v.im);
      t(i, j) = i >= j ? lag : std::conj(lag);
    }
  }
  return t;
}

Vector ToVector(const std::vector<ComplexFloat>& r, int n) {
  Vector v(n);
  for (int i = 0; i < n; ++i) v(i) = Complex(r[static_cast<size_t>(i)].re, r[static_cast<size_t>(i)].im);
  return v;
}

// h from the stored conjugates.
Vector FromConjugates(const ComplexFloat* out, int n) {
  Vector h(n);
  // A stored (0.5, -0.5) stands for h = 0.5 + 0.5i.
  for (int i = 0; i < n; ++i) h(i) = Complex(out[i].re, -out[i].im);
  return h;
}

// `a` holds the auto-correlation lags from 0 up and `r` the right-hand side, with n entries each.
struct System {
  std::vector<ComplexFloat> a;
  std::vector<ComplexFloat> r;
};

// A Hermitian Toeplitz system of order n from the auto-correlation of a random complex
// signal (positive definite); `colour` near 1 makes it ill conditioned.
System RandomSystem(std::mt19937* random, int n, double colour) {
  std::normal_distribution<double> normal;
  std::vector<Complex> x(512);
  Complex previous;
  for (Complex& v : x) {
    // One draw per statement: the order of a call's arguments is the compiler's.
    const double real = normal(*random);
    const double imag = normal(*random);
    // The factor sqrt(1 - colour^2) keeps the signal power steady whatever the colour. With colour
    // 0 the samples are independent; at 0.995 neighbours are almost equal, so the lags are too and
    // the matrix comes close to singular.
    previous = colour * previous + std::sqrt(1 - colour * colour) * Complex(real, imag);
    v = previous;
  }
  System s;
  for (int k = 0; k < n; ++k) {
    Complex sum;
    for (size_t t = static_cast<size_t>(k); t < x.size(); ++t) sum += x[t] * std::conj(x[t - static_cast<size_t>(k)]);
    // Each lag is divided by the full length, not by its own number of terms. This biased estimate
    // is what keeps the Toeplitz matrix from getting negative eigenvalues.
    sum /= static_cast<double>(x.size());
    s.a.push_back({static_cast<float>(sum.real()), k == 0 ? 0.0f : static_cast<float>(sum.imag())});
    // Two draws in one statement are fine here because a braced list is evaluated from left to
    // right.
    s.r.push_back({static_cast<float>(normal(*random)), static_cast<float>(normal(*random))});
  }
  return s;
}

// One QR state of order 3 serves the tests, including systems of order 1 and 2, and is reused from
// solve to solve.
class QrSolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ArenaInitHeap(&arena_));
    ASSERT_EQ(QRFactorizationStateAlloc(3, &state_, &arena_), 1);
  }
  void TearDown() override { ArenaRelease(&arena_); }

  Arena arena_;
  QRFactorizationState state_{};
};

// h = (2 + 2i) / 4 = 0.5 + 0.5i, so both solvers must store 0.5 - 0.5i.
TEST_F(QrSolverTest, OrderOneWorkedCase) {
  const ComplexFloat a[1] = {{4, 0}};
  const ComplexFloat r[1] = {{2, 2}};
  ComplexFloat direct[1];
  ComplexFloat qr[1];
  ASSERT_EQ(SolveToeplitzDirect(r, a, 1, direct), 1);
  ASSERT_EQ(SolveToeplitzQR(r, a, 1, &state_, qr), 1);
  EXPECT_FLOAT_EQ(direct[0].re, 0.5f);
  EXPECT_FLOAT_EQ(direct[0].im, -0.5f);
  EXPECT_FLOAT_EQ(qr[0].re, 0.5f);
  EXPECT_FLOAT_EQ(qr[0].im, -0.5f);
}

TEST_F(QrSolverTest, BothFloatSolversMatchEigenOnRandomSystems) {
  std::mt19937 random(7);
  struct Conditioning {
    double colour;
    double tolerance;  // relative error allowed against Eigen
  };
  // The allowed error grows with the colour because a worse conditioned matrix amplifies float
  // rounding. Eigen gets the same float-rounded lags, so only the solvers' own error counts.
  for (const Conditioning& kind : {Conditioning{0.0, 1e-4}, Conditioning{0.9, 1e-3}, Conditioning{0.995, 5e-2}}) {
    for (int n = 1; n <= 3; ++n) {
      for (int trial = 0; trial < 50; ++trial) {
        SCOPED_TRACE(::testing::Message() << "colour " << kind.colour << " order " << n << " trial " << trial);
        const System s = RandomSystem(&random, n, kind.colour);
        const Matrix t = Toeplitz(s.a, n);
        const Vector expected = t.colPivHouseholderQr().solve(ToVector(s.r, n));
        ComplexFloat direct[3];
        ComplexFloat qr[3];
        ASSERT_EQ(SolveToeplitzDirect(s.r.data(), s.a.data(), n, direct), 1);
        ASSERT_EQ(SolveToeplitzQR(s.r.data(), s.a.data(), n, &state_, qr), 1);
        EXPECT_LE((FromConjugates(direct, n) - expected).norm(), kind.tolerance * expected.norm());
        EXPECT_LE((FromConjugates(qr, n) - expected).norm(), kind.tolerance * expected.norm());
      }
    }
  }
}

TEST_F(QrSolverTest, DirectSolverFloorsAZeroDeterminant) {
  // a_1 = a_0 real: singular; the solve divides by 1e-6 instead of 0.
  const ComplexFloat a[2] = {{1, 0}, {1, 0}};
  const ComplexFloat r[2] = {{1, 0}, {0, 0}};
  ComplexFloat out[2];
  ASSERT_EQ(SolveToeplitzDirect(r, a, 2, out), 1);
  // The adjugate of the all-ones matrix times (1, 0) is (1, -1), and dividing by the floor gives
  // plus and minus 1e6.
  EXPECT_FLOAT_EQ(out[0].re, 1.0f / 1e-6f);
  EXPECT_FLOAT_EQ(out[1].re, -1.0f / 1e-6f);
  // A zero order-1 system gives 0, not a NaN.
  const ComplexFloat zero[1] = {{0, 0}};
  ComplexFloat single[1] = {{9, 9}};
  ASSERT_EQ(SolveToeplitzDirect(r, zero, 1, single), 1);
  EXPECT_EQ(single[0].re, 0.0f);
  EXPECT_EQ(single[0].im, 0.0f);
}

TEST_F(QrSolverTest, RankDeficientSystemIsSolvedAtItsRank) {
  // Two complex sinusoids: a rank-2 order-3 Toeplitz matrix.
  std::vector<ComplexFloat> a;
  for (int k = 0; k < 3; ++k) {
    // Each sinusoid adds a rank-1 matrix, so two of them leave a 3 by 3 matrix with rank 2.
    const Complex v = std::polar(1.0, 0.7 * k) + std::polar(2.0, -1.9 * k);
    a.push_back({static_cast<float>(v.real()), k == 0 ? 0.0f : static_cast<float>(v.imag())});
  }
  const std::vector<ComplexFloat> r = {{1, 0.5f}, {-0.25f, 2}, {3, 1}};
  ComplexFloat out[3] = {{9, 9}, {9, 9}, {9, 9}};
  ASSERT_EQ(SolveToeplitzQR(r.data(), a.data(), 3, &state_, out), 1);
  EXPECT_EQ(state_.rank, 2);
  // The coefficient beyond the rank is set to 0, and the first two solve the leading order-2
  // system, not a least-squares fit to all three equations.
  EXPECT_EQ(out[2].re, 0.0f);
  EXPECT_EQ(out[2].im, 0.0f);
  const Vector expected = Toeplitz(a, 2).colPivHouseholderQr().solve(ToVector(r, 2));
  EXPECT_LE((FromConjugates(out, 2) - expected).norm(), 1e-4 * expected.norm());

  // All ones: rank 1, solved as the order-1 system.
  const std::vector<ComplexFloat> ones = {{1, 0}, {1, 0}, {1, 0}};
  ASSERT_EQ(SolveToeplitzQR(r.data(), ones.data(), 3, &state_, out), 1);
  // At rank 1 only the first equation counts: h_0 = r_0 / a_0 = 1 + 0.5i, stored as 1 - 0.5i.
  EXPECT_FLOAT_EQ(out[0].re, 1.0f);
  EXPECT_FLOAT_EQ(out[0].im, -0.5f);
  EXPECT_EQ(out[1].re, 0.0f);
  EXPECT_EQ(out[2].im, 0.0f);
}

// The two solvers differ here: QR returns 0 but still clears the output, while the direct solver
// reports success and must give finite values. A return of 0 therefore does not mean the output
// was left alone.
TEST_F(QrSolverTest, AllZeroSystemFailsWithZeroCoefficients) {
  const std::vector<ComplexFloat> zero(3, ComplexFloat{0, 0});
  const std::vector<ComplexFloat> r = {{1, 1}, {1, 1}, {1, 1}};
  ComplexFloat out[3] = {{9, 9}, {9, 9}, {9, 9}};
  EXPECT_EQ(SolveToeplitzQR(r.data(), zero.data(), 3, &state_, out), 0);
  for (const ComplexFloat& v : out) {
    EXPECT_EQ(v.re, 0.0f);
    EXPECT_EQ(v.im, 0.0f);
  }
  ComplexFloat direct[3];
  ASSERT_EQ(SolveToeplitzDirect(r.data(), zero.data(), 3, direct), 1);
  for (const ComplexFloat& v : direct) EXPECT_TRUE(std::isfinite(v.re) && std::isfinite(v.im));
}

TEST_F(QrSolverTest, UnsupportedOrdersLeaveTheOutputAlone) {
  const std::vector<ComplexFloat> a(4, ComplexFloat{1, 0});
  const std::vector<ComplexFloat> r(4, ComplexFloat{1, 0});
  // Order 5 is larger than the arrays passed in, so the order has to be refused before any element
  // is read or written.
  for (int order : {0, 4, 5}) {
    SCOPED_TRACE(order);
    ComplexFloat out[4] = {{9, 9}, {9, 9}, {9, 9}, {9, 9}};
    EXPECT_EQ(SolveToeplitzDirect(r.data(), a.data(), order, out), 0);
    EXPECT_EQ(SolveToeplitzQR(r.data(), a.data(), order, &state_, out), 0);
    ComplexInt32 fixed[3] = {{9, 9}, {9, 9}, {9, 9}};
    const ComplexInt32 lags[3] = {{100, 0}, {1, 0}, {0, 0}};
    int32_t exponent = 99;
    EXPECT_EQ(SolveToeplitzFixed(lags, 0, lags, 0, order, fixed, &exponent), 0);
    EXPECT_EQ(out[0].re, 9.0f);
    EXPECT_EQ(fixed[0].re, 9);
    EXPECT_EQ(exponent, 99);
  }
  int32_t det = 0;
  int32_t exponent = 0;
  const ComplexInt32 lags[3] = {{100, 0}, {1, 0}, {0, 0}};
  // The fixed-point determinant refuses order 2.
  EXPECT_EQ(ToeplitzDeterminantFixed(lags, 0, 2, &det, &exponent), 0);
  // A state allocated for order 2 refuses order 3.
  QRFactorizationState small{};
  ASSERT_EQ(QRFactorizationStateAlloc(2, &small, &arena_), 1);
  ComplexFloat out[3];
  EXPECT_EQ(SolveToeplitzQR(r.data(), a.data(), 3, &small, out), 0);
}

TEST_F(QrSolverTest, HouseholderReflectorMapsTheColumnOntoItsFirstAxis) {
  ComplexFloat x[3] = {{1, 2}, {-3, 0.5f}, {2, -1}};
  // The copy has to be taken first because the call overwrites x: x[0] becomes alpha and the other
  // entries become the tail of v, whose leading 1 is not stored.
  const Vector original = ToVector({x[0], x[1], x[2]}, 3);
  ComplexFloat tau;
  HouseholderReflect(x, 3, &tau);
  // H = I - tau v v^*, v = (1, x_1, x_2): H x = (alpha, 0, 0).
  Vector v(3);
  v << Complex(1, 0), Complex(x[1].re, x[1].im), Complex(x[2].re, x[2].im);
  const Matrix h = Matrix::Identity(3, 3) - Complex(tau.re, tau.im) * v * v.adjoint();
  const Vector mapped = h * original;
  EXPECT_NEAR(std::abs(mapped(0) - Complex(x[0].re, 0)), 0.0, 1e-5);
  EXPECT_NEAR(std::abs(mapped(1)), 0.0, 1e-5);
  EXPECT_NEAR(std::abs(mapped(2)), 0.0, 1e-5);
  EXPECT_NEAR(std::abs(x[0].re), original.norm(), 1e-5);
  // Here |x| = sqrt(19.25), about 4.39. Giving alpha the opposite sign to x_0.re avoids
  // cancellation when alpha is subtracted from x_0.
  EXPECT_LT(x[0].re, 0.0f);  // x_0.re > 0 gives alpha = -|x|
  // A zero column gives a zero reflector.
  ComplexFloat zero[2] = {{0, 0}, {0, 0}};
  HouseholderReflect(zero, 2, &tau);
  EXPECT_EQ(tau.re, 0.0f);
  EXPECT_EQ(zero[0].re, 0.0f);
}

TEST(HeadroomShiftTest, ShiftsSoEveryValueFits) {
  struct Case {
    std::vector<int32_t> values;
    int bits;
    int shift;
    std::vector<int32_t> shifted;
  };
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  // The shift is the bit width of the largest magnitude, plus 1 for the sign, minus `bits`, and
  // not below 0. For {-7, 100} and 5 bits that is 7 + 1 - 5 = 3, so 100 becomes 12. Right shifts
  // round down, so -7 becomes -1 and not 0.
  const std::vector<Case> cases = {
      {{0, 0}, 10, 0, {0, 0}},
      {{1023, -1023}, 11, 0, {1023, -1023}},
      {{1024, -1024, 3}, 11, 1, {512, -512, 1}},
      {{-7, 100}, 5, 3, {-1, 12}},
      {{kMin, 5}, 3, 1, {kMin / 2, 2}},      // -2^31 does not count towards the maximum
      {{std::numeric_limits<int32_t>::max()}, 1, 31, {0}},
      {{-7, 7}, -40, 44, {-1, 0}},           // shifts of 32 or more
      {{1}, -200, 0, {1}},                    // 202 as a signed 8-bit value is negative
      {{0}, 0, 1, {0}},                       // m = 0: 1 - bits
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(::testing::Message() << "bits " << test.bits << " first " << test.values[0]);
    // The values are shifted in place, so each case works on a copy.
    std::vector<int32_t> values = test.values;
    EXPECT_EQ(HeadroomShift(values.data(), static_cast<int32_t>(values.size()), test.bits), test.shift);
    EXPECT_EQ(values, test.shifted);
  }
}

// Gives mantissa * 2^exponent; for example 16384 with exponent -12 is 4.
double Value(int32_t mantissa, int32_t exponent) { return std::ldexp(static_cast<double>(mantissa), exponent); }

// The fixed solver keeps 10 bits of the lags for its determinant and about 6 bits in the
// reciprocal 2^beta / det, so a few per cent of error is its design; the mean must stay
// well below the worst case.
TEST(FixedSolverTest, MatchesEigenOnRandomOrderThreeSystems) {
  std::mt19937 random(11);
  double error_sum = 0;
  int count = 0;
  for (double colour : {0.0, 0.8}) {
    for (int trial = 0; trial < 100; ++trial) {
      SCOPED_TRACE(::testing::Message() << "colour " << colour << " trial " << trial);
      const System s = RandomSystem(&random, 3, colour);
      // Mantissas near 2^20 with exponents that put them back at the float values.
      constexpr int32_t kAutoExponent = -18;
      constexpr int32_t kCrossExponent = -16;
      ComplexInt32 a[3];
      ComplexInt32 r[3];
      std::vector<ComplexFloat> a_used(3);
      std::vector<ComplexFloat> r_used(3);
      for (int k = 0; k < 3; ++k) {
        // Scaling by 2^18 turns a lag of 2.0 into 524288, and the cast drops the remaining
        // fraction.
        a[k] = {static_cast<int32_t>(std::ldexp(s.a[k].re, -kAutoExponent)),
                static_cast<int32_t>(std::ldexp(s.a[k].im, -kAutoExponent))};
        r[k] = {static_cast<int32_t>(std::ldexp(s.r[k].re, -kCrossExponent)),
                static_cast<int32_t>(std::ldexp(s.r[k].im, -kCrossExponent))};
        // The reference system is rebuilt from the truncated mantissas, so the loss in the
        // conversion above is not charged to the solver.
        a_used[k] = {static_cast<float>(Value(a[k].re, kAutoExponent)), static_cast<float>(Value(a[k].im, kAutoExponent))};
        r_used[k] = {static_cast<float>(Value(r[k].re, kCrossExponent)), static_cast<float>(Value(r[k].im, kCrossExponent))};
      }
      const Matrix t = Toeplitz(a_used, 3);
      const Vector expected = t.colPivHouseholderQr().solve(ToVector(r_used, 3));
      ComplexInt32 out[3];
      int32_t exponent = 0;
      ASSERT_EQ(SolveToeplitzFixed(r, kCrossExponent, a, kAutoExponent, 3, out, &exponent), 1);
      Vector h(3);
      // All three coefficients share one exponent, and the minus sign undoes the stored
      // conjugation.
      for (int k = 0; k < 3; ++k) h(k) = Complex(Value(out[k].re, exponent), -Value(out[k].im, exponent));
      const double error = (h - expected).norm() / expected.norm();
      EXPECT_LE(error, 8e-2);
      error_sum += error;
      ++count;

      int32_t det = 0;
      int32_t det_exponent = 0;
      ASSERT_EQ(ToeplitzDeterminantFixed(a, kAutoExponent, 3, &det, &det_exponent), 1);
      // The determinant of a Hermitian matrix is real, so taking the real part drops nothing but
      // rounding.
      const double exact = t.determinant().real();
      EXPECT_NEAR(Value(det, det_exponent), exact, 5e-2 * std::abs(exact));
    }
  }
  // Each of the 200 systems may be off by 8 per cent, but the average has to stay under 3, which
  // catches a general loss of precision that the single limit would let through.
  EXPECT_LT(error_sum / count, 3e-2);
}

TEST(FixedSolverTest, DiagonalSystemWorkedCase) {
  // a = (4, 0, 0), r = (2 + 2i, 0, 1): h = (0.5 + 0.5i, 0, 0.25), stored conjugated.
  const ComplexInt32 a[3] = {{4 << 12, 0}, {0, 0}, {0, 0}};
  const ComplexInt32 r[3] = {{2 << 12, 2 << 12}, {0, 0}, {1 << 12, 0}};
  ComplexInt32 out[3];
  int32_t exponent = 0;
  ASSERT_EQ(SolveToeplitzFixed(r, -12, a, -12, 3, out, &exponent), 1);
  EXPECT_NEAR(Value(out[0].re, exponent), 0.5, 1e-3);
  EXPECT_NEAR(Value(out[0].im, exponent), -0.5, 1e-3);
  EXPECT_EQ(out[1].re, 0);
  EXPECT_EQ(out[1].im, 0);
  EXPECT_NEAR(Value(out[2].re, exponent), 0.25, 1e-3);
  // A zero auto-correlation takes the determinant floor of 1 and gives zero coefficients.
  const ComplexInt32 zero[3] = {};
  // Unlike the float QR solver, which returns 0 for an all-zero matrix, this one returns 1. The
  // right-hand side is not zero, so the zeros come from the zero lags.
  ASSERT_EQ(SolveToeplitzFixed(r, 0, zero, 0, 3, out, &exponent), 1);
  for (const ComplexInt32& v : out) {
    EXPECT_EQ(v.re, 0);
    EXPECT_EQ(v.im, 0);
  }
}

}  // namespace
}  // namespace voxlet
