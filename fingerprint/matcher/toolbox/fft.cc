#include "fingerprint/matcher/toolbox/fft.h"

#include <array>
#include <cstring>
#include <type_traits>
#include <utility>

// The 32- and 64-point transforms are decimations in time (32 = 4 x 4 x 2,
// 64 = 4 x 2 x 2 x 2 x 2), computed in place on inputs in natural order: a twiddle-free
// radix-4 stage, then stages whose butterflies multiply their inputs by Q10 twiddles
// (floored) and divide their outputs by the radix with an arithmetic shift. The smaller
// transforms (the 16-point one is kq_fft16's) are decimations in frequency: a radix-4 stage
// whose outputs take the twiddles, then radix-2 stages. Both leave their outputs in
// digit-reversed order, read through a permutation table. The two-dimensional forms run the
// column stages on whole rows at once, so every butterfly is a loop over the columns.
// Butterflies and stages are forced inline so that a register block stays in registers. A
// build that only checks behaviour (the sanitizer build and the fuzzers) defines
// FP_FFT_NO_FORCED_INLINE and leaves inlining to the compiler: the same arithmetic,
// compiled many times faster.
#ifdef FP_FFT_NO_FORCED_INLINE
#define FP_FFT_INLINE inline
#else
#define FP_FFT_INLINE __attribute__((always_inline)) inline
#endif

