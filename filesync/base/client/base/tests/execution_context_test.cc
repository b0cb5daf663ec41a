#include "filesync/base/client/base/execution_context.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

using ::testing::ElementsAre;
using ::torvy::ds::INTERRUPTED;
using ::torvy::ds::SUCCESS;
using ::torvy::ds::UNAVAILABLE_RESOURCE;

// An asynchronous operation whose completion the test delivers by hand.
class PendingOperations {
 public:
  std::function<void(std::function<void(::torvy::ds::Status)>)> Starter() {
    return [this](std::function<void(::torvy::ds::Status)> done) {
      completions_.push_back(std::move(done));
    };
  }
  void CompleteOldest(::torvy::ds::Status status) {
    auto done = std::move(completions_.front());
    completions_.erase(completions_.begin());
    done(status);
  }
  size_t size() const { return completions_.size(); }
  std::vector<std::function<void(::torvy::ds::Status)>>& completions() { return completions_; }

 private:
  std::vector<std::function<void(::torvy::ds::Status)>> completions_;
};

TEST(ExecutionContextTest, TaskThatNeverYieldsFinishesInsideRun) {
  ExecutionContextPool pool;
  std::vector<std::string> events;
  pool.Run([&](ExecutionContext* context) {
    events.push_back("task");
    context->SetOnFinished([&] {
      events.push_back("finished");
      EXPECT_EQ(pool.free_count(), 1u) << "recycled before the callback runs";
    });
  });
  events.push_back("after run");
  EXPECT_THAT(events, ElementsAre("task", "finished", "after run"));
  EXPECT_EQ(pool.context_count(), 1u);
}

TEST(ExecutionContextTest, SuccessiveRunsReuseOneContextWithNextGeneration) {
  ExecutionContextPool pool;
  std::vector<uint64_t> generations;
  std::vector<ExecutionContext*> contexts;
  for (int i = 0; i < 3; ++i) {
    pool.Run([&](ExecutionContext* context) {
      generations.push_back(context->generation());
      contexts.push_back(context);
    });
  }
  EXPECT_THAT(generations, ElementsAre(1u, 2u, 3u));
  EXPECT_EQ(contexts[0], contexts[1]);
  EXPECT_EQ(contexts[1], contexts[2]);
  EXPECT_EQ(pool.context_count(), 1u);
}

TEST(ExecutionContextTest, YieldAndResumeRoundTrips) {
  ExecutionContextPool pool;
  std::vector<std::string> events;
  ResumeToken tokens[3];
  ExecutionContext* running = nullptr;
  pool.Run([&](ExecutionContext* context) {
    running = context;
    for (int i = 0; i < 3; ++i) {
      events.push_back("yield " + std::to_string(i));
      context->Yield(&tokens[i],
                     [&events, i] { events.push_back("after yield " + std::to_string(i)); });
      events.push_back("resumed " + std::to_string(i));
    }
  });
  events.push_back("outside");
  for (int i = 0; i < 3; ++i) {
    running->Resume(&tokens[i]);
    events.push_back("back " + std::to_string(i));
  }
  EXPECT_THAT(events, ElementsAre("yield 0", "after yield 0", "outside", "resumed 0", "yield 1",
                                  "after yield 1", "back 0", "resumed 1", "yield 2",
                                  "after yield 2", "back 1", "resumed 2", "back 2"));
  EXPECT_EQ(pool.free_count(), 1u);
}

TEST(ExecutionContextTest, CompletionBeforeYieldDoesNotSwitch) {
  ExecutionContextPool pool;
  std::vector<std::string> events;
  pool.Run([&](ExecutionContext* context) {
    ResumeToken token;
    context->Resume(&token);  // unarmed: only marks the token
    EXPECT_TRUE(token.resumed);
    EXPECT_FALSE(token.armed);
    context->Yield(&token, [&] { events.push_back("callback"); });
    events.push_back("no switch");
    const auto status = Await(context, [](std::function<void(::torvy::ds::Status)> done) {
      done(UNAVAILABLE_RESOURCE);
    });
    EXPECT_EQ(status, UNAVAILABLE_RESOURCE);
    events.push_back("sync await");
  });
  EXPECT_THAT(events, ElementsAre("callback", "no switch", "sync await"));
}

TEST(ExecutionContextTest, AwaitWaitsForTheCompletion) {
  ExecutionContextPool pool;
  PendingOperations operations;
  std::vector<::torvy::ds::Status> results;
  pool.Run([&](ExecutionContext* context) {
    results.push_back(Await(context, operations.Starter()));
    results.push_back(Await(context, operations.Starter()));
  });
  ASSERT_EQ(operations.size(), 1u);
  EXPECT_TRUE(results.empty());
  operations.CompleteOldest(SUCCESS);
  ASSERT_EQ(operations.size(), 1u);
  operations.CompleteOldest(UNAVAILABLE_RESOURCE);
  EXPECT_THAT(results, ElementsAre(SUCCESS, UNAVAILABLE_RESOURCE));
}

