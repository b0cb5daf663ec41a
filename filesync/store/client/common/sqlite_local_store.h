// The SQLite implementation of the local item store, `SqliteStoreImpl`: its factory and
// lifecycle (start-up with schema migration and the local counter database, clones,
// shutdown), the single write transaction, and the store-wide records and identifiers.
//
// Threads: every call into one store comes from one thread at a time (the threaded
// adapter's store thread). Clones may run on other threads; they share only the
// `SqliteStoreCache`, whose mutex guards every access. Callback operations run to their
// end on the calling thread and call their callback exactly once before they return.

#ifndef FILESYNC_STORE_CLIENT_COMMON_SQLITE_LOCAL_STORE_H_
#define FILESYNC_STORE_CLIENT_COMMON_SQLITE_LOCAL_STORE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "filesync/base/client/base/metrics_delegate.h"
#include "filesync/store/client/common/local_store.h"
#include "filesync/store/client/common/local_title_rules.h"
#include "filesync/store/client/common/sqlite_api.h"
#include "filesync/store/client/common/sqlite_schema.h"

namespace vasko {

struct SqliteStoreContext;

// In-memory state that a store shares with its clones, under one mutex.
class SqliteStoreCache {
 public:
  // Team torvy recency list key: ("tt-last-used" counter, title), most recent first.
  using RecencyKey = std::pair<int64_t, std::string>;
  // Most recent counter first; equal counters by title in ascending byte order.
  struct MostRecentFirst {
    bool operator()(const RecencyKey& a, const RecencyKey& b) const {
      if (a.first != b.first) return a.first > b.first;
      return a.second < b.second;
    }
  };
  using RecencyList = std::map<RecencyKey, TeamTorvyRecencyEntry, MostRecentFirst>;

  std::optional<CachedCorpusType> cached_corpus_type() const;
  void set_cached_corpus_type(CachedCorpusType type);
  // Forgets the recency list and the cached corpus type (after a failed commit or a
  // rollback, which may have undone what they mirror).
  void ClearTransactionalState();

  RecencyList recency_list() const;
  void set_recency_list(RecencyList list);
  // Runs `change` on the recency list under the mutex (one read-modify-write that clones
  // cannot interleave) and returns its answer.
  bool UpdateRecencyList(const std::function<bool(RecencyList*)>& change);

  void SetQueryStoreTime(int64_t query_hash, int64_t time_millis);
  std::optional<int64_t> QueryStoreTime(int64_t query_hash) const;

