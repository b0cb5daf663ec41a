// Test support for VaskoImpl over the real engine on a real "vasko_thread":
//
//   RealEngineFactory  builds SyncEngineImpl from VaskoImpl's parts, over a throttled store
//                      around the given cloud store, with the test's task factory and
//                      activity tracker (both must outlive the engine).
//   ApiThread          the "vasko_thread" ThreadExecutor, with OnThread (run work there and
//                      wait for its result) and Wait (a bounded wait that only guards
//                      against a hang).
//
// Tests only.
#ifndef FILESYNC_API_TESTING_REAL_ENGINE_H_
#define FILESYNC_API_TESTING_REAL_ENGINE_H_

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <utility>

#include "filesync/api/vasko_impl.h"
#include "filesync/base/client/base/thread_executor.h"
#include "filesync/sync/client/sync/sync_engine_activity_tracker.h"
#include "filesync/sync/client/sync/sync_engine_impl.h"

namespace vasko {
namespace api_testing {

inline SyncEngineFactory RealEngineFactory(EngineTaskFactory* tasks,
                                           SyncEngineActivityTracker* tracker) {
  return [tasks, tracker](const SyncEngineParts& parts) -> std::unique_ptr<SyncEngine> {
    SyncEngineImpl::Inputs inputs;
    inputs.local_store = parts.local_store;
    inputs.build_cloud_store = [cloud = parts.cloud_store](SyncLocalStore* sync_store,
                                                           ExecutionContextPool* pool,
                                                           MetricsDelegate* metrics) {
      return ThrottledCloudStore::Create(cloud, sync_store, pool, metrics);
    };
    inputs.network = parts.network;
    inputs.executor = parts.executor.get();
    inputs.content_cache = parts.content_cache;
    inputs.thumbnails_cache = parts.thumbnails_cache;
    inputs.metrics = parts.metrics;
    inputs.listener = parts.delegate;
    inputs.platform = parts.disk_io_holder;
    inputs.tasks = tasks;
    inputs.activity_tracker = tracker;
    return std::make_unique<SyncEngineImpl>(inputs);
  };
}

class ApiThread {
 public:
  ApiThread() : thread_(std::make_unique<ThreadExecutor>("vasko_thread", nullptr)) {}

  template <typename Work>
  auto OnThread(Work work) -> decltype(work()) {
    using Result = decltype(work());
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
    std::future<Result> result = task->get_future();
    thread_->PostTask(VASKO_TRACE_SITE("OnThread"), [task] { (*task)(); });
    EXPECT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return result.get();
  }
  template <typename T>
  static T Wait(std::future<T> future) {
    EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return future.get();
  }

  std::shared_ptr<Executor> executor() const { return thread_->GetSharedExecutor(); }
  void Shutdown() { thread_->Shutdown(); }

 private:
  std::unique_ptr<ThreadExecutor> thread_;
};

}  // namespace api_testing
}  // namespace vasko

#endif  // FILESYNC_API_TESTING_REAL_ENGINE_H_
