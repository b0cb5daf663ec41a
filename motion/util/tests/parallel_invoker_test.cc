/*
 * Runs both loop templates in every mode with an invoker that records its ranges, its own address
 * and its thread. The copies share one log through pointers, so the log shows how the work was
 * split and which copy ran where. Tests choose the mode and sometimes the executor through
 * process-wide settings, which the fixture puts back afterwards.
 */
#include "motion/util/parallel_invoker.h"

#include <android/log_testing.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "base/thread/threadpool.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "motion/testing/log_lines.h"
#include "motion/testing/refusing_executor.h"

namespace video {
namespace stabilization {
namespace {

using motion_testing::CountWarningLines;
using motion_testing::RefusingExecutor;
using testing::ElementsAre;
using testing::Pair;

constexpr char kFallbackWarning[] =
    "Unsupported invoker mode selected on Android. Falling back to ThreadPool";

// What every call of a recording invoker saw.
struct CallLog {
  // Guards the containers below while workers are recording; the tests read them without it once
  // the loop has returned.
  std::mutex mutex;
  std::vector<std::pair<unsigned, unsigned>> ranges;  // (begin, end) of rows for 2-D
  // A set of (invoker address, thread) pairs, so repeated calls of one copy on one thread count
  // once.
  std::set<std::pair<const void*, std::thread::id>> callers;
  // Filled by 2-D calls only.
  std::vector<std::pair<unsigned, unsigned>> cols;

  // Workers may record chunks in any order, so comparisons with a fixed list need the sorted copy.
  std::vector<std::pair<unsigned, unsigned>> SortedRanges() {
    std::vector<std::pair<unsigned, unsigned>> sorted = ranges;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }
};

class RecordingInvoker {
 public:
  RecordingInvoker(CallLog* log, std::vector<int>* out) : log_(log), out_(out) {}
  void operator()(const IndexRange& range) const {
    Record(range.begin(), range.end());
    // The range handed to an invoker has grain 1 whatever grain size the loop was given.
    EXPECT_EQ(range.grain(), 1u);
    // Written without the lock: the chunks are disjoint, so no two threads touch the same slot.
    for (unsigned i = range.begin(); i < range.end(); ++i) (*out_)[i] = static_cast<int>(i * i);
  }
  void operator()(const IndexRange2D& range) const {
    Record(range.rows().begin(), range.rows().end());
    std::lock_guard<std::mutex> lock(log_->mutex);
    log_->cols.emplace_back(range.cols().begin(), range.cols().end());
  }

 private:
  void Record(unsigned begin, unsigned end) const {
    std::lock_guard<std::mutex> lock(log_->mutex);
    log_->ranges.emplace_back(begin, end);
    // The address of this tells the copies apart, as the loops decide which object is called.
    log_->callers.emplace(this, std::this_thread::get_id());
  }
  CallLog* log_;
  std::vector<int>* out_;
};

class ParallelInvokerTest : public testing::Test {
 protected:
  void SetUp() override { saved_mode_ = FLAGS_parallel_invoker_mode.load(); }
  void TearDown() override {
    FLAGS_parallel_invoker_mode.store(saved_mode_);
    // Test executors are locals of the test bodies, so a pointer left here would dangle in the
    // next loop.
    SetParallelInvokerExecutorForTesting(nullptr);
  }
  int saved_mode_ = 0;
};

TEST_F(ParallelInvokerTest, GrainThreeChunksPerMode) {
  struct Case {
    int mode;
    std::vector<std::pair<unsigned, unsigned>> ranges;
  };
  // Only the pool uses the grain: (10 - 1 + 3) / 3 gives 4 chunks, the last cut from 12 to 10.
  // Inline makes one call and sequential one per index.
  const std::vector<Case> cases = {
      {PARALLEL_INVOKER_INLINE, {{0, 10}}},
      {PARALLEL_INVOKER_THREAD_POOL, {{0, 3}, {3, 6}, {6, 9}, {9, 10}}},
      {PARALLEL_INVOKER_SEQUENTIAL,
       {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 9}, {9, 10}}},
  };
  for (const Case& c : cases) {
    FLAGS_parallel_invoker_mode.store(c.mode);
    CallLog log;
    std::vector<int> out(10, -1);
    // A named object, so that its address can be looked for among the callers below.
    const RecordingInvoker invoker(&log, &out);
    ParallelFor(0, 10, 3, invoker);
    EXPECT_EQ(log.SortedRanges(), c.ranges) << "mode " << c.mode;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], i * i) << "mode " << c.mode;
    const bool used_caller_object =
        std::any_of(log.callers.begin(), log.callers.end(),
                    [&](const auto& caller) { return caller.first == &invoker; });
    // Mode 0 calls the caller's own object; the others call copies only.
    EXPECT_EQ(used_caller_object, c.mode == PARALLEL_INVOKER_INLINE) << "mode " << c.mode;
  }
}

