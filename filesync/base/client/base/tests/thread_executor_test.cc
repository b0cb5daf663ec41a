#include "filesync/base/client/base/thread_executor.h"

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "filesync/base/client/base/fake_clock.h"
#include "filesync/base/client/base/testing/event_log.h"
#include "filesync/base/client/base/testing/recording_trace_recorder.h"
#include "filesync/base/client/base/tracing.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/hang_guard.h"

namespace vasko {
namespace {

using ::testing::ElementsAre;

class ThreadExecutorTest : public ::testing::Test {
 protected:
  // Posts a task that blocks the worker until the returned gate opens, and waits until
  // the worker is inside it, so later posts land in one batch.
  std::shared_ptr<Gate> BlockWorker(ThreadExecutor* executor) {
    auto gate = std::make_shared<Gate>();
    auto entered = std::make_shared<std::promise<void>>();
    auto entered_future = entered->get_future();
    executor->PostTask(VASKO_TRACE_SITE("Block"), [gate, entered] {
      entered->set_value();
      gate->Wait();
    });
    hang_guard::AwaitReady(entered_future, "entered_future");
    return gate;
  }

  // Waits until `executor`, whose worker is blocked, has been told to stop: from then on a
  // posted task is dropped at once. (Probes posted before that wait in the queue and run
  // later, doing nothing.)
  static void AwaitStopped(Executor* executor) {
    for (;;) {
      auto probe = std::make_shared<int>(0);
      std::weak_ptr<int> alive = probe;
      executor->Post(0, [probe] {});
      probe.reset();
      if (alive.expired()) return;
      std::this_thread::yield();
    }
  }

