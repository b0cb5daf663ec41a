/*
 * Every request goes through ArenaAlloc, which the arena's mode sends either to a bump of used
 * through the caller's block or to a separate heap block recorded in a growing table.
 * ArenaAllocArray is layered on top: it works out one block size for leading elements, padding and
 * array, and takes it in a single request. A failed request leaves used and the recorded blocks as
 * they were. An arena must be initialised before its first request, and ArenaRelease ends the life
 * of all its heap blocks together.
 */
#include "speech/runtime/arena.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "speech/runtime/voxlet_log.h"

namespace voxlet {
namespace {

constexpr uint32_t kInitialBlockSlots = 32;

size_t Misalignment(uintptr_t address, size_t alignment) {
  switch (alignment) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
      return address & (alignment - 1);
    default:
      return address % alignment;
  }
}

// Alignment is worked out on the real address, so base itself may be unaligned. With base at
// 0x1004, used 0, alignment 16 and size 20, the misalignment is 4, pad is 12 and used grows by 32.
// A full arena refuses even a size of 0.
void* FixedAlloc(Arena* arena, size_t alignment, size_t size, int zero) {
  const uintptr_t candidate = reinterpret_cast<uintptr_t>(arena->base) + arena->used;
  const size_t misalignment = Misalignment(candidate, alignment);
  const size_t pad = misalignment != 0 ? alignment - misalignment : 0;
  const size_t avail = arena->capacity - arena->used;
  // A sum that would wrap is pinned to the maximum, so it cannot pass the comparison with avail as
  // a small number.
  const bool need_overflows = size > std::numeric_limits<size_t>::max() - pad;
  const size_t need = need_overflows ? std::numeric_limits<size_t>::max() : pad + size;
  if (arena->used == arena->capacity || need > avail) {
    VoxletLogError("out of memory! size=%zu align_size=%zu avail=%zu need=%zu\n", size,
                   alignment, avail, need);
    return nullptr;
  }
  arena->used += need;
  uint8_t* block = arena->base + (candidate - reinterpret_cast<uintptr_t>(arena->base)) + pad;
  if (zero == 1) std::memset(block, 0, size);
  return block;
}

bool GrowBlockTable(Arena* arena) {
  const uint32_t slots = arena->block_capacity * 2;
  // Catches a doubling that wrapped to 0. When realloc fails, the old table is still in place and
  // can be released.
  if (slots <= arena->block_capacity) return false;
  void* grown = std::realloc(arena->blocks, sizeof(void*) * slots);
  if (grown == nullptr) return false;
  arena->blocks = static_cast<void**>(grown);
  arena->block_capacity = slots;
  return true;
}

// The heap block, whose own address is what the table records and frees, and the aligned
// address inside it that the caller gets.
void* HeapAlloc(Arena* arena, size_t alignment, size_t size, int zero) {
  if (arena->blocks == nullptr) return nullptr;
  // The slot is secured before the block is taken, so a block that was allocated can always be
  // recorded and later freed.
  if (arena->block_count == arena->block_capacity && !GrowBlockTable(arena)) return nullptr;
  void* raw = nullptr;
  void* block = nullptr;
  const size_t bytes = size == 0 ? 1 : size;
  if ((alignment & (alignment - 1)) == 0) {
    // posix_memalign accepts only powers of two that are multiples of the pointer size, so smaller
    // alignments are raised.
    const size_t a = alignment < sizeof(void*) ? sizeof(void*) : alignment;
    if (posix_memalign(&raw, a, bytes) != 0) return nullptr;
    block = raw;
  } else {
    if (bytes > std::numeric_limits<size_t>::max() - alignment) return nullptr;
    // The extra alignment bytes leave room to move forward. For alignment 24 and address 4112 the
    // remainder is 8, so the block starts 16 bytes in, at 4128; free still needs raw.
    raw = std::malloc(bytes + alignment);
    if (raw == nullptr) return nullptr;
    const uintptr_t address = reinterpret_cast<uintptr_t>(raw);
    const size_t misalignment = address % alignment;
    block = static_cast<uint8_t*>(raw) + (misalignment == 0 ? 0 : alignment - misalignment);
  }
  if (zero == 1) std::memset(block, 0, size);
  arena->blocks[arena->block_count++] = raw;
  arena->used += size;
  return block;
}

}  // namespace

