// Planted cases for the checks of the test programs' main() (testing/grouped_gtest_main.cc)
// and of how each tree's CTest reads its results (gtest_main_verdicts_test.cmake,
// planted_ctest_verdicts_test.cmake). Never run as the tree's own tests: several of these cases
// end the process, skip then fail, or hang on purpose.
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "testing/hang_guard.h"

namespace {

TEST(Plain, Passes) { SUCCEED(); }
TEST(Plain, AlsoPasses) { SUCCEED(); }

// Code under test that ends the process mid-run, with the status PLANTED_EXIT_STATUS names
// (0 when unset).
TEST(Early, Exits) {
  const char* status = std::getenv("PLANTED_EXIT_STATUS");
  std::exit(status == nullptr ? 0 : std::atoi(status));
}
TEST(Early, Fails) { ADD_FAILURE() << "the case after the one that ends the process"; }
// The same, past every exit hook.
TEST(Early, UnderscoreExits) {
  const char* status = std::getenv("PLANTED_EXIT_STATUS");
  _exit(status == nullptr ? 0 : std::atoi(status));
}
// The process replaced by a program that exits 0.
TEST(Early, Execs) {
  execl("/bin/sh", "sh", "-c", "exit 0", static_cast<char*>(nullptr));
  FAIL() << "exec failed";
}

TEST(Skips, First) { GTEST_SKIP() << "planted skip"; }
TEST(Skips, Second) { GTEST_SKIP() << "planted skip"; }

// Skips, then the process fails after the last result, as a static destructor or a thread
// left running would make it.
TEST(SkipThenCrash, Case) {
  std::atexit([] { std::_Exit(3); });
  GTEST_SKIP() << "planted skip before a failing exit";
}

// Hangs until a time limit stops it; the hang guard's bound ends it otherwise, with a message
// the checks look for.
TEST(Hang, Case) {
  const auto deadline = std::chrono::steady_clock::now() + hang_guard::kHangGuard;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  FAIL() << "no time limit stopped this hung case";
}

// Spins on a local volatile, far past any limit (minutes): no call that ThreadSanitizer's
// runtime intercepts, so only a time limit whose handler does not wait for one stops it.
TEST(Hang, Spins) {
  volatile uint64_t turns = 0;
  while (turns < (uint64_t{1} << 38)) turns = turns + 1;
  FAIL() << "no time limit stopped this spinning case";
}

// A SIGALRM of a timer of the code under test, whose value points at its own data.
TEST(ForeignTimer, Fires) {
  static char own_data[1024];
  struct sigevent event = {};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = SIGALRM;
  event.sigev_value.sival_ptr = own_data;
  timer_t timer;
  ASSERT_EQ(timer_create(CLOCK_MONOTONIC, &event, &timer), 0);
  struct itimerspec when = {};
  when.it_value.tv_nsec = 10 * 1000 * 1000;
  ASSERT_EQ(timer_settime(timer, 0, &when, nullptr), 0);
  std::this_thread::sleep_for(hang_guard::kHangGuard);
  FAIL() << "the timer's signal did not end the run";
}

// Lets go of the run's output, so that only the process's end is seen, not the pipe's, and
// writes this process's pid to PLANTED_PID_FILE.
void LetGoAndTellPid() {
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  dup2(null, STDERR_FILENO);
  const char* pid_file = std::getenv("PLANTED_PID_FILE");
  if (pid_file != nullptr) std::ofstream(pid_file) << getpid() << "\n";
}

// Sleeps far longer than any check waits: only the main()'s way out ends the process.
[[noreturn]] void SleepLong() {
  const struct timespec pause = {600, 0};
  nanosleep(&pause, nullptr);
  _exit(0);
}

// Starts a child that lets go of the run's output, tells its pid and sleeps; waits for the pid.
void StartSleepingChild() {
  const pid_t child = fork();
  if (child == 0) {
    LetGoAndTellPid();
    SleepLong();
  }
  ASSERT_GT(child, 0);
  const char* pid_file = std::getenv("PLANTED_PID_FILE");
  if (pid_file == nullptr) return;
  hang_guard::AwaitTrue([pid_file] { return access(pid_file, F_OK) == 0; },
                        "the child's pid file");
}

TEST(Orphan, LeftByAPassingCase) { StartSleepingChild(); }

TEST(Orphan, ChildOfAHungCase) {
  StartSleepingChild();
  std::this_thread::sleep_for(hang_guard::kHangGuard);
  FAIL() << "no time limit stopped this hung case";
}

// The child that a death test waits for hangs.
TEST(OrphanDeathTest, ChildHangs) {
  EXPECT_EXIT(
      {
        LetGoAndTellPid();
        SleepLong();
      },
      testing::ExitedWithCode(0), "");
}

// A thread the case leaves running reports a failure once the run has returned: the exit
// hook below, registered after the main()'s, lets it go only then and waits for it.
TEST(LateFailure, FromAThread) {
  static std::atomic<bool> released{false};
  static std::thread* reporter = new std::thread([] {
    while (!released.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ADD_FAILURE() << "planted failure after the run";
  });
  std::atexit([] {
    released.store(true);
    reporter->join();
  });
  SUCCEED();
}

}  // namespace
