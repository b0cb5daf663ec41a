/*
 * Serves a file as a byte stream through one read-ahead buffer, whose unread part runs from
 * buffer_position to its end. Read and Skip first drain that part through TakeBuffered and turn to
 * the file for the rest. A buffer_position of 0 means that nothing is unread, so a refill has to
 * leave it at 1 or more.
 */
#include "speech/data/local_input_stream.h"

#include <cerrno>
#include <cstring>
#include <limits>

#include "base/logging.h"

namespace speech_data {
namespace {

constexpr char kSite[] = "data/local_io_stream";

}  // namespace

LocalInputStream::LocalInputStream(const char* path, size_t buffer_size)
    : buffer(buffer_size, 0) {
  fp_ = std::fopen(path, "rb");
  if (fp_ == nullptr) {
    const int error = errno;
    // A failed open is the caller's failed load, not the end of the process.
    base_logging::LogMessage(kSite, __LINE__, base_logging::ERROR).stream()
        << "Check failed: fp_ != nullptr Failed to open " << path << " for read: Error " << error;
  }
}

LocalInputStream::~LocalInputStream() {
  if (fp_ != nullptr) std::fclose(fp_);
}

bool LocalInputStream::TakeBuffered(uint8_t** destination, size_t* count) {
  if (buffer_position == 0) return false;
  const size_t unread = buffer.size() - buffer_position;
  const size_t n = unread < *count ? unread : *count;
  if (*destination != nullptr) {
    std::memcpy(*destination, buffer.data() + buffer_position, n);
    *destination += n;
  }
  buffer_position += n;
  position += n;
  *count -= n;
  // False with `*count` at 0 means that the request was met just as the buffer ran out, so callers
  // test the count again before they touch the file.
  if (buffer_position < buffer.size()) return true;
  buffer_position = 0;
  return false;
}

bool LocalInputStream::Read(void* destination, size_t count) {
  if (count == 0) return true;
  auto* out = static_cast<uint8_t*>(destination);
  if (TakeBuffered(&out, &count)) return true;
  if (count == 0) return true;
  if (fp_ == nullptr) return false;
  if (count >= buffer.size()) {
    if (std::fread(out, 1, count, fp_) != count) return false;
    position += count;
    return true;
  }
  const size_t arrived = std::fread(buffer.data(), 1, buffer.size(), fp_);
  if (arrived == 0) return false;
  if (arrived < buffer.size()) buffer.resize(arrived);  // for the rest of the stream's life
  // What a refill brought in before a read that still came up short is not delivered
  // afterwards: the buffer holds nothing unread (buffer_position stays 0).
  if (arrived < count) return false;
  std::memcpy(out, buffer.data(), count);
  buffer_position = count;
  position += count;
  return true;
}

uint8_t LocalInputStream::Peek() {
  if (buffer_position == 0) {
    if (fp_ == nullptr || buffer.size() < 2) return 255;
    // Fills from index 1, so buffer_position can be 1 while the peeked byte is still unread; at 0
    // the buffer would pass for empty. The stream position stays as it was, because nothing has
    // been delivered.
    const size_t arrived = std::fread(buffer.data() + 1, 1, buffer.size() - 1, fp_);
    if (arrived == 0) return 255;
    if (arrived < buffer.size() - 1) buffer.resize(1 + arrived);
    buffer_position = 1;
  }
  return buffer[buffer_position];
}

bool LocalInputStream::Skip(size_t count) {
  uint8_t* none = nullptr;
  if (TakeBuffered(&none, &count)) return true;
  if (count == 0) return true;
  if (fp_ == nullptr) return false;
  // fseek takes a long, so a larger count is refused instead of being narrowed to a wrong offset.
  if (count > static_cast<size_t>(std::numeric_limits<long>::max())) return false;
  if (std::fseek(fp_, static_cast<long>(count), SEEK_CUR) != 0) return false;
  position += count;
  return true;
}

}  // namespace speech_data
