// A bounded output buffer for serialising MicroData records. Alignment inside it is
// measured from its start (the offset `size`), not from the absolute address. Owned by its
// caller; one thread at a time.
#ifndef SPEECH_RUNTIME_WRITE_BUFFER_H_
#define SPEECH_RUNTIME_WRITE_BUFFER_H_

#include <cstddef>
#include <cstdint>

namespace voxlet {

struct WriteBuffer {
  uint8_t* data = nullptr;
  size_t capacity = 0;
  size_t size = 0;
};

// Room for `size` bytes at the next offset aligned to `alignment` (a power of two in its low
// 16 bits, else log and abort); the pad is zeroed, the room too when `zero` is non-zero.
// Null, after the "out of memory!" line, when it does not fit.
void* WriteBufferReserve(size_t size, uint32_t alignment, int zero, WriteBuffer* buffer);

// Copies `size` bytes at the next aligned offset; 1, or 0 when they do not fit. Zero bytes
// succeed at once, whatever the alignment.
int WriteBufferAppend(const void* source, size_t size, uint32_t alignment, WriteBuffer* buffer);

}  // namespace voxlet

#endif  // SPEECH_RUNTIME_WRITE_BUFFER_H_
