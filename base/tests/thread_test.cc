/*
 * Exercises the thread class from naming and stack sizes through start, join and destruction to
 * the process-wide guards. Most tests run a small subclass whose Run records what it sees on the
 * new thread, and read those fields after Join, which orders the writes before the reads. Where a
 * thread must be observed while alive or cannot be joined through its object, atomics polled by
 * the hang guard take the place of Join. Misuse and the guards end the process, so those cases run
 * as death tests in a child.
 */
#include "base/thread/thread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include <android/log_testing.h>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/hang_guard.h"

namespace {

// Asks the kernel directly, which gives the tests a value to compare with the id the thread
// library puts in names and records.
pid_t KernelId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Copies out what the running thread can see of itself. The plain fields are written on the new
// thread without a lock, so read them only after Join.
class RecordingThread : public Thread {
 public:
  RecordingThread(const ThreadOptions& options, const std::string& prefix)
      : Thread(options, prefix) {}

  std::string name;
  char pthread_name[32] = {};
  pid_t kernel_id = 0;
  LiveThread* record = nullptr;

 protected:
  void Run() override {
    record = LiveThread::Current();
    name = record != nullptr ? record->name() : "";
    kernel_id = KernelId();
    pthread_getname_np(pthread_self(), pthread_name, sizeof(pthread_name));
    // Set last, so a thread that sees it true also sees the fields written above.
    finished = true;
  }

 public:
  // Atomic because it is polled while the thread may still be running, where no Join orders the
  // accesses.
  std::atomic<bool> finished{false};
};

ThreadOptions Joinable() {
  ThreadOptions options;
  options.set_joinable(true);
  return options;
}

TEST(ThreadTest, NamesFromPrefixAndKernelId) {
  RecordingThread thread(Joinable(), "worker");
  thread.Start();
  thread.Join();
  EXPECT_EQ(thread.name, "worker/" + std::to_string(thread.kernel_id));
  // Linux limits a thread name to 16 bytes with the terminating null, so the pthread name keeps
  // just the first 15 characters of the full one.
  EXPECT_EQ(std::string(thread.pthread_name), thread.name.substr(0, 15));
}

TEST(ThreadTest, EmptyPrefixIsUnnamed) {
  RecordingThread thread(Joinable(), "");
  thread.Start();
  thread.Join();
  EXPECT_EQ(thread.name, "unnamed/" + std::to_string(thread.kernel_id));
}

TEST(ThreadTest, LongNameIsCutForPthread) {
  RecordingThread thread(Joinable(), "a_rather_long_prefix");
  thread.Start();
  thread.Join();
  // The prefix alone has more than 15 characters, so the slash and the kernel id are lost from the
  // pthread name.
  EXPECT_EQ(std::string(thread.pthread_name), "a_rather_long_p");
}

// Digits, hyphens and underscores are accepted after a leading letter, and an empty prefix passes.
// A leading digit, a space or a slash is refused; the slash is what separates prefix from id in
// the full name.
TEST(ThreadTest, PrefixRule) {
  EXPECT_TRUE(Thread::IsValidThreadNamePrefix("worker-1_x"));
  EXPECT_TRUE(Thread::IsValidThreadNamePrefix(""));
  EXPECT_FALSE(Thread::IsValidThreadNamePrefix("1worker"));
  EXPECT_FALSE(Thread::IsValidThreadNamePrefix("has space"));
  EXPECT_FALSE(Thread::IsValidThreadNamePrefix("slash/"));
}

TEST(ThreadTest, BadPrefixInConstructorOnlyLogs) {
  ::testing::internal::CaptureStderr();
  // Construction goes on after logging, whereas SetNamePrefix dies on a bad prefix, as the misuse
  // test shows. The capture has to begin before this line because the constructor itself writes
  // the message.
  RecordingThread thread(Joinable(), "9lives");
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::HasSubstr("Thread name prefix \"9lives\" contains a disallowed character"));
}

TEST(ThreadTest, StackAndGuardSizes) {
  ThreadOptions options;
  // Zero selects the default size, not an empty stack.
  options.set_stack_size(0);
  EXPECT_EQ(Thread::EffectiveStackSize(options), 1998848u);
  options.set_stack_size(4096);
  const size_t small = Thread::EffectiveStackSize(options);
  // The 4096 bytes asked for are raised to at least 8192 and to the system's minimum, and the
  // result is a whole number of pages.
  EXPECT_GE(small, 8192u);
  EXPECT_GE(small, static_cast<size_t>(sysconf(_SC_THREAD_STACK_MIN)));
  EXPECT_EQ(small % static_cast<size_t>(sysconf(_SC_PAGESIZE)), 0u);
  options.set_guard_size(0);
  EXPECT_EQ(Thread::EffectiveGuardSize(options), 16384u);
  // A small stack really starts.
  RecordingThread thread(options, "small");
  // The options so far are not joinable, and Join requires that, so the thread that is really
  // started gets a joinable copy.
  ThreadOptions joinable = options;
  joinable.set_joinable(true);
  RecordingThread started(joinable, "small");
  started.Start();
  started.Join();
  // The id starts at 0 and is set only in Run, so another value proves that Run was reached on the
  // small stack.
  EXPECT_NE(started.kernel_id, 0);
}

