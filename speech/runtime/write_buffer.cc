/*
 * Appends aligned regions to a caller's buffer of fixed capacity. Both public functions place
 * their region through PlaceRegion, which advances size only when padding and region fit.
 */
#include "speech/runtime/write_buffer.h"

#include <cstdlib>
#include <cstring>

#include "speech/runtime/arena.h"
#include "speech/runtime/voxlet_log.h"

namespace voxlet {
namespace {

// The region's offset, or -1 after the log line when it does not fit.
long long PlaceRegion(size_t size, uint32_t alignment, WriteBuffer* buffer) {
  if (!IsPowerOfTwo16(alignment)) {
    VoxletLogError("Padding/Alignment %d value should be a power of 2.\n",
                   static_cast<int>(alignment));
    std::abort();
  }
  const size_t unit = alignment & 0xffffu;
  // Alignment applies to the offset, not the address: at size 13 with alignment 8, pad is 3 and
  // the region starts at 16.
  const size_t misalignment = buffer->size & (unit - 1);
  const size_t pad = misalignment != 0 ? unit - misalignment : 0;
  const size_t room = buffer->capacity - buffer->size;
  // Testing pad first keeps room - pad from wrapping.
  const bool fits = buffer->size != buffer->capacity && pad <= room && size <= room - pad;
  if (!fits) {
    VoxletLogError("out of memory! size=%zu alignment=%zu avail=%zu need=%zu\n", size,
                   static_cast<size_t>(alignment), room, pad + size);
    return -1;
  }
  // Clears the gap so that no stale bytes remain between regions.
  std::memset(buffer->data + buffer->size, 0, pad);
  const size_t offset = buffer->size + pad;
  buffer->size = offset + size;
  return static_cast<long long>(offset);
}

}  // namespace

void* WriteBufferReserve(size_t size, uint32_t alignment, int zero, WriteBuffer* buffer) {
  const long long offset = PlaceRegion(size, alignment, buffer);
  if (offset < 0) return nullptr;
  uint8_t* region = buffer->data + offset;
  if (zero != 0) std::memset(region, 0, size);
  return region;
}

int WriteBufferAppend(const void* source, size_t size, uint32_t alignment, WriteBuffer* buffer) {
  // An empty append adds no padding and skips the alignment check, unlike an empty reserve.
  if (size == 0) return 1;
  const long long offset = PlaceRegion(size, alignment, buffer);
  if (offset < 0) return 0;
  // The source may overlap the destination region.
  std::memmove(buffer->data + offset, source, size);
  return 1;
}

}  // namespace voxlet
