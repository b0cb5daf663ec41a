#include "filesync/sync/client/sync/revert_flow.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "filesync/base/client/base/await_on_execution_context.h"
#include "filesync/base/client/base/disk_io_executor_holder.h"
#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/common/item_constants.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/base/client/common/item_util.h"
#include "filesync/base/client/common/remove_local_property.h"
#include "filesync/store/client/common/store_log.h"
#include "filesync/sync/client/sync/commit_flow.h"
#include "filesync/sync/client/sync/commit_task.h"
#include "filesync/sync/client/sync/content_cache.h"
#include "filesync/sync/client/sync/content_context_impl.h"
#include "filesync/sync/client/sync/local_store.h"
#include "filesync/sync/client/sync/lost_and_found_copy.h"
#include "filesync/sync/client/sync/merge_flow.h"
#include "filesync/sync/client/sync/operation_graph.h"
#include "filesync/sync/client/sync/operation_util.h"
#include "filesync/sync/client/sync/sync_engine_activity_tracker.h"
#include "filesync/sync/client/sync/task_context.h"

namespace vasko {
namespace {

using Iterator = OperationQueue::Iterator;
using torvy::ds::Item;

// Event field 3, from the operation's type.
OperationModificationEvent::OperationType EventOperationType(const Operation& operation) {
  switch (GetOperationType(operation)) {
    case OpType::METADATA_CREATE_OR_COPY:
      return OperationModificationEvent::OPERATION_TYPE_1;
    case OpType::CONTENT_UPDATE:
      return OperationModificationEvent::OPERATION_TYPE_2;
    case OpType::METADATA_DELETE:
      return OperationModificationEvent::OPERATION_TYPE_3;
    case OpType::METADATA_UPDATE:
      return OperationModificationEvent::OPERATION_TYPE_4;
  }
  return OperationModificationEvent::OPERATION_TYPE_4;
}

// Field 4: what happened to the operation.
constexpr auto kMovedToRoot = OperationModificationEvent::MODIFICATION_TYPE_1;
constexpr auto kReverted = OperationModificationEvent::MODIFICATION_TYPE_2;
constexpr auto kRehomed = OperationModificationEvent::MODIFICATION_TYPE_3;
constexpr auto kSavedToLostAndFound = OperationModificationEvent::MODIFICATION_TYPE_4;

// The cloud answered "not found" to a change of an item it had (an update, a deletion or a
// content upload): another client deleted the item. Its deletion may already have been
// taken from the change log, so restoring the item would keep it locally for good; the
// revert deletes it locally instead (the bytes of its uploads are saved first).
bool RefusedAsDeletedInCloud(const Operation& operation) {
  return operation.failure_source() == Operation::CLOUD &&
         operation.failed_status() == Status::UNAVAILABLE_RESOURCE &&
         GetOperationType(operation) != OpType::METADATA_CREATE_OR_COPY;
}

// The state of one call; nothing outlives it but the store writes, the queue it saves,
// the commit callbacks and the lost-and-found files.
class RevertFlow {
 public:
  RevertFlow(const options::InitializeOptions& options, SyncLocalStore* local_store,
             DiskIoExecutorHolder* disk_executor, Executor* engine_executor,
             SyncEngineActivityTracker* tracker, MetricsDelegate* hooks,
             ContentCache* content_cache, ContentContextCache* content_contexts,
             ContentCache* thumbnails, TaskContext* task_context, ExecutionContext* context,
             const Clock* clock)
      : options_(options),
        store_(local_store),
        disk_executor_(disk_executor),
        engine_executor_(engine_executor),
        tracker_(tracker),
        hooks_(hooks),
        content_cache_(content_cache),
        content_contexts_(content_contexts),
        thumbnails_(thumbnails),
        task_context_(task_context),
        context_(context),
        clock_(clock) {
    persist_.local_store = local_store;
    persist_.hooks = local_store->metrics_delegate();
  }

  Status Run();

