// SyncLocalStore: the sync engine's view of the local item store.
//
// The engine owns exactly one and uses it from its own thread ("vasko_thread") for every
// read and write of the device database. It wraps the callback side of the `LocalStore`
// interface (at run time the threaded store adapter) and adds:
//   - write transactions taken one at a time, with a first-in, first-out queue of the
//     tasks waiting for their turn, and the delivery of the transaction's item changes
//     (its `ItemChangeBatch`) after a successful commit;
//   - one way of running store work off the engine thread (`LocalStore::ScheduleWork`)
//     and of handing every result back as a task posted to the engine executor;
//   - item reads, hierarchy walks and the cached folder parent map, operation-queue
//     writes, item persistence with local titles, versions and pinning, deletes,
//     local-property and content updates, team torvy resets and the operation-queue
//     hand-over.
//
// Threads: every operation is called on the engine thread and never blocks it; results
// come back on the engine thread (`GetFolderParentMap` with a cached map and
// `LoadOperationQueue` with a held queue answer at once, inside the call). Store work runs
// on the store's thread and reads only its own captures, the store and what does not
// change after `Initialize`. Posted tasks that touch this object do nothing once it is
// destroyed. Nothing is locked.
//
// Transactions: a `Transaction` handle must be ended (`Commit` or `Rollback`) before it is
// destroyed; destroying one that was not ended aborts the process, unless the store is
// shutting down or gone.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_LOCAL_STORE_H_
#define FILESYNC_SYNC_CLIENT_SYNC_LOCAL_STORE_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "filesync/base/client/base/metrics_delegate.h"
#include "filesync/base/client/base/platform_delegate.h"
#include "filesync/base/client/base/execution_context.h"
#include "filesync/base/client/base/executor.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/base/client/common/structured_logger.h"
#include "filesync/base/client/base/executor_task.h"
#include "filesync/store/client/common/local_store.h"
#include "filesync/store/client/common/store_write_mark.h"
#include "filesync/sync/client/sync/item_change_batch.h"
#include "filesync/sync/client/sync/operation_queue.h"

namespace vasko {

class SyncEngineActivityTracker;
class Tracer;

using OwnedItem = std::unique_ptr<torvy::ds::Item>;
using StableIdSet = std::unordered_set<int64_t>;

// The five flags of `PersistItems`, in order.
struct PersistItemsOptions {
  bool assign_local_titles = false;      // FS: give items local titles, not only check them
  bool allow_duplicate_titles = false;   // FS, checking: do not test uniqueness
  bool skip_folder_parent_map = false;   // neither test uniqueness nor refresh the map
  bool notify = false;                   // raise change notifications
  bool team_torvy_list_complete = false; // record the team torvy list's cache state as 1
  // Not one of the five: false when the caller has no use for the written items. Its
  // callback then gets a null in place of each item, and each change notification takes
  // its written item instead of a copy of it. The rows and notifications are the same.
  bool return_items = true;
};

// An item's stored version as a local query of the store read it, before any change was
// made to it, with the mark of that read (`InternalQueryPage::ReadMark`).
struct CarriedRead {
  OwnedItem stored;
  StoreWriteMark mark;
};

// The text form of a call-site record: "<file base name>:<line>:<function>"; empty when
// the record has no file base name.
std::string CallSiteText(const TraceSite& site);

// Depth-first walk of the stable-id graph from `start` (see local_store_walks.cc): calls
// `visitor` with every neighbour listed, asks `neighbours` at most once per id and cache,
// and answers CYCLE_DETECTED when the walk meets `start` again.
using NeighbourFunction = std::function<Status(int64_t, StableIdList*)>;
using NeighbourCache = std::unordered_map<int64_t, StableIdList>;
Status WalkStableIdGraph(int64_t start, const NeighbourFunction& neighbours,
                         const std::function<Status(int64_t)>& visitor, NeighbourCache* cache);

// Calls `visitor` with every descendant item of `item` read from `store` (once each time
// it is listed). Runs on the store thread. A failed read is logged and ends the walk.
Status ForEachDescendantItem(LocalStore* store, const torvy::ds::Item& item,
                             const std::function<void(const torvy::ds::Item&)>& visitor);

class SyncLocalStore : public OperationIdSource {
 public:
  class Transaction {
   public:
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Commits through the store and waits in `context`. On SUCCESS the transaction's
    // changes are delivered before this returns. INTERRUPTED leaves everything as it is.
    Status Commit(ExecutionContext* context);
    // Rolls back and waits; the changes are never delivered and the caches are dropped.
    Status Rollback(ExecutionContext* context);
    // Rolls back without waiting, for a flow whose context is being interrupted: the
    // store's transaction ends (and the next waiting one may begin) when the store answers,
    // whether or not the flow is still there.
    void RollbackWithoutWaiting();

