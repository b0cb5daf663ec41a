#include "filesync/sync/client/sync/write_content_flow.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "filesync/base/client/base/await_on_execution_context.h"
#include "filesync/base/client/base/execution_context.h"
#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/metrics_delegate.h"
#include "filesync/base/client/common/item_constants.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/store/client/common/store_log.h"
#include "filesync/sync/client/sync/content_cache.h"
#include "filesync/sync/client/sync/content_write_generations.h"
#include "filesync/sync/client/sync/engine_task_factory.h"
#include "filesync/sync/client/sync/fetch_content_flow.h"
#include "filesync/sync/client/sync/item_change_batch.h"
#include "filesync/sync/client/sync/local_store.h"
#include "filesync/sync/client/sync/operation_queue.h"
#include "filesync/sync/client/sync/operation_util.h"
#include "filesync/sync/client/sync/task_context.h"

namespace vasko {

// The engine's write kinds are the flow's modes, value for value.
static_assert(static_cast<int32_t>(WriteKind::kFlush) ==
              static_cast<int32_t>(WriteContentMode::kFlush));
static_assert(static_cast<int32_t>(WriteKind::kWrite) ==
              static_cast<int32_t>(WriteContentMode::kWrite));
static_assert(static_cast<int32_t>(WriteKind::kTruncate) ==
              static_cast<int32_t>(WriteContentMode::kTruncate));

namespace {

void AddIntProperty(const char* key, int64_t value, MutateItemRequest* request) {
  torvy::ds::LocalOnlyProperty* property = request->add_local_properties();
  property->set_key(key);
  property->set_int_value(value);
}

// A create sent together with its content upload holds the pair's resumable session (the
// push records the session on the create). Once the content changes, that session's offset
// counts bytes of the older content, so resuming it would join their prefix to the rest of
// the new bytes: the waiting create of `stable_id` drops it, and the next push opens a new
// session for the new bytes.
Status DropCreateUploadSession(int64_t stable_id, OperationQueue* queue) {
  for (OperationQueue::Iterator it : queue->FindByStableId(stable_id)) {
    if (GetOperationType(*it) != OpType::METADATA_CREATE_OR_COPY ||
        it->state() != Operation::QUEUED || it->content_upload().resumable_upload_url().empty()) {
      continue;
    }
    Operation delta;
    delta.mutable_content_upload()->set_resumable_upload_url("");
    return queue->ApplyDelta(it, std::move(delta));
  }
  return Status::SUCCESS;
}

class WriteContentFlowImpl {
 public:
  WriteContentFlowImpl(TaskContext* transaction_helper, ItemChangeBatch* transaction,
                       WriteContentMode mode, int64_t truncate_offset,
                       std::shared_ptr<ContentContextImpl> context,
                       const TaskReferences& environment, const Clock* clock)
      : transaction_helper_(transaction_helper),
        transaction_(transaction),
        mode_(mode),
        truncate_offset_(truncate_offset),
        context_(std::move(context)),
        environment_(environment),
        clock_(clock) {
    MetricsDelegate* hooks = environment_.metrics;
    if (hooks != nullptr) hooks->RecordLocation(VASKO_TRACE_SITE("WriteContentFlowImpl"));
    if (mode_ == WriteContentMode::kWrite && context_->write_buffer.IsEmpty()) {
      STORE_REPORT_ASSERTION(hooks, "!content_context_->write_buffer.empty()");
    }
    if (mode_ == WriteContentMode::kTruncate && !context_->write_buffer.IsEmpty()) {
      STORE_REPORT_ASSERTION(hooks, "content_context_->write_buffer.empty()");
    }
    if (mode_ != WriteContentMode::kTruncate && truncate_offset_ != 0) {
      STORE_REPORT_ASSERTION(hooks, "truncate_offset_ == 0");
    }
  }

  Status RunInternal(ExecutionContext* execution);

 private:
  bool NeedsCompleteCopy() const;
  Status CompleteCachedCopy(ExecutionContext* execution);
  Status SetContentHandleUnclosedOnShutdownFlag(ExecutionContext* execution);
  Status MutateContentCache(ExecutionContext* execution);
  Status UpdateContentMetadata(ExecutionContext* execution);
  Status QueueContentUpload(const torvy::ds::Item& item, ExecutionContext* execution);
  // Tells an upload of the entry that may be under way that its bytes change now.
  void NoteContentChange();

