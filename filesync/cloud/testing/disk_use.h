// NamesIn: how many names a directory holds (not "." and ".."): a spool leaves none.
//
// DiskBytesOpenIn: the disk that this process's open files in a directory take, named or
// not (a spool's unnamed file shows in /proc/self/fd as "<dir>/#<inode> (deleted)" or
// "<dir>/<name> (deleted)"), counted by the blocks the file system gave them, so holes do
// not count. For tests and benchmarks that bound the disk a transfer holds. Any thread.
#ifndef FILESYNC_CLOUD_TESTING_DISK_USE_H_
#define FILESYNC_CLOUD_TESTING_DISK_USE_H_

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace vasko {
namespace cloud {

inline int NamesIn(const std::string& dir) {
  int names = 0;
  if (DIR* listing = opendir(dir.c_str())) {
    while (dirent* entry = readdir(listing)) names += entry->d_name[0] != '.';
    closedir(listing);
  }
  return names;
}

inline int64_t DiskBytesOpenIn(const std::string& dir) {
  char resolved[PATH_MAX];
  if (realpath(dir.c_str(), resolved) == nullptr) return 0;
  const std::string prefix = std::string(resolved) + "/";
  int64_t total = 0;
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return 0;
  while (dirent* entry = readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    char target[PATH_MAX];
    const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
    if (length <= 0) continue;
    target[length] = '\0';
    if (std::string(target).compare(0, prefix.size(), prefix) != 0) continue;
    struct stat info;
    if (stat(link.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      total += static_cast<int64_t>(info.st_blocks) * 512;
    }
  }
  closedir(fds);
  return total;
}

}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_TESTING_DISK_USE_H_
