// EngineTaskFactoryImpl: the task factory the sync engine uses when it is given none. It
// builds every task kind the engine asks for from the real task classes: the start-up,
// fetch, merge, commit, push, thumbnail, open, close, read, fetch-content and write tasks,
// each over exactly what the engine hands it, with the factory's clock and, for the push,
// its structured logger.
//
// The start-up task writes into the options it runs with (an upgrade that cannot run yet
// switches backfill on); the factory keeps that copy, so it outlives the task.
//
// Engine thread only. The clock and the logger (which may be null) must outlive the
// factory and every task it built; every returned task is owned by the caller.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_ENGINE_TASK_FACTORY_IMPL_H_
#define FILESYNC_SYNC_CLIENT_SYNC_ENGINE_TASK_FACTORY_IMPL_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filesync/base/client/base/clock.h"
#include "filesync/sync/client/sync/engine_task_factory.h"

namespace vasko {

class StructuredLogger;

class EngineTaskFactoryImpl : public EngineTaskFactory {
 public:
  explicit EngineTaskFactoryImpl(const Clock* clock = Clock::Real(),
                                 StructuredLogger* structured_logger = nullptr);
  ~EngineTaskFactoryImpl() override;
  EngineTaskFactoryImpl(const EngineTaskFactoryImpl&) = delete;
  EngineTaskFactoryImpl& operator=(const EngineTaskFactoryImpl&) = delete;

  std::unique_ptr<SyncEngineTask> MakeInitTask(TaskKey key, const TaskEnvironment& environment,
                                               const options::InitializeOptions& options) override;
  std::unique_ptr<SyncEngineTask> MakeFetchTask(
      TaskKey key, const torvy::ds::PollForChangesOptions& poll_options,
      const options::InitializeOptions& options, bool is_startup,
      std::vector<std::string> item_ids, const TaskEnvironment& environment, Stopwatch* uptime,
      TokenBucket* token_bucket, CloudResultMerger* merger) override;
  std::unique_ptr<SyncEngineTask> MakeMergeTask(TaskKey key, TaskKey second_key,
                                                const TaskEnvironment& environment,
                                                DivergentItemFetcher* divergent_items,
                                                CloudFetchResult fetch_result) override;
  std::unique_ptr<SyncEngineTask> MakeCommitTask(TaskKey key, int64_t first, int64_t second,
                                                 int64_t third, const TaskEnvironment& environment,
                                                 FileDanceCommitSide* file_dance,
                                                 std::unique_ptr<MutateItemRequest> request) override;
  std::unique_ptr<SyncEngineTask> MakePushTask(TaskKey key, const PushTaskOptions& push_options,
                                               const options::InitializeOptions& options,
                                               FileDancePushSide* file_dance,
                                               const TaskEnvironment& environment) override;
  std::unique_ptr<SyncEngineTask> MakeThumbnailTask(TaskKey key, int64_t stable_id, int32_t flag,
                                                    const TaskEnvironment& environment) override;
  std::unique_ptr<SyncEngineTask> MakeOpenTask(TaskKey key, OpenMode mode, int64_t reserved,
                                               int64_t stable_id, const LocalContentEntry& entry,
                                               const TaskEnvironment& environment) override;
  std::unique_ptr<SyncEngineTask> MakeCloseTask(std::shared_ptr<ContentContextImpl> context,
                                                const TaskEnvironment& environment) override;
  std::unique_ptr<SyncEngineTask> MakeReadContentTask(TaskKey key, TaskKey fetch_key,
                                                      std::shared_ptr<ContentContextImpl> context,
                                                      int64_t offset, int64_t size,
                                                      const TaskEnvironment& environment) override;
  std::unique_ptr<FetchContentTask> MakeFetchContentTask(
      TaskKey key, std::shared_ptr<ContentContextImpl> context,
      const FetchContentParameters& parameters, const TaskEnvironment& environment,
      std::function<void(Status)> unblock) override;
  std::unique_ptr<SyncEngineTask> MakeWriteContentTask(TaskKey key, WriteKind kind, int64_t value,
                                                       ByteBuffer data,
                                                       std::shared_ptr<ContentContextImpl> context,
                                                       const TaskEnvironment& environment) override;

 private:
  const Clock* const clock_;
  StructuredLogger* const structured_logger_;
  // The options the start-up task runs with (and may change).
  options::InitializeOptions init_options_;
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_ENGINE_TASK_FACTORY_IMPL_H_
