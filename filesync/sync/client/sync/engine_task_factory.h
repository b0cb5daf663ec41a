// EngineTaskFactory: how the sync engine builds the tasks whose classes belong to the
// change-fetch, merge and content-transfer code: one operation per task class, taking
// exactly what the engine hands that class's constructor. The engine owns none of the
// classes; the factory that builds the real ones comes with them, and tests give the
// engine a recording factory.
//
// Also here: the push task's options record and the file-dance manager as the engine
// sees it (its start-up call and the two faces it hands to commit and push tasks).
//
// Engine thread only. Every returned task is owned by the caller.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_ENGINE_TASK_FACTORY_H_
#define FILESYNC_SYNC_CLIENT_SYNC_ENGINE_TASK_FACTORY_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filesync/base/client/base/clock.h"
#include "filesync/sync/client/sync/cloud_fetch_result.h"
#include "filesync/sync/client/sync/cloud_result_merger.h"
#include "filesync/sync/client/sync/sync_engine_task.h"
#include "filesync/sync/client/sync/task_environment.h"
#include "filesync/sync/client/sync/task_key.h"
#include "torvy/dataservice/proto/core_portable.pb.h"
#include "vasko/client/proto/options_proto_portable.pb.h"
#include "vasko/client/proto/vasko_proto_portable.pb.h"

namespace vasko {

class TokenBucket;

// The push task's options, from the engine's options: fields 31, 48 (5000 when unset), 33
// and 49. Their meaning is the push task's own.
struct PushTaskOptions {
  int64_t first_value = 0;
  int64_t second_value = 5000;
  bool first_flag = false;
  bool second_flag = false;
};

PushTaskOptions PushTaskOptionsFrom(const options::InitializeOptions& options);

// The file-dance manager's faces that commit and push tasks receive.
class FileDanceCommitSide {
 public:
  virtual ~FileDanceCommitSide() = default;
};
class FileDancePushSide {
 public:
  virtual ~FileDancePushSide() = default;
};

class FileDanceManager {
 public:
  virtual ~FileDanceManager() = default;
  // Start-up call with the engine's option field 43.
  virtual void SetOptions(int64_t value) = 0;
  virtual FileDanceCommitSide* commit_side() = 0;
  virtual FileDancePushSide* push_side() = 0;
};

// The engine's face through which a merge asks for divergent items to be fetched again.
class DivergentItemFetcher {
 public:
  virtual ~DivergentItemFetcher() = default;
  virtual void FetchDivergentItems(std::vector<std::string> item_ids) = 0;
};

class EngineTaskFactory {
 public:
  virtual ~EngineTaskFactory() = default;

  virtual std::unique_ptr<SyncEngineTask> MakeInitTask(
      TaskKey key, const TaskEnvironment& environment,
      const options::InitializeOptions& options) = 0;

  virtual std::unique_ptr<SyncEngineTask> MakeFetchTask(
      TaskKey key, const torvy::ds::PollForChangesOptions& poll_options,
      const options::InitializeOptions& options, bool is_startup,
      std::vector<std::string> item_ids, const TaskEnvironment& environment,
      const Stopwatch* uptime, TokenBucket* token_bucket, CloudResultMerger* merger) = 0;

  virtual std::unique_ptr<SyncEngineTask> MakeMergeTask(
      TaskKey key, TaskKey second_key, const TaskEnvironment& environment,
      DivergentItemFetcher* divergent_items, CloudFetchResult fetch_result) = 0;

  // The three values are the commit task's own 64-bit arguments.
  virtual std::unique_ptr<SyncEngineTask> MakeCommitTask(
      TaskKey key, int64_t first, int64_t second, int64_t third,
      const TaskEnvironment& environment, FileDanceCommitSide* file_dance,
      std::unique_ptr<MutateItemRequest> request) = 0;

  virtual std::unique_ptr<SyncEngineTask> MakePushTask(
      TaskKey key, const PushTaskOptions& push_options,
      const options::InitializeOptions& options, FileDancePushSide* file_dance,
      const TaskEnvironment& environment) = 0;

  // `flag` 1: no local-store read before the download.
  virtual std::unique_ptr<SyncEngineTask> MakeThumbnailTask(
      TaskKey key, int64_t stable_id, int32_t flag, const TaskEnvironment& environment) = 0;
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_ENGINE_TASK_FACTORY_H_