TEST(ExecutionContextTest, NestedRunsSwitchInStrictNesting) {
  ExecutionContextPool pool;
  PendingOperations operations;
  std::vector<std::string> events;
  pool.Run([&](ExecutionContext* outer) {
    events.push_back("outer start");
    pool.Run([&](ExecutionContext* inner) {
      events.push_back("inner start");
      Await(inner, operations.Starter());
      events.push_back("inner end");
    });
    events.push_back("outer after inner yielded");
    Await(outer, operations.Starter());
    events.push_back("outer end");
  });
  EXPECT_EQ(pool.context_count(), 2u);
  operations.CompleteOldest(SUCCESS);  // the inner context, resumed from outside
  events.push_back("outside");
  operations.CompleteOldest(SUCCESS);
  EXPECT_THAT(events, ElementsAre("outer start", "inner start", "outer after inner yielded",
                                  "inner end", "outside", "outer end"));
  EXPECT_EQ(pool.free_count(), 2u);
}

TEST(ExecutionContextTest, ClearInterruptsWaitersAndLetsTasksFinish) {
  auto sink = CapturingLogSink::Install();
  PendingOperations operations;
  std::vector<::torvy::ds::Status> results;
  bool finished_callback = false;
  bool after_clear_yield_returned = false;
  {
    ExecutionContextPool pool;
    for (int i = 0; i < 2; ++i) {
      pool.Run([&](ExecutionContext* context) {
        context->SetOnFinished([&] { finished_callback = true; });
        results.push_back(Await(context, operations.Starter()));
        EXPECT_TRUE(context->interrupted());
        results.push_back(Await(context, operations.Starter()));  // at once
        ResumeToken token;
        context->Yield(&token, nullptr);  // returns at once when interrupted
        after_clear_yield_returned = true;
      });
    }
    EXPECT_EQ(operations.size(), 2u);
    pool.Clear();
    EXPECT_EQ(pool.context_count(), 0u);
    EXPECT_EQ(operations.size(), 2u) << "an interrupted await starts nothing";
  }
  EXPECT_THAT(results, ElementsAre(INTERRUPTED, INTERRUPTED, INTERRUPTED, INTERRUPTED));
  EXPECT_TRUE(after_clear_yield_returned);
  EXPECT_FALSE(finished_callback) << "no callbacks on the destruction path";
  // The operations complete late, after their contexts and stacks are gone.
  operations.CompleteOldest(SUCCESS);
  operations.CompleteOldest(SUCCESS);
  EXPECT_TRUE(sink->Contains("Dropping a completion for an execution context that is gone."));
}

TEST(ExecutionContextTest, InterruptedTaskMayStartAnotherContext) {
  PendingOperations operations;
  std::vector<std::string> events;
  ExecutionContextPool pool;
  pool.Run([&](ExecutionContext* context) {
    if (Await(context, operations.Starter()) == INTERRUPTED) {
      pool.Run([&](ExecutionContext* late) {
        events.push_back(Await(late, operations.Starter()) == INTERRUPTED ? "late interrupted"
                                                                          : "late ok");
      });
    }
    events.push_back("first done");
  });
  pool.Clear();
  EXPECT_THAT(events, ElementsAre("first done", "late interrupted"));
}

// A task winding down during Clear starts a context while the pool holds a free one that
// Clear has already destroyed: the new task must get a live stack, not the unmapped one.
// The free context either was free before Clear or finished while Clear was under way.
class ClearReuseTest : public ::testing::TestWithParam<bool> {
 protected:
  // Starts a task that waits and, once interrupted, runs one more task of the pool.
  void StartWaiterThatRunsLateTask() {
    pool_.Run([this](ExecutionContext* context) {
      if (Await(context, operations_.Starter()) != INTERRUPTED) return;
      pool_.Run([this](ExecutionContext* late) {
        events_.push_back(late->interrupted() ? "late interrupted" : "late ran");
      });
    });
  }

  ExecutionContextPool pool_;
  PendingOperations operations_;
  std::vector<std::string> events_;
};

