// Test support: runs a computation in every parallel-loop mode (inline, sequential, thread
// pool, a refusing executor and pools of 1 to 4 workers) and expects the same serialised
// result each time, restoring the process-wide mode and executor afterwards. Returns how
// many tasks the refusing executor turned away, so a caller can check that its computation
// reached a parallel loop at all. Call from the test's thread only.
#ifndef MOTION_TESTING_INVOKER_MODES_H_
#define MOTION_TESTING_INVOKER_MODES_H_

#include <functional>
#include <string>

#include "base/thread/threadpool.h"
#include "gtest/gtest.h"
#include "motion/testing/refusing_executor.h"
#include "motion/util/parallel_invoker.h"

namespace motion_testing {

inline int ExpectSameInEveryInvokerMode(const std::function<std::string()>& run) {
  using namespace video::stabilization;  // NOLINT: the invoker's names
  const int saved_mode = FLAGS_parallel_invoker_mode.load();
  FLAGS_parallel_invoker_mode.store(PARALLEL_INVOKER_INLINE);
  const std::string expected = run();
  FLAGS_parallel_invoker_mode.store(PARALLEL_INVOKER_SEQUENTIAL);
  // Compared as a truth value: a failing comparison of two long serialised texts would
  // print both in full.
  EXPECT_TRUE(run() == expected) << "sequential";
  FLAGS_parallel_invoker_mode.store(PARALLEL_INVOKER_THREAD_POOL);
  EXPECT_TRUE(run() == expected) << "thread pool";
  RefusingExecutor refusing;
  SetParallelInvokerExecutorForTesting(&refusing);
  EXPECT_TRUE(run() == expected) << "refusing executor";
  for (int workers = 1; workers <= 4; ++workers) {
    ThreadPool pool(workers);
    pool.StartWorkers();
    SetParallelInvokerExecutorForTesting(&pool);
    EXPECT_TRUE(run() == expected) << workers << " workers";
    SetParallelInvokerExecutorForTesting(nullptr);
  }
  SetParallelInvokerExecutorForTesting(nullptr);
  FLAGS_parallel_invoker_mode.store(saved_mode);
  return refusing.refused();
}

}  // namespace motion_testing

#endif  // MOTION_TESTING_INVOKER_MODES_H_
