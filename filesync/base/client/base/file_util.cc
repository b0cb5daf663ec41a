/*
 * Wrappers over path-based POSIX calls that turn errno into a Status. Each tests its paths for
 * emptiness before the system call, so a name refused by JoinPath stops there and callers can pass
 * its result straight on. No state is kept between calls.
 */
#include "filesync/base/client/base/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "filesync/base/client/base/errno_status.h"

namespace vasko {
namespace {

::torvy::ds::Status ResultOf(int rc) {
  // errno is read only after the argument's system call has run; another call in between could
  // overwrite it.
  return rc == 0 ? ::torvy::ds::SUCCESS : ErrnoToStatus(errno);
}

}  // namespace

std::string JoinPath(const std::string& directory, const std::string& name) {
  if (name.empty() || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return std::string();
  }
  return directory + "/" + name;
}

::torvy::ds::Status CreateDirectory(const std::string& path) {
  if (path.empty()) return ::torvy::ds::INVALID_ARGUMENT;
  return ResultOf(mkdir(path.c_str(), 0700));
}

::torvy::ds::Status GetFileInfo(const std::string& path, FileInfo* info) {
  // Set even on failure, when the other fields keep what the caller passed in.
  info->path = path;
  if (path.empty()) return ::torvy::ds::INVALID_ARGUMENT;
  struct stat st {};
  // stat follows symbolic links, so a link is described by its target.
  if (stat(path.c_str(), &st) != 0) return ErrnoToStatus(errno);
  if (S_ISREG(st.st_mode)) {
    info->kind = FileInfo::kRegular;
    info->size = static_cast<int64_t>(st.st_size);
  } else {
    info->kind = S_ISDIR(st.st_mode) ? FileInfo::kDirectory : FileInfo::kOther;
    info->size = 0;
  }
  // Widened before multiplying, so a 32-bit time_t cannot overflow; 5.9 s gives 5000.
  info->access_time_millis = static_cast<int64_t>(st.st_atim.tv_sec) * 1000;
  info->modification_time_millis = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000;
  return ::torvy::ds::SUCCESS;
}

::torvy::ds::Status DeleteFile(const std::string& path) {
  if (path.empty()) return ::torvy::ds::INVALID_ARGUMENT;
  return ResultOf(unlink(path.c_str()));
}

::torvy::ds::Status CreateNewFile(const std::string& path) {
  if (path.empty()) return ::torvy::ds::INVALID_ARGUMENT;
  // O_EXCL joins the existence test and the creation, so only one of two racing callers succeeds.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return ErrnoToStatus(errno);
  close(fd);
  return ::torvy::ds::SUCCESS;
}

::torvy::ds::Status RenameFile(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) return ::torvy::ds::INVALID_ARGUMENT;
  // When both names are already links to one file, as after AddFileName, rename succeeds and
  // leaves both.
  return ResultOf(std::rename(from.c_str(), to.c_str()));
}

::torvy::ds::Status AddFileName(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) return ::torvy::ds::INVALID_ARGUMENT;
  return ResultOf(link(from.c_str(), to.c_str()));
}

}  // namespace vasko
