// Loading the deliverable library: its static initializers run on the loading thread,
// start no thread, and write one line only, the base library's warning that the vmodule
// validator found no flag to attach to.
//
// The test loads the built libvasko_native.so with dlopen, as the Java VM does; the
// library is never unloaded (it is linked -z nodelete), so each case runs once per process.
#include <android/log.h>
#include <android/log_testing.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "filesync/base/client/base/testing/temp_dir.h"

namespace vasko {
namespace {

int ThreadCount() {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(tasks);
  return count;
}

std::string ReadAll(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof(buffer))) > 0;) text.append(buffer, n);
  close(fd);
  return text;
}

TEST(LibraryLoadTest, StartsNoThreadAndLogsOnlyTheValidatorWarning) {
  TempDir dir;
  const std::string stderr_path = dir.File("stderr.txt");
  platform_testing::ClearLogRecords();
  const int threads_before = ThreadCount();
  ASSERT_GT(threads_before, 0);

  // Standard error goes to a file while the library loads: core lines without a sink and
  // raw lines would land there.
  const int captured = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(captured, 0);
  const int saved_stderr = dup(2);
  ASSERT_GE(saved_stderr, 0);
  ASSERT_EQ(dup2(captured, 2), 2);
  void* library = dlopen(VASKO_NATIVE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  const std::string load_error = library == nullptr ? dlerror() : "";
  dup2(saved_stderr, 2);
  close(saved_stderr);
  close(captured);
  ASSERT_NE(library, nullptr) << load_error;

  EXPECT_EQ(ThreadCount(), threads_before) << "loading the library started a thread";
  const auto records = platform_testing::LogRecords();
  ASSERT_EQ(records.size(), 1u) << "the load logged more than the validator warning";
  EXPECT_EQ(records[0].priority, ANDROID_LOG_WARN);
  EXPECT_EQ(records[0].tag, "native");
  EXPECT_NE(records[0].text.find("Ignoring RegisterValidateFunction() for flag pointer"),
            std::string::npos)
      << records[0].text;
  // With the base library's copy to standard error off (as in every unit test), nothing
  // else reaches it.
  EXPECT_EQ(ReadAll(stderr_path), "");
}

}  // namespace
}  // namespace vasko