// Overwrites the arena without freeing, so a heap arena in use must be released first. After a
// failure the null table makes HeapAlloc refuse requests.
bool ArenaInitHeap(Arena* arena) {
  *arena = Arena{};
  arena->mode = kArenaHeapMode;
  arena->blocks = static_cast<void**>(std::malloc(sizeof(void*) * kInitialBlockSlots));
  if (arena->blocks == nullptr) return false;
  arena->block_capacity = kInitialBlockSlots;
  return true;
}

void ArenaInitFixed(Arena* arena, void* base, size_t capacity) {
  *arena = Arena{};
  arena->base = static_cast<uint8_t*>(base);
  arena->capacity = capacity;
}

void* ArenaAlloc(Arena* arena, size_t alignment, size_t size, int zero) {
  if (alignment == 0) return nullptr;
  if (arena->mode == kArenaHeapMode) return HeapAlloc(arena, alignment, size, zero);
  return FixedAlloc(arena, alignment, size, zero);
}

// Higher bits are ignored, so 0x10008 passes as 8; callers mask the value the same way before
// using it.
bool IsPowerOfTwo16(uint32_t value) {
  const uint32_t low = value & 0xffffu;
  return low != 0 && (low & (low - 1)) == 0;
}

int ArenaAllocArray(size_t leading, size_t count, uint32_t padding, size_t alignment,
                    size_t element_size, void** out, Arena* arena) {
  // Comes before the padding check, so an empty array never aborts, and its leading elements are
  // dropped too.
  if (count == 0) {
    *out = nullptr;
    return 1;
  }
  if (!IsPowerOfTwo16(padding)) {
    VoxletLogError("Padding/Alignment %d value should be a power of 2.\n",
                   static_cast<int>(padding));
    std::abort();
  }
  *out = nullptr;
  if (alignment == 0) return 0;
  const size_t pad_unit = padding & 0xffffu;
  constexpr size_t kMax = std::numeric_limits<size_t>::max();
  // Every size is checked against overflow: counts may come from configuration data.
  if (element_size != 0 && leading > (kMax - alignment) / element_size) return 0;
  const size_t leading_bytes = leading * element_size;
  // Rounding the front up keeps the stored pointer aligned, with the leading elements directly
  // before it. Leading 3, count 10, padding 8, alignment 16 and 4-byte elements give front 16,
  // padded 16 and 80 bytes.
  const size_t front = (leading_bytes + alignment - 1) / alignment * alignment;
  if (count > kMax - (pad_unit - 1)) return 0;
  const size_t padded = (count + pad_unit - 1) / pad_unit * pad_unit;
  if (element_size != 0 && padded > (kMax - front) / element_size) return 0;
  const size_t bytes = front + padded * element_size;
  uint8_t* block = static_cast<uint8_t*>(ArenaAlloc(arena, alignment, bytes, 0));
  if (block == nullptr) return 0;
  std::memset(block, 0, bytes);
  *out = block + front;
  return 1;
}

void ArenaRelease(Arena* arena) {
  arena->used = 0;
  if (arena->mode != kArenaHeapMode) return;
  for (uint32_t i = 0; i < arena->block_count; ++i) std::free(arena->blocks[i]);
  std::free(arena->blocks);
  // With the table null and the count 0, a second release frees nothing.
  arena->blocks = nullptr;
  arena->block_count = 0;
  arena->block_capacity = 0;
}

}  // namespace voxlet
