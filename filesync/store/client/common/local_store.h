// The interface of the local item database: every other component reaches the local mirror
// of the user's items through `LocalStore`. The SQLite store implements it (and adds four
// operations, `ExtendedLocalStore`); the threaded store adapter implements it again and
// forwards each call to the store on its own threads.
//
// Two kinds of operation, in this fixed order: callback operations (from `Initialize` to
// `GetItemsByLocalPropertyKey`) deliver their result through the callback argument, which
// is called exactly once; synchronous operations (from `GetItem` on) return a `Status` and
// fill output arguments. Whether a callback runs before the call returns depends on the
// implementation: callers must not rely on either.
//
// Threads: an implementation expects one caller thread at a time (the adapter's store
// thread for the SQLite store).

#ifndef FILESYNC_STORE_CLIENT_COMMON_LOCAL_STORE_H_
#define FILESYNC_STORE_CLIENT_COMMON_LOCAL_STORE_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "filesync/store/client/common/internal_query_page.h"
#include "filesync/store/client/common/store_types.h"

namespace vasko {

class PlatformDelegate;

// The flags of `PersistItem`.
struct PersistItemOptions {
  bool parents_changed = false;           // rewrite the item's `stable_parents` rows
  bool local_properties_changed = false;  // rewrite the item's `item_properties` rows
  bool local_title_changed = false;       // rewrite `stable_parents` (title hashes)
  // A hint: the caller found no stored row of the item, so the store need not try the update
  // of a stored row first. The rows written are the same either way.
  bool no_stored_row = false;
  // A hint: the caller knows `deleted_items` holds no row of the item, so the store need not
  // look for its record. The rows written are the same either way.
  bool no_deleted_record = false;
};

// One change of table `operations`, for `ApplyOperationRowChanges`: the row of `operation`
// written (insert or replace; its field 1 names the row), or, without an operation, the
// row `id` deleted. The operation is the caller's and must outlive the call.
struct OperationRowChange {
  int64_t id = 0;
  const Operation* operation = nullptr;
};

// The argument of `Reset`.
struct ResetOptions {
  bool delete_all_items = false;                // also delete the team torvy roots
  std::unordered_set<int64_t> preserved_stable_ids;  // items written back after the reset
};

// One entry of the team torvy recency list.
struct TeamTorvyRecencyEntry {
  std::string team_torvy_id;
  int64_t stable_id = 0;
  bool active = false;
};

// A batch of cloud changes handed to `MergeStableIdsIntoCloudChanges`.
using CloudChangeBatch = std::deque<std::unique_ptr<torvy::ds::ItemChange>>;
using ItemList = std::vector<torvy::ds::Item>;
using OwnedItemList = std::vector<std::unique_ptr<torvy::ds::Item>>;
using StableIdList = std::vector<int64_t>;
using StableIdToItemIdMap = std::unordered_map<int64_t, std::string>;
using FolderParentMap = std::unordered_map<int64_t, std::vector<int64_t>>;
using LocalTitlesByParent = std::unordered_map<int64_t, std::set<std::string>>;

using StatusCallback = std::function<void(Status)>;
using QueryPageCallback = std::function<void(std::shared_ptr<InternalQueryPage>)>;
using QueryResponseCallback =
    std::function<void(std::unique_ptr<torvy::ds::ItemQueryResponse>)>;

class LocalStore {
 public:
  virtual ~LocalStore() = default;

