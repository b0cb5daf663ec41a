/*
 * Exercises a thread pool, the futures that report its tasks' results, and the thread class's join
 * result, with thread creation and joining routed through a fake platform that can fail on demand
 * and counts its calls. Tasks carry pointers to flags and notifications in the test body, which is
 * how a test steers a running task and sees what became of it. Several tests put the pool in an
 * inner scope because its destructor joins the workers, deletes queued tasks and releases their
 * futures; the checks after the scope depend on that work being over.
 */
#include <errno.h>

#include <android/log_testing.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "absl/synchronization/notification.h"
#include "base/logging.h"
#include "speech/common/status.h"
#include "speech/core/thread.h"
#include "speech/core/thread_pool.h"
#include "testing/hang_guard.h"

namespace trovi {
namespace {

using ::testing::HasSubstr;

// The future's status, waited for under a hang guard. Future has no timed wait, so a helper
// thread waits; when the future is not ready within the guard the test fails naming `what`.
Status GuardedWait(Future* future, const std::string& what) {
  // Carries the status from the helper thread to this one; it is captured by reference, so the
  // helper must be joined before this function returns.
  std::promise<Status> answered;
  std::future<Status> answer = answered.get_future();
  std::thread waiter([&] { answered.set_value(future->Wait()); });
  hang_guard::AwaitReady(answer, what);
  // Joined only after the guard: joining first would block without limit on a future that is not
  // set, and the failure would not name `what`.
  waiter.join();
  return answer.get();
}

// Returns a fixed status; optionally signals when it starts and blocks until released.
class StatusTask : public Runnable {
 public:
  // The pointers are borrowed and each may be null; those given must stay valid until the task has
  // run or been deleted.
  explicit StatusTask(Status result, std::atomic<int>* runs = nullptr,
                      absl::Notification* started = nullptr,
                      absl::Notification* release = nullptr, bool* destroyed = nullptr,
                      bool* saw_interrupt = nullptr)
      : result_(result),
        runs_(runs),
        started_(started),
        release_(release),
        destroyed_(destroyed),
        saw_interrupt_(saw_interrupt) {}
  // Lets a test see that the pool deleted a task, including one that did not run.
  ~StatusTask() override {
    if (destroyed_ != nullptr) *destroyed_ = true;
  }
  Status Run() override {
    // The order matters: `started` is signalled before blocking, so the test can act while this
    // task occupies its worker, and the interrupt flag is read after the release, so an interrupt
    // sent in between is seen.
    if (started_ != nullptr) started_->Notify();
    if (release_ != nullptr) release_->WaitForNotification();
    if (saw_interrupt_ != nullptr) *saw_interrupt_ = interrupted();
    if (runs_ != nullptr) ++*runs_;
    return result_;
  }

