/*
 * Sums the allocated blocks of this process's open files by following each /proc/self/fd link and
 * keeping the targets under the directory.
 */
#include "filesync/cloud/testing/open_file_disk.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vasko {
namespace cloud {
namespace testing {

int64_t DiskOfOpenFilesIn(const std::string& directory) {
  DIR* descriptors = opendir("/proc/self/fd");
  if (descriptors == nullptr) return -1;
  const std::string prefix = directory + "/";
  int64_t bytes = 0;
  while (const dirent* entry = readdir(descriptors)) {
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    char target[4096];
    const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
    if (length <= 0) continue;
    // The prefix ends in a slash, so "/tmp/a" does not take in "/tmp/ab/x".
    if (std::string(target, static_cast<size_t>(length)).compare(0, prefix.size(), prefix) != 0) {
      continue;
    }
    struct stat info;
    if (stat(link.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      // st_blocks counts 512-byte units whatever the file system's block size: 8 gives 4096.
      bytes += static_cast<int64_t>(info.st_blocks) * 512;
    }
  }
  closedir(descriptors);
  return bytes;
}

}  // namespace testing
}  // namespace cloud
}  // namespace vasko
