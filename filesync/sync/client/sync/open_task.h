// OpenTaskImpl ("OpenTask"): turns an item's stable id into a content context. It loads
// the item, refuses content that cannot be opened (native documents and folders, content
// that may not be downloaded), makes sure the item carries a content entry that matches
// what is to be read (promoting an inactive entry that mirrors the head revision, or
// rewriting the entry for the head revision with a new content cache id from the local
// counter), writes the item back when the entry changed, and builds the context. A
// context opened for reading is registered in the content context cache and shared by
// later opens of the same item; prefetch and swap contexts belong to the caller.
//
// Engine thread only: `Run` posts the body to the execution-context pool, inside one
// local-store transaction of the task; the completion runs once the body has left its
// context.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_OPEN_TASK_H_
#define FILESYNC_SYNC_CLIENT_SYNC_OPEN_TASK_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filesync/proto/enum_names.h"
#include "filesync/sync/client/sync/content_context_impl.h"
#include "filesync/sync/client/sync/item_change_batch.h"
#include "filesync/sync/client/sync/sync_engine_task.h"
#include "filesync/sync/client/sync/task_context.h"
#include "filesync/sync/client/sync/task_environment.h"
#include "torvy/dataservice/proto/core_portable.pb.h"
#include "vasko/client/proto/sync_engine_activity_state_proto_portable.pb.h"

namespace vasko {

class OpenTaskImpl : public SyncEngineTask {
 public:
  // `entry_for_swap` is used only with OPEN_FOR_SWAP.
  OpenTaskImpl(TaskKey key, OpenMode mode, int64_t stable_id,
               const LocalContentEntry& entry_for_swap, const TaskEnvironment& environment);
  OpenTaskImpl(const OpenTaskImpl&) = delete;
  OpenTaskImpl& operator=(const OpenTaskImpl&) = delete;

  void Run(TaskCompletion done) override;
  const TaskKey& GetTaskKey() const override { return key_; }
  bool CanRunAlongside(const SyncEngineTask&) const override { return false; }

  // The body inside the open transaction; on SUCCESS `*context` is the new context.
  Status RunInternal(std::shared_ptr<ContentContextImpl>* context, ExecutionContext* execution);

 private:
  // Prefetch: the entry to fetch into, or FILE_EXISTS when nothing needs fetching.
  Status UpdateContentEntryForPrefetch(torvy::ds::Item* item, LocalContentEntry* entry,
                                       bool* write_item, ExecutionContext* execution);
  // Read: the item's entry for its head revision, updating the item as needed.
  Status UpdateContentEntryAndItemForRead(torvy::ds::Item* item, LocalContentEntry* entry,
                                          bool* write_item, ExecutionContext* execution);
  // A read of an item whose write was lost ("lost-write"): its entry holds no whole
  // version. Takes the item's "dirty-handle", "lost-write" and local size and the entry's
  // queued uploads in the open's transaction, and leaves the item's entry without an id so
  // that the read gets a new, empty one; the old entry leaves the cache after the commit.
  Status DropLostEntry(torvy::ds::Item* item, ExecutionContext* execution);
  // True when an inactive entry mirroring the head revision became the active entry.
  bool MaybePromoteInactiveContentEntry(torvy::ds::Item* item, LocalContentEntry* entry);
  // Gives the entry a new content cache id from the local counter.
  Status AssignNewContentCacheId(torvy::ds::Item* item, LocalContentEntry* entry,
                                 ExecutionContext* execution);
  Status PersistUpdatedItem(torvy::ds::Item* item, const LocalContentEntry& entry,
                            ExecutionContext* execution);
  // Whether `item` is pinned while the cache does not hold `entry` locked (the caller
  // reports it as its own failed check).
  bool IsPinnedEntryUnlocked(const torvy::ds::Item& item, const LocalContentEntry& entry) const;

  const TaskKey key_;
  const OpenMode open_mode_;
  const int64_t stable_id_;
  const LocalContentEntry content_entry_for_swap_;
  const TaskEnvironment environment_;
  TaskContext task_context_;
  // The entry of a lost write that this open dropped (0: none).
  int64_t lost_entry_id_ = 0;
  // The open's transaction: the item it writes back is told to the observers after the
  // commit.
  ItemChangeBatch transaction_;
};

// The first inactive entry whose revision id is the item's head revision id (none when
// the item has no head revision id), copied into `*found`.
bool FindInactiveContentEntryMatchingHeadRevision(const torvy::ds::Item& item,
                                                  const std::vector<LocalContentEntry>& inactive,
                                                  MetricsDelegate* hooks,
                                                  LocalContentEntry* found);

// The text after the last '.' of `local_title` when that dot is neither the first nor the
// last character and at most 9 characters follow it; otherwise empty.
std::string ContentFileExtension(const std::string& local_title);

// Whether the item lies inside a TeamTorvy without being its root.
bool IsInsideTeamTorvy(const torvy::ds::Item& item);

// Builds the context for `entry` of `item`; a failed size query of the entry (other than
// UNAVAILABLE_RESOURCE, which counts as 0) is the answer and no context is made.
Status CreateContentContext(OpenMode mode, const torvy::ds::Item& item,
                            const LocalContentEntry& entry, ContentCache* content_cache,
                            MetricsDelegate* hooks, std::shared_ptr<ContentContextImpl>* context,
                            ExecutionContext* execution);

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_OPEN_TASK_H_