  FakeClock clock_;
  EventLog log_;
};

TEST_F(ThreadExecutorTest, ImmediateTasksRunInOrderOnTheWorker) {
  ThreadExecutor executor("test_fifo", nullptr, &clock_);
  const auto caller = std::this_thread::get_id();
  EXPECT_EQ(CurrentExecutor(), nullptr);
  for (const char* name : {"A", "B", "C"}) {
    executor.PostTask(VASKO_TRACE_SITE("Fifo"), [&, name] {
      EXPECT_NE(std::this_thread::get_id(), caller);
      EXPECT_EQ(CurrentExecutor(), &executor);
      log_.Add(name);
    });
  }
  log_.WaitForCount(3);
  EXPECT_THAT(log_.events(), ElementsAre("A", "B", "C"));
  EXPECT_EQ(executor.name(), "test_fifo");
}

TEST_F(ThreadExecutorTest, DelayedTasksRunByDueTimeAfterImmediateOnes) {
  ThreadExecutor executor("test_delay", nullptr, &clock_);
  executor.PostDelayedTask(50, VASKO_TRACE_SITE("D50"), [&] { log_.Add("d50"); });
  executor.PostDelayedTask(10, VASKO_TRACE_SITE("D10"), [&] { log_.Add("d10"); });
  executor.PostTask(VASKO_TRACE_SITE("Now"), [&] { log_.Add("now"); });
  log_.WaitForCount(1);
  clock_.AdvanceMillis(9);
  clock_.AwaitWaiterCaughtUp();
  EXPECT_THAT(log_.events(), ElementsAre("now")) << "nothing runs before its due time";
  clock_.AdvanceMillis(1);
  log_.WaitForCount(2);
  clock_.AdvanceMillis(40);
  log_.WaitForCount(3);
  EXPECT_THAT(log_.events(), ElementsAre("now", "d10", "d50"));
}

TEST_F(ThreadExecutorTest, WithinOneBatchImmediateRunsBeforeDueDelayed) {
  ThreadExecutor executor("test_batch", nullptr, &clock_);
  auto gate = BlockWorker(&executor);
  executor.PostDelayedTask(5, VASKO_TRACE_SITE("Delayed"), [&] { log_.Add("delayed"); });
  clock_.AdvanceMillis(20);  // the delayed task is due before the immediate one is posted
  executor.PostTask(VASKO_TRACE_SITE("Immediate"), [&] { log_.Add("immediate"); });
  gate->Open();
  log_.WaitForCount(2);
  EXPECT_THAT(log_.events(), ElementsAre("immediate", "delayed"));
}

// tasks_run counts the tasks finished, immediate and delayed: a task posted from a task
// of the worker finds it one higher only when nothing else was runnable in between.
TEST_F(ThreadExecutorTest, TasksRunTellsWhetherAnythingElseRanBetweenTwoLooks) {
  ThreadExecutor executor("test_count", nullptr, &clock_);
  // Posts a first look while the worker is blocked, then runs `meanwhile` (still blocked)
  // and opens the gate; the first look posts a second one. Answers how many tasks
  // finished from the first look's start to the second's.
  auto looks = [this, &executor](const std::function<void()>& meanwhile) {
    auto difference = std::make_shared<std::promise<uint64_t>>();
    auto gate = BlockWorker(&executor);
    executor.PostTask(VASKO_TRACE_SITE("First"), [&executor, difference] {
      const uint64_t first = executor.tasks_run();
      executor.PostTask(VASKO_TRACE_SITE("Second"), [&executor, difference, first] {
        difference->set_value(executor.tasks_run() - first);
      });
    });
    meanwhile();
    gate->Open();
    return difference->get_future().get();
  };
  EXPECT_EQ(looks([] {}), 1u) << "only the first look";
  EXPECT_EQ(looks([&] { executor.PostTask(VASKO_TRACE_SITE("Other"), [] {}); }), 2u)
      << "an immediate task queued behind the first look";
  EXPECT_EQ(looks([&] {
              executor.PostDelayedTask(5, VASKO_TRACE_SITE("Due"), [] {});
              clock_.AdvanceMillis(5);
            }),
            2u)
      << "a delayed task due";
  EXPECT_EQ(looks([&] { executor.PostDelayedTask(5, VASKO_TRACE_SITE("Undue"), [] {}); }), 1u)
      << "a delayed task not yet due";
}

// tasks_posted counts every accepted task, through every way of posting, and a counted
// post answers its own number: numbers follow the queue's order even when threads post at
// once, and a refused task gets 0 and no number.
TEST_F(ThreadExecutorTest, TasksPostedNumbersTheQueueInItsOrder) {
  ThreadExecutor executor("test_posted", nullptr, &clock_);
  auto gate = BlockWorker(&executor);  // number 1
  EXPECT_EQ(executor.tasks_posted(), 1u);
  EXPECT_EQ(executor.PostTaskCounted(VASKO_TRACE_SITE("Counted"), [] {}), 2u);
  executor.PostTask(VASKO_TRACE_SITE("Plain"), [] {});
  executor.PostDelayedTask(5, VASKO_TRACE_SITE("Delayed"), [] {});
  executor.GetSharedExecutor()->Post(0, [] {});
  EXPECT_EQ(executor.tasks_posted(), 5u);

  // Four threads post at once; each task notes its number when it runs.
  std::vector<uint64_t> run_order;  // worker only, read after it has drained
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&executor, &run_order] {
      for (int i = 0; i < 200; ++i) {
        auto number = std::make_shared<uint64_t>(0);
        *number = executor.PostTaskCounted(VASKO_TRACE_SITE("Race"), [&run_order, number] {
          run_order.push_back(*number);
        });
      }
    });
  }
  for (std::thread& poster : posters) poster.join();
  gate->Open();
  std::promise<void> drained;
  executor.PostTask(VASKO_TRACE_SITE("Drained"), [&drained] { drained.set_value(); });
  hang_guard::AwaitReady(drained.get_future(), "drained");
  ASSERT_EQ(run_order.size(), 800u);
  for (size_t i = 0; i < run_order.size(); ++i) EXPECT_EQ(run_order[i], 6 + i);
  EXPECT_EQ(executor.tasks_posted(), 806u);

  executor.Shutdown();
  EXPECT_EQ(executor.PostTaskCounted(VASKO_TRACE_SITE("Late"), [] {}), 0u);
  EXPECT_EQ(executor.tasks_posted(), 806u);
}

TEST_F(ThreadExecutorTest, DelaysAreSixtyFourBitAndNegativeMeansNow) {
  ThreadExecutor executor("test_long", nullptr, &clock_);
  const int64_t four_hours_ms = int64_t{4} * 3600 * 1000;  // wraps in 32-bit microseconds
  executor.PostDelayedTask(four_hours_ms, VASKO_TRACE_SITE("Long"), [&] { log_.Add("4h"); });
  executor.PostDelayedTask(-5, VASKO_TRACE_SITE("Negative"), [&] { log_.Add("negative"); });
  log_.WaitForCount(1);
  clock_.AdvanceMillis(25 * 60 * 1000);
  clock_.AwaitWaiterCaughtUp();
  EXPECT_THAT(log_.events(), ElementsAre("negative"));
  clock_.AdvanceMillis(four_hours_ms - 25 * 60 * 1000);
  log_.WaitForCount(2);
  EXPECT_THAT(log_.events(), ElementsAre("negative", "4h"));
}

