/*
 * Forwards each file operation straight to the matching POSIX call, leaving errno as the call set
 * it.
 */
#include "filesync/base/client/base/file_calls.h"

#include <fcntl.h>
#include <unistd.h>

namespace vasko {
namespace {

class SystemFileCalls final : public FileCalls {
 public:
  int Open(const char* path, int flags, mode_t mode) override { return open(path, flags, mode); }
  off_t Seek(int fd, off_t offset, int whence) override { return lseek(fd, offset, whence); }
  ssize_t Write(int fd, const void* data, size_t length) override {
    return write(fd, data, length);
  }
  int Sync(int fd) override { return fsync(fd); }
  int Close(int fd) override { return close(fd); }
};

}  // namespace

FileCalls* FileCalls::System() {
  // Created on first use and never deleted, so code running during process exit can still use it.
  static SystemFileCalls* const calls = new SystemFileCalls();
  return calls;
}

}  // namespace vasko
