// ForwardingLocalStore: a LocalStore decorator for the sync engine's tests that forwards
// every call to a wrapped store. Test decorators override the calls they change.
#ifndef FILESYNC_SYNC_TESTING_FORWARDING_LOCAL_STORE_H_
#define FILESYNC_SYNC_TESTING_FORWARDING_LOCAL_STORE_H_

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "filesync/store/client/common/local_store.h"

namespace vasko {
namespace testing {

// clang-format off
class ForwardingLocalStore : public LocalStore {
 public:
  // Keeps only the raw pointer: the decorator takes no ownership and makes no null check, so
  // `inner` must be a live store that outlasts every call made here.
  explicit ForwardingLocalStore(LocalStore* inner) : inner_(inner) {}

  // Moving the callback on lets the wrapped store answer the caller directly, so nothing here sees
  // the status. A test decorator that must observe or change an asynchronous result has to wrap
  // the callback before forwarding it; the same holds for every callback method below.
  void Initialize(const options::InitializeOptions& options, const std::set<int32_t>& initialization_set, PlatformDelegate* platform, int64_t minimum_local_counter, StatusCallback callback) override { inner_->Initialize(options, initialization_set, platform, minimum_local_counter, std::move(callback)); }
  // The reference comes straight from the wrapped store, with no copy kept here, so it is good
  // only as long as that store keeps it good.
  const std::set<int32_t>& GetInitializationSet() const override { return inner_->GetInitializationSet(); }
  // The target passes through untouched: the decorator does not put itself in its place. A caller
  // that wants the updates to reach a decorator's overrides has to pass a weak pointer to that
  // decorator.
  void SetPropertyUpdateTarget(std::weak_ptr<LocalStore> target) override {
    inner_->SetPropertyUpdateTarget(std::move(target));
  }
  // Runs only when somebody calls it; destroying the decorator does not shut the wrapped store
  // down.
  void Shutdown() override { inner_->Shutdown(); }
  // Hands back the wrapped store's own clone, not wrapped again, so calls on the clone do not pass
  // through the overrides of a derived decorator. One that must also change the clone's calls has
  // to override this and wrap the result.
  std::shared_ptr<LocalStore> Clone() override { return inner_->Clone(); }
  // The callback goes on as an lvalue, so the wrapped store gets a copy and this parameter lives
  // until the call returns. Whatever the callback captured, a shared_ptr for example, is therefore
  // held here at least that long, even if the wrapped store has already run and dropped its copy.
  void GetAccountSettings( std::function<void(Status, const torvy::ds::UserPrefList&)> callback) override { inner_->GetAccountSettings(callback); }
  void SetAccountSettings(const torvy::ds::UserPrefList& settings, StatusCallback callback) override { inner_->SetAccountSettings(settings, std::move(callback)); }
  void GetAccount(std::function<void(Status, const torvy::ds::Account&)> callback) override { inner_->GetAccount(callback); }
  void SetAccount(const torvy::ds::Account& account, StatusCallback callback) override { inner_->SetAccount(account, std::move(callback)); }
  void GetAppList( std::function<void(Status, const torvy::ds::AppSettingsResponse&)> callback) override { inner_->GetAppList(callback); }
  void SetAppList(const torvy::ds::AppSettingsResponse& app_list, StatusCallback callback) override { inner_->SetAppList(app_list, std::move(callback)); }
  // The transaction id is the wrapped store's own and is not translated: if it answers 7 here, 7
  // is what has to come back in CommitTransaction or RollbackTransaction. An override that hands
  // out ids of its own must map them back in both.
  void BeginTransaction(std::function<void(Status, int64_t)> callback) override { inner_->BeginTransaction(std::move(callback)); }
  void CommitTransaction(int64_t transaction_id, StatusCallback callback) override { inner_->CommitTransaction(transaction_id, std::move(callback)); }
  void RollbackTransaction(int64_t transaction_id, StatusCallback callback) override { inner_->RollbackTransaction(transaction_id, std::move(callback)); }
  // `request` is a mutable pointer passed on as it is, so whatever the wrapped store changes in it
  // is changed in the caller's object. An override that forwards the same request twice must allow
  // for that.
  void Query(int32_t page_size, torvy::ds::ItemQueryRequest* request, QueryPageCallback callback) override { inner_->Query(page_size, request, std::move(callback)); }
  // The request is passed by reference without a copy. An override that delays forwarding must
  // copy it first, since the caller's object may be gone by then.
  void QueryByIds(const torvy::ds::FindByIdsRequest& request, QueryResponseCallback callback) override { inner_->QueryByIds(request, std::move(callback)); }
  void GetChildren(int64_t parent_stable_id, std::function<void(Status, ItemList)> callback) override { inner_->GetChildren(parent_stable_id, std::move(callback)); }
  void ListTeamTorvys(const torvy::ds::TeamTorvyQueryRequest& request, QueryResponseCallback callback) override { inner_->ListTeamTorvys(request, std::move(callback)); }
  void ListTeamTorvyIdsByMostRecentlyUsed( int32_t maximum_count, std::function<void(Status, std::vector<TeamTorvyRecencyEntry>)> callback) override { inner_->ListTeamTorvyIdsByMostRecentlyUsed(maximum_count, std::move(callback)); }
  // The state is read here through a callback but set by SetTeamTorvysCacheState, which returns
  // its status at once. An override that fakes the state has to cover both for them to agree.
  void GetTeamTorvyCacheState(std::function<void(Status, int32_t)> callback) override { inner_->GetTeamTorvyCacheState(std::move(callback)); }
  void ResetTeamTorvys(const std::unordered_set<int64_t>& team_torvy_stable_ids, bool collect_deleted, const std::unordered_set<int64_t>& preserved_stable_ids, std::function<void(Status, OwnedItemList)> callback) override { inner_->ResetTeamTorvys(team_torvy_stable_ids, collect_deleted, preserved_stable_ids, std::move(callback)); }
  void UpdateTeamTorvyProperties( const std::unordered_set<int64_t>& team_torvy_stable_ids, const std::vector<torvy::ds::LocalOnlyProperty>& properties, StatusCallback callback) override { inner_->UpdateTeamTorvyProperties(team_torvy_stable_ids, properties, std::move(callback)); }
  void SetLargestChangeId(int64_t change_id, StatusCallback callback) override { inner_->SetLargestChangeId(change_id, std::move(callback)); }
  void GetLargestChangeId(std::function<void(Status, int64_t)> callback) override { inner_->GetLargestChangeId(std::move(callback)); }
  void IncrementLocalCounter(int64_t delta, std::function<void(Status, int64_t)> callback) override { inner_->IncrementLocalCounter(delta, std::move(callback)); }
  void Reset(const ResetOptions& options, StatusCallback callback) override { inner_->Reset(options, std::move(callback)); }
  void ResetFence(StatusCallback callback) override { inner_->ResetFence(std::move(callback)); }
  void CreateIndexes(StatusCallback callback) override { inner_->CreateIndexes(std::move(callback)); }
  void DropIndexes(StatusCallback callback) override { inner_->DropIndexes(std::move(callback)); }
  void StoreQuery(const torvy::ds::ItemQueryRequest& request, bool complete, int32_t size, StatusCallback callback) override { inner_->StoreQuery(request, complete, size, std::move(callback)); }
  void SetRootId(const std::string& root_id, StatusCallback callback) override { inner_->SetRootId(root_id, std::move(callback)); }
  // The vector is taken by value and moved along, which spares a copy of the strings. An override
  // that wants to look at `ids` must do so before forwarding, because afterwards they are moved
  // from.
  void PersistPrefetchedCloudIds(std::vector<std::string> ids, StatusCallback callback) override { inner_->PersistPrefetchedCloudIds(std::move(ids), std::move(callback)); }
  void PersistStableIdToItemIdMappings(StableIdToItemIdMap mappings, StatusCallback callback) override { inner_->PersistStableIdToItemIdMappings(std::move(mappings), std::move(callback)); }
  // The batch travels both ways: moved into the wrapped store, and a batch comes back through the
  // callback. Changing the input means editing `batch` before the move; changing the outcome means
  // wrapping the callback.
  void MergeStableIdsIntoCloudChanges( CloudChangeBatch batch, std::function<void(Status, CloudChangeBatch)> callback) override { inner_->MergeStableIdsIntoCloudChanges(std::move(batch), std::move(callback)); }
  void MergeStableIds(std::vector<std::string> item_ids, std::function<void(Status, StableIdList)> callback) override { inner_->MergeStableIds(std::move(item_ids), std::move(callback)); }
  void SetCacheType(CachedCorpusType cache_type, StatusCallback callback) override { inner_->SetCacheType(cache_type, std::move(callback)); }
  // Loads from the wrapped store alone. If an override of PersistOperation answers an error
  // without forwarding, the wrapped store got nothing from that call that could be loaded here.
  void LoadOperationQueue( std::function<void(Status, std::vector<Operation>)> callback) override { inner_->LoadOperationQueue(std::move(callback)); }
  void GetRootStableId(std::function<void(Status, int64_t)> callback) override { inner_->GetRootStableId(std::move(callback)); }
  // GetRootIdSync answers the same question without a callback and is forwarded separately, so an
  // override of one does not affect the other.
  void GetRootId(std::function<void(Status, const std::string&)> callback) override { inner_->GetRootId(callback); }
  void TakePrefetchedCloudIds( uint32_t count, std::function<void(Status, std::vector<std::string>)> callback) override { inner_->TakePrefetchedCloudIds(count, std::move(callback)); }
  void GetMissingPinnedItemIds( std::function<void(Status, std::set<std::string>)> callback) override { inner_->GetMissingPinnedItemIds(std::move(callback)); }
  void TakePermanentlyDeletedItems( std::function<void(Status, OwnedItemList)> callback) override { inner_->TakePermanentlyDeletedItems(std::move(callback)); }
  void MarkStableIdAsLocal(int64_t stable_id, bool is_local, StatusCallback callback) override { inner_->MarkStableIdAsLocal(stable_id, is_local, std::move(callback)); }
  void GetCorpusLocalProperty( const std::string& key, std::function<void(Status, const torvy::ds::LocalOnlyProperty&)> callback) override { inner_->GetCorpusLocalProperty(key, callback); }
  void PersistCorpusLocalProperty(const torvy::ds::LocalOnlyProperty& property, StatusCallback callback) override { inner_->PersistCorpusLocalProperty(property, std::move(callback)); }
  void RunLocalFSQuery( const torvy::ds::TorvyFSQuery& query, std::function<void(Status, std::shared_ptr<ItemList>)> callback) override { inner_->RunLocalFSQuery(query, std::move(callback)); }
  // The wrapped store decides when and where `work` runs. An override can hold the function back,
  // or wrap it, to control when it runs in a test; `work_name` is a bare pointer, so work held
  // back needs the name kept alive or copied.
  void ScheduleWork(const char* work_name, const TraceSite& location, std::function<void()> work) override { inner_->ScheduleWork(work_name, location, std::move(work)); }
  void GetLocalCorpusSize(std::function<void(Status, int64_t)> callback) override { inner_->GetLocalCorpusSize(std::move(callback)); }
  void GetItemIds(StableIdList stable_ids, std::function<void(Status, StableIdToItemIdMap)> callback) override { inner_->GetItemIds(std::move(stable_ids), std::move(callback)); }
  void GetItemsByLocalPropertyKey( const std::string& key, std::function<void(Status, OwnedItemList)> callback) override { inner_->GetItemsByLocalPropertyKey(key, std::move(callback)); }
  // From here on most calls answer by return value, with results written through the caller's
  // pointer by the wrapped store. An override can inject a failure by returning a status without
  // forwarding, which leaves `*item` as the caller passed it. Lookups the wrapped store makes on
  // itself do not come through this method, so a failure injected here does not reach its queries.
  Status GetItem(const std::string& item_id, torvy::ds::Item* item) override { return inner_->GetItem(item_id, item); }
  Status GetItemByStableId(int64_t stable_id, torvy::ds::Item* item) override { return inner_->GetItemByStableId(stable_id, item); }
  // The mark is the wrapped store's, so it can reflect only what reached that store: a write that
  // an override answers by itself does not count towards it.
  StoreWriteMark CurrentWriteMark() override { return inner_->CurrentWriteMark(); }
  // Works on the caller's item in place and returns no status, so an override has no way to report
  // a failure from here.
  void ApplyStableIdReadRules(torvy::ds::Item* item) override { inner_->ApplyStableIdReadRules(item); }
  Status HasDeletedItemRecords(bool* any) override { return inner_->HasDeletedItemRecords(any); }
  Status GetRootIdSync(std::string* root_id) override { return inner_->GetRootIdSync(root_id); }
  Status SetTeamTorvysCacheState(int32_t state) override { return inner_->SetTeamTorvysCacheState(state); }
  Status GetStableId(const std::string& item_id, int64_t* stable_id) override { return inner_->GetStableId(item_id, stable_id); }
  Status GetChildStableIds(int64_t stable_id, StableIdList* child_stable_ids) override { return inner_->GetChildStableIds(stable_id, child_stable_ids); }
  Status GetParentStableIds(int64_t stable_id, StableIdList* parent_stable_ids) override { return inner_->GetParentStableIds(stable_id, parent_stable_ids); }
  Status GetFolderParentMap(FolderParentMap* folder_parents) override { return inner_->GetFolderParentMap(folder_parents); }
  Status MergeLocalProperties(torvy::ds::Item* item) override { return inner_->MergeLocalProperties(item); }
  Status GetLocalProperty(int64_t stable_id, const std::string& key, torvy::ds::LocalOnlyProperty* property) override { return inner_->GetLocalProperty(stable_id, key, property); }
  // The item is passed as a mutable pointer, so what the wrapped store writes into it reaches the
  // caller. An override that fails the call after forwarding leaves those changes, and the stored
  // row, behind; one that fails before forwarding leaves neither.
  Status PersistItem(torvy::ds::Item* item, PersistItemOptions options) override { return inner_->PersistItem(item, options); }
  // Answers with a whole response instead of a Status, so an override that makes the deletion fail
  // has to build a response that says so.
  torvy::ds::MutateItemResponse DeleteItem(const MutateItemRequest& request) override { return inner_->DeleteItem(request); }
  Status PersistOperation(const Operation& operation) override { return inner_->PersistOperation(operation); }
  Status DeleteOperation(int64_t operation_id) override { return inner_->DeleteOperation(operation_id); }
  // There are two results: the returned status and `*exists`. An override that answers SUCCESS by
  // itself must also set `*exists`, or the caller reads whatever value it held before.
  Status CheckLocalFileNameExists(int64_t stable_id, const std::string& local_title, const StableIdList& parent_stable_ids, bool* exists) override { return inner_->CheckLocalFileNameExists(stable_id, local_title, parent_stable_ids, exists); }
  Status GetAllLocalTitlesByParent(LocalTitlesByParent* titles) override { return inner_->GetAllLocalTitlesByParent(titles); }
  Status GetAllTeamTorvys(OwnedItemList* team_torvys) override { return inner_->GetAllTeamTorvys(team_torvys); }
  Status CheckLocalTeamTorvyNameExists(int64_t stable_id, const std::string& local_title, bool case_sensitive, bool* exists) override { return inner_->CheckLocalTeamTorvyNameExists(stable_id, local_title, case_sensitive, exists); }
  // The wrapped store opens the transaction; the reads still come through this decorator.
  // Batched row changes are left to the default, one decorated call per change.
  Status ReadInOneTransaction(const std::function<Status()>& reads) override { return inner_->ReadInOneTransaction(reads); }

 protected:
  // Protected so that overrides in derived decorators can reach the wrapped store directly, and
  // const so that it cannot be switched after construction. Decorators can be stacked, since the
  // wrapped store may itself be one: with A around B around a store, a forwarded call passes A's
  // override, then B's, then reaches the store.
  LocalStore* const inner_;
};
// clang-format on

}  // namespace testing
}  // namespace vasko

#endif  // FILESYNC_SYNC_TESTING_FORWARDING_LOCAL_STORE_H_
