/*
 * Hashes a name's bytes four at a time, folds in the up to three left over, then mixes the result
 * once more.
 */
#include "filesync/sync/client/sync/task_key.h"

#include <cstring>

namespace vasko {

uint32_t HashTaskName(const char* data, size_t length) {
  constexpr uint32_t kMultiplier = 1540483477u;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  uint32_t hash = static_cast<uint32_t>(length);
  while (length >= 4) {
    uint32_t word;
    std::memcpy(&word, bytes, 4);  // little-endian on every target we build for
    word *= kMultiplier;
    word ^= word >> 24;
    word *= kMultiplier;
    hash = hash * kMultiplier ^ word;
    bytes += 4;
    length -= 4;
  }
  // For a length of 7 the loop takes 4 bytes and cases 3, 2 and 1 fold in the rest; with none
  // left, the multiply is skipped too.
  switch (length) {
    case 3:
      hash ^= static_cast<uint32_t>(bytes[2]) << 16;
      [[fallthrough]];
    case 2:
      hash ^= static_cast<uint32_t>(bytes[1]) << 8;
      [[fallthrough]];
    case 1:
      hash ^= bytes[0];
      hash *= kMultiplier;
  }
  hash ^= hash >> 13;
  hash *= kMultiplier;
  hash ^= hash >> 15;
  return hash;
}

}  // namespace vasko
