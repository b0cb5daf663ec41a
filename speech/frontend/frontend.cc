/*
 * Turns int16 samples into stacked feature frames with fixed-point arithmetic. FrontendPushSamples
 * feeds the sample ring through the gain control; FrontendFillFeatures then pairs
 * FrontendComputeFrame, which windows and transforms one frame, with FrontendFinishFrame, which
 * reduces its power spectrum to channel values in the feature ring. Once a full stack is buffered,
 * StackerPrepare and StackerCopy read it out and StackerAdvance consumes it.
 * FrontendRewindFeatures gives consumed frames back, and a separate ring of step energies supplies
 * FrontendPower.
 */
#include <algorithm>
#include <cstring>
#include <limits>

#include "speech/frontend/frontend_state.h"
#include "speech/math/vector_math.h"
#include "speech/runtime/fixed_point.h"

namespace voxlet {
namespace {

// Brings a ring position that may be negative into 0 to capacity - 1: -3 with capacity 10 gives 7,
// where % alone gives -3.
uint32_t Modulo(int64_t value, uint32_t capacity) {
  if (capacity == 0) return 0;
  const int64_t m = value % static_cast<int64_t>(capacity);
  return static_cast<uint32_t>(m < 0 ? m + capacity : m);
}

int BitLength(uint32_t x) {
  int bits = 0;
  for (; x != 0; x >>= 1) ++bits;
  return bits;
}

void StorePower(FftState* fft, int32_t i, uint32_t power) {
  std::memcpy(&fft->output[i], &power, sizeof(power));
}

uint32_t LoadPower(const FftState& fft, int32_t i) {
  uint32_t power;
  std::memcpy(&power, &fft.output[i], sizeof(power));
  return power;
}

// Writes one feature frame's channels at the feature ring's write index.
int16_t* ReserveFeatureSlot(int32_t channels, Int16RingBuffer* features) {
  // The caller fills the slot without wrapping, so channels values must fit before the end of the
  // buffer. Read and write index are equal both in a full and in an empty ring; the flag tells the
  // two apart.
  int16_t* slot = features->data + features->write;
  features->write = Modulo(int64_t{features->write} + channels, features->capacity);
  features->empty = 0;
  return slot;
}

}  // namespace

FrontendState* FrontendStateAlloc(int32_t extra_frames, const FrontendData* data,
                                  FrontendState* state, Arena* arena) {
  if (extra_frames < 0) return nullptr;
  state = ArenaStruct(state, arena);
  if (state == nullptr) return nullptr;
  *state = FrontendState{};
  const int32_t channels = data->filterbank.channels;
  // Rounds the frame up to whole steps: frame 400 and step 160 give 480. A step longer than the
  // frame fits as well.
  const uint64_t sample_capacity =
      (uint64_t(data->frame_size) + data->frame_step - 1) / data->frame_step * data->frame_step;
  const uint64_t feature_capacity = uint64_t(data->stacked_size) + uint64_t(extra_frames) * channels;
  if (sample_capacity > std::numeric_limits<uint32_t>::max() / 2 ||
      feature_capacity > std::numeric_limits<uint32_t>::max() / 2) {
    return nullptr;
  }
  const bool noise_on = data->spectral_subtraction.smoothing_bits != kNoiseSubtractionOff;
  state->accumulator_count = channels;
  state->accumulator_prepad = 1;
  state->noise_channels = static_cast<uint16_t>(noise_on ? channels : 0);
  const AutoGainControlData& agc = data->auto_gain_control;
  const uint32_t delay = agc.enabled ? agc.buffer_samples : 0;
  // The accumulators get one element in front of index 0, which FrontendFinishFrame writes for
  // band 0. The energy ring spans two seconds of steps, 200 entries at 10 ms.
  if (!Int16RingBufferAlloc(static_cast<uint32_t>(sample_capacity), true, &state->samples, arena) ||
      !FftStateAlloc(&data->fft, &state->fft, arena) ||
      !ArenaAllocArrayOf(1, static_cast<size_t>(channels), 1, 16, &state->accumulators, arena) ||
      !ArenaAllocArrayOf(0, static_cast<size_t>(channels), 1, 16, &state->signal, arena) ||
      !Int16RingBufferAlloc(static_cast<uint32_t>(feature_capacity), false, &state->features, arena) ||
      !ArenaAllocArrayOf(0, state->noise_channels, 1, 16, &state->noise_estimate, arena) ||
      !Int16RingBufferAlloc(delay, false, &state->gain_control.delay, arena) ||
      !ArenaAllocArrayOf(0, delay, 1, 16, &state->gain_control.work, arena) ||
      !Int32RingBufferAlloc(static_cast<uint32_t>(2000 / data->frame_step_ms), &state->energies, arena)) {
    return nullptr;
  }
  state->gain_control.work_size = delay;
  FrontendStateReset(state);
  return state;
}

void FrontendStateReset(FrontendState* state) {
  Int16RingBufferReset(&state->samples);
  Int16RingBufferReset(&state->features);
  Int32RingBufferReset(&state->energies);
  FftStateReset(&state->fft);
  std::memset(state->accumulators - state->accumulator_prepad, 0,
              sizeof(uint64_t) * (size_t(state->accumulator_count) + state->accumulator_prepad));
  std::memset(state->signal, 0, sizeof(uint32_t) * size_t(state->accumulator_count));
  if (state->noise_estimate != nullptr) {
    std::memset(state->noise_estimate, 0, sizeof(uint32_t) * state->noise_channels);
  }
  state->started = 0;
  state->frames = 0;
  AutoGainControlReset(&state->gain_control);
}

size_t FrontendPushSamples(const int16_t* samples, size_t count, const FrontendData* data,
                           FrontendState* state) {
  // Samples beyond the free space are not taken; the return value tells the caller where to resume
  // once frames have been computed.
  const uint32_t free_space = state->samples.capacity - RingCount(state->samples);
  const size_t taken = std::min<size_t>(count, free_space);
  AutoGainControlProcess(samples, taken, &data->auto_gain_control, &state->gain_control,
                         &state->samples);
  return taken;
}

// The sum needs 64 bits, but the mean fits int32: it is at most 32768 * 32768 = 1073741824.
int32_t MeanSquare(const int16_t* samples, size_t count) {
  if (count == 0) return 0;
  int64_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum += int64_t{samples[i]} * samples[i];
  return static_cast<int32_t>(sum / static_cast<int64_t>(count));
}

int FrontendComputeFrame(const FrontendData* data, FrontendState* state, int* shift) {
  Int16RingBuffer& ring = state->samples;
  // A hop longer than the frame needs the whole hop buffered: its energy reads frame_step
  // samples and the read index advances past them, which must not overtake the write index.
  const uint32_t needed = static_cast<uint32_t>(std::max(data->frame_size, data->frame_step));
  if (RingCount(ring) < needed) return 0;
  // The frame is contiguous from the read index thanks to the mirror.
  const int16_t* x = ring.data + ring.read;

  Int32RingBuffer& energies = state->energies;
  if (RingCount(energies) == energies.capacity) RingAdvanceRead(&energies, 1);
  Int32RingPush(&energies, MeanSquare(x, static_cast<size_t>(data->frame_step)));

  // Just frame_size entries are written; when fft_size is larger, the tail keeps the zeros of
  // FftStateReset and pads the frame.
  int16_t* out = state->fft.input;
  const int16_t* w = data->window;
  if (data->preemphasis == 0) {
    // A weight of 4096 stands for 1. The shift rounds down while the divisions below round towards
    // zero: weight 2048 and sample -3 give -2 here, but / 4096 would give -1.
    for (int32_t i = 0; i < data->frame_size; ++i) out[i] = Low16((w[i] * x[i]) >> 12);
  } else {
    const int32_t a = data->preemphasis;
    const int32_t b = data->one_minus_preemphasis;
    // The first sample has no predecessor in the frame, so b scales it. With a and b both 2048 and
    // weights of 4096, a constant 1000 becomes 500 here and in the loop alike.
    out[0] = Low16((w[0] * ((b * x[0]) / 4096)) / 4096);
    for (int32_t i = 1; i < data->frame_size; ++i) {
      out[i] = Low16((w[i] * ((4096 * x[i] - a * x[i - 1]) / 4096)) / 4096);
    }
  }
  RingAdvanceRead(&ring, static_cast<uint32_t>(data->frame_step));

  *shift = 0;
  if (data->auto_scale_fft_input) {
    int32_t largest = 0;
    for (int32_t i = 0; i < data->frame_size; ++i) {
      largest = std::max(largest, out[i] < 0 ? -int32_t{out[i]} : int32_t{out[i]});
    }
    // Brings the peak close to full scale, so that the fixed-point transform loses less precision:
    // a peak of 1000 has 10 bits, s is 5 and it becomes 32000. A sample of -32768 has 16 bits,
    // giving s = -1 and no shift.
    const int s = largest == 0 ? 15 : 15 - BitLength(static_cast<uint32_t>(largest));
    if (s >= 1) {
      for (int32_t i = 0; i < data->frame_size; ++i) out[i] = Low16(ShiftLeft32(out[i], s));
      *shift = s;
    }
  }

  FftForward(&state->fft);
  const FilterbankData& fb = data->filterbank;
  // Power replaces the complex pair in the same slot, so bins outside this range still hold pairs
  // and must not be read as power. The sum is unsigned because two squares of 2^30 reach 2^31,
  // past int32.
  for (int32_t i = fb.start_index; i < fb.end_index; ++i) {
    int16_t re, im;
    FftBin(state->fft, i, &re, &im);
    StorePower(&state->fft, i,
               static_cast<uint32_t>(int32_t{re} * re) + static_cast<uint32_t>(int32_t{im} * im));
  }
  return 1;
}

int FrontendFinishFrame(int shift, const FrontendData* data, FrontendState* state) {
  const FilterbankData& fb = data->filterbank;
  uint64_t rising = 0;
  uint64_t falling = 0;
  // Channel c is the unweights sum of band c plus the weights sum of band c + 1: 300 and 200 give
  // 500. Carrying rising over into falling does this in one pass, and bands must not exceed
  // channels + 1.
  for (int32_t b = 0; b < fb.bands; ++b) {
    rising = 0;
    for (int32_t j = 0; j < fb.widths[b]; ++j) {
      const int32_t f = fb.frequency_starts[b] + j;
      const int32_t k = fb.weight_starts[b] + j;
      const int64_t power = LoadPower(state->fft, f);
      falling += static_cast<uint64_t>(fb.weights[k] * power);
      rising += static_cast<uint64_t>(fb.unweights[k] * power);
    }
    state->accumulators[b - 1] = falling;  // b = 0 writes the prepad element
    falling = rising;
  }
  uint32_t* signal = state->signal;
  // Undoes the scaling of FrontendComputeFrame: a shift of 5 makes amplitudes 32 times and powers
  // 1024 times larger, and the root leaves a factor of 32.
  for (int32_t c = 0; c < fb.channels; ++c) signal[c] = Isqrt64(state->accumulators[c]) >> shift;

  if (data->spectral_subtraction.smoothing_bits != kNoiseSubtractionOff) {
    NoiseReductionApply(&data->spectral_subtraction, state->noise_channels,
                        state->noise_estimate, signal);
  }
  int16_t* slot = ReserveFeatureSlot(fb.channels, &state->features);
  if (data->pcan.mode != 0) PcanApply(data, state);
  if (data->apply_log) {
    LogOutput(data, signal, slot);
  } else {
    LinearOutput(data, signal, slot);
  }
  // The first frame after a reset also stands in for the missing left context: with left_context 2
  // the ring then holds three equal frames.
  if (!state->started) {
    for (int32_t i = 0; i < data->left_context; ++i) {
      int16_t* copy = ReserveFeatureSlot(fb.channels, &state->features);
      std::memmove(copy, slot, sizeof(int16_t) * size_t(fb.channels));
    }
    state->started = 1;
  }
  return RingCount(state->features) >= static_cast<uint32_t>(data->stacked_size);
}

int FrontendFillFeatures(const FrontendData* data, FrontendState* state) {
  // A waiting stack returns at once without consuming samples, so StackerAdvance has to run
  // between fills for new frames to be computed.
  if (RingCount(state->features) >= static_cast<uint32_t>(data->stacked_size)) return 1;
  int shift = 0;
  while (FrontendComputeFrame(data, state, &shift)) {
    if (FrontendFinishFrame(shift, data, state)) return 1;
  }
  return 0;
}

StackingRequest DefaultStackingRequest(const FrontendData* data) {
  return StackingRequest{data->left_context, data->right_context, 1, 0, 1};
}

// The result points into the feature ring and at the request, so both must outlive it. Its indices
// are a snapshot: prepare again after frames are added or consumed.
void StackerPrepare(const StackingRequest* request, const FrontendData* data,
                    const FrontendState* state, int32_t back_frames, PreparedStack* prepared) {
  const int32_t channels = data->filterbank.channels;
  const Int16RingBuffer& features = state->features;
  prepared->count = request->count;
  prepared->left_context = request->left_context;
  prepared->right_context = request->right_context;
  prepared->stride = request->stride;
  // Counted in values from the read index. With 40 channels, left contexts of 2 in data and 1 in
  // the request, stride 1 and rewind 3, it is (2 - 4) * 40 = -80 and reaches back to consumed
  // frames, which must still be in the ring.
  prepared->offset = (int64_t{data->left_context} -
                      (int64_t{request->left_context} + int64_t{request->stride} * request->rewind)) *
                     channels;
  prepared->channels = channels;
  prepared->request = request;
  prepared->capacity = features.capacity;
  prepared->read = Modulo(int64_t{features.read} - int64_t{back_frames} * channels, features.capacity);
  prepared->write = features.write;
  prepared->available = RingCount(features);
  prepared->data = features.data;
}

void StackerCopy(const PreparedStack* prepared, int32_t index, int16_t* destination) {
  if (prepared->capacity == 0) return;
  uint32_t position = Modulo(int64_t{prepared->read} + prepared->offset +
                                 int64_t{prepared->stride} * index * prepared->channels,
                             prepared->capacity);
  // The destination must hold this many values: contexts of 1 and 1 with 40 channels need 120. The
  // feature ring is allocated without a mirror, so the copy wraps by itself.
  const int64_t values =
      (int64_t{prepared->left_context} + prepared->right_context + 1) * prepared->channels;
  for (int64_t i = 0; i < values; ++i) {
    destination[i] = prepared->data[position];
    if (++position == prepared->capacity) position = 0;
  }
}

void StackerAdvance(const FrontendData* data, FrontendState* state) {
  Int16RingBuffer& features = state->features;
  // A step beyond the buffered frames drops them all and stops at the write index: moving
  // the read index past it would make the ring report frames it does not hold.
  const int64_t step = std::min<int64_t>(int64_t{data->stacker_step} * data->filterbank.channels,
                                         RingCount(features));
  // Without the test for step > 0, a zero step on a full ring, whose indices are equal, would mark
  // it empty.
  if (features.capacity != 0 && step > 0) {
    features.read = Modulo(int64_t{features.read} + step, features.capacity);
    if (features.read == features.write) features.empty = 1;
  }
  state->frames += data->stacker_step;
}

void FrontendRewindFeatures(const FrontendData* data, FrontendState* state) {
  Int16RingBuffer& features = state->features;
  const int32_t channels = data->filterbank.channels;
  // Free slots before the read index still hold the frames consumed last, so the rewind may go no
  // further than these. With 10 frames counted, 8 free and a stacker_step of 3, m is 8 and r is 6,
  // whole steps; frames drops to 4.
  const int64_t free_frames = (int64_t{features.capacity} - RingCount(features)) / channels;
  const int64_t m = std::min<int64_t>(state->frames, free_frames);
  const int64_t r = data->stacker_step > 0 ? m / data->stacker_step * data->stacker_step : 0;
  if (r <= 0) return;
  features.read = Modulo(int64_t{features.read} - r * channels, features.capacity);
  features.empty = 0;
  state->frames -= r;
}

// Positions count from the oldest entry, with to excluded; an empty span gives 0 instead of
// dividing by zero.
int64_t RingMean(const Int32RingBuffer* ring, uint32_t from, uint32_t to) {
  if (to <= from || ring->capacity == 0) return 0;
  int64_t sum = 0;
  for (uint32_t i = from; i < to; ++i) sum += ring->data[(ring->read + i) % ring->capacity];
  return sum / static_cast<int64_t>(to - from);
}

// Splits the energies before the newest recent_frames + right_context entries: with 200 entries,
// 30 and 5, background averages entries 0 to 164 and power 165 to 199. If the history is no longer
// than that, background is 0. A constant input of -32768 gives about 0.5.
void FrontendPower(int32_t recent_frames, const FrontendData* data, const FrontendState* state,
                   float* power, float* background) {
  const int64_t n = RingCount(state->energies);
  const int64_t split = std::max<int64_t>(n - recent_frames - data->right_context, 0);
  const uint32_t s = static_cast<uint32_t>(std::min(split, n));
  *background = static_cast<float>(static_cast<double>(RingMean(&state->energies, 0, s)) / 2147483647.0);
  *power = static_cast<float>(
      static_cast<double>(RingMean(&state->energies, s, static_cast<uint32_t>(n))) / 2147483647.0);
}

}  // namespace voxlet
