/*
 * Tests timed calls, the default timer executor and AddAfterHelper, mostly by watching what the
 * timer thread does. Record runs there and files each call in a Recorder, whose notification tells
 * the test thread that the expected number has arrived and the lists can be read. Hold blocks the
 * timer thread so that several calls can queue up before one runs. Where real time would make the
 * order uncertain, ManualTimer takes the timer's place and the test runs the stored closures
 * itself.
 */
#include "base/thread/timedcall.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "absl/time/clock.h"
#include "base/thread/add_after_helper.h"
#include "base/thread/thread.h"
#include "base/util/functional/to_callback.h"
#include "gtest/gtest.h"
#include "testing/hang_guard.h"

namespace {

double NowSeconds() { return absl::ToDoubleSeconds(absl::Now() - absl::UnixEpoch()); }

// Shared by the test thread and the timer thread. Set `expected` before queuing the first call:
// Record notifies only when the count equals it, so a value set too late can be passed without a
// notification.
struct Recorder {
  absl::Mutex mutex;
  std::vector<std::string> names;
  std::vector<std::string> threads;
  int expected = 0;
  absl::Notification done;
};

// Record gets a raw pointer to this, so a Call and its Recorder must stay alive until the timed
// call has run.
struct Call {
  Recorder* recorder;
  std::string name;
};

void Record(void* arg) {
  Call* call = static_cast<Call*>(arg);
  LiveThread* self = LiveThread::Current();
  Recorder* recorder = call->recorder;
  bool last;
  {
    absl::MutexLock lock(&recorder->mutex);
    recorder->names.push_back(call->name);
    // A null current thread is filed as "?", which fails the name check instead of following a
    // null pointer.
    recorder->threads.push_back(self != nullptr ? self->name_prefix() : "?");
    // Decided under the lock, so exactly one call sees the count reach `expected`, and Notify,
    // which may be called only once, is not repeated.
    last = static_cast<int>(recorder->names.size()) == recorder->expected;
  }
  // The recorder may be gone once the waiter wakes: nothing touches it after this.
  if (last) recorder->done.Notify();
}

// A timed call that holds the timer thread until the test releases it.
struct Hold {
  absl::Notification entered;
  absl::Notification release;
};

void HoldTimerThread(void* arg) {
  Hold* hold = static_cast<Hold*>(arg);
  hold->entered.Notify();
  hold->release.WaitForNotification();
}

TEST(TimedCallTest, CallsRunInDeadlineOrderOnTimerThread) {
  // The calls are all due, and queued while the timer thread is held: only their
  // deadlines, not how fast this thread queues them, decide the order.
  Hold hold;
  NewTimedCall(1.0, &HoldTimerThread, &hold);
  // Once the hold is entered, the timer thread can't pick up a call queued below until the
  // release.
  hang_guard::AwaitTrue([&] { return hold.entered.HasBeenNotified(); },
                        "the timer thread to enter the holding call");
  Recorder recorder;
  recorder.expected = 3;
  Call late{&recorder, "late"}, early{&recorder, "early"}, same{&recorder, "same"};
  NewTimedCall(3.0, &Record, &late);
  NewTimedCall(2.0, &Record, &early);
  NewTimedCall(3.0, &Record, &same);
  hold.release.Notify();
  hang_guard::AwaitTrue([&] { return recorder.done.HasBeenNotified(); },
                        "every timed call to run");
  // Only the first place is checked: "late" and "same" share the deadline 3.0, and the test leaves
  // the order of equal deadlines open.
  EXPECT_EQ(recorder.names[0], "early");
  EXPECT_EQ(recorder.names.size(), 3u);
  for (const std::string& thread : recorder.threads) EXPECT_EQ(thread, "timedcall");
}

TEST(TimedCallTest, PastDeadlineRunsAtOnce) {
  Recorder recorder;
  recorder.expected = 1;
  Call call{&recorder, "past"};
  NewTimedCall(1.0, &Record, &call);  // 1970
  hang_guard::AwaitTrue([&] { return recorder.done.HasBeenNotified(); },
                        "every timed call to run");
}

TEST(TimedCallDeathTest, DeadlineMustBePositive) {
  EXPECT_DEATH(NewTimedCall(0, &Record, nullptr), "Check failed: deadline_seconds > 0");
}

void WaitForTwoIdleWakeups() {
  // A short idle wait lets the wakeups counted below come within milliseconds.
  SetTimedCallIdleWaitForTesting(absl::Milliseconds(1));
  Recorder recorder;
  recorder.expected = 1;
  Call call{&recorder, "start"};
  NewTimedCall(NowSeconds(), &Record, &call);
  hang_guard::AwaitTrue([&] { return recorder.done.HasBeenNotified(); },
                        "every timed call to run");
  // Read after the start call has reported, so the wakeups that follow happen with no call of this
  // test waiting.
  const int before = TimedCallIdleWakeupsForTesting();
  // Two more wakeups, not one, show that the thread goes back to waiting after it woke with
  // nothing to do.
  hang_guard::AwaitTrue([&] { return TimedCallIdleWakeupsForTesting() >= before + 2; },
                          R"(TimedCallIdleWakeupsForTesting() >= before + 2)");
  fprintf(stderr, "woke idle\n");
  // Leaves without running static destructors or exit handlers while the timer thread is still
  // alive.
  _exit(0);
}

// In a child process of its own, so that no other test's pending calls keep the heap busy.
TEST(TimedCallDeathTest, IdleTimerWakesAndDoesNothing) {
  EXPECT_EXIT(WaitForTwoIdleWakeups(), ::testing::ExitedWithCode(0), "woke idle");
}

TEST(DefaultTimerExecutorTest, RunsClosuresOnTimerThread) {
  thread::Executor* timer = thread::DefaultTimerExecutor();
  EXPECT_EQ(timer, thread::DefaultTimerExecutor());
  absl::Notification done;
  std::string where;
  timer->Schedule([&] {
    where = LiveThread::Current()->name_prefix();
    done.Notify();
  });
  hang_guard::AwaitTrue([&] { return done.HasBeenNotified(); }, "the scheduled closure to run");
  EXPECT_EQ(where, "timedcall");
  EXPECT_FALSE(timer->TryScheduleIfIdle([] {}));
}

// The target of the helper: records every closure it is handed, then runs it.
struct Target {
  absl::Mutex mutex;
  int handed = 0;
  void Take(Closure* closure) {
    {
      absl::MutexLock lock(&mutex);
      ++handed;
    }
    // Run outside the lock, so a closure that leads back to Take would not deadlock.
    closure->Run();
  }
};

TEST(AddAfterHelperTest, HandsOverWhenDue) {
  Target target;
  // A null timer selects the default timer executor. The callback is permanent because the
  // constructor dies on a one-shot one.
  thread::AddAfterHelper helper(nullptr, NewPermanentCallback(&target, &Target::Take));
  absl::Notification ran;
  const absl::Time start = absl::Now();
  helper.ScheduleAddAfter(3, ToCallback([&ran] { ran.Notify(); }));
  hang_guard::AwaitTrue([&] { return ran.HasBeenNotified(); }, "the scheduled closure to run");
  // Only a lower bound: a busy machine may run the closure later than 3 ms.
  EXPECT_GE(absl::Now() - start, absl::Milliseconds(3));
  absl::MutexLock lock(&target.mutex);
  // Take counts before it runs the closure, so the count is already 1 when `ran` is notified.
  EXPECT_EQ(target.handed, 1);
}

// A timer that only records what it was given; the test fires it by hand.
class ManualTimer : public thread::Executor {
 public:
  using Executor::Schedule;
  using Executor::TrySchedule;
  using Executor::TryScheduleIfIdle;
  void Schedule(Closure* closure) override { AddAfter(0, closure); }
  bool TrySchedule(Closure* closure) override {
    AddAfter(0, closure);
    return true;
  }
  bool TryScheduleIfIdle(Closure*) override { return false; }
  void AddAfter(int64_t milliseconds, Closure* closure) override {
    delays.push_back(milliseconds);
    // Stored unowned and unrun, at the same index as its delay. The test has to run each entry
    // once to use up the timer's reference.
    timed.push_back(closure);
  }
  std::vector<int64_t> delays;
  std::vector<Closure*> timed;
};

TEST(AddAfterHelperTest, ShutdownHandsOverAtOnceAndOnlyOnce) {
  Target target;
  ManualTimer timer;
  std::atomic<int> runs{0};
  std::thread::id ran_on;
  {
    thread::AddAfterHelper helper(&timer, NewPermanentCallback(&target, &Target::Take));
    helper.ScheduleAddAfter(1000, ToCallback([&] {
      ++runs;
      ran_on = std::this_thread::get_id();
    }));
    ASSERT_EQ(timer.delays, (std::vector<int64_t>{1000}));
    // Nothing has fired yet, so Shutdown itself runs the closure on this thread, and both results
    // can be checked without waiting.
    helper.Shutdown();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    // After shutdown a one-shot closure is dropped unrun, and nothing is timed.
    helper.ScheduleAddAfter(0, ToCallback([&runs] { runs += 100; }));
    EXPECT_EQ(timer.timed.size(), 1u);
  }
  // The timer fires late: the closure is done, only the last reference goes.
  timer.timed[0]->Run();
  // The helper and its target callback are destroyed by now, so the late firing must not reach
  // OnTimer. A second run would make the count 2, and the dropped closure would add 100.
  EXPECT_EQ(runs.load(), 1);
  absl::MutexLock lock(&target.mutex);
  EXPECT_EQ(target.handed, 1);
}

TEST(AddAfterHelperTest, DueClosureGoesToTargetOnceAndLaterShutdownHasNothingLeft) {
  Target target;
  ManualTimer timer;
  std::atomic<int> runs{0};
  thread::AddAfterHelper helper(&timer, NewPermanentCallback(&target, &Target::Take));
  helper.ScheduleAddAfter(5, ToCallback([&runs] { ++runs; }));
  // Firing by hand goes through OnTimer, which hands the closure over and erases its pending
  // entry, so the Shutdown below finds an empty map.
  timer.timed[0]->Run();
  EXPECT_EQ(runs.load(), 1);
  helper.Shutdown();
  EXPECT_EQ(runs.load(), 1);
}

TEST(AddAfterHelperDeathTest, TargetMustBeRepeatable) {
  Target target;
  EXPECT_DEATH(thread::AddAfterHelper(nullptr, NewCallback(&target, &Target::Take)),
               "is not a repeatable callback");
}

}  // namespace
