// The main() of every GoogleTest program that add_unit_test builds (cmake/Testing.cmake), in
// every tree. CTest runs it once per case in the default tree, once per group of a suite's
// cases (cmake/GroupedTestSuites.cmake) under the emulator and the sanitizers. The same run as
// GoogleTest's own main(), except that a run passes only when every case it was meant to run
// ran to its end and passed:
//  - A case that ends the process before the run returns (code under test calling exit() or
//    quick_exit() with any status, 0 included) fails the run, naming the case: the cases
//    after it never ran. The check is an exit hook that fires in this process only, not in a
//    forked child nor in a death test's child. _exit() runs no hook and is not caught here.
//  - A run that selected no case fails (a filter that names nothing checks nothing), and so
//    does one that selected another number of cases than --expect_cases=N says, which each
//    test's command line gives from the program's own listing: a group whose filter names
//    cases that do not exist fails instead of passing on the rest.
//  - A run in which every case selected was skipped exits with kEveryCaseSkipped (77), the
//    tests' SKIP_RETURN_CODE, and says so in a line of its own (kEveryCaseSkippedLine), which
//    the ThreadSanitizer tree's runner (scripts/tsan-run-case) requires before it takes 77 as
//    a skip. A case that ends the process with 77 itself is caught by the exit hook above.
//  - With --case_time_limit=S, a case that runs longer than S seconds ends the run there: a
//    per-case timer (a POSIX timer, so no thread of ours exists beside the cases) prints the
//    case's name and ends the process with status 1. A hang in a group of many cases is then
//    stopped near its own case's limit, not at the group's.
//  - Under an emulator, a death test that re-runs this program in a child ("threadsafe"
//    style: fork and exec of the program itself) runs it through the emulator, as the host
//    kernel cannot run it directly. GoogleTest's injectable command line is the hook for
//    that: the child's command line is the emulator's words, then this program's own.
// The messages go to a copy of standard error taken before the first case, so a case that
// redirects its standard error (testing/stderr_on_failure.h) does not swallow them.
#include <fcntl.h>
#include <signal.h>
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
  _exit(kRunFailed);
}

// Stops the run when a case exceeds its time limit. Armed at each case's start, disarmed at
// its end; the timer's signal carries a pointer to this object, whose message names the case.
// The handler only writes and ends the process.
class CaseTimeLimit : public testing::EmptyTestEventListener {
 public:
  static std::unique_ptr<CaseTimeLimit> Start(long limit_s, int report_fd) {
    auto watchdog = std::make_unique<CaseTimeLimit>(limit_s, report_fd);
    struct sigaction action = {};
    action.sa_sigaction = &CaseTimeLimit::OnExpired;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGALRM, &action, &watchdog->previous_) != 0) {
      std::perror("case time limit: sigaction");
      return nullptr;
    }
    struct sigevent event = {};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGALRM;
    event.sigev_value.sival_ptr = watchdog.get();
    if (timer_create(CLOCK_MONOTONIC, &event, &watchdog->timer_) != 0) {
      std::perror("case time limit: timer_create");
      sigaction(SIGALRM, &watchdog->previous_, nullptr);
      return nullptr;
    }
    watchdog->armed_ = true;
    return watchdog;
  }

  CaseTimeLimit(long limit_s, int report_fd) : limit_s_(limit_s), report_fd_(report_fd) {}

  ~CaseTimeLimit() override {
    if (!armed_) return;
    timer_delete(timer_);
    sigaction(SIGALRM, &previous_, nullptr);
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
  void Set(long seconds) {
    struct itimerspec when = {};
    when.it_value.tv_sec = seconds;
    timer_settime(timer_, 0, &when, nullptr);
  }

  // Only the timer's own signal carries the pointer; a SIGALRM sent by other means ends the
  // run too, as its default action would, with a message of its own.
  static void OnExpired(int, siginfo_t* info, void*) {
    const auto* self = info->si_code == SI_TIMER
                           ? static_cast<const CaseTimeLimit*>(info->si_value.sival_ptr)
                           : nullptr;
    if (self != nullptr) {
      WriteAll(self->report_fd_, std::string_view(self->message_, self->message_size_));
    } else {
      WriteAll(STDERR_FILENO, "\n[  FAILED  ] SIGALRM from outside the case time limit\n");
    }
    _exit(kRunFailed);
  }

  const long limit_s_;
  const int report_fd_;
  timer_t timer_{};
  bool armed_ = false;
  struct sigaction previous_ = {};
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

  std::unique_ptr<CaseTimeLimit> time_limit;
  testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
  if (flags.case_time_limit_s) {
    time_limit = CaseTimeLimit::Start(*flags.case_time_limit_s, report_fd);
    if (time_limit == nullptr) return kRunFailed;
    // GoogleTest would own an appended listener; this one is released before it is freed.
    listeners.Append(time_limit.get());
  }

  watch.running.store(true);
  const int result = RUN_ALL_TESTS();
  watch.running.store(false);
  if (time_limit != nullptr) listeners.Release(time_limit.get());
  time_limit.reset();
  return Verdict(result, flags, report_fd);
}
