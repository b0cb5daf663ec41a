/*
 * Carries out one push: it takes operations from the stored queue, sends them to the cloud store
 * as one batch and writes the answers back. RunInternal drives the steps, and the push contexts,
 * filled once from the selection, carry each operation through them. A step that fails for one
 * operation alone records this in the context's local status, and later steps pass over that
 * context. The queue is committed before the sending and loaded again afterwards, so operations
 * are found again by id and may have gone meanwhile. Contexts, batch entries and answers are
 * matched by order alone, so none of these lists may be reordered. What the run learns gathers in
 * members that Run moves into the result.
 */
#include "filesync/sync/client/sync/push_task.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "filesync/base/client/base/metrics_delegate.h"
#include "filesync/base/client/base/platform_delegate.h"
#include "filesync/base/client/base/disk_io_executor_holder.h"
#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/base/client/common/item_util.h"
#include "filesync/base/client/common/structured_logger.h"
#include "filesync/base/client/base/await_on_execution_context.h"
#include "filesync/sync/client/sync/cloud_store.h"
#include "filesync/sync/client/sync/disk_io_platform.h"
#include "filesync/sync/client/sync/file_dance_manager.h"
#include "filesync/sync/client/sync/local_store.h"
#include "filesync/sync/client/sync/mutation_util.h"
#include "filesync/sync/client/sync/operation_util.h"
#include "filesync/sync/client/sync/sync_engine_activity_tracker.h"