    int64_t id() const { return id_; }
    bool ended() const { return ended_; }

   private:
    friend class SyncLocalStore;
    Transaction(SyncLocalStore* store, int64_t id);
    Status End(ExecutionContext* context, bool commit);

    SyncLocalStore* const store_;
    const std::weak_ptr<const bool> store_alive_;
    bool ended_ = false;
    const int64_t id_;
  };

  using BeginCallback = std::function<void(Status, std::unique_ptr<Transaction>)>;
  // Told of an item whose pinned state the store changed, and of that state.
  using ItemsChangedCallback = std::function<void(const torvy::ds::Item&, bool)>;
  using ItemCallback = std::function<void(Status, OwnedItem)>;
  using ItemsCallback = std::function<void(Status, std::vector<OwnedItem>)>;
  using ItemBatchCallback = std::function<void(std::vector<Status>, std::vector<OwnedItem>)>;
  using AncestorSetCallback = std::function<void(Status, StableIdSet, StableIdSet)>;
  using DescendantsCallback = std::function<void(Status, StableIdList)>;
  using FolderParentMapCallback = std::function<void(Status, std::shared_ptr<FolderParentMap>)>;
  using PersistItemsCallback =
      std::function<void(Status, std::vector<Status>, std::vector<OwnedItem>)>;
  using PersistItemCallback = std::function<void(Status, OwnedItem)>;
  using LoadOperationQueueCallback =
      std::function<void(Status, std::vector<Operation>, std::unique_ptr<OperationQueue>)>;

  // `executor` is the engine executor; `store` the callback-style store. `platform`,
  // `tracer`, `structured_logger` and `metrics` may be null (a null platform answers as
  // the Java-backed delegate; a null metrics delegate reports nowhere). None is owned;
  // all must outlive this object.
  SyncLocalStore(PlatformDelegate* platform, Executor* executor, LocalStore* store,
                 Tracer* tracer, StructuredLogger* structured_logger, MetricsDelegate* metrics);
  ~SyncLocalStore() override;
  SyncLocalStore(const SyncLocalStore&) = delete;
  SyncLocalStore& operator=(const SyncLocalStore&) = delete;

  // Once, before any other operation.
  void Initialize(const options::InitializeOptions& options,
                  ItemsChangedCallback items_changed);

  // The engine's shutdown: from now on undone transaction handles pass silently, and the
  // waiting begin requests are destroyed without their callbacks being called.
  void Shutdown();

  // The engine's metrics delegate (a do-nothing one when none was given), through which
  // engine code reports events and failed assertions.
  MetricsDelegate* metrics_delegate() { return metrics(); }
  // The local store the view works on; engine code calls it directly where the view has no
  // operation of its own.
  LocalStore* local_store() const { return store_; }
  bool shutting_down() const { return shutting_down_; }

  // --- Transactions --------------------------------------------------------------------
  // Begins a write transaction once no other is open; `batch` (may be null, not owned)
  // collects its changes. The callback runs on the engine thread with the store's status
  // and, on SUCCESS, the handle, which it must keep and end.
  void BeginTransaction(ItemChangeBatch* batch, BeginCallback callback);
  bool transaction_active() const { return transaction_active_; }
  size_t waiting_transaction_count() const { return waiting_.size(); }

  // Same length and byte-equal elements in the same order.
  static bool RepeatedStringFieldsEqual(
      const ::google::protobuf::RepeatedPtrField<std::string>& a,
      const ::google::protobuf::RepeatedPtrField<std::string>& b);

  // Resumes the context of `handle` with `status` written into `*slot`, from a task
  // posted to the engine executor; nothing when the context is gone or not current.
  std::function<void(Status)> ResumeTaskWithStatus(const ResumeHandle& handle, Status* slot);

