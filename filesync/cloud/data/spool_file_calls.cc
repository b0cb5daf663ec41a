#include "filesync/cloud/data/spool_file_calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vasko {
namespace cloud {
namespace {

class SystemSpoolFileCalls : public SpoolFileCalls {
 public:
  int OpenUnnamed(const std::string& dir) override {
#ifdef O_TMPFILE
    return open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#else
    errno = EOPNOTSUPP;
    return -1;
#endif
  }
  int OpenNamed(char* path_template) override { return mkostemp(path_template, O_CLOEXEC); }
  int Unlink(const char* path) override { return unlink(path); }
  ssize_t WriteAt(int fd, const void* bytes, size_t count, int64_t offset) override {
    return pwrite64(fd, bytes, count, static_cast<off64_t>(offset));
  }
  ssize_t ReadAt(int fd, void* bytes, size_t count, int64_t offset) const override {
    return pread64(fd, bytes, count, static_cast<off64_t>(offset));
  }
  int PunchHole(int fd, int64_t offset, int64_t length) override {
    return fallocate64(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                       static_cast<off64_t>(offset), static_cast<off64_t>(length));
  }
  int Truncate(int fd, int64_t length) override {
    return ftruncate64(fd, static_cast<off64_t>(length));
  }
  int Close(int fd) override { return close(fd); }
};

bool IsLeftoverName(const char* name) {
  for (const char* prefix : {kSpoolFilePrefix, kOldSpoolFilePrefix}) {
    const size_t length = std::strlen(prefix);
    if (std::strncmp(name, prefix, length) == 0 && std::strlen(name) == length + 6) return true;
  }
  return false;
}

}  // namespace

SpoolFileCalls* SpoolFileCalls::System() {
  static SystemSpoolFileCalls* const calls = new SystemSpoolFileCalls();
  return calls;
}

int SweepSpoolLeftovers(const std::string& dir) {
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return 0;
  int removed = 0;
  while (dirent* entry = readdir(listing)) {
    if (!IsLeftoverName(entry->d_name)) continue;
    struct stat info;
    if (fstatat(dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
      continue;
    }
    removed += unlinkat(dirfd(listing), entry->d_name, 0) == 0;
  }
  closedir(listing);
  return removed;
}

std::string SpillDirectoryFor(const std::string& database_path) {
  const size_t slash = database_path.rfind('/');
  if (slash != std::string::npos) return slash == 0 ? "/" : database_path.substr(0, slash);
  // A bare file name lies in the working directory, which is then the database's own.
  if (!database_path.empty()) return ".";
  const char* tmpdir = getenv("TMPDIR");
  return tmpdir != nullptr && tmpdir[0] != '\0' ? tmpdir : "/tmp";
}

}  // namespace cloud
}  // namespace vasko
