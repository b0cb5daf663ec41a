#include "actions/builder/util/hash/string_hash.h"

#include "absl/hash/internal/city.h"

namespace util {
namespace {

constexpr uint32_t kMultipliers[16] = {
    0x10001, 0x10003, 0x10007, 0x1000F, 0x10015, 0x1001B, 0x1002B, 0x1002D,
    0x10033, 0x1003F, 0x10049, 0x10051, 0x1005D, 0x10061, 0x1006F, 0x10073,
};

// Up to 12 bytes, two at a time (an odd last byte pairs with 0), into one word. Each
// block starts again at multipliers 0 and 8, so a block uses at most 0 to 5 and 8 to 13.
uint32_t BlockStep(const unsigned char* bytes, size_t size, uint32_t start) {
  uint32_t h = start;
  for (size_t k = 0, pair = 0; k < size; k += 2, ++pair) {
    const uint32_t second = k + 1 < size ? bytes[k + 1] : 0;
    const uint32_t w = bytes[k] + 256u * second;
    h = (h * kMultipliers[pair]) ^ (w * kMultipliers[pair + 8]);
  }
  return h;
}

// The same for a whole block of 12 bytes, unrolled: the lookups of every request hash
// their keys with it.
inline uint32_t FullBlockStep(const unsigned char* bytes, uint32_t h) {
  const auto word = [bytes](int pair) { return bytes[2 * pair] + 256u * bytes[2 * pair + 1]; };
  h = (h * 0x10001u) ^ (word(0) * 0x10033u);
  h = (h * 0x10003u) ^ (word(1) * 0x1003Fu);
  h = (h * 0x10007u) ^ (word(2) * 0x10049u);
  h = (h * 0x1000Fu) ^ (word(3) * 0x10051u);
  h = (h * 0x10015u) ^ (word(4) * 0x1005Du);
  h = (h * 0x1001Bu) ^ (word(5) * 0x10061u);
  return h;
}

void Mix(uint32_t& a, uint32_t& b, uint32_t& c) {
  a = a - b - c; a ^= c >> 13;
  b = b - c - a; b ^= a << 8;
  c = c - a - b; c ^= b >> 13;
  a = a - b - c; a ^= c >> 12;
  b = b - c - a; b ^= a << 16;
  c = c - a - b; c ^= b >> 5;
  a = a - b - c; a ^= c >> 3;
  b = b - c - a; b ^= a << 10;
  c = c - a - b; c ^= b >> 15;
}

}  // namespace

uint32_t CityHash32(const char* data, size_t size) {
  return absl::hash_internal::CityHash32(data, size);
}

uint64_t CityHash64(const char* data, size_t size) {
  return absl::hash_internal::CityHash64(data, size);
}

uint32_t RegistryKeyHash(absl::string_view key, uint32_t seed) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(key.data());
  size_t remaining = key.size();
  uint32_t b = 0x12F905FF;
  uint32_t c = seed;
  while (remaining > 12) {
    uint32_t a = FullBlockStep(bytes, c);
    Mix(a, b, c);
    bytes += 12;
    remaining -= 12;
  }
  if (remaining > 0) {
    uint32_t a = BlockStep(bytes, remaining, c);
    Mix(a, b, c);
  }
  return c;
}

}  // namespace util