  TaskContext* const transaction_helper_;
  ItemChangeBatch* const transaction_;
  const WriteContentMode mode_;
  const int64_t truncate_offset_;
  const std::shared_ptr<ContentContextImpl> context_;
  const TaskReferences& environment_;
  const Clock* const clock_;
};

bool WriteContentFlowImpl::NeedsCompleteCopy() const {
  const ContentContextImpl& c = *context_;
  if (c.revision_id.empty() || c.content_cache_entry_size >= c.revision_cloud_content_size) {
    return false;
  }
  const bool buffer_covers_revision =
      c.write_buffer_start_offset == 0 && c.write_buffer.Size() >= c.revision_cloud_content_size;
  if (buffer_covers_revision) return false;
  if (mode_ == WriteContentMode::kTruncate && truncate_offset_ <= 0) return false;
  return !c.unclosed_flag_set;
}

void WriteContentFlowImpl::NoteContentChange() {
  if (environment_.content_generations != nullptr) {
    environment_.content_generations->NoteChange(context_->content_cache_id);
  }
}

Status WriteContentFlowImpl::CompleteCachedCopy(ExecutionContext* execution) {
  MetricsDelegate* hooks = environment_.metrics;
  if (transaction_helper_->has_transaction()) {
    STORE_REPORT_ASSERTION(hooks, "!transaction_helper_->HasTransaction()");
  }
  if (context_->revision_cloud_content_size < 0) {
    STORE_REPORT_ASSERTION(hooks, "content_context_->revision_cloud_content_size >= 0");
  }
  NoteContentChange();
  const int64_t request_id = environment_.sync_store->NextContentFetchNumber();
  std::unique_ptr<FetchContentFlow> fetch = MakeFetchContentFlow(
      context_, FetchContentMode::FETCH_WHOLE_FILE, 0, context_->revision_cloud_content_size,
      /*force=*/true, FetchServicesOf(environment_, clock_), request_id, [](Status) {});
  return fetch->Run(execution);
}

Status WriteContentFlowImpl::SetContentHandleUnclosedOnShutdownFlag(ExecutionContext* execution) {
  MutateItemRequest request;
  request.set_stable_id(context_->stable_id());
  torvy::ds::LocalOnlyProperty* property = request.add_local_properties();
  property->set_key(kDirtyHandleProperty);
  property->set_bool_value(true);
  return environment_.sync_store->UpdateContentEntry(
      VASKO_TRACE_SITE("SetContentHandleUnclosedOnShutdownFlag"), request, /*notify=*/false,
      execution);
}

Status WriteContentFlowImpl::MutateContentCache(ExecutionContext* execution) {
  ContentCache* cache = environment_.content_cache;
  if (mode_ == WriteContentMode::kTruncate) {
    NoteContentChange();
    const Status status = AwaitOnExecutionContext(cache, &ContentCache::Truncate, execution,
                                                  kNoOutSlot, truncate_offset_,
                                                  context_->write_handle);
    if (status != Status::SUCCESS) return status;
    context_->content_cache_entry_size = truncate_offset_;
    return Status::SUCCESS;
  }
  if (context_->write_buffer.IsEmpty()) return Status::SUCCESS;  // a flush with nothing held
  if (context_->write_buffer_start_offset < 0) {
    STORE_REPORT_ASSERTION(environment_.metrics,
                           "content_context_->write_buffer_start_offset >= 0");
  }
  const int64_t offset = context_->write_buffer_start_offset;
  const int64_t size = context_->write_buffer.Size();
  context_->write_buffer_start_offset = -1;
  // Moved out first: a failed write loses the bytes, and the write task records it.
  ChunkedBuffer buffer = std::move(context_->write_buffer);
  context_->write_buffer = ChunkedBuffer();
  NoteContentChange();
  const Status status = AwaitOnExecutionContext(cache, &ContentCache::Write, execution, kNoOutSlot,
                                                std::move(buffer), offset,
                                                context_->write_handle);
  if (status != Status::SUCCESS) return status;
  context_->content_cache_entry_size = std::max(context_->content_cache_entry_size, offset + size);
  return Status::SUCCESS;
}

Status WriteContentFlowImpl::QueueContentUpload(const torvy::ds::Item& item,
                                                ExecutionContext* execution) {
  std::unique_ptr<OperationQueue> queue;
  Status status = TakeOperationQueue(environment_.sync_store, environment_.activity_tracker,
                                     environment_.metrics, execution, &queue);
  if (status != Status::SUCCESS) return status;
  OperationQueue::Iterator queued = queue->end();
  for (OperationQueue::Iterator it : queue->FindByStableId(item.stable_id())) {
    if (GetOperationType(*it) == OpType::CONTENT_UPDATE && it->state() == Operation::QUEUED &&
        it->content_upload().content_entry().id() == context_->content_cache_id) {
      queued = it;
      break;
    }
  }
  const int64_t now = NowMillis(clock_);
  if (queued == queue->end()) {
    Operation upload;
    upload.set_stable_id(item.stable_id());
    ContentUpload* content = upload.mutable_content_upload();
    content->set_local_title(GetLocalTitle(item));
    LocalContentEntry* entry = content->mutable_content_entry();
    entry->set_id(context_->content_cache_id);
    if (!context_->cloud_read_only_item_id().empty()) {
      entry->set_item_id(context_->cloud_read_only_item_id());
    }
    if (!context_->revision_id.empty()) entry->set_revision_id(context_->revision_id);
    if (context_->revision_cloud_content_size >= 0) {
      entry->set_revision_size(context_->revision_cloud_content_size);
    }
    AppendOrMergeOptions settings;
    settings.clock = clock_;
    status = AppendOrMergeOperation(settings, std::move(upload), queue.get(),
                                    environment_.content_cache, transaction_helper_,
                                    environment_.metrics, /*item_removed=*/nullptr);
  } else {
    Operation delta;
    // A new upload session: the resumable url of the older bytes no longer applies.
    delta.mutable_content_upload()->set_resumable_upload_url("");
    if (now - queued->enqueue_time_ms() >= 101) delta.set_enqueue_time_ms(now);
    status = queue->ApplyDelta(queued, std::move(delta));
    if (status == Status::SUCCESS) status = DropCreateUploadSession(item.stable_id(), queue.get());
  }
  if (status != Status::SUCCESS) return status;
  return CommitOperationQueue(std::move(queue), environment_.sync_store, execution);
}

Status WriteContentFlowImpl::UpdateContentMetadata(ExecutionContext* execution) {
  OwnedItem loaded;
  Status status = AwaitOnExecutionContext(environment_.sync_store,
                                          &SyncLocalStore::GetItemByStableId, execution, &loaded,
                                          context_->stable_id());
  if (status != Status::SUCCESS) return status;
  if (loaded == nullptr) return Status::UNAVAILABLE_RESOURCE;
  torvy::ds::Item item = std::move(*loaded);
  MutateItemRequest request;
  request.set_stable_id(context_->stable_id());
  AddIntProperty("local-content-size", context_->content_cache_entry_size, &request);
  AddIntProperty("local-content-modified-date", context_->local_modified_time_ms, &request);
  AddIntProperty(kModifiedDateProperty, context_->local_modified_time_ms, &request);
  status = environment_.sync_store->UpdateContentEntry(VASKO_TRACE_SITE("UpdateContentMetadata"),
                                                       request, /*notify=*/true, execution);
  if (status != Status::SUCCESS) return status;
  if (IsDoNotUploadItem(item)) {
    // Never uploaded: its content stays on the device.
    environment_.content_cache->PinEntry(context_->content_cache_id);
    return Status::SUCCESS;
  }
  return QueueContentUpload(item, execution);
}

Status WriteContentFlowImpl::RunInternal(ExecutionContext* execution) {
  if (NeedsCompleteCopy()) {
    const Status completed = CompleteCachedCopy(execution);
    if (completed != Status::SUCCESS) return completed;
  }
  ContentCache* cache = environment_.content_cache;
  if (context_->write_handle == nullptr) {
    const Status opened = AwaitOnExecutionContext(cache, &ContentCache::OpenEntryForWrite,
                                                  execution, &context_->write_handle,
                                                  context_->content_cache_id);
    if (opened != Status::SUCCESS) return opened;
  }
  if (!context_->unclosed_flag_set) {
    // Its own transaction, committed before any byte reaches the cache.
    const Status marked = transaction_helper_->RunInTransaction(
        transaction_, execution,
        [this](ExecutionContext* inner) { return SetContentHandleUnclosedOnShutdownFlag(inner); });
    if (marked != Status::SUCCESS) return marked;
    context_->unclosed_flag_set = true;
  }
  Status status = MutateContentCache(execution);
  if (status != Status::SUCCESS) return status;
  if (mode_ == WriteContentMode::kWrite) return Status::SUCCESS;
  status = transaction_helper_->BeginTransaction(transaction_, execution);
  if (status != Status::SUCCESS) return status;
  return UpdateContentMetadata(execution);
}

}  // namespace

Status RunWriteContentFlowInTaskContext(WriteContentMode mode, int64_t truncate_offset,
                                        TaskContext* task_context, ItemChangeBatch* transaction,
                                        const std::shared_ptr<ContentContextImpl>& context,
                                        const TaskReferences& environment,
                                        ExecutionContext* execution, const Clock* clock) {
  WriteContentFlowImpl flow(task_context, transaction, mode, truncate_offset, context,
                            environment, clock);
  return flow.RunInternal(execution);
}

Status RunWriteContentFlow(WriteContentMode mode, int64_t truncate_offset,
                           const std::shared_ptr<ContentContextImpl>& context,
                           const TaskReferences& environment, ExecutionContext* execution,
                           const Clock* clock) {
  TaskContext task_context(environment.sync_store);
  ItemChangeBatch transaction(/*origin=*/0, environment.listener, /*suppressed=*/false);
  Status status = RunWriteContentFlowInTaskContext(mode, truncate_offset, &task_context,
                                                   &transaction, context, environment, execution,
                                                   clock);
  if (task_context.has_transaction()) {
    const Status finished = task_context.FinishTransaction(status, execution);
    if (status == Status::SUCCESS) status = finished;
  }
  // Cleared only once the metadata committed; a failed flush is still owed.
  if (status == Status::SUCCESS && mode != WriteContentMode::kWrite) {
    context->has_unflushed_writes = false;
  }
  return status;
}

Status RecordLostWrite(const ContentContextImpl& context, const TaskReferences& environment,
                       ExecutionContext* execution) {
  TaskContext task_context(environment.sync_store);
  ItemChangeBatch transaction(/*origin=*/0, environment.listener, /*suppressed=*/false);
  const Status recorded = task_context.RunInTransaction(
      &transaction, execution, [&](ExecutionContext* inner) {
        MutateItemRequest request;
        request.set_stable_id(context.stable_id());
        torvy::ds::LocalOnlyProperty* property = request.add_local_properties();
        property->set_key(kLostWriteProperty);
        property->set_bool_value(true);
        return environment.sync_store->UpdateContentEntry(VASKO_TRACE_SITE("RecordLostWrite"),
                                                          request, /*notify=*/false, inner);
      });
  if (recorded != Status::SUCCESS && recorded != Status::INTERRUPTED) {
    VASKO_LOG_ERROR("Could not record the lost write of stable id %lld: %s",
                    static_cast<long long>(context.stable_id()),
                    vasko::Status_Name(recorded).c_str());
  }
  return recorded;
}

bool WriteFailureMayTearTheEntry(Status status) {
  return status != Status::SUCCESS && status != Status::INVALID_ARGUMENT &&
         status != Status::CANCELLED && status != Status::PERMISSION_DENIED;
}

void ForgetLostWrite(torvy::ds::Item* item) {
  auto* properties = item->mutable_property();
  for (int i = properties->size() - 1; i >= 0; --i) {
    const std::string& key = properties->Get(i).key();
    if (key == kDirtyHandleProperty || key == kLostWriteProperty) {
      properties->DeleteSubrange(i, 1);
    }
  }
  ClearDirtyContentSize(item);
}

Status EraseUploadsOfLostEntry(int64_t stable_id, int64_t entry_id,
                               const TaskReferences& environment, TaskContext* task_context,
                               ExecutionContext* execution) {
  std::unique_ptr<OperationQueue> queue;
  const Status status = TakeOperationQueue(environment.sync_store, environment.activity_tracker,
                                           environment.metrics, execution, &queue);
  if (status != Status::SUCCESS) return status;
  for (OperationQueue::Iterator it : queue->FindByStableId(stable_id)) {
    if (GetOperationType(*it) == OpType::CONTENT_UPDATE &&
        it->content_upload().content_entry().id() == entry_id) {
      EraseOperation(it, queue.get(), environment.content_cache, task_context);
    }
  }
  return CommitOperationQueue(std::move(queue), environment.sync_store, execution);
}

WriteContentTask::WriteContentTask(TaskKey key, WriteContentMode mode, int64_t value,
                                   ByteBuffer data, std::shared_ptr<ContentContextImpl> context,
                                   const TaskReferences& environment, const Clock* clock)
    : key_(std::move(key)),
      mode_(mode),
      value_(value),
      data_(std::move(data)),
      context_(std::move(context)),
      environment_(environment),
      clock_(clock) {}

void WriteContentTask::Run(TaskCompletion done) {
  // A write that only gathers into the context's buffer waits for nothing, so it needs no
  // execution context: it runs here, on the engine thread that runs the task, with the
  // same effects in the same order, and completes before `Run` returns, as a run in a
  // context that never waits does.
  if (OnlyGathers()) {
    const Status status = WriteStep(/*execution=*/nullptr);
    done(CloudResult(status));
    return;
  }
  // Runs once: the completion is moved on, not copied.
  environment_.context_pool->Run([this, done = std::move(done)](
                                     ExecutionContext* execution) mutable {
    MetricsDelegate* hooks = environment_.metrics;
    Status status = context_->write_status;
    if (status != Status::SUCCESS) {
      if (hooks != nullptr) hooks->ReportWriteRejected(status);
    } else {
      status = WriteStep(execution);
      // An interrupt is the engine shutting down, not a failed write: it fixes no status.
      if (status != Status::SUCCESS && status != Status::INTERRUPTED) {
        context_->write_status = status;
        context_->write_buffer = ChunkedBuffer();
        context_->write_buffer_start_offset = -1;
        context_->has_unflushed_writes = false;
        if (hooks != nullptr) hooks->ReportWriteFailure(status);
        if (context_->unclosed_flag_set && WriteFailureMayTearTheEntry(status)) {
          RecordLostWrite(*context_, environment_, execution);
        }
      }
    }
    execution->SetOnFinished(
        [done = std::move(done), status] { done(CloudResult(status)); });
  });
}

bool WriteContentTask::OnlyGathers() const {
  if (mode_ != WriteContentMode::kWrite || context_->write_status != Status::SUCCESS) {
    return false;
  }
  if (value_ < 0 || value_ > std::numeric_limits<int64_t>::max() - data_.size()) return false;
  // The first write of a context goes to the cache at once (after the dirty-handle marker).
  if (context_->closed || !context_->writable || !context_->content_modified) return false;
  const ChunkedBuffer& buffer = context_->write_buffer;
  const bool contiguous =
      buffer.IsEmpty() || context_->write_buffer_start_offset + buffer.Size() == value_;
  return contiguous && buffer.Size() + data_.size() < kWriteBufferLimit;
}

void WriteContentTask::Buffer() {
  if (context_->write_buffer.IsEmpty()) context_->write_buffer_start_offset = value_;
  context_->write_buffer.Append(std::move(data_));
  data_ = ByteBuffer();
  environment_.content_cache->NoteWrite(context_->content_cache_id);
}

Status WriteContentTask::WriteStep(ExecutionContext* execution) {
  // Refused before the context or the cache is touched.
  if (value_ < 0 || (mode_ == WriteContentMode::kWrite &&
                     value_ > std::numeric_limits<int64_t>::max() - data_.size())) {
    return Status::INVALID_ARGUMENT;
  }
  if (context_->closed) return Status::CANCELLED;
  if (!context_->writable) return Status::PERMISSION_DENIED;
  bool appended = false;
  if (mode_ != WriteContentMode::kFlush) {
    const bool was_modified = context_->content_modified;
    context_->local_modified_time_ms = NowMillis(clock_);
    context_->content_modified = true;
    context_->has_unflushed_writes = true;
    if (mode_ == WriteContentMode::kWrite) {
      const bool contiguous =
          context_->write_buffer.IsEmpty() ||
          context_->write_buffer_start_offset + context_->write_buffer.Size() == value_;
      if (contiguous) {
        Buffer();
        appended = true;
        if (was_modified && context_->write_buffer.Size() < kWriteBufferLimit) {
          return Status::SUCCESS;
        }
      }
    }
  }
  const WriteContentMode first =
      mode_ == WriteContentMode::kWrite ? WriteContentMode::kWrite : WriteContentMode::kFlush;
  // A truncate flushes only buffered bytes first: the truncate records the metadata itself,
  // and a flush of nothing would download the revision that a truncate to 0 discards.
  const bool flush_first = mode_ == WriteContentMode::kFlush || !context_->write_buffer.IsEmpty();
  if (flush_first) {
    const Status flushed = RunWriteContentFlow(first, 0, context_, environment_, execution, clock_);
    if (flushed != Status::SUCCESS) return flushed;
  }
  switch (mode_) {
    case WriteContentMode::kFlush:
      return Status::SUCCESS;
    case WriteContentMode::kWrite:
      if (appended) return Status::SUCCESS;
      Buffer();
      if (context_->write_buffer.Size() < kWriteBufferLimit) return Status::SUCCESS;
      return RunWriteContentFlow(WriteContentMode::kWrite, 0, context_, environment_, execution,
                                 clock_);
    case WriteContentMode::kTruncate:
      return RunWriteContentFlow(WriteContentMode::kTruncate, value_, context_, environment_,
                                 execution, clock_);
  }
  return Status::SUCCESS;
}

bool WriteContentTask::CanRunAlongside(const SyncEngineTask& other) const {
  const std::shared_ptr<ContentContextImpl> theirs = other.GetContentContext();
  return theirs != nullptr && theirs->content_cache_id != context_->content_cache_id;
}

}  // namespace vasko