namespace {

// round(1024 cos(2 pi k / 64)); the sine of step k is the cosine of step k - 16.
constexpr int32_t kCos64[64] = {
    1024, 1019,  1004,  980,   946,   903,   851,   792,   724,   650,   569,   483,  392,
    297,  200,   100,   0,     -100,  -200,  -297,  -392,  -483,  -569,  -650,  -724, -792,
    -851, -903,  -946,  -980,  -1004, -1019, -1024, -1019, -1004, -980,  -946,  -903, -851,
    -792, -724,  -650,  -569,  -483,  -392,  -297,  -200,  -100,  0,     100,   200,  297,
    392,  483,   569,   650,   724,   792,   851,   903,   946,   980,   1004,  1019};

constexpr int kMaxPoints = 64;

constexpr int Log2(int n) { return n > 1 ? 1 + Log2(n / 2) : 0; }

// Four 32-bit lanes (vector registers where the target has them); the stages run on lanes
// when their batch width allows, else on single values.
typedef int32_t Lanes __attribute__((vector_size(16)));
typedef uint32_t UnsignedLanes __attribute__((vector_size(16)));

template <typename T>
inline T Load(const int32_t* from) {
  T value;
  std::memcpy(&value, from, sizeof(T));
  return value;
}
template <typename T>
inline void Store(int32_t* to, const T& value) {
  std::memcpy(to, &value, sizeof(T));
}

// Transposes a 4 x 4 block held as four rows of lanes.
inline void Transpose4(Lanes v[4]) {
  const Lanes ab_low = __builtin_shufflevector(v[0], v[1], 0, 4, 1, 5);
  const Lanes ab_high = __builtin_shufflevector(v[0], v[1], 2, 6, 3, 7);
  const Lanes cd_low = __builtin_shufflevector(v[2], v[3], 0, 4, 1, 5);
  const Lanes cd_high = __builtin_shufflevector(v[2], v[3], 2, 6, 3, 7);
  v[0] = __builtin_shufflevector(ab_low, cd_low, 0, 1, 4, 5);
  v[1] = __builtin_shufflevector(ab_low, cd_low, 2, 3, 6, 7);
  v[2] = __builtin_shufflevector(ab_high, cd_high, 0, 1, 4, 5);
  v[3] = __builtin_shufflevector(ab_high, cd_high, 2, 3, 6, 7);
}

// The largest z <= 10 with 2^z dividing each of a, b and c (zeros divide by anything).
constexpr int CommonTwos(int32_t a, int32_t b, int32_t c) {
  int z = 0;
  while (z < 10 && a % (2 << z) == 0 && b % (2 << z) == 0 && c % (2 << z) == 0) ++z;
  return z;
}

// Multiplies (re, im) by e^(-i 2 pi step / 64), Q10, shifts toward minus infinity: the
// 64-bit floor((c re + s im) / 1024) and floor((c im - s re) / 1024) narrowed to 32 bits.
// The step is a template constant, so the factors are constants too; step 0 (a factor of
// exactly 1) is left to the caller to skip. T is int32_t or Lanes, U its
// unsigned form; the casts between them keep the bits. The products are formed in 32 bits,
// which vectorises where 64-bit products do not, in one of two ways with the same result:
//  - kNarrow: directly. Exact while |c re + s im| < 2^31, which holds for
//    |(re, im)| < 1.99 * 2^20 (|(c, s)| <= 1024.6); Stages picks this form only for data that
//    stay within that.
//  - otherwise split, v = 1024 h + l (h = v >> 10, 0 <= l < 1024):
//    floor((c v + s w) / 1024) = c h + s h' + floor((c l + s l') / 1024). The low part is exact
//    (|c l + s l'| < 2^21); the high part is exact modulo 2^32 (done unsigned, which wraps),
//    as is the narrowing of the result.
// Both take three products where four would do: with k = c (re + im),
//   c re + s im = k - (c - s) im  and  c im - s re = k - (c + s) re,
// the same integers whatever the order of the sums; done unsigned, every partial sum wraps
// modulo 2^32 and the result is right wherever the four-product form is.
// Steps 16, 32 and 48 (factors -i, -1 and i) are exact swaps and negations of the parts: the
// floor of 1024 v / 1024 is v, so they need no products (negated unsigned, which wraps as
// the narrowing does).
template <int kStep, typename T, typename U, bool kNarrow>
FP_FFT_INLINE void Twiddle(T& re, T& im) {
  constexpr int kAt = kStep & 63;
  static_assert(kAt != 0, "a factor of 1 is skipped by the caller");
  if constexpr (kAt == 16) {
    const T r = re;
    re = im;
    im = (T)(-(U)r);
  } else if constexpr (kAt == 32) {
    re = (T)(-(U)re);
    im = (T)(-(U)im);
  } else if constexpr (kAt == 48) {
    const T r = re;
    re = (T)(-(U)im);
    im = r;
  } else {
    constexpr int32_t c = kCos64[kAt], s = kCos64[(kAt + 48) & 63];
    constexpr int32_t c_minus_s = c - s, c_plus_s = c + s;
    constexpr uint32_t uc = static_cast<uint32_t>(c);
    constexpr uint32_t uc_minus_s = static_cast<uint32_t>(c_minus_s);
    constexpr uint32_t uc_plus_s = static_cast<uint32_t>(c_plus_s);
    if constexpr (kNarrow) {
      // The three factors' common power of two 2^z comes out of the products: c re + s im
      // is 2^z (c' re + s' im) with c' = c / 2^z (and so on), and floor(2^z v / 1024) is
      // floor(v / 2^(10 - z)); so the products by c', s' are shifted by 10 - z: the same
      // integers, a shift less per product. Exact as above (c' re + s' im is smaller).
      constexpr int z = CommonTwos(c, c_minus_s, c_plus_s);
      constexpr uint32_t kc = static_cast<uint32_t>(c / (1 << z));
      constexpr uint32_t kc_minus_s = static_cast<uint32_t>(c_minus_s / (1 << z));
      constexpr uint32_t kc_plus_s = static_cast<uint32_t>(c_plus_s / (1 << z));
      const U k = ((U)re + (U)im) * kc;
      const U a = k - (U)im * kc_minus_s;
      const U b = k - (U)re * kc_plus_s;
      re = (T)a >> (10 - z);
      im = (T)b >> (10 - z);
    } else {
      const T r_high = re >> 10, r_low = re & 1023, i_high = im >> 10, i_low = im & 1023;
      const U k_high = ((U)r_high + (U)i_high) * uc;
      const U re_high = k_high - (U)i_high * uc_minus_s;
      const U im_high = k_high - (U)r_high * uc_plus_s;
      // The low products without the factors' common power of two, as in the direct form.
      constexpr int z = CommonTwos(c, c_minus_s, c_plus_s);
      const T k_low = (r_low + i_low) * (c / (1 << z));
      const T re_low = (k_low - i_low * (c_minus_s / (1 << z))) >> (10 - z);
      const T im_low = (k_low - r_low * (c_plus_s / (1 << z))) >> (10 - z);
      re = (T)(re_high + (U)re_low);
      im = (T)(im_high + (U)im_low);
    }
  }
}

// The 32- and 64-point transforms are decimations in time; the smaller ones (the 16-point
// form is kq_fft16's: twiddles after the first radix-4 stage, then two radix-2 steps) are
// decimations in frequency.
constexpr bool InTime(int n) { return n == 32 || n == 64; }

// Radix of stage `stage` (0 first) of the n-point transform: 32 = 4 x 4 x 2,
// 64 = 4 x 2 x 2 x 2 x 2, the others 4 x 2 x ... x 2 (2 for two points).
constexpr int StageRadix(int n, int stage) {
  if (n == 32 && stage == 1) return 4;
  return stage == 0 && n % 4 == 0 ? 4 : 2;
}

// The product of the radices of stages first .. last - 1.
constexpr int RadixProduct(int n, int first, int last) {
  return first >= last ? 1 : StageRadix(n, first) * RadixProduct(n, first + 1, last);
}

constexpr int StageCount(int n, int stage = 0) {
  return RadixProduct(n, 0, stage) >= n ? stage : StageCount(n, stage + 1);
}

// Digit reversal over the radices of stages first .. last - 1: k = d0 + r0 (d1 + r1 ...)
// goes to d0 (r1 r2 ...) + d1 (r2 ...) + ...
constexpr int DigitReversed(int n, int first, int last, int k) {
  if (first >= last) return 0;
  const int radix = StageRadix(n, first);
  return (k % radix) * RadixProduct(n, first + 1, last) +
         DigitReversed(n, first + 1, last, k / radix);
}

// Where natural output k of an n-point transform sits after the in-place stages. Both forms
// leave digit-reversed order: the decimation in frequency by construction, the decimation
// in time because it keeps its inputs in natural order (so point p is read where it was
// written) and runs the same butterflies on the same values as the textbook form that first
// gathers its inputs in digit-reversed order.
constexpr int OutputPosition(int n, int k) { return DigitReversed(n, 0, StageCount(n), k); }

// Decimation in time: after stages 0 .. stage - 1 the working array holds n / L interleaved
// sub-transforms of L = RadixProduct(n, 0, stage) points, frequency f of them at the
// positions p with p / (n / L) = DigitReversed(n, 0, stage, f) (the block of n / L positions
// where f sits). The frequency held by block `block`:
constexpr int BlockFrequency(int n, int stage, int block) {
  int f = 0;
  while (DigitReversed(n, 0, stage, f) != block) ++f;
  return f;
}

template <int N>
struct OutputOrder {
  constexpr OutputOrder() : position() {
    for (int k = 0; k < N; ++k) position[k] = static_cast<uint8_t>(OutputPosition(N, k));
  }
  uint8_t position[N];
};
template <int N>
constexpr OutputOrder<N> kOrder{};

// The natural output held at each position after the in-place stages (kOrder inverted).
template <int N>
struct NaturalOrder {
  constexpr NaturalOrder() : output() {
    for (int k = 0; k < N; ++k) output[OutputPosition(N, k)] = static_cast<uint8_t>(k);
  }
  uint8_t output[N];
};
template <int N>
constexpr NaturalOrder<N> kNatural{};

// Sets of natural outputs a caller reads, bit k for output k; kAllOutputs<N> is every one.
template <int N>
constexpr uint64_t kAllOutputs = N >= 64 ? ~uint64_t{0} : (uint64_t{1} << N) - 1;
constexpr uint64_t OutputRange(int first, int count) {
  return count <= 0 ? 0 : (count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1) << first;
}

// The in-place stages of W interleaved N-point transforms: point p of transform b is at
// re[p * S + b] (S >= W). W = 1 is a single transform; W > 1 runs each butterfly across W
// adjacent columns, four lanes at a time where W allows. The butterflies of each stage are
// unrolled over their twiddle step m (a template constant), so every twiddle is a product by
// constants and the trivial ones cost no product at all.
// Input points in kZero (bit p for point p) are zero, and with kRealInput the imaginary parts
// of all of them: they are not read, and the compiler drops the sums with them; the results
// are the same bits as from the stored zeros.
template <uint64_t kZero, int kPoint, typename T>
FP_FFT_INLINE T LoadPoint(const int32_t* from) {
  if constexpr (((kZero >> kPoint) & 1) != 0) {
    return T{};
  } else {
    return Load<T>(from);
  }
}

// Butterfly kM of an N-point transform's radix-4 stage on (a, b, c, d), points kM + j N / 4:
// the 4-point DFT / 4 with kernel e^(-i pi k n / 2) (-i b = (b.im, -b.re)), then, in the
// decimation in frequency, output o times the twiddle of step o kM (64ths); the decimation in
// time's first stage has no twiddles. The sums and differences of a, c and of b, d are
// shared by the four outputs (the same integers as the four-term sums in any order).
template <int N, typename T, typename U, bool kNarrow, int kM>
FP_FFT_INLINE void Butterfly4(const T& ar, const T& ai, const T& br,
                                                      const T& bi, const T& cr, const T& ci,
                                                      const T& dr, const T& di, T out_r[4],
                                                      T out_i[4]) {
  constexpr int step = InTime(N) ? 0 : kM * (kMaxPoints / N);
  const T ac_sum_r = ar + cr, ac_diff_r = ar - cr, bd_sum_r = br + dr, bd_diff_r = br - dr;
  const T ac_sum_i = ai + ci, ac_diff_i = ai - ci, bd_sum_i = bi + di, bd_diff_i = bi - di;
  out_r[0] = (ac_sum_r + bd_sum_r) >> 2;
  out_r[1] = (ac_diff_r + bd_diff_i) >> 2;
  out_r[2] = (ac_sum_r - bd_sum_r) >> 2;
  out_r[3] = (ac_diff_r - bd_diff_i) >> 2;
  out_i[0] = (ac_sum_i + bd_sum_i) >> 2;
  out_i[1] = (ac_diff_i - bd_diff_r) >> 2;
  out_i[2] = (ac_sum_i - bd_sum_i) >> 2;
  out_i[3] = (ac_diff_i + bd_diff_r) >> 2;
  if constexpr (step != 0) {
    Twiddle<step, T, U, kNarrow>(out_r[1], out_i[1]);
    Twiddle<2 * step, T, U, kNarrow>(out_r[2], out_i[2]);
    Twiddle<3 * step, T, U, kNarrow>(out_r[3], out_i[3]);
  }
}

template <int N, int W, int S, typename T, typename U, bool kNarrow, uint64_t kZero,
          bool kRealInput, int kM>
FP_FFT_INLINE void Radix4Butterflies(int32_t* re, int32_t* im) {
  constexpr uint64_t kZeroImag = kRealInput ? kAllOutputs<N> : kZero;
  constexpr int kLanes = sizeof(T) / sizeof(int32_t);
  constexpr int len = N / 4;
  for (int b = 0; b < W; b += kLanes) {
    int32_t* r0 = re + kM * S + b;
    int32_t* i0 = im + kM * S + b;
    int32_t* r1 = r0 + len * S;
    int32_t* i1 = i0 + len * S;
    int32_t* r2 = r1 + len * S;
    int32_t* i2 = i1 + len * S;
    int32_t* r3 = r2 + len * S;
    int32_t* i3 = i2 + len * S;
    const T ar = LoadPoint<kZero, kM, T>(r0), ai = LoadPoint<kZeroImag, kM, T>(i0);
    const T br = LoadPoint<kZero, kM + len, T>(r1), bi = LoadPoint<kZeroImag, kM + len, T>(i1);
    const T cr = LoadPoint<kZero, kM + 2 * len, T>(r2);
    const T ci = LoadPoint<kZeroImag, kM + 2 * len, T>(i2);
    const T dr = LoadPoint<kZero, kM + 3 * len, T>(r3);
    const T di = LoadPoint<kZeroImag, kM + 3 * len, T>(i3);
    T out_r[4], out_i[4];
    Butterfly4<N, T, U, kNarrow, kM>(ar, ai, br, bi, cr, ci, dr, di, out_r, out_i);
    Store(r0, out_r[0]);
    Store(i0, out_i[0]);
    Store(r1, out_r[1]);
    Store(i1, out_i[1]);
    Store(r2, out_r[2]);
    Store(i2, out_i[2]);
    Store(r3, out_r[3]);
    Store(i3, out_i[3]);
  }
}

template <int N, int W, int S, typename T, typename U, bool kNarrow, int kLen, int kM>
FP_FFT_INLINE void Radix2Butterflies(int32_t* re, int32_t* im,
                                                             int start) {
  constexpr int kLanes = sizeof(T) / sizeof(int32_t);
  constexpr int h = kLen / 2;
  constexpr int step = kM * (kMaxPoints / kLen);
  for (int b = 0; b < W; b += kLanes) {
    int32_t* r0 = re + (start + kM) * S + b;
    int32_t* i0 = im + (start + kM) * S + b;
    int32_t* r1 = r0 + h * S;
    int32_t* i1 = i0 + h * S;
    const T ar = Load<T>(r0), ai = Load<T>(i0), br = Load<T>(r1), bi = Load<T>(i1);
    T dr = (ar - br) >> 1, di = (ai - bi) >> 1;
    if constexpr (step != 0) Twiddle<step, T, U, kNarrow>(dr, di);
    Store(r0, T((ar + br) >> 1));
    Store(i0, T((ai + bi) >> 1));
    Store(r1, dr);
    Store(i1, di);
  }
}

template <int N, int W, int S, typename T, typename U, bool kNarrow, uint64_t kZero,
          bool kRealInput, int... kM>
void Radix4Stage(int32_t* re, int32_t* im, std::integer_sequence<int, kM...>) {
  (Radix4Butterflies<N, W, S, T, U, kNarrow, kZero, kRealInput, kM>(re, im), ...);
}

template <int N, int W, int S, typename T, typename U, bool kNarrow, int kLen, int... kM>
void Radix2Stage(int32_t* re, int32_t* im, std::integer_sequence<int, kM...>) {
  for (int start = 0; start < N; start += kLen) {
    (Radix2Butterflies<N, W, S, T, U, kNarrow, kLen, kM>(re, im, start), ...);
  }
}

// The last radix-2 stages (groups of at most kRegisterGroup points) run on one group at a
// time held in registers: the same butterflies on the same values, one load and one store
// per point instead of one per stage.
constexpr int kRegisterGroup = 8;

template <typename T, typename U, bool kNarrow, int kLen, int kM>
FP_FFT_INLINE void RegisterButterfly(T* r, T* i) {
  constexpr int h = kLen / 2;
  constexpr int step = kM * (kMaxPoints / kLen);
  const T ar = r[kM], ai = i[kM], br = r[kM + h], bi = i[kM + h];
  T dr = (ar - br) >> 1, di = (ai - bi) >> 1;
  if constexpr (step != 0) Twiddle<step, T, U, kNarrow>(dr, di);
  r[kM] = (ar + br) >> 1;
  i[kM] = (ai + bi) >> 1;
  r[kM + h] = dr;
  i[kM + h] = di;
}

template <typename T, typename U, bool kNarrow, int kGroup, int kLen, int... kM>
FP_FFT_INLINE void RegisterStage(T* r, T* i,
                                                         std::integer_sequence<int, kM...>) {
#pragma GCC unroll 8
  for (int start = 0; start < kGroup; start += kLen) {
    (RegisterButterfly<T, U, kNarrow, kLen, kM>(r + start, i + start), ...);
  }
}

// Stages of lengths kGroup, kGroup / 2, ..., 2 on one group.
template <typename T, typename U, bool kNarrow, int kGroup, int... kShift>
FP_FFT_INLINE void RegisterGroupStages(
    T* r, T* i, std::integer_sequence<int, kShift...>) {
  (RegisterStage<T, U, kNarrow, kGroup, (kGroup >> kShift)>(
       r, i, std::make_integer_sequence<int, (kGroup >> kShift) / 2>{}),
   ...);
}

// The stages after the first of the decimation in time. Stage kStage (radix r) combines r
// sub-transforms of L = RadixProduct(N, 0, kStage) points into one of L r points: in each
// block of N / L positions (d = N / (L r)), for n0 < d, input j at n0 + j d is frequency f of
// sub-transform j (f = BlockFrequency of the block), multiplied by the twiddle
// e^(-2 pi i j f / (L r)), and output t, frequency f + L t, goes to n0 + t d; the r-point DFT
// is divided by r with an arithmetic shift. The twiddles of a block are constants, so each
// block is its own unrolled loop.
//
// One butterfly: (vr[j], vi[j]) times the twiddle of step j kStep (64ths), then the kRadix-
// point DFT / kRadix in place.
template <int kRadix, int kStep, typename T, typename U, bool kNarrow>
FP_FFT_INLINE void TimeButterfly(T vr[kRadix], T vi[kRadix]) {
  if constexpr ((kStep & 63) != 0) {
    Twiddle<kStep, T, U, kNarrow>(vr[1], vi[1]);
    if constexpr (kRadix == 4) {
      if constexpr (((2 * kStep) & 63) != 0) Twiddle<2 * kStep, T, U, kNarrow>(vr[2], vi[2]);
      if constexpr (((3 * kStep) & 63) != 0) Twiddle<3 * kStep, T, U, kNarrow>(vr[3], vi[3]);
    }
  }
  if constexpr (kRadix == 4) {
    T out_r[4], out_i[4];
    Butterfly4<32, T, U, kNarrow, 0>(vr[0], vi[0], vr[1], vi[1], vr[2], vi[2], vr[3], vi[3],
                                     out_r, out_i);
#pragma GCC unroll 4
    for (int t = 0; t < 4; ++t) {
      vr[t] = out_r[t];
      vi[t] = out_i[t];
    }
  } else {
    const T ar = vr[0], ai = vi[0], br = vr[1], bi = vi[1];
    vr[0] = (ar + br) >> 1;
    vi[0] = (ai + bi) >> 1;
    vr[1] = (ar - br) >> 1;
    vi[1] = (ai - bi) >> 1;
  }
}

template <int N, int kStage>
struct TimeStage {
  static constexpr int kRadix = StageRadix(N, kStage);
  static constexpr int kSub = RadixProduct(N, 0, kStage);  // L
  static constexpr int kSpan = N / kSub;                  // positions of a block
  static constexpr int kDistance = kSpan / kRadix;        // d
  // Twiddle step (64ths) of input 1 in block `block`.
  static constexpr int Step(int block) {
    return BlockFrequency(N, kStage, block) * (kMaxPoints / (kSub * kRadix));
  }
};

// Block kBlock of stage kStage on the working arrays (point p of transform b at p S + b).
template <int N, int W, int S, typename T, typename U, bool kNarrow, int kStage, int kBlock>
FP_FFT_INLINE void TimeMemoryBlock(int32_t* re, int32_t* im) {
  using Stage = TimeStage<N, kStage>;
  constexpr int kRadix = Stage::kRadix, kDistance = Stage::kDistance;
  constexpr int kStep = Stage::Step(kBlock);
  constexpr int kLanes = sizeof(T) / sizeof(int32_t);
  for (int n0 = 0; n0 < kDistance; ++n0) {
    for (int b = 0; b < W; b += kLanes) {
      int32_t* r0 = re + (kBlock * Stage::kSpan + n0) * S + b;
      int32_t* i0 = im + (kBlock * Stage::kSpan + n0) * S + b;
      T vr[kRadix], vi[kRadix];
#pragma GCC unroll 4
      for (int j = 0; j < kRadix; ++j) {
        vr[j] = Load<T>(r0 + j * kDistance * S);
        vi[j] = Load<T>(i0 + j * kDistance * S);
      }
      TimeButterfly<kRadix, kStep, T, U, kNarrow>(vr, vi);
#pragma GCC unroll 4
      for (int j = 0; j < kRadix; ++j) {
        Store(r0 + j * kDistance * S, vr[j]);
        Store(i0 + j * kDistance * S, vi[j]);
      }
    }
  }
}

template <int N, int W, int S, typename T, typename U, bool kNarrow, int kStage, int... kBlock>
void TimeMemoryStage(int32_t* re, int32_t* im, std::integer_sequence<int, kBlock...>) {
  (TimeMemoryBlock<N, W, S, T, U, kNarrow, kStage, kBlock>(re, im), ...);
}

// Stages kStage .. last on one register group of kGroup points at kStart (r, i hold them):
// each stage's blocks lie inside the group (their span is at most kGroup).
template <int N, int kStage, int kStart, int kGroup, typename T, typename U, bool kNarrow,
          int... kB>
FP_FFT_INLINE void TimeGroupBlocks(T* r, T* i,
                                                           std::integer_sequence<int, kB...>) {
  using Stage = TimeStage<N, kStage>;
  constexpr int kRadix = Stage::kRadix, kDistance = Stage::kDistance, kSpan = Stage::kSpan;
  const auto block = [&](auto first_constant, auto step_constant) {
    constexpr int kFirst = decltype(first_constant)::value;
    constexpr int kStep = decltype(step_constant)::value;
#pragma GCC unroll 8
    for (int n0 = 0; n0 < kDistance; ++n0) {
      T vr[kRadix], vi[kRadix];
#pragma GCC unroll 4
      for (int j = 0; j < kRadix; ++j) {
        vr[j] = r[kFirst + n0 + j * kDistance];
        vi[j] = i[kFirst + n0 + j * kDistance];
      }
      TimeButterfly<kRadix, kStep, T, U, kNarrow>(vr, vi);
#pragma GCC unroll 4
      for (int j = 0; j < kRadix; ++j) {
        r[kFirst + n0 + j * kDistance] = vr[j];
        i[kFirst + n0 + j * kDistance] = vi[j];
      }
    }
  };
  (block(std::integral_constant<int, kB * kSpan>{},
         std::integral_constant<int, Stage::Step((kStart + kB * kSpan) / kSpan)>{}),
   ...);
}

template <int N, int kStage, int kStart, int kGroup, typename T, typename U, bool kNarrow>
FP_FFT_INLINE void TimeGroupStages(T* r, T* i) {
  if constexpr (kStage < StageCount(N)) {
    constexpr int kSpan = TimeStage<N, kStage>::kSpan;
    static_assert(kGroup % kSpan == 0, "the stage's blocks lie in the group");
    TimeGroupBlocks<N, kStage, kStart, kGroup, T, U, kNarrow>(
        r, i, std::make_integer_sequence<int, kGroup / kSpan>{});
    TimeGroupStages<N, kStage + 1, kStart, kGroup, T, U, kNarrow>(r, i);
  }
}

// Whether position kAt holds a natural output in kNeeded.
template <int N, uint64_t kNeeded, int kAt>
constexpr bool kPositionNeeded = ((kNeeded >> kNatural<N>.output[kAt]) & 1) != 0;

template <int N, uint64_t kNeeded, int kStart, int... kP>
constexpr bool GroupNeeded(std::integer_sequence<int, kP...>) {
  return (kPositionNeeded<N, kNeeded, kStart + kP> || ...);
}

template <int N, uint64_t kNeeded, int kAt, typename T>
FP_FFT_INLINE void StoreIfNeeded(int32_t* to, const T& value) {
  if constexpr (kPositionNeeded<N, kNeeded, kAt>) Store(to, value);
}

// Where the last stage leaves its results. kOutStride 0: in place (position p at
// re[p * S + b]). Otherwise in natural order in out_re/out_im, output k at
// out_re[k * kOutStride + b], which saves the caller a copy through the permutation table;
// the working arrays then keep the values of the stage before.
template <int kOutStride>
struct Results {
  int32_t* re = nullptr;
  int32_t* im = nullptr;
  // Where position kAt of the working array `work` (its re or im) goes, `to` being the
  // same part of the results.
  template <int N, int S, int kAt>
  static int32_t* At(int32_t* work, int32_t* to) {
    if constexpr (kOutStride == 0) {
      return work + kAt * S;
    } else {
      return to + kNatural<N>.output[kAt] * kOutStride;
    }
  }
};

// One register group of RegisterStages storing only the positions of the outputs in
// kNeeded: the values nothing reads are never stored, so the compiler drops the butterflies
// that only they need (a group with none of them is skipped whole). The stored values are
// the same bits.
// kStage: for the decimation in time, the first stage the group runs (the decimation in
// frequency runs its radix-2 stages of lengths kGroup .. 2).
template <int N, int W, int S, typename T, typename U, bool kNarrow, int kGroup, int kStage,
          uint64_t kNeeded, int kOutStride, int kStart, int... kP>
FP_FFT_INLINE void PrunedRegisterGroup(
    int32_t* re, int32_t* im, const Results<kOutStride>& out,
    std::integer_sequence<int, kP...> points) {
  if constexpr (GroupNeeded<N, kNeeded, kStart>(points)) {
    constexpr int kLanes = sizeof(T) / sizeof(int32_t);
    for (int b = 0; b < W; b += kLanes) {
      T r[kGroup] = {Load<T>(re + (kStart + kP) * S + b)...};
      T i[kGroup] = {Load<T>(im + (kStart + kP) * S + b)...};
      if constexpr (InTime(N)) {
        TimeGroupStages<N, kStage, kStart, kGroup, T, U, kNarrow>(r, i);
      } else {
        RegisterGroupStages<T, U, kNarrow, kGroup>(
            r, i, std::make_integer_sequence<int, Log2(kGroup)>{});
      }
      using Out = Results<kOutStride>;
      (StoreIfNeeded<N, kNeeded, kStart + kP>(
           Out::template At<N, S, kStart + kP>(re, out.re) + b, r[kP]),
       ...);
      (StoreIfNeeded<N, kNeeded, kStart + kP>(
           Out::template At<N, S, kStart + kP>(im, out.im) + b, i[kP]),
       ...);
    }
  }
}

template <int N, int W, int S, typename T, typename U, bool kNarrow, int kGroup, int kStage,
          uint64_t kNeeded, int kOutStride, int... kG>
FP_FFT_INLINE void PrunedRegisterStages(
    int32_t* re, int32_t* im, const Results<kOutStride>& out, std::integer_sequence<int, kG...>) {
  (PrunedRegisterGroup<N, W, S, T, U, kNarrow, kGroup, kStage, kNeeded, kOutStride,
                       kG * kGroup>(
       re, im, out, std::make_integer_sequence<int, kGroup>{}),
   ...);
}

// Results in natural order (kOutStride > 0) take the unrolled form, whose positions are
// constants.
template <int N, int W, int S, typename T, typename U, bool kNarrow, int kGroup,
          uint64_t kNeeded = kAllOutputs<N>, int kOutStride = 0>
void RegisterStages(int32_t* re, int32_t* im, Results<kOutStride> out = {}) {
  if constexpr (kNeeded != kAllOutputs<N> || kOutStride != 0) {
    PrunedRegisterStages<N, W, S, T, U, kNarrow, kGroup, 0, kNeeded>(
        re, im, out, std::make_integer_sequence<int, N / kGroup>{});
  } else {
    constexpr int kLanes = sizeof(T) / sizeof(int32_t);
    for (int start = 0; start < N; start += kGroup) {
      for (int b = 0; b < W; b += kLanes) {
        T r[kGroup], i[kGroup];
#pragma GCC unroll 8
        for (int p = 0; p < kGroup; ++p) {
          r[p] = Load<T>(re + (start + p) * S + b);
          i[p] = Load<T>(im + (start + p) * S + b);
        }
        RegisterGroupStages<T, U, kNarrow, kGroup>(
            r, i, std::make_integer_sequence<int, Log2(kGroup)>{});
#pragma GCC unroll 8
        for (int p = 0; p < kGroup; ++p) {
          Store(re + (start + p) * S + b, r[p]);
          Store(im + (start + p) * S + b, i[p]);
        }
      }
    }
  }
}

// kNeeded: the natural outputs the caller reads (the others may be left with working
// values); only the register stages make use of it, as of out (see Results).
template <int N, int W, int S, typename T, typename U, bool kNarrow, int kLen,
          uint64_t kNeeded = kAllOutputs<N>, int kOutStride = 0>
void Radix2Stages(int32_t* re, int32_t* im, Results<kOutStride> out = {}) {
  if constexpr (kLen > kRegisterGroup) {
    Radix2Stage<N, W, S, T, U, kNarrow, kLen>(re, im,
                                              std::make_integer_sequence<int, kLen / 2>{});
    Radix2Stages<N, W, S, T, U, kNarrow, kLen / 2, kNeeded>(re, im, out);
  } else if constexpr (kLen >= 2) {
    RegisterStages<N, W, S, T, U, kNarrow, kLen, kNeeded>(re, im, out);
  } else {
    static_assert(kOutStride == 0, "results out of place come from a register stage");
  }
}

// Stages kStage .. last: through memory while a block spans more than a register group,
// then the rest on register groups.
template <int N, int W, int S, typename T, typename U, bool kNarrow, int kStage,
          uint64_t kNeeded, int kOutStride>
void TimeStagesFrom(int32_t* re, int32_t* im, Results<kOutStride> out) {
  constexpr int kSpan = TimeStage<N, kStage>::kSpan;
  if constexpr (kSpan > kRegisterGroup) {
    TimeMemoryStage<N, W, S, T, U, kNarrow, kStage>(
        re, im, std::make_integer_sequence<int, N / kSpan>{});
    TimeStagesFrom<N, W, S, T, U, kNarrow, kStage + 1, kNeeded>(re, im, out);
  } else {
    PrunedRegisterStages<N, W, S, T, U, kNarrow, kSpan, kStage, kNeeded>(
        re, im, out, std::make_integer_sequence<int, N / kSpan>{});
  }
}

// kZero: input points known to be zero; kRealInput: every input's imaginary part is zero
// (the first stage does not read them).
template <int N, int W, int S, typename T, typename U, bool kNarrow,
          uint64_t kNeeded = kAllOutputs<N>, uint64_t kZero = 0, int kOutStride = 0,
          bool kRealInput = false>
void StagesOn(int32_t* re, int32_t* im, Results<kOutStride> out = {}) {
  static_assert((kZero == 0 && !kRealInput) || N % 4 == 0,
                "known zeros are skipped by the radix-4 stage");
  if constexpr (InTime(N)) {
    Radix4Stage<N, W, S, T, U, kNarrow, kZero, kRealInput>(
        re, im, std::make_integer_sequence<int, N / 4>{});
    TimeStagesFrom<N, W, S, T, U, kNarrow, 1, kNeeded>(re, im, out);
  } else if constexpr (N % 4 == 0) {
    Radix4Stage<N, W, S, T, U, kNarrow, kZero, kRealInput>(
        re, im, std::make_integer_sequence<int, N / 4>{});
    Radix2Stages<N, W, S, T, U, kNarrow, N / 4, kNeeded>(re, im, out);
  } else {
    Radix2Stages<N, W, S, T, U, kNarrow, N, kNeeded>(re, im, out);
  }
}

// Whether every value is within [-2^20, 2^20): then every complex value has magnitude below
// 1.42 * 2^20, and keeps it through the stages (a butterfly averages; a twiddle scales by at
// most 1.0006 and floors by at most one unit per part; six stages stay below 1.43 * 2^20), so
// the direct 32-bit twiddle products are exact.
// v ^ (v >> 31) is v for v >= 0 and -v - 1 otherwise: below 2^20 exactly when v is in range,
// so the bits of all of them are ORed and tested once (in lanes where W allows).
// Points in kZero are zero, so in range, and are not read; nor are the imaginary parts with
// kRealInput.
template <int N, int W, int S, uint64_t kZero = 0, bool kRealInput = false>
bool WithinNarrowRange(const int32_t* re, const int32_t* im) {
  if constexpr (W % 4 == 0) {
    Lanes bits = {0, 0, 0, 0};
    for (int p = 0; p < N; ++p) {
      if (((kZero >> p) & 1) != 0) continue;
      for (int b = 0; b < W; b += 4) {
        const Lanes r = Load<Lanes>(re + p * S + b);
        bits |= r ^ (r >> 31);
        if constexpr (!kRealInput) {
          const Lanes i = Load<Lanes>(im + p * S + b);
          bits |= i ^ (i >> 31);
        }
      }
    }
    return static_cast<uint32_t>(bits[0] | bits[1] | bits[2] | bits[3]) < (1u << 20);
  } else {
    uint32_t bits = 0;
    for (int p = 0; p < N; ++p) {
      if (((kZero >> p) & 1) != 0) continue;
      for (int b = 0; b < W; ++b) {
        const int32_t r = re[p * S + b];
        bits |= static_cast<uint32_t>(r ^ (r >> 31));
        if constexpr (!kRealInput) {
          const int32_t i = im[p * S + b];
          bits |= static_cast<uint32_t>(i ^ (i >> 31));
        }
      }
    }
    return bits < (1u << 20);
  }
}

// kKnownNarrow, or known_narrow where the caller knows it only at run time: the direct twiddle
// products are known to be exact (every value within [-2^20, 2^20), or a bound of the caller's
// own), so the range is not tested. out: where the results go (see Results). kRealInput:
// the input's imaginary parts are zero, neither read nor tested.
template <int N, int W, int S = W, uint64_t kNeeded = kAllOutputs<N>, uint64_t kZero = 0,
          bool kKnownNarrow = false, int kOutStride = 0, bool kRealInput = false>
void Stages(int32_t* re, int32_t* im, bool known_narrow = false, Results<kOutStride> out = {}) {
  using T = typename std::conditional<W % 4 == 0, Lanes, int32_t>::type;
  using U = typename std::conditional<W % 4 == 0, UnsignedLanes, uint32_t>::type;
  if (kKnownNarrow || known_narrow ||
      WithinNarrowRange<N, W, S, kZero, kRealInput>(re, im)) {
    StagesOn<N, W, S, T, U, true, kNeeded, kZero, kOutStride, kRealInput>(re, im, out);
  } else {
    StagesOn<N, W, S, T, U, false, kNeeded, kZero, kOutStride, kRealInput>(re, im, out);
  }
}

// One N-point transform in place, in natural order.
template <int N>
void Transform(int32_t* re, int32_t* im) {
  Stages<N, 1>(re, im);
  int32_t yr[N], yi[N];
  std::memcpy(yr, re, sizeof(yr));
  std::memcpy(yi, im, sizeof(yi));
  for (int k = 0; k < N; ++k) {
    re[k] = yr[kOrder<N>.position[k]];
    im[k] = yi[kOrder<N>.position[k]];
  }
}

template <int N>
void Complex1d(const int32_t* in_re, const int32_t* in_im, int32_t* out_re, int32_t* out_im) {
  int32_t re[N], im[N];
  std::memcpy(re, in_re, sizeof(re));
  std::memcpy(im, in_im, sizeof(im));
  Transform<N>(re, im);
  std::memcpy(out_re, re, sizeof(re));
  std::memcpy(out_im, im, sizeof(im));
}

// Working rows of a half spectrum, or of its first K columns (K <= N / 2 + 1), as rows of
// kRowStride >= K: by default K columns padded with zeros to a whole number of lanes, so that
// every column can be transformed in lanes (the padding transforms to zeros).
template <int K>
constexpr int kPadded = (K + 3) / 4 * 4;

template <int N, int K = N / 2 + 1, int kRowStride = kPadded<K>>
struct WorkSpectrum {
  static_assert(kRowStride >= K, "rows hold the columns");
  WorkSpectrum() {
    for (int y = 0; y < N; ++y) {
      for (int x = K; x < kRowStride; ++x) {
        re[y * kRowStride + x] = 0;
        im[y * kRowStride + x] = 0;
      }
    }
  }
  int32_t* row_re(int y) { return re + y * kRowStride; }
  int32_t* row_im(int y) { return im + y * kRowStride; }
  int32_t re[N * kRowStride];
  int32_t im[N * kRowStride];
};

// Multiplies lane b of (re, im) by e^(-i 2 pi kStep_b / 64), Q10, floored, as Twiddle does
// for one step: the same integers, by factors that differ from lane to lane (steps 0, 16,
// 32 and 48 included, whose products are exact). Narrow: directly, exact while
// |c re + s im| < 2^31 (|c| + |s| <= 1448, so for values below 1.43 * 2^20); otherwise split
// into v = 1024 h + l as in Twiddle.
template <bool kNarrow, int... kStep>
FP_FFT_INLINE void TwiddleEachLane(Lanes& re, Lanes& im) {
  static_assert(sizeof...(kStep) == 4, "one step per lane");
  constexpr UnsignedLanes c = {static_cast<uint32_t>(kCos64[kStep & 63])...};
  constexpr UnsignedLanes c_minus_s = {
      static_cast<uint32_t>(kCos64[kStep & 63] - kCos64[(kStep + 48) & 63])...};
  constexpr UnsignedLanes c_plus_s = {
      static_cast<uint32_t>(kCos64[kStep & 63] + kCos64[(kStep + 48) & 63])...};
  if constexpr (kNarrow) {
    const UnsignedLanes k = ((UnsignedLanes)re + (UnsignedLanes)im) * c;
    const UnsignedLanes a = k - (UnsignedLanes)im * c_minus_s;
    const UnsignedLanes b = k - (UnsignedLanes)re * c_plus_s;
    re = (Lanes)a >> 10;
    im = (Lanes)b >> 10;
  } else {
    const Lanes r_high = re >> 10, r_low = re & 1023, i_high = im >> 10, i_low = im & 1023;
    const UnsignedLanes k_high = ((UnsignedLanes)r_high + (UnsignedLanes)i_high) * c;
    const UnsignedLanes re_high = k_high - (UnsignedLanes)i_high * c_minus_s;
    const UnsignedLanes im_high = k_high - (UnsignedLanes)r_high * c_plus_s;
    const Lanes k_low = (r_low + i_low) * (Lanes)c;
    const Lanes re_low = (k_low - i_low * (Lanes)c_minus_s) >> 10;
    const Lanes im_low = (k_low - r_low * (Lanes)c_plus_s) >> 10;
    re = (Lanes)(re_high + (UnsignedLanes)re_low);
    im = (Lanes)(im_high + (UnsignedLanes)im_low);
  }
}

// Radix-2 butterfly t of the 32-point decimation in time's last stage on lanes holding the
// four register groups (group o in lane o): positions 2t and 2t + 1 of each group, frequency
// o + 4t of its block, twiddle step 2 (o + 4t).
template <bool kNarrow, int kT>
FP_FFT_INLINE void LastStageOnGroupLanes(Lanes r[8], Lanes i[8]) {
  Lanes br = r[2 * kT + 1], bi = i[2 * kT + 1];
  TwiddleEachLane<kNarrow, 8 * kT, 8 * kT + 2, 8 * kT + 4, 8 * kT + 6>(br, bi);
  const Lanes ar = r[2 * kT], ai = i[2 * kT];
  r[2 * kT] = (ar + br) >> 1;
  i[2 * kT] = (ai + bi) >> 1;
  r[2 * kT + 1] = (ar - br) >> 1;
  i[2 * kT + 1] = (ai - bi) >> 1;
}

template <int kStride, uint64_t kRows, int kP>
FP_FFT_INLINE void StoreGroupLane(const Lanes r[8], const Lanes i[8],
                                                          int32_t* out_re, int32_t* out_im) {
  constexpr int k = kNatural<32>.output[kP];
  if constexpr (((kRows >> k) & 1) != 0) {
    out_re[k * kStride] = r[kP % 8][kP / 8];
    out_im[k * kStride] = i[kP % 8][kP / 8];
  }
}

template <int kStride, uint64_t kRows, int... kP>
FP_FFT_INLINE void StoreGroupLanes(const Lanes r[8], const Lanes i[8],
                                                           int32_t* out_re, int32_t* out_im,
                                                           std::integer_sequence<int, kP...>) {
  (StoreGroupLane<kStride, kRows, kP>(r, i, out_re, out_im), ...);
}

// One column of 32 real points (point y at even[y / 2 * S] for even y, at odd[y / 2 * S] for
// odd y, as the row pass leaves the rows' mean values) transformed and written in natural order, rows in kRows only, to
// out_re/out_im (row k of kStride): the same butterflies and twiddles as Stages, the same
// bits, a quarter of the work of single values after the first stage. The first stage runs
// on single values (imaginary parts zero) and leaves block o of eight positions in lane o;
// the later stages run on those lanes, each lane with its own block's twiddles.
template <int S, int kStride, uint64_t kRows, bool kKnownNarrow>
void RealColumn32(const int32_t* even, const int32_t* odd, int32_t* out_re, int32_t* out_im) {
  const auto run = [&](auto narrow) {
    constexpr bool kNarrow = decltype(narrow)::value;
    alignas(16) int32_t group_re[32], group_im[32];
#pragma GCC unroll 8
    for (int m = 0; m < 8; ++m) {
      // Points m + 8 j: all even or all odd, at m / 2 + 4 j of their half.
      const int32_t* points = (m % 2 == 0 ? even : odd) + m / 2 * S;
      int32_t out_r[4], out_i[4];
      Butterfly4<32, int32_t, uint32_t, kNarrow, 0>(points[0], 0, points[4 * S], 0,
                                                    points[8 * S], 0, points[12 * S], 0, out_r,
                                                    out_i);
#pragma GCC unroll 4
      for (int o = 0; o < 4; ++o) {
        group_re[4 * m + o] = out_r[o];
        group_im[4 * m + o] = out_i[o];
      }
    }
    Lanes r[8], i[8];
#pragma GCC unroll 8
    for (int q = 0; q < 8; ++q) {
      r[q] = Load<Lanes>(group_re + 4 * q);
      i[q] = Load<Lanes>(group_im + 4 * q);
    }
    // Radix 4 on positions n0 + 2j of each group, input j times the twiddle of step 4 j o.
#pragma GCC unroll 2
    for (int n0 = 0; n0 < 2; ++n0) {
      TwiddleEachLane<kNarrow, 0, 4, 8, 12>(r[n0 + 2], i[n0 + 2]);
      TwiddleEachLane<kNarrow, 0, 8, 16, 24>(r[n0 + 4], i[n0 + 4]);
      TwiddleEachLane<kNarrow, 0, 12, 24, 36>(r[n0 + 6], i[n0 + 6]);
      Lanes out_r[4], out_i[4];
      Butterfly4<32, Lanes, UnsignedLanes, kNarrow, 0>(r[n0], i[n0], r[n0 + 2], i[n0 + 2],
                                                       r[n0 + 4], i[n0 + 4], r[n0 + 6],
                                                       i[n0 + 6], out_r, out_i);
#pragma GCC unroll 4
      for (int t = 0; t < 4; ++t) {
        r[n0 + 2 * t] = out_r[t];
        i[n0 + 2 * t] = out_i[t];
      }
    }
    LastStageOnGroupLanes<kNarrow, 0>(r, i);
    LastStageOnGroupLanes<kNarrow, 1>(r, i);
    LastStageOnGroupLanes<kNarrow, 2>(r, i);
    LastStageOnGroupLanes<kNarrow, 3>(r, i);
    StoreGroupLanes<kStride, kRows>(r, i, out_re, out_im, std::make_integer_sequence<int, 32>{});
  };
  // The range test reads the 16 even and the 16 odd points as 16 complex ones.
  if (kKnownNarrow || WithinNarrowRange<16, 1, S>(even, odd)) {
    run(std::true_type{});
  } else {
    run(std::false_type{});
  }
}

// The column transforms of the K columns held in work, written in natural row order to
// out_re/out_im (N rows of kStride >= K); only the rows in kRows are computed and written.
// Columns are independent: each comes out the same whatever K is. kKnownNarrow: as for
// Stages, the caller knows the direct twiddle products are exact.
template <int N, int K = N / 2 + 1, int kStride = K, uint64_t kRows = kAllOutputs<N>,
          bool kKnownNarrow = false>
void ColumnTransforms(WorkSpectrum<N, K, K>* work, [[maybe_unused]] const int32_t* column0_even,
                      [[maybe_unused]] const int32_t* column0_odd, int32_t* out_re,
                      int32_t* out_im) {
  // Columns 1 .. K - 1, a whole number of lanes (K is N / 2 + 1 or the low columns' 9), in
  // lanes, and column 0 on its own (for 32 points, its later stages on lanes over its
  // blocks), which costs less than a batch of lanes three quarters padding, so the work
  // needs no padding. Column 0 holds the transforms of the rows' mean values, which are
  // real: its imaginary parts are zero and not read (nor written by the split). For 32
  // points it is read where the row pass left it (column0_even/odd, the mean values of the
  // even and the odd rows side by side); otherwise the split copies it into work. The last
  // stage writes the results to out_re/out_im in natural row order itself.
  static_assert(K % 4 == 1 && K > 1, "4k + 1 columns");
  Stages<N, K - 1, K, kRows, 0, kKnownNarrow, kStride>(work->re + 1, work->im + 1, false,
                                                       {out_re + 1, out_im + 1});
  if constexpr (N == 32) {
    RealColumn32<1, kStride, kRows, kKnownNarrow>(column0_even, column0_odd, out_re, out_im);
  } else {
    Stages<N, 1, K, kRows, 0, kKnownNarrow, kStride, true>(work->re, work->im, false,
                                                           {out_re, out_im});
  }
}

// What the exact operation order leaves to cut, for the 32-point low-column form of the low
// rows (rows of frequencies -8..8, columns 0..8 read), in four-lane SSE2 instructions per
// block, counting only the sums, shifts and shift-and-add products those outputs need (no
// register copies, no loads or stores between the passes):
//  - one pruned 32-point transform on lanes: radix-4 sums and shifts 192 (184 with the zero
//    edge points), its 20 products by constants 434 (shift-and-add, the common powers of two
//    taken out), the eight-point stage 256, the pruned four- and two-point stages 196: about
//    1,080; rows four of them, 4,280; columns 1..8 two, 2,160; the real column 0 about 450;
//  - the split 512 (each halving truncates, three instructions); the two turns into lanes,
//    96 transposes of eight shuffles, 768; the block's 256 loads and about 100 stores.
// About 8,500 in all, against about 14,000 compiled: the rest is SSE2's two-operand copies
// (about 1,900), the passes' stores and reloads between stages and longer product chains.
// Rows are transformed two at a time as one complex sequence (row j real, row j + 1
// imaginary) and split into their two half spectra; then the columns, of which the first K
// are kept, written as rows of kStride (N x K outputs); of those only the rows in kRows.
// The split reads the row outputs 0 .. K - 1 and N - K + 1 .. N - 1 only, so only those
// are computed. kNarrowBlock: the caller knows every sample is within [-2^20, 2^20). Then
// neither pass tests the range: a row pair holds values of magnitude below 1.42 * 2^20, no
// stage, split or twiddle makes a magnitude larger than 1.0006 times the largest it reads
// (plus under two units of flooring), so through the ten stages every value stays below
// 1.43 * 2^20, where the direct twiddle products are exact (see Twiddle).
// kZeroEdgeColumns: the caller knows the block's columns 0 and N - 1 are zero; they are then
// the row transforms' zero points 0 and N - 1, which the first stage does not read (the same
// bits).
template <int N, int K = N / 2 + 1, int kStride = K, uint64_t kRows = kAllOutputs<N>,
          bool kNarrowBlock = false, bool kZeroEdgeColumns = false>
void Forward2d(const int32_t* block, int32_t* out_re, int32_t* out_im) {
  static_assert(K >= 1 && K <= N / 2 + 1, "kept columns of the half spectrum");
  static_assert(kStride >= K, "rows of the output hold the kept columns");
  constexpr uint64_t kSplitReads =
      K == N / 2 + 1 ? kAllOutputs<N> : OutputRange(0, K) | OutputRange(N - K + 1, K - 1);
  constexpr int kPairs = N / 2;
  const uint8_t* order = kOrder<N>.position;
  // Point x of pair j at x * kPairs + j: the row transforms of all pairs run side by side.
  int32_t rows_re[N * kPairs], rows_im[N * kPairs];
  static_assert(kPairs % 4 == 0 && N % 4 == 0, "rows are moved in 4 x 4 blocks");
  for (int j = 0; j < kPairs; j += 4) {
    for (int x = 0; x < N; x += 4) {
#pragma GCC unroll 2
      for (int half = 0; half < 2; ++half) {
        // Rows 2j + half, 2j + 2 + half, ... as point x of pairs j .. j + 3.
        Lanes v[4];
#pragma GCC unroll 4
        for (int t = 0; t < 4; ++t) v[t] = Load<Lanes>(block + (2 * (j + t) + half) * N + x);
        Transpose4(v);
        int32_t* to = (half == 0 ? rows_re : rows_im) + x * kPairs + j;
#pragma GCC unroll 4
        for (int t = 0; t < 4; ++t) Store(to + t * kPairs, v[t]);
      }
    }
  }
  constexpr uint64_t kZeroPoints = kZeroEdgeColumns ? (uint64_t{1} | uint64_t{1} << (N - 1)) : 0;
  Stages<N, kPairs, kPairs, kSplitReads, kZeroPoints, kNarrowBlock>(rows_re, rows_im);
  WorkSpectrum<N, K, K> work;
  // Columns 1 .. kVectorEnd - 1 of four pairs at a time in lanes: four columns are split
  // across the pairs, then turned into four columns of each pair's rows.
  // The column loop is unrolled, so the positions read through the permutation table are
  // constants (no index arithmetic per load).
  constexpr int kVectorEnd = 1 + (K - 1) / 4 * 4;
  for (int j = 0; j < kPairs; j += 4) {
#pragma GCC unroll 4
    for (int k = 1; k < kVectorEnd; k += 4) {
      Lanes a_re[4], a_im[4], b_re[4], b_im[4];
#pragma GCC unroll 4
      for (int t = 0; t < 4; ++t) {
        const int p = order[k + t] * kPairs + j, q = order[N - k - t] * kPairs + j;
        const Lanes zr_p = Load<Lanes>(rows_re + p), zr_q = Load<Lanes>(rows_re + q);
        const Lanes zi_p = Load<Lanes>(rows_im + p), zi_q = Load<Lanes>(rows_im + q);
        a_re[t] = (zr_p + zr_q) / 2;
        a_im[t] = (zi_p - zi_q) / 2;
        b_re[t] = (zi_p + zi_q) / 2;
        b_im[t] = (zr_q - zr_p) / 2;
      }
      Transpose4(a_re);
      Transpose4(a_im);
      Transpose4(b_re);
      Transpose4(b_im);
#pragma GCC unroll 4
      for (int t = 0; t < 4; ++t) {
        Store(work.row_re(2 * (j + t)) + k, a_re[t]);
        Store(work.row_im(2 * (j + t)) + k, a_im[t]);
        Store(work.row_re(2 * (j + t) + 1) + k, b_re[t]);
        Store(work.row_im(2 * (j + t) + 1) + k, b_im[t]);
      }
    }
  }
  for (int j = 0; j < kPairs; ++j) {
    const int32_t* zr = rows_re + j;
    const int32_t* zi = rows_im + j;
    int32_t* ar = work.row_re(2 * j);
    int32_t* ai = work.row_im(2 * j);
    int32_t* br = work.row_re(2 * j + 1);
    int32_t* bi = work.row_im(2 * j + 1);
    if constexpr (N != 32) {
      ar[0] = zr[order[0] * kPairs];
      br[0] = zi[order[0] * kPairs];
    }
    for (int k = kVectorEnd; k < K; ++k) {
      const int p = order[k] * kPairs, q = order[N - k] * kPairs;
      ar[k] = (zr[p] + zr[q]) / 2;
      ai[k] = (zi[p] - zi[q]) / 2;
      br[k] = (zi[p] + zi[q]) / 2;
      bi[k] = (zr[q] - zr[p]) / 2;
    }
  }
  ColumnTransforms<N, K, kStride, kRows, kNarrowBlock>(&work, rows_re + order[0] * kPairs,
                                                       rows_im + order[0] * kPairs, out_re,
                                                       out_im);
}

// The inverse runs the forward kernel on index-reversed sequences (0, N - 1, ..., 1): first
// down the columns, then along pairs of rows packed as one complex sequence. Only the row
// pairs kFirstPair .. kFirstPair + kPairCount - 1 are transformed, and of their rows only the
// columns kFirstColumn .. kFirstColumn + kColumnCount - 1 are written (all of them by
// default); each pair is independent of the others. With K < N / 2 + 1 the spectrum's
// columns from K on must be zero: their column transforms are zero (every butterfly and
// twiddle of zeros gives zero), so only the first K columns are transformed, and the row
// pairs read zeros for the others. The row pairs read the column results where the stages
// left them (rows in digit-reversed order), so nothing is copied between the two passes.
// With kRowReach < N / 2 the spectrum's rows of frequencies beyond +-kRowReach (rows
// kRowReach + 1 .. N - kRowReach - 1) must be zero: the column transforms neither copy nor
// read them. filtered: the spectrum is a filtered one (SpectrumRange::kFiltered, see
// Ifft2dCentralRows), whose values keep the direct twiddle products exact in both passes, so
// neither pass tests its range.
template <int N, int kFirstPair = 0, int kPairCount = N / 2, int K = N / 2 + 1,
          int kFirstColumn = 0, int kColumnCount = N, int kRowReach = N / 2>
void Inverse2d(const int32_t* re, const int32_t* im, int32_t* out_block, bool filtered = false) {
  constexpr int kHalf = N / 2 + 1;
  static_assert(K >= 1 && K <= kHalf, "transformed columns of the half spectrum");
  static_assert(kRowReach >= 0 && kRowReach <= N / 2, "rows of the half spectrum");
  // Column point y holds spectrum row (N - y) mod N, of the same frequency magnitude.
  constexpr uint64_t kZeroRows = OutputRange(kRowReach + 1, N - 2 * kRowReach - 1);
  const uint8_t* order = kOrder<N>.position;
  WorkSpectrum<N, K> work;
  for (int y = 0; y < N; ++y) {
    if (((kZeroRows >> y) & 1) != 0) continue;
    const int from = (N - y) % N;
    std::memcpy(work.row_re(y), re + from * kHalf, sizeof(int32_t) * K);
    std::memcpy(work.row_im(y), im + from * kHalf, sizeof(int32_t) * K);
  }
  // Only the rows of the transformed pairs are read from the column results, and only the
  // written columns from the row results.
  constexpr uint64_t kRowsRead = OutputRange(2 * kFirstPair, 2 * kPairCount);
  constexpr uint64_t kColumnsRead = OutputRange(kFirstColumn, kColumnCount);
  Stages<N, kPadded<K>, kPadded<K>, kRowsRead, kZeroRows>(work.re, work.im, filtered);
  // Columns the work holds: K and the zero padding after them, at most kHalf.
  constexpr int kHeld = kPadded<K> < kHalf ? kPadded<K> : kHalf;
  constexpr int kPairs = kPairCount;
  static_assert(kFirstPair >= 0 && kPairCount >= 1 && kFirstPair + kPairCount <= N / 2,
                "row pairs of the block");
  int32_t rows_re[N * kPairs], rows_im[N * kPairs];
  constexpr int kLast = kHeld < N / 2 ? kHeld : N / 2;  // held columns below N / 2
  // Columns 1 .. kVectorEnd - 1 of four pairs at a time in lanes: four columns of each
  // pair's rows are combined, then turned into four points across the pairs.
  // The loops over the pairs (and below, over the written columns) are unrolled, so the
  // positions read through the permutation table are constants.
  constexpr int kVectorEnd = kPairs % 4 == 0 ? 1 + (kLast - 1) / 4 * 4 : 1;
#pragma GCC unroll 4
  for (int j = 0; j + 3 < kPairs && kVectorEnd > 1; j += 4) {
    for (int k = 1; k < kVectorEnd; k += 4) {
      Lanes low_re[4], low_im[4], high_re[4], high_im[4];
#pragma GCC unroll 4
      for (int t = 0; t < 4; ++t) {
        const int a = order[2 * (kFirstPair + j + t)], b = order[2 * (kFirstPair + j + t) + 1];
        const Lanes a_re = Load<Lanes>(work.row_re(a) + k), a_im = Load<Lanes>(work.row_im(a) + k);
        const Lanes b_re = Load<Lanes>(work.row_re(b) + k), b_im = Load<Lanes>(work.row_im(b) + k);
        high_re[t] = a_re - b_im;
        high_im[t] = a_im + b_re;
        low_re[t] = a_re + b_im;
        low_im[t] = b_re - a_im;
      }
      Transpose4(low_re);
      Transpose4(low_im);
      Transpose4(high_re);
      Transpose4(high_im);
#pragma GCC unroll 4
      for (int t = 0; t < 4; ++t) {
        Store(rows_re + (N - k - t) * kPairs + j, high_re[t]);
        Store(rows_im + (N - k - t) * kPairs + j, high_im[t]);
        Store(rows_re + (k + t) * kPairs + j, low_re[t]);
        Store(rows_im + (k + t) * kPairs + j, low_im[t]);
      }
    }
  }
#pragma GCC unroll 8
  for (int j = 0; j < kPairs; ++j) {
    const int32_t* a_re = work.row_re(order[2 * (kFirstPair + j)]);
    const int32_t* a_im = work.row_im(order[2 * (kFirstPair + j)]);
    const int32_t* b_re = work.row_re(order[2 * (kFirstPair + j) + 1]);
    const int32_t* b_im = work.row_im(order[2 * (kFirstPair + j) + 1]);
    int32_t* zr = rows_re + j;
    int32_t* zi = rows_im + j;
    // Z(k) = A(k) + i B(k); Z(N - k) = conj A(k) + i conj B(k); the kernel reads Z reversed.
    zr[0] = a_re[0] - b_im[0];
    zi[0] = a_im[0] + b_re[0];
    if constexpr (kHeld > N / 2) {
      zr[N / 2 * kPairs] = a_re[N / 2] - b_im[N / 2];
      zi[N / 2 * kPairs] = a_im[N / 2] + b_re[N / 2];
    }
    for (int k = kVectorEnd; k < kLast; ++k) {
      zr[(N - k) * kPairs] = a_re[k] - b_im[k];
      zi[(N - k) * kPairs] = a_im[k] + b_re[k];
      zr[k * kPairs] = a_re[k] + b_im[k];
      zi[k * kPairs] = -a_im[k] + b_re[k];
    }
  }
  // The points of the columns not held, kLast .. N - kLast (and N / 2 unless held), are zero:
  // they are neither written nor read.
  constexpr uint64_t kZeroPoints =
      OutputRange(kLast, N - 2 * kLast + 1) & ~(kHeld > N / 2 ? uint64_t{1} << (N / 2) : 0);
  Stages<N, kPairs, kPairs, kColumnsRead, kZeroPoints>(rows_re, rows_im, filtered);
  static_assert(kFirstColumn >= 0 && kColumnCount >= 1 && kFirstColumn + kColumnCount <= N,
                "written columns of the block");
  if constexpr (kPairs % 4 == 0 && kFirstColumn % 4 == 0 && kColumnCount % 4 == 0) {
    for (int j = 0; j < kPairs; j += 4) {
#pragma GCC unroll 4
      for (int k = kFirstColumn; k < kFirstColumn + kColumnCount; k += 4) {
  #pragma GCC unroll 2
      for (int half = 0; half < 2; ++half) {
          // Outputs k .. k + 3 of pairs j .. j + 3 as columns k .. k + 3 of their rows.
          const int32_t* from = (half == 0 ? rows_re : rows_im) + j;
          Lanes v[4];
  #pragma GCC unroll 4
        for (int t = 0; t < 4; ++t) v[t] = Load<Lanes>(from + order[k + t] * kPairs);
          Transpose4(v);
          int32_t* to = out_block + (2 * (kFirstPair + j) + half) * N + k;
  #pragma GCC unroll 4
        for (int t = 0; t < 4; ++t) Store(to + 2 * t * N, v[t]);
        }
      }
    }
  } else {
    for (int j = 0; j < kPairs; ++j) {
      int32_t* row_a = out_block + 2 * (kFirstPair + j) * N;
      int32_t* row_b = row_a + N;
      for (int k = kFirstColumn; k < kFirstColumn + kColumnCount; ++k) {
        row_a[k] = rows_re[order[k] * kPairs + j];
        row_b[k] = rows_im[order[k] * kPairs + j];
      }
    }
  }
}

}  // namespace

