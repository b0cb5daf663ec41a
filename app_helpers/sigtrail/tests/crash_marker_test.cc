// Forked children that install the marker and then die of real faults: the marker must
// appear with mode 0644 and no content, and the child must still die of its own signal.

#include "app_helpers/sigtrail/crash_marker.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace {

constexpr int kCaught[] = {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS, SIGPIPE, SIGSTKFLT, SIGTRAP};

// The faults are meant: keep the sanitizers from reporting them first.
__attribute__((no_sanitize("address", "undefined"))) void WriteThroughNull() {
  volatile int* volatile pointer = nullptr;
  *pointer = 1;
}

__attribute__((no_sanitize("undefined"))) void DivideByZero() {
  volatile int zero = 0;
  volatile int result = 10 / zero;
  (void)result;
}

void Trap() { __builtin_trap(); }
void Breakpoint() {
#if defined(__i386__) || defined(__x86_64__)
  __asm__ volatile("int3");
#elif defined(__arm__)
  __asm__ volatile("bkpt #0");
#elif defined(__aarch64__)
  __asm__ volatile("brk #0");
#else
#error "no breakpoint instruction known for this architecture"
#endif
}
void Abort() { abort(); }
// A sent SIGSEGV (si_code <= 0), which does not come back by itself when the handler returns.
// It is sent to this thread rather than to the process: a process-directed signal may land on
// any thread that leaves it unblocked, and the emulator that runs the armhf tests keeps a
// helper thread of its own that does so and cannot take it, which kills the child before its
// handler runs.
void SendSegvToThisThread() { syscall(SYS_tgkill, getpid(), gettid(), SIGSEGV); }
void WriteToClosedPipe() {
  int fds[2];
  if (pipe(fds) != 0) _exit(3);
  close(fds[0]);
  const char byte = 0;
  (void)!write(fds[1], &byte, 1);
}

class CrashMarkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir_template[] = "/tmp/sigtrail_testXXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    dir_ = dir_template;
    marker_ = dir_ + "/crashed";
  }
  void TearDown() override {
    unlink(marker_.c_str());
    rmdir(dir_.c_str());
  }

  // Runs `body` in a child whose caught signals start at their default actions (the test
  // runner's and sanitizers' own handlers are removed), and returns its wait status.
  int RunChild(const std::function<void()>& body, bool install = true) {
    const pid_t pid = fork();
    if (pid == 0) {
      umask(022);
      for (int sig : kCaught) signal(sig, SIG_DFL);
      if (install && !sigtrail::InstallCrashMarker(marker_.c_str())) _exit(2);
      body();
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }

  bool MarkerIsEmptyWithMode0644() {
    struct stat st;
    if (stat(marker_.c_str(), &st) != 0) return false;
    return st.st_size == 0 && (st.st_mode & 0777) == 0644;
  }

  std::string dir_;
  std::string marker_;
};

TEST_F(CrashMarkerTest, FaultsLeaveTheMarkerAndStillKillTheProcess) {
  struct Case {
    const char* name;
    void (*crash)();
    int signal;
  };
  const Case cases[] = {
      {"null write", WriteThroughNull, SIGSEGV}, {"division by zero", DivideByZero, SIGFPE},
      {"trap", Trap, SIGILL},                    {"breakpoint", Breakpoint, SIGTRAP},
      {"abort", Abort, SIGABRT},                 {"sent segv", SendSegvToThisThread, SIGSEGV},
      {"broken pipe", WriteToClosedPipe, SIGPIPE},
  };
  for (const auto& c : cases) {
    unlink(marker_.c_str());
    const int status = RunChild(c.crash);
    ASSERT_TRUE(WIFSIGNALED(status)) << c.name << " status " << status;
    EXPECT_EQ(WTERMSIG(status), c.signal) << c.name;
    EXPECT_TRUE(MarkerIsEmptyWithMode0644()) << c.name;
  }
}

TEST_F(CrashMarkerTest, NoMarkerWithoutInstallationOrCrash) {
  int status = RunChild([] {}, /*install=*/true);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(access(marker_.c_str(), F_OK), -1);
  status = RunChild(Abort, /*install=*/false);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(access(marker_.c_str(), F_OK), -1);
}

