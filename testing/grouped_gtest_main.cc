// The main() of every GoogleTest program that add_unit_test builds (cmake/Testing.cmake), in
// every tree. CTest runs it once per case in the default tree, once per group of a suite's
// cases (cmake/GroupedTestSuites.cmake) under the emulator and the sanitizers. The same run as
// GoogleTest's own main(), except that a run passes only when every case it was meant to run
// ran to its end and passed:
//  - A case that ends the process before the run returns (code under test calling exit() or
//    quick_exit() with any status, 0 included) fails the run, naming the case: the cases
//    after it never ran. The check is an exit hook that fires in this process only, not in a
//    forked child nor in a death test's child. _exit(), _Exit() and an exec run no hook: a
//    run that passed ends with kRunEndedLine on standard output, a run whose every case
//    skipped with kEveryCaseSkippedLine, and every tree's runner (scripts/run-test-group)
//    takes 0 or 77 only with that line.
//  - A failure reported after the run returned (a thread a case left running) fails it.
//  - Every process a case started, and every process below it, is killed on the way out: at
//    the run's end, at an exit inside a case and at a case's time limit; so is every orphan
//    of theirs, which comes to this process, their subreaper (not under qemu-arm, which does
//    not pass that request on: there an orphan whose parent ended earlier escapes). A hung
//    child or death-test child outlives no test, nor keeps its output pipe open.
//  - A run that selected no case fails (a filter that names nothing checks nothing), and so
//    does one that selected another number of cases than --expect_cases=N says, which each
//    test's command line gives from the program's own listing: a group whose filter names
//    cases that do not exist fails instead of passing on the rest.
//  - A run in which every case selected was skipped exits with kEveryCaseSkipped (77), the
//    tests' SKIP_RETURN_CODE, and says so in a line of its own (kEveryCaseSkippedLine), which
//    every tree's runner (scripts/run-test-group) requires before it takes 77 as
//    a skip. A case that ends the process with 77 itself is caught by the exit hook above.
//  - With --case_time_limit=S, a case that runs longer than S seconds ends the run there: a
//    per-case timer (a POSIX timer, so no thread of ours exists beside the cases) prints the
//    case's name and ends the process with status 1. A hang in a group of many cases is then
//    stopped near its own case's limit, not at the group's. Its handler is installed and
//    runs through system calls alone: ThreadSanitizer defers a handler installed through
//    sigaction() until the thread calls into its runtime, which a case spinning on an
//    atomic never does. A SIGALRM that is not this timer's ends the run with a message of
//    its own.
//  - Under an emulator, a death test that re-runs this program in a child ("threadsafe"
//    style: fork and exec of the program itself) runs it through the emulator, as the host
//    kernel cannot run it directly. GoogleTest's injectable command line is the hook for
//    that: the child's command line is the emulator's words, then this program's own.
// The messages go to a copy of standard error taken before the first case, so a case that
// redirects its standard error (testing/stderr_on_failure.h) does not swallow them.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/emulator.h"