namespace kq_internal {
void FixedPointDft(int32_t* re, int32_t* im, int n) {
  switch (n) {
    case 2: return Transform<2>(re, im);
    case 4: return Transform<4>(re, im);
    case 8: return Transform<8>(re, im);
    case 16: return Transform<16>(re, im);
    case 32: return Transform<32>(re, im);
    case 64: return Transform<64>(re, im);
  }
}

void Fft2d32LowColumns(const int32_t* block, int32_t* out_re, int32_t* out_im,
                       SampleRange range, int row_reach) {
  constexpr uint64_t kLow = OutputRange(0, kLowRows + 1) | OutputRange(32 - kLowRows, kLowRows);
  constexpr uint64_t kAll = kAllOutputs<32>;
  // kNarrowZeroEdges is also kNarrow; its zero columns are used by the low-row form.
  const bool narrow = range != SampleRange::kAny, low = row_reach <= kLowRows;
  if (range == SampleRange::kNarrowZeroEdges && low) {
    return Forward2d<32, kLowColumns, kLowColumns, kLow, true, true>(block, out_re, out_im);
  }
  // kNarrow with the low rows (no caller in the product) takes the form that tests the range,
  // which narrow samples pass: the same bits, for one form less.
  if (low) return Forward2d<32, kLowColumns, kLowColumns, kLow>(block, out_re, out_im);
  if (narrow) return Forward2d<32, kLowColumns, kLowColumns, kAll, true>(block, out_re, out_im);
  Forward2d<32, kLowColumns, kLowColumns>(block, out_re, out_im);
}

void Fft2d32LowColumnsOfHalfSpectrum(const int32_t* block, int32_t* out_re, int32_t* out_im,
                                     SampleRange range) {
  constexpr uint64_t kAll = kAllOutputs<32>;
  if (range != SampleRange::kAny) {
    return Forward2d<32, kLowColumns, 32 / 2 + 1, kAll, true>(block, out_re, out_im);
  }
  Forward2d<32, kLowColumns, 32 / 2 + 1>(block, out_re, out_im);
}

namespace {
// The quarters of the 32 x 32 centre that `quarters` names, for K transformed columns: a half
// of the rows or columns when the named quarters lie in it, else both halves.
template <int K, int kRowReach>
void Inverse32CentralQuarters(const int32_t* re, const int32_t* im, int32_t* out_block,
                              unsigned quarters, bool filtered) {
  const bool top = (quarters & 3) != 0, bottom = (quarters & 12) != 0;
  const bool left = (quarters & 5) != 0, right = (quarters & 10) != 0;
  const int rows = top && bottom ? 0 : (top ? 1 : 2);
  const int columns = left && right ? 0 : (left ? 1 : 2);
  switch (rows * 3 + columns) {
    case 0: return Inverse2d<32, 4, 8, K, 8, 16, kRowReach>(re, im, out_block, filtered);
    case 1: return Inverse2d<32, 4, 8, K, 8, 8, kRowReach>(re, im, out_block, filtered);
    case 2: return Inverse2d<32, 4, 8, K, 16, 8, kRowReach>(re, im, out_block, filtered);
    case 3: return Inverse2d<32, 4, 4, K, 8, 16, kRowReach>(re, im, out_block, filtered);
    case 4: return Inverse2d<32, 4, 4, K, 8, 8, kRowReach>(re, im, out_block, filtered);
    case 5: return Inverse2d<32, 4, 4, K, 16, 8, kRowReach>(re, im, out_block, filtered);
    case 6: return Inverse2d<32, 8, 4, K, 8, 16, kRowReach>(re, im, out_block, filtered);
    case 7: return Inverse2d<32, 8, 4, K, 8, 8, kRowReach>(re, im, out_block, filtered);
    case 8: return Inverse2d<32, 8, 4, K, 16, 8, kRowReach>(re, im, out_block, filtered);
  }
}
}  // namespace

void Ifft2dCentralRows(int n, const int32_t* re, const int32_t* im, int32_t* out_block,
                       int32_t* /*scratch*/, int columns, unsigned quarters, int rows,
                       SpectrumRange range) {
  const bool filtered = range == SpectrumRange::kFiltered;
  // The central rows' central columns: rows and columns n/4 .. 3n/4 - 1.
  if (n == 16) {
    if (columns <= 4) return Inverse2d<16, 2, 4, 4, 4, 8>(re, im, out_block, filtered);
    if (columns <= 8) return Inverse2d<16, 2, 4, 8, 4, 8>(re, im, out_block, filtered);
    return Inverse2d<16, 2, 4, 9, 4, 8>(re, im, out_block, filtered);
  }
  if (n == 32) {
    // Spectra of four columns or fewer take the eight-column forms (their other columns
    // are zero, so the bits are the same): forms of their own for every quarter set save
    // under 1 % of a pipeline run's instructions and would add about a seventh to this
    // file's code.
    if (columns <= 8 && rows <= kLowRows) {
      return Inverse32CentralQuarters<8, kLowRows>(re, im, out_block, quarters, filtered);
    }
    if (columns <= 8) {
      return Inverse32CentralQuarters<8, 16>(re, im, out_block, quarters, filtered);
    }
    if (columns <= 12) return Inverse2d<32, 4, 8, 12, 8, 16>(re, im, out_block, filtered);
    return Inverse2d<32, 4, 8, 17, 8, 16>(re, im, out_block, filtered);
  }
}
}  // namespace kq_internal

