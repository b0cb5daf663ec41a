/*
 * Checks that a pool runs what it is given, in order and on its own workers, and what becomes of
 * closures still queued or delayed at destruction. A gate holds workers inside a closure, which
 * makes a busy worker or a full queue a known state and not a matter of timing. Several tests put
 * the pool in an inner scope, because its destructor finishes the pending work and the results are
 * checked after it. The gate and counters are declared before the pool wherever its destructor may
 * still run closures that use them.
 */
#include "base/thread/threadpool.h"

#include <atomic>
#include <thread>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "absl/time/clock.h"
#include "base/util/functional/to_callback.h"
#include "gtest/gtest.h"
#include "testing/hang_guard.h"

namespace {

// Blocks the workers that run it until released.
class Gate {
 public:
  // Counts the caller in before blocking, so WaitForInside can see it. Await gives up the mutex
  // while it waits, which lets other workers enter and Open take the lock.
  void Enter() {
    absl::MutexLock lock(&mutex_);
    ++inside_;
    mutex_.Await(absl::Condition(&open_));
    --inside_;
  }
  void WaitForInside(int n) {
    absl::MutexLock lock(&mutex_);
    // Condition keeps a pointer to this lambda, so it must be a named local that outlives the
    // Await.
    auto reached = [this, n]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return inside_ >= n; };
    mutex_.Await(absl::Condition(&reached));
  }
  // The gate never closes again, so later callers of Enter pass straight through. No signal is
  // needed: absl::Mutex re-evaluates waiting conditions when the lock is released.
  void Open() {
    absl::MutexLock lock(&mutex_);
    open_ = true;
  }

 private:
  absl::Mutex mutex_;
  bool open_ = false;
  int inside_ = 0;
};

TEST(ThreadPoolTest, RunsEveryClosure) {
  std::atomic<int> runs{0};
  {
    ThreadPool pool(3);
    pool.StartWorkers();
    for (int i = 0; i < 100; ++i) pool.Schedule([&runs] { ++runs; });
  }
  EXPECT_EQ(runs.load(), 100);
}

