/*
 * Fills a caller's memory with an exact byte count, either by looping over a descriptor until
 * nothing is missing or by one memory copy.
 */
#include "app_helpers/pixparcel/extractor.h"

#include <android/log.h>
#include <string.h>
#include <unistd.h>

namespace pixparcel {

bool FdReader::extract(uint8_t* destination, size_t size) {
  __android_log_print(ANDROID_LOG_VERBOSE, "extractor", "FdReader Extracting %zu bytes from %d",
                      size, fd_);
  size_t missing = size;
  while (missing > 0) {
    const ssize_t got = read(fd_, destination + (size - missing), missing);
    // Zero means the input ended early, which fails like an error; bytes already read stay in
    // `destination`.
    if (got <= 0) {
      __android_log_print(ANDROID_LOG_DEBUG, "extractor", "FdWriter extract failed at %zu on %d",
                          missing, fd_);
      close(fd_);
      return false;
    }
    missing -= static_cast<size_t>(got);
  }
  close(fd_);
  return true;
}

bool BufferReader::extract(uint8_t* destination, size_t size) {
  memcpy(destination, source_, size);
  return true;
}

}  // namespace pixparcel