 private:
  Status result_;
  std::atomic<int>* runs_;
  absl::Notification* started_;
  absl::Notification* release_;
  bool* destroyed_;
  bool* saw_interrupt_;
};

// POSIX threads with injectable failures; counts the calls.
class FakePlatform : public ThreadPlatform {
 public:
  int Create(pthread_t* thread, void* (*body)(void*), void* argument) override {
    // Counted before the injected error is checked, so a failed attempt counts as well.
    ++creates;
    if (create_error != 0) return create_error;
    return ThreadPlatform::Posix()->Create(thread, body, argument);
  }
  int Join(pthread_t thread) override {
    ++joins;
    // The real join runs even when an error is injected, so the thread has ended and only the
    // reported result is false.
    const int real = ThreadPlatform::Posix()->Join(thread);
    return join_error != 0 ? join_error : real;
  }
  // Zero means no failure is injected.
  int create_error = 0;
  int join_error = 0;
  // Atomic, so that a count raised on one thread can be read on another.
  std::atomic<int> creates{0};
  std::atomic<int> joins{0};
};

class ThreadPoolTest : public ::testing::Test {
 protected:
  // Tests that count log records must not see those left by an earlier test.
  void SetUp() override { platform_testing::ClearLogRecords(); }
  // A fixture member outlives the pools in the test bodies, which keep using it until their
  // destructors finish.
  FakePlatform platform_;
};

TEST_F(ThreadPoolTest, ZeroWorkersStartsAndKeepsTasksQueued) {
  // Declared outside the pool's scope because the pool's destructor still sets it.
  Future future;
  {
    ThreadPool pool(0, true, &platform_);
    EXPECT_EQ(pool.Start().code(), SUCCESS);
    EXPECT_EQ(pool.worker_count(), 0);
    EXPECT_EQ(pool.ScheduleWithFuture(new StatusTask(Status()), &future).code(), SUCCESS);
    EXPECT_EQ(pool.worker_count(), 0);
  }
  // Deleted unrun by the destructor; the waiter is released with the shutdown code.
  EXPECT_EQ(GuardedWait(&future, "the unrun task's future").code(), THREADPOOL_ALREADY_SHUTDOWN);
  EXPECT_EQ(platform_.creates, 0);
}

// Tasks submitted early are held without a thread being created; once started, each future
// receives its own task's code, and the message where there is one.
TEST_F(ThreadPoolTest, SubmitBeforeStartRunsAfterStart) {
  ThreadPool pool(2, true, &platform_);
  Future first, second;
  std::atomic<int> runs{0};
  ASSERT_EQ(pool.ScheduleWithFuture(new StatusTask(Status(INVALID_PARAMETER, "x"), &runs),
                                    &first).code(), SUCCESS);
  ASSERT_EQ(pool.ScheduleWithFuture(new StatusTask(Status(4), &runs), &second).code(), SUCCESS);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(platform_.creates, 0);
  ASSERT_EQ(pool.Start().code(), SUCCESS);
  const Status a = GuardedWait(&first, "the first task's future");
  EXPECT_EQ(a.code(), INVALID_PARAMETER);
  // Stops the test before the next line dereferences a null message.
  ASSERT_NE(a.message(), nullptr);
  EXPECT_EQ(a.message()->text, "x");
  EXPECT_EQ(GuardedWait(&second, "the second task's future").code(), 4);
  EXPECT_EQ(GuardedWait(&second, "the second future again").code(), 4);  // ready stays set
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(pool.worker_count(), 2);  // pre-made workers never grow the pool
}

TEST_F(ThreadPoolTest, NullFutureRunsTheTask) {
  ThreadPool pool(1, true, &platform_);
  ASSERT_EQ(pool.Start().code(), SUCCESS);
  absl::Notification ran;
  // With no future to wait on, the task's start notification is the only sign that it ran.
  ASSERT_EQ(pool.ScheduleWithFuture(new StatusTask(Status(-1), nullptr, &ran), nullptr).code(),
            SUCCESS);
  hang_guard::AwaitTrue([&] { return ran.HasBeenNotified(); }, "the task to run");
}

TEST_F(ThreadPoolTest, GrowsOneWorkerPerSubmissionUpToTheMaximum) {
  ThreadPool pool(2, false, &platform_);
  std::atomic<int> runs{0};
  Future futures[3];
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(pool.ScheduleWithFuture(new StatusTask(Status(), &runs), &futures[i]).code(),
              SUCCESS);
    // Expected counts for the three submissions are 1, 2 and 2: the third finds the pool at its
    // maximum of two.
    EXPECT_EQ(pool.worker_count(), i < 2 ? i + 1 : 2);
  }
  ASSERT_EQ(pool.Start().code(), SUCCESS);
  for (auto& future : futures) {
    EXPECT_EQ(GuardedWait(&future, "each task's future").code(), SUCCESS);
  }
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(platform_.creates, 2);
}

// The only worker is held inside the first task, so the second is certain to be still queued when
// the interrupt comes.
TEST_F(ThreadPoolTest, InterruptStopsAndDestructorDeletesQueuedTasks) {
  absl::Notification started, release;
  bool running_saw_interrupt = false;
  bool queued_destroyed = false;
  std::atomic<int> runs{0};
  Future running, queued;
  {
    ThreadPool pool(1, true, &platform_);
    ASSERT_EQ(pool.Start().code(), SUCCESS);
    ASSERT_EQ(pool.ScheduleWithFuture(new StatusTask(Status(), &runs, &started, &release,
                                                     nullptr, &running_saw_interrupt),
                                      &running).code(), SUCCESS);
    // Without this wait the interrupt could arrive while the first task was still queued, and it
    // would be deleted instead of finishing.
    hang_guard::AwaitTrue([&] { return started.HasBeenNotified(); }, "the running task to start");
    ASSERT_EQ(pool.ScheduleWithFuture(
                  new StatusTask(Status(), &runs, nullptr, nullptr, &queued_destroyed), &queued)
                  .code(), SUCCESS);
    EXPECT_EQ(pool.Interrupt().code(), SUCCESS);
    const Status again = pool.Interrupt();
    EXPECT_EQ(again.code(), THREADPOOL_ALREADY_SHUTDOWN);
    ASSERT_NE(again.message(), nullptr) << "built from the code alone";
    EXPECT_EQ(again.message()->text, "");
    bool refused_destroyed = false;
    Future untouched;
    // A refused task is deleted before the call returns, so its flag can be checked at once.
    const Status refused = pool.ScheduleWithFuture(
        new StatusTask(Status(), &runs, nullptr, nullptr, &refused_destroyed), &untouched);
    EXPECT_EQ(refused.code(), THREADPOOL_SCHEDULE_FAILED);
    EXPECT_TRUE(refused_destroyed);
    // Released after the interrupt, so that the task observes it, and before the scope ends, since
    // the destructor joins the worker and would otherwise wait forever.
    release.Notify();
    // A running task finishes.
    EXPECT_EQ(GuardedWait(&running, "the running task's future").code(), SUCCESS);
  }
  EXPECT_TRUE(running_saw_interrupt);
  EXPECT_TRUE(queued_destroyed);
  EXPECT_EQ(GuardedWait(&queued, "the queued task's future").code(), THREADPOOL_ALREADY_SHUTDOWN);
  // Three tasks share this counter; the queued and the refused one leave it alone.
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(platform_.joins, 1);
  EXPECT_TRUE(platform_testing::LogRecords().empty());
}

TEST_F(ThreadPoolTest, TwoWaitersAreBothReleased) {
  Future future;
  Status seen[2];
  std::atomic<int> released{0};
  std::thread a([&] {
    seen[0] = future.Wait();
    ++released;
  });
  std::thread b([&] {
    seen[1] = future.Wait();
    ++released;
  });
  // This may run before or after either thread reaches Wait; both orders must release both
  // waiters.
  future.Set(Status(INTERRUPTED, "stop"));
  // Waiting under the guard before joining turns a missed wake-up into a failure instead of a
  // hang. The joins then make the plain `seen` array readable here.
  hang_guard::AwaitTrue([&] { return released.load() == 2; }, "both waiters to be released");
  a.join();
  b.join();
  EXPECT_EQ(seen[0].code(), INTERRUPTED);
  EXPECT_EQ(seen[1].code(), INTERRUPTED);
  future.Set(Status(7));  // a later Set replaces the status
  EXPECT_EQ(GuardedWait(&future, "the future set again").code(), 7);
}

TEST_F(ThreadPoolTest, CreateFailureIsLoggedAndNeverJoined) {
  platform_.create_error = EAGAIN;
  const std::string text = ::base_logging::StrError(EAGAIN);
  {
    ThreadPool pool(2, true, &platform_);
    const Status status = pool.Start();
    EXPECT_EQ(status.code(), CREATE_THREAD_FAILED);
    ASSERT_NE(status.message(), nullptr);
    EXPECT_EQ(status.message()->text, text);
    EXPECT_EQ(platform_.creates, 1) << "the first failure ends Start";
  }
  // A thread that was not created has no valid handle to join, so the destructor must skip it.
  EXPECT_EQ(platform_.joins, 0);
  const auto records = platform_testing::LogRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "thread:40 Thread create failed: " + text + "\n\n");
}