TEST(ThreadTest, LiveThreadRecordsAreWalkableAndGoAway) {
  std::atomic<bool> release{false};
  std::atomic<pid_t> worker_id{0};
  struct Waiting : Thread {
    Waiting(std::atomic<bool>* release, std::atomic<pid_t>* id)
        : Thread(Joinable(), "walked"), release(release), id(id) {}
    void Run() override {
      *id = KernelId();
      // Keeps the thread, and so its record, alive while the test walks the list.
      hang_guard::AwaitTrue([&] { return release->load(); }, R"(*release)");
    }
    std::atomic<bool>* release;
    std::atomic<pid_t>* id;
  } thread(&release, &worker_id);
  thread.Start();
  // A nonzero id means Run has begun; before that the walk would have no id to look for.
  hang_guard::AwaitTrue([&] { return worker_id != 0; }, R"(worker_id != 0)");
  bool seen = false;
  bool seen_main = false;
  LiveThread::ForEach(true, [&](LiveThread* record) {
    if (record->kernel_thread_id() == worker_id) seen = record->name_prefix() == "walked";
    if (record->name_prefix() == "main") seen_main = true;
  });
  EXPECT_TRUE(seen);
  EXPECT_TRUE(seen_main);
  release = true;
  thread.Join();
  // Reset, because the first walk left it true and the second must show that the record is gone
  // after Join.
  seen = false;
  LiveThread::ForEach(true, [&](LiveThread* record) {
    if (record->kernel_thread_id() == worker_id) seen = true;
  });
  EXPECT_FALSE(seen);
}

TEST(ThreadTest, ClosureThreadRunsItsClosure) {
  std::atomic<int> runs{0};
  // The unary plus turns the captureless lambda into a plain function pointer, the form
  // NewCallback is given here.
  ClosureThread thread(Joinable(), "closure", NewCallback(+[](std::atomic<int>* r) { ++*r; }, &runs));
  thread.Start();
  thread.Join();
  EXPECT_EQ(runs.load(), 1);
}

TEST(ThreadTest, ClosureThreadNeverStartedDeletesClosure) {
  int runs = 0;
  { ClosureThread thread(Joinable(), "unstarted", NewCallback(+[](int* r) { ++*r; }, &runs)); }
  EXPECT_EQ(runs, 0);  // and no leak under the sanitizer build
}

TEST(ThreadTest, UnjoinedJoinableThreadLogsLeak) {
  RecordingThread* thread = new RecordingThread(Joinable(), "leaky");
  thread->Start();
  // Join would mark the thread as joined and defeat the test, so completion of Run is awaited
  // through the flag.
  hang_guard::AwaitTrue([&] { return thread->finished.load(); }, R"(thread->finished)");
  // Saved before the delete, since the object is gone when the pthread is joined below.
  const pthread_t id = thread->pthread_id();
  ::testing::internal::CaptureStderr();
  delete thread;
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::HasSubstr("Joinable thread was not joined.  This will likely leak "
                                   "resources associated with the thread."));
  // Deleting the object left the pthread itself unjoined; joining it here releases its resources,
  // so the test leaks nothing.
  pthread_join(id, nullptr);
}

TEST(ThreadTest, LeavingRunThroughPthreadExitDumpsStackAndMemoryMap) {
  struct Exiting : Thread {
    Exiting() : Thread(Joinable(), "exiting") {}
    // pthread_exit never returns, so Run does not come back to its caller in the normal way.
    void Run() override { pthread_exit(nullptr); }
  } thread;
  platform_testing::ClearLogRecords();
  ::testing::internal::CaptureStderr();
  thread.Start();
  thread.Join();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, ::testing::HasSubstr("    @ "));
  EXPECT_THAT(err, ::testing::HasSubstr("--- Memory map: ---"));
  bool logged_at_site = false;
  for (const auto& record : platform_testing::LogRecordsWithTag("native")) {
    // rfind with position 0 can match only at the start of the text, so this is a prefix test.
    if (record.priority == 6 && record.text.rfind("thread:1193 ", 0) == 0) logged_at_site = true;
  }
  EXPECT_TRUE(logged_at_site);
}

TEST(ThreadTest, NiceIncrementIsApplied) {
  ThreadOptions options = Joinable();
  // A positive increment lowers the priority, which Linux permits without special privileges.
  options.set_nice_increment(1);
  RecordingThread thread(options, "nicer");
  platform_testing::ClearLogRecords();
  thread.Start();
  thread.Join();
  EXPECT_THAT(platform_testing::LoggedText("native"),
              ::testing::HasSubstr("Changed the nice priority level by 1"));
}