void kq_fft32(const int32_t* in_re, const int32_t* in_im, int32_t* out_re, int32_t* out_im) {
  Complex1d<32>(in_re, in_im, out_re, out_im);
}
void kq_fft64(const int32_t* in_re, const int32_t* in_im, int32_t* out_re, int32_t* out_im) {
  Complex1d<64>(in_re, in_im, out_re, out_im);
}
void kq_fft2d_16(const int32_t* block, int32_t* out_re, int32_t* out_im) {
  Forward2d<16>(block, out_re, out_im);
}
void kq_fft2d_32(const int32_t* block, int32_t* out_re, int32_t* out_im) {
  Forward2d<32>(block, out_re, out_im);
}
void kq_fft2d_64(const int32_t* block, int32_t* out_re, int32_t* out_im) {
  Forward2d<64>(block, out_re, out_im);
}
void kq_ifft2d_16(const int32_t* re, const int32_t* im, int32_t* out_block,
                  int32_t* /*scratch*/) {
  Inverse2d<16>(re, im, out_block);
}
void kq_ifft2d_32(const int32_t* re, const int32_t* im, int32_t* out_block,
                  int32_t* /*scratch*/) {
  Inverse2d<32>(re, im, out_block);
}
void kq_ifft2d_64(const int32_t* re, const int32_t* im, int32_t* out_block,
                  int32_t* /*scratch*/) {
  Inverse2d<64>(re, im, out_block);
}
