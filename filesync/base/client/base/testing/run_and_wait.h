// Test support: runs a piece of work on a `ThreadExecutor`'s thread and waits for its
// result, and waits for a future, each under a one-minute guard so that a hang fails the
// test instead of stalling it. Call from the test thread, never from the executor's own.
#ifndef FILESYNC_BASE_CLIENT_BASE_TESTING_RUN_AND_WAIT_H_
#define FILESYNC_BASE_CLIENT_BASE_TESTING_RUN_AND_WAIT_H_

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <utility>

#include "filesync/base/client/base/thread_executor.h"
#include "filesync/base/client/base/trace_site.h"
#include "testing/hang_guard.h"

namespace vasko {
namespace testing_support {

inline constexpr std::chrono::seconds kRunAndWaitGuard{60};

// The value of `future` once it is ready; past the guard the test fails (hang_guard.h).
template <typename T>
T WaitFor(std::future<T> future) {
  return hang_guard::AwaitValue(std::move(future), "the work run on the executor",
                                kRunAndWaitGuard);
}

// Runs `work` on `executor`'s thread, posted under `site`, and returns its result.
template <typename Work>
auto RunAndWait(ThreadExecutor* executor, const TraceSite& site, Work work)
    -> decltype(work()) {
  using Result = decltype(work());
  auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
  std::future<Result> result = task->get_future();
  executor->PostTask(site, [task] { (*task)(); });
  return WaitFor(std::move(result));
}

}  // namespace testing_support
}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_BASE_TESTING_RUN_AND_WAIT_H_
