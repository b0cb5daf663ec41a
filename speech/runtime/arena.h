// The memory of one native object of the audio modules. Every module structure of the
// object (configs, derived data, stream state) is allocated from its arena, and one release
// frees everything at once; blocks are never freed one by one.
//
// Heap mode (what native objects use) takes a separate aligned heap block per request and
// records it. Fixed mode bumps a pointer through a block that the caller owns and never
// grows; a fixed arena over no memory refuses every request.
//
// An arena belongs to one native object and is used from one thread at a time.
#ifndef SPEECH_RUNTIME_ARENA_H_
#define SPEECH_RUNTIME_ARENA_H_

#include <cstddef>
#include <cstdint>

namespace voxlet {

inline constexpr uint32_t kArenaHeapMode = 1;

struct Arena {
  uint32_t mode = 0;
  uint8_t* base = nullptr;      // fixed mode: the caller's block
  size_t capacity = 0;          // fixed mode: bytes in the block
  size_t used = 0;              // bytes handed out (fixed mode: padding included)
  void** blocks = nullptr;      // heap mode: every block to free
  uint32_t block_count = 0;
  uint32_t block_capacity = 0;
};

// Heap mode with a table of 32 block slots; false when the table cannot be allocated.
bool ArenaInitHeap(Arena* arena);
void ArenaInitFixed(Arena* arena, void* base, size_t capacity);

// An aligned block of `size` bytes, zeroed when `zero` is 1; null when it does not fit (after
// the "out of memory!" line in fixed mode) or when `alignment` is 0 (silently). Alignments
// need not be powers of two.
void* ArenaAlloc(Arena* arena, size_t alignment, size_t size, int zero);

// A zeroed array of `count` elements (count rounded up to a multiple of `padding`, which must
// be a power of two: anything else logs and aborts) with `leading` zeroed elements in front
// of the stored pointer. Count 0 stores null. Returns 1, or 0 when the block cannot be had.
int ArenaAllocArray(size_t leading, size_t count, uint32_t padding, size_t alignment,
                    size_t element_size, void** out, Arena* arena);

// Typed convenience over ArenaAllocArray.
template <typename T>
int ArenaAllocArrayOf(size_t leading, size_t count, uint32_t padding, size_t alignment,
                      T** out, Arena* arena) {
  void* block = nullptr;
  const int ok = ArenaAllocArray(leading, count, padding, alignment, sizeof(T), &block, arena);
  *out = static_cast<T*>(block);
  return ok;
}

// Takes a structure from the arena (16-byte aligned, zeroed) unless the caller gave one.
template <typename T>
T* ArenaStruct(T* given, Arena* arena) {
  if (given != nullptr) return given;
  return static_cast<T*>(ArenaAlloc(arena, 16, sizeof(T), 1));
}

// Frees everything; a heap arena must be initialised again before further use.
void ArenaRelease(Arena* arena);

// True when the low 16 bits of `value` are a non-zero power of two.
bool IsPowerOfTwo16(uint32_t value);

}  // namespace voxlet

#endif  // SPEECH_RUNTIME_ARENA_H_
