// The file dance manager's faces: the engine's start-up call, the commit-facing hook that
// the commit flow asks about every create and update, and the push-facing face.
//
// All calls come on the engine thread; the commit-facing calls run inside the commit
// task's execution context and store transaction.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_FILE_DANCE_MANAGER_H_
#define FILESYNC_SYNC_CLIENT_SYNC_FILE_DANCE_MANAGER_H_

#include <cstdint>

#include "filesync/sync/client/sync/swap_flow.h"
#include "torvy/dataservice/proto/core_portable.pb.h"
#include "vasko/client/proto/vasko_proto_portable.pb.h"

namespace vasko {

class ExecutionContext;
class OperationQueue;
class TaskContext;

class FileDanceCommitSide {
 public:
  virtual ~FileDanceCommitSide() = default;
  // Removes the item from the dance card (before it is marked to go at the next start).
  virtual void ForgetItem(int64_t stable_id) = 0;
  // For an update; `item` is the stored state before it. Sets `*executed` when it swapped
  // items; `result` then holds the item changes and the partner to redirect to.
  virtual Status ProcessPendingRequest(const torvy::ds::Item& item,
                                       const MutateItemRequest& request, OperationQueue* queue,
                                       TaskContext* task_context, bool* executed,
                                       SwapResult* result, ExecutionContext* context) = 0;
  // For a create; `item` is the new item. Arguments and result as above.
  virtual Status ProcessCreatedItem(const torvy::ds::Item& item, const MutateItemRequest& request,
                                    OperationQueue* queue, TaskContext* task_context,
                                    bool* executed, SwapResult* result,
                                    ExecutionContext* context) = 0;
};

// What the push task asks about content it uploads: whether the content of a swapped item
// is ready, what to do when its dirty entry is gone from the content cache, and that an
// upload finished.
class FileDancePushSide {
 public:
  virtual ~FileDancePushSide() = default;
  // False exactly while a source download for this entry runs.
  virtual bool CanUploadContent(const torvy::ds::Item& item, const LocalContentEntry& entry) = 0;
  // Sets `*handled` when the manager took the lookup over (the upload waits).
  virtual Status ProcessFailedContentCacheLookup(const torvy::ds::Item& item,
                                                 const LocalContentEntry& entry, bool* handled,
                                                 ExecutionContext* context) = 0;
  virtual void ForgetFinishedDownload(const torvy::ds::Item& item,
                                      const LocalContentEntry& entry) = 0;
};

class FileDanceManager {
 public:
  virtual ~FileDanceManager() = default;
  // Start-up call with the engine's option field 43.
  virtual void SetOptions(int64_t value) = 0;
  virtual FileDanceCommitSide* commit_side() = 0;
  virtual FileDancePushSide* push_side() = 0;
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_FILE_DANCE_MANAGER_H_
