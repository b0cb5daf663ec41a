#include "base/thread/thread_dump.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "base/init_zarnex.h"
#include "base/thread_context.h"
#include "gtest/gtest.h"
#include "testing/hang_guard.h"

namespace base_internal {
namespace {

// A registered thread that waits until released, optionally deep in a recursion.
class ParkedThread : public Thread {
 public:
  explicit ParkedThread(int depth) : Thread(Joinable(), "parked"), depth_(depth) {}
  static ThreadOptions Joinable() {
    ThreadOptions options;
    options.set_joinable(true);
    return options;
  }
  void WaitUntilParked() {
    hang_guard::AwaitTrue([&] { return parked_.load(); }, R"(parked_)");
  }
  void Release() { release_ = true; }
  pid_t kernel_id() const { return kernel_id_; }

 protected:
  void Run() override {
    kernel_id_ = LiveThread::Current()->kernel_thread_id();
    ThreadContext::Current()->set_label("parked label");
    Park(depth_);
  }

 private:
  __attribute__((noinline)) void Park(int depth) {
    if (depth > 0) {
      Park(depth - 1);
      __asm__ volatile("" ::: "memory");
      return;
    }
    // The dump signal gets in only while the thread sleeps in ppoll, so it always stops a
    // system call: a point the unwinder knows exactly. Let in anywhere, it could land in a
    // prologue, where ARM's unwind tables (exact at call sites only) end the walk early.
    sigset_t dump_signal;
    sigemptyset(&dump_signal);
    sigaddset(&dump_signal, kStackDumpSignal);
    sigset_t sleeping_mask;
    pthread_sigmask(SIG_BLOCK, &dump_signal, &sleeping_mask);
    sigdelset(&sleeping_mask, kStackDumpSignal);
    parked_ = true;
    const auto deadline = std::chrono::steady_clock::now() + hang_guard::kHangGuard;
    while (!release_.load()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        hang_guard::FailHung("release_", hang_guard::kHangGuard);
      }
      const struct timespec slice = {0, 1000000L};
      ppoll(nullptr, 0, &slice, &sleeping_mask);
    }
  }

