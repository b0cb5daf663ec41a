// Push operation selection: which queued operations one push run sends.
//
// Two trash holds first keep trash operations back until none of them changed for the
// trash hold, then drop the operations the cloud no longer needs: the shared-trash hold
// reduces a shared trash to its root operations, each rewritten with both trash bits
// present and false, and the folder-trash hold
// drops item trashes inside a trashed folder. `SelectOperationsToProcess` then walks the
// queue in order and picks the ready operations within the batch size and the content
// budget, never letting a recursive operation (a folder move, trash or deletion) overtake
// an operation that waits. Selected operations are marked PROCESSING in the loaded queue
// only; the push task saves the queue.
//
// Called by the push task on its execution context, on the engine thread, over the queue
// the run loaded. Nothing here keeps state between runs.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_PUSH_SELECTION_H_
#define FILESYNC_SYNC_CLIENT_SYNC_PUSH_SELECTION_H_

#include <cstdint>
#include <vector>

#include "filesync/base/client/base/clock.h"
#include "filesync/sync/client/sync/operation_queue.h"

namespace vasko {

class ContentCache;
class ContentContextCache;
class ExecutionContext;
class MetricsDelegate;

// The push task's selection settings, from the engine's start-up options.
struct PushSelectionSettings {
  // Field 31; 0 switches the age gate off.
  int64_t minimum_operation_age_ms = 0;
  // Field 48 when set, else 5000: how long a trash must rest before a hold releases.
  int64_t trash_hold_ms = 5000;
  // Field 49: the folder-trash hold is applied.
  bool coalesce_folder_trash = false;
  // Field 61 × 1024: the dirty content one batch may carry.
  int64_t content_budget_bytes = 204800LL * 1024;
};

// What selection calls out to; borrowed from the push task. `content_contexts` and
// `hooks` may be null.
struct PushSelectionServices {
  ContentCache* content_cache = nullptr;
  ContentContextCache* content_contexts = nullptr;
  MetricsDelegate* hooks = nullptr;
  const Clock* clock = Clock::Real();
};

// The run's reschedule hint: 0 none, 1 an operation was accepted, 2 retry later. 2 never
// replaces 1.
void RaiseRescheduleHintToLater(int32_t* hint);

bool IsFolderItem(const torvy::ds::Item& item);
// Item trash carrying field 21.
bool IsSharedItemTrashOperation(const Operation& operation);
// A deletion of a folder, or a folder update that changes its parents or its trashed bit.
bool IsRecursiveOperation(const Operation& operation);

// The shared-trash hold over `queue`: answers true when it stays in force for this run;
// on release erases the children of the remembered roots and rewrites each root to
// untrashed.
bool ApplySharedTrashHold(int64_t now_ms, int64_t trash_hold_ms, OperationQueue* queue);
// The folder-trash hold: answers true when it stays in force; on release erases the item
// trashes whose item sits in a trashed folder of the same set.
bool ApplyFolderTrashHold(int64_t now_ms, int64_t trash_hold_ms, OperationQueue* queue);

// Walks `queue` and appends the selected positions to `selected` in queue order, marking
// each PROCESSING. `max_batch_size` is the cloud store's current push batch size. A
// failing delta or content-size lookup (INTERRUPTED included) answers its status; the
// queue is then partly marked and must not be saved.
Status SelectOperationsToProcess(const PushSelectionSettings& settings,
                                 const PushSelectionServices& services, int32_t max_batch_size,
                                 bool shared_trash_hold, bool folder_trash_hold,
                                 OperationQueue* queue, int32_t* reschedule_hint,
                                 std::vector<OperationQueue::Iterator>* selected,
                                 ExecutionContext* context);

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_PUSH_SELECTION_H_