// The expected texts are regular expressions, hence the escaped parentheses and asterisks. Each
// block runs in a child process, so its death leaves this one running.
TEST(ThreadDeathTest, MisuseIsFatal) {
  EXPECT_DEATH(
      {
        RecordingThread thread(Joinable(), "twice");
        thread.Start();
        thread.Start();
      },
      "Check failed: !created_ Thread is not restartable! Do not call Start\\(\\) more than once.");
  EXPECT_DEATH(
      {
        RecordingThread thread(Joinable(), "unstarted");
        thread.Join();
      },
      "Check failed: created_ Thread was not started before attempting to join");
  // This thread is not started either, yet the joinable check is the one expected, so Join must
  // test the option before it tests created_.
  EXPECT_DEATH(
      {
        RecordingThread thread(ThreadOptions(), "detached");
        thread.Join();
      },
      "Check failed: options_.joinable\\(\\)");
  EXPECT_DEATH(
      {
        RecordingThread thread(Joinable(), "ok");
        thread.SetNamePrefix("0bad");
      },
      "Check failed: IsValidThreadNamePrefix\\(name_prefix\\) Thread name prefix \"0bad\" "
      "contains a disallowed character.");
  // "later" is a valid prefix, so only the call's place after Start can be what fails.
  EXPECT_DEATH(
      {
        RecordingThread thread(Joinable(), "ok");
        thread.Start();
        thread.SetNamePrefix("later");
      },
      "Only call SetNamePrefix\\(\\) \\*before\\* Start!");
}

// The exit-hang guard, with its waits in milliseconds. The process's atexit handlers run
// in reverse order: the blocking one was registered first, so it runs after the guard's.
void BlockForever() {
  while (true) pause();
}

// Shortens the guard's waits and arranges an exit that hangs. Call it only in a death test's
// child: the settings and the atexit handler affect the whole process.
void StartAThreadWithFastGuard(int kill_after_ms) {
  ThreadRuntimeSettings* settings = MutableThreadRuntimeSettings();
  settings->start_liveness_checker = false;
  settings->exit_poll_ms = 1;
  settings->exit_abort_after_ms = 5;
  settings->exit_kill_after_ms = kill_after_ms;
  settings->exit_backstop_ms = 5000;
  // Must come before Start, during which the guard registers its own handler. Registered the other
  // way round, this one would run first and block before the guard's handler was reached.
  atexit(&BlockForever);
  RecordingThread thread(Joinable(), "guarded");
  thread.Start();
  thread.Join();
}

// The abort is due after 5 ms and the forced exit only after 5000, so the signal is what ends the
// child.
TEST(ExitHangGuardDeathTest, HangingExitGetsSigabrt) {
  EXPECT_EXIT(
      {
        // SIGABRT ends the process at once; the later _exit only when it does not.
        StartAThreadWithFastGuard(5000);
        exit(0);
      },
      ::testing::KilledBySignal(SIGABRT), "exit\\(\\) hanging: killing process with SIGABRT");
}

// With SIGABRT ignored the abort has no effect, and the guard falls through to _exit with status
// 2.
TEST(ExitHangGuardDeathTest, IgnoredSigabrtEndsWithStatusTwo) {
  EXPECT_EXIT(
      {
        signal(SIGABRT, SIG_IGN);
        StartAThreadWithFastGuard(5);
        exit(0);
      },
      ::testing::ExitedWithCode(2), "exit\\(\\) hanging: exiting process with _exit\\(\\)");
}

// A registered thread that ends without unregistering (a raw exit of the kernel thread)
// is found dead by the liveness checker.
TEST(LivenessCheckerDeathTest, VanishedThreadAbortsTheProcess) {
  // At one tick per millisecond and a check every second tick, the dead thread is looked for about
  // every 2 ms. The exit guard is off, leaving the liveness checker as the one under test.
  EXPECT_DEATH(
      {
        ThreadRuntimeSettings* settings = MutableThreadRuntimeSettings();
        settings->start_exit_hang_guard = false;
        settings->liveness_tick_ms = 1;
        settings->liveness_check_every_ticks = 2;
        settings->liveness_abort_delay_ms = 1;
        struct Vanishing : Thread {
          Vanishing() : Thread(ThreadOptions(), "vanishing") {}
          // The raw exit system call ends only the calling kernel thread, not the process, and
          // skips all code that would follow Run.
          void Run() override { syscall(SYS_exit, 0); }
        };
        (new Vanishing)->Start();
        while (true) pause();
      },
      "Thread pthread_t=0x[0-9a-f]+ gettid=[0-9]+ is dead");
}

}  // namespace