  const int depth_;
  std::atomic<bool> parked_{false};
  std::atomic<bool> release_{false};
  std::atomic<pid_t> kernel_id_{0};
};

LiveThread* FindRecord(pid_t kernel_id) {
  LiveThread* found = nullptr;
  LiveThread::ForEach(true, [&](LiveThread* record) {
    if (record->kernel_thread_id() == kernel_id) found = record;
  });
  return found;
}

TEST(ThreadDumpTest, WithoutHandlerEveryRequestFails) {
  ParkedThread thread(0);
  thread.Start();
  thread.WaitUntilParked();
  EXPECT_FALSE(ThreadStackDumpHandlerInstalled());
  ThreadStackSnapshot snapshot;
  EXPECT_FALSE(RequestThreadStackSnapshot(FindRecord(thread.kernel_id()), 1000, true, &snapshot));
  // The dump captures this thread itself and reports the others without a stack.
  int printed_with_stack = 0;
  ThreadDumpOptions options;
  options.printer = [](LiveThread*, const ThreadStackSnapshot* s, void* arg) {
    if (s != nullptr) ++*static_cast<int*>(arg);
  };
  options.printer_arg = &printed_with_stack;
  const int without = DumpThreadStacks(options);
  EXPECT_GE(without, 1);
  EXPECT_GE(printed_with_stack, 1);  // our own
  thread.Release();
  thread.Join();
}

TEST(ThreadDumpTest, OwnSnapshotHasFramesAndNoContext) {
  ThreadStackSnapshot snapshot;
  CaptureThreadStackSnapshot(nullptr, 0, &snapshot);
  EXPECT_GT(snapshot.frame_count, 0);
  EXPECT_FALSE(snapshot.has_context);
  void* addresses[40];
  EXPECT_EQ(ThreadStackSnapshotAddresses(snapshot, addresses, 40), snapshot.frame_count);
  EXPECT_EQ(ThreadStackSnapshotAddresses(snapshot, addresses, 1), 1);
}

void InstallHandler() {
  base_init::SetSignalGroupSwitch(true);
  base_init::FLAGS_signal_groups.Set("stackdump");
  InitThreadStackDumps();
  if (!ThreadStackDumpHandlerInstalled()) {
    fprintf(stderr, "handler not installed\n");
    _exit(1);
  }
}

#define CHILD_CHECK(condition)                                   \
  do {                                                           \
    if (!(condition)) {                                          \
      fprintf(stderr, "failed: %s\n", #condition);               \
      _exit(1);                                                  \
    }                                                            \
  } while (0)

// Longer than the test runner lets a test run: a request given it ends only by an answer
// or by its thread exiting, never by the clock.
constexpr int kNoTimeoutMs = 3600 * 1000;

void RequestFromParkedThread() {
  InstallHandler();
  ParkedThread thread(40);
  thread.Start();
  thread.WaitUntilParked();
  ThreadStackSnapshot snapshot;
  CHILD_CHECK(RequestThreadStackSnapshot(FindRecord(thread.kernel_id()), kNoTimeoutMs, true,
                                         &snapshot));
#if defined(NATIVE_THREAD_SANITIZER)
  // ThreadSanitizer catches every signal and calls the program's handler from its own
  // runtime, whose frames keep no frame-pointer chain: the walk ends there. The interrupted
  // program counter of the context stays exact.
  constexpr bool kWalkCrossesTheSignalFrame = false;
#else
  constexpr bool kWalkCrossesTheSignalFrame = true;
#endif
  CHILD_CHECK(snapshot.frame_count > 0);
  CHILD_CHECK(!kWalkCrossesTheSignalFrame || snapshot.frame_count == kSnapshotFrames);
  CHILD_CHECK(snapshot.has_context);
  CHILD_CHECK(std::string(snapshot.label) == "parked label");
  void* addresses[kSnapshotFrames + 1];
  const int count = ThreadStackSnapshotAddresses(snapshot, addresses, kSnapshotFrames + 1);
  CHILD_CHECK(count == snapshot.frame_count + 1);
  CHILD_CHECK(addresses[0] != snapshot.frames[0]);  // the interrupted program counter first
  thread.Release();
  thread.Join();
  fprintf(stderr, "snapshot ok\n");
  _exit(0);
}

TEST(ThreadDumpDeathTest, SnapshotOfAnotherThreadThroughTheSignal) {
  EXPECT_EXIT(RequestFromParkedThread(), ::testing::ExitedWithCode(0), "snapshot ok");
}

void RequestFromExitingThread() {
  InstallHandler();
  // A thread that blocks the dump signal never answers; once it exits the wait ends early.
  // It exits only once the request's signal is pending, so the request is under way (and
  // done with the record, which goes with the thread) before the thread leaves.
  struct Blocking : Thread {
    Blocking() : Thread(ParkedThread::Joinable(), "blocking") {}
    void Run() override {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, kStackDumpSignal);
      pthread_sigmask(SIG_BLOCK, &set, nullptr);
      record = LiveThread::Current();
      hang_guard::AwaitTrue(
          [] {
            sigset_t pending;
            sigpending(&pending);
            return sigismember(&pending, kStackDumpSignal) == 1;
          },
          "the stack-dump request's signal to be pending");
    }
    std::atomic<LiveThread*> record{nullptr};
  } thread;
  thread.Start();
  hang_guard::AwaitTrue([&] { return thread.record != nullptr; }, R"(thread.record != nullptr)");
  ThreadStackSnapshot snapshot;
  // Asked directly: a dump walk would pin the record, and a pinned thread cannot finish
  // leaving. Without the early end this would wait out the timeout.
  const bool answered = RequestThreadStackSnapshot(thread.record, kNoTimeoutMs, true, &snapshot);
  thread.Join();
  CHILD_CHECK(!answered);
  fprintf(stderr, "early end ok\n");
  _exit(0);
}

TEST(ThreadDumpDeathTest, ExitingTargetEndsTheWaitEarly) {
  EXPECT_EXIT(RequestFromExitingThread(), ::testing::ExitedWithCode(0), "early end ok");
}

TEST(StderrThreadStackWriterTest, WritesToStandardError) {
  StderrThreadStackWriter writer;
  ::testing::internal::CaptureStderr();
  writer.Write("hello\n", 6);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "hello\n");
}

}  // namespace
}  // namespace base_internal

#undef CHILD_CHECK