  // --- Reads ---------------------------------------------------------------------------
  void GetItem(const std::string& item_id, ItemCallback callback);
  void GetItemByStableId(int64_t stable_id, ItemCallback callback);
  // The statuses and items come in the set's iteration order; a failed item carries only
  // the requested stable id. `stable_ids` is left empty.
  void GetItemsByStableId(StableIdSet* stable_ids, ItemBatchCallback callback);
  void GetChildren(int64_t parent_stable_id, ItemsCallback callback);

  // --- Hierarchy walks -----------------------------------------------------------------
  // `stable_ids` is moved in and handed back with the ancestors found.
  void GetAncestorSet(StableIdSet* stable_ids, AncestorSetCallback callback);
  void GetDescendants(const torvy::ds::Item& item, DescendantsCallback callback);
  // With a cached map, answers at once (inside the call); otherwise reads the store. Only
  // a successful read becomes the cache.
  void GetFolderParentMap(FolderParentMapCallback callback);
  bool has_folder_parent_map() const { return folder_parent_map_ != nullptr; }

  // --- Operation queue -----------------------------------------------------------------
  // Applies the mutations in order and stops at the first failure. `mutations` is left
  // empty. A persist without an operation is INVALID_ARGUMENT; other kinds are skipped.
  void ApplyOperationQueueMutations(std::vector<OperationQueueMutation>* mutations,
                                    StatusCallback callback);
  // Hands out the held queue at once, or reads the operations from the store.
  void LoadOperationQueue(LoadOperationQueueCallback callback);
  void SetOperationQueue(std::unique_ptr<OperationQueue> queue);
  bool has_operation_queue() const { return operation_queue_ != nullptr; }
  int64_t largest_loaded_operation_id() const { return largest_loaded_operation_id_; }
  // The operation id counter: raised to the largest id of every load, incremented here for
  // each new operation.
  int64_t NextOperationId() override { return ++largest_loaded_operation_id_; }
  // The content-transfer counter shared by pinned-item downloads and content writes: each
  // call hands out the next number, from 1.
  int64_t NextContentFetchNumber() { return ++content_fetch_counter_; }
  // The cloud item ids of `stable_ids`; ids without one are missing from the map.
  void GetItemIds(StableIdList stable_ids,
                  std::function<void(Status, StableIdToItemIdMap)> callback);

  // --- Writes --------------------------------------------------------------------------
  void PersistItems(std::vector<torvy::ds::Item> items, PersistItemsOptions options,
                    const TraceSite& caller, PersistItemsCallback callback);
  // As PersistItems, with the items already held one by one: they are written as they are,
  // without being moved into new messages. A null item ends the batch with INVALID_ARGUMENT.
  void PersistOwnedItems(std::vector<OwnedItem> items, PersistItemsOptions options,
                         const TraceSite& caller, PersistItemsCallback callback);
  // As PersistOwnedItems, with `reads[i]` (empty where none) carrying the stored version of
  // `items[i]` from a local query of the same transaction: it is taken in place of reading
  // the item again while the store's mark shows that nothing has written the item since
  // (see PersistItemsInternal). The rows, results and notifications are the same.
  void PersistOwnedItemsCarryingReads(std::vector<OwnedItem> items,
                                      std::vector<CarriedRead> reads,
                                      PersistItemsOptions options, const TraceSite& caller,
                                      PersistItemsCallback callback);
  void PersistItem(const torvy::ds::Item& item, PersistItemsOptions options,
                   const TraceSite& caller, PersistItemCallback callback);
  void DeleteItems(std::vector<std::unique_ptr<MutateItemRequest>> requests, bool notify,
                   StatusCallback callback);
  void DeleteItems(const std::vector<MutateItemRequest>& requests, bool notify,
                   StatusCallback callback);
  // The items come back whatever the status.
  void MergeLocalProperties(std::vector<OwnedItem> items, ItemsCallback callback);
  // Applies the request's local-only properties to the stored item and writes it; waits
  // in `context`. DELETED_RESOURCE reads as UNAVAILABLE_RESOURCE.
  Status UpdateContentEntry(const TraceSite& caller, const MutateItemRequest& request,
                            bool notify, ExecutionContext* context);

  // --- Team torvys and resets ----------------------------------------------------------
  void GetAllTeamTorvys(ItemsCallback callback);
  void ResetTeamTorvys(const StableIdSet& team_torvy_stable_ids, bool collect_deleted,
                       const StableIdSet& preserved_stable_ids, StatusCallback callback);
  void Reset(ResetOptions options, StatusCallback callback);

