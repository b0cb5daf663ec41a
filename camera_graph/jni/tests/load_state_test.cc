// Loads the test twin of libmauk_tesk_component with dlopen in a fresh child process and
// checks what its static initialisers set up: flag defaults, the flag registry, the module
// initializers, the loading thread's record, the error spaces and the one load-time WARNING.
// The twin carries the deliverable's objects and the same libraries, so its load does the
// same work.

#include <dirent.h>
#include <dlfcn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

int CountOwnThreads() {
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof(buffer))) > 0) text.append(buffer, n);
  return text;
}

// The child's report and standard error, and the loading thread's kernel id.
struct LoadResult {
  std::map<std::string, std::string> values;
  std::vector<std::string> logs;
  std::string standard_error;
  int exit_status = -1;
};

// Runs in the child: loads the twin, then reports the threads around the load, its
// kernel thread id and the twin's own view of its state.
[[noreturn]] void LoadInChild(int report_fd) {
  const int threads_before = CountOwnThreads();
  void* handle = dlopen(MAUK_TESK_TWIN_PATH, RTLD_NOW | RTLD_LOCAL);
  const int threads_after = CountOwnThreads();
  std::string report = "threads_before=" + std::to_string(threads_before) + "\n" +
                       "threads_after=" + std::to_string(threads_after) + "\n" +
                       "tid=" + std::to_string(syscall(SYS_gettid)) + "\n";
  if (handle == nullptr) {
    report += std::string("dlopen_error=") + dlerror() + "\n";
  } else {
    using StateFunction = size_t (*)(char*, size_t);
    auto state = reinterpret_cast<StateFunction>(dlsym(handle, "MaukTeskTwinLoadState"));
    if (state == nullptr) {
      report += "dlsym_error=MaukTeskTwinLoadState\n";
    } else {
      std::vector<char> buffer(state(nullptr, 0) + 1);
      state(buffer.data(), buffer.size());
      report += buffer.data();
    }
  }
  WriteAll(report_fd, report);
  _exit(0);
}

LoadResult LoadTwinInChild() {
  int report_pipe[2];
  int error_pipe[2];
  if (pipe(report_pipe) != 0 || pipe(error_pipe) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(report_pipe[0]);
    close(error_pipe[0]);
    dup2(error_pipe[1], STDERR_FILENO);
    close(error_pipe[1]);
    LoadInChild(report_pipe[1]);
  }
  close(report_pipe[1]);
  close(error_pipe[1]);
  LoadResult result;
  const std::string report = ReadAll(report_pipe[0]);
  result.standard_error = ReadAll(error_pipe[0]);
  close(report_pipe[0]);
  close(error_pipe[0]);
  int status = 0;
  waitpid(child, &status, 0);
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  size_t start = 0;
  while (start < report.size()) {
    size_t end = report.find('\n', start);
    if (end == std::string::npos) end = report.size();
    const std::string line = report.substr(start, end - start);
    const size_t equals = line.find('=');
    if (equals != std::string::npos) {
      const std::string key = line.substr(0, equals);
      const std::string value = line.substr(equals + 1);
      if (key == "log") {
        result.logs.push_back(value);
      } else {
        result.values[key] = value;
      }
    }
    start = end + 1;
  }
  return result;
}

class LoadStateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { result_ = new LoadResult(LoadTwinInChild()); }
  static void TearDownTestSuite() {
    delete result_;
    result_ = nullptr;
  }
  const std::string& Value(const std::string& key) { return result_->values[key]; }

  static LoadResult* result_;
};

LoadResult* LoadStateTest::result_ = nullptr;

TEST_F(LoadStateTest, LoadsInAFreshProcess) {
  EXPECT_EQ(result_->exit_status, 0);
  EXPECT_EQ(result_->values.count("dlopen_error"), 0u) << Value("dlopen_error");
  EXPECT_EQ(result_->values.count("dlsym_error"), 0u);
}

