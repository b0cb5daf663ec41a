// Test support: an InputStream over a block of memory with the contract of the engine's
// buffer stream (reads and skips past the end fail with their messages; Peek at the end
// returns 0). The block must outlive the stream.
#ifndef SPEECH_TESTING_MEMORY_INPUT_STREAM_H_
#define SPEECH_TESTING_MEMORY_INPUT_STREAM_H_

#include <android/log.h>

#include <cstring>
#include <vector>

#include "speech/data/input_stream.h"

namespace voxlet_testing {

class MemoryInputStream : public speech_data::InputStream {
 public:
  explicit MemoryInputStream(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  bool Read(void* destination, size_t count) override {
    if (bytes_.size() - position_ < count) {
      __android_log_write(ANDROID_LOG_ERROR, "MicroData",
                          "Tried to read more data than was provided in buffer.");
      return false;
    }
    std::memcpy(destination, bytes_.data() + position_, count);
    position_ += count;
    return true;
  }
  uint8_t Peek() override { return position_ < bytes_.size() ? bytes_[position_] : 0; }
  bool Skip(size_t count) override {
    if (bytes_.size() - position_ < count) {
      __android_log_write(ANDROID_LOG_ERROR, "MicroData",
                          "Tried to ignore more data than was provided in buffer.");
      return false;
    }
    position_ += count;
    return true;
  }
  size_t Position() override { return position_; }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t position_ = 0;
};

}  // namespace voxlet_testing

#endif  // SPEECH_TESTING_MEMORY_INPUT_STREAM_H_
