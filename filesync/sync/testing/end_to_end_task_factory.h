// EndToEndTaskFactory: the task factory of the end-to-end tests and the commit benchmark.
// It builds the real start-up, commit, open, fetch-content, read, write, close and
// fetch-thumbnail tasks, and the real push and merge tasks once `real_push_and_merge` is
// set and the real fetch task once `real_fetch` is set, through the engine's own factory
// (EngineTaskFactoryImpl); every other kind is the recording factory's scripted task,
// which waits until the test completes it when nothing is scripted for its key. Engine
// thread only; tests and benchmarks only.
#ifndef FILESYNC_SYNC_TESTING_END_TO_END_TASK_FACTORY_H_
#define FILESYNC_SYNC_TESTING_END_TO_END_TASK_FACTORY_H_

#include <cstdint>
#include <memory>
#include <utility>

#include "filesync/base/client/base/clock.h"
#include "filesync/sync/client/sync/engine_task_factory_impl.h"
#include "filesync/sync/testing/recording_task_factory.h"

namespace vasko {
namespace testing_support {

class EndToEndTaskFactory : public RecordingTaskFactory {
 public:
  // `clock` drives the real tasks' timings and must outlive the factory.
  explicit EndToEndTaskFactory(const Clock* clock = Clock::Real())
      : real_(std::make_unique<EngineTaskFactoryImpl>(clock)) {}

  // Builds the real tasks on `clock` from now on, for an owner whose clock is chosen after
  // the factory was built; call it before the factory builds any task. `clock` must
  // outlive the factory.
  void UseClock(const Clock* clock) { real_ = std::make_unique<EngineTaskFactoryImpl>(clock); }

  std::unique_ptr<SyncEngineTask> MakeInitTask(TaskKey key, const TaskEnvironment& environment,
                                               const options::InitializeOptions& options) override {
    ++init_tasks;
    return real_->MakeInitTask(std::move(key), environment, options);
  }
  std::unique_ptr<SyncEngineTask> MakeCommitTask(TaskKey key, int64_t first, int64_t second,
                                                 int64_t third, const TaskEnvironment& environment,
                                                 FileDanceCommitSide* file_dance,
                                                 std::unique_ptr<MutateItemRequest> request) override {
    ++commit_tasks;
    return real_->MakeCommitTask(std::move(key), first, second, third, environment, file_dance,
                                 std::move(request));
  }
  std::unique_ptr<SyncEngineTask> MakePushTask(TaskKey key, const PushTaskOptions& push_options,
                                               const options::InitializeOptions& options,
                                               FileDancePushSide* file_dance,
                                               const TaskEnvironment& environment) override {
    if (!real_push_and_merge) {
      return RecordingTaskFactory::MakePushTask(std::move(key), push_options, options,
                                                file_dance, environment);
    }
    ++push_tasks;
    return real_->MakePushTask(std::move(key), push_options, options, file_dance, environment);
  }
  std::unique_ptr<SyncEngineTask> MakeMergeTask(TaskKey key, TaskKey second_key,
                                                const TaskEnvironment& environment,
                                                DivergentItemFetcher* divergent_items,
                                                CloudFetchResult fetch_result) override {
    if (!real_push_and_merge) {
      return RecordingTaskFactory::MakeMergeTask(std::move(key), std::move(second_key),
                                                 environment, divergent_items,
                                                 std::move(fetch_result));
    }
    ++merge_tasks;
    return real_->MakeMergeTask(std::move(key), std::move(second_key), environment,
                                divergent_items, std::move(fetch_result));
  }
  bool real_push_and_merge = false;
  std::unique_ptr<SyncEngineTask> MakeFetchTask(
      TaskKey key, const torvy::ds::PollForChangesOptions& poll_options,
      const options::InitializeOptions& options, bool is_startup,
      std::vector<std::string> item_ids, const TaskEnvironment& environment, Stopwatch* uptime,
      TokenBucket* token_bucket, CloudResultMerger* merger) override {
    if (!real_fetch) {
      return RecordingTaskFactory::MakeFetchTask(std::move(key), poll_options, options,
                                                 is_startup, std::move(item_ids), environment,
                                                 uptime, token_bucket, merger);
    }
    return real_->MakeFetchTask(std::move(key), poll_options, options, is_startup,
                                std::move(item_ids), environment, uptime, token_bucket, merger);
  }
  bool real_fetch = false;
  std::unique_ptr<SyncEngineTask> MakeOpenTask(TaskKey key, OpenMode mode, int64_t reserved,
                                               int64_t stable_id, const LocalContentEntry& entry,
                                               const TaskEnvironment& environment) override {
    return real_->MakeOpenTask(std::move(key), mode, reserved, stable_id, entry, environment);
  }
  std::unique_ptr<SyncEngineTask> MakeReadContentTask(TaskKey key, TaskKey fetch_key,
                                                      std::shared_ptr<ContentContextImpl> context,
                                                      int64_t offset, int64_t size,
                                                      const TaskEnvironment& environment) override {
    return real_->MakeReadContentTask(std::move(key), std::move(fetch_key), std::move(context),
                                      offset, size, environment);
  }
  std::unique_ptr<FetchContentTask> MakeFetchContentTask(
      TaskKey key, std::shared_ptr<ContentContextImpl> context,
      const FetchContentParameters& parameters, const TaskEnvironment& environment,
      std::function<void(Status)> unblock) override {
    return real_->MakeFetchContentTask(std::move(key), std::move(context), parameters,
                                       environment, std::move(unblock));
  }
  std::unique_ptr<SyncEngineTask> MakeCloseTask(std::shared_ptr<ContentContextImpl> context,
                                                const TaskEnvironment& environment) override {
    return real_->MakeCloseTask(std::move(context), environment);
  }
  std::unique_ptr<SyncEngineTask> MakeWriteContentTask(TaskKey key, WriteKind kind, int64_t value,
                                                       ByteBuffer data,
                                                       std::shared_ptr<ContentContextImpl> context,
                                                       const TaskEnvironment& environment) override {
    return real_->MakeWriteContentTask(std::move(key), kind, value, std::move(data),
                                       std::move(context), environment);
  }
  std::unique_ptr<SyncEngineTask> MakeThumbnailTask(TaskKey key, int64_t stable_id, int32_t flag,
                                                    const TaskEnvironment& environment) override {
    ++thumbnail_tasks;
    return real_->MakeThumbnailTask(std::move(key), stable_id, flag, environment);
  }
  int init_tasks = 0;
  int thumbnail_tasks = 0;
  int commit_tasks = 0;
  int push_tasks = 0;
  int merge_tasks = 0;

 private:
  std::unique_ptr<EngineTaskFactoryImpl> real_;
};

}  // namespace testing_support
}  // namespace vasko

#endif  // FILESYNC_SYNC_TESTING_END_TO_END_TASK_FACTORY_H_