// The submission reports the failed thread, yet the task is kept and the worker still counts; the
// destructor later deletes the task and releases its future.
TEST_F(ThreadPoolTest, GrowthStartFailureKeepsTheTaskQueued) {
  Future future;
  {
    ThreadPool pool(2, false, &platform_);
    ASSERT_EQ(pool.Start().code(), SUCCESS);
    platform_.create_error = EAGAIN;
    EXPECT_EQ(pool.ScheduleWithFuture(new StatusTask(Status()), &future).code(),
              CREATE_THREAD_FAILED);
    EXPECT_EQ(pool.worker_count(), 1);
  }
  EXPECT_EQ(GuardedWait(&future, "the unrun task's future").code(), THREADPOOL_ALREADY_SHUTDOWN);
  EXPECT_EQ(platform_.joins, 0);
}

TEST_F(ThreadPoolTest, JoinFailureOfAWorkerIsLoggedByThePool) {
  platform_.join_error = ESRCH;
  {
    ThreadPool pool(1, true, &platform_);
    ASSERT_EQ(pool.Start().code(), SUCCESS);
    ::testing::internal::CaptureStderr();
  }
  // Read after the scope, because the join, and so the error output, happens in the pool's
  // destructor.
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string text = ::base_logging::StrError(ESRCH);
  EXPECT_THAT(err, HasSubstr("Thread join failed: " + text + "\n"));
  const auto records = platform_testing::LogRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "threadpool:183 Faild to Join thread 0: *** Error status "
                             "trovi::JOIN_THREAD_FAILED: " + text + " ***\n\n");
}

// Supplies an error from Run to compete with an injected join error.
class FailingThread : public Thread {
 public:
  explicit FailingThread(ThreadPlatform* platform) : Thread(platform) {}
  Status Run() override { return Status(STREAM_BROKEN, "broken"); }
};

TEST_F(ThreadPoolTest, ThreadJoinPrefersTheRunError) {
  platform_.join_error = ESRCH;
  FailingThread thread(&platform_);
  ASSERT_EQ(thread.Start().code(), SUCCESS);
  const Status status = thread.Join();
  EXPECT_EQ(status.code(), STREAM_BROKEN);
  EXPECT_EQ(status.message()->text, "broken");

  Thread never(&platform_);
  ::testing::internal::CaptureStderr();
  // Joining a thread that was not started fails without reaching the platform, so the join count
  // below stays at the 1 left by the first thread.
  EXPECT_EQ(never.Join().code(), JOIN_THREAD_FAILED);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(platform_.joins, 1);

  // Clears the injected error, so this join reports success for a plain Thread.
  platform_.join_error = 0;
  Thread plain(&platform_);
  ASSERT_EQ(plain.Start().code(), SUCCESS);
  EXPECT_EQ(plain.Join().code(), SUCCESS);
}

}  // namespace
}  // namespace trovi
