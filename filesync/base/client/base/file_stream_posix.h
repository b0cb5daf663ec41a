// PosixFile: the thin POSIX descriptor layer under FileStream. Every system call goes
// through a FileCalls (the real ones unless a test passes its own). Interrupted calls are
// retried; failures are logged with the system's error text and returned as a Status
// (errno through ErrnoToStatus, with a failure that leaves errno 0 as GENERIC_ERROR).
// Descriptors are opened close-on-exec.
//
// One PosixFile belongs to one thread at a time.
#ifndef FILESYNC_BASE_CLIENT_BASE_FILE_STREAM_POSIX_H_
#define FILESYNC_BASE_CLIENT_BASE_FILE_STREAM_POSIX_H_

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "filesync/base/client/base/errno_status.h"
#include "filesync/base/client/base/file_calls.h"
#include "filesync/base/client/base/logger.h"

namespace vasko {

class PosixFile {
 public:
  explicit PosixFile(FileCalls* calls = FileCalls::System()) : calls_(calls) {}
  // Releases a descriptor still open (without a log line; Close reports failures).
  ~PosixFile() {
    if (fd_ >= 0) calls_->Close(fd_);
  }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  // Opens read-only, or read-write creating the file (mode 0600). A missing file is not
  // logged (callers probe for files).
  ::torvy::ds::Status Open(const std::string& path, bool read_only) {
    return OpenWithFlags(path, read_only ? O_RDONLY : (O_RDWR | O_CREAT));
  }

  // Creates the file exclusively (O_EXCL) and opens it read-write. An existing file
  // gives FILE_EXISTS without a log line.
  ::torvy::ds::Status OpenNew(const std::string& path) {
    return OpenWithFlags(path, O_RDWR | O_CREAT | O_EXCL);
  }

  // Opens a directory read-only, to sync its entries.
  ::torvy::ds::Status OpenDirectory(const std::string& path) {
    return OpenWithFlags(path, O_RDONLY | O_DIRECTORY);
  }

  // Makes the file's data and size durable (fsync).
  ::torvy::ds::Status Sync() {
    int result;
    do {
      result = calls_->Sync(fd_);
    } while (result != 0 && errno == EINTR);
    if (result == 0) return ::torvy::ds::SUCCESS;
    const int error = errno;
    VASKO_LOG_ERROR("Could not sync file %s: %s", path_.c_str(), StrErrorString(error).c_str());
    return FailureStatus(error);
  }

  // Closes; the descriptor is released whatever the result.
  ::torvy::ds::Status Close() {
    const int fd = fd_;
    fd_ = -1;
    if (calls_->Close(fd) == 0) return ::torvy::ds::SUCCESS;
    const int error = errno;
    VASKO_LOG_ERROR("Failed to close file %s: %s", path_.c_str(), StrErrorString(error).c_str());
    return FailureStatus(error);
  }

  ::torvy::ds::Status SetFilePosition(int64_t offset) {
    if (calls_->Seek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0) {
      return ::torvy::ds::SUCCESS;
    }
    const int error = errno;
    VASKO_LOG_ERROR("Could not seek to offset %lld in file %s: %s",
                    static_cast<long long>(offset), path_.c_str(),
                    StrErrorString(error).c_str());
    return FailureStatus(error);
  }

  ::torvy::ds::Status SetFilePositionToEnd() {
    if (calls_->Seek(fd_, 0, SEEK_END) >= 0) return ::torvy::ds::SUCCESS;
    const int error = errno;
    VASKO_LOG_ERROR("Could not seek to end of file %s: %s", path_.c_str(),
                    StrErrorString(error).c_str());
    return FailureStatus(error);
  }

  // Writes all `length` bytes. The kernel stores at most about 2 GiB per call, so the
  // write continues after each partial one; a call that stores nothing is a failure.
  ::torvy::ds::Status Write(const void* data, int64_t length) {
    const char* next = static_cast<const char*>(data);
    int64_t left = length;
    while (left > 0) {
      errno = 0;
      const ssize_t written = calls_->Write(fd_, next, static_cast<size_t>(left));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        const int error = errno;
        VASKO_LOG_ERROR("Could not write %lld bytes to file %s: %s",
                        static_cast<long long>(length), path_.c_str(),
                        StrErrorString(error).c_str());
        return FailureStatus(error);
      }
      next += written;
      left -= written;
    }
    return ::torvy::ds::SUCCESS;
  }

  bool is_open() const { return fd_ >= 0; }
  int descriptor() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  static ::torvy::ds::Status FailureStatus(int error) {
    const ::torvy::ds::Status status = ErrnoToStatus(error);
    return status == ::torvy::ds::SUCCESS ? ::torvy::ds::GENERIC_ERROR : status;
  }

  ::torvy::ds::Status OpenWithFlags(const std::string& path, int flags) {
    path_ = path;
    if (path.empty()) return ::torvy::ds::INVALID_ARGUMENT;
    int fd;
    do {
      fd = calls_->Open(path.c_str(), flags | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      fd_ = fd;
      return ::torvy::ds::SUCCESS;
    }
    const int error = errno;
    const bool quiet = error == ENOENT || ((flags & O_EXCL) != 0 && error == EEXIST);
    if (!quiet) {
      VASKO_LOG_ERROR("Could not open file %s: %s", path.c_str(), StrErrorString(error).c_str());
    }
    return FailureStatus(error);
  }

  FileCalls* const calls_;
  std::string path_;
  int fd_ = -1;
};

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_BASE_FILE_STREAM_POSIX_H_
