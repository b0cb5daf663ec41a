// FetchTaskImpl: the sync engine task that brings cloud changes into the local mirror.
// One run waits out the fetch throttle, takes a token of the fetch bucket, reads the main
// corpus's largest local change id, makes sure the local store knows the root id and runs
// the change poll (or, for a fetch of given items, reads those items by id), then hands
// everything collected to the engine's fetch-result handler as one CloudFetchResult.
//
// Queued fetch tasks of one name merge: the newer one's poll requests join the older
// one's, so a burst of poll requests costs one run. A fetch of given items never merges.
//
// The engine builds it ("startup-FetchTask" once after initialization, "poll-FetchTask"
// otherwise) and runs it through its task manager, on the engine thread: the body runs on
// a pooled execution context and every store call is a wait of that context. A wait that
// answers INTERRUPTED ends the run with that status, before the handler; only a run whose
// context is torn down (engine stopped) or whose task is destroyed answers nobody.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_FETCH_TASK_H_
#define FILESYNC_SYNC_CLIENT_SYNC_FETCH_TASK_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filesync/base/client/base/clock.h"
#include "filesync/base/client/common/token_bucket.h"
#include "filesync/sync/client/sync/change_poller.h"
#include "filesync/sync/client/sync/cloud_result_merger.h"
#include "filesync/sync/client/sync/cloud_store.h"
#include "filesync/sync/client/sync/sync_engine_task.h"
#include "filesync/sync/client/sync/task_environment.h"
#include "filesync/sync/client/sync/task_key.h"

namespace vasko {

class FetchTaskImpl : public SyncEngineTask {
 public:
  // `environment`'s objects, the stopwatch (time since the last run ended, shared by all
  // fetch tasks), the bucket, the merger and the poller must outlive the task. A null
  // poller is the change poll on the real clock. The cloud store is `cloud_store` when
  // given, else the environment's throttled store.
  FetchTaskImpl(TaskKey key, const torvy::ds::PollForChangesOptions& poll_request,
                const options::InitializeOptions& options, bool is_startup,
                std::vector<std::string> item_ids, const TaskEnvironment& environment,
                Stopwatch* time_since_last_completion, TokenBucket* token_bucket,
                CloudResultMerger* merger, ChangePoller* poller,
                CloudStore* cloud_store = nullptr);
  ~FetchTaskImpl() override;

  std::unique_ptr<SyncEngineTask> Clone() const override;
  void Run(TaskCompletion done) override;
  const TaskKey& GetTaskKey() const override { return key_; }
  // Takes over `other`'s poll requests when both have this name and neither fetches
  // given items.
  bool MergeFrom(SyncEngineTask* other) override;

  const std::vector<torvy::ds::PollForChangesOptions>& poll_requests() const {
    return poll_requests_;
  }
  const std::vector<std::string>& item_ids() const { return item_ids_; }
  // The descriptor of the last run.
  const torvy::ds::DataserviceRequestDescriptor& descriptor() const { return descriptor_; }

  // The process-wide "first run" mark behind the descriptor's openTorvy flag.
  static bool first_run_done();
  static void ResetFirstRunForTesting();

 private:
  FetchTaskImpl(const FetchTaskImpl& other);

  // The body; `result` receives the run's record. Returns false when the task was destroyed
  // meanwhile and must not answer.
  bool RunBody(ExecutionContext* context, CloudResult* result);
  Status WaitForThrottle(ExecutionContext* context);
  Status EnsureRootIdSet(ExecutionContext* context);
  Status FetchItems(ExecutionContext* context, CloudResult* result);
  CloudStore* cloud() const;

  const TaskKey key_;
  const options::InitializeOptions options_;
  const bool skip_startup_;
  const bool is_startup_;
  std::vector<std::string> item_ids_;
  std::vector<torvy::ds::PollForChangesOptions> poll_requests_;
  const TaskEnvironment environment_;
  Stopwatch* const time_since_last_completion_;
  TokenBucket* const token_bucket_;
  CloudResultMerger* const merger_;
  std::unique_ptr<ChangePoller> own_poller_;
  ChangePoller* const poller_;
  CloudStore* const cloud_store_;
  torvy::ds::DataserviceRequestDescriptor descriptor_;
  // Watched across the body's waits: a task destroyed mid-run is never touched again.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_FETCH_TASK_H_
