/*
 * Serves reads from a caller's memory block by moving a pointer and a byte count forward together.
 * A request larger than what is left is refused before either moves, so a failed call leaves the
 * position where it was.
 */
#include "speech/data/buffer_input_stream.h"

#include <android/log.h>

#include <cstdlib>
#include <cstring>

namespace speech_data {
namespace {

constexpr char kStreamTag[] = "MicroData";

}  // namespace

BufferInputStream::BufferInputStream(const uint8_t* data, size_t size)
    : cursor_(data), size_(size) {
  if (data == nullptr) {
    __android_log_write(ANDROID_LOG_ERROR, kStreamTag, "Buffer pointer is NULL.");
    std::abort();
  }
}

bool BufferInputStream::Read(void* destination, size_t count) {
  // The subtraction cannot wrap, because position_ stays at or below size_; testing position_ +
  // count instead could overflow for a huge count.
  if (count > size_ - position_) {
    __android_log_write(ANDROID_LOG_ERROR, kStreamTag,
                        "Tried to read more data than was provided in buffer.");
    return false;
  }
  if (count != 0) std::memcpy(destination, cursor_, count);
  cursor_ += count;
  position_ += count;
  return true;
}

uint8_t BufferInputStream::Peek() { return position_ < size_ ? *cursor_ : 255; }

bool BufferInputStream::Skip(size_t count) {
  if (count > size_ - position_) {
    __android_log_write(ANDROID_LOG_ERROR, kStreamTag,
                        "Tried to ignore more data than was provided in buffer.");
    return false;
  }
  cursor_ += count;
  position_ += count;
  return true;
}

}  // namespace speech_data
