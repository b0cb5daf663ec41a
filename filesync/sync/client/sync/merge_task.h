// MergeTaskImpl: the sync-engine task ("MergeTask", or "ResetCache-MergeTask" for a cache
// reset) that writes one fetched batch of cloud state into the local mirror, in two store
// transactions one after the other:
//   1. the TeamTorvy ids that the changes correct are noted, the store gives every change
//      its stable id, and the revert flow settles the operations the cloud refused;
//   2. over a private copy of the operation queue: the push's results are retired, the
//      affected local items are brought into line (modified dates, finished uploads,
//      deleted items that must stay, stale content), the store is reset when asked, the
//      fence queries, cache type and largest change id are stored, and the changes are
//      applied: TeamTorvy roots first, then every change, through the merge flow when it
//      has queued operations (or resolves an optimistic create, or names a corrected
//      TeamTorvy) and in bulk through the local item map otherwise. The queue copy is
//      installed only when everything succeeded.
// A failed transaction is rolled back whole; a first one that succeeded stays committed.
// The done callback receives a CloudResult with the final status, exactly once.
//
// A refusal of one item (no local title, a title that exists or is invalid) must not roll
// back every merge for ever: it is reported with the item's stable id and status and
// skipped, wherever the merge writes items. The change id still moves past the skipped
// change, so the skipped items go on record in the second transaction (RefusedItemList),
// and once a merge that moves a change id committed, the items on record are fetched again
// by id through the engine's divergent-item fetcher (a title that a later change of the
// batch freed then lands); the merge of such a fetch, which moves no change id, takes what
// landed off the record and fetches nothing itself. Failures of the store itself and
// INTERRUPTED still roll back.
//
// The merge clears the store's `preload_inhibited` flag for its second transaction, where
// it writes the cloud changes, and sets it again after: a large batch there fills the
// title cache with one read of every stored title, which the cache confirms with the
// store's check before it counts one as taken.
//
// Built by the engine's task factory and run once by its task manager; `Run` starts the
// body on a context of the engine's pool on the engine thread, where every store call is
// awaited. The services in the environment must outlive the task.
//
// Also here: LocalItemMap and `ProcessLocalItemMap`, the bulk write of the changes that
// need no rebasing: the stored local-only properties join each item, the items are stored
// (TeamTorvy roots are left to the TeamTorvy root merge), then the empty entries' items
// are deleted.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_MERGE_TASK_H_
#define FILESYNC_SYNC_CLIENT_SYNC_MERGE_TASK_H_

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "filesync/base/client/base/clock.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/proto/enum_names.h"
#include "filesync/sync/client/sync/backfill_query.h"
#include "filesync/sync/client/sync/cloud_fetch_result.h"
#include "filesync/sync/client/sync/engine_task_factory.h"
#include "filesync/sync/client/sync/item_change_batch.h"
#include "filesync/sync/client/sync/operation_queue.h"
#include "filesync/sync/client/sync/sync_engine_task.h"
#include "filesync/sync/client/sync/task_context.h"
#include "filesync/sync/client/sync/task_environment.h"
#include "torvy/dataservice/proto/core_portable.pb.h"
#include "vasko/client/proto/cached_corpus_type_proto_portable.pb.h"

namespace vasko {

class ExecutionContext;
class MetricsDelegate;
class SyncLocalStore;

// The change ids a merge never takes as the cloud's newest: a forced reset, an unset id, and
// the id of a corpus that has never synced.
inline constexpr int64_t kChangeIdForceReset = -2;
inline constexpr int64_t kChangeIdUnspecified = -1;
inline constexpr int64_t kChangeIdNeverSynced = 0;

using LocalItemMap = std::unordered_map<int64_t, std::unique_ptr<torvy::ds::Item>>;
using CloudChanges = std::deque<std::unique_ptr<torvy::ds::ItemChange>>;

// True for the per-item refusals that are reported and skipped instead of failing a merge.
bool IsPerItemMergeRefusal(Status status);

// The items of the persisted list, in request order: their stable ids and cloud ids.
struct MergedItemIds {
  std::vector<int64_t> stable_ids;
  std::vector<std::string> item_ids;
};

// Settles the answer of a merge's item persist: each ITEM_WITHOUT_LOCAL_TITLE_ERROR
// (overall, and per item) is reported at `site`; per-item refusals are logged with the
// item's stable id and skipped, and the cloud ids of the skipped items (all of them when
// the whole call was refused) are added to `skipped` when it is not null; PARTIAL_RESULTS
// made only of refusals counts as SUCCESS. Any other per-item failure, and any other
// overall failure, is the answer. `hooks` may be null.
Status SettleMergePersist(Status overall, const std::vector<Status>& per_item,
                          const MergedItemIds& items, MetricsDelegate* hooks,
                          const TraceSite& site, std::vector<std::string>* skipped = nullptr);

// Writes `map` (its items are taken out) to `store`; `hooks` and `skipped` (which receives
// the cloud ids of the items the store refused) may be null.
Status ProcessLocalItemMap(LocalItemMap* map, SyncLocalStore* store, MetricsDelegate* hooks,
                           ExecutionContext* context, std::vector<std::string>* skipped = nullptr);

class MergeTaskImpl : public SyncEngineTask {
 public:
  // `engine` may be null (no divergent items are fetched again then). `clock` stamps the
  // operations that the revert flow queues; it is the engine's, as the commit task's is.
  MergeTaskImpl(TaskKey key, TaskKey blocking_key, const TaskEnvironment& environment,
                DivergentItemFetcher* engine, CloudFetchResult fetch_result,
                const Clock* clock = Clock::Real());
  MergeTaskImpl(const MergeTaskImpl&) = delete;
  MergeTaskImpl& operator=(const MergeTaskImpl&) = delete;