  // The merge task's switch of the title preload (starts set).
  void set_preload_inhibited(bool inhibited) { preload_inhibited_ = inhibited; }
  bool preload_inhibited() const { return preload_inhibited_; }

 private:
  struct WaitingRequest {
    ItemChangeBatch* batch;
    BeginCallback callback;
  };
  struct PersistOutcome;
  struct DeleteOutcome;

  void OnBeginCompleted(ItemChangeBatch* batch, BeginCallback callback, Status status,
                        int64_t transaction_id);
  void OnTransactionEnded();
  void DiscardCaches();

  // Wraps `callback` so that calling it from any thread posts the call, with the moved
  // arguments, to the engine executor under `site`.
  template <typename... Args>
  std::function<void(Args...)> WrapForEngine(const TraceSite& site,
                                             std::function<void(Args...)> callback);
  // Posts `task` to the engine executor; it runs only while this object lives.
  void PostIfAlive(const TraceSite& site, std::function<void(SyncLocalStore*)> task);

  void CompletePersistItems(PersistOutcome* outcome);
  void CompleteDeleteItems(DeleteOutcome* outcome);
  MetricsDelegate* metrics() { return metrics_ != nullptr ? metrics_ : &default_metrics_; }

  PlatformDelegate* const platform_;
  Executor* const executor_;
  LocalStore* const store_;
  Tracer* const tracer_;
  StructuredLogger* const structured_logger_;
  MetricsDelegate* const metrics_;
  MetricsDelegate default_metrics_;
  std::unique_ptr<PlatformDelegate> default_platform_;  // answers when platform_ is null
  PlatformDelegate* title_platform_;                    // platform_, or the defaults
  options::InitializeOptions options_;
  ItemChangeBatch* notification_helper_ = nullptr;
  bool preload_inhibited_ = true;
  std::unique_ptr<OperationQueue> operation_queue_;
  std::shared_ptr<FolderParentMap> folder_parent_map_;
  ItemsChangedCallback items_changed_;
  int64_t content_fetch_counter_ = 0;
  bool shutting_down_ = false;
  std::deque<WaitingRequest> waiting_;
  bool transaction_active_ = false;
  int64_t largest_loaded_operation_id_ = 0;
  // Watched by posted tasks and transaction handles; dies with this object.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

template <typename... Args>
std::function<void(Args...)> SyncLocalStore::WrapForEngine(
    const TraceSite& site, std::function<void(Args...)> callback) {
  Executor* executor = executor_;
  const TraceSite* where = &site;  // call-site records are static
  return [executor, where, callback = std::move(callback)](Args... args) {
    // Posted tasks must be copyable: the (often move-only) results travel in a shared
    // holder and are moved out once, when the task runs.
    auto results = std::make_shared<std::tuple<std::decay_t<Args>...>>(std::move(args)...);
    PostToExecutor(executor, *where, [callback, results] {
      std::apply(callback, std::move(*results));
    });
  };
}

// Reads a batch of items with one store call, in the form AwaitOnExecutionContext waits
// for: the call itself cannot fail, so its first status is always SUCCESS.
struct ItemBatchReader {
  SyncLocalStore* store;
  void Read(StableIdSet stable_ids,
            std::function<void(Status, std::vector<Status>, std::vector<OwnedItem>)> done) {
    store->GetItemsByStableId(
        &stable_ids, [done](std::vector<Status> statuses, std::vector<OwnedItem> items) {
          done(Status::SUCCESS, std::move(statuses), std::move(items));
        });
  }
};

// Takes the queue held by `view`, or builds one from the stored rows and the folder parent
// map, waiting in `context`. On a read failure answers the store's status and an empty
// queue; INTERRUPTED at once in an interrupted context.
Status TakeOperationQueue(SyncLocalStore* view, SyncEngineActivityTracker* tracker,
                          MetricsDelegate* metrics, ExecutionContext* context,
                          std::unique_ptr<OperationQueue>* queue);

// Writes the queue's change log through `view` and, on SUCCESS, installs the queue for the
// next task; on another status the queue is destroyed. Waits in `context`; INTERRUPTED at
// once (queue destroyed, nothing written) in an interrupted context.
Status CommitOperationQueue(std::unique_ptr<OperationQueue> queue, SyncLocalStore* view,
                            ExecutionContext* context);

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_LOCAL_STORE_H_
