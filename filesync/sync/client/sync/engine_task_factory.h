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
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filesync/base/client/base/byte_buffer.h"
#include "filesync/base/client/base/clock.h"
#include "filesync/sync/client/sync/cloud_fetch_result.h"
#include "filesync/sync/client/sync/cloud_result_merger.h"
#include "filesync/sync/client/sync/content_context_impl.h"
#include "filesync/sync/client/sync/file_dance_manager.h"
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

// The engine's face through which a merge asks for divergent items to be fetched again.
class DivergentItemFetcher {
 public:
  virtual ~DivergentItemFetcher() = default;
  virtual void FetchDivergentItems(std::vector<std::string> item_ids) = 0;
};

// What a content fetch downloads: its mode, the byte range (a length reaching past the
// end means "to the end"), the fetch task's own 64-bit argument (0 from the engine) and
// the request number it is known under.
struct FetchContentParameters {
  FetchContentMode mode = FetchContentMode::FETCH_FOR_READ;
  int64_t offset = 0;
  int64_t length = 0;
  int64_t extra = 0;
  uint64_t request_id = 0;
};

// The fetch-content task as the engine sees it: an engine task over one content context
// (GetContentContext) whose flow can be cancelled. A cancelled flow ends with CANCELLED
// before or during its transfer.
class FetchContentTask : public SyncEngineTask {
 public:
  virtual void CancelFlow() = 0;
};

// The kinds of content write.
enum class WriteKind : int32_t { kFlush = 0, kWrite = 1, kTruncate = 2 };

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
      Stopwatch* uptime, TokenBucket* token_bucket, CloudResultMerger* merger) = 0;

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

  // Opens the item's content; the result carries the content context, or FILE_EXISTS
  // when the content is already in place. `reserved` is 0 from the engine.
  virtual std::unique_ptr<SyncEngineTask> MakeOpenTask(TaskKey key, OpenMode mode,
                                                       int64_t reserved, int64_t stable_id,
                                                       const LocalContentEntry& entry,
                                                       const TaskEnvironment& environment) = 0;

  // Closes a content context; the result's push flag asks for a push.
  virtual std::unique_ptr<SyncEngineTask> MakeCloseTask(
      std::shared_ptr<ContentContextImpl> context, const TaskEnvironment& environment) = 0;

  // Reads cached bytes of the context; UNAVAILABLE_RESOURCE when they are not cached.
  virtual std::unique_ptr<SyncEngineTask> MakeReadContentTask(
      TaskKey key, TaskKey fetch_key, std::shared_ptr<ContentContextImpl> context,
      int64_t offset, int64_t size, const TaskEnvironment& environment) = 0;

  // Downloads a range of the context's revision; `unblock` is told, with a status, when
  // the range is available or an attempt failed.
  virtual std::unique_ptr<FetchContentTask> MakeFetchContentTask(
      TaskKey key, std::shared_ptr<ContentContextImpl> context,
      const FetchContentParameters& parameters, const TaskEnvironment& environment,
      std::function<void(Status)> unblock) = 0;

  // `value` is the offset of a write, the new size of a truncate, 0 for a flush; `data`
  // is empty unless writing.
  virtual std::unique_ptr<SyncEngineTask> MakeWriteContentTask(
      TaskKey key, WriteKind kind, int64_t value, ByteBuffer data,
      std::shared_ptr<ContentContextImpl> context, const TaskEnvironment& environment) = 0;
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_ENGINE_TASK_FACTORY_H_
