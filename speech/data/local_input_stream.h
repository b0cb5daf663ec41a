// A MicroData byte stream over a file, read through a fixed-size read-ahead buffer: lets a
// network model be read from a path instead of from memory. Reads at least as long as the
// buffer go straight from the file into the destination. A file that cannot be opened is
// logged once; every read of such a stream fails. One reader at a time.
#ifndef SPEECH_DATA_LOCAL_INPUT_STREAM_H_
#define SPEECH_DATA_LOCAL_INPUT_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "speech/data/input_stream.h"

namespace speech_data {

class LocalInputStream : public InputStream {
 public:
  LocalInputStream(const char* path, size_t buffer_size);
  LocalInputStream(const LocalInputStream&) = delete;
  LocalInputStream& operator=(const LocalInputStream&) = delete;
  ~LocalInputStream() override;

  bool Read(void* destination, size_t count) override;
  // The next byte, or 255 at the end of the file.
  uint8_t Peek() override;
  bool Skip(size_t count) override;
  size_t Position() override { return position; }

  bool is_open() const { return fp_ != nullptr; }

 private:
  // Moves unread buffered bytes (at most `*count`) to `*destination`, if any; true when the
  // buffer still holds unread bytes afterwards.
  bool TakeBuffered(uint8_t** destination, size_t* count);

  std::vector<uint8_t> buffer;  // its length is the buffer size
  size_t buffer_position = 0;   // next unread byte; 0: nothing unread
  size_t position = 0;          // bytes delivered or skipped
  std::FILE* fp_ = nullptr;
};

}  // namespace speech_data

#endif  // SPEECH_DATA_LOCAL_INPUT_STREAM_H_