 private:
  Status FetchRootId();
  // Takes out of `listed` (the refused operation and its dependants) each queued deletion
  // of an item the cloud already holds, and adds its id to `kept`: the deletion answered
  // "SUCCESS" and needs only that the item exists there, so it stays queued (its link to
  // the refused operation goes with that operation) instead of being undone with the
  // refused change. A deletion of an item created by one of the listed operations, or
  // known only by a local id, is reverted with them.
  Status KeepDeletionsOfCloudItems(std::vector<Iterator>* listed, std::vector<int64_t>* kept);
  // Once the rest of the list is reverted: the kept deletion's initial item (what its own
  // revert would restore) becomes the item as those reverts left it, so that a later
  // refusal of the deletion restores only what the cloud holds, not the changes reverted
  // here; and an item those reverts restored is deleted locally again.
  Status RebaseKeptDeletion(int64_t operation_id);
  Status TransformFailedOperation(Iterator it);
  Status TransformFailedContentOperation(Iterator it);
  Status CreateRehomedItem(const Item& item, const std::string& parent_id,
                           torvy::ds::MutateItemResponse* response);
  // Reverts the listed operation at `it`. A content upload whose bytes could not be saved
  // in the lost-and-found directory is left as it is, with its hold on the cache entry,
  // and `*held` is set: its bytes may be the user's only copy of the edit.
  Status RevertOperation(Iterator it, bool* held);
  // Saves the bytes of the refused upload `operation` of `item` in the lost-and-found
  // directory, when one is set, and notes the file in `event`.
  Status SaveRefusedContent(const Operation& operation, const Item& item,
                            OperationModificationEvent* event);
  // Whether the cache no longer holds the entry of the upload `operation` (then there are
  // no bytes to save); INTERRUPTED or SUCCESS.
  Status EntryIsGone(const Operation& operation, bool* gone);
  Status RevertContentOperation(const Operation& operation, Status read, const Item& item,
                                OperationModificationEvent event);
  Status RevertMetadataOperation(Operation operation, OperationModificationEvent event);
  // Once a pass has reverted its list: drops from each item whose uploads it reverted the
  // content they carried (see ReleaseRefusedContent). Deciding per upload while the pass
  // runs would keep it for good when the pass reverts two uploads of one item: the first
  // reverted still sees the other queued, and the other may name content the item no
  // longer holds (a swap moved it to another item meanwhile).
  Status ReleaseRevertedContent();
  // Drops the reverted content from `item` (stored again) unless a content upload of it
  // is still queued or the item names content none of `content_cache_ids` holds.
  Status ReleaseRefusedContent(const std::set<int64_t>& content_cache_ids, Item* item);
  // True when `item` holds a deletion held back for operations of it that are all settled
  // now, and for no open content context either: the merge would delete it, as the
  // revert then does at once rather than at the next start.
  bool HeldBackDeletionIsDue(const Item& item) const;
  // Deletes the initial item of `deletion` (an operation without a final item) locally;
  // an item already gone counts as deleted.
  Status DeleteLocally(const Operation& deletion);
  Status Persist(const TraceSite& site, Item* item);
  Status ReadItem(int64_t stable_id, Item* item);
  // Whether an open content context has written to or truncated the cache entry of a
  // content upload in `listed` and is not closed: the entry may hold a file cut short
  // halfway through the write, so no lost-and-found copy may be taken of it yet.
  bool WriteHoldsContent(const std::vector<Iterator>& listed) const;
  void Record(OperationModificationEvent event) {
    if (!suppress_events_) events_.push_back(std::move(event));
  }

  const options::InitializeOptions& options_;
  SyncLocalStore* const store_;
  DiskIoExecutorHolder* const disk_executor_;
  Executor* const engine_executor_;
  SyncEngineActivityTracker* const tracker_;
  MetricsDelegate* const hooks_;
  ContentCache* const content_cache_;
  ContentContextCache* const content_contexts_;
  ContentCache* const thumbnails_;
  TaskContext* const task_context_;
  ExecutionContext* const context_;
  const Clock* const clock_;
  // The persist helper of the commit flow, holding the store and its hooks.
  CommitFlow persist_;