TEST_F(ThreadExecutorTest, ShutdownRunsQueuedAndDueAndDestroysUndueTasksPromptly) {
  auto executor = std::make_unique<ThreadExecutor>("test_stop", nullptr, &clock_);
  auto gate = BlockWorker(executor.get());
  executor->PostTask(VASKO_TRACE_SITE("Queued"), [&] { log_.Add("queued"); });
  executor->PostDelayedTask(5, VASKO_TRACE_SITE("Due"), [&] { log_.Add("due"); });
  clock_.AdvanceMillis(10);
  // Due in an hour, and holding the executor itself: it must be destroyed at shutdown,
  // not kept alive by the reference cycle.
  auto undue_guard = std::make_shared<int>(0);
  std::weak_ptr<int> undue_alive = undue_guard;
  std::weak_ptr<Executor> state = executor->GetSharedExecutor();
  executor->PostDelayedTask(3600 * 1000, VASKO_TRACE_SITE("Undue"),
                            [&, undue_guard, self = executor->GetSharedExecutor()] {
                              log_.Add("undue");
                            });
  undue_guard.reset();
  auto shutdown = std::async(std::launch::async, [&] { executor->Shutdown(); });
  AwaitStopped(executor->GetSharedExecutor().get());
  gate->Open();
  // Returns although the fake clock never reaches the undue task's time: shutdown does
  // not wait for it.
  shutdown.get();
  EXPECT_THAT(log_.events(), ElementsAre("queued", "due"));
  EXPECT_TRUE(undue_alive.expired());
  executor.reset();
  EXPECT_TRUE(state.expired()) << "executor state leaked";
}

TEST_F(ThreadExecutorTest, PostAfterShutdownIsDroppedAndShutdownIsIdempotent) {
  ThreadExecutor executor("test_after", nullptr, &clock_);
  executor.Shutdown();
  executor.Shutdown();
  auto guard = std::make_shared<int>(0);
  std::weak_ptr<int> alive = guard;
  executor.PostTask(VASKO_TRACE_SITE("Late"), [&, guard] { log_.Add("late"); });
  executor.GetSharedExecutor()->Post(0, [&, guard] { log_.Add("late raw"); });
  guard.reset();
  EXPECT_TRUE(alive.expired()) << "a dropped task is destroyed at once";
  EXPECT_TRUE(log_.events().empty());
}

TEST_F(ThreadExecutorTest, TaskMayPostToItsOwnExecutor) {
  ThreadExecutor executor("test_self", nullptr, &clock_);
  executor.PostTask(VASKO_TRACE_SITE("Outer"), [&] {
    log_.Add("outer");
    CurrentExecutor()->PostTask(VASKO_TRACE_SITE("Inner"), [&] { log_.Add("inner"); });
    CurrentExecutor()->PostDelayedTask(1, VASKO_TRACE_SITE("InnerDelayed"),
                                       [&] { log_.Add("inner delayed"); });
  });
  log_.WaitForCount(2);
  clock_.AdvanceMillis(1);
  log_.WaitForCount(3);
  EXPECT_THAT(log_.events(), ElementsAre("outer", "inner", "inner delayed"));
}

TEST_F(ThreadExecutorTest, ThreadExitHookRunsOnceOnTheWorkerAfterTheLastTask) {
  std::thread::id worker;
  {
    ThreadExecutor executor("test_hook", nullptr, &clock_);
    executor.PostTask(VASKO_TRACE_SITE("SetHook"), [&] {
      worker = std::this_thread::get_id();
      CurrentExecutor()->SetOnThreadExit([&] {
        EXPECT_EQ(std::this_thread::get_id(), worker);
        log_.Add("hook");
      });
    });
    executor.PostTask(VASKO_TRACE_SITE("Last"), [&] { log_.Add("last"); });
  }
  EXPECT_THAT(log_.events(), ElementsAre("last", "hook"));
}