TEST(ThreadPoolTest, DestructionRunsQueuedClosuresInOrder) {
  std::vector<int> order;
  absl::Mutex mutex;
  Gate gate;
  {
    ThreadPool pool(1);
    pool.StartWorkers();
    pool.Schedule([&gate] { gate.Enter(); });
    // Without this wait the gate closure might itself still be queued, and the count below could
    // be 11 instead of 10.
    gate.WaitForInside(1);
    for (int i = 0; i < 10; ++i) {
      pool.Schedule([&, i] {
        absl::MutexLock lock(&mutex);
        order.push_back(i);
      });
    }
    EXPECT_EQ(pool.queue_count(), 10);
    // Opened before the scope ends; the destructor would otherwise wait for a worker that nobody
    // releases.
    gate.Open();
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(ThreadPoolTest, BoundedQueueRefusesAndBlocksWhileFull) {
  Gate gate;
  ThreadPool pool(2, 1);
  pool.StartWorkers();
  pool.Schedule([&gate] { gate.Enter(); });
  pool.Schedule([&gate] { gate.Enter(); });
  // Both workers are now held and the queue is empty, so the next closure takes its single place
  // and stays there.
  gate.WaitForInside(2);
  pool.Schedule([] {});  // waits in the queue
  EXPECT_FALSE(pool.TrySchedule([] {}));
  std::atomic<bool> scheduled{false};
  std::thread producer([&] {
    pool.Schedule([] {});
    scheduled = true;
  });
  // Gives the producer many chances to run, so a Schedule that did not block would very likely
  // have set the flag by now.
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  EXPECT_FALSE(scheduled.load());
  gate.Open();
  producer.join();
  EXPECT_TRUE(scheduled.load());
}

TEST(ThreadPoolTest, TryScheduleIfIdle) {
  Gate gate;
  ThreadPool pool(1);
  pool.StartWorkers();
  // The worker waits in Get once it started.
  std::atomic<bool> ran{false};
  // Retried because a worker that has just been started may not be idle yet. A refused attempt
  // does not queue its closure, so just one Enter reaches the gate.
  hang_guard::AwaitTrue([&] { return pool.TryScheduleIfIdle([&] { gate.Enter(); }); },
                          R"(pool.TryScheduleIfIdle([&] { gate.Enter(); }))");
  gate.WaitForInside(1);
  EXPECT_FALSE(pool.TryScheduleIfIdle([&ran] { ran = true; }));
  gate.Open();
}

TEST(ThreadPoolTest, CurrentPoolOnWorkers) {
  ThreadPool pool(1);
  pool.StartWorkers();
  absl::Notification done;
  // A plain pointer is enough: the worker writes it before Notify, and the test reads it after
  // seeing the notification.
  ThreadPool* seen = nullptr;
  pool.Schedule([&] {
    seen = ThreadPool::CurrentPool();
    done.Notify();
  });
  hang_guard::AwaitTrue([&] { return done.HasBeenNotified(); }, "the scheduled closure to run");
  EXPECT_EQ(seen, &pool);
  // The test's own thread is no worker, so it has no current pool even while one exists.
  EXPECT_EQ(ThreadPool::CurrentPool(), nullptr);
}

TEST(ThreadPoolTest, AddAfterRunsOnWorkerLater) {
  ThreadPool pool(1);
  pool.StartWorkers();
  absl::Notification done;
  // Taken before the call, so the measured span includes the whole delay and cannot come out
  // shorter than 5 ms by mistake.
  const absl::Time start = absl::Now();
  absl::Time ran_at;
  ThreadPool* ran_on = nullptr;
  pool.AddAfter(5, ToCallback([&] {
    ran_at = absl::Now();
    ran_on = ThreadPool::CurrentPool();
    done.Notify();
  }));
  hang_guard::AwaitTrue([&] { return done.HasBeenNotified(); }, "the scheduled closure to run");
  EXPECT_GE(ran_at - start, absl::Milliseconds(5));
  EXPECT_EQ(ran_on, &pool);
}

TEST(ThreadPoolTest, DestructionFlushesDelayedClosuresToWorkers) {
  std::atomic<int> on_worker{0};
  {
    ThreadPool pool(2);
    pool.StartWorkers();
    for (int i = 0; i < 3; ++i) {
      // The one-minute delay cannot pass in this short scope, so it is destruction that releases
      // the closures. Only those run on a worker are counted; one run by the destroying thread
      // would leave the total below 3.
      pool.AddAfter(60000, ToCallback([&on_worker] {
        if (ThreadPool::CurrentPool() != nullptr) ++on_worker;
      }));
    }
  }
  EXPECT_EQ(on_worker.load(), 3);
}

TEST(ThreadPoolTest, ScheduleAtInThePastRunsSoon) {
  ThreadPool pool(1);
  pool.StartWorkers();
  absl::Notification done;
  pool.ScheduleAt(absl::Now() - absl::Seconds(10), [&done] { done.Notify(); });
  hang_guard::AwaitTrue([&] { return done.HasBeenNotified(); }, "the scheduled closure to run");
}

TEST(ThreadPoolTest, UnstartedPoolDropsItsClosures) {
  int deleted = 0;
  struct Probe {
    explicit Probe(int* d) : d(d) {}
    // Copies share the counter, so the destruction of every copy is counted.
    Probe(const Probe& o) : d(o.d) {}
    ~Probe() { ++*d; }
    int* d;
  };
  {
    ThreadPool pool(2);
    pool.Schedule(NewCallback(+[](Probe) {}, Probe(&deleted)));
    // The temporaries made while scheduling have already been destroyed and counted. Starting from
    // zero leaves only the copy held by the queued closure.
    deleted = 0;
  }
  EXPECT_EQ(deleted, 1);  // the queued one-shot closure was deleted, not leaked
}

TEST(ThreadPoolTest, ConfigurationBeforeStart) {
  ThreadPool pool(2);
  pool.SetNamePrefix("pooled");
  pool.SetStackSize(1 << 20);
  pool.SetNiceIncrement(0);
  EXPECT_EQ(pool.name_prefix(), "pooled");
  EXPECT_EQ(pool.thread_options().stack_size(), 1 << 20);
  EXPECT_TRUE(pool.thread_options().joinable());
  // A pool built without a capacity has an unbounded queue.
  EXPECT_EQ(pool.queue_capacity(), ProducerConsumerQueue::kUnbounded);
  pool.StartWorkers();
  absl::Notification done;
  std::string name;
  pool.Schedule([&] {
    // Read on the worker, which shows that the prefix set on the pool reached the thread it
    // created.
    name = LiveThread::Current()->name_prefix();
    done.Notify();
  });
  hang_guard::AwaitTrue([&] { return done.HasBeenNotified(); }, "the scheduled closure to run");
  EXPECT_EQ(name, "pooled");
}

TEST(ThreadPoolDeathTest, MisuseIsFatal) {
  EXPECT_DEATH(
      {
        ThreadPool pool(1);
        pool.StartWorkers();
        pool.StartWorkers();
      },
      "Check failed: !started_");
  EXPECT_DEATH(
      {
        ThreadPool pool(1);
        pool.StartWorkers();
        pool.SetWatchDogTimeout(5);
      },
      "Check failed: !started_");
  // A negative count is fatal, unlike zero, which the last test shows to mean one worker.
  EXPECT_DEATH({ ThreadPool pool(-1); }, "Check failed: num_threads > 0");
  EXPECT_DEATH({ ThreadPool pool(1, 0); }, "Check failed: queue_capacity > 0");
  // A NewCallback closure is one-shot, while the watchdog takes only a repeatable callback or
  // null.
  EXPECT_DEATH(
      {
        ThreadPool pool(1);
        pool.SetWatchDogClosure(NewCallback(+[] {}));
      },
      "Check failed: callback == NULL \\|\\| callback->IsRepeatable\\(\\)");
}

TEST(ThreadPoolTest, ZeroThreadsMeansOne) {
  std::atomic<int> runs{0};
  {
    ThreadPool pool(0);
    pool.StartWorkers();
    pool.Schedule([&runs] { ++runs; });
  }
  EXPECT_EQ(runs.load(), 1);
}

}  // namespace
