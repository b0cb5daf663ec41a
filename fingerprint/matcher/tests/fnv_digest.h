// Test-only helpers of the frozen-digest tests: a 64-bit FNV-1a digest over bytes and the
// xorshift generator their inputs are drawn from. Outputs folded into a digest taken from
// the straightforward code prove that a faster rewrite changes no bit.
#ifndef FINGERPRINT_MATCHER_TESTS_FNV_DIGEST_H_
#define FINGERPRINT_MATCHER_TESTS_FNV_DIGEST_H_

#include <cstddef>
#include <cstdint>

namespace matcher_testing {

class Digest {
 public:
  void Add(const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) value_ = (value_ ^ p[i]) * 0x100000001B3ull;
  }
  void Add(uint32_t v) { Add(&v, sizeof(v)); }
  uint64_t value() const { return value_; }

 private:
  uint64_t value_ = 0xCBF29CE484222325ull;
};

inline uint64_t Next(uint64_t* state) {
  uint64_t x = *state;
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  return *state = x;
}

}  // namespace matcher_testing

#endif  // FINGERPRINT_MATCHER_TESTS_FNV_DIGEST_H_