TEST_F(ThreadExecutorTest, ReplacedThreadExitHookNeverRuns) {
  {
    ThreadExecutor executor("test_rehook", nullptr, &clock_);
    executor.SetOnThreadExit([&] { log_.Add("first hook"); });
    executor.SetOnThreadExit([&] { log_.Add("second hook"); });
  }
  EXPECT_THAT(log_.events(), ElementsAre("second hook"));
}

TEST_F(ThreadExecutorTest, WrappedTaskDoesNothingOnceTheFlagIsSet) {
  ThreadExecutor executor("test_flag", nullptr, &clock_);
  auto gate = BlockWorker(&executor);
  executor.PostTask(VASKO_TRACE_SITE("Wrapped"), [&] { log_.Add("wrapped"); });
  executor.GetSharedExecutor()->Post(0, [&] { log_.Add("raw"); });
  executor.GetSharedExecutor()->SetShutDown();
  gate->Open();
  executor.Shutdown();
  EXPECT_THAT(log_.events(), ElementsAre("raw"));
}

TEST_F(ThreadExecutorTest, ShutdownAndDestructionOnTheWorkerThreadDoNotJoinItself) {
  auto executor = std::make_unique<ThreadExecutor>("test_own", nullptr, &clock_);
  ThreadExecutor* raw = executor.get();
  std::weak_ptr<Executor> state = executor->GetSharedExecutor();
  raw->PostTask(VASKO_TRACE_SITE("OwnShutdown"), [&] {
    raw->Shutdown();  // must return: the worker cannot join itself
    log_.Add("after shutdown");
  });
  log_.WaitForCount(1);
  executor.reset();  // joins from here

  auto second = std::make_unique<ThreadExecutor>("test_own2", nullptr, &clock_);
  std::weak_ptr<Executor> second_state = second->GetSharedExecutor();
  ThreadExecutor* second_raw = second.release();
  // Hold the worker until both tasks below are queued: once the delete has run, posting
  // through second_raw would touch the freed executor.
  std::promise<void> both_queued;
  std::shared_future<void> gate = both_queued.get_future().share();
  second_raw->PostTask(VASKO_TRACE_SITE("Gate"), [gate] { gate.wait(); });
  second_raw->PostTask(VASKO_TRACE_SITE("OwnDelete"), [&, second_raw] {
    delete second_raw;  // the owner goes away from inside its own task
    log_.Add("deleted");
  });
  second_raw->PostTask(VASKO_TRACE_SITE("Queued"), [&] {
    EXPECT_EQ(CurrentExecutor(), nullptr) << "no dangling current executor";
    log_.Add("queued after delete");
  });
  both_queued.set_value();
  log_.WaitForCount(3);
  // The detached worker drops its state when it ends; a leak shows as a timeout.
  hang_guard::AwaitTrue([&] { return second_state.expired(); }, R"(second_state.expired())");
  EXPECT_THAT(log_.events(), ElementsAre("after shutdown", "deleted", "queued after delete"));
}

TEST_F(ThreadExecutorTest, ExecutorOutlivesHandleThroughSharedReference) {
  std::shared_ptr<Executor> shared;
  {
    ThreadExecutor executor("test_shared", nullptr, &clock_);
    shared = executor.GetSharedExecutor();
  }
  shared->Post(0, [&] { log_.Add("never"); });  // stopped: dropped, no crash
  shared->Shutdown();                            // the interface default: nothing
  EXPECT_TRUE(log_.events().empty());
}

TEST_F(ThreadExecutorTest, WorkerAnnouncesItselfAndTracesTasks) {
  auto recorder = std::make_shared<RecordingTraceRecorder>();
  Tracer tracer(recorder);
  tracer.Enable();
  {
    ThreadExecutor executor("traced", &tracer, &clock_);
    executor.PostTask(VASKO_TRACE_SITE("Traced"), [&] { log_.Add("ran"); });
    log_.WaitForCount(1);
  }
  const auto events = recorder->events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].name(), "Vasko");
  EXPECT_EQ(events[1].name(), "traced");
  EXPECT_EQ(events[2].name(), "RunTask");
  EXPECT_EQ(events[2].location().label(), "Traced");
  EXPECT_EQ(events[3].id(), events[2].id());
}

}  // namespace
}  // namespace vasko