TEST_F(ParallelInvokerTest, EmptyAndReversedRangesReturnAtOnceInEveryMode) {
  for (int mode : {0, 1, 2}) {
    FLAGS_parallel_invoker_mode.store(mode);
    CallLog log;
    std::vector<int> out;
    const RecordingInvoker invoker(&log, &out);
    // Without the early return, mode 0 would call the invoker with (5, 5) and the log would not
    // stay empty.
    ParallelFor(5, 5, 1, invoker);
    // A reversed range has to return before the chunk count is computed, where the unsigned
    // subtraction 2 - 7 would wrap.
    ParallelFor(7, 2, 1, invoker);
    ParallelFor2D(4, 4, 0, 3, 1, invoker);
    ParallelFor2D(9, 1, 0, 3, 1, invoker);
    EXPECT_TRUE(log.ranges.empty()) << "mode " << mode;
  }
}

TEST_F(ParallelInvokerTest, GrainZeroIsRefused) {
  FLAGS_parallel_invoker_mode.store(PARALLEL_INVOKER_THREAD_POOL);
  CallLog log;
  std::vector<int> out(4);
  EXPECT_DEATH(ParallelFor(0, 4, 0, RecordingInvoker(&log, &out)),
               "Check failed: grain_size > 0 ParallelFor needs a positive grain size.");
}

TEST_F(ParallelInvokerTest, RefusingPoolRunsEverythingOnTheCaller) {
  FLAGS_parallel_invoker_mode.store(PARALLEL_INVOKER_THREAD_POOL);
  RefusingExecutor refusing;
  SetParallelInvokerExecutorForTesting(&refusing);
  CallLog log;
  std::vector<int> out(20, -1);
  ParallelFor(0, 20, 1, RecordingInvoker(&log, &out));
  // Grain 1 makes one offer per index, and each offer is refused once and not retried.
  EXPECT_EQ(refusing.refused(), 20);
  EXPECT_EQ(log.ranges.size(), 20u);
  // In offer order, since each refused task ran before the next was offered.
  for (unsigned i = 0; i < 20; ++i) EXPECT_EQ(log.ranges[i], std::make_pair(i, i + 1));
  ASSERT_EQ(log.callers.size(), 1u);  // one copy, on this thread
  EXPECT_EQ(log.callers.begin()->second, std::this_thread::get_id());
  for (int i = 0; i < 20; ++i) EXPECT_EQ(out[i], i * i);
}

