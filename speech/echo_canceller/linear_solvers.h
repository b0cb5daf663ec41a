// The linear solvers of the LPC eraser: each sub-band turns its correlation estimates into
// prediction coefficients by solving T·h = r, T the Hermitian Toeplitz matrix of the
// reference auto-correlation lags a_0..a_(n-1) (row i, column j: a_(i-j) for i >= j,
// conj(a_(j-i)) above the diagonal), r the cross-correlation lags. Every solver stores
// conj(h), which the predictor multiplies by conjugation.
//
// Three forms: a closed form in float for orders 1 to 3, Householder QR with column
// pivoting and rank reduction in float for orders 1 to 3, and a block-floating-point form
// (mantissa × 2^exponent in int32) for order 3. HeadroomShift is the block scaling shared
// with the fixed-point correlation update. Pure functions over caller memory; one thread
// at a time per QRFactorizationState.
#ifndef SPEECH_ECHO_CANCELLER_LINEAR_SOLVERS_H_
#define SPEECH_ECHO_CANCELLER_LINEAR_SOLVERS_H_

#include <cstdint>

#include "speech/echo_canceller/integer_ops.h"
#include "speech/runtime/arena.h"

namespace voxlet {

struct ComplexFloat {
  float re;
  float im;
};

struct ComplexInt32 {
  int32_t re;
  int32_t im;
};

struct QRFactorizationState {
  int16_t dimension;         // order of the current solve
  ComplexFloat* a_matrix;    // [d * d] column-major: row i of column j is i + j * dimension
  ComplexFloat* householder_tau;  // [d] the reflector scalar of each column
  int32_t* permutation;      // [d] position k: the column used as the k-th pivot
  float* norm;               // [d] running column norms
  int32_t rank;              // numerical rank of the last factorisation
  int16_t capacity;          // d, the order the arrays were allocated for
};

struct LinearSolverState {
  int32_t use_qr_factorization;
  union {
    QRFactorizationState qr;
  } additional_state;  // the QR state when use_qr_factorization is 1
};

// Allocates the QR arrays for orders up to `order` (1..32767). 1, or 0 when the arena has
// no room or the order is out of range.
int QRFactorizationStateAlloc(int32_t order, QRFactorizationState* state, Arena* arena);

// 1 solved, 0 for an order other than 1, 2 or 3 (out untouched). A zero determinant is
// replaced by 1e-6.
int SolveToeplitzDirect(const ComplexFloat* cross, const ComplexFloat* auto_lags, int32_t order,
                        ComplexFloat* out);

// 1 solved; 0 for an order other than 1, 2 or 3 or above the state's capacity, for a zero
// pivot (a_0.re of 0 in order 1, a zero diagonal in back substitution) or rank 0. A
// rank-deficient system zeroes out[0..order) and is solved again at the found rank.
int SolveToeplitzQR(const ComplexFloat* cross, const ComplexFloat* auto_lags, int32_t order,
                    QRFactorizationState* state, ComplexFloat* out);

// Factorises a_matrix in place for `dimension`; sets permutation, householder_tau, norm
// and rank.
void QRFactorize(QRFactorizationState* state);

// Builds one reflector from x_0..x_(length-1) (the column from the diagonal down): x_0
// becomes the diagonal value, x_1.. the reflector's tail, *tau its scalar.
void HouseholderReflect(ComplexFloat* x, int32_t length, ComplexFloat* tau);

// Solves with the factorisation into out (indexed by column). 0 when rank < dimension or a
// diagonal is 0. `b` (dimension values) is overwritten.
int QRSolve(const QRFactorizationState* state, ComplexFloat* b, ComplexFloat* out);
int QRBackSubstitute(const QRFactorizationState* state, ComplexFloat* b);

// Shifts every value right so that all fit in `bits` signed bits and returns the shift
// (0 when they already fit). The magnitude of -2^31 does not count towards the maximum.
// Inline: the fixed-point correlation update calls it once per lag and frame.
inline int HeadroomShift(int32_t* values, int32_t count, int32_t bits) {
  // The OR of the magnitudes has the bit length of their maximum; no branch depends on the
  // data. -2^31 counts as magnitude 0.
  uint32_t magnitudes = 0;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t raw = static_cast<uint32_t>(values[i]);
    const uint32_t magnitude = values[i] < 0 ? 0u - raw : raw;
    magnitudes |= magnitude == 0x80000000u ? 0u : magnitude;
  }
  const int shift = static_cast<int8_t>(static_cast<uint8_t>(BitLength32(magnitudes) + 1 - bits));
  if (shift < 1) return 0;
  for (int32_t i = 0; i < count; ++i) {
    values[i] = shift >= 32 ? (values[i] < 0 ? -1 : 0) : values[i] >> shift;
  }
  return shift;
}

// Block floating point, order 3 only (0 otherwise): mantissas × 2^exponent.
int ToeplitzDeterminantFixed(const ComplexInt32* auto_lags, int32_t auto_exponent, int32_t order,
                             int32_t* determinant, int32_t* determinant_exponent);
int SolveToeplitzFixed(const ComplexInt32* cross, int32_t cross_exponent,
                       const ComplexInt32* auto_lags, int32_t auto_exponent, int32_t order,
                       ComplexInt32* out, int32_t* out_exponent);

}  // namespace voxlet

#endif  // SPEECH_ECHO_CANCELLER_LINEAR_SOLVERS_H_
