/*
 * Runs the stream in phases, chosen anew on each EchoCancellerProcess call: aligning or skipping
 * until the result latches, erasing afterwards. While aligning, the samples the aligner takes also
 * enter two rings, and mixed audio pushed out of a full ring becomes the output. After the latch
 * the rings are emptied through the eraser first, each mixed sample meeting the reference from lag
 * samples earlier, and then the inputs feed it directly. One call runs one phase, so a latch takes
 * effect on the next call. Input not reported as taken has to be offered again, since the pending
 * count refers to it.
 */
#include "speech/echo_canceller/echo_canceller.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "speech/echo_canceller/integer_ops.h"

namespace voxlet {
namespace {

// The contiguous samples from the read index of a non-mirrored ring.
uint32_t Run(const Int16RingBuffer& ring) {
  // Equal indices occur both when the ring is empty and when it is full. With the empty case gone,
  // equality below means full, and the run reaches the end of the array. Capacity 8, read 6, write
  // 3 gives a run of 2, then one of 3 after the wrap.
  if (RingCount(ring) == 0) return 0;
  return ring.write > ring.read ? ring.write - ring.read : ring.capacity - ring.read;
}

const int16_t* Front(const Int16RingBuffer& ring) { return ring.data + ring.read; }

// Pushes samples, dropping the oldest ones when they do not fit.
void PushDroppingOldest(Int16RingBuffer* ring, const int16_t* samples, uint32_t count) {
  // Only the last `capacity` samples could survive, so the earlier ones are passed over before the
  // ring is touched.
  if (count > ring->capacity) {
    samples += count - ring->capacity;
    count = ring->capacity;
  }
  const uint32_t free_space = ring->capacity - RingCount(*ring);
  // With capacity 10, 8 held and 5 to push, the 3 oldest are dropped so that the write fits
  // exactly.
  if (count > free_space) RingAdvanceRead(ring, count - free_space);
  Int16RingWrite(ring, samples, count);
}

// Copies up to `count` samples from the read index (wrapping) and advances it.
uint32_t Drain(Int16RingBuffer* ring, int16_t* out, uint32_t count) {
  count = std::min(count, RingCount(*ring));
  // A wrapped ring needs two passes, one up to the end of the array and one from its start.
  for (uint32_t done = 0; done < count;) {
    const uint32_t chunk = std::min(count - done, Run(*ring));
    std::memcpy(out + done, Front(*ring), sizeof(int16_t) * chunk);
    RingAdvanceRead(ring, chunk);
    done += chunk;
  }
  return count;
}

// Feeds the eraser from one of three sources per pass, judged afresh from the ring counts. Once
// the mixed ring is empty, lag reference samples remain and are spent on new mixed input. After
// that the lag persists because that many fewer samples have been taken from the reference input
// than from the mixed one.
int32_t ProcessLatched(const int16_t* reference, int32_t reference_count, const int16_t* mixed, int32_t mixed_count,
                       const EchoCancellerData* data, EchoCancellerState* state, int32_t* reference_taken,
                       int32_t* mixed_taken, int16_t* output, int32_t capacity) {
  const EraserData* eraser_data = &data->eraser_data;
  EraserState* eraser = &state->eraser_state;
  Int16RingBuffer* rb = &state->reference_buffer;
  Int16RingBuffer* mb = &state->mixed_buffer;
  int32_t written = 0;
  while (true) {
    const uint32_t reference_held = RingCount(*rb);
    const uint32_t mixed_held = RingCount(*mb);
    int32_t produced = 0;
    int32_t taken = 0;
    int16_t* out = output + written;
    const int32_t room = capacity - written;
    if (reference_held == 0 && mixed_held == 0) {
      const int32_t count = std::min(reference_count - *reference_taken, mixed_count - *mixed_taken);
      produced = EraserProcess(reference + *reference_taken, mixed + *mixed_taken, count, eraser_data, eraser, out,
                               room, &taken);
      *reference_taken += taken;
      *mixed_taken += taken;
    } else if (mixed_held == 0) {
      // Only mixed input is reported as taken here; the reference comes from the ring, so new
      // reference stays with the caller.
      const int32_t count = std::min(static_cast<int32_t>(Run(*rb)), mixed_count - *mixed_taken);
      produced = EraserProcess(Front(*rb), mixed + *mixed_taken, count, eraser_data, eraser, out, room, &taken);
      *mixed_taken += taken;
      RingAdvanceRead(rb, static_cast<uint32_t>(taken));
    } else {
      // Both rings end at the same point of the aligner's input, so lag + mixed_held counts back
      // to the reference of the oldest mixed sample. Lag 100 with 900 mixed samples needs 1000. If
      // 950 are held, the first 50 mixed samples get a null reference, after which 850 + 100
      // matches 950.
      const uint32_t need = static_cast<uint32_t>(state->aligner_result.estimated_lag) + mixed_held;
      if (need > reference_held) {
        // The front of the mixed ring has no reference: it meets silence.
        const int32_t count = static_cast<int32_t>(std::min(Run(*mb), need - reference_held));
        produced = EraserProcess(nullptr, Front(*mb), count, eraser_data, eraser, out, room, &taken);
        RingAdvanceRead(mb, static_cast<uint32_t>(taken));
      } else {
        // Reference older than the oldest mixed sample needs can pair with nothing, so it is
        // discarded before the rings move in step.
        if (need < reference_held) RingAdvanceRead(rb, reference_held - need);
        // The two rings wrap at different places, so each step covers the shorter run. Both
        // advance by the same amount, which keeps their counts exactly the lag apart.
        while (produced == 0) {
          const uint32_t count = std::min(Run(*rb), Run(*mb));
          if (count == 0) break;
          int32_t step_taken = 0;
          produced = EraserProcess(Front(*rb), Front(*mb), static_cast<int32_t>(count), eraser_data, eraser, out,
                                   room, &step_taken);
          if (step_taken == 0) break;
          RingAdvanceRead(rb, static_cast<uint32_t>(step_taken));
          RingAdvanceRead(mb, static_cast<uint32_t>(step_taken));
          taken += step_taken;
        }
      }
    }
    written += produced;
    // The count comparison keeps the loop going after a pass that only discarded old reference, as
    // the shorter ring may now allow progress.
    if (produced == 0 && taken == 0 && RingCount(*mb) == mixed_held && RingCount(*rb) == reference_held) break;
  }
  return written;
}

// Delays mixed audio through its ring while the aligner examines the same samples. Samples the
// aligner has seen but the ring had no room for stay in aligner_mixed_samples_to_flush, and they
// are not reported as taken.
int32_t ProcessAligning(const int16_t* reference, int32_t reference_count, const int16_t* mixed, int32_t mixed_count,
                        const EchoCancellerData* data, EchoCancellerState* state, int32_t* reference_taken,
                        int32_t* mixed_taken, int16_t* output, int32_t capacity) {
  if (capacity == 0) return 0;
  Int16RingBuffer* rb = &state->reference_buffer;
  Int16RingBuffer* mb = &state->mixed_buffer;
  AlignerResult* result = &state->aligner_result;
  int32_t written = 0;
  while (true) {
    // While samples are pending the aligner is not called, because the front of the mixed input is
    // audio it has already counted.
    const uint32_t pending = state->aligner_mixed_samples_to_flush;
    int32_t aligner_reference = 0;
    int32_t aligner_mixed = 0;
    if (pending == 0) {
      AlignerProcess(reference + *reference_taken, reference_count - *reference_taken, mixed + *mixed_taken,
                     mixed_count - *mixed_taken, &data->aligner_data, &state->aligner_state, result,
                     &aligner_reference, &aligner_mixed);
    }
    if (aligner_reference == 0 && aligner_mixed == 0 && pending == 0) break;
    if (aligner_reference > 0) {
      PushDroppingOldest(rb, reference + *reference_taken, static_cast<uint32_t>(aligner_reference));
      *reference_taken += aligner_reference;
    }
    // One of the two is zero, since the aligner runs only when nothing is pending; the maximum
    // picks the other.
    uint32_t n = std::max(static_cast<uint32_t>(aligner_mixed), pending);
    const bool full = written == capacity;
    // The aligner took reference only, so there is nothing to delay; unless it latched, it is
    // asked again for what it still needs.
    if (n == 0) {
      if (result->latched != 0 || full) break;
      continue;
    }
    const uint32_t free_space = mb->capacity - RingCount(*mb);
    // With capacity 1000, 900 held, 250 to enter and output room for 100, the excess is 150: 100
    // samples go out, 50 stay pending and 200 enter. Draining comes before the write because it
    // frees the space the write uses.
    if (n > free_space) {
      const uint32_t excess = n - free_space;
      const uint32_t room = static_cast<uint32_t>(capacity - written);
      const uint32_t out = std::min(excess, room);
      state->aligner_mixed_samples_to_flush = excess - out;
      written += static_cast<int32_t>(Drain(mb, output + written, out));
      n = out + free_space;
    } else {
      state->aligner_mixed_samples_to_flush = 0;
    }
    // Never more than the call offers: the rest stays pending for the next call.
    const uint32_t offered = static_cast<uint32_t>(mixed_count - *mixed_taken);
    const uint32_t pushed = std::min(n, offered);
    state->aligner_mixed_samples_to_flush += n - pushed;
    Int16RingWrite(mb, mixed + *mixed_taken, pushed);
    *mixed_taken += static_cast<int32_t>(pushed);
    // Stops at the latch so that the aligner is not called again, and at a full output or
    // exhausted input, where a further pass could not move audio.
    if (result->latched != 0 || written == capacity || pushed == 0) break;
  }
  return written;
}

// Passes mixed samples through without taking any reference, which puts the reference input behind
// by the precomputed alignment. The rings stay empty on this path, so ProcessLatched never uses
// estimated_lag, still -1 here.
int32_t ProcessSkipping(const int16_t* mixed, int32_t mixed_count, EchoCancellerState* state, int32_t* mixed_taken,
                        int16_t* output, int32_t capacity, int32_t precomputed_alignment) {
  const uint32_t n = std::min({state->mixed_samples_to_skip, static_cast<uint32_t>(std::max(mixed_count, 0)),
                               static_cast<uint32_t>(std::max(capacity, 0))});
  std::memcpy(output, mixed, sizeof(int16_t) * n);
  *mixed_taken = static_cast<int32_t>(n);
  state->mixed_samples_to_skip -= n;
  if (state->mixed_samples_to_skip == 0) {
    state->aligner_result.latched = 1;
    state->aligner_result.peak_correlation_index = -precomputed_alignment;
  }
  return static_cast<int32_t>(n);
}

}  // namespace

EchoCancellerState* EchoCancellerStateAlloc(const EchoCancellerData* data, EchoCancellerState* destination,
                                            Arena* arena) {
  EchoCancellerState* state = ArenaStruct(destination, arena);
  if (state == nullptr) return nullptr;
  *state = EchoCancellerState{};
  // Summed in 64 bits so that an oversized configuration is refused rather than wrapped. At 16 kHz
  // the default 1200 ms and 64 ms give 19200 + 1024 = 20224 samples per ring.
  const uint64_t capacity = uint64_t{data->aligner_data.max_reference_samples} + data->sample_buffer_history_samples;
  if (capacity > UINT32_MAX || AlignerStateAlloc(&data->aligner_data, &state->aligner_state, arena) == nullptr ||
      EraserStateAlloc(&data->eraser_data, &state->eraser_state, arena) == nullptr ||
      !Int16RingBufferAlloc(static_cast<uint32_t>(capacity), false, &state->reference_buffer, arena) ||
      !Int16RingBufferAlloc(static_cast<uint32_t>(capacity), false, &state->mixed_buffer, arena)) {
    return nullptr;
  }
  // A negative alignment becomes a huge count here, but EchoCancellerProcess then chooses the
  // aligner and the count is not read.
  state->mixed_samples_to_skip = static_cast<uint32_t>(data->precomputed_alignment);
  EchoCancellerStateReset(state);
  return state;
}

// Returns to the unlatched state with empty rings, so the next call starts in the aligning or
// skipping phase.
void EchoCancellerStateReset(EchoCancellerState* state) {
  AlignerStateReset(&state->aligner_state);
  state->aligner_result = InitialAlignerResult();
  state->aligner_mixed_samples_to_flush = 0;
  EraserStateReset(&state->eraser_state);
  Int16RingBufferReset(&state->reference_buffer);
  Int16RingBufferReset(&state->mixed_buffer);
}

int32_t EchoCancellerProcess(const int16_t* reference, int32_t reference_count, const int16_t* mixed,
                             int32_t mixed_count, const EchoCancellerData* data, EchoCancellerState* state,
                             int32_t* reference_taken, int32_t* mixed_taken, int16_t* output, int32_t capacity) {
  *reference_taken = 0;
  *mixed_taken = 0;
  // Both conditions matter: pending samples must enter the mixed ring first, or its count would
  // place the lag too early by that many samples.
  if (state->aligner_mixed_samples_to_flush == 0 && state->aligner_result.latched != 0) {
    return ProcessLatched(reference, reference_count, mixed, mixed_count, data, state, reference_taken, mixed_taken,
                          output, capacity);
  }
  if (data->precomputed_alignment < 0) {
    return ProcessAligning(reference, reference_count, mixed, mixed_count, data, state, reference_taken,
                           mixed_taken, output, capacity);
  }
  return ProcessSkipping(mixed, mixed_count, state, mixed_taken, output, capacity, data->precomputed_alignment);
}

int32_t EchoCancellerFlush(const EchoCancellerData* data, EchoCancellerState* state, int16_t* output,
                           int32_t capacity) {
  // The eraser's output is older than what the ring holds, so it goes first. Ring samples beyond
  // the remaining capacity stay there.
  const int32_t k = EraserFlush(true, true, &data->eraser_data, &state->eraser_state, output, capacity);
  const uint32_t j = Drain(&state->mixed_buffer, output + k, static_cast<uint32_t>(std::max(capacity - k, 0)));
  return k + static_cast<int32_t>(j);
}

int32_t EchoCancellerAlignmentIndex(const EchoCancellerState* state, const AlignerResult* result) {
  const AlignerState& aligner = state->aligner_state;
  const uint32_t reference_held = aligner.reference_bit_buffer.wrapped != 0 ? aligner.reference_bit_buffer.capacity
                                                                            : aligner.reference_bit_buffer.write;
  const uint32_t mixed_held =
      aligner.mixed_bit_buffer.wrapped != 0 ? aligner.mixed_bit_buffer.capacity : aligner.mixed_bit_buffer.write;
  // Each window starts at its stream's count minus the bits held, and the peak is shifted by the
  // difference of the starts. Starts of 800 and 600 with a peak of 50 give 250. Unsigned
  // arithmetic lets intermediate results wrap, and the final cast brings back a negative index.
  const uint32_t index = static_cast<uint32_t>(aligner.reference_count) - reference_held -
                         static_cast<uint32_t>(aligner.mixed_count) + mixed_held +
                         static_cast<uint32_t>(result->peak_correlation_index);
  return static_cast<int32_t>(index);
}

}  // namespace voxlet
