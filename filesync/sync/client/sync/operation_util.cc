/*
 * Turns queued operations into service requests and folds new local changes into the operation
 * queue. An operation's item ids are filled from its stable ids, then checked, and the difference
 * between its initial and final item becomes the request; filling has to come first because the
 * check rejects an operation without item ids. New changes are appended so that the queue computes
 * their predecessors, and are then merged into an earlier unsent operation of the same item where
 * that loses nothing. Appending an upload raises its cache entry's dirty count and erasing one
 * lowers it again, through the task's commit and rollback callbacks.
 */
#include "filesync/sync/client/sync/operation_util.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "filesync/base/client/base/execution_context.h"
#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/metrics_delegate.h"
#include "filesync/base/client/common/item_constants.h"
#include "filesync/base/client/common/items_equal.h"
#include "filesync/store/client/common/store_log.h"
#include "filesync/sync/client/sync/content_cache.h"
#include "filesync/sync/client/sync/local_store.h"
#include "filesync/sync/client/sync/task_context.h"

namespace vasko {
namespace {

using torvy::ds::Item;

bool IsContentUpload(const Operation& operation) {
  return GetOperationType(operation) == OpType::CONTENT_UPDATE;
}

bool IsCreateOrCopy(const Operation& operation) {
  return GetOperationType(operation) == OpType::METADATA_CREATE_OR_COPY;
}

// The values in first-occurrence order, each once.
template <typename T, typename Field>
std::vector<T> Distinct(const Field& values) {
  // A linear search per value keeps the first-occurrence order without a second container: 5, 3, 5
  // gives 5, 3. The cost grows with the square of the length, so this suits short lists such as an
  // item's parents.
  std::vector<T> distinct;
  for (const T& value : values) {
    if (std::find(distinct.begin(), distinct.end(), value) == distinct.end()) {
      distinct.push_back(value);
    }
  }
  return distinct;
}

// The distinct values of `from` that `other` does not hold.
template <typename T, typename Field>
std::vector<T> Missing(const Field& from, const Field& other) {
  // Going through Distinct keeps a repeated value from being reported twice: from 1, 1, 2 against
  // 2 the result is 1.
  std::vector<T> missing;
  for (const T& value : Distinct<T>(from)) {
    if (std::find(other.begin(), other.end(), value) == other.end()) missing.push_back(value);
  }
  return missing;
}

// Order and repetition count: parents 1, 2 and 2, 1 are different here, and AppendOrMergeOperation
// then treats the change as a parent change.
bool SameParentStableIds(const Item& a, const Item& b) {
  return std::equal(a.parent_stable_id().begin(), a.parent_stable_id().end(),
                    b.parent_stable_id().begin(), b.parent_stable_id().end());
}

// Writes the final item's value of each changed field: one the final item has and the
// initial one lacks, or one whose values differ (absent fields read as their defaults).
void FillChangedFields(const Item& initial, const Item& final_item, MutateItemRequest* request) {
// The presence test catches a field set explicitly to its default: trashed=false on the final item
// is sent when the initial item has no trashed value, although both read as false. The value test
// also covers a field the final item dropped: title "A" against an absent title sends the empty
// title.
#define VASKO_CHANGED_FIELD(item_field, request_field)                  \
  if ((final_item.has_##item_field() && !initial.has_##item_field()) || \
      final_item.item_field() != initial.item_field()) {                \
    request->set_##request_field(final_item.item_field());              \
  }
  VASKO_CHANGED_FIELD(title, title)
  VASKO_CHANGED_FIELD(description, description)
  VASKO_CHANGED_FIELD(starred, starred)
  VASKO_CHANGED_FIELD(trashed, trashed)
  VASKO_CHANGED_FIELD(explicitly_trashed, explicitly_trashed)
  VASKO_CHANGED_FIELD(mime_type, mime_type)
  VASKO_CHANGED_FIELD(create_date_millis, create_date_millis)
  VASKO_CHANGED_FIELD(modified_date_millis, modified_date_millis)
  VASKO_CHANGED_FIELD(modified_by_me_date_millis, modified_by_me_date_millis)
  VASKO_CHANGED_FIELD(restricted, field_12)
  VASKO_CHANGED_FIELD(folder_color, folder_color)
  VASKO_CHANGED_FIELD(subscribed, subscribed)
  VASKO_CHANGED_FIELD(is_tombstone, is_tombstone)
  VASKO_CHANGED_FIELD(version, version)
  VASKO_CHANGED_FIELD(editable, editable)
  VASKO_CHANGED_FIELD(folder_color_rgb, folder_color_rgb)
#undef VASKO_CHANGED_FIELD
  const auto& initial_root = initial.team_torvy_root_data();
  // Reading an unset submessage gives its default instance, so no presence check on the submessage
  // itself is needed before comparing.
  const auto& final_root = final_item.team_torvy_root_data();
  if ((final_root.has_background_image_id() && !initial_root.has_background_image_id()) ||
      final_root.background_image_id() != initial_root.background_image_id()) {
    request->set_background_image_id(final_root.background_image_id());
  }

  // Without restrictions on the final item nothing is written, even if the initial item had some;
  // their absence is not sent as a change.
  if (final_item.has_restrictions()) {
    const torvy::ds::Restrictions& after = final_item.restrictions();
    if (initial.has_restrictions()) {
      const torvy::ds::Restrictions& before = initial.restrictions();
#define VASKO_CHANGED_RESTRICTION(field)                                                   \
  if ((after.has_##field() && !before.has_##field()) || after.field() != before.field()) { \
    request->set_##field(after.field());                                                   \
  }
      VASKO_CHANGED_RESTRICTION(copy_requires_writer_permission)
      VASKO_CHANGED_RESTRICTION(disallow_torvy_file_stream)
      VASKO_CHANGED_RESTRICTION(domain_users_only)
      VASKO_CHANGED_RESTRICTION(team_members_only)
#undef VASKO_CHANGED_RESTRICTION
    } else {
      // With no earlier restrictions to compare against, a false flag is no change, so true flags
      // alone are sent. In the branch above, an explicit false is sent when the earlier
      // restrictions lack that flag or hold true.
      if (after.copy_requires_writer_permission())
        request->set_copy_requires_writer_permission(true);
      if (after.disallow_torvy_file_stream()) request->set_disallow_torvy_file_stream(true);
      if (after.domain_users_only()) request->set_domain_users_only(true);
      if (after.team_members_only()) request->set_team_members_only(true);
    }
  }
}

}  // namespace

// Logs the check's message, reports the failed assertion at ValidateOperation and answers
// OPERATION_VALIDATION_ERROR from it.
#define VASKO_VALIDATION_FAILURE(metrics, message) \
  do {                                             \
    VASKO_LOG_ERROR("%s", message);                \
    STORE_REPORT_ASSERTION(metrics, "false");      \
    return Status::OPERATION_VALIDATION_ERROR;     \
  } while (0)

// Strips the item ids and the item properties but leaves the stable ids, from which
// MergeItemIdsIntoOperation can fill the ids in again.
void ClearItemIdsFromOperation(Operation* operation) {
  // The presence checks matter: calling a mutable accessor on an absent item would create it, and
  // an operation's type depends on which items it has, so a delete could turn into an update.
  for (Item* item : {operation->has_initial_item() ? operation->mutable_initial_item() : nullptr,
                     operation->has_final_item() ? operation->mutable_final_item() : nullptr}) {
    if (item == nullptr) continue;
    item->clear_property();
    item->set_id(std::string());
    item->clear_parent();
    item->clear_team_torvy_id();
  }
  operation->clear_item_id();
  operation->clear_source_item_id();
}

// Looks up the item id of each stable id the operation mentions and writes them in. Parent ids are
// appended to the parent list, so the operation is expected to arrive with that list empty, as
// ClearItemIdsFromOperation leaves it.
Status MergeItemIdsIntoOperation(SyncLocalStore* view, Operation* operation,
                                 ExecutionContext* context) {
  // Work happens on a copy that replaces the operation at the very end, so a failed wait or an
  // incomplete lookup leaves the caller's operation as it was.
  Operation copy = *operation;
  std::vector<Item*> items;
  if (copy.has_initial_item()) items.push_back(copy.mutable_initial_item());
  if (copy.has_final_item()) items.push_back(copy.mutable_final_item());

  std::vector<int64_t> wanted;
  for (const Item* item : items) {
    wanted.push_back(item->stable_id());
    wanted.insert(wanted.end(), item->parent_stable_id().begin(), item->parent_stable_id().end());
    if (item->team_torvy_stable_id() > 0) wanted.push_back(item->team_torvy_stable_id());
  }
  wanted.push_back(copy.stable_id());
  if (copy.has_source_stable_id()) wanted.push_back(copy.source_stable_id());
  // Initial item, final item and operation normally share a stable id and often their parents, so
  // repeats are dropped to ask for each id once.
  wanted = Distinct<int64_t>(wanted);

  // The answer lands in a shared record: a completion after an interrupted wait must not
  // write into the context's frame.
  auto answer = std::make_shared<StableIdToItemIdMap>();
  const Status looked_up = Await(context, [&](std::function<void(Status)> done) {
    view->GetItemIds(wanted, [answer, done](Status status, StableIdToItemIdMap ids) {
      *answer = std::move(ids);
      done(status);
    });
  });
  // The answer is read after this check, since a wait that did not succeed may not have filled it.
  if (looked_up != Status::SUCCESS) return looked_up;

  bool complete = true;
  std::unordered_set<int64_t> reported;
  // A missing id does not stop the pass: it yields an empty string and clears the complete flag,
  // so one run logs every missing stable id, each once, before the error is returned.
  auto id_of = [&](int64_t stable_id) -> std::string {
    auto found = answer->find(stable_id);
    if (found != answer->end()) return found->second;
    if (reported.insert(stable_id).second) {
      VASKO_LOG_ERROR("Failed to lookup item ID for stable ID %lld",
                      static_cast<long long>(stable_id));
    }
    complete = false;
    return std::string();
  };
  for (Item* item : items) {
    item->set_id(id_of(item->stable_id()));
    for (int64_t parent : item->parent_stable_id()) item->add_parent(id_of(parent));
    if (item->team_torvy_stable_id() > 0) {
      item->set_team_torvy_id(id_of(item->team_torvy_stable_id()));
    }
  }
  copy.set_item_id(id_of(copy.stable_id()));
  if (copy.has_source_stable_id()) copy.set_source_item_id(id_of(copy.source_stable_id()));
  // A partly filled operation is discarded with the copy; the caller sees ITEM_ID_LOOKUP_ERROR and
  // its operation unchanged.
  if (!complete) return Status::ITEM_ID_LOOKUP_ERROR;
  *operation = std::move(copy);
  return Status::SUCCESS;
}

// Checks run in order and the first failure decides the logged message. Item ids must already be
// present, so an operation has to pass through MergeItemIdsIntoOperation, or carry its ids by
// other means, before this check.
Status ValidateOperation(const Operation& operation, MetricsDelegate* metrics) {
  const bool has_initial = operation.has_initial_item();
  const bool has_final = operation.has_final_item();
  if (!has_initial && !has_final) {
    VASKO_VALIDATION_FAILURE(metrics,
                             "Operation has neither an initial item state nor a final item state.");
  }
  if (IsCreateOrCopy(operation) && !operation.final_item().has_mime_type()) {
    VASKO_VALIDATION_FAILURE(metrics, "Mime type unspecified for a create operation.");
  }
  if (!operation.has_stable_id()) VASKO_VALIDATION_FAILURE(metrics, "Operation missing stable id.");
  if (!operation.has_item_id()) VASKO_VALIDATION_FAILURE(metrics, "Operation missing item id.");
  if (has_initial) {
    if (operation.initial_item().id().empty()) {
      VASKO_VALIDATION_FAILURE(metrics, "Operation initial item missing item id.");
    }
    if (!operation.initial_item().has_stable_id()) {
      VASKO_VALIDATION_FAILURE(metrics, "Operation initial item missing stable id.");
    }
  }
  if (has_final) {
    if (operation.final_item().id().empty()) {
      VASKO_VALIDATION_FAILURE(metrics, "Operation final item missing item id.");
    }
    if (!operation.final_item().has_stable_id()) {
      VASKO_VALIDATION_FAILURE(metrics, "Operation final item missing stable id.");
    }
  }
  if (has_initial && has_final &&
      operation.initial_item().stable_id() != operation.final_item().stable_id()) {
    VASKO_VALIDATION_FAILURE(metrics,
                             "Operation's initial item and final item have different stable ids.");
  }
  // Either item would do when both exist, because the check above has already established that
  // their stable ids are equal.
  const int64_t item_stable_id =
      has_final ? operation.final_item().stable_id() : operation.initial_item().stable_id();
  if (operation.stable_id() != item_stable_id) {
    VASKO_VALIDATION_FAILURE(metrics, "Stable id on operation does not match id from item.");
  }
  return Status::SUCCESS;
}
#undef VASKO_VALIDATION_FAILURE

// Builds the request from scratch. When validation fails, its status is returned before the
// request is cleared, so the request keeps its former contents.
Status FillMutateRequestFromOperation(const Operation& op, MetricsDelegate* metrics,
                                      MutateItemRequest* request) {
  const Status valid = ValidateOperation(op, metrics);
  if (valid != Status::SUCCESS) {
    STORE_REPORT_ASSERTION(metrics, "false");
    return valid;
  }
  request->Clear();
  request->set_stable_id(op.stable_id());
  request->set_id(op.item_id());

  const bool content_upload = IsContentUpload(op);
  const bool has_initial = op.has_initial_item();
  const bool has_final = op.has_final_item();
  // A copy is a create that names a source: no initial item, a final item and a source stable id.
  // The same operation without the source is a plain create.
  const bool copy = !has_initial && has_final && op.has_source_stable_id();
  // For a content upload the request's type is left unset here; the item pair decides it for
  // metadata operations alone.
  if (!content_upload) {
    if (has_initial && has_final) {
      request->set_type(MutateItemRequest::UPDATE);
    } else if (has_final) {
      request->set_type(copy ? MutateItemRequest::COPY : MutateItemRequest::CREATE);
    } else {
      request->set_type(MutateItemRequest::DELETE);
    }
  }

  // A delete is complete with its ids and type. Returning here also skips the parent difference
  // below, which would otherwise list each parent of the initial item as removed.
  if (!has_final && !content_upload) {
    const Item& initial = op.initial_item();
    // An item whose id equals its team_torvy_id is itself the root, and the request has to say so;
    // an ordinary item inside has a different id.
    if (initial.id() == initial.team_torvy_id()) {
      if (initial.id().empty()) STORE_REPORT_ASSERTION(metrics, "!op.initial_item().id().empty()");
      request->set_is_team_torvy(true);
    }
    return Status::SUCCESS;
  }

  const bool create_or_copy = !has_initial && has_final && !content_upload;
  if (create_or_copy && !copy) request->set_existing_item_id(op.item_id());
  if (copy) {
    if (op.source_stable_id() <= 0) STORE_REPORT_ASSERTION(metrics, "op.source_stable_id() > 0");
    if (op.source_item_id().empty())
      STORE_REPORT_ASSERTION(metrics, "!op.source_item_id().empty()");
    // The id set earlier is taken back for a copy, which is described by its source ids instead. A
    // plain create keeps it and repeats it as the existing item id.
    request->clear_id();
    request->set_source_stable_id(op.source_stable_id());
    request->set_source_id(op.source_item_id());
  }

  // Stands in for an absent side, so that the comparisons below need no special case: for a
  // create, each field set on the final item differs from this empty item and is sent. Built once
  // and shared by later calls.
  static const Item kNoItem = [] {
    Item item;
    return item;
  }();
  const Item& initial = has_initial ? op.initial_item() : kNoItem;
  const Item& final_item = has_final ? op.final_item() : kNoItem;
  // A create or copy sends its whole parent list, while an update sends the difference. With
  // initial parents A, B and final parents B, C, the update adds C, removes A and does not mention
  // B.
  if (create_or_copy) {
    for (const std::string& parent : Distinct<std::string>(final_item.parent())) {
      request->add_parents(parent);
    }
    for (int64_t parent : Distinct<int64_t>(final_item.parent_stable_id())) {
      request->add_parent_stable_ids(parent);
    }
  } else {
    for (const std::string& id : Missing<std::string>(final_item.parent(), initial.parent())) {
      request->add_add_parents(id);
    }
    for (const std::string& id : Missing<std::string>(initial.parent(), final_item.parent())) {
      request->add_remove_parents(id);
    }
    for (int64_t id : Missing<int64_t>(final_item.parent_stable_id(), initial.parent_stable_id())) {
      request->add_add_parent_stable_ids(id);
    }
    for (int64_t id : Missing<int64_t>(initial.parent_stable_id(), final_item.parent_stable_id())) {
      request->add_remove_parent_stable_ids(id);
    }
  }
  if (has_final && final_item.id() == final_item.team_torvy_id()) {
    if (final_item.id().empty()) STORE_REPORT_ASSERTION(metrics, "!final_item.id().empty()");
    request->set_is_team_torvy(true);
  }
  FillChangedFields(initial, final_item, request);
  // Spaces are copied in full from the final item, not compared with the initial one.
  for (const torvy::ds::SpaceSpec& space : final_item.space()) *request->add_spaces() = space;
  if (op.has_updates_modified_time()) request->set_update_viewed_date(op.updates_modified_time());
  if (op.has_request_descriptor()) *request->mutable_request_descriptor() = op.request_descriptor();
  if (op.has_field_24()) request->set_confirmed(op.field_24());
  return Status::SUCCESS;
}

// Gives the item state the operation starts from: the final item of the latest earlier metadata
// operation on the same item. With metadata operations 3 and 8 and upload 5, operation 7 gets the
// final item of 3. Without such an operation, or when the latest one is a delete and has no final
// item, the fallback is used.
void GetBaseItemForOperation(const Operation& operation, const Item& fallback,
                             const OperationQueue& queue, Item* result) {
  const Operation* base = nullptr;
  for (OperationQueue::Iterator position : queue.FindByStableId(operation.stable_id())) {
    // Positions come by ascending id, so the first one at or past the operation ends the search,
    // and the last assignment before it is the latest.
    if (position->id() >= operation.id()) break;
    if (!IsContentUpload(*position)) base = &*position;
  }
  *result = base != nullptr && base->has_final_item() ? base->final_item() : fallback;
}

bool HasQueuedContentUpload(int64_t stable_id, int64_t content_entry_id,
                            const OperationQueue& queue) {
  for (OperationQueue::Iterator position : queue.FindByStableId(stable_id)) {
    if (IsContentUpload(*position) && position->state() == Operation::QUEUED &&
        position->content_upload().content_entry().id() == content_entry_id) {
      return true;
    }
  }
  return false;
}

// Removes an operation together with its share of the cache entry's dirty count. Without a cache
// or a task context the count stays unchanged.
void EraseOperation(OperationQueue::Iterator position, OperationQueue* queue,
                    ContentCache* content_cache, TaskContext* task_context) {
  if (IsContentUpload(*position) && content_cache != nullptr && task_context != nullptr) {
    // The entry id is copied out because the callback runs after the operation is gone. Waiting
    // for the commit keeps the entry counted as dirty if the task's changes are not committed.
    const int64_t entry = position->content_upload().content_entry().id();
    task_context->AddCommitCallback(
        [content_cache, entry] { content_cache->DecrementDirtyCount(entry); });
  }
  queue->Erase(position);
}

// Tells whether a successor needs this folder as a parent, for instance a file created inside a
// folder that is itself still queued. AppendOrMergeOperation neither drops nor merges into such an
// operation.
bool IsFolderParentOfSuccessor(const Operation& operation, OperationQueue* queue) {
  if (operation.final_item().mime_type() != kFolderMimeType) return false;
  for (int64_t successor_id : operation.successor()) {
    OperationQueue::Iterator successor = queue->FindById(successor_id);
    if (successor == queue->end() || !successor->has_final_item()) continue;
    const auto& parents = successor->final_item().parent_stable_id();
    if (std::find(parents.begin(), parents.end(), operation.stable_id()) != parents.end()) {
      return true;
    }
  }
  return false;
}

// Appends the operation and, for updates, tries to combine it with earlier ones. Creates, copies
// and deletes are appended as they are. After an error from ApplyDelta the queue may be partly
// changed, so the caller must drop it. The item_removed flag is set to true when the item leaves
// the queue and otherwise not touched, so the caller initializes it; null turns that removal off.
Status AppendOrMergeOperation(const AppendOrMergeOptions& options, Operation operation,
                              OperationQueue* queue, ContentCache* content_cache,
                              TaskContext* task_context, MetricsDelegate* metrics,
                              bool* item_removed) {
  const int64_t now = NowMillis(options.clock);
  operation.set_enqueue_time_ms(now);
  const OpType type = GetOperationType(operation);
  if (type != OpType::METADATA_UPDATE && type != OpType::CONTENT_UPDATE) {
    return queue->ApplyDelta(queue->end(), std::move(operation));
  }

  if (type == OpType::CONTENT_UPDATE) {
    const ContentUpload& upload = operation.content_upload();
    if (!upload.content_entry().has_id()) {
      STORE_REPORT_ASSERTION(metrics, "operation->content_upload().content_entry().has_id()");
    }
    // Copied by value, because the operation that holds the upload is moved into the queue below
    // and the callbacks still need the id.
    const int64_t entry = upload.content_entry().id();
    for (OperationQueue::Iterator position : queue->FindByStableId(operation.stable_id())) {
      if (IsContentUpload(*position) && position->state() == Operation::QUEUED &&
          position->content_upload().content_entry().id() == entry) {
        if (content_cache == nullptr || !content_cache->HasDirtyCount(entry)) {
          STORE_REPORT_ASSERTION(metrics, "content_cache->HasDirtyCount(content_cache_id)");
        }
        // Merging into an upload that is already queued adds no operation, so the dirty count
        // stays as it is; it goes up once per appended upload.
        return queue->ApplyDelta(position, std::move(operation));
      }
    }
    const Status appended = queue->ApplyDelta(queue->end(), std::move(operation));
    if (appended != Status::SUCCESS) return appended;
    if (content_cache != nullptr) {
      // Raised after the append has succeeded, so a refused upload leaves no count behind. The
      // rollback callback takes it back if the task is undone later.
      content_cache->IncrementDirtyCount(entry);
      if (task_context != nullptr) {
        task_context->AddRollbackCallback(
            [content_cache, entry] { content_cache->DecrementDirtyCount(entry); });
      }
    }
    return Status::SUCCESS;
  }

  // Passes a copy, because the final item of the operation is still needed for the merge further
  // down. Appending first lets the queue compute the predecessors that the search for a candidate
  // reads.
  const Status appended = queue->ApplyDelta(queue->end(), operation);
  if (appended != Status::SUCCESS) return appended;
  const OperationQueue::Iterator added = std::prev(queue->end());

  // The merge candidate.
  OperationQueue::Iterator candidate = queue->end();
  // For a move, the candidate is the predecessor with the highest id, whichever item it belongs
  // to. With predecessors 4 and 9, where 9 creates the new parent folder, 9 is chosen and the
  // stable id check below rejects it, so the move stays behind the folder's create instead of
  // being merged into operation 4.
  if (!options.ignore_parent_changes &&
      !SameParentStableIds(added->initial_item(), added->final_item())) {
    if (added->predecessor_size() > 0) {
      const int64_t latest =
          *std::max_element(added->predecessor().begin(), added->predecessor().end());
      candidate = queue->FindById(latest);
    }
  } else {
    // The last match wins, which is the latest one: with create 3, upload 5, update 8 and the new
    // 11, the candidate is 8.
    for (OperationQueue::Iterator position : queue->FindByStableId(added->stable_id())) {
      if (position != added && !IsContentUpload(*position)) candidate = position;
    }
  }
  if (candidate == queue->end()) return Status::SUCCESS;

  // A create trashed soon after, before it was sent: the item leaves the queue.
  if (item_removed != nullptr && added->has_initial_item() && added->has_final_item() &&
      added->final_item().trashed()) {
    OperationQueue::Iterator create = queue->end();
    for (int64_t id : added->predecessor()) {
      OperationQueue::Iterator position = queue->FindById(id);
      if (position != queue->end() && IsCreateOrCopy(*position) &&
          position->stable_id() == added->stable_id()) {
        create = position;
        break;
      }
    }
    if (create != queue->end()) {
      // With a create enqueued at 1000, a trash at 4000 and a window of 5000, 3000 has elapsed and
      // the item can go. An elapsed time equal to the window is already too late. Once the create
      // has left the QUEUED state, the trash has to stay queued.
      const int64_t elapsed = now - create->enqueue_time_ms();
      if (metrics != nullptr) metrics->ReportCreateToTrashTime(elapsed);
      if (elapsed < options.create_trash_window_ms && create->state() == Operation::QUEUED &&
          create->has_enqueue_time_ms() && create->source_stable_id() <= 0 &&
          !IsFolderParentOfSuccessor(*create, queue)) {
        // Read before the erase, which invalidates the position. The positions fetched next are a
        // separate vector, and erasing from a linked list leaves the other positions valid, so the
        // loop can erase as it goes.
        const int64_t stable_id = added->stable_id();
        queue->Erase(added);
        for (OperationQueue::Iterator position : queue->FindByStableId(stable_id)) {
          if (position->state() != Operation::QUEUED) {
            STORE_REPORT_ASSERTION(metrics, "it->state() == Operation::QUEUED");
          }
          EraseOperation(position, queue, content_cache, task_context);
        }
        *item_removed = true;
        return Status::SUCCESS;
      }
    }
  }

  const OpType candidate_type = GetOperationType(*candidate);
  // Copies are excluded: they name a source, and a later change stays a separate operation behind
  // them.
  const bool plain_create =
      candidate_type == OpType::METADATA_CREATE_OR_COPY && candidate->source_stable_id() <= 0;
  // A create whose resumable upload session has started already gave the service its
  // metadata: a change merged into it would never be sent.
  if (candidate->state() != Operation::QUEUED ||
      candidate->content_upload().has_resumable_upload_url() ||
      !(plain_create || candidate_type == OpType::METADATA_UPDATE) ||
      candidate->stable_id() != added->stable_id() ||
      IsFolderParentOfSuccessor(*candidate, queue)) {
    return Status::SUCCESS;
  }

  // The appended operation goes first, so that the change is not queued twice and the candidate
  // loses its link to it. The candidate's position remains valid.
  queue->Erase(added);
  // Carries the final item alone: the candidate keeps its own id and initial item, so title A to B
  // followed by B to C becomes A to C.
  Operation delta;
  *delta.mutable_final_item() = std::move(*operation.mutable_final_item());
  operation.clear_final_item();
  const Status merged = queue->ApplyDelta(candidate, std::move(delta));
  if (merged != Status::SUCCESS) return merged;

  // A merge can cancel out: title A to B, then B to A, leaves nothing to send, and the operation
  // is erased. A create has no initial item and so stays. An updates_modified_time value or a
  // content entry is work to send even when both items are equal.
  if (candidate->has_initial_item() && candidate->has_final_item() &&
      !candidate->has_updates_modified_time() && !candidate->content_upload().has_content_entry() &&
      ItemsEqual(candidate->initial_item(), candidate->final_item())) {
    if (candidate->state() != Operation::QUEUED) {
      STORE_REPORT_ASSERTION(metrics, "most_recent_predecessor_it->state() == Operation::QUEUED");
    }
    queue->Erase(candidate);
  }
  return Status::SUCCESS;
}

}  // namespace vasko