namespace vasko {
namespace {

// Counts refusals in a row. With 0 to 19 of them a metadata update is sent with its etag, from 20
// on without it.
constexpr int64_t kMaxPreconditionFailures = 20;
// Compared with `<=` before the count is raised, so refusals at counts 0 to 49 are retried, fifty
// in all, and the one at count 50 marks the operation FAILED.
constexpr int64_t kMaxNativeDocumentRetries = 49;
constexpr char kNativeDocumentPrefix[] = "application/vnd.zarnex-apps";
constexpr char kNativeFolderType[] = "application/vnd.zarnex-apps.folder";

// Copies share the operation type of creates; a positive source id is what tells them apart.
bool IsPlainCreate(const Operation& operation) {
  return GetOperationType(operation) == OpType::METADATA_CREATE_OR_COPY &&
         operation.source_stable_id() <= 0;
}

// The content entry an upload context sends: its content operation's, else its own.
const LocalContentEntry& UploadEntry(const PushContext& push) {
  const Operation& source = push.content_operation ? *push.content_operation : push.operation;
  return source.content_upload().content_entry();
}

// For these contexts ReadItemsAndMergeIds must supply either the stored item or a local status
// other than SUCCESS.
bool CarriesContent(const PushContext& push) {
  return GetOperationType(push.operation) == OpType::CONTENT_UPDATE ||
         push.content_operation != nullptr;
}

bool IsNativeDocument(const Operation& operation) {
  // An operation without a final item is judged by the item it started from.
  const torvy::ds::Item& item =
      operation.has_final_item() ? operation.final_item() : operation.initial_item();
  const std::string& type = item.mime_type();
  // The folder type begins with the same prefix, so it has to be excluded by name.
  return type.rfind(kNativeDocumentPrefix, 0) == 0 && type != kNativeFolderType;
}

}  // namespace

// Folds one operation's status into that of the run. The listed group replaces only SUCCESS or a
// retriable status, so it cannot hide a harder failure recorded earlier. Statuses of the default
// branch overwrite whatever is there, so among those the last one wins. UNKNOWN_STATUS is reported
// and leaves the result as it was.
void UpdateOverallStatus(Status* overall, Status status, MetricsDelegate* hooks) {
  switch (status) {
    case Status::UNAVAILABLE_WHILE_OFFLINE:
    case Status::AUTH_ERROR:
    case Status::TEMPORARILY_UNAVAILABLE:
    case Status::PRECONDITION_FAILED:
    case Status::QUOTA_EXCEEDED:
      if (*overall == Status::SUCCESS || IsRetriableStatus(*overall)) *overall = status;
      return;
    case Status::SUCCESS:
      return;
    case Status::UNKNOWN_STATUS:
      if (hooks != nullptr) hooks->ReportAssertionFailure(VASKO_TRACE_SITE("UpdateOverallStatus"));
      VASKO_LOG_ERROR("Assertion failed: (false)");
      return;
    default:
      *overall = status;
  }
}

// The input is an opaque pointer to the cloud store. The cast back holds because this task passes
// only handles it got from the same cache.
torvy::ds::Status ContentCacheSource::GetSize(ContentInput input, int64_t* size) {
  auto handle = static_cast<ContentCache::Handle>(const_cast<void*>(input));
  return cache_->GetReadableSize(handle, size);
}

// Notes which entry and which write generation an opened handle stands for, so that Read can
// notice later writes. Tracking the same handle value again replaces the older record, which
// matters when a closed handle's value is used anew.
void ContentCacheSource::Track(ContentInput input, int64_t key, uint64_t generation) {
  tracked_[input] = Tracked{key, generation};
}

// Hands out bytes only while the entry is still at the generation noted when the stream was
// opened, so one upload does not mix older and newer content. A handle that is not tracked, or a
// source without generations, is read without this check. After a stop, ContentChangedDuringUpload
// finds the same difference and the operation is queued again.
void ContentCacheSource::Read(int64_t offset, int64_t count, int32_t /*mode*/, ContentInput input,
                              ReadCallback callback) {
  auto handle = static_cast<ContentCache::Handle>(const_cast<void*>(input));
  auto found = generations_ == nullptr ? tracked_.end() : tracked_.find(input);
  if (found == tracked_.end()) {
    cache_->Read(offset, count, /*flag=*/true, handle, std::move(callback));
    return;
  }
  // The record is copied, so the callbacks hold neither an iterator nor `this`, and a later Track
  // cannot disturb a read under way. The generations object itself must outlive the read.
  const Tracked tracked = found->second;
  const ContentWriteGenerations* generations = generations_;
  auto changed = [generations, tracked] {
    if (generations->Get(tracked.key) == tracked.generation) return false;
    VASKO_LOG_INFO("The content of entry %lld changed during its upload; the upload stops.",
                   static_cast<long long>(tracked.key));
    return true;
  };
  // Answered without touching the cache, so the callback runs before this call returns.
  if (changed()) {
    callback(Status::TEMPORARILY_UNAVAILABLE, ByteBuffer());
    return;
  }
  // Checked again once the bytes are read: a change that began meanwhile may have reached
  // some of them.
  cache_->Read(offset, count, /*flag=*/true, handle,
               [changed, callback = std::move(callback)](Status status, ByteBuffer bytes) {
                 if (status == Status::SUCCESS && changed()) {
                   callback(Status::TEMPORARILY_UNAVAILABLE, ByteBuffer());
                   return;
                 }
                 callback(status, std::move(bytes));
               });
}

PushTaskImpl::PushTaskImpl(TaskKey key, const PushTaskOptions& push_options,
                           const options::InitializeOptions& options,
                           FileDancePushSide* file_dance, const TaskEnvironment& environment,
                           StructuredLogger* structured_logger, const Clock* clock)
    : key_(std::move(key)),
      options_(options),
      file_dance_(file_dance),
      environment_(environment),
      structured_logger_(structured_logger),
      clock_(clock),
      content_source_(environment.content_cache, environment.content_generations),
      task_context_(environment.sync_store),
      transaction_(/*origin=*/0, environment.listener, /*suppressed=*/false) {
  // The push options have neutral names; these assignments give them their meaning. Swapping the
  // first two would exchange the minimum age with the trash hold, both of which are plain
  // millisecond counts.
  selection_.minimum_operation_age_ms = push_options.first_value;
  selection_.trash_hold_ms = push_options.second_value;
  selection_.coalesce_folder_trash = push_options.second_flag;
  // The option counts units of 1024 bytes: 204800 becomes 209715200 bytes.
  selection_.content_budget_bytes = options.push_batch_content_budget_kb() * 1024;
  if (environment_.metrics != nullptr) {
    environment_.metrics->RecordLocation(VASKO_TRACE_SITE("PushTaskImpl"));
  }
}

// Takes nothing over from the other task. The work is read from the stored queue when the task
// runs, so for an equal key one run serves both.
bool PushTaskImpl::MergeFrom(SyncEngineTask* other) {
  return other != nullptr && other->GetTaskKey() == key_;
}

// Does not stop the run. Code after a call has to cope with the broken condition, and the text is
// logged even without a metrics delegate.
void PushTaskImpl::ReportAssertion(const TraceSite& site, const char* text) {
  if (environment_.metrics != nullptr) environment_.metrics->ReportAssertionFailure(site);
  VASKO_LOG_ERROR("Assertion failed: (%s)", text);
}

// The whole push is one body on a pooled context, written as a sequence of waits. It captures
// `this`, so the task has to stay alive until the completion is called.
void PushTaskImpl::Run(TaskCompletion done) {
  environment_.context_pool->Run([this, done = std::move(done)](ExecutionContext* context) {
    // RunInternal is evaluated first and its status handed on, so the result carries the status
    // FinishTransaction answers.
    const Status status = task_context_.FinishTransaction(RunInternal(context), context);
    // Answer once the body has left the context: the completion may destroy this task.
    auto result = std::make_shared<CloudResult>(status);
    // The lists are moved out while the task surely exists. The finish hook then uses only the
    // shared result and the completion, and no member.
    result->first_id_list = std::move(processed_operation_ids_);
    result->second_id_list = std::move(processed_upload_ids_);
    result->refetch_item_ids = std::move(precondition_failed_item_ids_);
    result->follow_up_request = reschedule_hint_;
    result->changes = std::move(item_changes_);
    context->SetOnFinished([done, result] { done(std::move(*result)); });
  });
}

// Works in separate transactions. The first selects operations and stores them as PROCESSING;
// reading, opening and sending follow once it is committed; the last one applies the answers.
// Network waits therefore do not keep the first transaction open, and in between the stored queue
// may change.
Status PushTaskImpl::RunInternal(ExecutionContext* context) {
  PlatformDelegate* platform = PlatformOf(environment_.platform);
  // Stands before the transaction, so a cancelled run leaves the queue as it was.
  if (platform != nullptr && !platform->IsBackgroundSyncingEnabled()) return Status::CANCELLED;

  Status status = task_context_.BeginTransaction(&transaction_, context);
  if (status != Status::SUCCESS) return status;
  std::unique_ptr<OperationQueue> queue;
  status = TakeOperationQueue(environment_.sync_store, environment_.activity_tracker,
                              environment_.metrics, context, &queue);
  if (status != Status::SUCCESS) return status;
  // The taken queue is handed back by a commit on this path too. An error return drops the loaded
  // copy instead, together with the marks made in it.
  if (queue->size() == 0) {
    return CommitOperationQueue(std::move(queue), environment_.sync_store, context);
  }

  std::vector<OperationQueue::Iterator> selected;
  status = SelectAndMark(queue.get(), &selected, context);
  if (status != Status::SUCCESS) {
    VASKO_LOG_ERROR("Failed selecting operations to process with status: %s",
                    vasko::Status_Name(status).c_str());
    return status;
  }
  // Committed although nothing was selected, because a released trash hold may have erased or
  // rewritten operations in this copy.
  if (selected.empty()) {
    VASKO_LOG_INFO(
        "Operation queue is non-empty but SelectOperationsToProcess returned zero operations.");
    return CommitOperationQueue(std::move(queue), environment_.sync_store, context);
  }
  // Has to come before the commit: the positions point into the queue, which the next call gives
  // away. The contexts hold copies of the operations.
  FillPushContexts(selected);
  status = CommitOperationQueue(std::move(queue), environment_.sync_store, context);
  if (status != Status::SUCCESS) return status;
  // From here on the stored operations are PROCESSING, so a stop before the sending has to put
  // them back with RequeueUnsent.
  status = task_context_.CommitTransaction(context);
  if (status != Status::SUCCESS) return status;

  status = ReadItemsAndMergeIds(context);
  if (status == Status::SUCCESS) {
    // A failed fetch of ids is recorded in the creates concerned and answers SUCCESS. What arrives
    // here as a failure is an interruption or a failed update of the stored queue, and it ends the
    // run.
    status = PrefetchCloudIds(context);
    if (status != Status::SUCCESS && status != Status::INTERRUPTED) {
      VASKO_LOG_ERROR("Prefetching cloud ids failed with status: %s", vasko::Status_Name(status).c_str());
    }
  }
  if (status == Status::SUCCESS) status = OpenContentCacheStreams(context);
  if (status != Status::SUCCESS) {
    // After an interruption no further wait is started, and putting operations back would need
    // several.
    if (status != Status::INTERRUPTED) RequeueUnsent(context);
    // Streams opened before the stop are released as well.
    for (PushContext& push : contexts_) {
      if (push.input_stream == nullptr) continue;
      environment_.content_cache->CloseEntry(push.input_stream, [](Status) {});
      push.input_stream = nullptr;
    }
    return status;
  }

  std::vector<torvy::ds::MutateItemResponse> responses;
  // Examined only after the loop below, so the streams are released whatever became of the batch.
  const Status batch_status = SendBatchOperationsToCloudStore(&responses, context);
  Status close_status = Status::SUCCESS;
  for (PushContext& push : contexts_) {
    if (push.input_stream == nullptr) continue;
    ContentCache::Handle handle = push.input_stream;
    // Cleared before the close is started, so no later step finds a handle that is already being
    // closed.
    push.input_stream = nullptr;
    if (batch_status == Status::INTERRUPTED || close_status == Status::INTERRUPTED) {
      // Nothing may wait any more: release the stream without waiting for the answer.
      environment_.content_cache->CloseEntry(handle, [](Status) {});
      continue;
    }
    const Status closed = AwaitOnExecutionContext(environment_.content_cache,
                                                  &ContentCache::CloseEntry, context, kNoOutSlot,
                                                  handle);
    // Other close failures are passed over: the answers are already there, and a stream that
    // closed badly does not alter them.
    if (closed == Status::INTERRUPTED) close_status = Status::INTERRUPTED;
  }
  if (batch_status == Status::INTERRUPTED) return batch_status;
  if (close_status == Status::INTERRUPTED) return close_status;
  if (batch_status != Status::SUCCESS) return batch_status;

  Status overall = Status::SUCCESS;
  status = task_context_.RunInTransaction(
      &transaction_, context, [this, &responses, &overall](ExecutionContext* inner) {
        return ProcessMutateItemResponses(std::move(responses), &overall, inner);
      });
  // The two statuses differ: `status` tells whether the answers were stored, `overall` how the
  // operations fared. A storage failure goes first, since the outcomes were then not recorded.
  return status != Status::SUCCESS ? status : overall;
}

Status PushTaskImpl::SelectAndMark(OperationQueue* queue,
                                   std::vector<OperationQueue::Iterator>* selected,
                                   ExecutionContext* context) {
  // One time for both holds, so they judge freshness at the same moment. They must run before the
  // selection, as they may erase operations it would otherwise pick.
  const int64_t now_ms = NowMillis(clock_);
  const bool shared_hold = ApplySharedTrashHold(now_ms, selection_.trash_hold_ms, queue);
  // When folder trashes are not coalesced this is false, and item trashes pass through the walk
  // like other operations.
  const bool folder_hold =
      selection_.coalesce_folder_trash &&
      ApplyFolderTrashHold(now_ms, selection_.trash_hold_ms, queue);
  PushSelectionServices services;
  services.content_cache = environment_.content_cache;
  services.content_contexts = environment_.content_contexts;
  services.hooks = environment_.metrics;
  services.clock = clock_;
  return SelectOperationsToProcess(selection_, services,
                                   environment_.cloud_store->GetPushMaxBatchSize(), shared_hold,
                                   folder_hold, queue, &reschedule_hint_, selected, context);
}

// Builds the contexts in the order of the selection and folds a create and its content update into
// one. A create 11, its content update 12 and a rename 13 give two contexts: 11 carrying 12, and
// 13.
void PushTaskImpl::FillPushContexts(const std::vector<OperationQueue::Iterator>& selected) {
  for (size_t i = 0; i < selected.size(); ++i) {
    const Operation& operation = *selected[i];
    const OpType type = GetOperationType(operation);
    if (type == OpType::METADATA_CREATE_OR_COPY) {
      if (operation.source_stable_id() > 0) {
        batch_holds_copy_ = true;
      } else if (IsTeamTorvyRoot(operation.final_item())) {
        batch_creates_team_torvy_ = true;
      }
    }
    contexts_.emplace_back();
    PushContext& push = contexts_.back();
    push.operation = operation;
    const std::string& url = operation.content_upload().resumable_upload_url();
    if (!url.empty()) {
      if (type != OpType::CONTENT_UPDATE && type != OpType::METADATA_CREATE_OR_COPY) {
        ReportAssertion(VASKO_TRACE_SITE("FillPushContexts"),
                        "operation_type == OpType::CONTENT_UPDATE || operation_type == "
                        "OpType::METADATA_CREATE_OR_COPY");
      }
      // Left by an earlier attempt through RecordUploadUrl; the upload can go on in that session.
      push.resumable_upload_url = url;
    }
    // A content update met here was selected on its own and is a complete context. Only the other
    // types look for a second half.
    if (type == OpType::CONTENT_UPDATE) {
      content_stable_ids_.insert(operation.stable_id());
      continue;
    }
    // An operation selected on its own has no predecessors left. A next one with exactly one
    // predecessor must therefore be the content update that the selection placed behind its
    // create; if it is not, this is reported and it gets a context of its own.
    if (i + 1 < selected.size() && selected[i + 1]->predecessor_size() == 1) {
      const Operation& next = *selected[i + 1];
      if (next.predecessor(0) != operation.id()) {
        ReportAssertion(VASKO_TRACE_SITE("FillPushContexts"), "next_it->predecessor(0) == it->id()");
      } else if (type != OpType::METADATA_CREATE_OR_COPY) {
        ReportAssertion(VASKO_TRACE_SITE("FillPushContexts"),
                        "GetOperationType(*it) == OpType::METADATA_CREATE_OR_COPY");
      } else if (GetOperationType(next) != OpType::CONTENT_UPDATE) {
        ReportAssertion(VASKO_TRACE_SITE("FillPushContexts"),
                        "GetOperationType(*next_it) == OpType::CONTENT_UPDATE");
      } else {
        push.content_operation = std::make_unique<Operation>(next);
        // Skips the second half, which would otherwise become a further context and be uploaded
        // twice.
        ++i;
      }
    }
    if (push.content_operation != nullptr || !push.resumable_upload_url.empty()) {
      content_stable_ids_.insert(operation.stable_id());
    }
  }
}

// Gives the content-carrying contexts their stored item, then merges known item ids into the
// operations. An item that cannot be read costs only its own context, through the local status; a
// failed batch read or merge ends the run.
Status PushTaskImpl::ReadItemsAndMergeIds(ExecutionContext* context) {
  std::unordered_map<int64_t, Status> item_status;
  std::unordered_map<int64_t, OwnedItem> found;
  if (!content_stable_ids_.empty()) {
    ItemBatchReader reader{environment_.sync_store};
    std::pair<std::vector<Status>, std::vector<OwnedItem>> answers;
    StableIdSet ids(content_stable_ids_.begin(), content_stable_ids_.end());
    const Status status = AwaitOnExecutionContext(&reader, &ItemBatchReader::Read, context,
                                                  &answers, std::move(ids));
    if (status != Status::SUCCESS) return status;
    if (answers.second.size() > contexts_.size()) {
      ReportAssertion(VASKO_TRACE_SITE("RunInternal"), "items.size() <= contexts_.size()");
    }
    // The two lists run in parallel, so the shorter one bounds the loop.
    const size_t count = std::min(answers.first.size(), answers.second.size());
    for (size_t i = 0; i < count; ++i) {
      OwnedItem& item = answers.second[i];
      // Without a stable id the answer cannot be assigned to a context. Nothing is noted for it,
      // and the context that wanted the item ends as UNAVAILABLE_RESOURCE below.
      if (item == nullptr || !item->has_stable_id()) {
        ReportAssertion(VASKO_TRACE_SITE("RunInternal"), "items[i]->has_stable_id()");
        continue;
      }
      const int64_t stable_id = item->stable_id();
      if (answers.first[i] != Status::SUCCESS) {
        VASKO_LOG_ERROR("Fetch item by stable id from local store failed with status: %s",
                        vasko::Status_Name(answers.first[i]).c_str());
        item_status[stable_id] = answers.first[i];
      } else {
        item_status[stable_id] = Status::SUCCESS;
        found[stable_id] = std::move(item);
      }
    }
  }

  for (PushContext& push : contexts_) {
    if (!CarriesContent(push)) continue;
    if (push.item_for_content_upload != nullptr) {
      ReportAssertion(VASKO_TRACE_SITE("RunInternal"), "!context.item_for_content_upload");
    }
    const int64_t stable_id = push.operation.stable_id();
    auto item = found.find(stable_id);
    if (item != found.end()) {
      // Copied, not moved out: two contexts may name the same stable id, and the id of a single
      // copy may be changed further down.
      push.item_for_content_upload = std::make_unique<torvy::ds::Item>(*item->second);
      continue;
    }
    auto known = item_status.find(stable_id);
    if (known == item_status.end()) {
      ReportAssertion(VASKO_TRACE_SITE("RunInternal"), "item_status_map.count(stable_id)");
      push.local_status = Status::UNAVAILABLE_RESOURCE;
    } else {
      push.local_status = known->second;
    }
    // Keeps a rule that later steps build on: a content-carrying context whose local status is
    // SUCCESS has its item.
    if (push.local_status == Status::SUCCESS) {
      ReportAssertion(VASKO_TRACE_SITE("RunInternal"), "context.local_status != Status::SUCCESS");
      push.local_status = Status::UNAVAILABLE_RESOURCE;
    }
  }

  for (PushContext& push : contexts_) {
    Status status = MergeItemIdsIntoOperation(environment_.sync_store, &push.operation, context);
    // Both halves need their ids, because each is later matched with the answer through the copy
    // that was sent.
    if (status == Status::SUCCESS && push.content_operation != nullptr) {
      status = MergeItemIdsIntoOperation(environment_.sync_store, push.content_operation.get(),
                                         context);
    }
    if (status != Status::SUCCESS) {
      VASKO_LOG_ERROR("Merging item ids into selected operations failed with status: %s",
                      vasko::Status_Name(status).c_str());
      return status;
    }
    // A create answered while a deletion of its item was queued leaves the stored row with
    // its local id (the merge writes back no item a queued operation removes), while the
    // stable-id map holds the cloud id the create took. A content upload of that item names
    // it by the cloud id merged into the operation: under its local id the service knows no
    // such file, and the refusal would re-home the bytes as a new file the deletion never
    // reaches.
    torvy::ds::Item* named = push.item_for_content_upload.get();
    if (named != nullptr && GetOperationType(push.operation) == OpType::CONTENT_UPDATE &&
        IsLocalId(named->id()) && !push.operation.item_id().empty() &&
        !IsLocalId(push.operation.item_id())) {
      named->set_id(push.operation.item_id());
    }
  }
  return Status::SUCCESS;
}

// Gives plain creates a cloud id and stores it before they are sent. A create that has to be sent
// again in a later run already has its id and goes out under the same one.
Status PushTaskImpl::PrefetchCloudIds(ExecutionContext* context) {
  std::vector<int64_t> to_patch;
  for (const PushContext& push : contexts_) {
    const Operation& operation = push.operation;
    // Copies and new team roots are left out: their ids come with the cloud's answer and are
    // picked up in AddItemChangeNotification.
    if (push.local_status == Status::SUCCESS && IsPlainCreate(operation) &&
        !operation.has_prefetched_id() && !IsTeamTorvyRoot(operation.final_item())) {
      to_patch.push_back(operation.id());
    }
  }
  if (to_patch.empty()) return Status::SUCCESS;

  std::vector<std::string> cloud_ids;
  const Status status = environment_.cloud_store->FetchFromCloudAndLocalStoreSync(
      static_cast<uint32_t>(to_patch.size()), /*in_transaction=*/true, &cloud_ids, context);
  // Partial results are worth storing: UpdateOperationQueueWithCloudIds serves as many creates as
  // there are ids.
  if (status == Status::SUCCESS || status == Status::PARTIAL_RESULTS) {
    return task_context_.RunInTransaction(
        &transaction_, context, [this, &to_patch, &cloud_ids](ExecutionContext* inner) {
          return UpdateOperationQueueWithCloudIds(to_patch, cloud_ids, inner);
        });
  }
  if (status == Status::INTERRUPTED) return status;
  const std::unordered_set<int64_t> patched(to_patch.begin(), to_patch.end());
  for (PushContext& push : contexts_) {
    if (patched.count(push.operation.id()) == 0) continue;
    if (push.local_status != Status::SUCCESS) {
      ReportAssertion(VASKO_TRACE_SITE("PrefetchCloudIds"), "context.local_status == Status::SUCCESS");
    }
    // Only the creates without an id bear the failure. Answering SUCCESS afterwards lets the rest
    // of the batch go.
    push.local_status = status;
  }
  return Status::SUCCESS;
}

Status PushTaskImpl::UpdateOperationQueueWithCloudIds(const std::vector<int64_t>& operation_ids,
                                                      const std::vector<std::string>& cloud_ids,
                                                      ExecutionContext* context) {
  if (operation_ids.size() != cloud_ids.size()) {
    ReportAssertion(VASKO_TRACE_SITE("UpdateOperationQueueWithCloudIds"),
                    "operations_to_patch.size() == cloud_ids.size()");
  }
  // The run's first copy of the queue has been given away by its commit, so the queue is taken
  // anew and operations are looked up by id.
  std::unique_ptr<OperationQueue> queue;
  Status status = TakeOperationQueue(environment_.sync_store, environment_.activity_tracker,
                                     environment_.metrics, context, &queue);
  if (status != Status::SUCCESS) return status;

  const std::unordered_set<int64_t> patched(operation_ids.begin(), operation_ids.end());
  StableIdToItemIdMap mappings;
  size_t next = 0;
  // Ids are dealt out in context order. With three creates and two ids, the first two creates are
  // served and the third gets TEMPORARILY_UNAVAILABLE.
  for (PushContext& push : contexts_) {
    if (patched.count(push.operation.id()) == 0) continue;
    if (next >= cloud_ids.size()) {
      // Fewer ids than creates: the rest waits for a later run.
      push.local_status = Status::TEMPORARILY_UNAVAILABLE;
      continue;
    }
    // Used up before the queue is searched, so an id given to an operation that has left the queue
    // is not given to another as well.
    const std::string& cloud_id = cloud_ids[next++];
    push.operation.set_prefetched_id(cloud_id);
    auto position = queue->FindById(push.operation.id());
    if (position == queue->end()) {
      ReportAssertion(VASKO_TRACE_SITE("UpdateOperationQueueWithCloudIds"), "iter != operation_queue.end()");
      continue;
    }
    // The id goes to two places: the context's copy is what this run sends, the queued operation
    // is what a later run reads.
    Operation delta;
    delta.set_prefetched_id(cloud_id);
    status = queue->ApplyDelta(position, std::move(delta));
    if (status != Status::SUCCESS) return status;
    const int64_t stable_id = push.operation.final_item().stable_id();
    if (stable_id <= 0) {
      ReportAssertion(VASKO_TRACE_SITE("UpdateOperationQueueWithCloudIds"), "stable_id > 0");
      continue;
    }
    mappings[stable_id] = cloud_id;
  }
  // Written within the transaction opened by PrefetchCloudIds, ahead of the commit, so that
  // mapping and queue change together.
  if (!mappings.empty()) {
    status = AwaitOnExecutionContext(environment_.sync_store->local_store(),
                                     &LocalStore::PersistStableIdToItemIdMappings, context,
                                     kNoOutSlot, std::move(mappings));
    if (status != Status::SUCCESS) return status;
  }
  return CommitOperationQueue(std::move(queue), environment_.sync_store, context);
}

// Only an interruption ends the loop. Other failures stay in the local status of their context, so
// one unreadable entry does not hold up the batch.
Status PushTaskImpl::OpenContentCacheStreams(ExecutionContext* context) {
  for (PushContext& push : contexts_) {
    if (push.local_status != Status::SUCCESS || push.item_for_content_upload == nullptr) continue;
    const Status status = OpenOneStream(&push, context);
    if (status == Status::INTERRUPTED) {
      VASKO_LOG_ERROR("Failed to open content cache streams for operations with content: %s",
                      "INTERRUPTED");
      return status;
    }
  }
  return Status::SUCCESS;
}

// Answers INTERRUPTED to stop the run and SUCCESS in all other cases, where the outcome is in the
// local status. A context that stays at SUCCESS has its stream, the generation it was opened at
// and its size.
Status PushTaskImpl::OpenOneStream(PushContext* push, ExecutionContext* context) {
  ContentCache* cache = environment_.content_cache;
  const LocalContentEntry& entry = UploadEntry(*push);
  const int64_t key = entry.id();
  if (key <= 0) ReportAssertion(VASKO_TRACE_SITE("OpenContentCacheStreams"), "content_cache_id > 0");
  if (!cache->HasDirtyCount(key)) {
    ReportAssertion(VASKO_TRACE_SITE("OpenContentCacheStreams"), "content_cache_->HasDirtyCount(content_cache_id)");
  }
  // Taken before the open: a write that lands from here on is seen by the upload.
  ContentWriteGenerations* generations = environment_.content_generations;
  const uint64_t generation = generations != nullptr ? generations->Get(key) : 0;
  ContentCache::Handle handle = nullptr;
  Status status = AwaitOnExecutionContext(cache, &ContentCache::OpenEntryForRead, context, &handle,
                                          key, /*flag=*/true);
  if (status == Status::INTERRUPTED) return status;
  push->local_status = status;
  // Kept even if a later step here fails, because RunInternal closes the streams it finds in the
  // contexts.
  push->input_stream = handle;
  if (status == Status::SUCCESS && handle != nullptr) {
    push->content_generation = generation;
    content_source_.Track(handle, key, generation);
  }
  // Without a file dance manager a failed open stays the local status as it is.
  if (file_dance_ == nullptr && status != Status::SUCCESS) return Status::SUCCESS;

  const torvy::ds::Item& item = *push->item_for_content_upload;
  if (status == Status::SUCCESS) {
    if (file_dance_ != nullptr && !file_dance_->CanUploadContent(item, entry)) {
      // This status stands for a wait and not for a failure: ProcessMutateItemResponses leaves it
      // out of the overall status when it was set on the device.
      push->local_status = Status::TEMPORARILY_UNAVAILABLE;
      return Status::SUCCESS;
    }
    // The size is read with or without a file dance manager: the cloud store chooses a
    // multipart or a resumable upload by it, and an entry sent with size 0 would always
    // go multipart, whatever its real size and the resumable threshold.
    int64_t size = 0;
    status = AwaitOnExecutionContext(cache, &ContentCache::GetSize, context, &size, key);
    if (status == Status::INTERRUPTED) return status;
    if (status != Status::SUCCESS) {
      push->local_status = status;
      return Status::SUCCESS;
    }
    push->content_size = size;
    // Upload progress is followed only together with the file dance manager.
    if (file_dance_ == nullptr) return Status::SUCCESS;
    SyncEngineActivityTracker* tracker = environment_.activity_tracker;
    const int64_t stable_id = item.stable_id();
    const int64_t operation_id = push->operation.id();
    // Named as its queued upload is: by the local title.
    const std::string title = GetLocalTitle(item);
    MetricsDelegate* hooks = environment_.metrics;
    // The cache reports the bytes sent so far; the hooks want the bytes sent since the
    // previous report, so the listener keeps the last total it saw. It runs on the engine's
    // thread: the cache calls it from the upload's reads, which the cloud store makes
    // there whichever thread the transport reads the body on, so the tracker, the hooks
    // and `reported` need no lock.
    cache->SetProgressListener(handle, [=, reported = int64_t{0}](int64_t sent) mutable {
      // The listener outlives this call, so it owns copies of the title, the size and the ids. The
      // displayed progress is capped at the size.
      if (tracker != nullptr) {
        tracker->RecordUploadProgress(stable_id, key, operation_id, std::min(size, sent), size,
                                      title);
      }
      // Totals of 100, 250, 200 and 400 are reported as 100, 150, nothing and 150. A total that
      // falls back adds nothing until it passes the highest one seen.
      if (hooks != nullptr && sent > reported) hooks->RecordUploadedBytes(sent - reported);
      reported = std::max(reported, sent);
    });
    return Status::SUCCESS;
  }

  // Reached only when the open failed and there is a file dance manager; without one the function
  // has already returned.
  if (environment_.metrics != nullptr) environment_.metrics->ReportContentReadFailure(status);
  Status reported = status;
  if (status == Status::UNAVAILABLE_RESOURCE) {
    // The manager may know what to do about a missing entry. If it has handled the loss, the
    // operation waits for a later run instead of failing.
    bool handled = false;
    const Status lookup =
        file_dance_->ProcessFailedContentCacheLookup(item, entry, &handled, context);
    if (lookup == Status::INTERRUPTED) return lookup;
    if (lookup == Status::SUCCESS && handled) {
      push->local_status = Status::TEMPORARILY_UNAVAILABLE;
      return Status::SUCCESS;
    }
    if (environment_.metrics != nullptr) {
      environment_.metrics->ReportLostContentEntry(cache->GetEntryState(key));
    }
    reported = lookup;
  }
  VASKO_LOG_ERROR("Failed to grab content to upload from the content cache: %s",
                  vasko::Status_Name(reported).c_str());
  // A retriable status leaves the local status as the open set it. Any other one is replaced by
  // the status for lost content, which is then reported as the operation's outcome.
  if (!IsRetriableStatus(reported)) push->local_status = Status::DIRTY_CONTENT_CACHE_ENTRY_LOST;
  return Status::SUCCESS;
}

// Takes back the marking of a run that stopped before its batch was sent, in a transaction of its
// own. A failure here is only logged, so the caller can answer with the status that stopped the
// run.
void PushTaskImpl::RequeueUnsent(ExecutionContext* context) {
  std::unordered_set<int64_t> mine;
  for (const PushContext& push : contexts_) {
    mine.insert(push.operation.id());
    // The second half of a pair was marked PROCESSING too, but has no context of its own.
    if (push.content_operation != nullptr) mine.insert(push.content_operation->id());
  }
  const Status status = task_context_.RunInTransaction(
      &transaction_, context, [this, &mine](ExecutionContext* inner) {
        std::unique_ptr<OperationQueue> queue;
        Status loaded = TakeOperationQueue(environment_.sync_store, environment_.activity_tracker,
                                           environment_.metrics, inner, &queue);
        if (loaded != Status::SUCCESS) return loaded;
        for (auto position = queue->begin(); position != queue->end(); ++position) {
          // Only operations of this run that are still PROCESSING are put back. One whose state
          // has changed meanwhile is left alone.
          if (mine.count(position->id()) == 0 || position->state() != Operation::PROCESSING) {
            continue;
          }
          Operation delta;
          delta.set_state(Operation::QUEUED);
          loaded = queue->ApplyDelta(position, std::move(delta));
          if (loaded != Status::SUCCESS) return loaded;
        }
        return CommitOperationQueue(std::move(queue), environment_.sync_store, inner);
      });
  if (status != Status::SUCCESS) {
    VASKO_LOG_ERROR("Returning unsent operations to the queue failed with status: %s",
                    vasko::Status_Name(status).c_str());
  }
}

// Checks an operation that carries metadata and turns it into a request. A failure concerns this
// operation alone: the sender stores it as the local status and leaves the context out of the
// batch.
Status PushTaskImpl::ConvertOperationToCloudRequest(const Operation& operation,
                                                    MutateItemRequest* request) {
  if (operation.item_id().empty()) {
    ReportAssertion(VASKO_TRACE_SITE("ConvertOperationToCloudRequest"),
                    "!operation.item_id().empty()");
  }
  const OpType type = GetOperationType(operation);
  const auto& parents = operation.final_item().parent();
  // A local id means nothing to the cloud, so one local parent among several is enough to refuse
  // the operation.
  const bool local_parent = std::any_of(parents.begin(), parents.end(),
                                        [](const std::string& id) { return IsLocalId(id); });
  if (local_parent) {
    VASKO_LOG_ERROR("Can't push metadata create/update for item with local-only parent.");
    ReportAssertion(VASKO_TRACE_SITE("ValidateOperationInternal"), "false");
    return Status::PUSH_OPERATION_VALIDATION_ERROR;
  }
  // A create may still carry a local id, since its item has no other until the cloud accepts it.
  if (IsLocalId(operation.item_id()) && type != OpType::METADATA_CREATE_OR_COPY) {
    VASKO_LOG_ERROR("Can't push non-create request for local-only item.");
    ReportAssertion(VASKO_TRACE_SITE("ValidateOperationInternal"), "false");
    return Status::PUSH_OPERATION_VALIDATION_ERROR;
  }
  // Content travels in the batch entry's own fields. The sender therefore calls this only for
  // other types, or for the create half of a pair.
  if (type == OpType::CONTENT_UPDATE) {
    VASKO_LOG_ERROR("Trying to convert content update operation into a metadata request.");
    ReportAssertion(VASKO_TRACE_SITE("ConvertOperationToCloudRequest"), "false");
    return Status::PUSH_OPERATION_VALIDATION_ERROR;
  }
  const Status status = FillMutateRequestFromOperation(operation, environment_.metrics, request);
  if (status == Status::OPERATION_VALIDATION_ERROR) {
    ReportAssertion(VASKO_TRACE_SITE("ConvertOperationToCloudRequest"),
                    "status != Status::OPERATION_VALIDATION_ERROR");
  }
  if (status != Status::SUCCESS) return status;

  const torvy::ds::Item& final_item = operation.final_item();
  // The bit is dropped only if the item says outright that it cannot be trashed. An absent
  // capability lets it through, and the rest of the request is sent in either case.
  if (request->trashed() && final_item.capabilities().has_can_trash() &&
      !final_item.capabilities().can_trash()) {
    request->clear_trashed();
  }
  if (type == OpType::METADATA_UPDATE && final_item.has_etag()) {
    // The etag lets the cloud refuse an update based on an outdated item. After 20 refusals in a
    // row it is left out, so the update is no longer tied to a particular version and does not
    // circle in the queue.
    if (operation.precondition_failure_count() < kMaxPreconditionFailures) {
      request->set_etag(final_item.etag());
    } else {
      request->clear_etag();
      VASKO_LOG_ERROR("Operation has failed more than %lld times in a row with "
                      "PRECONDITION_FAILED.",
                      static_cast<long long>(kMaxPreconditionFailures));
    }
  }
  if (IsPlainCreate(operation)) {
    // An ordinary create names the id fetched for it beforehand. A team root gets its id from the
    // cloud, so both id fields are emptied.
    if (!request->is_team_torvy()) {
      if (!operation.has_prefetched_id()) {
        ReportAssertion(VASKO_TRACE_SITE("ConvertOperationToCloudRequest"),
                        "operation->has_prefetched_id()");
      }
      request->set_existing_item_id(operation.prefetched_id());
    } else {
      request->clear_existing_item_id();
      request->clear_id();
    }
  }
  return Status::SUCCESS;
}

// Stores the session URL while the upload is still running, so that a later run can resume it:
// FillPushContexts reads it back from the queued operation.
Status PushTaskImpl::RecordUploadUrl(int64_t operation_id, const std::string& url,
                                     ExecutionContext* context) {
  // The upload runs on a context of its own while the push waits for the batch.
  TaskContext flow(environment_.sync_store);
  ItemChangeBatch batch(/*origin=*/0, environment_.listener, /*suppressed=*/false);
  return flow.RunInTransaction(&batch, context, [&](ExecutionContext* inner) {
    std::unique_ptr<OperationQueue> queue;
    Status status = TakeOperationQueue(environment_.sync_store, environment_.activity_tracker,
                                       environment_.metrics, inner, &queue);
    if (status != Status::SUCCESS) return status;
    auto position = queue->FindById(operation_id);
    // An operation that has left the queue has no use for the URL, and this is no error.
    if (position != queue->end()) {
      Operation delta;
      *delta.mutable_content_upload() = position->content_upload();
      // Set on a full copy of the content upload, so the entry and the other upload fields stay
      // beside the new URL.
      delta.mutable_content_upload()->set_resumable_upload_url(url);
      status = queue->ApplyDelta(position, std::move(delta));
      if (status != Status::SUCCESS) return status;
    }
    return CommitOperationQueue(std::move(queue), environment_.sync_store, inner);
  });
}

// Makes one batch entry for each context whose local status is still SUCCESS, then sends the batch
// and waits. Contexts passed over leave no gap. ProcessMutateItemResponses repeats the same
// SUCCESS test to assign the answers, so no local status may change between here and there.
Status PushTaskImpl::SendBatchOperationsToCloudStore(
    std::vector<torvy::ds::MutateItemResponse>* responses, ExecutionContext* context) {
  std::vector<BatchContext> batch;
  // Structured entries of the batch, in batch order, completed with the answers.
  std::vector<StructuredLogEntry> entries;
  const bool logging = structured_logger_ != nullptr;
  const int64_t now_micros = clock_->WallMicros();
  for (PushContext& push : contexts_) {
    if (push.local_status != Status::SUCCESS) continue;
    BatchContext entry;
    // An entry may hold content, metadata or both: a create with its content update fills both
    // parts and gets a single answer.
    if (push.item_for_content_upload != nullptr) {
      if (push.input_stream == nullptr) {
        ReportAssertion(VASKO_TRACE_SITE("SendBatchOperationsToCloudStore"),
                        "context.input_stream");
      }
      entry.item_for_content_upload =
          std::make_unique<torvy::ds::Item>(*push.item_for_content_upload);
      entry.content_input = push.input_stream;
      entry.resumable_upload_url = std::move(push.resumable_upload_url);
      // A moved-from string has an unspecified value; clearing gives it a definite one.
      push.resumable_upload_url.clear();
      entry.entry_size = push.content_size;
      // The id of the context's own operation, in a pair the create's. FillPushContexts looks for
      // a session URL on that same operation.
      entry.upload_key = push.operation.id();
      push.sent_with_content = true;
      ++upload_count_;
    }
    if (GetOperationType(push.operation) != OpType::CONTENT_UPDATE) {
      auto request = std::make_unique<MutateItemRequest>();
      const Status converted = ConvertOperationToCloudRequest(push.operation, request.get());
      if (converted != Status::SUCCESS) {
        // Takes back what was counted above, since this context is not sent after all. Its stream
        // stays in the context and is closed by RunInternal.
        if (push.sent_with_content) {
          push.sent_with_content = false;
          --upload_count_;
        }
        push.local_status = converted;
        if (logging) {
          StructuredLogEntry failed;
          failed.set_event_type(StructuredLogEntry::OPERATION_PUSHED);
          failed.set_status(static_cast<int64_t>(converted));
          failed.set_stable_id(push.operation.stable_id());
          *failed.mutable_operation() = push.operation;
          // The session URL of a resumable upload is a bearer capability.
          failed.mutable_operation()->mutable_content_upload()->clear_resumable_upload_url();
          structured_logger_->LogLevel(1, failed);
        }
        continue;
      }
      entry.metadata_request = std::move(request);
    }
    // Entries are added only where a batch entry is, so both lists have the same indexes. A pair
    // is logged once, as its metadata request.
    if (logging) {
      StructuredLogEntry logged;
      logged.set_field_31(now_micros);
      if (entry.metadata_request != nullptr) {
        logged.set_event_type(StructuredLogEntry::REQUEST);
        *logged.mutable_mutate_request() = *entry.metadata_request;
      } else {
        logged.set_event_type(StructuredLogEntry::CONTENT_UPLOAD);
        logged.set_field_13(entry.offset);
        logged.set_field_14(entry.entry_size);
        logged.set_stable_id(entry.item_for_content_upload->stable_id());
        logged.set_content_id(UploadEntry(push).id());
        logged.set_item_id(entry.item_for_content_upload->id());
      }
      entries.push_back(std::move(logged));
    }
    batch.push_back(std::move(entry));
  }
  // Still SUCCESS, and with no answers: RunInternal goes on to process them, which is how the
  // local statuses reach the queue.
  if (batch.empty()) {
    VASKO_LOG_INFO("None of the selected operations are ready to be sent to cloud store.");
    return Status::SUCCESS;
  }
  // The whole batch is added at once. `upload_count_` keeps the amount, which is taken off again
  // when the answers are processed.
  if (upload_count_ > 0 && environment_.activity_tracker != nullptr) {
    environment_.activity_tracker->AddUploadProgress(upload_count_);
  }

  // Fits the store's call to the shape AwaitOnExecutionContext expects: the batch first, then a
  // callback with a status and the value. That callback passes SUCCESS in all cases, so refusals
  // of single operations show up only inside the responses.
  struct BatchCall {
    ThrottledCloudStore* store;
    ContentSource* source;
    ThrottledCloudStore::UploadListener listener;
    void Send(std::vector<BatchContext> contexts,
              std::function<void(Status, std::vector<torvy::ds::MutateItemResponse>)> done) {
      store->BatchMutateWithListener(
          std::move(contexts), source, listener,
          [done](const std::vector<torvy::ds::MutateItemResponse>& answers) {
            done(Status::SUCCESS, answers);
          });
    }
  };
  BatchCall call{environment_.cloud_store, &content_source_,
                 [this](int64_t operation_id, const std::string& url, ExecutionContext* inner) {
                   (void)RecordUploadUrl(operation_id, url, inner);
                   // The upload goes on even if its URL could not be stored; the URL only serves
                   // to resume it later.
                   return Status::SUCCESS;
                 }};
  batch_sent_ = true;
  const Status status = AwaitOnExecutionContext(&call, &BatchCall::Send, context, responses,
                                                std::move(batch));
  if (status != Status::SUCCESS) {
    VASKO_LOG_ERROR("Cloud store synchronous batch mutate failed with status: %s",
                    vasko::Status_Name(status).c_str());
    return status;
  }
  if (logging) {
    for (size_t i = 0; i < entries.size(); ++i) {
      // Content-only entries, and those without an answer, are logged without a status.
      if (i < responses->size() && entries[i].event_type() == StructuredLogEntry::REQUEST) {
        entries[i].set_status(static_cast<int64_t>((*responses)[i].status()));
      }
      structured_logger_->LogLevel(3, entries[i]);
    }
  }
  return Status::SUCCESS;
}

// Assigns the answers to the contexts, applies them to a freshly taken queue, adapts the batch
// size and commits. The returned status speaks of queue and store: if it is a failure, this commit
// is not reached. What became of the operations goes to `overall`.
Status PushTaskImpl::ProcessMutateItemResponses(std::vector<torvy::ds::MutateItemResponse> answers,
                                                Status* overall, ExecutionContext* context) {
  std::unique_ptr<OperationQueue> queue;
  Status status = TakeOperationQueue(environment_.sync_store, environment_.activity_tracker,
                                     environment_.metrics, context, &queue);
  if (status != Status::SUCCESS) return status;

  size_t sent = 0;
  for (const PushContext& push : contexts_) {
    if (push.local_status == Status::SUCCESS) ++sent;
  }
  if (answers.size() > sent) {
    VASKO_LOG_ERROR("The cloud store answered %zu responses for %zu requests; the extra ones "
                    "are ignored.",
                    answers.size(), sent);
    answers.resize(sent);
  }
  std::vector<torvy::ds::MutateItemResponse> responses;
  responses.reserve(contexts_.size());
  size_t next = 0;
  for (const PushContext& push : contexts_) {
    torvy::ds::MutateItemResponse response;
    // With contexts A, B and C, B failed on the device and answers a and c, A gets a, B a made-up
    // response with its local status, and C gets c.
    if (push.local_status == Status::SUCCESS && next < answers.size()) {
      response = std::move(answers[next++]);
    } else {
      // A context that was not sent, or whose answer is missing, gets a made-up one.
      response.set_item_id(push.operation.item_id());
      response.set_status(push.local_status == Status::SUCCESS ? Status::TEMPORARILY_UNAVAILABLE
                                                               : push.local_status);
    }
    responses.push_back(std::move(response));
  }
  if (upload_count_ > 0 && environment_.activity_tracker != nullptr) {
    environment_.activity_tracker->AddUploadProgress(-upload_count_);
    // Reset so that the same uploads are not taken off a second time.
    upload_count_ = 0;
  }
  if (responses.size() != contexts_.size()) {
    ReportAssertion(VASKO_TRACE_SITE("ProcessMutateItemResponses"),
                    "responses.size() == contexts_.size()");
  }
  *overall = Status::SUCCESS;

  bool all_accepted = true;
  for (size_t i = 0; i < contexts_.size(); ++i) {
    const PushContext& push = contexts_[i];
    const torvy::ds::MutateItemResponse& response = responses[i];
    // Such a context changes neither the queue nor the overall status, and does not count as
    // refused.
    if (push.local_status == Status::NO_OP) continue;
    // A context holds its operation by value, so the "context.operation" check of the
    // content pair has nothing left to test here.
    // An upload that failed after its entry changed is no refusal of the cloud's: it goes
    // again, from the entry as it now is.
    const bool changed =
        response.status() != Status::SUCCESS && ContentChangedDuringUpload(push);
    // The one response of a pair is applied to both halves, to the content update first.
    if (push.content_operation != nullptr) {
      if (changed) {
        status = RequeueChangedUpload(*push.content_operation, push, queue.get());
      } else {
        status = ProcessSingleBatchResponse(response, *push.content_operation, push, queue.get());
      }
      if (status != Status::SUCCESS) return status;
      if (!changed) UpdateOverallStatus(overall, response.status(), environment_.metrics);
    }
    auto position = queue->FindById(push.operation.id());
    // A metadata operation may have left the queue while the batch was under way. Its answer then
    // has nothing to update.
    if (position == queue->end()) {
      if (GetOperationType(push.operation) == OpType::CONTENT_UPDATE) {
        ReportAssertion(VASKO_TRACE_SITE("ProcessMutateItemResponses"),
                        "GetOperationType(*operation) != OpType::CONTENT_UPDATE");
      }
      continue;
    }
    // Ends before `all_accepted` is cleared: a changed entry is no sign that the batch was too
    // large.
    if (changed) {
      status = RequeueChangedUpload(push.operation, push, queue.get());
      if (status != Status::SUCCESS) return status;
      continue;
    }
    status = ProcessSingleBatchResponse(response, push.operation, push, queue.get());
    if (status != Status::SUCCESS) return status;
    Status outcome = response.status();
    if (outcome == Status::SUCCESS) {
      // The cloud has accepted the operation by now. A change that cannot be built shows in the
      // overall status but does not shrink the batch size.
      outcome = AddItemChangeNotification(response, push.operation);
    } else {
      all_accepted = false;
    }
    // An operation held back on the device, such as a create without an id, is only waiting and
    // does not spoil the run. The same status from the cloud does count, because the local status
    // is then SUCCESS.
    if (outcome == Status::TEMPORARILY_UNAVAILABLE &&
        push.local_status == Status::TEMPORARILY_UNAVAILABLE) {
      outcome = Status::SUCCESS;
    }
    UpdateOverallStatus(overall, outcome, environment_.metrics);
  }

  ThrottledCloudStore* cloud = environment_.cloud_store;
  // The size of later batches follows the outcome: it may grow when no processed operation was
  // turned down, and one refusal or device failure is enough to let it shrink.
  if (all_accepted) {
    if (cloud->MaybeIncreasePushMaxBatchSize(static_cast<int32_t>(contexts_.size()))) {
      VASKO_LOG_INFO("Push max batch size %s to %d", "increased", cloud->GetPushMaxBatchSize());
    }
  } else if (cloud->MaybeDecreasePushMaxBatchSize()) {
    VASKO_LOG_INFO("Push max batch size %s to %d", "decreased", cloud->GetPushMaxBatchSize());
  }

  // Ids of copies and team roots, learnt from the answers just processed. They are stored in the
  // same transaction as the queue and ahead of its commit.
  if (!learnt_cloud_ids_.empty()) {
    StableIdToItemIdMap mappings(learnt_cloud_ids_.begin(), learnt_cloud_ids_.end());
    status = AwaitOnExecutionContext(environment_.sync_store->local_store(),
                                     &LocalStore::PersistStableIdToItemIdMappings, context,
                                     kNoOutSlot, std::move(mappings));
    if (status != Status::SUCCESS) return status;
  }
  return CommitOperationQueue(std::move(queue), environment_.sync_store, context);
}

// Applies one answer to one queued operation through a delta. An accepted operation is not removed
// here: its state stays as it is and its id goes into the result for the completion to use. A
// refused one is queued again or marked FAILED.
Status PushTaskImpl::ProcessSingleBatchResponse(const torvy::ds::MutateItemResponse& response,
                                                const Operation& sent, const PushContext& push,
                                                OperationQueue* queue) {
  auto position = queue->FindById(sent.id());
  if (position == queue->end()) {
    ReportAssertion(VASKO_TRACE_SITE("ProcessSingleBatchResponse"),
                    "operation_it != operation_queue->end()");
    return Status::SUCCESS;
  }
  // The queue keeps no cloud ids: ids come from the copy that was sent, the counters from
  // the queued operation.
  const Operation& operation = *position;
  if (!sent.has_item_id()) {
    ReportAssertion(VASKO_TRACE_SITE("ProcessSingleBatchResponse"), "operation.has_item_id()");
  }
  const Status status = response.status();
  if (environment_.activity_tracker != nullptr) {
    environment_.activity_tracker->RecordPushResult(operation, status);
  }
  const OpType type = GetOperationType(operation);
  Operation delta;
  if (status == Status::SUCCESS) {
    if (type == OpType::CONTENT_UPDATE) {
      if (file_dance_ != nullptr) {
        if (!response.has_item()) {
          ReportAssertion(VASKO_TRACE_SITE("ProcessSingleBatchResponse"), "response.has_item()");
        }
        file_dance_->ForgetFinishedDownload(response.item(), UploadEntry(push));
      }
      // Uploads and metadata operations are reported in separate lists, so the two halves of an
      // accepted pair end up in different ones.
      processed_upload_ids_.push_back(operation.id());
    } else {
      processed_operation_ids_.push_back(operation.id());
    }
    // The counters describe failures since the last success. They are written only where present,
    // so a first-time success adds no fields.
    if (operation.has_failure_count()) delta.set_failure_count(0);
    if (operation.has_precondition_failure_count()) delta.set_precondition_failure_count(0);
    const Status applied = queue->ApplyDelta(position, std::move(delta));
    if (applied == Status::SUCCESS) reschedule_hint_ = CloudResult::kPushNow;
    return applied;
  }

  VASKO_LOG_ERROR("Batched update failed. Response:\n%s", "<DebugString unimplemented>");
  if (status == Status::PRECONDITION_FAILED) {
    VASKO_LOG_ERROR("Precondition failed, etag sent was: %s",
                    operation.final_item().etag().c_str());
    // The stored version of these items is out of date. Listing them in the result lets them be
    // fetched again before the next attempt.
    if (type == OpType::METADATA_UPDATE || type == OpType::METADATA_DELETE) {
      precondition_failed_item_ids_.push_back(sent.item_id());
    }
    delta.set_precondition_failure_count(operation.precondition_failure_count() + 1);
    delta.set_state(Operation::QUEUED);
  } else if (IsRetriableStatus(status)) {
    delta.set_state(Operation::QUEUED);
    if (operation.has_precondition_failure_count()) delta.set_precondition_failure_count(0);
  } else if (status == Status::UNAVAILABLE_RESOURCE && IsNativeDocument(operation) &&
             type != OpType::METADATA_CREATE_OR_COPY &&
             operation.failure_count() <= kMaxNativeDocumentRetries) {
    // Unlike a retriable failure this one is counted, which bounds the number of attempts.
    // Retrying later is asked for only if no operation of the run was accepted.
    delta.set_failure_count(operation.failure_count() + 1);
    delta.set_state(Operation::QUEUED);
    if (operation.has_precondition_failure_count()) delta.set_precondition_failure_count(0);
    RaiseRescheduleHintToLater(&reschedule_hint_);
  } else {
    delta.set_state(Operation::FAILED);
    delta.set_failed_status(status);
    // The local status tells who refused: SUCCESS means the operation was ready to go to the
    // cloud, anything else that it failed on the device. Both halves of a pair take the source
    // from their common context.
    delta.set_failure_source(push.local_status == Status::SUCCESS ? Operation::CLOUD
                                                                  : Operation::DEVICE);
    delta.set_failure_count(operation.failure_count() + 1);
    if (operation.has_precondition_failure_count()) delta.set_precondition_failure_count(0);
  }
  return queue->ApplyDelta(position, std::move(delta));
}

// Compares the entry's present generation with the one noted before its stream was opened: noted 4
// and now 5 means that it was written meanwhile. A context sent without content has nothing to
// compare and answers false.
bool PushTaskImpl::ContentChangedDuringUpload(const PushContext& push) const {
  const ContentWriteGenerations* generations = environment_.content_generations;
  if (generations == nullptr || !push.sent_with_content) return false;
  return generations->Get(UploadEntry(push).id()) != push.content_generation;
}

// Handles an upload that failed because its entry was written meanwhile. No failure is counted,
// since the cloud did not turn it down. For a pair it is called once per half.
Status PushTaskImpl::RequeueChangedUpload(const Operation& sent, const PushContext& push,
                                          OperationQueue* queue) {
  auto position = queue->FindById(sent.id());
  if (position == queue->end()) {
    ReportAssertion(VASKO_TRACE_SITE("RequeueChangedUpload"),
                    "operation_it != operation_queue->end()");
    return Status::SUCCESS;
  }
  // Set before the branches, as it is right for both: either this upload or the newer one is
  // waiting and can go at once.
  reschedule_hint_ = CloudResult::kPushNow;
  const int64_t key = UploadEntry(push).id();
  // A content update of its own (not the pair of a create) that a later flush of the entry
  // queued again is that upload's to send: this one leaves the queue.
  if (push.content_operation == nullptr && GetOperationType(*position) == OpType::CONTENT_UPDATE &&
      HasQueuedContentUpload(position->stable_id(), key, *queue)) {
    VASKO_LOG_INFO("Upload of entry %lld left the queue: its content changed during the upload "
                   "and a newer upload of it waits.",
                   static_cast<long long>(key));
    // The position is used up by the erasure, so the function returns directly after it.
    EraseOperation(position, queue, environment_.content_cache, &task_context_);
    return Status::SUCCESS;
  }
  VASKO_LOG_INFO("Upload of entry %lld queued again: its content changed during the upload.",
                 static_cast<long long>(key));
  Operation delta;
  delta.set_state(Operation::QUEUED);
  // The session holds bytes of the older content; the next upload opens a new one.
  if (position->content_upload().has_resumable_upload_url()) {
    delta.mutable_content_upload()->set_resumable_upload_url("");
  }
  return queue->ApplyDelta(position, std::move(delta));
}

// Turns an accepted answer into an item change for the result. Copies and new team roots need
// more, because their cloud id was unknown until now: the change is tied to the local item and the
// new id is remembered. An ordinary create was mapped when its id was prefetched.
Status PushTaskImpl::AddItemChangeNotification(const torvy::ds::MutateItemResponse& response,
                                               const Operation& operation) {
  if (!operation.has_item_id()) {
    ReportAssertion(VASKO_TRACE_SITE("AddItemChangeNotification"), "operation.has_item_id()");
  }
  auto change = std::make_unique<torvy::ds::ItemChange>();
  if (!GenerateItemChange(response, change.get())) return Status::PUSH_TASK_ERROR;
  const std::string& cloud_id = response.item_id();
  const bool copy = GetOperationType(operation) == OpType::METADATA_CREATE_OR_COPY &&
                    operation.source_stable_id() > 0;
  // A new team root is recognised by the answer as well as by the operation: the change has a team
  // id and no item id.
  const bool team_torvy = IsPlainCreate(operation) && change->has_team_torvy_id() &&
                          !change->has_item_id();
  if (team_torvy || copy) {
    if (IsLocalId(cloud_id)) {
      // A local id from the cloud can name nothing: map nothing and report the failure.
      ReportAssertion(VASKO_TRACE_SITE("AddItemChangeNotification"), "!IsLocalId(cloud_id)");
      return Status::PUSH_TASK_ERROR;
    }
    if (copy && change->item_id() == operation.item_id()) {
      ReportAssertion(VASKO_TRACE_SITE("AddItemChangeNotification"),
                      "item_change->item_id() != operation.item_id()");
    }
    change->set_stable_id(operation.stable_id());
    // The change is put under the id the operation was sent with, by which the item is known on
    // this device. The new cloud id travels separately, in the learnt ids.
    if (team_torvy) {
      change->set_team_torvy_id(operation.item_id());
      change->mutable_item()->set_stable_id(operation.stable_id());
    } else {
      change->set_item_id(operation.item_id());
    }
    // Persisted by ProcessMutateItemResponses after all answers have been handled.
    learnt_cloud_ids_[operation.stable_id()] = cloud_id;
  }
  item_changes_.push_back(std::move(change));
  return Status::SUCCESS;
}

}  // namespace vasko
