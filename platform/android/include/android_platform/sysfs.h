// Kernel attribute files (decimal text) as the factory test programs read and write them.
// On this host they are plain files under $FT_ROOT; a test may script an attribute to serve
// a list of values in turn, and every write is recorded with its monotonic time. Thread-safe.
#ifndef PLATFORM_ANDROID_SYSFS_H_
#define PLATFORM_ANDROID_SYSFS_H_

#include <chrono>
#include <string>
#include <vector>

namespace android_platform {

// Reads up to `size` bytes of the attribute `path` into `out`: the bytes read, or -1 with
// errno set (a scripted attribute serves its next value; its last one stays).
long ReadAttribute(const std::string& path, char* out, size_t size);
// Writes `text` to the attribute `path` (replacing it); the bytes written, or -1.
long WriteAttribute(const std::string& path, const std::string& text);

}  // namespace android_platform

namespace android_platform_testing {

struct AttributeWrite {
  std::string path;
  std::string text;
  std::chrono::steady_clock::time_point when;
};

std::vector<AttributeWrite> AttributeWrites();
// `path` serves `values` in turn from now on.
void ScriptAttribute(const std::string& path, std::vector<std::string> values);
void ResetAttributes();

}  // namespace android_platform_testing

#endif  // PLATFORM_ANDROID_SYSFS_H_