TEST_P(ClearReuseTest, ALateRunNeverGetsADestroyedContext) {
  const bool freed_during_clear = GetParam();
  if (!freed_during_clear) {
    pool_.Run([this](ExecutionContext* context) { Await(context, operations_.Starter()); });
    StartWaiterThatRunsLateTask();
    operations_.CompleteOldest(SUCCESS);  // the first context is free, first in the pool
  } else {
    // Once interrupted, this task starts a context that starts the waiter and finishes:
    // that context is free, and destroyed, before the waiter winds down.
    pool_.Run([this](ExecutionContext* context) {
      if (Await(context, operations_.Starter()) != INTERRUPTED) return;
      pool_.Run([this](ExecutionContext*) { StartWaiterThatRunsLateTask(); });
    });
  }
  ASSERT_EQ(pool_.free_count(), freed_during_clear ? 0u : 1u);
  pool_.Clear();
  EXPECT_THAT(events_, ElementsAre("late ran"));
  EXPECT_EQ(pool_.context_count(), 0u);
  EXPECT_EQ(pool_.free_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(FreedBeforeOrDuringClear, ClearReuseTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("FreedDuringClear")
                                             : std::string("FreedBeforeClear");
                         });

TEST(ExecutionContextTest, ThreadMismatchIsLogged) {
  auto sink = CapturingLogSink::Install();
  ExecutionContextPool pool;
  ResumeToken token;
  ExecutionContext* running = nullptr;
  std::thread starter([&] {
    pool.Run([&](ExecutionContext* context) {
      running = context;
      context->Yield(&token, nullptr);
    });
  });
  starter.join();
  running->Resume(&token);  // on another thread than the run's
  EXPECT_TRUE(sink->Contains("thread_checker.h"));
  EXPECT_TRUE(sink->Contains(":AssertCalledOnConstructionThread Location: "));
  EXPECT_TRUE(sink->Contains(" - Current thread-ID: "));
  EXPECT_TRUE(sink->Contains(" vs construction thread-ID: "));
}

TEST(ExecutionContextDeathTest, StaleHandleOnRecycledContextAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ExecutionContextPool pool;
        std::function<void(::torvy::ds::Status)> stale;
        pool.Run([&](ExecutionContext* context) {
          Await(context, [&](std::function<void(::torvy::ds::Status)> done) {
            stale = done;
            done(SUCCESS);  // completes synchronously; `stale` is a copy
          });
        });
        pool.Run([](ExecutionContext*) {});  // recycled: generation 2
        stale(SUCCESS);
      },
      "recycled");
}

TEST(ExecutionContextDeathTest, StaleTokenGenerationAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ExecutionContextPool pool;
        ResumeToken token;
        ExecutionContext* running = nullptr;
        pool.Run([&](ExecutionContext* context) {
          running = context;
          context->Yield(&token, nullptr);
        });
        token.generation = 77;
        running->Resume(&token);
      },
      "earlier run");
}

TEST(ExecutionContextDeathTest, ExceptionNeverCrossesTheStackSwitch) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ExecutionContextPool pool;
        pool.Run([](ExecutionContext*) { throw std::runtime_error("boom"); });
      },
      "Uncaught exception");
}

TEST(ExecutionContextPoolTest, StackSizeByPageSize) {
  EXPECT_EQ(ExecutionContextPool::StackSizeForPageSize(4096), 131072u);
  EXPECT_EQ(ExecutionContextPool::StackSizeForPageSize(16384), 131072u);
  EXPECT_EQ(ExecutionContextPool::StackSizeForPageSize(65536), 131072u);
  EXPECT_EQ(ExecutionContextPool::StackSizeForPageSize(100000), 200000u);
  EXPECT_EQ(ExecutionContextPool::StackSizeForPageSize(262144), 524288u);
  ExecutionContextPool pool;
  EXPECT_EQ(pool.stack_size(), 131072u);
}

constexpr int kLevels = 100;
constexpr size_t kFrameBytes = 512;

// How deep a recursion went and how much of the stack it held at its deepest.
struct StackReach {
  int depth = 0;               // the deepest level reached
  uintptr_t first_frame = 0;   // address of level 0's frame
  uintptr_t deepest_frame = 0;  // address of the deepest level's frame
  bool frames_intact = true;   // each frame still held its bytes after the levels below it
};

// Tells the compiler that the bytes at `bytes` may be read and written here: none of them
// can be left out of their frame, nor a store to them dropped.
void Touch(char* bytes) { asm volatile("" : : "r"(bytes) : "memory"); }

// Recurses down to kLevels levels with kFrameBytes of locals a level. Each level fills its
// frame before the call below it and checks it after, so every frame is live across that
// call: the call cannot become a jump or a loop, nor the frame shrink to the bytes used. Not
// inlined, so that each level has a frame of its own to measure.
[[gnu::noinline]] void RecurseWithLargeFrames(int depth, StackReach* reach) {
  char frame[kFrameBytes];
  std::memset(frame, depth, sizeof(frame));
  Touch(frame);
  const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (depth == 0) reach->first_frame = here;
  reach->depth = depth;
  reach->deepest_frame = here;
  if (depth < kLevels) RecurseWithLargeFrames(depth + 1, reach);
  Touch(frame);
  for (char byte : frame) {
    if (byte != static_cast<char>(depth)) reach->frames_intact = false;
  }
}

TEST(ExecutionContextPoolTest, DeepStackUseWithinTheStackWorks) {
  ExecutionContextPool pool;
  StackReach reach;
  pool.Run([&](ExecutionContext*) { RecurseWithLargeFrames(0, &reach); });
  EXPECT_EQ(reach.depth, kLevels);
  EXPECT_TRUE(reach.frames_intact);
  // The stack grows down: the deepest frame lies at least a frame a level below the first.
  const uintptr_t used = reach.first_frame - reach.deepest_frame;
  EXPECT_GE(used, kLevels * kFrameBytes);
  EXPECT_LT(used, pool.stack_size());
}

}  // namespace
}  // namespace vasko
