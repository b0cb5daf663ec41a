#include "base/replace_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

class SystemCalls : public ReplaceFileCalls {
 public:
  int Open(const char* path, int flags, mode_t mode) override { return ::open(path, flags, mode); }
  ssize_t Write(int fd, const void* data, size_t size) override { return ::write(fd, data, size); }
  int Sync(int fd) override { return ::fsync(fd); }
  int Close(int fd) override { return ::close(fd); }
  int Rename(const char* from, const char* to) override { return ::rename(from, to); }
  int Unlink(const char* path) override { return ::unlink(path); }
};

std::atomic<ReplaceFileCalls*>& CallsInUse() {
  static std::atomic<ReplaceFileCalls*> calls{nullptr};
  return calls;
}

// A name no other replacement uses at the same time: the process id and a counter.
std::string TemporaryFor(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  return path + "." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1)) + ".tmp";
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

int Failure() { return errno != 0 ? -errno : -EIO; }

}  // namespace

ReplaceFileCalls* ReplaceFileCalls::System() {
  static SystemCalls calls;
  return &calls;
}

ReplaceFileCalls* replace_file_use_calls(ReplaceFileCalls* calls) {
  ReplaceFileCalls* before = CallsInUse().exchange(calls);
  return before != nullptr ? before : ReplaceFileCalls::System();
}

int replace_file_begin(ReplaceFile* file, const char* path, mode_t mode) {
  if (file == nullptr || path == nullptr || *path == '\0') return -EINVAL;
  ReplaceFileCalls* calls = CallsInUse().load();
  file->calls = calls != nullptr ? calls : ReplaceFileCalls::System();
  file->path = path;
  file->temporary = TemporaryFor(file->path);
  errno = 0;
  file->fd = file->calls->Open(file->temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  return file->fd >= 0 ? 0 : Failure();
}

int replace_file_write(ReplaceFile* file, const void* data, size_t size) {
  if (file == nullptr || file->fd < 0 || (data == nullptr && size != 0)) return -EINVAL;
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    errno = 0;
    const ssize_t n = file->calls->Write(file->fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing would never end the loop: the disk is full.
    if (n == 0) errno = ENOSPC;
    if (n <= 0) return Failure();
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

int replace_file_commit(ReplaceFile* file) {
  if (file == nullptr || file->fd < 0) return -EINVAL;
  ReplaceFileCalls* calls = file->calls;
  errno = 0;
  int rc = calls->Sync(file->fd) == 0 ? 0 : Failure();
  errno = 0;
  const int close_rc = calls->Close(file->fd) == 0 ? 0 : Failure();
  file->fd = -1;
  if (rc == 0) rc = close_rc;
  if (rc == 0) {
    errno = 0;
    if (calls->Rename(file->temporary.c_str(), file->path.c_str()) != 0) rc = Failure();
  }
  if (rc != 0) {
    calls->Unlink(file->temporary.c_str());
    return rc;
  }
  // The new content is in place; the rename is durable once its directory is synced.
  errno = 0;
  const int dir = calls->Open(DirectoryOf(file->path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dir < 0) return Failure();
  errno = 0;
  rc = calls->Sync(dir) == 0 ? 0 : Failure();
  errno = 0;
  if (calls->Close(dir) != 0 && rc == 0) rc = Failure();
  return rc;
}

void replace_file_abort(ReplaceFile* file) {
  if (file == nullptr || file->calls == nullptr) return;
  if (file->fd >= 0) {
    file->calls->Close(file->fd);
    file->fd = -1;
  }
  if (!file->temporary.empty()) file->calls->Unlink(file->temporary.c_str());
}

int replace_file_finish(ReplaceFile* file, int written) {
  if (written == 0) return replace_file_commit(file);
  replace_file_abort(file);
  return written;
}

int replace_file_contents(const char* path, const void* data, size_t size, mode_t mode) {
  ReplaceFile file;
  const int rc = replace_file_begin(&file, path, mode);
  if (rc != 0) return rc;
  return replace_file_finish(&file, replace_file_write(&file, data, size));
}