  // --- Callback operations (and the lifecycle entries among them) ----------------------
  virtual void Initialize(const options::InitializeOptions& options,
                          const std::set<int32_t>& initialization_set,
                          PlatformDelegate* platform, int64_t minimum_local_counter,
                          StatusCallback callback) = 0;
  virtual const std::set<int32_t>& GetInitializationSet() const = 0;
  // Held weakly: a clone that outlives its target never reaches a destroyed store.
  virtual void SetPropertyUpdateTarget(std::weak_ptr<LocalStore> target) = 0;
  virtual void Shutdown() = 0;
  virtual std::shared_ptr<LocalStore> Clone() = 0;
  virtual void GetAccountSettings(
      std::function<void(Status, const torvy::ds::UserPrefList&)> callback) = 0;
  virtual void SetAccountSettings(const torvy::ds::UserPrefList& settings,
                                  StatusCallback callback) = 0;
  virtual void GetAccount(std::function<void(Status, const torvy::ds::Account&)> callback) = 0;
  virtual void SetAccount(const torvy::ds::Account& account, StatusCallback callback) = 0;
  virtual void GetAppList(
      std::function<void(Status, const torvy::ds::AppSettingsResponse&)> callback) = 0;
  virtual void SetAppList(const torvy::ds::AppSettingsResponse& app_list,
                          StatusCallback callback) = 0;
  virtual void BeginTransaction(std::function<void(Status, int64_t)> callback) = 0;
  virtual void CommitTransaction(int64_t transaction_id, StatusCallback callback) = 0;
  virtual void RollbackTransaction(int64_t transaction_id, StatusCallback callback) = 0;
  virtual void Query(int32_t page_size, torvy::ds::ItemQueryRequest* request,
                     QueryPageCallback callback) = 0;
  virtual void QueryByIds(const torvy::ds::FindByIdsRequest& request,
                          QueryResponseCallback callback) = 0;
  virtual void GetChildren(int64_t parent_stable_id,
                           std::function<void(Status, ItemList)> callback) = 0;
  virtual void ListTeamTorvys(const torvy::ds::TeamTorvyQueryRequest& request,
                              QueryResponseCallback callback) = 0;
  virtual void ListTeamTorvyIdsByMostRecentlyUsed(
      int32_t maximum_count,
      std::function<void(Status, std::vector<TeamTorvyRecencyEntry>)> callback) = 0;
  virtual void GetTeamTorvyCacheState(std::function<void(Status, int32_t)> callback) = 0;
  virtual void ResetTeamTorvys(const std::unordered_set<int64_t>& team_torvy_stable_ids,
                               bool collect_deleted,
                               const std::unordered_set<int64_t>& preserved_stable_ids,
                               std::function<void(Status, OwnedItemList)> callback) = 0;
  virtual void UpdateTeamTorvyProperties(
      const std::unordered_set<int64_t>& team_torvy_stable_ids,
      const std::vector<torvy::ds::LocalOnlyProperty>& properties,
      StatusCallback callback) = 0;
  // `callback` may be empty.
  virtual void SetLargestChangeId(int64_t change_id, StatusCallback callback) = 0;
  virtual void GetLargestChangeId(std::function<void(Status, int64_t)> callback) = 0;
  virtual void IncrementLocalCounter(int64_t delta,
                                     std::function<void(Status, int64_t)> callback) = 0;
  virtual void Reset(const ResetOptions& options, StatusCallback callback) = 0;
  virtual void ResetFence(StatusCallback callback) = 0;
  virtual void CreateIndexes(StatusCallback callback) = 0;
  virtual void DropIndexes(StatusCallback callback) = 0;
  virtual void StoreQuery(const torvy::ds::ItemQueryRequest& request, bool complete,
                          int32_t size, StatusCallback callback) = 0;
  virtual void SetRootId(const std::string& root_id, StatusCallback callback) = 0;
  virtual void PersistPrefetchedCloudIds(std::vector<std::string> ids,
                                         StatusCallback callback) = 0;
  virtual void PersistStableIdToItemIdMappings(StableIdToItemIdMap mappings,
                                               StatusCallback callback) = 0;
  virtual void MergeStableIdsIntoCloudChanges(
      CloudChangeBatch batch, std::function<void(Status, CloudChangeBatch)> callback) = 0;
  virtual void MergeStableIds(std::vector<std::string> item_ids,
                              std::function<void(Status, StableIdList)> callback) = 0;
  virtual void SetCacheType(CachedCorpusType cache_type, StatusCallback callback) = 0;
  virtual void LoadOperationQueue(
      std::function<void(Status, std::vector<Operation>)> callback) = 0;
  virtual void GetRootStableId(std::function<void(Status, int64_t)> callback) = 0;
  virtual void GetRootId(std::function<void(Status, const std::string&)> callback) = 0;
  virtual void TakePrefetchedCloudIds(
      uint32_t count, std::function<void(Status, std::vector<std::string>)> callback) = 0;
  virtual void GetMissingPinnedItemIds(
      std::function<void(Status, std::set<std::string>)> callback) = 0;
  virtual void TakePermanentlyDeletedItems(
      std::function<void(Status, OwnedItemList)> callback) = 0;
  virtual void MarkStableIdAsLocal(int64_t stable_id, bool is_local,
                                   StatusCallback callback) = 0;
  virtual void GetCorpusLocalProperty(
      const std::string& key,
      std::function<void(Status, const torvy::ds::LocalOnlyProperty&)> callback) = 0;
  virtual void PersistCorpusLocalProperty(const torvy::ds::LocalOnlyProperty& property,
                                          StatusCallback callback) = 0;
  virtual void RunLocalFSQuery(
      const torvy::ds::TorvyFSQuery& query,
      std::function<void(Status, std::shared_ptr<ItemList>)> callback) = 0;
  virtual void ScheduleWork(const char* work_name, const TraceSite& location,
                            std::function<void()> work) = 0;
  virtual void GetLocalCorpusSize(std::function<void(Status, int64_t)> callback) = 0;
  virtual void GetItemIds(StableIdList stable_ids,
                          std::function<void(Status, StableIdToItemIdMap)> callback) = 0;
  virtual void GetItemsByLocalPropertyKey(
      const std::string& key, std::function<void(Status, OwnedItemList)> callback) = 0;

