// Test support for VaskoImpl over the real engine on a real "vasko_thread":
//
//   RealEngineFactory  builds SyncEngineImpl from VaskoImpl's parts, over a throttled store
//                      around the given cloud store, with the test's task factory and
//                      activity tracker (both must outlive the engine).
//   ClockedEngineFactory builds the production engine from VaskoImpl's parts, with the
//                      engine's timers, retries and throttled store on `clock`.
//   ApiThread          the "vasko_thread" ThreadExecutor (on the given clock), with OnThread (run work there and
//                      wait for its result), Wait (a bounded wait that only guards against
//                      a hang), Initialize and Release of a client API object there.
//   ThreadPlatform     a platform delegate that posts every ScheduleWork to an executor
//                      (later, in order), with the other operations' defaults.
//
// Tests only.
#ifndef FILESYNC_API_TESTING_REAL_ENGINE_H_
#define FILESYNC_API_TESTING_REAL_ENGINE_H_

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <utility>

#include "filesync/api/sync_engine_factory.h"
#include "filesync/api/vasko_impl.h"
#include "filesync/base/client/base/testing/run_and_wait.h"
#include "filesync/base/client/base/thread_executor.h"
#include "filesync/sync/client/sync/sync_engine_activity_tracker.h"
#include "filesync/sync/client/sync/sync_engine_impl.h"

namespace vasko {
namespace api_testing {

class ThreadPlatform : public PlatformDelegate {
 public:
  explicit ThreadPlatform(std::shared_ptr<Executor> executor) : executor_(std::move(executor)) {}
  void ScheduleWork(uint32_t delay_ms, std::function<void()> task) override {
    executor_->Post(delay_ms, std::move(task));
  }

 private:
  const std::shared_ptr<Executor> executor_;
};

inline SyncEngineFactory RealEngineFactory(EngineTaskFactory* tasks,
                                           SyncEngineActivityTracker* tracker) {
  return [tasks, tracker](const SyncEngineParts& parts) -> std::unique_ptr<SyncEngine> {
    SyncEngineImpl::Inputs inputs = SyncEngineInputsFrom(parts);
    inputs.tasks = tasks;
    inputs.activity_tracker = tracker;
    return std::make_unique<SyncEngineImpl>(inputs);
  };
}

inline SyncEngineFactory ClockedEngineFactory(const Clock* clock) {
  return [clock](const SyncEngineParts& parts) -> std::unique_ptr<SyncEngine> {
    SyncEngineImpl::Inputs inputs = SyncEngineInputsFrom(parts);
    inputs.clock = clock;
    inputs.build_cloud_store = [cloud = parts.cloud_store, clock](
                                   SyncLocalStore* sync_store, ExecutionContextPool* pool,
                                   MetricsDelegate* metrics) {
      return ThrottledCloudStore::Create(cloud, sync_store, pool, metrics, clock);
    };
    return std::make_unique<SyncEngineImpl>(inputs);
  };
}

class ApiThread {
 public:
  explicit ApiThread(const Clock* clock = Clock::Real())
      : thread_(std::make_unique<ThreadExecutor>("vasko_thread", nullptr, clock)) {}

  template <typename Work>
  auto OnThread(Work work) -> decltype(work()) {
    return testing_support::RunAndWait(thread_.get(), VASKO_TRACE_SITE("OnThread"),
                                       std::move(work));
  }
  template <typename T>
  static T Wait(std::future<T> future) {
    return testing_support::WaitFor(std::move(future));
  }

  // Initializes `vasko` on the thread and waits for the start-up answer.
  Status Initialize(Vasko* vasko, const options::InitializeOptions& options) {
    auto done = std::make_shared<std::promise<Status>>();
    OnThread([vasko, options, done] {
      vasko->Initialize(options, [done](Status status) { done->set_value(status); });
      return 0;
    });
    return Wait(done->get_future());
  }
  // Shuts `vasko` down and releases it on the thread, lets what that posted run, and
  // stops the thread.
  template <typename T>
  void Release(std::shared_ptr<T>* vasko) {
    OnThread([vasko] {
      (*vasko)->Shutdown();
      vasko->reset();
      return 0;
    });
    OnThread([] { return 0; });
    Shutdown();
  }

  std::shared_ptr<Executor> executor() const { return thread_->GetSharedExecutor(); }
  void Shutdown() { thread_->Shutdown(); }

 private:
  std::unique_ptr<ThreadExecutor> thread_;
};

}  // namespace api_testing
}  // namespace vasko

#endif  // FILESYNC_API_TESTING_REAL_ENGINE_H_
