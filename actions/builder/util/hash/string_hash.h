// String hashes of the offline action builder: CityHash32 and CityHash64 (the CityHash
// 1.1 family), and RegistryKeyHash, the seeded hash of the registries' alias maps.
// Pure functions; any thread.
#ifndef ACTIONS_BUILDER_UTIL_HASH_STRING_HASH_H_
#define ACTIONS_BUILDER_UTIL_HASH_STRING_HASH_H_

#include <cstddef>
#include <cstdint>

#include "absl/strings/string_view.h"

namespace util {

uint32_t CityHash32(const char* data, size_t size);
uint64_t CityHash64(const char* data, size_t size);

// The seed the alias maps use.
constexpr uint32_t kRegistryKeySeed = 314159265;

// A 12-bytes-a-step mix over 16-bit words with per-position multipliers; 32-bit
// arithmetic wraps. An empty key hashes to the seed.
uint32_t RegistryKeyHash(absl::string_view key, uint32_t seed = kRegistryKeySeed);

}  // namespace util

#endif  // ACTIONS_BUILDER_UTIL_HASH_STRING_HASH_H_
