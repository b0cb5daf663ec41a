// FaultingFileCalls: a FileCalls for tests. Every call goes to the system's, except the one
// numbered `fail_at` (from 1, counted again after ClearCalls), which fails with `fail_errno`
// instead; a failed close still releases the descriptor, as close(2) does. With
// `short_writes` every write takes only half of its bytes, as write(2) may. Each call is
// recorded as "<name> <path>" (the path its descriptor was opened on), so that a sweep can
// run a road once cleanly to count its calls and then fail each in turn. `before_call`,
// when set, runs before each call with its number: a kill test stops the process there.
//
// Belongs to the thread of the stream that uses it.
#ifndef FILESYNC_BASE_CLIENT_BASE_TESTING_FAULTING_FILE_CALLS_H_
#define FILESYNC_BASE_CLIENT_BASE_TESTING_FAULTING_FILE_CALLS_H_

#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "filesync/base/client/base/file_calls.h"

namespace vasko {

class FaultingFileCalls : public FileCalls {
 public:
  int Open(const char* path, int flags, mode_t mode) override {
    if (Fails(std::string("open ") + path)) return -1;
    const int fd = System()->Open(path, flags, mode);
    if (fd >= 0) paths_[fd] = path;
    return fd;
  }
  off_t Seek(int fd, off_t offset, int whence) override {
    if (Fails("seek " + paths_[fd])) return -1;
    return System()->Seek(fd, offset, whence);
  }
  ssize_t Write(int fd, const void* data, size_t length) override {
    if (Fails("write " + paths_[fd])) return -1;
    // A short write: the call takes fewer bytes than it was given, as write(2) may.
    if (short_writes && length > 1) length /= 2;
    return System()->Write(fd, data, length);
  }
  int Sync(int fd) override {
    if (Fails("fsync " + paths_[fd])) return -1;
    return System()->Sync(fd);
  }
  int Close(int fd) override {
    const bool fails = Fails("close " + paths_[fd]);
    paths_.erase(fd);
    const int result = System()->Close(fd);
    if (fails) {
      errno = fail_errno;
      return -1;
    }
    return result;
  }

  // The calls made so far, in order.
  const std::vector<std::string>& calls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }

  int fail_at = 0;  // 0: no call fails
  int fail_errno = EIO;
  bool short_writes = false;  // every write takes half of what it is given
  std::function<void(int)> before_call;

 private:
  bool Fails(std::string call) {
    calls_.push_back(std::move(call));
    const int number = static_cast<int>(calls_.size());
    if (before_call) before_call(number);
    if (number != fail_at) return false;
    errno = fail_errno;
    return true;
  }

  std::vector<std::string> calls_;
  std::map<int, std::string> paths_;
};

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_BASE_TESTING_FAULTING_FILE_CALLS_H_