  std::unique_ptr<OperationQueue> queue_;
  std::vector<OperationModificationEvent> events_;
  std::string root_id_;
  // Set while the upload whose content was just re-homed is reverted: no events then.
  bool suppress_events_ = false;
  // Operations whose transformation was tried: met FAILED again (a refused delta), they
  // are reverted, so the loop cannot take the same operation forever.
  std::unordered_set<int64_t> transform_tried_;
  // Refused operations left FAILED for a later merge: a write holds content their revert
  // would copy (see WriteHoldsContent), or a lost-and-found copy of their bytes failed.
  std::unordered_set<int64_t> held_;
  // The content cache ids of the uploads the current pass reverted, by stable id; emptied
  // by ReleaseRevertedContent at the end of the pass.
  std::map<int64_t, std::set<int64_t>> reverted_content_;
};

Status RevertFlow::Run() {
  if (hooks_ != nullptr) hooks_->RecordLocation(VASKO_TRACE_SITE("RunRevertFlow"));
  const Status loaded = TakeOperationQueue(store_, tracker_, hooks_, context_, &queue_);
  if (loaded != Status::SUCCESS) return loaded;
  for (;;) {
    Iterator it = std::find_if(queue_->begin(), queue_->end(), [this](const Operation& operation) {
      return operation.state() == Operation::FAILED && held_.count(operation.id()) == 0;
    });
    if (it == queue_->end()) break;
    const int64_t failed_id = it->id();
    std::vector<Iterator> listed = GetOperationsInPostOrder(queue_.get(), it, hooks_);
    // A write still holds content that the revert would save: the operation waits, as it
    // is, for the merge after the write closes (every push ends in one), whose copy then
    // holds the bytes the write left.
    if (WriteHoldsContent(listed)) {
      held_.insert(failed_id);
      continue;
    }
    const RefusedOperationRemedy remedy = ChooseRefusedOperationRemedy(*it);
    if (remedy != RefusedOperationRemedy::kRevert && transform_tried_.insert(failed_id).second) {
      Status transformed = FetchRootId();
      if (transformed == Status::SUCCESS) {
        transformed = remedy == RefusedOperationRemedy::kRehomeContent
                          ? TransformFailedContentOperation(it)
                          : TransformFailedOperation(it);
      }
      if (transformed == Status::INTERRUPTED) return transformed;
      if (transformed == Status::SUCCESS && remedy == RefusedOperationRemedy::kMoveToRoot) {
        continue;
      }
      suppress_events_ =
          transformed == Status::SUCCESS && remedy == RefusedOperationRemedy::kRehomeContent;
      // The commit flow may have changed the queue around it; the operation is looked up
      // again rather than trusted.
      it = queue_->FindById(failed_id);
      if (it == queue_->end()) {
        suppress_events_ = false;
        continue;
      }
      listed = GetOperationsInPostOrder(queue_.get(), it, hooks_);
    }
    std::vector<int64_t> kept;
    const Status sorted = KeepDeletionsOfCloudItems(&listed, &kept);
    if (sorted != Status::SUCCESS) return sorted;
    // Dependants are reverted before what they depend on, so a revert that stops at a held
    // upload leaves it and everything it depends on queued, each link whole.
    for (auto step = listed.rbegin(); step != listed.rend(); ++step) {
      bool held = false;
      const Status reverted = RevertOperation(*step, &held);
      if (reverted != Status::SUCCESS) return reverted;
      if (held) {
        held_.insert(failed_id);
        break;
      }
    }
    const Status released = ReleaseRevertedContent();
    if (released != Status::SUCCESS) return released;
    for (int64_t deletion_id : kept) {
      const Status rebased = RebaseKeptDeletion(deletion_id);
      if (rebased != Status::SUCCESS) return rebased;
    }
    suppress_events_ = false;
  }
  if (!events_.empty()) {
    SyncEngineActivityTracker* tracker = tracker_;
    std::vector<OperationModificationEvent> events = std::move(events_);
    task_context_->AddCommitCallback([tracker, events] {
      if (tracker != nullptr) tracker->PublishOperationModificationEvents(events);
    });
  }
  return CommitOperationQueue(std::move(queue_), store_, context_);
}

Status RevertFlow::KeepDeletionsOfCloudItems(std::vector<Iterator>* listed,
                                             std::vector<int64_t>* kept) {
  std::unordered_set<int64_t> created;
  for (Iterator position : *listed) {
    if (GetOperationType(*position) == OpType::METADATA_CREATE_OR_COPY) {
      created.insert(position->stable_id());
    }
  }
  std::vector<Iterator> reverted;
  reverted.reserve(listed->size());
  for (Iterator position : *listed) {
    if (position->state() == Operation::FAILED ||
        GetOperationType(*position) != OpType::METADATA_DELETE ||
        created.count(position->stable_id()) > 0) {
      reverted.push_back(position);
      continue;
    }
    Operation deletion = *position;
    const Status merged = MergeItemIdsIntoOperation(store_, &deletion, context_);
    if (merged != Status::SUCCESS) return merged;
    const std::string& id = deletion.initial_item().id();
    if (id.empty() || IsLocalId(id)) {
      reverted.push_back(position);
    } else {
      kept->push_back(position->id());
    }
  }
  *listed = std::move(reverted);
  return Status::SUCCESS;
}

Status RevertFlow::RebaseKeptDeletion(int64_t operation_id) {
  const Iterator position = queue_->FindById(operation_id);
  if (position == queue_->end()) return Status::SUCCESS;
  Item stored;
  const Status read = ReadItem(position->stable_id(), &stored);
  // Gone from the store altogether: there is nothing a revert could restore.
  if (read == Status::UNAVAILABLE_RESOURCE) return Status::SUCCESS;
  if (read != Status::SUCCESS) return read;
  const bool restored = !stored.is_tombstone();
  Operation rebased = *position;
  *rebased.mutable_initial_item() = std::move(stored);
  rebased.mutable_initial_item()->clear_is_tombstone();
  ClearItemIdsFromOperation(&rebased);
  Status status = queue_->Update(position, rebased);
  if (status != Status::SUCCESS) return status;
  if (!restored) return Status::SUCCESS;
  status = MergeItemIdsIntoOperation(store_, &rebased, context_);
  if (status != Status::SUCCESS) return status;
  return DeleteLocally(rebased);
}

Status RevertFlow::FetchRootId() {
  root_id_.clear();
  return AwaitOnExecutionContext(store_->local_store(), &LocalStore::GetRootId, context_,
                                 &root_id_);
}

Status RevertFlow::ReadItem(int64_t stable_id, Item* item) {
  OwnedItem read;
  const Status status = AwaitOnExecutionContext(store_, &SyncLocalStore::GetItemByStableId,
                                                context_, &read, stable_id);
  if (status == Status::SUCCESS && read == nullptr) return Status::UNAVAILABLE_RESOURCE;
  if (status == Status::SUCCESS) *item = std::move(*read);
  return status;
}

bool RevertFlow::WriteHoldsContent(const std::vector<Iterator>& listed) const {
  if (options_.lost_and_found_dir().empty() || content_contexts_ == nullptr) return false;
  for (Iterator operation : listed) {
    if (GetOperationType(*operation) != OpType::CONTENT_UPDATE) continue;
    const ContentContextImpl* open = content_contexts_->Lookup(operation->stable_id());
    if (open != nullptr && !open->closed && open->content_modified &&
        open->content_cache_id == operation->content_upload().content_entry().id()) {
      return true;
    }
  }
  return false;
}

Status RevertFlow::Persist(const TraceSite& site, Item* item) {
  PersistItemsOptions options;
  options.assign_local_titles = true;
  options.notify = true;
  return PersistFlowItem(&persist_, site, item, context_, options);
}

Status RevertFlow::TransformFailedOperation(Iterator it) {
  if (GetOperationType(*it) != OpType::METADATA_CREATE_OR_COPY) {
    STORE_REPORT_ASSERTION(hooks_, "GetOperationType(*it) == OpType::METADATA_CREATE_OR_COPY");
  }
  OperationModificationEvent event;
  event.set_failed_status(it->failed_status());
  event.set_title(it->final_item().title());
  event.set_operation_type(OperationModificationEvent::OPERATION_TYPE_1);
  event.set_modification_type(kMovedToRoot);

  Item stored;
  Status status = ReadItem(it->final_item().stable_id(), &stored);
  if (status != Status::SUCCESS) return status;
  StableIdList root_stable_ids;
  status = AwaitOnExecutionContext(store_->local_store(), &LocalStore::MergeStableIds, context_,
                                   &root_stable_ids, std::vector<std::string>{root_id_});
  if (status != Status::SUCCESS) return status;
  if (root_stable_ids.size() != 1) return Status::UNAVAILABLE_RESOURCE;
  stored.clear_parent();
  stored.add_parent(root_id_);
  stored.clear_parent_stable_id();
  stored.add_parent_stable_id(root_stable_ids[0]);
  status = Persist(VASKO_TRACE_SITE("TransformFailedOperation"), &stored);
  if (status != Status::SUCCESS) return status;

  Operation delta;
  delta.set_state(Operation::QUEUED);
  *delta.mutable_final_item() = stored;
  ClearItemIdsFromOperation(&delta);
  // A refused delta leaves the operation FAILED; the main loop then reverts it.
  queue_->ApplyDelta(it, std::move(delta));
  if (it->final_item().parent_size() != 0) {
    STORE_REPORT_ASSERTION(hooks_, "it->final_item().parent_size() == 0");
  }
  const std::vector<int64_t> successors(it->successor().begin(), it->successor().end());
  for (int64_t successor_id : successors) {
    Iterator successor = queue_->FindById(successor_id);
    if (successor == queue_->end()) continue;
    if (GetOperationType(*successor) == OpType::CONTENT_UPDATE &&
        successor->state() == Operation::FAILED) {
      Operation requeue;
      requeue.set_state(Operation::QUEUED);
      queue_->ApplyDelta(successor, std::move(requeue));
    }
  }
  events_.push_back(std::move(event));
  return Status::SUCCESS;
}

Status RevertFlow::CreateRehomedItem(const Item& item, const std::string& parent_id,
                                     torvy::ds::MutateItemResponse* response) {
  auto request = std::make_unique<MutateItemRequest>();
  request->set_type(MutateItemRequest::CREATE);
  request->set_title(item.title());
  request->set_mime_type(item.mime_type());
  request->add_parents(parent_id);
  response->Clear();
  // The commit task's settings {0, true, true}: no create-to-trash window, parent changes
  // ignored, local titles assigned on persist.
  const AppendOrMergeOptions settings = CommitAppendSettings(0, 1, 1, clock_);
  PlatformDelegate* platform =
      disk_executor_ != nullptr ? disk_executor_->platform_delegate().get() : nullptr;
  return RunCommitFlow(options_, std::move(request), settings, task_context_, hooks_,
                       /*transaction=*/nullptr, store_, platform, content_cache_,
                       content_contexts_, thumbnails_, /*file_dance=*/nullptr, queue_.get(),
                       response, context_, clock_);
}

Status RevertFlow::TransformFailedContentOperation(Iterator it) {
  if (GetOperationType(*it) != OpType::CONTENT_UPDATE) {
    STORE_REPORT_ASSERTION(hooks_, "GetOperationType(*it) == OpType::CONTENT_UPDATE");
  }
  const Operation failed = *it;  // the commit flow below changes the queue
  Item item;
  Status status = ReadItem(failed.stable_id(), &item);
  if (status != Status::SUCCESS) return status;
  // A file deleted here since the write stays deleted: a new file holding its bytes would
  // bring back what this device removed. The upload is reverted instead, which keeps the
  // bytes in the lost-and-found directory.
  if (item.is_tombstone()) return Status::UNAVAILABLE_RESOURCE;
  if (IsDoNotUploadItem(item)) {
    VASKO_LOG_ERROR("Content upload shouldn't exist for item: %s", "<DebugString unimplemented>");
    STORE_REPORT_ASSERTION(hooks_, "false");
    return Status::REVERT_OPERATION_VALIDATION_ERROR;
  }
  if (!ValidateItemForRevert(item, hooks_)) {
    VASKO_LOG_ERROR("Local state for item to revert failed validation.");
    return Status::REVERT_OPERATION_VALIDATION_ERROR;
  }
  OperationModificationEvent event;
  event.set_failed_status(failed.failed_status());
  event.set_title(item.title());
  event.set_operation_type(OperationModificationEvent::OPERATION_TYPE_2);
  event.set_modification_type(kRehomed);

  torvy::ds::MutateItemResponse response;
  status = CreateRehomedItem(item, item.parent(0), &response);
  if (status == Status::UNAVAILABLE_RESOURCE) {
    event.set_modification_type(kMovedToRoot);
    status = CreateRehomedItem(item, root_id_, &response);
  }
  if (status != Status::SUCCESS) return status;
  Item created = response.item();
  if (!ValidateItemForRevert(created, hooks_)) {
    VASKO_LOG_ERROR("Created item for failed content update operation failed validation.");
  }
  for (Iterator queued : queue_->FindByStableId(created.stable_id())) {
    Operation same_count;
    same_count.set_failure_count(queued->failure_count());
    queue_->ApplyDelta(queued, std::move(same_count));
  }
  const LocalContentEntry& entry = failed.content_upload().content_entry();
  Operation upload;
  upload.set_stable_id(created.stable_id());
  *upload.mutable_content_upload()->mutable_content_entry() = entry;
  upload.mutable_content_upload()->set_local_title(created.title());
  status = AppendOrMergeOperation(StampedOn(clock_), std::move(upload), queue_.get(),
                                  content_cache_, task_context_, hooks_,
                                  /*item_removed=*/nullptr);
  if (status != Status::SUCCESS) return status;

  StoreContentEntry(entry, &created);
  int64_t size = 0;
  status = AwaitOnExecutionContext(content_cache_, &ContentCache::GetSize, context_, &size,
                                   entry.id());
  if (status != Status::SUCCESS) return status;
  SetDirtyContentSize(size, &created);
  status = Persist(VASKO_TRACE_SITE("TransformFailedContentOperation"), &created);
  if (status == Status::SUCCESS) events_.push_back(std::move(event));
  return status;
}

Status RevertFlow::RevertOperation(Iterator it, bool* held) {
  const Operation operation = *it;
  OperationModificationEvent event;
  event.set_failed_status(operation.failed_status());
  event.set_modification_type(kReverted);
  event.set_operation_type(EventOperationType(operation));
  if (GetOperationType(operation) != OpType::CONTENT_UPDATE) {
    EraseOperation(it, queue_.get(), content_cache_, task_context_);
    return RevertMetadataOperation(operation, std::move(event));
  }
  Item item;
  const Status read = ReadItem(operation.stable_id(), &item);
  if (read == Status::INTERRUPTED) return read;
  if (read != Status::SUCCESS) item.Clear();
  // The copy comes before the erase, which lets go of the entry once the transaction
  // commits.
  const Status saved = SaveRefusedContent(operation, item, &event);
  if (saved == Status::INTERRUPTED) return saved;
  if (saved != Status::SUCCESS) {
    if (hooks_ != nullptr) hooks_->ReportLostAndFoundCopyFailure(saved);
    bool gone = false;
    const Status looked = EntryIsGone(operation, &gone);
    if (looked == Status::INTERRUPTED) return looked;
    // The bytes of a re-homed upload stay queued in the new item's upload; an entry that
    // is gone holds nothing to wait for.
    if (!suppress_events_ && !gone) {
      VASKO_LOG_ERROR(
          "Refused content of stable id %lld kept until it can be saved in lost and found: %s",
          static_cast<long long>(operation.stable_id()), vasko::Status_Name(saved).c_str());
      *held = true;
      return Status::SUCCESS;
    }
  }
  EraseOperation(it, queue_.get(), content_cache_, task_context_);
  return RevertContentOperation(operation, read, item, std::move(event));
}

Status RevertFlow::EntryIsGone(const Operation& operation, bool* gone) {
  int64_t size = 0;
  const Status status =
      AwaitOnExecutionContext(content_cache_, &ContentCache::GetSize, context_, &size,
                              operation.content_upload().content_entry().id());
  *gone = status == Status::UNAVAILABLE_RESOURCE;
  return status == Status::INTERRUPTED ? status : Status::SUCCESS;
}

Status RevertFlow::SaveRefusedContent(const Operation& operation, const Item& item,
                                      OperationModificationEvent* event) {
  const std::string& directory = options_.lost_and_found_dir();
  if (directory.empty()) return Status::SUCCESS;
  const int64_t content_cache_id = operation.content_upload().content_entry().id();
  if (content_cache_->CanEvict(content_cache_id)) {
    STORE_REPORT_ASSERTION(hooks_, "!content_cache->CanEvict(content_cache_id)");
  }
  std::string name;
  const Status copied = CopyContentCacheEntryToLostAndFound(
      directory, item, content_cache_id, content_cache_, disk_executor_, engine_executor_,
      context_, &name, clock_);
  if (copied != Status::SUCCESS) return copied;
  event->set_lost_and_found_file_name(name);
  event->set_modification_type(kSavedToLostAndFound);
  return Status::SUCCESS;
}

Status RevertFlow::RevertContentOperation(const Operation& operation, Status read,
                                          const Item& item, OperationModificationEvent event) {
  if (read == Status::SUCCESS) {
    event.set_title(item.title());
  } else {
    VASKO_LOG_ERROR("Item not found for stable id: %lld",
                    static_cast<long long>(operation.stable_id()));
  }
  if (read == Status::SUCCESS && HeldBackDeletionIsDue(item)) {
    const Status deleted =
        ApplyCloudDeletion(item.stable_id(), queue_.get(), store_, hooks_, context_);
    if (deleted != Status::SUCCESS) return deleted;
  } else if (read == Status::SUCCESS && !RefusedAsDeletedInCloud(operation)) {
    reverted_content_[item.stable_id()].insert(operation.content_upload().content_entry().id());
  } else if (read == Status::SUCCESS) {
    Operation deletion;
    deletion.set_stable_id(item.stable_id());
    deletion.set_item_id(item.id());
    *deletion.mutable_initial_item() = item;
    const Status deleted = DeleteLocally(deletion);
    if (deleted != Status::SUCCESS) return deleted;
  }
  Record(std::move(event));
  return Status::SUCCESS;
}

Status RevertFlow::ReleaseRevertedContent() {
  std::map<int64_t, std::set<int64_t>> reverted;
  reverted.swap(reverted_content_);
  for (const auto& [stable_id, content_cache_ids] : reverted) {
    Item item;
    const Status read = ReadItem(stable_id, &item);
    if (read == Status::INTERRUPTED) return read;
    if (read != Status::SUCCESS) continue;  // gone with the pass
    const Status released = ReleaseRefusedContent(content_cache_ids, &item);
    if (released != Status::SUCCESS) return released;
  }
  return Status::SUCCESS;
}

Status RevertFlow::ReleaseRefusedContent(const std::set<int64_t>& content_cache_ids, Item* item) {
  for (Iterator queued : queue_->FindByStableId(item->stable_id())) {
    if (GetOperationType(*queued) == OpType::CONTENT_UPDATE) return Status::SUCCESS;
  }
  LocalContentEntry entry;
  if (!LoadContentEntry(*item, &entry) || content_cache_ids.count(entry.id()) == 0) {
    return Status::SUCCESS;
  }
  // The refused bytes are no longer the file's: without its dirty size and content entry
  // the next open takes the cloud's head revision again (a cached entry of it, or a new
  // download) instead of serving bytes the cloud never accepted under the cloud's
  // revision, and reporting their size, for good. The cache entry itself stays, for a
  // re-homed item may hold it (the bytes are in the lost-and-found directory when one is
  // configured).
  ClearDirtyContentSize(item);
  RemoveLocalProperty(kContentEntryProperty, item);
  if (HasLocalContentModifiedDate(*item)) {
    RemoveLocalProperty(kModifiedDateProperty, item);
    ClearLocalContentModifiedDate(item);
  }
  return Persist(VASKO_TRACE_SITE("ReleaseRefusedContent"), item);
}

Status RevertFlow::RevertMetadataOperation(Operation operation,
                                           OperationModificationEvent event) {
  if (GetOperationType(operation) == OpType::CONTENT_UPDATE) {
    STORE_REPORT_ASSERTION(hooks_, "GetOperationType(operation_to_revert) != OpType::CONTENT_UPDATE");
  }
  // The event comes filled from RevertOperation; these guard any other caller.
  if (!event.has_operation_type()) {
    STORE_REPORT_ASSERTION(hooks_, "modification_event->has_operation_type()");
  }
  if (!event.has_modification_type()) {
    STORE_REPORT_ASSERTION(hooks_, "modification_event->has_modification_type()");
  }
  if (!event.has_failed_status()) {
    STORE_REPORT_ASSERTION(hooks_, "modification_event->has_failed_status()");
  }
  Status status = MergeItemIdsIntoOperation(store_, &operation, context_);
  if (status != Status::SUCCESS) return status;
  if (operation.has_initial_item() && RefusedAsDeletedInCloud(operation)) {
    event.set_title(operation.initial_item().title());
    event.set_item_id(operation.initial_item().id());
    operation.clear_final_item();
    status = DeleteLocally(operation);
    if (status != Status::SUCCESS) return status;
  } else if (operation.has_initial_item()) {
    const Item& before = operation.initial_item();
    const Item& after = operation.final_item();
    event.set_title(before.title());
    if (!after.title().empty() && after.title() != before.title()) {
      event.set_undone_title(after.title());
    }
    if (!before.trashed() && after.trashed()) event.set_undone_trash(true);
    event.set_item_id(before.id());
    std::vector<OwnedItem> items;
    items.push_back(std::make_unique<Item>(before));
    std::vector<OwnedItem> merged;
    status = AwaitOnExecutionContext(store_, &SyncLocalStore::MergeLocalProperties, context_,
                                     &merged, std::move(items));
    if (status != Status::SUCCESS) return status;
    if (merged.size() != 1) STORE_REPORT_ASSERTION(hooks_, "items.size() == 1");
    // Goes on with what it has: without a merged item the initial item itself.
    Item restored = !merged.empty() && merged[0] != nullptr ? *merged[0] : before;
    // The initial item predates a deletion the merge held back: restoring its trash state
    // would bring back a file the cloud no longer holds. It stays trashed and marked (the
    // stored mark was merged in), and goes once nothing of it is queued.
    if (IsDeleteItemOnStartup(restored)) restored.set_trashed(true);
    if (HeldBackDeletionIsDue(restored)) {
      status = ApplyCloudDeletion(restored.stable_id(), queue_.get(), store_, hooks_, context_);
    } else {
      status = Persist(VASKO_TRACE_SITE("RevertMetadataOperation"), &restored);
    }
    if (status != Status::SUCCESS) return status;
  } else {
    event.set_title(operation.final_item().title());
    *operation.mutable_initial_item() = operation.final_item();
    operation.clear_final_item();
    status = DeleteLocally(operation);
    if (status != Status::SUCCESS) return status;
  }
  Record(std::move(event));
  return Status::SUCCESS;
}

bool RevertFlow::HeldBackDeletionIsDue(const Item& item) const {
  return IsDeleteItemOnStartup(item) && !queue_->ContainsStableId(item.stable_id()) &&
         (content_contexts_ == nullptr || content_contexts_->Lookup(item.stable_id()) == nullptr);
}

Status RevertFlow::DeleteLocally(const Operation& deletion) {
  auto request = std::make_unique<MutateItemRequest>();
  Status status = FillMutateRequestFromOperation(deletion, hooks_, request.get());
  if (status == Status::OPERATION_VALIDATION_ERROR) {
    STORE_REPORT_ASSERTION(hooks_, "status != Status::OPERATION_VALIDATION_ERROR");
  }
  if (status != Status::SUCCESS) return status;
  request->set_is_tombstone(true);
  status = DeleteItemFromStore(store_, std::move(request), /*notify=*/true, context_);
  return status == Status::UNAVAILABLE_RESOURCE ? Status::SUCCESS : status;
}

}  // namespace

RefusedOperationRemedy ChooseRefusedOperationRemedy(const Operation& operation) {
  if (operation.failure_count() > 3) return RefusedOperationRemedy::kRevert;
  if (operation.failure_source() != Operation::CLOUD) return RefusedOperationRemedy::kRevert;
  const Status failed = operation.failed_status();
  if (failed != Status::UNAVAILABLE_RESOURCE && failed != Status::PERMISSION_DENIED &&
      failed != Status::TT_FILE_LIMIT_EXCEEDED) {
    return RefusedOperationRemedy::kRevert;
  }
  const OpType type = GetOperationType(operation);
  if (type == OpType::CONTENT_UPDATE) return RefusedOperationRemedy::kRehomeContent;
  if (type != OpType::METADATA_CREATE_OR_COPY) return RefusedOperationRemedy::kRevert;
  if (IsTeamTorvyRoot(operation.final_item())) return RefusedOperationRemedy::kRevert;
  return RefusedOperationRemedy::kMoveToRoot;
}

bool ValidateItemForRevert(const Item& item, MetricsDelegate* hooks) {
  const char* missing = nullptr;
  if (item.title().empty()) {
    missing = "Item for failed content update operation has no title.";
  } else if (item.mime_type().empty()) {
    missing = "Item for failed content update operation has no mime type.";
  } else if (item.parent_size() == 0) {
    missing = "Item for failed content update operation has no parents.";
  }
  if (missing == nullptr) return true;
  VASKO_LOG_ERROR("%s", missing);
  STORE_REPORT_ASSERTION(hooks, "false");
  return false;
}

std::vector<Iterator> GetOperationsInPostOrder(OperationQueue* queue, Iterator failed,
                                               MetricsDelegate* hooks) {
  if (failed->state() != Operation::FAILED) {
    STORE_REPORT_ASSERTION(hooks, "iterator->state() == Operation::FAILED");
  }
  // Most refused operations have no dependants: no index is needed for them.
  if (failed->successor_size() == 0) return {failed};
  // Depth-first over successor links, the last link explored first; an operation is
  // listed when all its dependants are, and the list is reversed at the end, so each
  // operation precedes everything that depends on it (diamonds included: listed in the
  // order of first visit, an operation reached over two links could come before one of
  // the operations it depends on, and would be reverted after it). A link to a
  // PROCESSING operation, or to an id the queue does not hold, is not followed. The walk
  // reads the queue's flat graph, which the queue keeps up to date as it changes.
  const OperationGraph& graph = queue->Graph();
  const int32_t start = graph.IndexOf(failed->id());
  // Not an operation of `queue`.
  if (start == OperationGraph::kNone || graph.operation(start) != failed) return {failed};
  struct Frame {
    int32_t operation;
    int32_t next_link;  // counts down to the operation's first link, exclusive
  };
  std::vector<Frame> stack;
  std::vector<uint8_t> visited(static_cast<size_t>(graph.size()), 0);
  std::vector<Iterator> finished;
  finished.reserve(static_cast<size_t>(graph.size()));
  visited[start] = 1;
  stack.push_back({start, graph.links_end(start) - 1});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next_link < graph.links_begin(top.operation)) {
      finished.push_back(graph.operation(top.operation));
      stack.pop_back();
      continue;
    }
    const int32_t successor = graph.successor(top.next_link--);
    if (successor == OperationGraph::kNone || visited[successor] != 0) continue;
    visited[successor] = 1;
    if (!graph.walkable(successor)) continue;
    stack.push_back({successor, graph.links_end(successor) - 1});
  }
  std::reverse(finished.begin(), finished.end());
  return finished;
}

Status RunRevertFlow(const options::InitializeOptions& options, SyncLocalStore* local_store,
                     DiskIoExecutorHolder* disk_executor, Executor* engine_executor,
                     SyncEngineActivityTracker* tracker, MetricsDelegate* hooks,
                     ContentCache* content_cache, ContentContextCache* content_contexts,
                     ContentCache* thumbnails, TaskContext* task_context,
                     ExecutionContext* context, const Clock* clock) {
  RevertFlow flow(options, local_store, disk_executor, engine_executor, tracker, hooks,
                  content_cache, content_contexts, thumbnails, task_context, context, clock);
  return flow.Run();
}

}  // namespace vasko
