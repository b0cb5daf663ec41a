/*
 * Loops over write() until the whole buffer is sent, a lasting failure or a zero-byte write ends
 * it, or the deadline passes.
 */
#include "factory_test/common/audio_pipe.h"

#include <unistd.h>

#include <cerrno>
#include <thread>

#include "android_platform/clock.h"

namespace factory_common {

int WriteAllToPipe(int fd, const char* data, int length, const PipeWriteLog& log) {
  int written = 0;
  int last = 0;
  const auto deadline = android_platform::MonotonicNow() + android_platform::Scaled(kFullPipeLimit);
  while (written < length) {
    ssize_t n = write(fd, data + written, static_cast<size_t>(length - written));
    last = static_cast<int>(n);
    if (n > 0) {
      written += static_cast<int>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (log.retry) log.retry(last);
      // Tested only after a retryable failure, so a slow reader that keeps taking bytes is not cut
      // off.
      if (android_platform::MonotonicNow() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    if (log.error) log.error(written);
    break;
  }
  // A timeout after 5 of 12 bytes returns 5.
  return written > 0 ? written : last;
}

}  // namespace factory_common
