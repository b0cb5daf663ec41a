/*
 * Cancels echo one frequency bin at a time by predicting the mixed coefficient from a short
 * history of reference coefficients and subtracting the prediction. A step function first feeds a
 * loud enough reference into two running correlations, then pushes it into the history, predicts
 * and subtracts, and last re-solves the coefficients when the update counter is due, so a new
 * solve acts from a later call on. Float and fixed bins share this layout, and eraser_data_type
 * decides which arrays and which union member are live. Allocation ends with a reset, which puts
 * arrays, ring heads and counters in their starting state.
 */
#include "speech/echo_canceller/lpc_eraser.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "speech/echo_canceller/integer_ops.h"
#include "speech/runtime/fixed_point.h"
#include "speech/runtime/voxlet_log.h"

namespace voxlet {
namespace {

ComplexFloat MulFloat(ComplexFloat a, ComplexFloat b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

// Widened to 64 bits before abs, because the magnitude of INT32_MIN is 2^31, which int32_t cannot
// hold but the uint32_t result can.
[[gnu::always_inline]] inline uint32_t Magnitude(int32_t value) { return static_cast<uint32_t>(std::abs(int64_t{value})); }
// The bit length of the larger part's magnitude. The OR of the two magnitudes has the same
// bit length as their maximum and needs no data-dependent branch.
[[gnu::always_inline]] inline int PartBits(ComplexInt32 z) { return BitLength32(Magnitude(z.re) | Magnitude(z.im)); }
[[gnu::always_inline]] inline int CountLeadingZeros(uint32_t value) { return 32 - BitLength(value); }

// Arithmetic shifts that take any count: counts of 0 or less leave the value, right shifts
// of 32 or more give 0 or -1 (as a shift by 31 does), left shifts of 32 or more give 0.
// Written as selects, not branches: the counts follow the data.
[[gnu::always_inline]] inline int ClampShift(int shift) { return shift < 0 ? 0 : (shift > 31 ? 31 : shift); }
// The clamp keeps the count in 0..31, where >> on an int32_t is defined, so callers may pass the
// raw difference of two exponents and a negative one does nothing.
[[gnu::always_inline]] inline int32_t ShiftRight(int32_t value, int shift) { return value >> ClampShift(shift); }
[[gnu::always_inline]] inline int32_t ShiftLeft(int32_t value, int shift) {
  const int32_t shifted = ShiftLeft32(value, ClampShift(shift));
  // The clamped count of 31 would still let bit 0 through as the sign bit, so counts of 32 or more
  // are replaced by 0 afterwards.
  return shift >= 32 ? 0 : shifted;
}
[[gnu::always_inline]] inline ComplexInt32 ShiftRight(ComplexInt32 z, int shift) { return {ShiftRight(z.re, shift), ShiftRight(z.im, shift)}; }
[[gnu::always_inline]] inline ComplexInt32 ShiftLeft(ComplexInt32 z, int shift) { return {ShiftLeft(z.re, shift), ShiftLeft(z.im, shift)}; }

// z·λ >> 9 in Q9, or (z >> 9)·λ when the product would not fit 32 bits.
[[gnu::always_inline]] inline ComplexInt32 ScaleQ9(ComplexInt32 z, int16_t factor) {
  // A factor of 512 stands for 1.0. Up to 22 bits times a factor of at most 512 fits, so small
  // values multiply first and keep their low bits: 1000 with factor 448 gives 448000 >> 9 = 875.
  // From 23 bits on the value is shifted first and gives up its low nine bits.
  if (PartBits(z) + 9 >= 32) {
    return {Mul32(z.re >> 9, factor), Mul32(z.im >> 9, factor)};
  }
  return {Mul32(z.re, factor) >> 9, Mul32(z.im, factor) >> 9};
}

// Left shift that brings the larger part just below 2^31; 31 for zero.
[[gnu::always_inline]] inline int NormalizingShift(ComplexInt32 z) {
  // Both parts take the same shift, so the larger one decides: {5, -300} has 9 bits and gives 22.
  return 31 - PartBits(z);
}

// The slot holding the value from `age` updates ago in a ring of `size` whose next slot is
// `head`.
int32_t Slot(int32_t head, int32_t age, int32_t size) {
  // With head and age both in [0, size) one wrap is enough: head 1, age 2, size 4 gives -2 and so
  // slot 2. The modulo at the end covers arguments outside that range, and adds size because %
  // keeps the sign of a negative slot.
  const int64_t slot = int64_t{head} - 1 - age;
  if (slot >= 0 && slot < size) return static_cast<int32_t>(slot);
  if (slot < 0 && slot >= -int64_t{size}) return static_cast<int32_t>(slot + size);
  return static_cast<int32_t>((slot % size + size) % size);
}

// Comes back as a plain bool so that a row of allocations can be chained with && and stops at the
// first one that fails.
template <typename T>
bool Alloc(size_t count, T** out, Arena* arena) {
  return ArenaAllocArrayOf(0, count, 1, 16, out, arena) != 0;
}

// Only the arrays of the given data type are requested; the pointers of the other type stay null.
// The contents are not set here, so CrossCorrelationStateReset has to run before the first update.
bool CrossCorrelationStateAlloc(int32_t dimension, int32_t data_type, CrossCorrelationState* state,
                                Arena* arena) {
  *state = CrossCorrelationState{};
  state->dimension = dimension;
  state->eraser_data_type = data_type;
  const size_t d = static_cast<size_t>(dimension);
  if (data_type == kEraserDataFloat) {
    return Alloc(d, &state->past_value_conjugate_float, arena) &&
           Alloc(d, &state->cross_correlation_float, arena);
  }
  return Alloc(d, &state->past_value_conjugate_fixed, arena) &&
         Alloc(d, &state->cross_correlation_fixed, arena) &&
         Alloc(d, &state->cross_correlation_fixed_shift, arena);
}

void CrossCorrelationStateReset(CrossCorrelationState* state) {
  const size_t d = static_cast<size_t>(state->dimension);
  state->past_value_conjugate_head = 0;
  // The stored type has to be consulted because the arrays of the other type are null.
  if (state->eraser_data_type == kEraserDataFloat) {
    std::memset(static_cast<void*>(state->past_value_conjugate_float), 0, d * sizeof(ComplexFloat));
    std::memset(static_cast<void*>(state->cross_correlation_float), 0, d * sizeof(ComplexFloat));
  } else {
    std::memset(static_cast<void*>(state->past_value_conjugate_fixed), 0, d * sizeof(ComplexInt32));
    std::memset(static_cast<void*>(state->cross_correlation_fixed), 0, d * sizeof(ComplexInt32));
    std::memset(state->cross_correlation_fixed_shift, 0, d);
  }
}

// Stores conj(y) at the head and advances it.
template <typename Complex>
void PushConjugate(Complex* history, int32_t* head, int32_t dimension, Complex y) {
  // Once the ring is full, the slot at the head holds the oldest entry, so writing there drops it
  // and nothing has to be moved.
  history[*head] = Complex{y.re, static_cast<decltype(y.im)>(0 - y.im)};
  *head = *head + 1 == dimension ? 0 : *head + 1;
}

// Stores the current reference coefficient in the order-sized history and returns the new
// head: slot (head - 1 - tau) modulo order then holds R from tau frames ago.
template <typename Complex>
int16_t PushReference(Complex* history, int32_t order, Complex reference, SubbandEraserState* state) {
  // A reference to the field, so the advance below is stored in the state; the returned copy
  // serves the caller's Slot lookups for this frame.
  int16_t& head = state->past_reference_stft_coefficients_head;
  history[head] = reference;
  head = static_cast<int16_t>(head + 1 == order ? 0 : head + 1);
  return head;
}

}  // namespace

// Checks the configuration before taking memory, so a rejected one takes nothing from the arena. A
// failure further down returns null without giving back the earlier allocations here.
SubbandEraserState* SubbandEraserStateAlloc(const SubbandEraserData* data,
                                            SubbandEraserState* destination, Arena* arena) {
  const int32_t data_type = data->eraser_data_type;
  if (data_type != kEraserDataFloat && data_type != kEraserDataFixed) {
    VoxletLogError("Unknown eraser data type %d\n", static_cast<int>(data_type));
    return nullptr;
  }
  const int32_t dimension = data->cross_correlation_data.max_lag + 1;
  const int32_t order = data->predictor_order;
  // With max_lag 9 there are 10 lags, 0 to 9, so orders 1 to 10 pass and 11 is refused.
  if (dimension < 1 || order < 1 || order > dimension) {
    VoxletLogError("predictor_order %d does not fit max_lag %d\n", static_cast<int>(order),
                   static_cast<int>(data->cross_correlation_data.max_lag));
    return nullptr;
  }
  const int32_t frames = data->prediction_coefficient_history_frames;
  if (frames < 1) {
    VoxletLogError("prediction_coefficient_history_frames %d is below 1\n", static_cast<int>(frames));
    return nullptr;
  }
  SubbandEraserState* state = ArenaStruct(destination, arena);
  if (state == nullptr) return nullptr;
  *state = SubbandEraserState{};
  state->eraser_data_type = data_type;
  if (!CrossCorrelationStateAlloc(dimension, data_type, &state->auto_correlation_state, arena) ||
      !CrossCorrelationStateAlloc(dimension, data_type, &state->cross_correlation_state, arena)) {
    return nullptr;
  }
  const size_t n = static_cast<size_t>(order);
  if (data_type == kEraserDataFloat) {
    SubbandEraserFloatState& f = state->additional_state.floating;
    f.predictor_order = static_cast<int16_t>(order);
    f.prediction_coefficient_history_frames = static_cast<int16_t>(frames);
    if (!Alloc(n, &f.past_reference_stft_coefficients, arena) ||
        !Alloc(n * static_cast<size_t>(frames), &f.prediction_coefficient_history_buffer, arena) ||
        !Alloc(static_cast<size_t>(frames), &f.prediction_coefficient_history, arena)) {
      return nullptr;
    }
    // The rows are set once and point into one block of frames * order coefficients: with order 4,
    // row 2 starts at element 8. Reset clears the block and leaves these pointers alone.
    for (int32_t i = 0; i < frames; ++i) {
      f.prediction_coefficient_history[i] = f.prediction_coefficient_history_buffer + static_cast<size_t>(i) * n;
    }
  } else {
    SubbandEraserFixedState& f = state->additional_state.fixed;
    f.predictor_order = static_cast<int16_t>(order);
    if (!Alloc(n, &f.past_reference_stft_coefficients, arena) ||
        !Alloc(n, &f.prediction_coefficient_conjugates, arena)) {
      return nullptr;
    }
  }
  SubbandEraserStateReset(state);
  return state;
}

void SubbandEraserStateReset(SubbandEraserState* state) {
  CrossCorrelationStateReset(&state->auto_correlation_state);
  CrossCorrelationStateReset(&state->cross_correlation_state);
  // For rates above 1 the first solve comes after update_rate - 1 updates and later ones after
  // update_rate, since a solve sets the counter to 0. With a rate of 8 that is 7 updates, then 8
  // each time.
  state->update_counter = 1;
  state->past_reference_stft_coefficients_head = 0;
  if (state->eraser_data_type == kEraserDataFloat) {
    SubbandEraserFloatState& f = state->additional_state.floating;
    const size_t n = static_cast<size_t>(f.predictor_order);
    std::memset(static_cast<void*>(f.past_reference_stft_coefficients), 0, n * sizeof(ComplexFloat));
    // Zero rows predict nothing, so the output equals the mixed input until a solved row comes to
    // the head.
    std::memset(static_cast<void*>(f.prediction_coefficient_history_buffer), 0,
                n * static_cast<size_t>(f.prediction_coefficient_history_frames) * sizeof(ComplexFloat));
    f.prediction_coefficient_history_head = 0;
  } else {
    SubbandEraserFixedState& f = state->additional_state.fixed;
    const size_t n = static_cast<size_t>(f.predictor_order);
    std::memset(static_cast<void*>(f.past_reference_stft_coefficients), 0, n * sizeof(ComplexInt32));
    std::memset(static_cast<void*>(f.prediction_coefficient_conjugates), 0, n * sizeof(ComplexInt32));
    f.prediction_coefficient_conjugates_shift = 0;
  }
}

int LPCEraserStateAlloc(const LPCEraserData* data, LPCEraserState* state, Arena* arena) {
  *state = LPCEraserState{};
  const int32_t size = data->window_size / 2;
  state->subband_eraser_states_size = size;
  if (!Alloc(static_cast<size_t>(std::max(size, 0)), &state->subband_eraser_states, arena)) return 0;
  for (int32_t k = 0; k < size; ++k) {
    // Each bin's struct is the array element passed as the destination, while its correlation and
    // history arrays are taken separately from the same arena.
    if (SubbandEraserStateAlloc(&data->subband_eraser_data, &state->subband_eraser_states[k], arena) ==
        nullptr) {
      return 0;
    }
  }
  LinearSolverState& solver = state->linear_solver_state;
  // Stored as 0 or 1 before the reset at the end, which reads this flag to tell whether there are
  // QR arrays to clear.
  solver.use_qr_factorization = data->subband_eraser_data.use_qr_factorization != 0 ? 1 : 0;
  if (solver.use_qr_factorization != 0 &&
      !QRFactorizationStateAlloc(data->subband_eraser_data.predictor_order, &solver.additional_state.qr,
                                 arena)) {
    return 0;
  }
  LPCEraserStateReset(state);
  return 1;
}

// Keeps the memory, the sizes and the solver choice and clears only what the signal has left
// behind, so no new allocation is needed before the next stream.
void LPCEraserStateReset(LPCEraserState* state) {
  for (int32_t k = 0; k < state->subband_eraser_states_size; ++k) {
    SubbandEraserStateReset(&state->subband_eraser_states[k]);
  }
  state->reference_fft_input_scale_bits = 0;
  state->mixed_fft_input_scale_bits = 0;
  LinearSolverState& solver = state->linear_solver_state;
  if (solver.use_qr_factorization != 0) {
    QRFactorizationState& qr = solver.additional_state.qr;
    const size_t d = static_cast<size_t>(qr.capacity);
    std::memset(static_cast<void*>(qr.a_matrix), 0, d * d * sizeof(ComplexFloat));
    std::memset(static_cast<void*>(qr.householder_tau), 0, d * sizeof(ComplexFloat));
    std::memset(qr.permutation, 0, d * sizeof(int32_t));
    std::memset(qr.norm, 0, d * sizeof(float));
    qr.rank = 0;
  }
}

void CrossCorrelationUpdateFloat(ComplexFloat x, ComplexFloat y, CrossCorrelationState* state,
                                 const SubbandEraserData* data) {
  const ForgettingFactorFloat& f = data->cross_correlation_data.forgetting_factor.floating;
  const int32_t d = state->dimension;
  // Pushed before the loop, so lag 0 pairs x with the current y; after y0, y1, y2 the lag 1 entry
  // takes x times conj(y1).
  PushConjugate(state->past_value_conjugate_float, &state->past_value_conjugate_head, d, y);
  for (int32_t j = 0; j < d; ++j) {
    const ComplexFloat p = state->past_value_conjugate_float[Slot(state->past_value_conjugate_head, j, d)];
    const ComplexFloat product = MulFloat(x, p);
    ComplexFloat& c = state->cross_correlation_float[j];
    // With a factor of 0.9 and a complement of 0.1, an old value of 2.0 and a product of 1.0 give
    // 1.9. Both numbers come from the data; nothing here checks that they add up to 1.
    c = {f.forgetting_factor * c.re + f.forgetting_factor_complement * product.re,
         f.forgetting_factor * c.im + f.forgetting_factor_complement * product.im};
  }
}

void CrossCorrelationUpdateFixed(ComplexInt32 x, ComplexInt32 y, CrossCorrelationState* state,
                                 const SubbandEraserData* data) {
  const ForgettingFactorFixed& f = data->cross_correlation_data.forgetting_factor.fixed;
  const int32_t d = state->dimension;
  PushConjugate(state->past_value_conjugate_fixed, &state->past_value_conjugate_head, d, y);
  // The value of a lag is its mantissa times 2^exponent, and exponents differ between lags. x is
  // the same for all of them, so its bit length is taken once.
  const int x_bits = PartBits(x);
  // The conjugate from j updates ago; the head stays in [0, d).
  int32_t slot = Slot(state->past_value_conjugate_head, 0, d);
  // Each lag is computed with selects rather than branches where the choice follows the data
  // (shifts by 0 leave a value as it is): the exponents change from one update to the next.
  for (int32_t j = 0; j < d; ++j) {
    ComplexInt32 p = state->past_value_conjugate_fixed[slot];
    // Stepping back one slot per lag gives what Slot(head, j, d) would, without working it out
    // each time.
    slot = slot == 0 ? d - 1 : slot - 1;
    const ComplexInt32 c = state->cross_correlation_fixed[j];
    int e = state->cross_correlation_fixed_shift[j];
    ComplexInt32 decayed = ScaleQ9(c, f.forgetting_factor);
    // Product headroom: x takes floor(s/2) of the shift and the conjugate the rest.
    int s = static_cast<int8_t>(static_cast<uint8_t>(x_bits + PartBits(p) - 30));
    // Limiting the factors to about 30 bits in total leaves room for adding two partial products.
    // With 17 and 16 bits s is 3: x loses 1 bit, the conjugate 2, and the product carries exponent
    // 3.
    s = s >= 1 ? s : 0;
    const ComplexInt32 xs = ShiftRight(x, s / 2);
    p = ShiftRight(p, s - s / 2);
    ComplexInt32 q{Sub32(Mul32(xs.re, p.re), Mul32(xs.im, p.im)), Add32(Mul32(xs.re, p.im), Mul32(xs.im, p.re))};
    q = ScaleQ9(q, f.forgetting_factor_complement);
    // A negative exponent is folded into the mantissa; a positive one is reduced as far as
    // normalising the mantissa allows.
    // (A mask of all ones or zeros keeps these selects free of branches.)
    const int grow = NormalizingShift(decayed) & -static_cast<int>(e > 0);
    // With e = 3 and 29 bits in use, grow is 2 and e falls to 1. With e = -4 the mantissa goes
    // right by 4, grow is 0 and e becomes 0.
    decayed = ShiftLeft(ShiftRight(decayed, -e), grow);
    // Must follow the line above, which still reads the old e. Negative exponents end at 0 because
    // their shift is already in the mantissa.
    e = (e - grow) & -static_cast<int>(e >= 0);
    // The product is normalised only when it was shifted down.
    const int q_grow = NormalizingShift(q) & -static_cast<int>(s > 0);
    q = ShiftLeft(q, q_grow);
    const int q_exponent = s - q_grow;
    // Both onto the larger exponent.
    decayed = ShiftRight(decayed, q_exponent - e);
    // At most one of the two shifts has an effect, since the other count is 0 or less: exponents 1
    // and 4 move the decayed value right by 3 and leave the product. The common exponent is set
    // only afterwards, as both shifts compare the separate ones.
    q = ShiftRight(q, e - q_exponent);
    e = std::max(e, q_exponent);
    int32_t parts[4] = {q.re, q.im, decayed.re, decayed.im};
    e += HeadroomShift(parts, 4, 31);
    ComplexInt32 sum{Add32(parts[0], parts[2]), Add32(parts[1], parts[3])};
    const int z = NormalizingShift(sum);
    sum = ShiftLeft(sum, z);
    // A small sum ends with a negative exponent: 5 at exponent 0 becomes 5 << 28 with exponent
    // -28. The next update folds that back before adding, and CrossCorrelationAlignExponents does
    // so before a solve.
    e -= z;
    state->cross_correlation_fixed[j] = sum;
    state->cross_correlation_fixed_shift[j] = static_cast<int8_t>(static_cast<uint8_t>(e));
  }
}

// The solver is given one exponent per correlation, read from lag 0, so the lags have to share it
// first. Exponents {-3, 2, 5} become {0, 2, 5} in the first pass and {5, 5, 5} in the second,
// where the mantissas go right by 5, 3 and 0.
void CrossCorrelationAlignExponents(CrossCorrelationState* state) {
  const int32_t d = state->dimension;
  int largest = -128;
  for (int32_t j = 0; j < d; ++j) {
    int8_t& e = state->cross_correlation_fixed_shift[j];
    if (e < 0) {
      state->cross_correlation_fixed[j] = ShiftRight(state->cross_correlation_fixed[j], -e);
      e = 0;
    }
    largest = std::max<int>(largest, e);
  }
  for (int32_t j = 0; j < d; ++j) {
    int8_t& e = state->cross_correlation_fixed_shift[j];
    const int difference = largest - e;
    state->cross_correlation_fixed[j] =
        ShiftRight(state->cross_correlation_fixed[j], difference < 0 || difference > 31 ? 31 : difference);
    e = static_cast<int8_t>(largest);
  }
}

void SubbandEraserFloatStep(ComplexFloat* out, ComplexFloat reference, ComplexFloat mixed,
                            const SubbandEraserData* data, SubbandEraserState* state,
                            LinearSolverState* solver) {
  SubbandEraserFloatState& f = state->additional_state.floating;
  // Compared with the squared magnitude, so a setting of 32767 means an energy of 1.0. Frames at
  // or below the threshold leave the correlations and the counter alone.
  const float threshold = static_cast<float>(data->threshold) / 32767.0f;
  if (reference.re * reference.re + reference.im * reference.im > threshold) {
    CrossCorrelationUpdateFloat(mixed, reference, &state->cross_correlation_state, data);
    CrossCorrelationUpdateFloat(reference, reference, &state->auto_correlation_state, data);
    ++state->update_counter;
  }
  const int32_t order = f.predictor_order;
  // The history takes quiet frames too, unlike the correlations, because tau counts frames.
  // Pushing before the prediction makes tau 0 the current reference.
  const int16_t head = PushReference(f.past_reference_stft_coefficients, order, reference, state);
  // The row at the head is the oldest one. The next solve overwrites it and the head moves on, so
  // with 2 frames a solve waits for one more solve before use, and with 1 frame it serves from the
  // next call.
  ComplexFloat* row = f.prediction_coefficient_history[f.prediction_coefficient_history_head];
  ComplexFloat prediction{0.0f, 0.0f};
  for (int32_t tau = 0; tau < order; ++tau) {
    const ComplexFloat past = f.past_reference_stft_coefficients[Slot(head, tau, order)];
    const ComplexFloat term = MulFloat({row[tau].re, -row[tau].im}, past);
    prediction = {prediction.re + term.re, prediction.im + term.im};
  }
  *out = {mixed.re - prediction.re, mixed.im - prediction.im};
  // Comes after the output because the solver writes into the row just used. A rate of 1 has its
  // own test, since a loud first frame takes the counter from 1 to 2, past the equality; with it
  // the solve runs on every call.
  if (state->update_counter == data->update_rate || data->update_rate == 1) {
    const ComplexFloat* cross = state->cross_correlation_state.cross_correlation_float;
    const ComplexFloat* autos = state->auto_correlation_state.cross_correlation_float;
    if (solver->use_qr_factorization != 0) {
      SolveToeplitzQR(cross, autos, order, &solver->additional_state.qr, row);
    } else {
      SolveToeplitzDirect(cross, autos, order, row);
    }
    state->update_counter = 0;
    f.prediction_coefficient_history_head = static_cast<int16_t>(
        f.prediction_coefficient_history_head + 1 == f.prediction_coefficient_history_frames
            ? 0
            : f.prediction_coefficient_history_head + 1);
  }
}

void SubbandEraserFixedStep(ComplexInt32* out, ComplexInt32 reference, ComplexInt32 mixed,
                            const SubbandEraserData* data, SubbandEraserState* state) {
  SubbandEraserFixedState& f = state->additional_state.fixed;
  const int64_t threshold = data->threshold;
  // Each part is compared on its own, where the float step compares the squared magnitude.
  if (std::abs(int64_t{reference.re}) > threshold || std::abs(int64_t{reference.im}) > threshold) {
    CrossCorrelationUpdateFixed(mixed, reference, &state->cross_correlation_state, data);
    CrossCorrelationUpdateFixed(reference, reference, &state->auto_correlation_state, data);
    ++state->update_counter;
  }
  const int32_t order = f.predictor_order;
  const int16_t head = PushReference(f.past_reference_stft_coefficients, order, reference, state);
  ComplexInt32 sum{0, 0};
  for (int32_t tau = 0; tau < order; ++tau) {
    const ComplexInt32 p = f.past_reference_stft_coefficients[Slot(head, tau, order)];
    ComplexInt32 g = f.prediction_coefficient_conjugates[tau];
    // Makes room for the sum of two products by shortening the coefficient alone: with 20 bits in
    // p and 31 in g, s is 22 and g keeps 9 bits, so a product has about 29.
    int s = PartBits(p) + PartBits(g) - 29;
    if (s > 0) {
      g = ShiftRight(g, s);
    } else {
      s = 0;
    }
    const ComplexInt32 q{Add32(Mul32(g.re, p.re), Mul32(g.im, p.im)), Sub32(Mul32(g.re, p.im), Mul32(g.im, p.re))};
    if (q.re == 0 && q.im == 0) continue;
    // The term is q times 2^(s + common exponent), so e is the right shift that brings it to the
    // scale of mixed: s = 4 with exponent -10 gives e = 6. Beyond 31 in either direction the term
    // stays 0.
    const int e = -(s + f.prediction_coefficient_conjugates_shift);
    ComplexInt32 term{0, 0};
    if (e >= 1 && e <= 31) {
      term = ShiftRight(q, e);
    } else if (e >= -31 && e <= -1) {
      term = ShiftLeft(q, -e);
    } else if (e == 0) {
      term = q;
    }
    sum = {Add32(sum.re, term.re), Add32(sum.im, term.im)};
  }
  *out = {Sub32(mixed.re, sum.re), Sub32(mixed.im, sum.im)};
  if (state->update_counter == data->update_rate) {
    CrossCorrelationAlignExponents(&state->cross_correlation_state);
    CrossCorrelationAlignExponents(&state->auto_correlation_state);
    int32_t exponent = 0;
    // After the alignment lag 0 speaks for the exponent of every lag. The new common exponent is
    // stored only when the solver reports success, but the counter restarts either way.
    if (SolveToeplitzFixed(state->cross_correlation_state.cross_correlation_fixed,
                           state->cross_correlation_state.cross_correlation_fixed_shift[0],
                           state->auto_correlation_state.cross_correlation_fixed,
                           state->auto_correlation_state.cross_correlation_fixed_shift[0], order,
                           f.prediction_coefficient_conjugates, &exponent)) {
      f.prediction_coefficient_conjugates_shift = static_cast<int8_t>(static_cast<uint8_t>(exponent));
    }
    state->update_counter = 0;
  }
}

int16_t NormalizeFixedFrame(int16_t* values, int32_t count) {
  uint32_t magnitudes = 0;  // same bit length as the largest magnitude
  for (int32_t i = 0; i < count; ++i) magnitudes |= Magnitude(values[i]);
  // 17 leading zeros leave 15 bits: a largest magnitude of 1000 has 10 bits and 22 leading zeros,
  // so the shift is 5 and it becomes 32000. A sample of -32768 needs 16 bits, gives -1, and the
  // frame stays as it is with 0 returned.
  int shift = magnitudes == 0 ? 15 : CountLeadingZeros(magnitudes) - 17;
  if (shift < 1) return 0;
  for (int32_t i = 0; i < count; ++i) values[i] = Low16(ShiftLeft32(values[i], shift));
  return static_cast<int16_t>(shift);
}

}  // namespace voxlet