 private:
  mutable std::mutex mutex_;
  RecencyList recency_list_;
  std::optional<CachedCorpusType> cached_corpus_type_;
  std::unordered_map<int64_t, int64_t> query_store_times_;
};

// The answer of a store operation called while the store has no open connection (before
// `Initialize` succeeded or after `Shutdown`).
inline constexpr Status kNotOpen = Status::SQLITE_API_ERROR;

class SqliteStoreImpl : public ExtendedLocalStore,
                        public std::enable_shared_from_this<SqliteStoreImpl> {
 public:
  // Smallest value the local counter is raised above when it is recovered.
  static constexpr int64_t kMinimumCounterForIncrement = 100;
  // The first value of a new local counter.
  static constexpr int64_t kInitialLocalCounter = 100;
  // How far a recovered counter starts above every id still known when a stored content
  // entry's id cannot be read: that id was taken from the counter before it was lost and
  // may lie anywhere below the lost value.
  static constexpr int64_t kUnreadableIdMargin = 1000000;

  // Makes a store that opens nothing until `Initialize`. `path` may be empty (then
  // `Initialize` takes it from the options); `tracer`, `title_comparison` and `metrics`
  // may be absent.
  static std::shared_ptr<ExtendedLocalStore> Create(std::string path, Tracer* tracer,
                                                    TitleComparisonFunction title_comparison,
                                                    MetricsDelegate* metrics);

  SqliteStoreImpl(std::string path, std::shared_ptr<SqliteStoreCache> cache, Tracer* tracer,
                  TitleComparisonFunction title_comparison, MetricsDelegate* metrics);
  ~SqliteStoreImpl() override;

  // --- LocalStore, in the interface's order ----------------------------------------------
  void Initialize(const options::InitializeOptions& options,
                  const std::set<int32_t>& initialization_set, PlatformDelegate* platform,
                  int64_t minimum_local_counter, StatusCallback callback) override;
  const std::set<int32_t>& GetInitializationSet() const override;
  void SetPropertyUpdateTarget(std::weak_ptr<LocalStore> target) override;
  void Shutdown() override;
  std::shared_ptr<LocalStore> Clone() override;
  void GetAccountSettings(
      std::function<void(Status, const torvy::ds::UserPrefList&)> callback) override;
  void SetAccountSettings(const torvy::ds::UserPrefList& settings,
                          StatusCallback callback) override;
  void GetAccount(std::function<void(Status, const torvy::ds::Account&)> callback) override;
  void SetAccount(const torvy::ds::Account& account, StatusCallback callback) override;
  void GetAppList(
      std::function<void(Status, const torvy::ds::AppSettingsResponse&)> callback) override;
  void SetAppList(const torvy::ds::AppSettingsResponse& app_list,
                  StatusCallback callback) override;
  void BeginTransaction(std::function<void(Status, int64_t)> callback) override;
  void CommitTransaction(int64_t transaction_id, StatusCallback callback) override;
  void RollbackTransaction(int64_t transaction_id, StatusCallback callback) override;
  void Query(int32_t page_size, torvy::ds::ItemQueryRequest* request,
             QueryPageCallback callback) override;
  void QueryByIds(const torvy::ds::FindByIdsRequest& request,
                  QueryResponseCallback callback) override;
  void GetChildren(int64_t parent_stable_id,
                   std::function<void(Status, ItemList)> callback) override;
  void ListTeamTorvys(const torvy::ds::TeamTorvyQueryRequest& request,
                      QueryResponseCallback callback) override;
  void ListTeamTorvyIdsByMostRecentlyUsed(
      int32_t maximum_count,
      std::function<void(Status, std::vector<TeamTorvyRecencyEntry>)> callback) override;
  void GetTeamTorvyCacheState(std::function<void(Status, int32_t)> callback) override;
  void ResetTeamTorvys(const std::unordered_set<int64_t>& team_torvy_stable_ids,
                       bool collect_deleted,
                       const std::unordered_set<int64_t>& preserved_stable_ids,
                       std::function<void(Status, OwnedItemList)> callback) override;
  void UpdateTeamTorvyProperties(const std::unordered_set<int64_t>& team_torvy_stable_ids,
                                 const std::vector<torvy::ds::LocalOnlyProperty>& properties,
                                 StatusCallback callback) override;
  void SetLargestChangeId(int64_t change_id, StatusCallback callback) override;
  void GetLargestChangeId(std::function<void(Status, int64_t)> callback) override;
  void IncrementLocalCounter(int64_t delta,
                             std::function<void(Status, int64_t)> callback) override;
  void Reset(const ResetOptions& options, StatusCallback callback) override;
  void ResetFence(StatusCallback callback) override;
  void CreateIndexes(StatusCallback callback) override;
  void DropIndexes(StatusCallback callback) override;
  void StoreQuery(const torvy::ds::ItemQueryRequest& request, bool complete, int32_t size,
                  StatusCallback callback) override;
  void SetRootId(const std::string& root_id, StatusCallback callback) override;
  void PersistPrefetchedCloudIds(std::vector<std::string> ids,
                                 StatusCallback callback) override;
  void PersistStableIdToItemIdMappings(StableIdToItemIdMap mappings,
                                       StatusCallback callback) override;
  void MergeStableIdsIntoCloudChanges(
      CloudChangeBatch batch, std::function<void(Status, CloudChangeBatch)> callback) override;
  void MergeStableIds(std::vector<std::string> item_ids,
                      std::function<void(Status, StableIdList)> callback) override;
  void SetCacheType(CachedCorpusType cache_type, StatusCallback callback) override;
  void LoadOperationQueue(std::function<void(Status, std::vector<Operation>)> callback) override;
  void GetRootStableId(std::function<void(Status, int64_t)> callback) override;
  void GetRootId(std::function<void(Status, const std::string&)> callback) override;
  void TakePrefetchedCloudIds(
      uint32_t count, std::function<void(Status, std::vector<std::string>)> callback) override;
  void GetMissingPinnedItemIds(
      std::function<void(Status, std::set<std::string>)> callback) override;
  void TakePermanentlyDeletedItems(std::function<void(Status, OwnedItemList)> callback) override;
  void MarkStableIdAsLocal(int64_t stable_id, bool is_local, StatusCallback callback) override;
  void GetCorpusLocalProperty(
      const std::string& key,
      std::function<void(Status, const torvy::ds::LocalOnlyProperty&)> callback) override;
  void PersistCorpusLocalProperty(const torvy::ds::LocalOnlyProperty& property,
                                  StatusCallback callback) override;
  void RunLocalFSQuery(const torvy::ds::TorvyFSQuery& query,
                       std::function<void(Status, std::shared_ptr<ItemList>)> callback) override;
  void ScheduleWork(const char* work_name, const TraceSite& location,
                    std::function<void()> work) override;
  void GetLocalCorpusSize(std::function<void(Status, int64_t)> callback) override;
  void GetItemIds(StableIdList stable_ids,
                  std::function<void(Status, StableIdToItemIdMap)> callback) override;
  void GetItemsByLocalPropertyKey(const std::string& key,
                                  std::function<void(Status, OwnedItemList)> callback) override;

  Status GetItem(const std::string& item_id, torvy::ds::Item* item) override;
  Status GetItemByStableId(int64_t stable_id, torvy::ds::Item* item) override;
  // The main connection's mark: the one the store's transaction and its local queries use.
  StoreWriteMark CurrentWriteMark() override;
  void ApplyStableIdReadRules(torvy::ds::Item* item) override;
  Status HasDeletedItemRecords(bool* any) override;
  Status GetRootIdSync(std::string* root_id) override;
  Status SetTeamTorvysCacheState(int32_t state) override;
  Status GetStableId(const std::string& item_id, int64_t* stable_id) override;
  Status GetChildStableIds(int64_t stable_id, StableIdList* child_stable_ids) override;
  Status GetParentStableIds(int64_t stable_id, StableIdList* parent_stable_ids) override;
  Status GetFolderParentMap(FolderParentMap* folder_parents) override;
  Status MergeLocalProperties(torvy::ds::Item* item) override;
  Status GetLocalProperty(int64_t stable_id, const std::string& key,
                          torvy::ds::LocalOnlyProperty* property) override;
  Status PersistItem(torvy::ds::Item* item, PersistItemOptions options) override;
  torvy::ds::MutateItemResponse DeleteItem(const MutateItemRequest& request) override;
  Status PersistOperation(const Operation& operation) override;
  Status DeleteOperation(int64_t operation_id) override;
  // One prepared statement per kind for the whole batch.
  Status ApplyOperationRowChanges(const std::vector<OperationRowChange>& changes) override;
  // Inside a transaction already open on the connection, or one opened for the reads.
  Status ReadInOneTransaction(const std::function<Status()>& reads) override;
  Status CheckLocalFileNameExists(int64_t stable_id, const std::string& local_title,
                                  const StableIdList& parent_stable_ids, bool* exists) override;
  Status GetAllLocalTitlesByParent(LocalTitlesByParent* titles) override;
  Status GetAllTeamTorvys(OwnedItemList* team_torvys) override;
  Status CheckLocalTeamTorvyNameExists(int64_t stable_id, const std::string& local_title,
                                       bool case_sensitive, bool* exists) override;

  // --- The four operations the SQLite store adds ------------------------------------------
  void SetDiskFullCallback(std::function<void()> callback) override;
  void SetCorruptionCallback(std::function<void()> callback) override;
  void HasPendingContentUpload(std::function<void(Status, bool)> callback) override;
  Status GetLargestUsedId(int64_t* largest_used_id) override;

  // --- Store-wide values and identifiers, also used by the store's other parts ------------
  Status GetLocalCounter(int64_t* counter);
  Status SetLocalCounter(int64_t counter);
  CachedCorpusType GetCacheType(SqliteDatabase* database);
  Status GetRootStableIdSync(int64_t* root_stable_id);
  Status PopulateCachedRootIds();
  Status PersistStableIdToItemIdMappingsInternal(const StableIdToItemIdMap& mappings);
  // The same, for mappings whose cloud ids the caller has just looked up on the main
  // connection in this transaction and found unmapped: the lookup is not repeated.
  Status PersistFreshStableIdMappings(const StableIdToItemIdMap& mappings);
  Status MergeStableIdsInternal(std::vector<std::string>* item_ids, StableIdList* stable_ids);
  Status ValidateTransaction(int64_t transaction_id);

  SqliteDatabase* main_database() const { return db_.get(); }
  SqliteDatabase* query_database() const { return query_db_.get(); }
  SqliteDatabase* local_counter_database() const { return local_counter_db_.get(); }
  int32_t schema_group() const { return schema_group_; }
  // True from a successful DropIndexes until the indexes are created again: the local title
  // check then keeps to the text that needs none of the dropped indexes.
  bool indexes_dropped() const { return indexes_dropped_; }
  MetricsDelegate* metrics() const { return metrics_; }
  Tracer* tracer() const { return tracer_; }
  const std::shared_ptr<SqliteStoreCache>& cache() const { return cache_; }
  int64_t cached_root_stable_id() const { return root_stable_id_; }

  // What the item, property, team torvy, record and query operations work with.
  SqliteStoreContext Context();

  // Replaces the SQLite version the index creation consults (partial indexes).
  void set_sqlite_version_source(SqliteVersionSource source) {
    sqlite_version_ = std::move(source);
  }

 private:
  Status InitializeMainDatabase(std::shared_ptr<SqliteDatabase>* database);
  // Writes the mappings; with `cloud_ids_known_unmapped` the per-entry cloud-id lookup
  // (and its refusal of a remapping) is skipped.
  Status PersistMappings(const StableIdToItemIdMap& mappings, bool cloud_ids_known_unmapped);
  Status InitializeLocalCounterDatabase(int64_t minimum_local_counter);
  // Creates the counter's table and reads its row into `*stored` (0 when missing); writes
  // nothing.
  Status CreateLocalCounterTable(bool* row_was_missing, int64_t* stored);
  // Writes the counter once, above every id in use, `minimum_local_counter` and `floor`;
  // `new_file` keeps the first value when no id above it is in use.
  Status RecoverLocalCounter(int64_t minimum_local_counter, int64_t floor, bool new_file);
  std::shared_ptr<SqliteDatabase> MakeDatabase(const std::string& path);
  // Removes the main database file and its side files; the connection must be closed.
  void RemoveMainDatabaseFiles();

  std::string path_;
  options::InitializeOptions options_;
  SqliteDatabaseOptions database_options_;
  PlatformDelegate* platform_ = nullptr;
  std::weak_ptr<LocalStore> property_update_target_;
  std::shared_ptr<SqliteDatabase> db_;
  std::shared_ptr<SqliteDatabase> query_db_;
  std::unique_ptr<SqliteDatabase> local_counter_db_;
  std::shared_ptr<SqliteStoreCache> cache_;
  std::string root_id_;
  int64_t root_stable_id_ = 0;
  std::set<int32_t> initialization_set_;
  int32_t schema_group_ = 0;
  bool delegate_given_;
  MetricsDelegate built_in_delegate_;
  MetricsDelegate* metrics_;
  Tracer* tracer_;
  std::unique_ptr<Transaction> db_transaction_;
  int64_t next_transaction_id_ = 1;
  int64_t current_transaction_id_ = 0;
  std::function<void()> on_disk_full_ = [] {};
  std::function<void()> on_corruption_ = [] {};
  TitleComparisonFunction title_comparison_;
  SqliteVersionSource sqlite_version_;
  bool indexes_dropped_ = false;
  // The local-title operations of the platform (see LocalTitleRules).
  PlatformLocalTitleRules local_title_rules_;
};

}  // namespace vasko

#endif  // FILESYNC_STORE_CLIENT_COMMON_SQLITE_LOCAL_STORE_H_