  // --- Synchronous operations ------------------------------------------------------------
  virtual Status GetItem(const std::string& item_id, torvy::ds::Item* item) = 0;
  virtual Status GetItemByStableId(int64_t stable_id, torvy::ds::Item* item) = 0;
  // What this store's open write transaction has written so far (see StoreWriteMark): an
  // item a local query page read with a matching mark (`InternalQueryPage::ReadMark`) is
  // still stored as read. A store that keeps no marks answers the empty one.
  virtual StoreWriteMark CurrentWriteMark() { return StoreWriteMark(); }
  // Turns an item that this store's local query parsed from its row into what
  // GetItemByStableId answers for the same row. Called only for items read with a mark of
  // this store.
  virtual void ApplyStableIdReadRules(torvy::ds::Item* /*item*/) {}
  // Whether `deleted_items` holds any row. A store that cannot tell answers UNSUPPORTED.
  virtual Status HasDeletedItemRecords(bool* /*any*/) { return Status::UNSUPPORTED; }
  virtual Status GetRootIdSync(std::string* root_id) = 0;
  virtual Status SetTeamTorvysCacheState(int32_t state) = 0;
  virtual Status GetStableId(const std::string& item_id, int64_t* stable_id) = 0;
  virtual Status GetChildStableIds(int64_t stable_id, StableIdList* child_stable_ids) = 0;
  virtual Status GetParentStableIds(int64_t stable_id, StableIdList* parent_stable_ids) = 0;
  virtual Status GetFolderParentMap(FolderParentMap* folder_parents) = 0;
  virtual Status MergeLocalProperties(torvy::ds::Item* item) = 0;
  virtual Status GetLocalProperty(int64_t stable_id, const std::string& key,
                                  torvy::ds::LocalOnlyProperty* property) = 0;
  virtual Status PersistItem(torvy::ds::Item* item, PersistItemOptions options) = 0;
  virtual torvy::ds::MutateItemResponse DeleteItem(const MutateItemRequest& request) = 0;
  virtual Status PersistOperation(const Operation& operation) = 0;
  virtual Status DeleteOperation(int64_t operation_id) = 0;
  virtual Status CheckLocalFileNameExists(int64_t stable_id, const std::string& local_title,
                                          const StableIdList& parent_stable_ids,
                                          bool* exists) = 0;
  virtual Status GetAllLocalTitlesByParent(LocalTitlesByParent* titles) = 0;
  virtual Status GetAllTeamTorvys(OwnedItemList* team_torvys) = 0;
  virtual Status CheckLocalTeamTorvyNameExists(int64_t stable_id,
                                               const std::string& local_title,
                                               bool case_sensitive, bool* exists) = 0;

  // Applies `changes` in order, each exactly as PersistOperation or DeleteOperation would,
  // and stops at the first one that does not succeed, answering its status (SUCCESS when
  // all were applied or there were none). A store may write the rows as one batch; this
  // default makes one call per change.
  virtual Status ApplyOperationRowChanges(const std::vector<OperationRowChange>& changes) {
    for (const OperationRowChange& change : changes) {
      const Status status = change.operation != nullptr ? PersistOperation(*change.operation)
                                                        : DeleteOperation(change.id);
      if (status != Status::SUCCESS) return status;
    }
    return Status::SUCCESS;
  }

  // Runs `reads`, a series of the synchronous read operations above, and answers its status.
  // A store may run them inside one read transaction, so that they see one state of the
  // database and do not each take and release the database's locks; the answers are those
  // the same reads give one by one. This default just runs them.
  virtual Status ReadInOneTransaction(const std::function<Status()>& reads) { return reads(); }
};

// The SQLite store's interface: `LocalStore` and four operations of its own.
class ExtendedLocalStore : public LocalStore {
 public:
  virtual void SetDiskFullCallback(std::function<void()> callback) = 0;
  virtual void SetCorruptionCallback(std::function<void()> callback) = 0;
  virtual void HasPendingContentUpload(std::function<void(Status, bool)> callback) = 0;
  virtual Status GetLargestUsedId(int64_t* largest_used_id) = 0;
};

}  // namespace vasko

#endif  // FILESYNC_STORE_CLIENT_COMMON_LOCAL_STORE_H_
