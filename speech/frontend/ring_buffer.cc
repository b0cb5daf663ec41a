/*
 * Allocates, clears and writes the sample rings; reading is left to the users of the indexes.
 * Allocation ends in a reset, so a new ring is empty and its memory zero. A write moves only the
 * write index and clears the empty flag: it neither checks for room nor moves the read index, so
 * keeping within the free space is up to the caller.
 */
#include "speech/frontend/ring_buffer.h"

#include <cstring>

namespace voxlet {

bool Int16RingBufferAlloc(uint32_t capacity, bool mirrored, Int16RingBuffer* ring, Arena* arena) {
  *ring = Int16RingBuffer{};
  ring->capacity = capacity;
  ring->allocated = mirrored ? 2 * capacity : capacity;
  ring->prepad = mirrored ? 1 : 0;
  // Doubling a capacity of 2^31 or more wraps in 32 bits; the 64-bit product exposes that before
  // anything is allocated.
  if (uint64_t{ring->allocated} != (mirrored ? 2 * uint64_t{capacity} : capacity)) return false;
  if (!ArenaAllocArrayOf(ring->prepad, ring->allocated, 1, 16, &ring->data, arena)) return false;
  Int16RingBufferReset(ring);
  return true;
}

bool Int32RingBufferAlloc(uint32_t capacity, Int32RingBuffer* ring, Arena* arena) {
  *ring = Int32RingBuffer{};
  ring->capacity = capacity;
  ring->allocated = capacity;
  if (!ArenaAllocArrayOf(0, capacity, 1, 16, &ring->data, arena)) return false;
  Int32RingBufferReset(ring);
  return true;
}

void Int16RingBufferReset(Int16RingBuffer* ring) {
  ring->read = ring->write = 0;
  ring->empty = 1;
  if (ring->data != nullptr) {
    // The prepad element sits just before data, so the clear starts there.
    std::memset(ring->data - ring->prepad, 0,
                sizeof(int16_t) * (size_t{ring->allocated} + ring->prepad));
  }
}

void Int32RingBufferReset(Int32RingBuffer* ring) {
  ring->read = ring->write = 0;
  ring->empty = 1;
  if (ring->data != nullptr) std::memset(ring->data, 0, sizeof(int32_t) * ring->allocated);
}

void Int16RingWrite(Int16RingBuffer* ring, const int16_t* samples, uint32_t count) {
  if (count == 0 || ring->capacity == 0) return;
  const bool mirrored = ring->allocated == 2 * ring->capacity;
  uint32_t index = ring->write;
  for (uint32_t i = 0; i < count; ++i) {
    ring->data[index] = samples[i];
    if (mirrored) ring->data[index + ring->capacity] = samples[i];
    if (++index == ring->capacity) index = 0;
  }
  ring->write = index;
  ring->empty = 0;
}

void Int32RingPush(Int32RingBuffer* ring, int32_t value) {
  if (ring->capacity == 0) return;
  ring->data[ring->write] = value;
  ring->write = ring->write + 1 == ring->capacity ? 0 : ring->write + 1;
  ring->empty = 0;
}

}  // namespace voxlet
