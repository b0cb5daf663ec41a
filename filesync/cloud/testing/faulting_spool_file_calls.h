// FaultingSpoolFileCalls: a SpoolFileCalls for tests. Every call goes to the system's,
// except that
//  - the call numbered `fail_at` (from 1, counted again after ClearCalls) fails with
//    `fail_errno` (with `short_write`, a write numbered so instead writes half its bytes
//    and answers that count), and with `lasting` every call after it fails too;
//  - a write that would reach past `disk_room` bytes of the file writes only up to it (a
//    short write) and the next fails with ENOSPC, as a full disk does;
//  - `no_tmpfile` makes OpenUnnamed answer EOPNOTSUPP, as a file system without O_TMPFILE.
// Each call is recorded by its name ("open-unnamed", "open-named", "unlink", "write",
// "read", "punch", "truncate", "close"), so that a sweep can run a road once cleanly to
// count its calls and then fail each in turn. A failed close still releases the descriptor.
//
// Belongs to the thread of the spool that uses it (its reads are const, as the spool's).
#ifndef FILESYNC_CLOUD_TESTING_FAULTING_SPOOL_FILE_CALLS_H_
#define FILESYNC_CLOUD_TESTING_FAULTING_SPOOL_FILE_CALLS_H_

#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "filesync/cloud/data/spool_file_calls.h"

namespace vasko {
namespace cloud {

class FaultingSpoolFileCalls : public SpoolFileCalls {
 public:
  int OpenUnnamed(const std::string& dir) override {
    if (Fails("open-unnamed")) return -1;
    if (no_tmpfile) {
      errno = EOPNOTSUPP;
      return -1;
    }
    return System()->OpenUnnamed(dir);
  }
  int OpenNamed(char* path_template) override {
    if (Fails("open-named")) return -1;
    const int fd = System()->OpenNamed(path_template);
    if (fd >= 0) named.push_back(path_template);
    return fd;
  }
  int Unlink(const char* path) override {
    if (Fails("unlink")) return -1;
    return System()->Unlink(path);
  }
  ssize_t WriteAt(int fd, const void* bytes, size_t count, int64_t offset) override {
    if (Fails("write")) {
      if (!short_write || count < 2 || static_cast<int>(calls_.size()) != fail_at) return -1;
      count /= 2;
    }
    if (offset >= disk_room) {
      errno = ENOSPC;
      return -1;
    }
    if (static_cast<int64_t>(count) > disk_room - offset) {
      count = static_cast<size_t>(disk_room - offset);
    }
    return System()->WriteAt(fd, bytes, count, offset);
  }
  ssize_t ReadAt(int fd, void* bytes, size_t count, int64_t offset) const override {
    if (Fails("read")) return -1;
    return System()->ReadAt(fd, bytes, count, offset);
  }
  int PunchHole(int fd, int64_t offset, int64_t length) override {
    if (Fails("punch")) return -1;
    return System()->PunchHole(fd, offset, length);
  }
  int Truncate(int fd, int64_t length) override {
    if (Fails("truncate")) return -1;
    return System()->Truncate(fd, length);
  }
  int Close(int fd) override {
    if (!Fails("close")) return System()->Close(fd);
    System()->Close(fd);
    errno = fail_errno;
    return -1;
  }

  const std::vector<std::string>& calls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }

  int fail_at = 0;  // 0: no call fails
  int fail_errno = EIO;
  bool lasting = false;
  bool short_write = false;
  bool no_tmpfile = false;
  int64_t disk_room = std::numeric_limits<int64_t>::max();
  std::vector<std::string> named;  // the paths OpenNamed made

 private:
  bool Fails(const char* call) const {
    calls_.push_back(call);
    const int number = static_cast<int>(calls_.size());
    if (fail_at == 0 || number < fail_at || (number > fail_at && !lasting)) return false;
    errno = fail_errno;
    return true;
  }

  mutable std::vector<std::string> calls_;
};

}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_TESTING_FAULTING_SPOOL_FILE_CALLS_H_
