// The byte source of the MicroData record classes. Implementations: a memory block and a
// file (the inference engine's own share). One reader at a time.
#ifndef SPEECH_DATA_INPUT_STREAM_H_
#define SPEECH_DATA_INPUT_STREAM_H_

#include <cstddef>
#include <cstdint>

namespace speech_data {

class InputStream {
 public:
  virtual ~InputStream() = default;
  // Moves the next `count` bytes into `destination`; false when they cannot be had.
  virtual bool Read(void* destination, size_t count) = 0;
  // The next byte without consuming it.
  virtual uint8_t Peek() = 0;
  // Consumes `count` bytes without copying them.
  virtual bool Skip(size_t count) = 0;
  // Bytes consumed (read or skipped) since the stream was created.
  virtual size_t Position() = 0;
};

}  // namespace speech_data

#endif  // SPEECH_DATA_INPUT_STREAM_H_
