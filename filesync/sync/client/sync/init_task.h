// InitTaskImpl: the sync engine's start-up task ("InitTask"). Before any other task runs
// it loads the operation queue and puts running operations back to waiting, checks the
// local schema version (refusing a newer one, upgrading version 1) and on a first start
// fetches the initial cloud state (root id, the change ids of the main corpus and of every
// TeamTorvy, the TeamTorvy roots), deletes trashed local-only and stale items, raises the
// local id counter to the content cache's largest id, repairs items whose content was
// open for writing and queues their upload (or drops the entry of one whose write was
// lost, "lost-write"), restores the cache's dirty counts, installs
// the queue, locks local-only and pinned content, hands incomplete pinned items to the
// pinned-content downloader, and removes stale content cache entries.
//
// The engine builds one per start and runs it through its retrying wrapper on the engine
// thread; the body runs on a pooled execution context and waits on every store call. On
// every return the loaded queue is dropped unless it was installed.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_INIT_TASK_H_
#define FILESYNC_SYNC_CLIENT_SYNC_INIT_TASK_H_

#include <memory>
#include <vector>

#include "filesync/base/client/base/clock.h"
#include "filesync/sync/client/sync/operation_queue.h"
#include "filesync/sync/client/sync/sync_engine_task.h"
#include "filesync/sync/client/sync/task_environment.h"
#include "filesync/sync/client/sync/task_key.h"
#include "vasko/client/proto/options_proto_portable.pb.h"

namespace vasko {

class CloudStore;

// The corpus property that holds the schema version of the local mirror.
inline constexpr char kSchemaVersionProperty[] = "sync_engine_schema_version";
inline constexpr int64_t kSyncEngineSchemaVersion = 2;

class InitTaskImpl : public SyncEngineTask {
 public:
  // `options` is the engine's (an upgrade that cannot run yet switches backfill on in
  // it); it, the environment's objects and `clock` (step timings) must outlive the task.
  // The cloud store is `cloud_store` when given, else the environment's throttled store.
  InitTaskImpl(TaskKey key, const TaskEnvironment& environment,
               options::InitializeOptions* options, const Clock* clock = Clock::Real(),
               CloudStore* cloud_store = nullptr);

  std::unique_ptr<SyncEngineTask> Clone() const override;
  void Run(TaskCompletion done) override;
  const TaskKey& GetTaskKey() const override { return key_; }

  // The body; waits inside `context`.
  Status RunInternal(ExecutionContext* context);

 private:
  Status LoadAndRepairQueue(ExecutionContext* context);
  Status MaybeFetchInitialCloudState(ExecutionContext* context);
  Status UpgradeFromVersion1(ExecutionContext* context);
  Status FetchInitialCloudState(ExecutionContext* context);
  Status DeleteByProperty(const char* key, bool require_trashed, bool skip_queued,
                          const char* failure, ExecutionContext* context);
  Status MaybeAdjustLocalCounterToMaxContentCacheId(ExecutionContext* context);
  Status HandleItemsWithUnclosedHandlesOnShutdown(ExecutionContext* context);
  Status InstallQueue(ExecutionContext* context);
  Status LockLocalOnlyAndPinnedContent(ExecutionContext* context);
  Status DeleteStaleContentCacheEntries(ExecutionContext* context);
  Status PersistCorpusSchemaVersion(ExecutionContext* context);
  // Persists `items` and returns the first per-item failure (DELETED_RESOURCE tolerated
  // when `tolerate_deleted`).
  Status Persist(std::vector<torvy::ds::Item> items, bool team_torvy_roots,
                 const TraceSite& site, ExecutionContext* context);
  void Check(bool condition, const char* text);
  CloudStore* cloud() const;
  int64_t Lap();

  const TaskKey key_;
  const TaskEnvironment environment_;
  options::InitializeOptions* const options_;
  const Clock* const clock_;
  CloudStore* const cloud_store_;
  std::unique_ptr<OperationQueue> queue_;
  std::unique_ptr<Stopwatch> stopwatch_;
  std::vector<int64_t> timings_;
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_INIT_TASK_H_
