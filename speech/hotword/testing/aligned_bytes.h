// Test support: model bytes held 16-byte aligned (or off by `misalign` bytes), as the model
// loaders require of their callers.
#ifndef SPEECH_HOTWORD_TESTING_ALIGNED_BYTES_H_
#define SPEECH_HOTWORD_TESTING_ALIGNED_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace voxlet_testing {

class AlignedBytes {
 public:
  explicit AlignedBytes(const std::vector<uint8_t>& bytes, size_t misalign = 0)
      : storage_(bytes.size() + 32), size_(bytes.size()) {
    const auto address = reinterpret_cast<uintptr_t>(storage_.data());
    offset_ = (16 - address % 16) % 16 + misalign;
    if (!bytes.empty()) std::memcpy(storage_.data() + offset_, bytes.data(), bytes.size());
  }
  const uint8_t* data() const { return storage_.data() + offset_; }
  uint8_t* mutable_data() { return storage_.data() + offset_; }
  size_t size() const { return size_; }

 private:
  std::vector<uint8_t> storage_;
  size_t offset_ = 0;
  size_t size_;
};

}  // namespace voxlet_testing

#endif  // SPEECH_HOTWORD_TESTING_ALIGNED_BYTES_H_