TEST_F(LoadStateTest, FlagsHoldTheirDefaults) {
  const std::map<std::string, std::string> expected = {
      {"vmodule", ""},           {"procfs_prefix", ""},     {"init_config_path", ""},
      {"init_identity", "=uid"}, {"init_program_args", ""}, {"init_log_tag", ""},
      {"motion_estimation_note", ""}, {"measure_time_filter", ""}, {"measure_time", "false"},
      {"flagfile", ""},         {"fromenv", ""},           {"tryfromenv", ""},
      {"flags_reserved_1", ""}, {"flags_reserved_2", ""},  {"flags_reserved_3", ""},
      {"per_thread_reserved", ""},
  };
  for (const auto& [flag, value] : expected) {
    ASSERT_EQ(result_->values.count(flag), 1u) << flag;
    EXPECT_EQ(Value(flag), value) << flag;
  }
}

TEST_F(LoadStateTest, OnlyTheRetiredFlagIsFoundByName) {
  for (const char* name : {"vmodule", "procfs_prefix", "flagfile", "fromenv", "tryfromenv",
                           "motion_estimation_note", "measure_time_filter", "measure_time",
                           "flags_reserved_1", "flags_reserved_2", "flags_reserved_3",
                           "per_thread_reserved"}) {
    EXPECT_EQ(Value(std::string("registry.") + name), "none") << name;
  }
  EXPECT_EQ(Value("registry.tracer_debug_refcounts"), "retired:RETIRED");
  EXPECT_THAT(result_->standard_error,
              HasSubstr("ERROR: accessing retired flag 'tracer_debug_refcounts'"));
}

TEST_F(LoadStateTest, FourModuleInitializersAreRegisteredAndNoneRan) {
  for (const char* name : {"malloc_memory_release_thread", "logging",
                           "command_line_flags_parsing", "command_line_flags_parsed"}) {
    EXPECT_EQ(Value(std::string("initializer.") + name), "registered") << name;
  }
}

TEST_F(LoadStateTest, TimingIsOffAfterLoad) {
  // The empty filter would select every file; the off switch keeps them all untimed.
  EXPECT_EQ(Value("measure_time.motion_analysis"), "untimed");
}

TEST_F(LoadStateTest, RawLinesCarryTheInstalledPrefix) {
  // The hook installed at load writes "<severity>0000 00:00:<seconds> <tid> <file>:<line>]";
  // without it the raw logger writes "[<file> : <line>] RAW: ".
  EXPECT_THAT(result_->standard_error,
              ::testing::ContainsRegex("I0000 00:00:[0-9]+\\.[0-9]+ +" + Value("tid") +
                                       " twin_natives\\.cc:[0-9]+\\] RAW: load-state raw probe"));
}

TEST_F(LoadStateTest, LoadingThreadIsTheMainLiveThread) {
  ASSERT_FALSE(Value("tid").empty());
  EXPECT_EQ(Value("live_thread"), "main/" + Value("tid"));
}

TEST_F(LoadStateTest, ErrorSpacesAreGenericThenPosix) {
  EXPECT_EQ(Value("error_spaces"), "generic,util::PosixErrorSpace");
}

TEST_F(LoadStateTest, LoadStartsNoThread) {
  // The process is its main thread alone, and ThreadSanitizer's background thread where its
  // runtime is in, or qemu-arm's own thread (its RCU reclaimer, started before the program's
  // first instruction) where the program runs under the emulator: /proc/self/task lists the
  // emulator's threads.
#if defined(NATIVE_THREAD_SANITIZER) || defined(NATIVE_TEST_EMULATOR)
  constexpr int kRuntimeThreads = 1;
#else
  constexpr int kRuntimeThreads = 0;
#endif
  EXPECT_EQ(Value("threads_before"), std::to_string(1 + kRuntimeThreads));
  EXPECT_EQ(Value("threads_after"), Value("threads_before"));
}

TEST_F(LoadStateTest, LoadWritesTheOneValidatorWarning) {
  // The log line starts with its source position, "commandlineflags.cc:<line> ".
  ASSERT_THAT(result_->logs, ElementsAre(HasSubstr(
                                 "Ignoring RegisterValidateFunction() for flag pointer 0x")));
  EXPECT_THAT(result_->logs[0], StartsWith("commandlineflags.cc:"));
  EXPECT_THAT(result_->logs[0], HasSubstr(": no flag found at that address"));
}

}  // namespace