TEST_F(CrashMarkerTest, AnExistingMarkerIsLeftAsItIs) {
  const int fd = open(marker_.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "old", 3), 3);
  close(fd);
  const int status = RunChild(Abort);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  struct stat st;
  ASSERT_EQ(stat(marker_.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 3);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The previous action runs after the marker is written; a second installation must not make
// the library's own handler the "previous" one.
void ExitFromPreviousHandler(int) { _exit(42); }

TEST_F(CrashMarkerTest, PreviousActionRunsAndSurvivesASecondInstallation) {
  const std::string second = marker_ + ".second";
  const int status = RunChild([&] {
    signal(SIGABRT, ExitFromPreviousHandler);
    if (!sigtrail::InstallCrashMarker(marker_.c_str())) _exit(2);
    if (!sigtrail::InstallCrashMarker(second.c_str())) _exit(2);
    abort();
  }, /*install=*/false);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 42);
  EXPECT_EQ(access(marker_.c_str(), F_OK), -1);  // the path of the second installation counts
  EXPECT_EQ(access(second.c_str(), F_OK), 0);
  unlink(second.c_str());
}

TEST_F(CrashMarkerTest, BadPathsInstallNothing) {
  const std::string too_long(sigtrail::kMaxMarkerPathLength + 1, 'a');
  const int status = RunChild([&] {
    if (sigtrail::InstallCrashMarker(nullptr)) _exit(3);
    if (sigtrail::InstallCrashMarker("")) _exit(4);
    if (sigtrail::InstallCrashMarker(too_long.c_str())) _exit(5);
    struct sigaction current;
    sigaction(SIGSEGV, nullptr, &current);
    _exit(current.sa_handler == SIG_DFL ? 0 : 6);
  }, /*install=*/false);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

void IgnoreSignal(int) {}

// The raw reset is the handler's last resort when libc cannot put the saved action back; it
// must work on its own, on every architecture the library is built for.
TEST_F(CrashMarkerTest, RawResetPutsTheDefaultActionBack) {
  for (int sig : kCaught) {
    const int status = RunChild([sig] {
      struct sigaction handled;
      memset(&handled, 0, sizeof(handled));
      handled.sa_handler = IgnoreSignal;
      if (sigaction(sig, &handled, nullptr) != 0) _exit(3);
      if (!sigtrail::ResetSignalToDefaultRaw(sig)) _exit(10 + (errno & 0x3f));
      struct sigaction current;
      if (sigaction(sig, nullptr, &current) != 0) _exit(4);
      if (current.sa_handler != SIG_DFL) _exit(5);
      _exit(0);
    }, /*install=*/false);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << sig << " status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "signal " << sig << " (an exit status of 10 + n means the reset failed with errno n)";
  }
}

TEST_F(CrashMarkerTest, RawResetReportsTheKernelsRefusal) {
  for (int sig : {SIGKILL, SIGSTOP, 0, NSIG + 1}) {
    errno = 0;
    EXPECT_FALSE(sigtrail::ResetSignalToDefaultRaw(sig)) << "signal " << sig;
    EXPECT_EQ(errno, EINVAL) << "signal " << sig;
  }
}

// Makes every rt_sigaction call that sets an action for `sig` fail with EPERM in this process
// (reading an action still works); false when the kernel or the emulator takes no filter.
bool RefuseSettingTheActionOf(int sig) {
#if defined(__x86_64__)
  constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
  constexpr uint32_t kArch = AUDIT_ARCH_I386;
#elif defined(__arm__)
  constexpr uint32_t kArch = AUDIT_ARCH_ARM;
#elif defined(__aarch64__)
  constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#endif
  constexpr uint32_t kLowWord = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0 : 4;
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rt_sigaction, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0]) + kLowWord),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(sig), 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      // The new action's pointer, both words: null only reads the action.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 2),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1]) + 4),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program = {static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) return false;
  struct sigaction probe;
  memset(&probe, 0, sizeof(probe));
  probe.sa_handler = SIG_DFL;
  return sigaction(sig, &probe, nullptr) == -1 && errno == EPERM;
}

// A handler that cannot be installed for one of the signals is a failed installation: it
// answers false and puts back the actions it had already replaced, so the app never believes
// its crashes are marked when they are not.
TEST_F(CrashMarkerTest, AFailedInstallOfAnyHandlerIsReportedAndUndone) {
  const int status = RunChild([&] {
    if (!RefuseSettingTheActionOf(SIGBUS)) _exit(77);
    if (sigtrail::InstallCrashMarker(marker_.c_str())) _exit(3);
    for (int sig : kCaught) {
      struct sigaction current;
      if (sigaction(sig, nullptr, &current) != 0) _exit(4);
      if (current.sa_handler != SIG_DFL) _exit(10 + sig);
    }
    _exit(0);
  }, /*install=*/false);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no seccomp filter here to refuse the install";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: installed answered true; 10 + n: signal n left with the handler";
}

}  // namespace
