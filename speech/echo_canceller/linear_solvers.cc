/*
 * Solves the small Hermitian Toeplitz systems in float or in block floating point. The direct and
 * fixed-point forms multiply the right-hand side by the adjugate and divide by the determinant;
 * the fixed-point one shifts values down before each round of products and carries the shifts in
 * an exponent. The QR form fills the matrix, factorises it with pivoted reflections, replays these
 * on the right-hand side and substitutes backwards. A solve must therefore follow a factorisation
 * of the same state, with dimension unchanged in between.
 */
#include "speech/echo_canceller/linear_solvers.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <utility>

#include "speech/echo_canceller/integer_ops.h"

namespace voxlet {
namespace {

ComplexFloat Add(ComplexFloat a, ComplexFloat b) { return {a.re + b.re, a.im + b.im}; }
ComplexFloat Sub(ComplexFloat a, ComplexFloat b) { return {a.re - b.re, a.im - b.im}; }
ComplexFloat Mul(ComplexFloat a, ComplexFloat b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
ComplexFloat Conj(ComplexFloat a) { return {a.re, -a.im}; }
ComplexFloat Scale(ComplexFloat a, float s) { return {a.re * s, a.im * s}; }
float Norm2(ComplexFloat a) { return a.re * a.re + a.im * a.im; }

// |z| as hypot in double, rounded to float.
float Magnitude(ComplexFloat z) {
  return static_cast<float>(std::hypot(static_cast<double>(z.re), static_cast<double>(z.im)));
}

// The length of x_0..x_(length-1) with a stride, as a running hypot in double rounded to
// float after every step.
float ColumnLength(const ComplexFloat* x, int32_t length) {
  float nu = 0.0f;
  for (int32_t i = 0; i < length; ++i) {
    nu = static_cast<float>(std::hypot(static_cast<double>(nu), static_cast<double>(Magnitude(x[i]))));
  }
  return nu;
}

// The real and imaginary parts of x·y and of x·conj(y).
int32_t MulRe(ComplexInt32 x, ComplexInt32 y) { return Sub32(Mul32(x.re, y.re), Mul32(x.im, y.im)); }
int32_t MulIm(ComplexInt32 x, ComplexInt32 y) { return Add32(Mul32(x.re, y.im), Mul32(x.im, y.re)); }
ComplexInt32 MulInt(ComplexInt32 x, ComplexInt32 y) { return {MulRe(x, y), MulIm(x, y)}; }
ComplexInt32 ConjInt(ComplexInt32 x) { return {x.re, Sub32(0, x.im)}; }
ComplexInt32 AddInt(ComplexInt32 a, ComplexInt32 b) { return {Add32(a.re, b.re), Add32(a.im, b.im)}; }

// The column stride is the current dimension, not the capacity, so the matrix must be filled again
// whenever dimension changes.
ComplexFloat& At(QRFactorizationState* state, int32_t row, int32_t column) {
  return state->a_matrix[row + column * state->dimension];
}
const ComplexFloat& At(const QRFactorizationState* state, int32_t row, int32_t column) {
  return state->a_matrix[row + column * state->dimension];
}

}  // namespace

int QRFactorizationStateAlloc(int32_t order, QRFactorizationState* state, Arena* arena) {
  *state = QRFactorizationState{};
  if (order < 1 || order > std::numeric_limits<int16_t>::max()) return 0;
  const size_t d = static_cast<size_t>(order);
  if (!ArenaAllocArrayOf(0, d * d, 1, 16, &state->a_matrix, arena) ||
      !ArenaAllocArrayOf(0, d, 1, 16, &state->householder_tau, arena) ||
      !ArenaAllocArrayOf(0, d, 1, 16, &state->permutation, arena) ||
      !ArenaAllocArrayOf(0, d, 1, 16, &state->norm, arena)) {
    return 0;
  }
  state->dimension = static_cast<int16_t>(order);
  state->capacity = static_cast<int16_t>(order);
  return 1;
}

int SolveToeplitzDirect(const ComplexFloat* r, const ComplexFloat* a, int32_t order,
                        ComplexFloat* out) {
  const float a0 = a[0].re;
  if (order == 1) {
    // The order-1 determinant takes the same floor, so a zero a_0 gives 0, not NaN.
    float det = a0 * a0 + a[0].im * a[0].im;
    if (det == 0.0f) det = 1e-6f;
    // With r_0 = 2 + 4i and a_0 = 2, det is 4 and the factor 0.5, which gives 1 - 2i, the
    // conjugate of r_0 / a_0.
    out[0] = Scale(Conj(r[0]), a0 / det);
    return 1;
  }
  if (order == 2) {
    float det = a0 * a0 - Norm2(a[1]);
    if (det == 0.0f) det = 1e-6f;
    const ComplexFloat h0 = Sub(Scale(r[0], a0), Mul(Conj(a[1]), r[1]));
    const ComplexFloat h1 = Sub(Scale(r[1], a0), Mul(a[1], r[0]));
    out[0] = Scale(Conj(h0), 1.0f / det);
    out[1] = Scale(Conj(h1), 1.0f / det);
    return 1;
  }
  if (order == 3) {
    const ComplexFloat a1 = a[1];
    const ComplexFloat a2 = a[2];
    float det = a0 * (a0 * a0 - 2.0f * Norm2(a1) - Norm2(a2)) + 2.0f * Mul(Mul(a1, a1), Conj(a2)).re;
    if (det == 0.0f) det = 1e-6f;
    // The distinct adjugate entries of the Hermitian Toeplitz matrix with a real a0.
    const float corner = a0 * a0 - Norm2(a1);
    const float middle = a0 * a0 - Norm2(a2);
    const ComplexFloat p = Sub(Mul(a1, Conj(a2)), Scale(Conj(a1), a0));
    const ComplexFloat q = Sub(Mul(Conj(a1), Conj(a1)), Scale(Conj(a2), a0));
    // Each h is a row of the adjugate times r, still to be divided by det. With a = (2, 1, 0) and
    // r = (3, 4, 3), det is 4, corner 3, middle 4, p -2 and q 1; every row gives 4, so every
    // coefficient is 1.
    const ComplexFloat h0 = Add(Add(Scale(r[0], corner), Mul(p, r[1])), Mul(q, r[2]));
    const ComplexFloat h1 = Add(Add(Mul(Conj(p), r[0]), Scale(r[1], middle)), Mul(p, r[2]));
    const ComplexFloat h2 = Add(Add(Mul(Conj(q), r[0]), Mul(Conj(p), r[1])), Scale(r[2], corner));
    out[0] = Scale(Conj(h0), 1.0f / det);
    out[1] = Scale(Conj(h1), 1.0f / det);
    out[2] = Scale(Conj(h2), 1.0f / det);
    return 1;
  }
  return 0;
}

void HouseholderReflect(ComplexFloat* x, int32_t length, ComplexFloat* tau) {
  const float nu = ColumnLength(x, length);
  // A column this short counts as zero. The tail keeps its old values, but a tau of 0 turns the
  // reflection into the identity, so they have no effect.
  if (std::fabs(static_cast<double>(nu)) < static_cast<double>(1e-5f)) {
    *tau = {0.0f, 0.0f};
    x[0] = {0.0f, 0.0f};
    return;
  }
  // alpha takes the sign opposite to x_0.re, so the subtraction below adds magnitudes and can't
  // cancel. For x = (3, 4), nu is 5, alpha -5 and d 8; the tail becomes 0.5 and tau 1.6.
  const float alpha = x[0].re > 0.0f ? -nu : nu;
  // x_i / (x_0 - alpha) by Smith's method: |x_0.re - alpha| >= |x_0.im|.
  const float d = x[0].re - alpha;
  const float q = x[0].im / d;
  const float den = d + x[0].im * q;
  for (int32_t i = 1; i < length; ++i) {
    const ComplexFloat v = x[i];
    x[i] = {(v.re + q * v.im) / den, (v.im - q * v.re) / den};
  }
  *tau = {1.0f - x[0].re / alpha, x[0].im / alpha};
  // Written last, since the tail and tau are computed from the old x_0. The reflector's own
  // leading 1 is implied, which frees this slot for the diagonal.
  x[0] = {alpha, 0.0f};
}

// Columns stay where they are in memory: pivoting swaps entries of permutation only.
// householder_tau and norm are indexed by column, not by pivot position.
void QRFactorize(QRFactorizationState* state) {
  const int32_t n = state->dimension;
  for (int32_t j = 0; j < n; ++j) {
    state->permutation[j] = j;
    state->norm[j] = ColumnLength(&At(state, 0, j), n);
  }
  for (int32_t k = 0; k < n; ++k) {
    int32_t best = k;
    for (int32_t i = k + 1; i < n; ++i) {
      if (state->norm[state->permutation[i]] > state->norm[state->permutation[best]]) best = i;
    }
    std::swap(state->permutation[k], state->permutation[best]);
    const int32_t c = state->permutation[k];
    HouseholderReflect(&At(state, k, c), n - k, &state->householder_tau[c]);
    const ComplexFloat tau = state->householder_tau[c];
    for (int32_t j = k + 1; j < n; ++j) {
      const int32_t e = state->permutation[j];
      // w starts with the row k value because the reflector's implied first element is 1. t must
      // be complete before row k or the rows below are changed.
      ComplexFloat w = At(state, k, e);
      for (int32_t i = k + 1; i < n; ++i) w = Add(w, Mul(Conj(At(state, i, c)), At(state, i, e)));
      const ComplexFloat t = Mul(tau, w);
      At(state, k, e) = Sub(At(state, k, e), t);
      for (int32_t i = k + 1; i < n; ++i) At(state, i, e) = Sub(At(state, i, e), Mul(At(state, i, c), t));
    }
    for (int32_t j = k + 1; j < n; ++j) {
      const int32_t e = state->permutation[j];
      state->norm[e] -= Norm2(At(state, k, e));
    }
  }
  state->rank = n;
  // Trailing diagonals of at most 1e-5 times the first one are dropped from the rank, up to the
  // first that is larger: 4, 2, 0.00001 gives rank 2. The loop ends at i = 1, so even an all-zero
  // matrix reports rank 1. The negated test makes a NaN stop the scan.
  const float top = std::fabs(At(state, 0, state->permutation[0]).re);
  for (int32_t i = n - 1; i >= 1; --i) {
    if (!(std::fabs(At(state, i, state->permutation[i]).re) <= 1e-5f * top)) break;
    state->rank = i;
  }
}

// Works from the last unknown up, as each row needs the ones after it. b is indexed by pivot
// position; when a zero diagonal ends the solve, the later entries of b have already been
// replaced.
int QRBackSubstitute(const QRFactorizationState* state, ComplexFloat* b) {
  const int32_t n = state->dimension;
  for (int32_t i = n - 1; i >= 0; --i) {
    ComplexFloat sum = b[i];
    for (int32_t j = i + 1; j < n; ++j) sum = Sub(sum, Mul(At(state, i, state->permutation[j]), b[j]));
    const float diagonal = At(state, i, state->permutation[i]).re;
    if (diagonal == 0.0f) return 0;
    b[i] = {sum.re / diagonal, sum.im / diagonal};
  }
  return 1;
}

int QRSolve(const QRFactorizationState* state, ComplexFloat* b, ComplexFloat* out) {
  const int32_t n = state->dimension;
  if (state->rank != n) return 0;
  // Applies the reflections to b in the order and with the formula QRFactorize used on the
  // columns; any difference would make b disagree with the triangular factor.
  for (int32_t k = 0; k < n; ++k) {
    const int32_t c = state->permutation[k];
    ComplexFloat w = b[k];
    for (int32_t i = k + 1; i < n; ++i) w = Add(w, Mul(Conj(At(state, i, c)), b[i]));
    const ComplexFloat t = Mul(state->householder_tau[c], w);
    b[k] = Sub(b[k], t);
    for (int32_t i = k + 1; i < n; ++i) b[i] = Sub(b[i], Mul(At(state, i, c), t));
  }
  if (!QRBackSubstitute(state, b)) return 0;
  // Undoes the pivoting: if permutation[0] is 2, the first solved value belongs in out[2]. out
  // must not overlap b.
  for (int32_t i = 0; i < n; ++i) out[state->permutation[i]] = b[i];
  return 1;
}

// On a rank deficit the system is rebuilt from the leading lags, since factorising overwrote the
// matrix. The rank is then below n, so the loop ends. With all three lags equal to 1 the rank is
// 1, and the result is conj(r_0), 0, 0.
int SolveToeplitzQR(const ComplexFloat* r, const ComplexFloat* a, int32_t order,
                    QRFactorizationState* state, ComplexFloat* out) {
  int32_t n = order;
  while (true) {
    if (n == 1) {
      if (a[0].re == 0.0f) return 0;
      out[0] = {r[0].re / a[0].re, -r[0].im / a[0].re};
      return 1;
    }
    // Order 1 has already returned and needs no matrix storage. The limit of 3 is also the size of
    // b below.
    if (n < 1 || n > 3 || n > state->capacity) return 0;
    state->dimension = static_cast<int16_t>(n);
    // A = conj(T): a_(j-i) on and above the diagonal, conj(a_(i-j)) below it.
    for (int32_t j = 0; j < n; ++j) {
      for (int32_t i = 0; i < n; ++i) At(state, i, j) = j >= i ? a[j - i] : Conj(a[i - j]);
    }
    QRFactorize(state);
    if (state->rank == n) break;
    for (int32_t i = 0; i < n; ++i) out[i] = {0.0f, 0.0f};
    if (state->rank == 0) return 0;
    n = state->rank;
  }
  ComplexFloat b[3];
  // Conjugating both sides of T·h = r gives conj(T)·conj(h) = conj(r), so the solution is already
  // in its stored form.
  for (int32_t i = 0; i < n; ++i) b[i] = Conj(r[i]);
  return QRSolve(state, b, out);
}

int ToeplitzDeterminantFixed(const ComplexInt32* auto_lags, int32_t auto_exponent, int32_t order,
                             int32_t* determinant, int32_t* determinant_exponent) {
  if (order != 3) return 0;
  int32_t v[6] = {auto_lags[0].re, auto_lags[0].im, auto_lags[1].re,
                  auto_lags[1].im, auto_lags[2].re, auto_lags[2].im};
  // Ten signed bits keep a product of three lags, times a factor of up to 4, within 2^29. If the
  // largest magnitude is 4000, the shift is 3 and it becomes 500. The exponent counts the shift
  // three times because each term is cubic in the lags.
  const int s1 = HeadroomShift(v, 6, 10);
  int32_t exponent = 3 * (s1 + auto_exponent);
  const int32_t a0 = v[0], a1r = v[2], a1i = v[3], a2r = v[4], a2i = v[5];
  int32_t terms[8] = {
      Mul32(Mul32(2, Mul32(a1r, a1r)), a2r),
      Mul32(Mul32(-2, Mul32(a1i, a1i)), a2r),
      Mul32(Mul32(4, a2i), Mul32(a1r, a1i)),
      Mul32(Sub32(0, a0), Mul32(a2i, a2i)),
      Mul32(a0, Mul32(a0, a0)),
      Mul32(Mul32(-2, a0), Mul32(a1r, a1r)),
      Mul32(Mul32(-2, a0), Mul32(a1i, a1i)),
      Mul32(Sub32(0, a0), Mul32(a2r, a2r)),
  };
  // At 28 bits each term is at most 2^27 in size, so the sum of all eight fits in int32.
  exponent += HeadroomShift(terms, 8, 28);
  int32_t sum = 0;
  for (int32_t term : terms) sum = Add32(sum, term);
  *determinant = sum;
  *determinant_exponent = exponent;
  return 1;
}

int SolveToeplitzFixed(const ComplexInt32* cross, int32_t cross_exponent,
                       const ComplexInt32* auto_lags, int32_t auto_exponent, int32_t order,
                       ComplexInt32* out, int32_t* out_exponent) {
  if (order != 3) return 0;
  int32_t det = 0;
  int32_t det_exponent = 0;
  ToeplitzDeterminantFixed(auto_lags, auto_exponent, order, &det, &det_exponent);
  if (det == 0) det = 1;

  int32_t v[6] = {auto_lags[0].re, auto_lags[0].im, auto_lags[1].re,
                  auto_lags[1].im, auto_lags[2].re, auto_lags[2].im};
  const int s3 = HeadroomShift(v, 6, 15);
  const int32_t a0 = v[0];
  const ComplexInt32 a1{v[2], v[3]};
  const ComplexInt32 a2{v[4], v[5]};
  const ComplexInt32 a0c{a0, 0};
  // adj = [[corner, p, q], [conj p, middle, p], [conj q, conj p, corner]].
  int32_t adj[8] = {
      Sub32(Mul32(a0, a0), Add32(Mul32(a1.re, a1.re), Mul32(a1.im, a1.im))), 0,
      Sub32(Mul32(a0, a0), Add32(Mul32(a2.re, a2.re), Mul32(a2.im, a2.im))), 0,
  };
  const ComplexInt32 p0 = MulInt(a1, ConjInt(a2));
  const ComplexInt32 p1 = MulInt(a0c, ConjInt(a1));
  adj[4] = Sub32(p0.re, p1.re);
  adj[5] = Sub32(p0.im, p1.im);
  const ComplexInt32 q0 = MulInt(ConjInt(a1), ConjInt(a1));
  const ComplexInt32 q1 = MulInt(a0c, ConjInt(a2));
  adj[6] = Sub32(q0.re, q1.re);
  adj[7] = Sub32(q0.im, q1.im);
  int32_t exponent = 2 * (s3 + auto_exponent);
  const int s4 = HeadroomShift(adj, 8, 15);
  int32_t c[6] = {cross[0].re, cross[0].im, cross[1].re, cross[1].im, cross[2].re, cross[2].im};
  // With adj and c both in 15 bits, a product is at most 2^28. Each part of a row sum has at most
  // five nonzero products, which stays below 2^31.
  const int s5 = HeadroomShift(c, 6, 15);
  exponent += s5 + s4 + cross_exponent;

  const ComplexInt32 corner{adj[0], 0}, middle{adj[2], 0};
  const ComplexInt32 p{adj[4], adj[5]}, q{adj[6], adj[7]};
  const ComplexInt32 r0{c[0], c[1]}, r1{c[2], c[3]}, r2{c[4], c[5]};
  const ComplexInt32 h[3] = {
      AddInt(AddInt(MulInt(corner, r0), MulInt(p, r1)), MulInt(q, r2)),
      AddInt(AddInt(MulInt(ConjInt(p), r0), MulInt(middle, r1)), MulInt(p, r2)),
      AddInt(AddInt(MulInt(ConjInt(q), r0), MulInt(ConjInt(p), r1)), MulInt(corner, r2)),
  };
  int32_t numerators[6];
  for (int i = 0; i < 3; ++i) {
    numerators[2 * i] = h[i].re;
    numerators[2 * i + 1] = Sub32(0, h[i].im);
  }
  det_exponent += HeadroomShift(&det, 1, 25);
  if (det == std::numeric_limits<int32_t>::min()) {
    // The one value whose magnitude HeadroomShift leaves alone: -2^24 × 2^7 exactly.
    det = -(1 << 24);
    det_exponent += 7;
  }
  // The determinant is the divisor, so its exponent is subtracted.
  exponent -= det_exponent;
  const int s7 = HeadroomShift(numerators, 6, 25);
  // Division becomes one multiplication by 2^beta / det, a quotient of magnitude 64 to 128, and
  // beta is taken off the exponent at the end. For det = 3, beta is 8 and the quotient 85; a
  // numerator of 6 gives 510 / 256, about 2. beta can reach 31, hence the 64-bit shift.
  const int beta = BitLength(static_cast<uint32_t>(std::abs(det))) + 6;
  const int32_t quotient = static_cast<int32_t>((int64_t{1} << beta) / det);
  for (int i = 0; i < 3; ++i) {
    out[i] = {Mul32(numerators[2 * i], quotient), Mul32(numerators[2 * i + 1], quotient)};
  }
  *out_exponent = exponent + s7 - beta;
  return 1;
}

}  // namespace voxlet
