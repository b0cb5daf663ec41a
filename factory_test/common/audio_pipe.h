// The write loop both factory programs use to hand a text command to the platform's audio
// service through its control pipe. Each program keeps its own pipe paths and log texts and
// passes them in; the loop itself (retries, the bound on a full pipe, the result) is shared.
//
// Callable from any thread; the descriptor belongs to the caller.
#ifndef FACTORY_TEST_COMMON_AUDIO_PIPE_H_
#define FACTORY_TEST_COMMON_AUDIO_PIPE_H_

#include <chrono>
#include <functional>

namespace factory_common {

// A full pipe whose reader does not drain it is given up after this long (scaled time).
inline constexpr std::chrono::seconds kFullPipeLimit{1};

// What the loop reports: a write that will be retried (EAGAIN, EINTR) with its result, and the
// write that ended the loop (any other failure, or 0 bytes) with the bytes written so far.
struct PipeWriteLog {
  std::function<void(int last)> retry;
  std::function<void(int written)> error;
};

// Writes the `length` bytes of `data` to `fd`, going on after short writes. Returns the number
// of bytes written, or the last write's result when nothing was written.
int WriteAllToPipe(int fd, const char* data, int length, const PipeWriteLog& log);

}  // namespace factory_common

#endif  // FACTORY_TEST_COMMON_AUDIO_PIPE_H_
