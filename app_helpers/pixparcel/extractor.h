// Sources of bytes that the bitmap filler copies into locked pixel memory. An Extractor is
// used once, from the thread that locked the bitmap.
#ifndef APP_HELPERS_PIXPARCEL_EXTRACTOR_H_
#define APP_HELPERS_PIXPARCEL_EXTRACTOR_H_

#include <stddef.h>
#include <stdint.h>

namespace pixparcel {

class Extractor {
 public:
  virtual ~Extractor() = default;
  // Writes exactly `size` bytes to `destination`; true on success.
  virtual bool extract(uint8_t* destination, size_t size) = 0;
};

// Reads from a file descriptor that it owns from construction on: extract closes it, whether
// it succeeds or not. An FdReader that never extracts leaves the descriptor open.
class FdReader : public Extractor {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  bool extract(uint8_t* destination, size_t size) override;

 private:
  int fd_;
};

// Copies from a block of memory that it does not own, holding at least the bytes asked for.
class BufferReader : public Extractor {
 public:
  explicit BufferReader(const uint8_t* source) : source_(source) {}
  bool extract(uint8_t* destination, size_t size) override;

 private:
  const uint8_t* source_;
};

}  // namespace pixparcel

#endif  // APP_HELPERS_PIXPARCEL_EXTRACTOR_H_