namespace {

constexpr int kEveryCaseSkipped = 77;
constexpr int kRunFailed = 1;
constexpr char kEveryCaseSkippedLine[] = "[  SKIPPED ] every case of this run skipped";
constexpr char kRunEndedLine[] = "[ RUN ENDED ] every case this run selected ran to its end";
// The first line of a listing (--gtest_list_tests): the tree's listing (cmake/ListTestCases.cmake)
// refuses a program whose listing lacks it, one that runs another main() than this.
constexpr char kListingLine[] = "Running main() of testing/grouped_gtest_main.cc";

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// What the ways out of a run call, from a signal handler too: system calls alone, none of
// them through a function ThreadSanitizer intercepts.
void RawWrite(int fd, const char* data, size_t size) {
  while (size > 0) {
    const long n = syscall(SYS_write, fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

[[noreturn]] void RawExit(int status) {
  for (;;) syscall(SYS_exit_group, status);
}

// A path of /proc built in a fixed buffer, without allocating.
class ProcPath {
 public:
  ProcPath& Add(const char* text) { return Add(text, std::strlen(text)); }
  ProcPath& Add(const char* text, size_t size) {
    if (size_ + size >= sizeof(path_)) {
      overflow_ = true;
      return *this;
    }
    std::memcpy(path_ + size_, text, size);
    size_ += size;
    path_[size_] = '\0';
    return *this;
  }
  ProcPath& AddNumber(long value) {
    char digits[24];
    size_t count = 0;
    do {
      digits[sizeof(digits) - 1 - count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value > 0 && count < sizeof(digits));
    return Add(digits + sizeof(digits) - count, count);
  }
  const char* c_str() const { return overflow_ ? nullptr : path_; }

 private:
  char path_[128] = {};
  size_t size_ = 0;
  bool overflow_ = false;
};

int RawOpen(const char* path, int flags) {
  if (path == nullptr) return -1;
  return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags | O_CLOEXEC));
}

constexpr int kTreeDepth = 16;

void KillTree(long pid, int depth, bool* found);

// Kills the processes below `process` ("self", or a pid's digits) and then its children
// themselves: a child belongs to the thread that started it, so each task's
// /proc/<process>/task/<task>/children is read. Below first, so no orphan escapes the walk
// where this process cannot be its subreaper (under an emulator that lacks it).
void KillChildren(const char* process, size_t process_size, int depth, bool* found) {
  ProcPath tasks_path;
  tasks_path.Add("/proc/").Add(process, process_size).Add("/task");
  const int tasks = RawOpen(tasks_path.c_str(), O_RDONLY | O_DIRECTORY);
  if (tasks < 0) return;
  // Records of linux_dirent64: the record's length at offset 16, the name from 19.
  alignas(8) char records[1024];
  for (long n; (n = syscall(SYS_getdents64, tasks, records, sizeof(records))) > 0;) {
    for (long at = 0; at < n;) {
      unsigned short length = 0;
      std::memcpy(&length, records + at + 16, sizeof(length));
      const char* task = records + at + 19;
      at += length;
      if (task[0] == '.') continue;
      ProcPath children_path;
      children_path.Add("/proc/").Add(process, process_size).Add("/task/").Add(task).Add(
          "/children");
      const int children = RawOpen(children_path.c_str(), O_RDONLY);
      if (children < 0) continue;
      char text[256];
      long pid = 0;
      for (long read = 0; (read = syscall(SYS_read, children, text, sizeof(text))) > 0;) {
        for (long i = 0; i < read; ++i) {
          if (text[i] >= '0' && text[i] <= '9') {
            pid = pid * 10 + (text[i] - '0');
          } else if (pid > 0) {
            KillTree(pid, depth, found);
            pid = 0;
          }
        }
      }
      if (pid > 0) KillTree(pid, depth, found);
      syscall(SYS_close, children);
    }
  }
  syscall(SYS_close, tasks);
}

void KillTree(long pid, int depth, bool* found) {
  if (depth < kTreeDepth) {
    ProcPath process;
    process.AddNumber(pid);
    if (process.c_str() != nullptr) {
      KillChildren(process.c_str(), std::strlen(process.c_str()), depth + 1, found);
    }
  }
  syscall(SYS_kill, pid, SIGKILL);
  *found = true;
}

// Kills every process below this one and reaps the dead. The orphans of a process that ended
// earlier come to this process, their subreaper, and are found in a later round. Bounded, so
// a process the kernel cannot end at once never holds the way out.
void EndDescendants() {
  constexpr int kRounds = 200;
  for (int round = 0; round < kRounds; ++round) {
    bool found = false;
    KillChildren("self", 4, 0, &found);
    bool reaped = false;
    while (syscall(SYS_wait4, -1, nullptr, WNOHANG | __WALL, nullptr) > 0) reaped = true;
    if (!found && !reaped) return;
    const struct timespec pause = {0, 1000 * 1000};
    syscall(SYS_nanosleep, &pause, nullptr);
  }
}

std::string CurrentCaseName() {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  if (info == nullptr) return "(no case: before the first or between two)";
  return std::string(info->test_suite_name()) + "." + info->name();
}

// The run's own flags, taken out of the command line before GoogleTest reads it.
struct RunFlags {
  std::optional<long> expect_cases;
  std::optional<long> case_time_limit_s;
};

// Reads "--<name>=<positive number>"; false with a message when the number is not one.
bool ParseCount(std::string_view arg, std::string_view name, std::optional<long>* out,
                bool* matched) {
  const std::string prefix = "--" + std::string(name) + "=";
  if (arg.substr(0, prefix.size()) != prefix) return true;
  *matched = true;
  const std::string digits(arg.substr(prefix.size()));
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(digits.c_str(), &end, 10);
  if (digits.empty() || *end != '\0' || errno != 0 || value <= 0) {
    std::fprintf(stderr, "%s: \"%s\" is not a positive number\n", prefix.c_str(),
                 digits.c_str());
    return false;
  }
  *out = value;
  return true;
}

bool TakeRunFlags(int* argc, char** argv, RunFlags* flags) {
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    const std::string_view arg = argv[i];
    bool matched = false;
    if (!ParseCount(arg, "expect_cases", &flags->expect_cases, &matched) ||
        !ParseCount(arg, "case_time_limit", &flags->case_time_limit_s, &matched)) {
      return false;
    }
    if (!matched) argv[kept++] = argv[i];
  }
  *argc = kept;
  argv[kept] = nullptr;
  return true;
}

// What the exit hooks read. exit() and quick_exit() call their hooks with no argument, so
// this one object lives for the whole process; main() sets it before the run and clears
// `running` when the run returns.
struct ExitWatch {
  std::atomic<bool> running{false};
  pid_t pid = 0;
  int report_fd = STDERR_FILENO;
};

ExitWatch& Watch() {
  static ExitWatch watch;
  return watch;
}

void OnExitDuringRun() {
  const ExitWatch& watch = Watch();
  if (!watch.running.load() || getpid() != watch.pid) return;
  WriteAll(watch.report_fd, "\n[  FAILED  ] " + CurrentCaseName() +
                                ": the process ended inside this case (exit() or quick_exit()"
                                " before the run returned); its result and every case after"
                                " it are lost\n");
  EndDescendants();
  _exit(kRunFailed);
}

// Fails the run on a failure reported after the run returned, by a thread a case left
// running: GoogleTest records it, but nothing reads it any more. GoogleTest owns it.
class LateFailureWatch : public testing::EmptyTestEventListener {
 public:
  explicit LateFailureWatch(int report_fd) : report_fd_(report_fd) {}

  void RunReturned() { returned_.store(true); }

  void OnTestPartResult(const testing::TestPartResult& result) override {
    if (!returned_.load() || !result.failed()) return;
    WriteAll(report_fd_, std::string("\n[  FAILED  ] a failure reported after the run returned "
                                     "(by a thread a case left running): ") +
                             (result.file_name() != nullptr ? result.file_name() : "?") + ":" +
                             std::to_string(result.line_number()) + ": " + result.message() +
                             "\n");
    EndDescendants();
    _exit(kRunFailed);
  }

 private:
  const int report_fd_;
  std::atomic<bool> returned_{false};
};

// The kernel's struct sigaction, for rt_sigaction(2) called directly.
struct KernelSigaction {
  void (*handler)(int, siginfo_t*, void*);
  unsigned long flags;
  void (*restorer)();
  unsigned long mask[64 / (8 * sizeof(unsigned long))];
};
constexpr unsigned long kSaRestorer = 0x04000000;  // the restorer field is set

// The handler below never returns, so the return path the kernel sets up is never taken.
[[noreturn]] void NeverReturnedTo() { RawExit(kRunFailed); }

bool RawSigaction(int signal, const KernelSigaction* action, KernelSigaction* previous) {
  return syscall(SYS_rt_sigaction, signal, action, previous, sizeof(KernelSigaction::mask)) == 0;
}

// Stops the run when a case exceeds its time limit. Armed at each case's start, disarmed at
// its end; the timer's signal carries a pointer to this object, whose message names the case.
// The handler only writes, ends the processes below this one and ends this one.
class CaseTimeLimit : public testing::EmptyTestEventListener {
 public:
  static std::unique_ptr<CaseTimeLimit> Start(long limit_s, int report_fd) {
    auto watchdog = std::make_unique<CaseTimeLimit>(limit_s, report_fd);
    KernelSigaction action = {};
    action.handler = &CaseTimeLimit::OnExpired;
    action.flags = SA_SIGINFO | kSaRestorer;
    action.restorer = &NeverReturnedTo;
    if (!RawSigaction(SIGALRM, &action, &watchdog->previous_)) {
      std::perror("case time limit: rt_sigaction");
      return nullptr;
    }
    struct sigevent event = {};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGALRM;
    event.sigev_value.sival_ptr = watchdog.get();
    if (timer_create(CLOCK_MONOTONIC, &event, &watchdog->timer_) != 0) {
      std::perror("case time limit: timer_create");
      RawSigaction(SIGALRM, &watchdog->previous_, nullptr);
      return nullptr;
    }
    watchdog->armed_ = true;
    Own().store(watchdog.get());
    return watchdog;
  }

  CaseTimeLimit(long limit_s, int report_fd) : limit_s_(limit_s), report_fd_(report_fd) {}

  ~CaseTimeLimit() override {
    if (!armed_) return;
    timer_delete(timer_);
    Own().store(nullptr);
    RawSigaction(SIGALRM, &previous_, nullptr);
  }

  CaseTimeLimit(const CaseTimeLimit&) = delete;
  CaseTimeLimit& operator=(const CaseTimeLimit&) = delete;

  void OnTestStart(const testing::TestInfo& info) override {
    const std::string text = "\n[  FAILED  ] " + std::string(info.test_suite_name()) + "." +
                             info.name() + ": still running after its time limit of " +
                             std::to_string(limit_s_) + " s; the run stops here\n";
    const size_t size = std::min(text.size(), sizeof(message_));
    std::memcpy(message_, text.data(), size);
    message_size_ = size;
    Set(limit_s_);
  }

  void OnTestEnd(const testing::TestInfo&) override { Set(0); }

 private:
  // The time limit that runs: the only pointer a SIGALRM of ours carries.
  static std::atomic<const CaseTimeLimit*>& Own() {
    static std::atomic<const CaseTimeLimit*> own{nullptr};
    return own;
  }

  void Set(long seconds) {
    struct itimerspec when = {};
    when.it_value.tv_sec = seconds;
    timer_settime(timer_, 0, &when, nullptr);
  }

  // Only this timer's own signal carries the pointer; any other SIGALRM (sent by other means,
  // or by a timer of the code under test, whose value is its own) ends the run too, as its
  // default action would, with a message of its own.
  static void OnExpired(int, siginfo_t* info, void*) {
    const CaseTimeLimit* own = Own().load();
    if (own != nullptr && info->si_code == SI_TIMER && info->si_value.sival_ptr == own) {
      RawWrite(own->report_fd_, own->message_, own->message_size_);
    } else {
      constexpr char kForeign[] = "\n[  FAILED  ] SIGALRM from outside the case time limit\n";
      RawWrite(STDERR_FILENO, kForeign, sizeof(kForeign) - 1);
    }
    EndDescendants();
    RawExit(kRunFailed);
  }

  const long limit_s_;
  const int report_fd_;
  timer_t timer_{};
  bool armed_ = false;
  KernelSigaction previous_ = {};
  char message_[512] = {};
  size_t message_size_ = 0;
};

// The verdict of a run that returned: GoogleTest's own, unless the run selected no case,
// another number of cases than expected, or skipped every one.
int Verdict(int result, const RunFlags& flags, int report_fd) {
  const testing::UnitTest& run = *testing::UnitTest::GetInstance();
  const int selected = run.test_to_run_count();
  if (selected == 0) {
    WriteAll(report_fd, "[  FAILED  ] no case matched --gtest_filter=" +
                            GTEST_FLAG_GET(filter) + ": the run checked nothing\n");
    return kRunFailed;
  }
  if (flags.expect_cases && *flags.expect_cases != selected) {
    WriteAll(report_fd, "[  FAILED  ] --gtest_filter=" + GTEST_FLAG_GET(filter) +
                            " selected " + std::to_string(selected) + " cases where " +
                            std::to_string(*flags.expect_cases) +
                            " were listed: the program and its listing disagree\n");
    return kRunFailed;
  }
  if (result == 0 && run.skipped_test_count() == selected) {
    std::fflush(stdout);
    WriteAll(STDOUT_FILENO, std::string(kEveryCaseSkippedLine) + "\n");
    return kEveryCaseSkipped;
  }
  if (result == 0) {
    std::fflush(stdout);
    WriteAll(STDOUT_FILENO, std::string(kRunEndedLine) + "\n");
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  RunFlags flags;
  if (!TakeRunFlags(&argc, argv, &flags)) return kRunFailed;
  testing::InitGoogleMock(&argc, argv);
  if (native_testing::RunsUnderEmulator()) {
    std::vector<std::string> child = native_testing::EmulatorWords();
    const std::vector<std::string> own = testing::internal::GetInjectableArgvs();
    child.insert(child.end(), own.begin(), own.end());
    testing::internal::SetInjectableArgvs(child);
  }
  // A death test's child runs one statement and ends the process itself; a listing runs
  // nothing. Both are GoogleTest's own run.
  if (!GTEST_FLAG_GET(internal_run_death_test).empty()) return RUN_ALL_TESTS();
  if (GTEST_FLAG_GET(list_tests)) {
    std::printf("%s\n", kListingLine);
    return RUN_ALL_TESTS();
  }

  const int copy = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  const int report_fd = copy >= 0 ? copy : STDERR_FILENO;
  ExitWatch& watch = Watch();
  watch.pid = getpid();
  watch.report_fd = report_fd;
  if (std::atexit(OnExitDuringRun) != 0 || std::at_quick_exit(OnExitDuringRun) != 0) {
    std::fprintf(stderr, "cannot register the exit hooks\n");
    return kRunFailed;
  }

  // Orphans of the processes the cases start come to this process, which ends them on its
  // way out (EndDescendants). An emulator that does not pass the request on (qemu-arm) leaves
  // only the walk of the living tree there.
  if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0 && !native_testing::RunsUnderEmulator()) {
    std::perror("prctl(PR_SET_CHILD_SUBREAPER)");
    return kRunFailed;
  }
  std::unique_ptr<CaseTimeLimit> time_limit;
  testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
  auto* late_failures = new LateFailureWatch(report_fd);
  listeners.Append(late_failures);
  if (flags.case_time_limit_s) {
    time_limit = CaseTimeLimit::Start(*flags.case_time_limit_s, report_fd);
    if (time_limit == nullptr) return kRunFailed;
    // GoogleTest would own an appended listener; this one is released before it is freed.
    listeners.Append(time_limit.get());
  }

  watch.running.store(true);
  const int result = RUN_ALL_TESTS();
  late_failures->RunReturned();
  watch.running.store(false);
  if (time_limit != nullptr) listeners.Release(time_limit.get());
  time_limit.reset();
  EndDescendants();
  return Verdict(result, flags, report_fd);
}
