/*
 * Removes the echo of a reference signal from a mixed one, frame by frame, in the frequency
 * domain. EraserProcess queues both signals in two rings that move in step; once a full window is
 * queued, Analyse windows and transforms it, one of four erasers (original or LPC, float or fixed
 * point) writes the clean spectrum, and Synthesise overlap-adds it into clean_sample_buffer. The
 * count clean_sample_buffer_used ties the stages together: samples before its last hop are final,
 * and the last hop still waits for the next frame. EraserStateAlloc must succeed first, and
 * EraserFlush drains what is left at the end of a stream.
 */
#include "speech/echo_canceller/eraser.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "speech/echo_canceller/integer_ops.h"
#include "speech/runtime/checks.h"
#include "speech/runtime/fixed_point.h"
#include "speech/runtime/voxlet_log.h"

namespace voxlet {
namespace {

constexpr char kEraserSite[] = "echo_canceller/original_eraser";

// a / b truncating, defined for every pair: b = 0 counts as 1 and the one overflowing
// quotient wraps.
// One part of the original eraser's clean bin: (m × size − echo × size / power) >> shift,
// saturated to 32 bits. A power that wrapped to 0 counts as 1.
int32_t ErasedPart(int16_t mixed, int64_t echo, int32_t power, int64_t size, int shift) {
  // The product with `size` is taken before the division so that the quotient keeps its fraction
  // bits. With mixed 100, echo 5000, power 100, size 256 and shift 2 this gives (25600 - 12800) >>
  // 2 = 3200, where dividing first loses nothing only because 5000 / 100 is exact.
  const int64_t divisor = power != 0 ? power : 1;
  const int64_t value = (int64_t{mixed} * size - echo * size / divisor) >> shift;
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}
int16_t Saturate16(int32_t value) { return static_cast<int16_t>(Clamp32(value, -32768, 32767)); }

// (sample × window) >> 12, low 16 bits, as the windowing stores it.
int16_t Windowed(int16_t sample, int16_t window) {
  // The window is Q12, so 4096 stands for 1.0: a sample of 1000 under a window value of 2048
  // becomes 500.
  return Low16(int32_t{sample} * int32_t{window} >> 12);
}

// EraserStateAlloc admits only the float and fixed data types, so a false result here means float
// and each two-way branch below covers both cases.
bool Fixed(const EraserState& state) { return state.eraser_data_type == kEraserDataFixed; }

// Appends `count` samples to both rings. A null reference is written as silence, in chunks of at
// most 64 zeros, so that the rings keep equal fill levels; later code reads the count of the
// reference ring on behalf of both. The caller limits `count` to the free space.
void WriteRings(EraserState* state, const int16_t* reference, const int16_t* mixed, uint32_t count) {
  if (reference != nullptr) {
    Int16RingWrite(&state->reference_sample_buffer, reference, count);
  } else {
    static constexpr int16_t kZeros[64] = {};
    for (uint32_t done = 0; done < count;) {
      const uint32_t chunk = std::min<uint32_t>(count - done, 64);
      Int16RingWrite(&state->reference_sample_buffer, kZeros, chunk);
      done += chunk;
    }
  }
  Int16RingWrite(&state->mixed_sample_buffer, mixed, count);
}

// Both read indices move by the same amount, which keeps each reference sample paired with the
// mixed sample that arrived with it.
void AdvanceRings(EraserState* state, uint32_t count) {
  RingAdvanceRead(&state->reference_sample_buffer, count);
  RingAdvanceRead(&state->mixed_sample_buffer, count);
}

// Windows one frame of a ring into `out` (window_size values).
void WindowFrame(const Int16RingBuffer& ring, const int16_t* window, int32_t window_size, int16_t* out) {
  // The frame is read straight on from the read index with no wrap, so the ring's storage has to
  // present window_size samples contiguously from there.
  const int16_t* frame = ring.data + ring.read;
  for (int32_t i = 0; i < window_size; ++i) out[i] = Windowed(frame[i], window[i]);
}

// Turns the oldest window_size samples of both rings into two spectra and consumes one hop. It
// needs full rings, which EraserProcess checks before the call.
void Analyse(const EraserData* data, EraserState* state) {
  const int32_t n = state->window_size;
  if (Fixed(*state)) {
    EraserFixedFfts& f = state->ffts.fixed;
    FftStateReset(&f.reference);
    FftStateReset(&f.mixed);
    WindowFrame(state->reference_sample_buffer, data->window, n, f.reference.input);
    WindowFrame(state->mixed_sample_buffer, data->window, n, f.mixed.input);
  } else {
    EraserFloatFfts& f = state->ffts.floating;
    FloatFftStateReset(&f.reference);
    FloatFftStateReset(&f.mixed);
    // One scratch frame serves both signals in turn, so the reference has to be converted to float
    // before the mixed frame overwrites it.
    WindowFrame(state->reference_sample_buffer, data->window, n, state->fft_input_fixed_scratch);
    ConvertInt16ToFloat(state->fft_input_fixed_scratch, n, 32767, false, f.reference.input);
    WindowFrame(state->mixed_sample_buffer, data->window, n, state->fft_input_fixed_scratch);
    ConvertInt16ToFloat(state->fft_input_fixed_scratch, n, 32767, false, f.mixed.input);
  }
  // The frames have been copied out by now, so the hop can be released. As the window is two hops
  // long, one hop stays queued and becomes the first half of the next frame; EraserFlush also
  // relies on that remainder.
  AdvanceRings(state, static_cast<uint32_t>(data->sample_step));
  // Fixed point: the int16 FFT scales down by 1/N over its stages, so both frames are first
  // block-normalised to use all 16 bits; the erasing rule undoes the shifts.
  if (Fixed(*state)) {
    EraserFixedFfts& f = state->ffts.fixed;
    const int16_t reference_bits = NormalizeFixedFrame(f.reference.input, f.reference.fft_size);
    const int16_t mixed_bits = NormalizeFixedFrame(f.mixed.input, f.mixed.fft_size);
    if (state->eraser_type == kEraserTypeLpc) {
      state->additional_state.lpc.reference_fft_input_scale_bits = reference_bits;
      state->additional_state.lpc.mixed_fft_input_scale_bits = mixed_bits;
    } else {
      // The original rule is invariant to the reference's scale (C/P is), so only the mixed
      // frame's shift is kept.
      state->additional_state.original.mixed_fft_input_scale_bits = mixed_bits;
    }
  }
  if (Fixed(*state)) {
    FftForward(&state->ffts.fixed.reference);
    FftForward(&state->ffts.fixed.mixed);
  } else {
    FloatFftForward(&data->fft_data.floating, &state->ffts.floating.reference);
    FloatFftForward(&data->fft_data.floating, &state->ffts.floating.mixed);
  }
}

// Transforms the erased spectrum back and adds the frame onto clean_sample_buffer. It must run
// when at most one hop is pending, so that the first half of the frame lands on the previous
// frame's tail and the second half on zeros.
void Synthesise(const EraserData* data, EraserState* state) {
  const int32_t bins = state->frame_size;
  int16_t* clean = state->clean_sample_buffer;
  if (Fixed(*state)) {
    FftState& inverse = state->ffts.fixed.clean;
    uint32_t largest = 0;
    for (int32_t j = 0; j < bins; ++j) {
      // Magnitudes are taken in 64 bits because the absolute value of INT32_MIN does not fit in
      // 32.
      const ComplexInt32 e = state->raw_erased_coefficients[j];
      largest = std::max(largest, static_cast<uint32_t>(std::abs(int64_t{e.re})));
      largest = std::max(largest, static_cast<uint32_t>(std::abs(int64_t{e.im})));
    }
    // Finds the smallest right shift that brings every part into 16 bits. A largest magnitude of
    // 100000 has 17 bits, so the shift is 2 and the value becomes 25000; anything up to 32767 is
    // left unshifted.
    const int shift = std::max(BitLength(largest) - 15, 0);
    // Bins past frame_size are not written below, so the whole spectrum is cleared first to keep
    // values of an earlier frame out of the transform.
    std::memset(inverse.output, 0, sizeof(uint32_t) * static_cast<size_t>(inverse.spectrum_size));
    for (int32_t j = 0; j < bins && j < inverse.spectrum_size; ++j) {
      const ComplexInt32 e = state->raw_erased_coefficients[j];
      const int16_t pair[2] = {Low16(e.re >> shift), Low16(e.im >> shift)};
      std::memcpy(&inverse.output[j], pair, sizeof(pair));
    }
    state->raw_erased_coefficients_scale_bits = static_cast<int16_t>(shift);
    // For this inverse state the bins go in through `output` and the time samples come back in
    // `input`, the reverse of what the names suggest.
    FftInverse(&inverse);
    const int16_t* window = state->eraser_type == kEraserTypeLpc ? data->additional_data.lpc.window_fixed : nullptr;
    for (int32_t i = 0; i < state->window_size; ++i) {
      int32_t v = ShiftLeft32(inverse.input[i], shift);
      if (window != nullptr) {
        const int32_t p = Mul32(window[i], inverse.input[i]);
        // Removing the window's 12 fraction bits and restoring the block shift are merged into one
        // shift to keep low bits. With window 2048, sample 101 and shift 2, p is 206848 and p >>
        // 10 gives 202, whereas >> 12 followed by << 2 would give 200.
        v = shift >= 12 ? ShiftLeft32(p, shift - 12) : p >> (12 - shift);
      }
      clean[i] = Saturate16(Add32(clean[i], v));
    }
  } else {
    FloatInverseFftState& inverse = state->ffts.floating.clean;
    FloatFftInverse(&data->clean_ifft_data.floating, &inverse);
    const float* window = state->eraser_type == kEraserTypeLpc ? data->additional_data.lpc.window_float : nullptr;
    for (int32_t i = 0; i < state->window_size; ++i) {
      // Clamping before the scaling keeps the frame within full scale; the sum with the previous
      // tail can still exceed 16 bits and is saturated separately.
      const float y = std::min(1.0f, std::max(-1.0f, inverse.output[i]));
      float f = y * 32767.0f;
      if (window != nullptr) f *= window[i];
      const int32_t v = FloatToInt32(f);
      clean[i] = Saturate16(Add32(clean[i], v));
    }
  }
  // The whole window now counts as pending: its first hop is final and the second awaits the next
  // frame.
  state->clean_sample_buffer_used = state->window_size;
}

// One smoothing pass of a real array over n >= 2 bins.
template <typename T, typename Divide>
void SmoothReal(T* x, int32_t n, T* scratch, Divide divide) {
  // The pass writes in place, so the neighbours must come from a copy of the old values. At the
  // ends the one existing neighbour counts twice: {3, 6, 9} becomes {5, 6, 7}. With n below 2 the
  // end formulas would read outside the array.
  for (int32_t j = 0; j < n; ++j) scratch[j] = x[j];
  x[0] = divide(scratch[0] + 2 * scratch[1]);
  for (int32_t j = 1; j < n - 1; ++j) x[j] = divide(scratch[j - 1] + scratch[j] + scratch[j + 1]);
  x[n - 1] = divide(2 * scratch[n - 2] + scratch[n - 1]);
}

void SmoothFloat(float* x, int32_t n, int32_t passes, float* scratch) {
  for (int32_t p = 0; p < passes; ++p) SmoothReal(x, n, scratch, [](float v) { return v / 3.0f; });
}

// Smooths complex bins like the real ones except at the ends. There the absent neighbour is taken
// as the conjugate of the present one, so the real part counts twice while the two imaginary parts
// cancel, leaving only the bin's own imaginary part over 3.
void SmoothFloatComplex(ComplexFloat* x, int32_t n, int32_t passes, ComplexFloat* scratch) {
  for (int32_t p = 0; p < passes; ++p) {
    for (int32_t j = 0; j < n; ++j) scratch[j] = x[j];
    x[0] = {(scratch[0].re + 2 * scratch[1].re) / 3.0f, scratch[0].im / 3.0f};
    for (int32_t j = 1; j < n - 1; ++j) {
      x[j] = {(scratch[j - 1].re + scratch[j].re + scratch[j + 1].re) / 3.0f,
              (scratch[j - 1].im + scratch[j].im + scratch[j + 1].im) / 3.0f};
    }
    x[n - 1] = {(2 * scratch[n - 2].re + scratch[n - 1].re) / 3.0f, scratch[n - 1].im / 3.0f};
  }
}

// The integer division truncates towards zero, so a sum of 5 gives 1 and a sum of -4 gives -1.
int32_t Third(int32_t a, int32_t b, int32_t c) { return Add32(Add32(a, b), c) / 3; }

// Integer counterpart of SmoothFloat with the same doubled neighbour at both ends. Each pass
// truncates again, so repeated passes can lose a little level.
void SmoothFixed(int32_t* x, int32_t n, int32_t passes, int32_t* scratch) {
  for (int32_t p = 0; p < passes; ++p) {
    for (int32_t j = 0; j < n; ++j) scratch[j] = x[j];
    x[0] = Third(scratch[0], scratch[1], scratch[1]);
    for (int32_t j = 1; j < n - 1; ++j) x[j] = Third(scratch[j - 1], scratch[j], scratch[j + 1]);
    x[n - 1] = Third(scratch[n - 2], scratch[n - 2], scratch[n - 1]);
  }
}

// Uses the conjugate end rule of SmoothFloatComplex. `scratch` needs n elements of its own, which
// callers provide as the second half of the same array.
void SmoothFixedComplex(ComplexInt32* x, int32_t n, int32_t passes, ComplexInt32* scratch) {
  for (int32_t p = 0; p < passes; ++p) {
    for (int32_t j = 0; j < n; ++j) scratch[j] = x[j];
    x[0] = {Third(scratch[0].re, scratch[1].re, scratch[1].re), scratch[0].im / 3};
    for (int32_t j = 1; j < n - 1; ++j) {
      x[j] = {Third(scratch[j - 1].re, scratch[j].re, scratch[j + 1].re),
              Third(scratch[j - 1].im, scratch[j].im, scratch[j + 1].im)};
    }
    x[n - 1] = {Third(scratch[n - 2].re, scratch[n - 2].re, scratch[n - 1].re), scratch[n - 1].im / 3};
  }
}

}  // namespace

// Builds the state for one stream, or returns null when a type is unknown, the window is too short
// or an allocation fails. Types and size are checked before anything is taken from the arena; a
// later failure does not hand back what was already taken.
EraserState* EraserStateAlloc(const EraserData* data, EraserState* destination, Arena* arena) {
  const int32_t data_type = data->eraser_data_type;
  if (data_type != kEraserDataFloat && data_type != kEraserDataFixed) {
    VoxletLogError("Unknown eraser data type %d\n", static_cast<int>(data_type));
    return nullptr;
  }
  if (data->eraser_type != kEraserTypeOriginal && data->eraser_type != kEraserTypeLpc) {
    VoxletLogError("Unknown eraser type %d\n", static_cast<int>(data->eraser_type));
    return nullptr;
  }
  const int32_t frame_size = data->window_size / 2;
  // The smoothing passes read bins 1 and n - 2, which need at least two bins.
  if (!VOXLET_EXPECT_INT_GE(kEraserSite, frame_size, 2)) return nullptr;
  EraserState* state = ArenaStruct(destination, arena);
  if (state == nullptr) return nullptr;
  *state = EraserState{};
  // The rings hold exactly one window, so a full ring is the signal that a frame can be analysed.
  const uint32_t capacity = static_cast<uint32_t>(data->window_size);
  if (!Int16RingBufferAlloc(capacity, true, &state->reference_sample_buffer, arena) ||
      !Int16RingBufferAlloc(capacity, true, &state->mixed_sample_buffer, arena)) {
    return nullptr;
  }
  const bool fixed = data_type == kEraserDataFixed;
  if (fixed) {
    EraserFixedFfts& f = state->ffts.fixed;
    if (!FftStateAlloc(&data->fft_data.fixed, &f.reference, arena) ||
        !FftStateAlloc(&data->fft_data.fixed, &f.mixed, arena) ||
        !InverseFftStateAlloc(&data->clean_ifft_data.fixed, &f.clean, arena)) {
      return nullptr;
    }
  } else {
    EraserFloatFfts& f = state->ffts.floating;
    if (FloatFftStateAlloc(&data->fft_data.floating, &f.reference, arena) == nullptr ||
        FloatFftStateAlloc(&data->fft_data.floating, &f.mixed, arena) == nullptr ||
        FloatInverseFftStateAlloc(&data->clean_ifft_data.floating, &f.clean, arena) == nullptr) {
      return nullptr;
    }
  }
  state->frame_size = frame_size;
  state->window_size = data->window_size;
  state->eraser_type = data->eraser_type;
  state->eraser_data_type = data_type;
  const size_t bins = static_cast<size_t>(frame_size);
  // Arrays that the chosen data type does not use are requested with a count of 0: the int16
  // scratch serves only float input conversion, and the raw coefficients only fixed-point output.
  if (!ArenaAllocArrayOf(0, capacity, 1, 16, &state->clean_sample_buffer, arena) ||
      !ArenaAllocArrayOf(0, fixed ? 0 : capacity, 1, 16, &state->fft_input_fixed_scratch, arena) ||
      !ArenaAllocArrayOf(0, fixed ? bins : 0, 1, 16, &state->raw_erased_coefficients, arena)) {
    return nullptr;
  }
  if (data->eraser_type == kEraserTypeLpc) {
    if (!LPCEraserStateAlloc(&data->additional_data.lpc, &state->additional_state.lpc, arena)) return nullptr;
  } else {
    // Each per-bin array carries a second half of scratch for the smoothing passes.
    OriginalEraserState& original = state->additional_state.original;
    original.frame_size = frame_size;
    original.eraser_data_type = data_type;
    if (!ArenaAllocArrayOf(0, fixed ? 0 : 2 * bins, 1, 16, &original.reference_frame_squared_float, arena) ||
        !ArenaAllocArrayOf(0, fixed ? 0 : 2 * bins, 1, 16, &original.reference_times_mixed_frame_float, arena) ||
        !ArenaAllocArrayOf(0, fixed ? 2 * bins : 0, 1, 16, &original.reference_frame_squared_fixed, arena) ||
        !ArenaAllocArrayOf(0, fixed ? 2 * bins : 0, 1, 16, &original.reference_times_mixed_frame_fixed, arena)) {
      return nullptr;
    }
  }
  // The reset depends on the sizes, types and buffers set above, so it comes last.
  EraserStateReset(state);
  return state;
}

// Returns the state to the start of a stream without allocating, keeping its sizes and types.
// Clearing initial_samples_written makes EraserProcess prime the first hop again.
void EraserStateReset(EraserState* state) {
  Int16RingBufferReset(&state->reference_sample_buffer);
  Int16RingBufferReset(&state->mixed_sample_buffer);
  std::memset(state->clean_sample_buffer, 0, sizeof(int16_t) * static_cast<size_t>(state->window_size));
  state->clean_sample_buffer_used = 0;
  const size_t bins = static_cast<size_t>(state->frame_size);
  const bool lpc = state->eraser_type == kEraserTypeLpc;
  OriginalEraserState& original = state->additional_state.original;
  if (Fixed(*state)) {
    FftStateReset(&state->ffts.fixed.reference);
    FftStateReset(&state->ffts.fixed.mixed);
    InverseFftStateReset(&state->ffts.fixed.clean);
    std::memset(static_cast<void*>(state->raw_erased_coefficients), 0, sizeof(ComplexInt32) * bins);
    if (!lpc) {
      std::memset(original.reference_frame_squared_fixed, 0, sizeof(int32_t) * 2 * bins);
      original.mixed_fft_input_scale_bits = 0;
      std::memset(static_cast<void*>(original.reference_times_mixed_frame_fixed), 0, sizeof(ComplexInt32) * 2 * bins);
    }
  } else {
    FloatFftStateReset(&state->ffts.floating.reference);
    FloatFftStateReset(&state->ffts.floating.mixed);
    FloatInverseFftStateReset(&state->ffts.floating.clean);
    std::memset(state->fft_input_fixed_scratch, 0, sizeof(int16_t) * static_cast<size_t>(state->window_size));
    if (!lpc) {
      std::memset(original.reference_frame_squared_float, 0, sizeof(float) * 2 * bins);
      std::memset(static_cast<void*>(original.reference_times_mixed_frame_float), 0, sizeof(ComplexFloat) * 2 * bins);
    }
  }
  if (lpc) LPCEraserStateReset(&state->additional_state.lpc);
  state->initial_samples_written = 0;
  state->raw_erased_coefficients_scale_bits = 0;
}

// Estimates the echo in each bin as R * C / P, where P is the reference power |R|^2 and C is
// conj(R) * M, and subtracts it from M. The smoothing over neighbouring bins is essential: without
// it C / P equals M / R and the result cancels. For R = 2 and M = 6, P is 4, C is 12 and the echo
// is 2 * 12 / 4 = 6, leaving nothing.
void OriginalEraserFloat(const EraserData* data, EraserState* state) {
  OriginalEraserState& o = state->additional_state.original;
  const int32_t n = o.frame_size;
  VOXLET_CHECK_INT_GE(kEraserSite, __LINE__, n, 2);
  const ComplexFloat* r = state->ffts.floating.reference.output;
  const ComplexFloat* m = state->ffts.floating.mixed.output;
  float* p = o.reference_frame_squared_float;
  ComplexFloat* c = o.reference_times_mixed_frame_float;
  for (int32_t j = 0; j < n; ++j) {
    p[j] = r[j].re * r[j].re + r[j].im * r[j].im;
    c[j] = {r[j].re * m[j].re + r[j].im * m[j].im, r[j].re * m[j].im - r[j].im * m[j].re};
  }
  // P and C get the same number of passes, so their ratio compares averages over the same bins.
  // The second half of each array is the scratch.
  SmoothFloat(p, n, data->frequency_smoothing_iterations, p + n);
  SmoothFloatComplex(c, n, data->frequency_smoothing_iterations, c + n);
  ComplexFloat* e = state->ffts.floating.clean.input;
  const float size = static_cast<float>(data->window_size);
  for (int32_t j = 0; j < n; ++j) {
    // A bin with no reference power has no echo to estimate, so the mixed value passes through and
    // a division by zero is avoided. Dividing by the window size compensates for the gain of the
    // forward and inverse transforms together.
    if (p[j] != 0.0f) {
      const ComplexFloat echo{r[j].re * c[j].re - r[j].im * c[j].im, r[j].re * c[j].im + r[j].im * c[j].re};
      e[j] = {(m[j].re - echo.re / p[j]) / size, (m[j].im - echo.im / p[j]) / size};
    } else {
      e[j] = {m[j].re / size, m[j].im / size};
    }
  }
  // The inverse transform takes more bins than the eraser computes, so the rest are zeroed for
  // every frame.
  for (uint32_t j = static_cast<uint32_t>(n); j < state->ffts.floating.clean.input_size; ++j) e[j] = {0.0f, 0.0f};
}

void OriginalEraserFixed(const EraserData* data, EraserState* state) {
  OriginalEraserState& o = state->additional_state.original;
  const int32_t n = o.frame_size;
  VOXLET_CHECK_INT_GE(kEraserSite, __LINE__, n, 2);
  const FftState& reference = state->ffts.fixed.reference;
  const FftState& mixed = state->ffts.fixed.mixed;
  int32_t* p = o.reference_frame_squared_fixed;
  ComplexInt32* c = o.reference_times_mixed_frame_fixed;
  for (int32_t j = 0; j < n; ++j) {
    int16_t rr, ri, mr, mi;
    FftBin(reference, j, &rr, &ri);
    FftBin(mixed, j, &mr, &mi);
    // The added 1 keeps a silent bin's power nonzero. There C is 0 as well, so with silent
    // neighbours the echo estimate is 0 and the mixed bin is kept.
    p[j] = Add32(Add32(Mul32(rr, rr), Mul32(ri, ri)), 1);
    c[j] = {Add32(Mul32(rr, mr), Mul32(ri, mi)), Sub32(Mul32(rr, mi), Mul32(ri, mr))};
  }
  SmoothFixed(p, n, data->frequency_smoothing_iterations, p + n);
  SmoothFixedComplex(c, n, data->frequency_smoothing_iterations, c + n);
  const int64_t size = data->window_size;
  const int mixed_bits = o.mixed_fft_input_scale_bits;
  for (int32_t j = 0; j < n; ++j) {
    int16_t rr, ri, mr, mi;
    FftBin(reference, j, &rr, &ri);
    FftBin(mixed, j, &mr, &mi);
    // E = (M − R·C / P) × window_size, in 64 bits and divided last, so that neither the
    // echo estimate's truncation nor a wrapped product costs precision; then the mixed
    // frame's normalisation is undone.
    const int64_t echo_re = int64_t{rr} * c[j].re - int64_t{ri} * c[j].im;
    const int64_t echo_im = int64_t{rr} * c[j].im + int64_t{ri} * c[j].re;
    state->raw_erased_coefficients[j] = {ErasedPart(mr, echo_re, p[j], size, mixed_bits),
                                         ErasedPart(mi, echo_im, p[j], size, mixed_bits)};
  }
}

// Runs one adaptive eraser per bin. Each bin has its own state that carries over between frames,
// while the linear solver state is a work area handed to all of them, so the bins have to be
// processed one after another.
void LPCEraserFloat(const EraserData* data, EraserState* state) {
  LPCEraserState& lpc = state->additional_state.lpc;
  const SubbandEraserData* subband = &data->additional_data.lpc.subband_eraser_data;
  const ComplexFloat* r = state->ffts.floating.reference.output;
  const ComplexFloat* m = state->ffts.floating.mixed.output;
  FloatInverseFftState& inverse = state->ffts.floating.clean;
  const float size = static_cast<float>(data->window_size);
  for (uint32_t j = 0; j < inverse.input_size; ++j) inverse.input[j] = {0.0f, 0.0f};
  for (int32_t k = 0; k < lpc.subband_eraser_states_size; ++k) {
    ComplexFloat out;
    SubbandEraserFloatStep(&out, r[k], m[k], subband, &lpc.subband_eraser_states[k], &lpc.linear_solver_state);
    inverse.input[k] = {out.re / size, out.im / size};
  }
  // The lowest bin of a real signal's spectrum has no imaginary part, so whatever the sub-band
  // step left there is dropped.
  if (lpc.subband_eraser_states_size > 0) inverse.input[0].im = 0.0f;
}

// Brings both spectra to their true scale before the sub-band steps. The sub-band states persist
// across frames while the normalisation shifts change from frame to frame, so values at block
// scale would not be comparable over time.
void LPCEraserFixed(const EraserData* data, EraserState* state) {
  LPCEraserState& lpc = state->additional_state.lpc;
  const SubbandEraserData* subband = &data->additional_data.lpc.subband_eraser_data;
  // This is the floor of log2 of the window size: 512 has a bit length of 10, giving 9. With 3
  // normalisation bits the shift is 6 and a part of 100 becomes 6400; with 11 bits it is -2 and
  // the part becomes 25.
  const int32_t log2_size = data->window_size > 0 ? BitLength(static_cast<uint32_t>(data->window_size)) - 1 : -1;
  const int reference_shift = log2_size - lpc.reference_fft_input_scale_bits;
  const int mixed_shift = log2_size - lpc.mixed_fft_input_scale_bits;
  // Undoes the block normalisation and rescales by the window size.
  const auto rescale = [](int16_t part, int shift) {
    return shift > 0 ? ShiftLeft32(part, shift) : int32_t{part} >> -shift;
  };
  for (int32_t k = 0; k < lpc.subband_eraser_states_size; ++k) {
    int16_t rr, ri, mr, mi;
    FftBin(state->ffts.fixed.reference, k, &rr, &ri);
    FftBin(state->ffts.fixed.mixed, k, &mr, &mi);
    const ComplexInt32 reference{rescale(rr, reference_shift), rescale(ri, reference_shift)};
    const ComplexInt32 mixed{rescale(mr, mixed_shift), rescale(mi, mixed_shift)};
    SubbandEraserFixedStep(&state->raw_erased_coefficients[k], reference, mixed, subband,
                           &lpc.subband_eraser_states[k]);
  }
  if (lpc.subband_eraser_states_size > 0) state->raw_erased_coefficients[0].im = 0;
}

// Accepts up to `count` samples, processes at most one frame and returns the number of clean
// samples written. `taken` reports how much input was used, so the caller must offer the rest
// again and keep calling while output is pending.
int32_t EraserProcess(const int16_t* reference, const int16_t* mixed, int32_t count,
                      const EraserData* data, EraserState* state, int16_t* output,
                      int32_t capacity, int32_t* taken) {
  *taken = 0;
  const int32_t step = data->sample_step;
  // New input is refused until all final samples have been handed out, because the next frame
  // would be added at the wrong offset. With a hop of 160 and a capacity of 100, the first call
  // after a frame returns 100 and leaves 220 pending; the next takes no input and returns 60.
  if (state->clean_sample_buffer_used <= step && count > 0) {
    const int32_t free_space =
        state->window_size - static_cast<int32_t>(RingCount(state->reference_sample_buffer));
    const int32_t m = std::min(count, free_space);
    *taken = m;
    WriteRings(state, reference, mixed, static_cast<uint32_t>(m));
    // The first hop has no earlier frame to overlap with. Its missing tail is filled with the
    // mixed samples weighted by the second half of the window, starting one index before the
    // middle, so the first real frame fades in over the unprocessed signal.
    if (state->initial_samples_written == 0) {
      const int32_t u = state->clean_sample_buffer_used;
      int32_t primed = m;
      // Input beyond the first hop ends the priming, and only the part that completes the hop is
      // used. With a hop of 160, 100 samples already primed and 100 arriving, 60 are primed. A
      // full window is longer than one hop, so this happens before the first frame is analysed.
      if (u + m > step) {
        state->initial_samples_written = 1;
        primed = step - u;
      }
      for (int32_t j = 0; j < primed; ++j) {
        state->clean_sample_buffer[u + j] = Windowed(mixed[j], data->window[state->window_size / 2 - 1 + u + j]);
      }
      state->clean_sample_buffer_used = u + primed;
    }
    if (static_cast<int32_t>(RingCount(state->reference_sample_buffer)) < state->window_size) return 0;
    Analyse(data, state);
    const bool lpc = state->eraser_type == kEraserTypeLpc;
    if (Fixed(*state)) {
      lpc ? LPCEraserFixed(data, state) : OriginalEraserFixed(data, state);
    } else {
      lpc ? LPCEraserFloat(data, state) : OriginalEraserFloat(data, state);
    }
    Synthesise(data, state);
  }
  // The last hop is held back because the next frame still adds to it.
  const int32_t k = std::max(0, std::min(state->clean_sample_buffer_used - step, capacity));
  if (k == 0) return 0;
  int16_t* clean = state->clean_sample_buffer;
  std::memcpy(output, clean, sizeof(int16_t) * static_cast<size_t>(k));
  std::memmove(clean, clean + k, sizeof(int16_t) * static_cast<size_t>(state->window_size - k));
  // The vacated end must be zero, since Synthesise adds to the buffer instead of overwriting it.
  std::memset(clean + state->window_size - k, 0, sizeof(int16_t) * static_cast<size_t>(k));
  state->clean_sample_buffer_used -= k;
  return k;
}

// Drains the state without further input: first the pending clean samples, then, with `with_raw`,
// the mixed samples still queued. Returns the total written. If `capacity` is too small the
// remainder stays in place for another call.
int32_t EraserFlush(bool with_window, bool with_raw, const EraserData* data, EraserState* state,
                    int16_t* output, int32_t capacity) {
  const int32_t used = state->clean_sample_buffer_used;
  const int32_t step = data->sample_step;
  const int32_t k = std::max(0, std::min(used, capacity));
  // With more than a hop pending, the first `complete` samples need no more input; the
  // rising window then meets the mixed samples from the read index onwards.
  const int32_t complete = std::max(0, used - step);
  const Int16RingBuffer& mixed = state->mixed_sample_buffer;
  const int16_t* unprocessed = mixed.data + mixed.read;
  for (int32_t i = 0; i < k; ++i) {
    // This is the index into the rising half of the window. With a hop of 160 and 200 pending, the
    // first 40 samples get negative positions and pass unchanged, and the other 160 are blended at
    // 0 to 159. If a call stops after 100 of 160, the next starts at position 100 with the rings
    // advanced to match.
    const int32_t position = step - used + i;
    int16_t value = state->clean_sample_buffer[i];
    if (with_window && position >= 0) {
      value = WrapAdd16(value, Windowed(unprocessed[i - complete], data->window[position]));
    }
    output[i] = value;
  }
  int16_t* clean = state->clean_sample_buffer;
  std::memmove(clean, clean + k, sizeof(int16_t) * static_cast<size_t>(state->window_size - k));
  std::memset(clean + state->window_size - k, 0, sizeof(int16_t) * static_cast<size_t>(k));
  state->clean_sample_buffer_used -= k;
  // The queued samples that line up with the emitted tail are dropped whether or not they were
  // blended in, so the raw copy continues right after the clean output without repeating them.
  AdvanceRings(state, static_cast<uint32_t>(std::max(0, k - complete)));
  int32_t j = 0;
  if (with_raw) {
    // Raw samples get only the space left over. If clean samples remain pending, k equals
    // `capacity` and nothing raw is written, which preserves the order of the signal.
    j = std::min(capacity - k, static_cast<int32_t>(RingCount(state->reference_sample_buffer)));
    const int16_t* raw = mixed.data + mixed.read;
    std::memcpy(output + k, raw, sizeof(int16_t) * static_cast<size_t>(std::max(0, j)));
    AdvanceRings(state, static_cast<uint32_t>(std::max(0, j)));
  }
  return k + std::max(0, j);
}

}  // namespace voxlet