  void Run(TaskCompletion done) override;
  const TaskKey& GetTaskKey() const override { return key_; }
  // A merge may start beside a pending push unless its batch holds a copy or creates a
  // TeamTorvy root.
  bool CanRunAlongside(const SyncEngineTask& other) const override;

  // The two transactions' bodies, run inside their open transactions.
  Status ProcessFirstTransaction(ExecutionContext* context);
  Status ProcessSecondTransaction(ItemChangeBatch* transaction, ExecutionContext* context);

  // What the first transaction learnt, for tests.
  const std::unordered_map<std::string, std::string>& corrected_team_torvy_ids() const {
    return corrected_team_torvy_ids_;
  }
  const CloudChanges& cloud_changes() const { return changes_; }
  int64_t local_change_id() const { return local_change_id_; }
  // The descriptors of the two transactions (the second carries the reset-cache flag).
  const ItemChangeBatch& first_transaction() const { return first_transaction_; }
  const ItemChangeBatch& second_transaction() const { return second_transaction_; }

 private:
  void EndTask(Status status);
  void ReportAssertion(const TraceSite& site, const char* text);
  // Persists `items` with the merge's options and settles the answer.
  Status PersistMergedItems(std::vector<torvy::ds::Item> items, const TraceSite& site,
                            bool team_torvy_list_complete, ExecutionContext* context);
  // Reads `stable_ids`; the statuses and items come in the set's order.
  Status ReadItems(StableIdSet stable_ids, std::vector<Status>* statuses,
                   std::vector<OwnedItem>* items, ExecutionContext* context);
  // The stable ids of every queued operation and of all their ancestors.
  Status CollectKeepSet(StableIdSet* keep, ExecutionContext* context);
  // Adds the item's content cache ids to `ids`; pinned entries are unpinned on commit.
  void ReleaseContentEntries(const torvy::ds::Item& item, std::set<int64_t>* ids);

  // The change merge transaction's own steps.
  Status MergeLocalIdsIntoOptimisticCreates(ExecutionContext* context);
  void RetireProcessedOperations(ItemChangeBatch* transaction);
  void RetireProcessedUploads(ItemChangeBatch* transaction);
  Status ResetStore(ExecutionContext* context);
  Status StoreFenceQueries(ExecutionContext* context);
  Status SetLargestChangeId(ExecutionContext* context);
  // Takes the items that landed off the stored record of refused items, puts the skipped
  // ones on it and, when the merge moves a change id, picks those to fetch again.
  Status UpdateRefusedItems(ExecutionContext* context);
  // True for a merge of the change feed (or a reset), false for the merge of a fetch by id.
  bool MovesChangeId() const;

  // Item upkeep.
  Status UpdateLocalModifiedDates(ExecutionContext* context);
  Status UpdateFullyUploadedItems(ExecutionContext* context);
  Status ProcessDeletedItems(ExecutionContext* context);
  Status UpdateLocalItemsWithPossiblyStaleContent(ExecutionContext* context);
  Status DropStaleItemsContentMetadata(std::vector<torvy::ds::Item> items,
                                       ExecutionContext* context);

  // Cloud change application.
  Status MergeLocalOnlyPropertiesIntoCloudItems(ExecutionContext* context);
  Status ProcessCloudChanges(ItemChangeBatch* transaction, ExecutionContext* context);
  Status FlushLocalItemMap(LocalItemMap* map, ExecutionContext* context);
  Status MergeOneChange(std::unique_ptr<torvy::ds::ItemChange> change,
                        ItemChangeBatch* transaction, ExecutionContext* context);

  // TeamTorvy roots.
  Status ProcessTeamTorvys(ExecutionContext* context);
  Status UpdateTeamTorvyRootProperties(ExecutionContext* context);

  const TaskKey key_;
  const TaskKey blocking_key_;
  const TaskEnvironment environment_;
  const Clock* const clock_;
  DivergentItemFetcher* const engine_;
  TaskContext task_context_;
  ItemChangeBatch first_transaction_;
  ItemChangeBatch second_transaction_;

  int64_t cloud_change_id_;
  int64_t local_change_id_ = -1;
  std::map<std::string, int64_t> team_torvy_change_ids_;
  std::unordered_set<std::string> team_torvys_to_reset_;
  bool replace_team_torvys_;
  std::map<std::string, int32_t> team_torvy_cache_types_;
  CloudChanges changes_;
  std::unordered_map<std::string, std::string> corrected_team_torvy_ids_;
  std::deque<BackfillQuery> fence_queries_;
  const bool reset_cache_;
  NullableCachedCorpusType cache_type_;
  std::unordered_set<int64_t> processed_upload_ids_;
  std::vector<int64_t> processed_operation_ids_;
  TaskCompletion done_;

  // Working state of the second transaction.
  std::unique_ptr<OperationQueue> queue_;
  std::unordered_set<int64_t> fully_uploaded_;
  // The cloud ids of the items whose change the store refused and the merge skipped.
  std::vector<std::string> skipped_item_ids_;
  // The cloud ids the merge's changes name.
  std::unordered_set<std::string> changed_item_ids_;
  // The refused items to fetch again by id once the merge committed (see EndTask).
  std::vector<std::string> refetch_item_ids_;
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_MERGE_TASK_H_
