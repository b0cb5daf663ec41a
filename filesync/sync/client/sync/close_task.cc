#include "filesync/sync/client/sync/close_task.h"

#include <utility>
#include <vector>

#include "filesync/base/client/base/await_on_execution_context.h"
#include "filesync/base/client/base/execution_context.h"
#include "filesync/base/client/base/metrics_delegate.h"
#include "filesync/base/client/common/item_constants.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/store/client/common/store_log.h"
#include "filesync/sync/client/sync/commit_flow.h"
#include "filesync/sync/client/sync/content_cache.h"
#include "filesync/sync/client/sync/engine_task_kinds.h"
#include "filesync/sync/client/sync/item_change_batch.h"
#include "filesync/sync/client/sync/local_store.h"
#include "filesync/sync/client/sync/operation_util.h"
#include "filesync/sync/client/sync/operation_queue.h"
#include "filesync/base/client/base/logger.h"
#include "filesync/sync/client/sync/task_context.h"
#include "filesync/sync/client/sync/write_content_flow.h"

namespace vasko {

CloseTaskImpl::CloseTaskImpl(std::shared_ptr<ContentContextImpl> context,
                             const TaskEnvironment& environment, const Clock* clock)
    : key_(task_names::kClose), context_(std::move(context)), environment_(environment), clock_(clock) {
  if (environment_.metrics != nullptr) {
    environment_.metrics->RecordLocation(VASKO_TRACE_SITE("CloseTaskImpl"));
  }
}

bool CloseTaskImpl::CanRunAlongside(const SyncEngineTask& other) const {
  const std::shared_ptr<ContentContextImpl> theirs = other.GetContentContext();
  if (theirs == nullptr) return false;
  if (theirs->content_cache_id != context_->content_cache_id) return true;
  ContentContextCache* contexts = environment_.content_contexts;
  return contexts->Contains(context_->stable_id()) &&
         contexts->GetReferenceCount(context_->stable_id()) > 1;
}

void CloseTaskImpl::Run(TaskCompletion done) {
  environment_.context_pool->Run([this, done = std::move(done)](ExecutionContext* execution) {
    const Status status = CloseStreams(execution);
    MetricsDelegate* hooks = environment_.metrics;
    const bool modified = context_->content_modified;
    execution->SetOnFinished([done, status, modified, hooks] {
      if (status != Status::SUCCESS && hooks != nullptr) hooks->ReportCloseFailure(status);
      CloudResult result(status);
      result.push_requested = modified;
      done(std::move(result));
    });
  });
}

void CloseTaskImpl::UpdateContentEntries(torvy::ds::Item* item, MutateItemRequest* request) {
  ContentCache* cache = environment_.content_cache;
  LocalContentEntry entry;
  entry.set_id(context_->content_cache_id);
  entry.set_item_id(context_->cloud_read_only_item_id());
  entry.set_revision_id(context_->revision_id);
  entry.set_revision_size(context_->revision_cloud_content_size);
  if (!item->has_head_revision_id()) {
    STORE_REPORT_ASSERTION(environment_.metrics, "item->has_head_revision_id()");
  }
  std::vector<LocalContentEntry> inactive = GetInactiveContentEntries(*item);
  inactive.push_back(entry);
  // Entries of other revisions leave the list and the cache; removal takes the last
  // element into the freed place and tests that place again.
  for (size_t i = 0; i < inactive.size();) {
    if (inactive[i].revision_id() == item->head_revision_id()) {
      ++i;
      continue;
    }
    cache->UnpinEntry(inactive[i].id());
    cache->RemoveEntries({inactive[i].id()});
    inactive[i] = inactive.back();
    inactive.pop_back();
  }
  LocalContentEntry active;
  LoadContentEntry(*item, &active);
  if (active.id() > 0 && active.revision_id() != item->head_revision_id()) {
    cache->UnpinEntry(active.id());
  }
  SetInactiveContentEntries(inactive, item);
  for (const torvy::ds::LocalOnlyProperty& property : item->property()) {
    if (property.key() == kDirtyHandleProperty) continue;  // the request removes it
    *request->add_local_properties() = property;
  }
}

Status CloseTaskImpl::UpdateMetadata(TaskContext* task_context, ItemChangeBatch* transaction,
                                     ExecutionContext* execution) {
  ContentCache* cache = environment_.content_cache;
  Status status = Status::SUCCESS;
  if (!task_context->has_transaction()) {
    status = task_context->BeginTransaction(transaction, execution);
    if (status != Status::SUCCESS) return status;
  }
  OwnedItem loaded;
  status = AwaitOnExecutionContext(environment_.sync_store, &SyncLocalStore::GetItemByStableId,
                                   execution, &loaded, context_->stable_id());
  if (status != Status::SUCCESS) return status;
  if (loaded == nullptr) return Status::UNAVAILABLE_RESOURCE;
  torvy::ds::Item item = std::move(*loaded);
  MutateItemRequest request;
  request.set_stable_id(context_->stable_id());
  request.add_deleted_local_property_keys(kDirtyHandleProperty);
  if (context_->open_mode == OpenMode::OPEN_FOR_PREFETCH) {
    if (!context_->download_complete && context_->download_started) {
      // A partial download is not kept.
      cache->UnpinEntry(context_->content_cache_id);
      cache->RemoveEntries({context_->content_cache_id});
    } else if (context_->download_complete) {
      UpdateContentEntries(&item, &request);
    }
  }
  status = environment_.sync_store->UpdateContentEntry(VASKO_TRACE_SITE("UpdateMetadata"), request,
                                                       /*notify=*/true, execution);
  if (status == Status::SUCCESS && context_->content_modified &&
      context_->open_mode == OpenMode::OPEN_FOR_READ) {
    const StableIdSet parents(item.parent_stable_id().begin(), item.parent_stable_id().end());
    status = UpdateModificationTime(parents, environment_.sync_store, execution, clock_);
  }
  return status;
}

Status CloseTaskImpl::CloseStreams(ExecutionContext* execution) {
  bool last = true;
  if (context_->open_mode == OpenMode::OPEN_FOR_READ) {
    last = environment_.content_contexts->Release(context_->stable_id());
    if (last && environment_.metrics != nullptr) {
      environment_.metrics->RecordDownloadCount(context_->download_count);
    }
  }
  Status status = Status::SUCCESS;
  // The flush's metadata and the close's own changes share one transaction: the queued
  // upload and the removed "dirty-handle" marker are committed together or not at all.
  TaskContext task_context(environment_.sync_store);
  ItemChangeBatch transaction(/*origin=*/0, environment_.listener, /*suppressed=*/false);
  const bool flushing = context_->has_unflushed_writes;
  if (flushing) {
    status = RunWriteContentFlowInTaskContext(WriteContentMode::kFlush, 0, &task_context,
                                              &transaction, context_, environment_, execution,
                                              clock_);
  }
  // A write that failed dropped bytes it had accepted: the entry holds part of the new
  // content over its last version. The last close answers that failure and drops the
  // entry (DropLostEntry), so the mixed bytes are never taken for content.
  Status lost_write = context_->write_status;
  ContentCache* cache = environment_.content_cache;
  // The write stream is closed before the marker goes: the marker says that a handle of
  // the entry was not closed, which stays true when its close fails. The bytes the
  // cache's writes took stay in the entry either way, so the flush's metadata commits.
  Status write_closed = Status::SUCCESS;
  if (status == Status::SUCCESS && last && context_->write_handle != nullptr) {
    write_closed = AwaitOnExecutionContext(cache, &ContentCache::CloseEntry, execution,
                                           kNoOutSlot, context_->write_handle);
    if (write_closed == Status::INTERRUPTED) return write_closed;
    context_->write_handle = nullptr;
  }
  if (status == Status::SUCCESS && last && lost_write == Status::SUCCESS &&
      write_closed == Status::SUCCESS &&
      (context_->unclosed_flag_set || context_->open_mode == OpenMode::OPEN_FOR_PREFETCH)) {
    status = UpdateMetadata(&task_context, &transaction, execution);
  }
  if (status != Status::INTERRUPTED && task_context.has_transaction()) {
    status = task_context.FinishTransaction(status, execution);
  }
  // Cleared only once the flush's metadata committed.
  if (status == Status::SUCCESS && flushing) context_->has_unflushed_writes = false;
  // A flush that was not committed answers its failure for bytes it may have written
  // into the entry: they are lost as a failed write task's are.
  if (flushing && status != Status::SUCCESS && status != Status::INTERRUPTED &&
      lost_write == Status::SUCCESS) {
    context_->write_status = status;
    lost_write = status;
    if (context_->unclosed_flag_set &&
        RecordLostWrite(*context_, environment_, execution) == Status::INTERRUPTED) {
      return Status::INTERRUPTED;
    }
  }
  if (status == Status::INTERRUPTED || !last) return status;

  context_->closed = true;
  if (!(context_->content_cache_id > 0)) {
    STORE_REPORT_ASSERTION(environment_.metrics, "content_context_->content_cache_id > 0");
  }
  cache->DecrementDirtyCount(context_->content_cache_id);
  Status read_closed = Status::SUCCESS;
  if (context_->read_handle != nullptr) {
    read_closed = AwaitOnExecutionContext(cache, &ContentCache::CloseEntry, execution, kNoOutSlot,
                                          context_->read_handle);
    context_->read_handle = nullptr;
    // The engine is shutting down: that, not an earlier failure, is what the close answers.
    if (read_closed == Status::INTERRUPTED) return read_closed;
  }
  if (context_->write_handle != nullptr) {
    write_closed = AwaitOnExecutionContext(cache, &ContentCache::CloseEntry, execution,
                                           kNoOutSlot, context_->write_handle);
    context_->write_handle = nullptr;
  }
  if (WriteFailureMayTearTheEntry(lost_write) && context_->unclosed_flag_set) {
    const Status dropped = DropLostEntry(execution);
    if (dropped == Status::INTERRUPTED) return dropped;
  }
  if (status != Status::SUCCESS) return status;
  if (lost_write != Status::SUCCESS) return lost_write;
  if (write_closed != Status::SUCCESS) return write_closed;
  return read_closed;
}

Status CloseTaskImpl::DropLostEntry(ExecutionContext* execution) {
  ContentCache* cache = environment_.content_cache;
  const int64_t entry_id = context_->content_cache_id;
  TaskContext task_context(environment_.sync_store);
  ItemChangeBatch transaction(/*origin=*/0, environment_.listener, /*suppressed=*/false);
  const Status status = task_context.RunInTransaction(
      &transaction, execution, [&](ExecutionContext* inner) {
        MutateItemRequest request;
        request.set_stable_id(context_->stable_id());
        request.add_deleted_local_property_keys(kDirtyHandleProperty);
        request.add_deleted_local_property_keys(kLostWriteProperty);
        request.add_deleted_local_property_keys(kLocalContentSizeProperty);
        Status step = environment_.sync_store->UpdateContentEntry(
            VASKO_TRACE_SITE("DropLostEntry"), request, /*notify=*/true, inner);
        if (step != Status::SUCCESS) return step;
        return EraseUploadsOfLostEntry(context_->stable_id(), entry_id, environment_,
                                       &task_context, inner);
      });
  if (status != Status::SUCCESS) {
    // The item still carries "lost-write": the next start drops the entry.
    if (status != Status::INTERRUPTED) {
      VASKO_LOG_ERROR("Could not drop the entry of a lost write of stable id %lld: %s",
                      static_cast<long long>(context_->stable_id()),
                      vasko::Status_Name(status).c_str());
    }
    return status;
  }
  // The uploads' holds went with the commit; the next read fetches the cloud revision.
  cache->RemoveEntries({entry_id});
  return Status::SUCCESS;
}

}  // namespace vasko
