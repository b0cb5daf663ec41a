// Ring buffers of the front end and the echo canceller, in their owner's arena. The empty
// flag tells a full ring from an empty one when the indexes meet. A mirrored ring writes
// every sample twice (at i and i + capacity), so that any run of up to capacity samples from
// the read index is contiguous. One thread at a time.
#ifndef SPEECH_FRONTEND_RING_BUFFER_H_
#define SPEECH_FRONTEND_RING_BUFFER_H_

#include <cstdint>

#include "speech/runtime/arena.h"

namespace voxlet {

struct Int16RingBuffer {
  uint32_t capacity;
  uint32_t read;
  uint32_t write;
  int32_t empty;
  uint32_t allocated;
  int16_t* data;
  uint8_t prepad;
};

struct Int32RingBuffer {
  uint32_t capacity;
  uint32_t read;
  uint32_t write;
  int32_t empty;
  uint32_t allocated;
  int32_t* data;
};

bool Int16RingBufferAlloc(uint32_t capacity, bool mirrored, Int16RingBuffer* ring, Arena* arena);
bool Int32RingBufferAlloc(uint32_t capacity, Int32RingBuffer* ring, Arena* arena);
void Int16RingBufferReset(Int16RingBuffer* ring);
void Int32RingBufferReset(Int32RingBuffer* ring);

template <typename Ring>
uint32_t RingCount(const Ring& ring) {
  if (ring.write > ring.read) return ring.write - ring.read;
  if (ring.write < ring.read) return ring.write + ring.capacity - ring.read;
  return ring.empty ? 0 : ring.capacity;
}

template <typename Ring>
void RingAdvanceRead(Ring* ring, uint32_t count) {
  if (ring->capacity == 0 || count == 0) return;
  ring->read = static_cast<uint32_t>((uint64_t{ring->read} + count) % ring->capacity);
  if (ring->read == ring->write) ring->empty = 1;
}

// Writes `count` samples at the write index (and their mirror when the ring is mirrored).
void Int16RingWrite(Int16RingBuffer* ring, const int16_t* samples, uint32_t count);
void Int32RingPush(Int32RingBuffer* ring, int32_t value);

}  // namespace voxlet

#endif  // SPEECH_FRONTEND_RING_BUFFER_H_
