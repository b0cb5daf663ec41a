/*
 * Estimates how many samples the mixed signal lags the reference by correlating one-bit versions
 * of the two. AlignerProcess feeds samples into two rings of bits until both streams have what the
 * next step needs. Attempt then transforms both windows, multiplies the spectra, inverts the
 * product and searches the lags for a peak. A confidence that reaches the threshold latches the
 * state, and from then on no samples are taken until AlignerStateReset.
 */
#include "speech/echo_canceller/aligner.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "speech/echo_canceller/integer_ops.h"
#include "speech/runtime/fixed_point.h"
#include "speech/runtime/voxlet_log.h"

namespace voxlet {
namespace {

// The write index returns to 0 when the ring fills, so it equals the number of held bits only
// before the first wrap.
uint32_t BitsHeld(const CircularBitBuffer& bits) { return bits.wrapped != 0 ? bits.capacity : bits.write; }

void ClearBits(CircularBitBuffer* bits) {
  std::memset(bits->buffer, 0, sizeof(uint32_t) * bits->capacity);
  bits->write = 0;
  bits->wrapped = 0;
}

// Takes up to `*needed` samples: one bit each, 1 when the signal did not fall.
uint32_t TakeSamples(const int16_t* samples, int32_t offered, uint32_t* needed, int16_t* previous,
                     uint64_t* count, CircularBitBuffer* bits) {
  // A negative offer counts as zero. Samples beyond the need are left with the caller, who learns
  // from the return value how many were used.
  const uint32_t n = std::min<uint32_t>(*needed, static_cast<uint32_t>(std::max(offered, 0)));
  for (uint32_t i = 0; i < n; ++i) {
    // With a capacity of 0 the samples are still counted and remembered, but no bit is stored.
    if (bits->capacity > 0) {
      bits->buffer[bits->write] = *previous <= samples[i] ? 1u : 0u;
      if (++bits->write == bits->capacity) {
        bits->write = 0;
        bits->wrapped = 1;
      }
    }
    *previous = samples[i];
  }
  *count += n;
  *needed -= n;
  return n;
}

// Writes the held bits oldest first as +-16384 into `out`, zeros after them up to `size`.
void WriteBits(const CircularBitBuffer& bits, int16_t* out, uint32_t size) {
  // `size` must be at least the number of held bits; Attempt passes at least r + m - 1. After a
  // wrap the oldest bit sits at the write index: capacity 4 with write 1 is read as 1, 2, 3, 0.
  uint32_t n = 0;
  if (bits.wrapped != 0) {
    for (uint32_t i = bits.write; i < bits.capacity; ++i) out[n++] = bits.buffer[i] != 0 ? 16384 : -16384;
  }
  for (uint32_t i = 0; i < bits.write; ++i) out[n++] = bits.buffer[i] != 0 ? 16384 : -16384;
  std::fill(out + n, out + size, int16_t{0});
}

// Whether the held bits change often enough to say anything about timing. Constant input,
// digital silence included, gives bits that all agree but for the first (the comparison with
// the sample held before the stream started); its correlation is flat across every lag, and
// the int16 FFT's rounding noise alone would make a peak of it.
bool CarriesTiming(const CircularBitBuffer& bits) {
  // After a reset, a constant input of -5 gives the bits 0, 1, 1, 1, because the first sample is
  // compared with 0. That is one change, so two are required.
  constexpr int kMinChanges = 2;
  const uint32_t held = BitsHeld(bits);
  const uint32_t oldest = bits.wrapped != 0 ? bits.write : 0;
  uint32_t previous = bits.buffer[oldest];
  int changes = 0;
  for (uint32_t i = 1; i < held; ++i) {
    const uint32_t bit = bits.buffer[(oldest + i) % bits.capacity];
    if (bit != previous && ++changes >= kMinChanges) return true;
    previous = bit;
  }
  return false;
}

// Element 0 must be the largest size, since the others borrow its arrays. The states of one array
// therefore cannot hold two transforms at once; Attempt uses a single index k per run, and the
// reference, mixed and inverse states have separate arrays.
bool AllocFfts(const FftData* sizes, int32_t count, bool inverse, FftState** states, Arena* arena) {
  if (!ArenaAllocArrayOf(0, static_cast<size_t>(count), 1, 16, states, arena)) return false;
  for (int32_t i = 0; i < count; ++i) {
    FftState* state = &(*states)[i];
    if (!(inverse ? InverseFftStateAlloc(&sizes[i], state, arena) : FftStateAlloc(&sizes[i], state, arena))) {
      return false;
    }
    // Every size works in the arrays of the largest.
    if (i > 0) {
      state->input = (*states)[0].input;
      state->output = (*states)[0].output;
    }
  }
  return true;
}

void SetPair(uint32_t* pair, int16_t re, int16_t im) {
  const int16_t parts[2] = {re, im};
  std::memcpy(pair, parts, sizeof(parts));
}

// Z_j = X_j conj(Y_j) in 32-bit integers.
void CrossBin(const FftState& reference, const FftState& mixed, uint32_t j, int32_t* re, int32_t* im) {
  int16_t xr, xi, yr, yi;
  FftBin(reference, static_cast<int32_t>(j), &xr, &xi);
  FftBin(mixed, static_cast<int32_t>(j), &yr, &yi);
  *re = Add32(Mul32(xr, yr), Mul32(xi, yi));
  *im = Sub32(Mul32(xi, yr), Mul32(xr, yi));
}

// Widened to 64 bits first because the magnitude of the lowest int32 value does not fit in an
// int32.
uint32_t UnsignedMagnitude(int32_t value) { return static_cast<uint32_t>(std::abs(int64_t{value})); }

int16_t ScalePart(int32_t value, int shift) {
  return shift > 0 ? Low16(value >> shift) : Low16(ShiftLeft32(value, -shift));
}

// Correlates the held bit windows; returns the confidence (0 when the attempt fails).
int32_t Attempt(const AlignerData* data, AlignerState* state, AlignerResult* result) {
  result->estimated_lag = 0;
  const uint32_t r = BitsHeld(state->reference_bit_buffer);
  const uint32_t m = BitsHeld(state->mixed_bit_buffer);
  if (r < data->min_reference_samples || m < data->min_mixed_samples) {
    VoxletLogError("Not enough reference (have %zu, need %d) or mixed (have %zu, need %d) samples available.\n",
                   static_cast<size_t>(r), static_cast<int>(data->min_reference_samples), static_cast<size_t>(m),
                   static_cast<int>(data->min_mixed_samples));
    return 0;
  }
  const int64_t d = int64_t{r} - int64_t{m};
  // An accepted peak must lie strictly between lag 0 and lag d, so d has to be at least 2.
  if (d <= 1) {
    VoxletLogError("There is not enough extra reference signal (compared to the mixed signal) to compute an alignment.\n");
    return 0;
  }
  if (!CarriesTiming(state->reference_bit_buffer) || !CarriesTiming(state->mixed_bit_buffer)) {
    result->peak_correlation_index = -1;
    return 0;
  }
  // The smallest power of two that holds the whole linear correlation, so that circular
  // wrap-around cannot fold one lag onto another. For r = 300 and m = 100 that is 399 values,
  // hence 512.
  uint64_t size = 1;
  while (size < uint64_t{r} + m - 1) size <<= 1;
  const int bits = BitLength(size);
  // The prepared transforms run from the largest at index 0 downwards; a negative k means the
  // windows need more than the largest one.
  const int32_t k = data->max_fft_shift - bits;
  if (k < 0 || k >= state->num_ffts) {
    VoxletLogError("No aligner FFT of size %llu is prepared.\n", static_cast<unsigned long long>(size));
    return 0;
  }
  const uint32_t p_size = static_cast<uint32_t>(size);
  FftState& reference = state->reference_fft_state[k];
  FftState& mixed = state->mixed_fft_state[k];
  FftState& inverse = state->inverse_fft_state[k];
  WriteBits(state->reference_bit_buffer, reference.input, p_size);
  FftForward(&reference);
  WriteBits(state->mixed_bit_buffer, mixed.input, p_size);
  FftForward(&mixed);

  // Bins 0 .. P/2 - 1 of the cross spectrum, scaled to 16 bits; bin P/2 stays 0.
  const uint32_t half = p_size / 2;
  uint32_t largest = 0;
  for (uint32_t j = 0; j < half; ++j) {
    int32_t re, im;
    CrossBin(reference, mixed, j, &re, &im);
    largest = std::max({largest, UnsignedMagnitude(re), UnsignedMagnitude(im)});
  }
  // Brings the largest part to 15 significant bits, using the int16 range without overflow. A
  // 20-bit maximum gives a right shift of 5, a 10-bit one a left shift of 5.
  const int shift = largest != 0 ? 17 - (32 - BitLength(largest)) : -15;
  // The products are computed a second time because the shift is known only after all bins have
  // been seen; this avoids storing a 32-bit spectrum.
  for (uint32_t j = 0; j < half; ++j) {
    int32_t re, im;
    CrossBin(reference, mixed, j, &re, &im);
    SetPair(&inverse.output[j], ScalePart(re, shift), ScalePart(im, shift));
  }
  SetPair(&inverse.output[half], 0, 0);
  FftInverse(&inverse);
  int16_t* c = inverse.input;

  // The peak over lags 0 .. D, which must lie strictly inside and rise above the lowest
  // value after it.
  const int32_t last = static_cast<int32_t>(d);
  // Magnitudes are compared, so an inverted match counts like an upright one. -32768 has no
  // positive int16 counterpart and stays as it is, ranking lowest.
  for (int32_t i = 0; i <= last; ++i) c[i] = static_cast<int16_t>(std::abs(int32_t{c[i]}) == 32768 ? -32768 : std::abs(int32_t{c[i]}));
  int16_t peak = c[0];
  int32_t position = 0;
  int16_t minimum_after = c[0];
  // Stops before `last` so that c[i + 1] stays within the searched lags. For 3, 5, 9, 4, 6 the
  // peak is 9 at position 2 with a minimum of 4 after it, which is accepted. Among equal peaks the
  // earliest wins.
  for (int32_t i = 1; i < last; ++i) {
    if (c[i] > peak) {
      peak = c[i];
      position = i;
      minimum_after = c[i + 1];
    } else if (c[i] < minimum_after) {
      minimum_after = c[i];
    }
  }
  if (c[last] > peak) {
    peak = c[last];
    position = last;
  }
  if (position == 0 || position == last || !(peak > minimum_after)) {
    result->peak_correlation_index = -1;
    return 0;
  }
  result->peak_correlation_index = position;
  // Takes the spectrum scaling back out of the peak: the larger `shift` was, the less the peak is
  // shifted right. Shifts of 32 or more are undefined on 32-bit values, so their limits are
  // written out.
  const int e = 30 - shift - 2 * bits;
  const int32_t v = e > 0 ? (e >= 32 ? (peak < 0 ? -1 : 0) : int32_t{peak} >> e)
                          : (-e >= 32 ? 0 : ShiftLeft32(peak, -e));
  if (v < 0) return 0;
  // Position counts from the oldest reference bit, the lag from the newest. With r = 300, m = 100
  // and position 150, the mixed window matches reference bits 150 to 249, which end 50 samples
  // before the newest, so the lag is 200 - 150 = 50.
  result->estimated_lag = static_cast<int32_t>(d) - position;
  // The peak per mixed bit with 15 fractional bits: v = 50 and m = 100 give 16384, one half. m
  // cannot be 0 here, because CarriesTiming needs at least three bits to see two changes.
  return static_cast<int32_t>((static_cast<uint32_t>(v) << 15) / m);
}

}  // namespace

AlignerState* AlignerStateAlloc(const AlignerData* data, AlignerState* destination, Arena* arena) {
  AlignerState* state = ArenaStruct(destination, arena);
  if (state == nullptr) return nullptr;
  *state = AlignerState{};
  state->reference_bit_buffer.capacity = data->max_reference_samples;
  state->mixed_bit_buffer.capacity = data->max_mixed_samples;
  state->num_ffts = data->num_ffts;
  if (!ArenaAllocArrayOf(0, data->max_reference_samples, 1, 16, &state->reference_bit_buffer.buffer, arena) ||
      !ArenaAllocArrayOf(0, data->max_mixed_samples, 1, 16, &state->mixed_bit_buffer.buffer, arena) ||
      !AllocFfts(data->sample_fft_data, data->num_ffts, false, &state->reference_fft_state, arena) ||
      !AllocFfts(data->sample_fft_data, data->num_ffts, false, &state->mixed_fft_state, arena) ||
      !AllocFfts(data->inverse_fft_data, data->num_ffts, true, &state->inverse_fft_state, arena)) {
    return nullptr;
  }
  // Must follow the allocations, since it clears the bit buffers and walks every FFT state. It
  // does not set the needed counts, which is done next.
  AlignerStateReset(state);
  state->num_reference_samples_needed_for_next_step = data->min_reference_samples;
  // With a sliding reference both streams wait for the same number of samples, so the two windows
  // end at the same point in time; the mixed ring keeps only its newest bits.
  state->num_mixed_samples_needed_for_next_step =
      data->slide_reference_signal != 0 ? data->min_reference_samples : data->min_mixed_samples;
  return state;
}

void AlignerStateReset(AlignerState* state) {
  ClearBits(&state->reference_bit_buffer);
  ClearBits(&state->mixed_bit_buffer);
  state->prev_reference_sample = 0;
  state->prev_mixed_sample = 0;
  state->reference_count = 0;
  state->mixed_count = 0;
  for (int32_t i = 0; i < state->num_ffts; ++i) {
    FftStateReset(&state->reference_fft_state[i]);
    FftStateReset(&state->mixed_fft_state[i]);
    InverseFftStateReset(&state->inverse_fft_state[i]);
  }
  state->latched = 0;
}

// Returns 1 when an attempt was made, even one with confidence 0, and 0 when more samples are
// needed or the state is latched. `result` is written only when an attempt is made.
int32_t AlignerProcess(const int16_t* reference, int32_t reference_count, const int16_t* mixed,
                       int32_t mixed_count, const AlignerData* data, AlignerState* state,
                       AlignerResult* result, int32_t* reference_taken, int32_t* mixed_taken) {
  *reference_taken = 0;
  *mixed_taken = 0;
  if (state->latched != 0) {
    VoxletLogError("Can't align after latching.\n");
    return 0;
  }
  *reference_taken = static_cast<int32_t>(TakeSamples(reference, reference_count,
                                                      &state->num_reference_samples_needed_for_next_step,
                                                      &state->prev_reference_sample, &state->reference_count,
                                                      &state->reference_bit_buffer));
  *mixed_taken = static_cast<int32_t>(TakeSamples(mixed, mixed_count, &state->num_mixed_samples_needed_for_next_step,
                                                  &state->prev_mixed_sample, &state->mixed_count,
                                                  &state->mixed_bit_buffer));
  if (state->num_reference_samples_needed_for_next_step != 0 || state->num_mixed_samples_needed_for_next_step != 0) {
    return 0;
  }
  const int32_t confidence = Attempt(data, state, result);
  result->confidence = confidence;
  // A failed attempt has confidence 0, so the threshold must be positive for failures not to
  // latch.
  if (confidence >= data->latch_threshold) state->latched = 1;
  result->latched = state->latched;
  state->num_mixed_samples_needed_for_next_step = data->signal_step_samples;
  // Without sliding, the reference need stays 0: later calls take no reference samples, and the
  // first window is matched against newer mixed samples.
  if (data->slide_reference_signal != 0) state->num_reference_samples_needed_for_next_step = data->signal_step_samples;
  return 1;
}

}  // namespace voxlet