TEST_F(ParallelInvokerTest, OneToFourWorkersGiveIdenticalResultsWithOneCopyPerThread) {
  FLAGS_parallel_invoker_mode.store(PARALLEL_INVOKER_THREAD_POOL);
  std::vector<int> expected(200);
  for (int i = 0; i < 200; ++i) expected[i] = i * i;
  for (int workers = 1; workers <= 4; ++workers) {
    ThreadPool pool(workers);
    // Workers must be started before the loop, which blocks until its queued tasks have run.
    pool.StartWorkers();
    SetParallelInvokerExecutorForTesting(&pool);
    CallLog log;
    std::vector<int> out(200, -1);
    ParallelFor(0, 200, 1, RecordingInvoker(&log, &out));
    EXPECT_EQ(out, expected) << workers << " workers";
    // Each copy is used by exactly one thread, and no thread has two copies.
    std::set<const void*> objects;
    std::set<std::thread::id> threads;
    for (const auto& caller : log.callers) {
      objects.insert(caller.first);
      threads.insert(caller.second);
    }
    // The pairs are unique, so equal sizes prove a one-to-one match: a copy A used by threads 1
    // and 2 would give two pairs but one object.
    EXPECT_EQ(objects.size(), log.callers.size()) << workers << " workers";
    EXPECT_EQ(threads.size(), log.callers.size()) << workers << " workers";
    // An upper bound only, as a fast worker may empty the queue before another gets a task.
    EXPECT_LE(log.callers.size(), static_cast<size_t>(workers)) << workers << " workers";
    // The pool is destroyed at the end of this iteration, so it must be unset first.
    SetParallelInvokerExecutorForTesting(nullptr);
  }
}

TEST_F(ParallelInvokerTest, TwoDimensionalLoopsSplitByRowsOnly) {
  for (int mode : {0, 1, 2}) {
    FLAGS_parallel_invoker_mode.store(mode);
    CallLog log;
    // Can stay empty, since the 2-D call operator never writes to it.
    std::vector<int> out;
    ParallelFor2D(2, 5, 1, 7, 1, RecordingInvoker(&log, &out));
    if (mode == PARALLEL_INVOKER_INLINE) {
      EXPECT_THAT(log.SortedRanges(), ElementsAre(Pair(2u, 5u)));
    } else {
      EXPECT_THAT(log.SortedRanges(), ElementsAre(Pair(2u, 3u), Pair(3u, 4u), Pair(4u, 5u)))
          << "mode " << mode;
    }
    // Columns are never split: each call gets the full span 1 to 7, whichever rows it covers.
    for (const auto& cols : log.cols) EXPECT_EQ(cols, std::make_pair(1u, 7u));
  }
}

TEST_F(ParallelInvokerTest, UnsupportedOrNegativeModeFallsBackToThePoolWithOneWarning) {
  // Covers the unsupported mode itself, a negative, the end marker of the enum and a value far
  // beyond it.
  for (int bad_mode : {3, -1, 4, 1000}) {
    FLAGS_parallel_invoker_mode.store(bad_mode);
    platform_testing::ClearLogRecords();
    CallLog log;
    std::vector<int> out(8, -1);
    ParallelFor(0, 8, 1, RecordingInvoker(&log, &out));
    EXPECT_EQ(FLAGS_parallel_invoker_mode.load(), PARALLEL_INVOKER_THREAD_POOL);
    // The first loop has already stored the pool mode, so this one adds no warning and the count
    // stays at 1.
    ParallelFor2D(0, 2, 0, 2, 1, RecordingInvoker(&log, &out));
    EXPECT_EQ(CountWarningLines(kFallbackWarning), 1) << "mode " << bad_mode;
    // 8 single-index chunks from the first loop plus 2 rows from the second.
    EXPECT_EQ(log.ranges.size(), 10u);
  }
}

TEST(ParallelInvokerThreadPoolTest, OnePoolOfFourWorkersForEveryCaller) {
  std::vector<ThreadPool*> seen(8);
  std::vector<std::thread> threads;
  // Eight threads race for the first use. Each writes its own preallocated slot, so no lock is
  // needed, and the joins come before the slots are read.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = ParallelInvokerThreadPool(); });
  for (std::thread& t : threads) t.join();
  for (ThreadPool* pool : seen) EXPECT_EQ(pool, seen[0]);
  EXPECT_EQ(ParallelInvokerThreadPool(), seen[0]);
  EXPECT_EQ(seen[0]->queue_capacity(), INT_MAX);
  // Holds only while no test executor is set, which is why the fixture above clears it.
  EXPECT_EQ(ParallelInvokerExecutor(), seen[0]);
}

}  // namespace
}  // namespace stabilization
}  // namespace video
