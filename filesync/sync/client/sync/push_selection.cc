/*
 * Decides what one push run sends, in two stages over a queue the caller has loaded. The two hold
 * functions come first: each gathers the trash operations it is about, answers true while the
 * newest of them is too fresh, and otherwise trims the queue. Their answers are passed to
 * SelectOperationsToProcess, which walks the queue from the front and selects an operation, passes
 * over it or ends the walk. Results leave through the selected positions, the PROCESSING marks in
 * the queue and the reschedule hint; none of them is stored here.
 */
#include "filesync/sync/client/sync/push_selection.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "filesync/base/client/base/await_on_execution_context.h"
#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/metrics_delegate.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/base/client/common/item_constants.h"
#include "filesync/sync/client/sync/content_cache.h"
#include "filesync/sync/client/sync/content_context_impl.h"

namespace vasko {
namespace {

// Reports and logs, then returns normally. The caller decides how to go on with the condition
// broken.
void ReportSelectionAssertion(MetricsDelegate* hooks, const char* text) {
  if (hooks != nullptr) hooks->ReportAssertionFailure(VASKO_TRACE_SITE("SelectOperationsToProcess"));
  VASKO_LOG_ERROR("Assertion failed: (%s)", text);
}

// Compares position by position, so the same parents in another order count as different: {5, 7}
// against {7, 5} answers true, and IsRecursiveOperation then treats that folder update as a move.
bool ParentsDiffer(const torvy::ds::Item& a, const torvy::ds::Item& b) {
  if (a.parent_stable_id_size() != b.parent_stable_id_size()) return true;
  for (int i = 0; i < a.parent_stable_id_size(); ++i) {
    if (a.parent_stable_id(i) != b.parent_stable_id(i)) return true;
  }
  return false;
}

const char* YesNo(bool value) { return value ? "yes" : "no"; }

// The age gate of one operation: old enough, and for a create or content update not
// still being written through an open content context. Whatever the age, a create or
// content update whose item's open context lost a write waits: its entry holds new bytes
// over the older ones until the last close drops it.
bool PassesAgeGate(const PushSelectionSettings& settings, const PushSelectionServices& services,
                   const Operation& operation, int64_t now_ms) {
  const OpType type = GetOperationType(operation);
  const bool content = type == OpType::METADATA_CREATE_OR_COPY || type == OpType::CONTENT_UPDATE;
  // Looked up only for the two types that involve content. For the others, and without a context
  // cache, `open` is null and age alone decides.
  const ContentContextImpl* open = !content || services.content_contexts == nullptr
                                       ? nullptr
                                       : services.content_contexts->Lookup(operation.stable_id());
  // Stands ahead of the test for a switched-off gate, so a lost write holds the upload back even
  // with a minimum age of 0.
  if (open != nullptr && open->write_status != Status::SUCCESS) return false;
  const int64_t minimum = settings.minimum_operation_age_ms;
  if (minimum <= 0) return true;
  const int64_t age = now_ms - operation.enqueue_time_ms();
  // An enqueue time later than now gives a negative age, which counts as too young.
  if (age < minimum) return false;
  if (open == nullptr) return true;
  if (open->has_unflushed_writes) return false;
  // A create whose open entry is still empty waits ten times as long. With a minimum of 1000 ms it
  // is ready at 1000 ms once the entry holds bytes, but only at 10000 ms while it holds none.
  return type == OpType::CONTENT_UPDATE || open->content_cache_entry_size > 0 ||
         age >= 10 * minimum;
}

// The content-update successor that travels with a create, or end().
OperationQueue::Iterator PairedContentUpdate(const Operation& create, OperationQueue* queue) {
  // A pair needs a one-to-one link: the create has this single successor and the update this
  // single predecessor. The update would fail the walk's own test because of that predecessor;
  // being paired is what lets it go in the same run.
  if (GetOperationType(create) != OpType::METADATA_CREATE_OR_COPY) return queue->end();
  if (create.successor_size() != 1) return queue->end();
  auto next = queue->FindById(create.successor(0));
  if (next == queue->end()) return queue->end();
  if (next->state() != Operation::QUEUED) return queue->end();
  if (GetOperationType(*next) != OpType::CONTENT_UPDATE) return queue->end();
  if (next->predecessor_size() != 1) return queue->end();
  return next;
}

Status MarkProcessing(OperationQueue::Iterator position, OperationQueue* queue) {
  Operation delta;
  delta.set_state(Operation::PROCESSING);
  return queue->ApplyDelta(position, std::move(delta));
}

// Adds the content entry's size to `total`; a missing entry adds nothing.
Status AddContentSize(const PushSelectionServices& services, const Operation& upload,
                      int64_t* total, ExecutionContext* context) {
  int64_t size = 0;
  const int64_t key = upload.content_upload().content_entry().id();
  const Status status =
      AwaitOnExecutionContext(services.content_cache, &ContentCache::GetSize, context, &size, key);
  // An entry gone from the cache must not fail the whole selection. The operation stays selected
  // at no cost to the budget, and the push task deals with the loss when it opens the entry.
  if (status == Status::UNAVAILABLE_RESOURCE) return Status::SUCCESS;
  if (status != Status::SUCCESS) return status;
  *total += size;
  return Status::SUCCESS;
}

}  // namespace

void RaiseRescheduleHintToLater(int32_t* hint) {
  if (*hint != 1) *hint = 2;
}

bool IsFolderItem(const torvy::ds::Item& item) { return item.mime_type() == kFolderMimeType; }

bool IsSharedItemTrashOperation(const Operation& operation) {
  return IsItemTrashOperation(operation) && IsSharedTrashOperation(operation);
}

// A deletion is judged by the initial item, an update by the final one. The trashed bits are only
// compared, so restoring a folder counts as much as trashing it, while a mere rename does not.
bool IsRecursiveOperation(const Operation& operation) {
  switch (GetOperationType(operation)) {
    case OpType::METADATA_DELETE:
      return IsFolderItem(operation.initial_item());
    case OpType::METADATA_UPDATE: {
      const torvy::ds::Item& before = operation.initial_item();
      const torvy::ds::Item& after = operation.final_item();
      return IsFolderItem(after) &&
             (ParentsDiffer(before, after) || before.trashed() != after.trashed());
    }
    default:
      return false;
  }
}

// Gathers first and edits afterwards, so the list being walked is not changed under the loop. All
// shared trashes are judged together: a single fresh one keeps the others back too.
bool ApplySharedTrashHold(int64_t now_ms, int64_t trash_hold_ms, OperationQueue* queue) {
  std::vector<OperationQueue::Iterator> roots;
  std::vector<OperationQueue::Iterator> children;
  std::unordered_set<int64_t> root_ids;
  int64_t newest = 0;
  bool any = false;
  for (OperationQueue::Iterator position : queue->GetSharedTrashOperations()) {
    if (!IsSharedItemTrashOperation(*position)) continue;
    any = true;
    newest = std::max(newest, position->enqueue_time_ms());
    if (position->trash_root_stable_id() == position->stable_id()) {
      roots.push_back(position);
      root_ids.insert(position->stable_id());
    } else {
      children.push_back(position);
    }
  }
  // With now at 100000 and a hold of 5000, a newest time of 94999 releases and 95000 still holds.
  // The answer is also true when there is no shared trash; the walk then has nothing to hold back.
  if (!any || newest == 0 || newest >= now_ms - trash_hold_ms) return true;

  for (OperationQueue::Iterator child : children) {
    // A child whose root is not in the queue stays, since no queued root stands for it.
    if (root_ids.count(child->trash_root_stable_id()) > 0) queue->Erase(child);
  }
  for (OperationQueue::Iterator root : roots) {
    // The delta starts from a full copy of the final item, so only the two trash bits change.
    Operation delta;
    *delta.mutable_final_item() = root->final_item();
    delta.mutable_final_item()->set_trashed(false);
    delta.mutable_final_item()->set_explicitly_trashed(false);
    (void)queue->ApplyDelta(root, std::move(delta));
  }
  return false;
}

bool ApplyFolderTrashHold(int64_t now_ms, int64_t trash_hold_ms, OperationQueue* queue) {
  std::vector<OperationQueue::Iterator> taken;
  std::unordered_set<int64_t> folders;
  int64_t newest = 0;
  for (OperationQueue::Iterator position : queue->GetItemTrashOperations()) {
    if (!IsItemTrashOperation(*position) || IsSharedItemTrashOperation(*position)) continue;
    taken.push_back(position);
    newest = std::max(newest, position->enqueue_time_ms());
    if (IsFolderItem(position->final_item())) folders.insert(position->stable_id());
  }
  if (taken.empty() || newest == 0 || newest >= now_ms - trash_hold_ms) return true;

  // `folders` is complete before anything is erased, so nested trashes shrink to the outermost
  // folder. With folder 1 holding folder 2 holding file 3, all trashed, 2 and 3 are erased and 1
  // stays.
  for (OperationQueue::Iterator position : taken) {
    const auto& parents = position->final_item().parent_stable_id();
    const bool inside = std::any_of(parents.begin(), parents.end(),
                                    [&](int64_t parent) { return folders.count(parent) > 0; });
    if (inside) queue->Erase(position);
  }
  return false;
}

// Passing over an operation sets `deferred`, and from then on the next recursive operation ends
// the walk, because its folder may contain the item that waits.
Status SelectOperationsToProcess(const PushSelectionSettings& settings,
                                 const PushSelectionServices& services, int32_t max_batch_size,
                                 bool shared_trash_hold, bool folder_trash_hold,
                                 OperationQueue* queue, int32_t* reschedule_hint,
                                 std::vector<OperationQueue::Iterator>* selected,
                                 ExecutionContext* context) {
  if (max_batch_size < 1) {
    ReportSelectionAssertion(services.hooks, "max_batch_size > 0");
    return Status::SUCCESS;
  }
  if (queue->size() == 0) return Status::SUCCESS;

  const Operation& first = *queue->begin();
  if (first.state() != Operation::QUEUED || first.predecessor_size() > 0) {
    const bool shared = IsSharedItemTrashOperation(first);
    VASKO_LOG_ERROR(
        "First operation in operation queue is not in QUEUED state or has predecessors:\n "
        "state: %d\n # predecessors: %d\n is recursive operation: %s\n is item trash: %s\n is "
        "shared item trash: %s\n operation type: %d\n",
        static_cast<int>(first.state()), first.predecessor_size(),
        YesNo(IsRecursiveOperation(first)), YesNo(IsItemTrashOperation(first) && !shared),
        YesNo(shared), static_cast<int>(GetOperationType(first)));
    if (services.hooks != nullptr) {
      services.hooks->ReportAssertionFailure(VASKO_TRACE_SITE("SelectOperationsToProcess"));
    }
  }

  const int64_t now_ms = NowMillis(services.clock);
  int32_t count = 0;
  int64_t content_total = 0;
  bool deferred = false;
  // A content update selected with its create is met again further on: PROCESSING by
  // then, it counts as waiting like any operation that is not ready.
  for (auto position = queue->begin(); position != queue->end() && count < max_batch_size;
       ++position) {
    // Tested before an operation is taken, so the last upload may overshoot: with one byte of
    // budget left, a file of any size still goes and the walk ends at the next operation. Nothing
    // can be selected at this point only if the budget itself is zero or less.
    if (content_total >= settings.content_budget_bytes) {
      if (selected->empty()) ReportSelectionAssertion(services.hooks, "operation_count > 0");
      break;
    }
    const Operation& operation = *position;
    if (deferred && IsRecursiveOperation(operation)) break;
    const bool shared = IsSharedItemTrashOperation(operation);
    if (shared_trash_hold && shared) {
      deferred = true;
      continue;
    }
    if (folder_trash_hold && IsItemTrashOperation(operation) && !shared) {
      VASKO_LOG_ERROR("Skipping item trash operation.");
      deferred = true;
      continue;
    }
    if (operation.state() != Operation::QUEUED || operation.predecessor_size() > 0) {
      // A recursive operation that is not ready ends the walk, since later operations may concern
      // items below its folder.
      if (IsRecursiveOperation(operation)) break;
      deferred = true;
      continue;
    }

    const OperationQueue::Iterator upload = PairedContentUpdate(operation, queue);
    // Both halves of a pair must pass, so a create waits with its content instead of going ahead
    // alone.
    const bool ready = PassesAgeGate(settings, services, operation, now_ms) &&
                       (upload == queue->end() ||
                        PassesAgeGate(settings, services, *upload, now_ms));
    if (!ready) {
      // Age is reached by the passing of time, without any change to the queue, so a later run has
      // to be asked for.
      RaiseRescheduleHintToLater(reschedule_hint);
      deferred = true;
      continue;
    }

    Status status = MarkProcessing(position, queue);
    if (status != Status::SUCCESS) return status;
    selected->push_back(position);
    if (GetOperationType(*position) == OpType::CONTENT_UPDATE) {
      status = AddContentSize(services, *position, &content_total, context);
      if (status != Status::SUCCESS) return status;
    }
    if (upload != queue->end()) {
      status = MarkProcessing(upload, queue);
      if (status != Status::SUCCESS) return status;
      // Must follow its create directly: FillPushContexts recognises a pair by looking at the next
      // selected position.
      selected->push_back(upload);
      status = AddContentSize(services, *upload, &content_total, context);
      if (status != Status::SUCCESS) return status;
    }
    // A pair counts once. With a batch size of 10, ten pairs put 20 positions into `selected`,
    // which become ten push contexts.
    ++count;
  }
  return Status::SUCCESS;
}

}  // namespace vasko
