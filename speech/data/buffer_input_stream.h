// The MicroData byte stream over a block of memory that the caller keeps alive (a model
// handed in from Java, for example). Reads and skips past the end log under "MicroData" and
// fail, so a truncated model fails its load instead of ending the process. One reader at a
// time.
#ifndef SPEECH_DATA_BUFFER_INPUT_STREAM_H_
#define SPEECH_DATA_BUFFER_INPUT_STREAM_H_

#include <cstddef>
#include <cstdint>

#include "speech/data/input_stream.h"

namespace speech_data {

class BufferInputStream : public InputStream {
 public:
  // `data` must not be null (fatal: "Buffer pointer is NULL."); `size` may be 0.
  BufferInputStream(const uint8_t* data, size_t size);

  bool Read(void* destination, size_t count) override;
  // The byte at the position, or 255 at the end of the block.
  uint8_t Peek() override;
  bool Skip(size_t count) override;
  size_t Position() override { return position_; }

 private:
  const uint8_t* cursor_;
  size_t position_ = 0;
  size_t size_;
};

}  // namespace speech_data

#endif  // SPEECH_DATA_BUFFER_INPUT_STREAM_H_
