// PushTaskImpl: the sync-engine task ("PushTask") that sends the local changes waiting in
// the operation queue to the cloud. One run is one push: it loads the queue, applies the
// trash holds, selects a batch of ready operations and marks them PROCESSING (saved and
// committed before anything is sent), reads the items whose content is uploaded, fills in
// cloud ids learnt since the operations were queued, takes pre-allocated ids for new
// items, opens the dirty content, sends one batch through the throttled cloud store and
// applies every response to the queue. The done callback receives a CloudResult with the
// run's status, the accepted operation and upload ids (`first_id_list`,
// `second_id_list`), the items refused with PRECONDITION_FAILED (`refetch_item_ids`), the
// reschedule hint (`follow_up_request`) and the change notifications (`changes`), from
// which the engine builds the merge.
//
// Write tasks run beside a push: an upload whose content entry the engine changes after
// the push opened it stops reading it (see ContentCacheSource), and a failed answer of such
// an upload puts it back for the next push without its resumable session, or drops it for
// the upload of the entry queued behind it, instead of refusing it.
//
// An operation leaves PROCESSING through its response. When a run stops before the batch
// is sent for a reason other than INTERRUPTED, it sets its own still-PROCESSING operations
// back to QUEUED; after the batch was sent a failed response step leaves them, since the
// cloud may have applied them, and the start-up reset of the init task returns them.
//
// Built by the engine's task factory and run once by its task manager. It owns no thread:
// `Run` starts the body on a context of the engine's pool, on the engine thread, and the
// body waits there for the store, the content cache and the cloud store. The services in
// the environment must outlive the task.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_PUSH_TASK_H_
#define FILESYNC_SYNC_CLIENT_SYNC_PUSH_TASK_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "filesync/base/client/base/clock.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/cloud/torvy_api/content_source.h"
#include "filesync/sync/client/sync/content_cache.h"
#include "filesync/sync/client/sync/content_write_generations.h"
#include "filesync/sync/client/sync/engine_task_factory.h"
#include "filesync/sync/client/sync/item_change_batch.h"
#include "filesync/sync/client/sync/push_selection.h"
#include "filesync/sync/client/sync/status_checks.h"
#include "filesync/sync/client/sync/sync_engine_task.h"
#include "filesync/sync/client/sync/task_context.h"
#include "filesync/sync/client/sync/task_environment.h"

namespace vasko {

class FileDancePushSide;
class StructuredLogger;

// Folds one operation's status into the run's status: the five transient statuses replace
// SUCCESS or another retriable status, SUCCESS changes nothing, UNKNOWN_STATUS is
// reported, and any other status replaces the overall one.
void UpdateOverallStatus(Status* overall, Status status, MetricsDelegate* hooks);

// Hands the content cache's read handles to the cloud store as upload content. A handle
// registered with `Track` reads only while its entry holds the bytes it held when the push
// opened it: once the engine changed them, every read of it fails with
// TEMPORARILY_UNAVAILABLE and no bytes, so that the service never joins the older content's
// beginning to the newer content's rest. `Track` is called before the batch is sent, reads
// may come from any thread after that.
class ContentCacheSource : public ContentSource {
 public:
  // `generations` may be null: then no read is checked.
  ContentCacheSource(ContentCache* cache, const ContentWriteGenerations* generations)
      : cache_(cache), generations_(generations) {}
  // Reads of `input` are answered while entry `key` is at `generation`.
  void Track(ContentInput input, int64_t key, uint64_t generation);
  torvy::ds::Status GetSize(ContentInput input, int64_t* size) override;
  void Read(int64_t offset, int64_t count, int32_t mode, ContentInput input,
            ReadCallback callback) override;

 private:
  struct Tracked {
    int64_t key = 0;
    uint64_t generation = 0;
  };

  ContentCache* const cache_;
  const ContentWriteGenerations* const generations_;
  std::unordered_map<ContentInput, Tracked> tracked_;
};

// One selected operation in flight.
struct PushContext {
  Operation operation;
  Status local_status = Status::SUCCESS;
  // The content update that travels with a create.
  std::unique_ptr<Operation> content_operation;
  std::unique_ptr<torvy::ds::Item> item_for_content_upload;
  ContentCache::Handle input_stream = nullptr;
  bool sent_with_content = false;
  std::string resumable_upload_url;
  int64_t content_size = 0;
  // The write generation of the uploaded entry, taken before it was opened.
  uint64_t content_generation = 0;
};

class PushTaskImpl : public SyncEngineTask {
 public:
  // `file_dance` is null when the engine's file dance is off; `structured_logger` may be
  // null. `clock` gives the age gate and the trash holds their time.
  PushTaskImpl(TaskKey key, const PushTaskOptions& push_options,
               const options::InitializeOptions& options, FileDancePushSide* file_dance,
               const TaskEnvironment& environment, StructuredLogger* structured_logger = nullptr,
               const Clock* clock = Clock::Real());
  PushTaskImpl(const PushTaskImpl&) = delete;
  PushTaskImpl& operator=(const PushTaskImpl&) = delete;

