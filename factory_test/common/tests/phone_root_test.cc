// The start-up check of the factory programs: a build for this host starts only on a private
// phone tree named by FT_ROOT; mmibench and remotebench themselves refuse to start without it,
// at once and with the message, before touching any path.
#include "factory_test/common/phone_root.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/emulator.h"

namespace {

using ::testing::HasSubstr;

class PhoneRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/phone_root_testXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    file_ = dir_ + "/plain_file";
    const int fd = open(file_.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  void TearDown() override {
    unlink(file_.c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_;
  std::string file_;
};

TEST_F(PhoneRootTest, AHostBuildNeedsAnExistingRootDirectory) {
  const std::string missing = dir_ + "/missing";
  struct Case {
    const char* name;
    bool host_build;
    const char* root;
    const char* problem;  // null: may start
  };
  const Case cases[] = {
      {"host, unset", true, nullptr, "FT_ROOT is not set"},
      {"host, empty", true, "", "FT_ROOT is not set"},
      {"host, missing", true, missing.c_str(), "is not a directory"},
      {"host, a file", true, file_.c_str(), "is not a directory"},
      {"host, a directory", true, dir_.c_str(), nullptr},
      {"phone, unset", false, nullptr, nullptr},
      {"phone, empty", false, "", nullptr},
  };
  for (const Case& c : cases) {
    const std::string problem = factory_common::PhoneRootProblem(c.host_build, c.root);
    if (c.problem == nullptr) {
      EXPECT_EQ(problem, "") << c.name;
    } else {
      EXPECT_THAT(problem, HasSubstr(c.problem)) << c.name;
    }
  }
}

// Runs `program` with FT_ROOT unset and an empty working directory; returns its wait status
// and its standard error. Fails the test when it does not end within ten seconds.
int RunWithoutRoot(const char* program, const std::string& cwd, std::string* err) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], STDERR_FILENO);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    unsetenv("FT_ROOT");
    native_testing::ExecBuildProgram({program});
    _exit(127);
  }
  close(pipe_fds[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  char buffer[512];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p = {pipe_fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = read(pipe_fds[0], buffer, sizeof(buffer));
    if (n <= 0) break;
    err->append(buffer, static_cast<size_t>(n));
  }
  close(pipe_fds[0]);
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << program << " did not refuse to start within ten seconds";
      return -1;
    }
    usleep(10000);
  }
}

TEST_F(PhoneRootTest, TheProgramsRefuseToStartWithoutARoot) {
  for (const char* program : {MMIBENCH_PROGRAM, REMOTEBENCH_PROGRAM}) {
    SCOPED_TRACE(program);
    std::string err;
    const int status = RunWithoutRoot(program, dir_, &err);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_THAT(err, HasSubstr("FT_ROOT is not set"));
  }
}

}  // namespace
