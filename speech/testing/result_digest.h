// Test-only running digest (64-bit FNV-1a over little-endian bytes) of a stream of results,
// so a test can pin what a module reports over a whole scene and every build (x86, armhf with
// and without NEON) must reproduce it bit for bit. Floats enter by their bits.
#ifndef SPEECH_TESTING_RESULT_DIGEST_H_
#define SPEECH_TESTING_RESULT_DIGEST_H_

#include <cstdint>
#include <cstring>

namespace voxlet_testing {

class ResultDigest {
 public:
  ResultDigest& Add(int64_t value) {
    const auto bits = static_cast<uint64_t>(value);
    for (int shift = 0; shift < 64; shift += 8) {
      hash_ ^= static_cast<uint8_t>(bits >> shift);
      hash_ *= 1099511628211ull;
    }
    return *this;
  }
  ResultDigest& AddFloat(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return Add(bits);
  }
  uint64_t value() const { return hash_; }

 private:
  uint64_t hash_ = 1469598103934665603ull;
};

}  // namespace voxlet_testing

#endif  // SPEECH_TESTING_RESULT_DIGEST_H_