  void Run(TaskCompletion done) override;
  const TaskKey& GetTaskKey() const override { return key_; }
  // A further push request folds into this one while it has not started.
  bool MergeFrom(SyncEngineTask* other) override;
  // The batch holds a copy; the batch creates a TeamTorvy root. The merge task reads both.
  bool FirstPushFlag() const override { return batch_holds_copy_; }
  bool SecondPushFlag() const override { return batch_creates_team_torvy_; }

  // The run's body; its status is the run's status before the task context's finish.
  Status RunInternal(ExecutionContext* context);

  // What the run gathered, for the result and for tests.
  const std::vector<PushContext>& contexts() const { return contexts_; }
  int32_t reschedule_hint() const { return reschedule_hint_; }

 private:
  Status SelectAndMark(OperationQueue* queue, std::vector<OperationQueue::Iterator>* selected,
                       ExecutionContext* context);
  void FillPushContexts(const std::vector<OperationQueue::Iterator>& selected);
  Status ReadItemsAndMergeIds(ExecutionContext* context);
  Status PrefetchCloudIds(ExecutionContext* context);
  Status UpdateOperationQueueWithCloudIds(const std::vector<int64_t>& operation_ids,
                                          const std::vector<std::string>& cloud_ids,
                                          ExecutionContext* context);
  Status OpenContentCacheStreams(ExecutionContext* context);
  Status OpenOneStream(PushContext* push, ExecutionContext* context);
  // Returns this run's still-PROCESSING operations to QUEUED after a stop before sending.
  void RequeueUnsent(ExecutionContext* context);
  Status SendBatchOperationsToCloudStore(std::vector<torvy::ds::MutateItemResponse>* responses,
                                         ExecutionContext* context);
  Status ConvertOperationToCloudRequest(const Operation& operation, MutateItemRequest* request);
  Status RecordUploadUrl(int64_t operation_id, const std::string& url, ExecutionContext* context);
  Status ProcessMutateItemResponses(std::vector<torvy::ds::MutateItemResponse> responses,
                                    Status* overall, ExecutionContext* context);
  Status ProcessSingleBatchResponse(const torvy::ds::MutateItemResponse& response,
                                    const Operation& sent, const PushContext& push,
                                    OperationQueue* queue);
  // Whether the engine changed the entry `push` uploads after the push opened it.
  bool ContentChangedDuringUpload(const PushContext& push) const;
  // Puts an upload whose entry changed under it back for the next push, without the
  // session that holds the older bytes; an upload of the entry queued behind it replaces it.
  Status RequeueChangedUpload(const Operation& sent, const PushContext& push,
                              OperationQueue* queue);
  Status AddItemChangeNotification(const torvy::ds::MutateItemResponse& response,
                                   const Operation& operation);
  void ReportAssertion(const TraceSite& site, const char* text);

  const TaskKey key_;
  PushSelectionSettings selection_;
  const options::InitializeOptions options_;
  FileDancePushSide* const file_dance_;
  const TaskEnvironment environment_;
  StructuredLogger* const structured_logger_;
  const Clock* const clock_;
  ContentCacheSource content_source_;
  TaskContext task_context_;
  ItemChangeBatch transaction_;

  std::vector<int64_t> processed_operation_ids_;
  std::vector<int64_t> processed_upload_ids_;
  std::vector<std::string> precondition_failed_item_ids_;
  std::deque<std::unique_ptr<torvy::ds::ItemChange>> item_changes_;
  std::vector<PushContext> contexts_;
  std::set<int64_t> content_stable_ids_;
  // Cloud ids learnt from copies and TeamTorvy creates, stored after the responses.
  std::unordered_map<int64_t, std::string> learnt_cloud_ids_;
  int32_t reschedule_hint_ = 0;
  int32_t upload_count_ = 0;
  bool batch_sent_ = false;
  bool batch_holds_copy_ = false;
  bool batch_creates_team_torvy_ = false;
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_PUSH_TASK_H_
