/*
 * Reads and writes attribute files through the mapped root, with hooks for tests. A read takes the
 * next scripted value if the path has any and otherwise goes to the file; a write goes to the file
 * and is then logged with its time. The scripts, their positions and the write log share one
 * mutex.
 */
#include "android_platform/sysfs.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "android_platform/clock.h"
#include "android_platform/paths.h"
#include "android_platform/record_file.h"

namespace android_platform {
namespace {

struct Attributes {
  std::mutex mu;
  std::map<std::string, std::vector<std::string>> scripted;
  std::map<std::string, size_t> next;
  std::vector<android_platform_testing::AttributeWrite> writes;
};

Attributes& State() {
  static Attributes* state = new Attributes;
  return *state;
}

}  // namespace

// Returns the number of bytes, or -1 with errno set. The text is not NUL-terminated, so the caller
// must use the count.
long ReadAttribute(const std::string& path, char* out, size_t size) {
  Attributes& a = State();
  {
    std::lock_guard<std::mutex> lock(a.mu);
    auto it = a.scripted.find(path);
    if (it != a.scripted.end() && !it->second.empty()) {
      size_t& index = a.next[path];
      // The last value repeats once the script runs out: {"1", "2"} reads as 1, 2, 2 and so on.
      const std::string& value = it->second[index < it->second.size() ? index : it->second.size() - 1];
      if (index < it->second.size()) ++index;
      // A value longer than the buffer is cut, and the next read moves on to the next value, not
      // to the rest.
      size_t n = value.size() < size ? value.size() : size;
      memcpy(out, value.data(), n);
      return static_cast<long>(n);
    }
  }
  int fd = open(MapPath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t n = read(fd, out, size);
  int saved = errno;
  close(fd);
  errno = saved;
  return static_cast<long>(n);
}

long WriteAttribute(const std::string& path, const std::string& text) {
  // There is no O_CREAT, so a missing attribute fails here and is not logged.
  int fd = open(MapPath(path).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t n = write(fd, text.data(), text.size());
  int saved = errno;
  close(fd);
  Attributes& a = State();
  {
    std::lock_guard<std::mutex> lock(a.mu);
    a.writes.push_back({path, text, MonotonicNow()});
  }
  AppendRecord("attribute", path + " " + text);
  // Restores the errno of write, which close and the logging may have changed.
  errno = saved;
  return static_cast<long>(n);
}

}  // namespace android_platform

namespace android_platform_testing {

std::vector<AttributeWrite> AttributeWrites() {
  auto& a = android_platform::State();
  std::lock_guard<std::mutex> lock(a.mu);
  return a.writes;
}

void ScriptAttribute(const std::string& path, std::vector<std::string> values) {
  auto& a = android_platform::State();
  std::lock_guard<std::mutex> lock(a.mu);
  a.scripted[path] = std::move(values);
  // A new script starts at its first value. An empty list sends reads back to the file.
  a.next[path] = 0;
}

void ResetAttributes() {
  auto& a = android_platform::State();
  std::lock_guard<std::mutex> lock(a.mu);
  a.scripted.clear();
  a.next.clear();
  a.writes.clear();
}

}  // namespace android_platform_testing
