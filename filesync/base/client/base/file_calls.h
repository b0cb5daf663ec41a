// FileCalls: the system calls that PosixFile makes (open, lseek, write, fsync, close),
// behind an interface so that a test can make any one of them fail with an errno and see
// the failure reach the caller. Each call behaves as its system call: -1 with errno set on
// failure.
//
// FileCalls::System() is the process's real calls; it holds no state and may be used from
// any thread. A test double belongs to the thread of the stream that uses it.
#ifndef FILESYNC_BASE_CLIENT_BASE_FILE_CALLS_H_
#define FILESYNC_BASE_CLIENT_BASE_FILE_CALLS_H_

#include <sys/types.h>

#include <cstddef>

namespace vasko {

class FileCalls {
 public:
  virtual ~FileCalls() = default;

  virtual int Open(const char* path, int flags, mode_t mode) = 0;
  virtual off_t Seek(int fd, off_t offset, int whence) = 0;
  virtual ssize_t Write(int fd, const void* data, size_t length) = 0;
  virtual int Sync(int fd) = 0;
  virtual int Close(int fd) = 0;

  static FileCalls* System();
};

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_BASE_FILE_CALLS_H_
