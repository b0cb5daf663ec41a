// RecordingStore: a test-only LocalStore over a real store that records, for every
// asynchronous operation, its name and the kernel id of the thread it ran on, and
// answers in a chosen way: at once (the real store's answer), twice, never, later (kept
// until the test releases it), or from a foreign thread. Its Initialize can be made to
// fail with DATABASE_ERROR. Clones are recording stores over the real store's clones and
// share the log.
#ifndef FILESYNC_JNI_TESTING_RECORDING_STORE_H_
#define FILESYNC_JNI_TESTING_RECORDING_STORE_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "filesync/base/client/base/logger.h"
#include "filesync/store/client/common/local_store.h"
#include "filesync/sync/testing/forwarding_local_store.h"

namespace vasko {
namespace testing {

// clang-format off
class RecordingStore : public ForwardingLocalStore {
 public:
  // How the answers of wrapped operations are delivered. The mode is read when an operation is
  // called, not when its answer comes, so changing it does not affect operations already under
  // way.
  enum class Reply { kAtOnce, kTwice, kNever, kLater, kFromForeignThread };

  struct Call {
    std::string name;
    // Taken as the call enters the recording store, so it names the calling thread and not the one
    // that answers.
    int64_t thread_id;
    int store_number;  // 0 the wrapped store, 1 and 2 its clones
  };

  // Held by shared_ptr by a store, its clones, the tests and kept-back answers, so it can be read
  // after the adapter and its stores are gone. The mutex guards all the fields, and calls from
  // different stores and threads land in one common order.
  struct Log {
    std::mutex mutex;
    std::vector<Call> calls;
    // Each entry owns its callback and its argument values, so it does not depend on the operation
    // or the store still being alive.
    std::vector<std::function<void()>> later;  // answers kept back by kLater
    Reply reply = Reply::kAtOnce;
    Status initialize_status = Status::SUCCESS;  // anything else: fail Initialize with it
    // The number for the next store built over this log: the first gets 0, and each clone takes
    // the following one.
    int next_store_number = 0;

    // Returns a copy, so a test can walk through it while other threads go on recording.
    std::vector<Call> Calls() { std::lock_guard<std::mutex> lock(mutex); return calls; }
    size_t LaterCount() { std::lock_guard<std::mutex> lock(mutex); return later.size(); }
    // Runs the answers kept back so far (on the calling thread).
    void ReleaseLater() {
      // The answers are swapped out under the lock and run without it. An answer may lead to
      // another recorded call, which locks the same non-recursive mutex and would deadlock.
      // Answers kept back while these run wait for the next release.
      std::vector<std::function<void()>> pending;
      { std::lock_guard<std::mutex> lock(mutex); pending.swap(later); }
      for (auto& answer : pending) answer();
    }
  };

  // The base is initialized first, so inner.get() is read before inner is moved into owned_inner_.
  // The base gets just the raw pointer.
  RecordingStore(std::shared_ptr<LocalStore> inner, std::shared_ptr<Log> log)
      : ForwardingLocalStore(inner.get()), owned_inner_(std::move(inner)), log_(std::move(log)) {
    std::lock_guard<std::mutex> lock(log_->mutex);
    store_number_ = log_->next_store_number++;
  }

  // The names must match those the overrides pass to Wrap. The adapter's route test compares the
  // size of this list with its own table, so a new asynchronous override needs an entry in both.
  // Initialize, Shutdown, Clone, SetPropertyUpdateTarget and ScheduleWork are recorded but left
  // out.
  static std::vector<std::string> AsynchronousOperationNames() {
    return {
      "GetAccountSettings",
      "SetAccountSettings",
      "GetAccount",
      "SetAccount",
      "GetAppList",
      "SetAppList",
      "BeginTransaction",
      "CommitTransaction",
      "RollbackTransaction",
      "Query",
      "QueryByIds",
      "GetChildren",
      "ListTeamTorvys",
      "ListTeamTorvyIdsByMostRecentlyUsed",
      "GetTeamTorvyCacheState",
      "ResetTeamTorvys",
      "UpdateTeamTorvyProperties",
      "SetLargestChangeId",
      "GetLargestChangeId",
      "IncrementLocalCounter",
      "Reset",
      "ResetFence",
      "CreateIndexes",
      "DropIndexes",
      "StoreQuery",
      "SetRootId",
      "PersistPrefetchedCloudIds",
      "PersistStableIdToItemIdMappings",
      "MergeStableIdsIntoCloudChanges",
      "MergeStableIds",
      "SetCacheType",
      "LoadOperationQueue",
      "GetRootStableId",
      "GetRootId",
      "TakePrefetchedCloudIds",
      "GetMissingPinnedItemIds",
      "TakePermanentlyDeletedItems",
      "MarkStableIdAsLocal",
      "GetCorpusLocalProperty",
      "PersistCorpusLocalProperty",
      "RunLocalFSQuery",
      "GetLocalCorpusSize",
      "GetItemIds",
      "GetItemsByLocalPropertyKey"
    };
  }

  void Initialize(const options::InitializeOptions& options, const std::set<int32_t>& initialization_set, PlatformDelegate* platform, int64_t minimum_local_counter, StatusCallback callback) override {
    // Recorded before the failure check, so a start-up made to fail still shows in the log.
    Record("Initialize");
    Status failure;
    { std::lock_guard<std::mutex> lock(log_->mutex); failure = log_->initialize_status; }
    // A chosen failure is answered inside this call, whatever the reply mode, and the wrapped
    // store is not initialized. The callback runs after the lock is released because it may make
    // further recorded calls.
    if (failure != Status::SUCCESS) {
      callback(failure);
      return;
    }
    // "Initialize" is already in the log, so recording is turned off here to keep one entry per
    // call. The reply mode still applies: kNever leaves start-up unanswered.
    ForwardingLocalStore::Initialize(options, initialization_set, platform, minimum_local_counter, Wrap("Initialize.reply", std::move(callback), /*record=*/false));
  }
  void Shutdown() override {
    Record("Shutdown");
    ForwardingLocalStore::Shutdown();
  }
  std::shared_ptr<LocalStore> Clone() override {
    Record("Clone");
    std::shared_ptr<LocalStore> inner_clone = inner_->Clone();
    // A refused clone is passed on as null, and no store number is used up for it.
    if (inner_clone == nullptr) return nullptr;
    // Sharing log_ gives the clone the same reply mode and forced Initialize status. With the
    // wrapped store numbered 0, the first two clones become 1 and 2.
    return std::make_shared<RecordingStore>(std::move(inner_clone), log_);
  }
  void SetPropertyUpdateTarget(std::weak_ptr<LocalStore> target) override {
    Record("SetPropertyUpdateTarget");
    // Copied before the move below empties target.
    property_update_target = target;
    ForwardingLocalStore::SetPropertyUpdateTarget(std::move(target));
  }
  void ScheduleWork(const char* work_name, const TraceSite& location, std::function<void()> work) override {
    // The call is recorded, but the work is forwarded as it is; the reply mode does not apply to
    // it.
    Record("ScheduleWork");
    ForwardingLocalStore::ScheduleWork(work_name, location, std::move(work));
  }

  // This override and those after it share one pattern: Wrap is evaluated as an argument, so the
  // call is recorded on the calling thread before the real store starts on it. The name given to
  // Wrap is the key by which tests find the call.
  void GetAccountSettings(std::function<void(Status, const torvy::ds::UserPrefList&)> callback) override {
    ForwardingLocalStore::GetAccountSettings(Wrap("GetAccountSettings", std::move(callback)));
  }
  void SetAccountSettings(const torvy::ds::UserPrefList& settings, StatusCallback callback) override {
    ForwardingLocalStore::SetAccountSettings(settings, Wrap("SetAccountSettings", std::move(callback)));
  }
  void GetAccount(std::function<void(Status, const torvy::ds::Account&)> callback) override {
    ForwardingLocalStore::GetAccount(Wrap("GetAccount", std::move(callback)));
  }
  void SetAccount(const torvy::ds::Account& account, StatusCallback callback) override {
    ForwardingLocalStore::SetAccount(account, Wrap("SetAccount", std::move(callback)));
  }
  void GetAppList(std::function<void(Status, const torvy::ds::AppSettingsResponse&)> callback) override {
    ForwardingLocalStore::GetAppList(Wrap("GetAppList", std::move(callback)));
  }
  void SetAppList(const torvy::ds::AppSettingsResponse& app_list, StatusCallback callback) override {
    ForwardingLocalStore::SetAppList(app_list, Wrap("SetAppList", std::move(callback)));
  }
  void BeginTransaction(std::function<void(Status, int64_t)> callback) override {
    ForwardingLocalStore::BeginTransaction(Wrap("BeginTransaction", std::move(callback)));
  }
  void CommitTransaction(int64_t transaction_id, StatusCallback callback) override {
    ForwardingLocalStore::CommitTransaction(transaction_id, Wrap("CommitTransaction", std::move(callback)));
  }
  void RollbackTransaction(int64_t transaction_id, StatusCallback callback) override {
    ForwardingLocalStore::RollbackTransaction(transaction_id, Wrap("RollbackTransaction", std::move(callback)));
  }
  // The page callback carries no Status. Under kTwice the second answer is therefore a null page.
  void Query(int32_t page_size, torvy::ds::ItemQueryRequest* request, QueryPageCallback callback) override {
    ForwardingLocalStore::Query(page_size, request, Wrap("Query", std::move(callback)));
  }
  void QueryByIds(const torvy::ds::FindByIdsRequest& request, QueryResponseCallback callback) override {
    ForwardingLocalStore::QueryByIds(request, Wrap("QueryByIds", std::move(callback)));
  }
  void GetChildren(int64_t parent_stable_id, std::function<void(Status, ItemList)> callback) override {
    ForwardingLocalStore::GetChildren(parent_stable_id, Wrap("GetChildren", std::move(callback)));
  }
  void ListTeamTorvys(const torvy::ds::TeamTorvyQueryRequest& request, QueryResponseCallback callback) override {
    ForwardingLocalStore::ListTeamTorvys(request, Wrap("ListTeamTorvys", std::move(callback)));
  }
  void ListTeamTorvyIdsByMostRecentlyUsed(int32_t maximum_count, std::function<void(Status, std::vector<TeamTorvyRecencyEntry>)> callback) override {
    ForwardingLocalStore::ListTeamTorvyIdsByMostRecentlyUsed(maximum_count, Wrap("ListTeamTorvyIdsByMostRecentlyUsed", std::move(callback)));
  }
  void GetTeamTorvyCacheState(std::function<void(Status, int32_t)> callback) override {
    ForwardingLocalStore::GetTeamTorvyCacheState(Wrap("GetTeamTorvyCacheState", std::move(callback)));
  }
  void ResetTeamTorvys(const std::unordered_set<int64_t>& team_torvy_stable_ids, bool collect_deleted, const std::unordered_set<int64_t>& preserved_stable_ids, std::function<void(Status, OwnedItemList)> callback) override {
    ForwardingLocalStore::ResetTeamTorvys(team_torvy_stable_ids, collect_deleted, preserved_stable_ids, Wrap("ResetTeamTorvys", std::move(callback)));
  }
  void UpdateTeamTorvyProperties(const std::unordered_set<int64_t>& team_torvy_stable_ids, const std::vector<torvy::ds::LocalOnlyProperty>& properties, StatusCallback callback) override {
    ForwardingLocalStore::UpdateTeamTorvyProperties(team_torvy_stable_ids, properties, Wrap("UpdateTeamTorvyProperties", std::move(callback)));
  }
  void SetLargestChangeId(int64_t change_id, StatusCallback callback) override {
    ForwardingLocalStore::SetLargestChangeId(change_id, Wrap("SetLargestChangeId", std::move(callback)));
  }
  void GetLargestChangeId(std::function<void(Status, int64_t)> callback) override {
    ForwardingLocalStore::GetLargestChangeId(Wrap("GetLargestChangeId", std::move(callback)));
  }
  void IncrementLocalCounter(int64_t delta, std::function<void(Status, int64_t)> callback) override {
    ForwardingLocalStore::IncrementLocalCounter(delta, Wrap("IncrementLocalCounter", std::move(callback)));
  }
  void Reset(const ResetOptions& options, StatusCallback callback) override {
    ForwardingLocalStore::Reset(options, Wrap("Reset", std::move(callback)));
  }
  void ResetFence(StatusCallback callback) override {
    ForwardingLocalStore::ResetFence(Wrap("ResetFence", std::move(callback)));
  }
  void CreateIndexes(StatusCallback callback) override {
    ForwardingLocalStore::CreateIndexes(Wrap("CreateIndexes", std::move(callback)));
  }
  void DropIndexes(StatusCallback callback) override {
    ForwardingLocalStore::DropIndexes(Wrap("DropIndexes", std::move(callback)));
  }
  void StoreQuery(const torvy::ds::ItemQueryRequest& request, bool complete, int32_t size, StatusCallback callback) override {
    ForwardingLocalStore::StoreQuery(request, complete, size, Wrap("StoreQuery", std::move(callback)));
  }
  void SetRootId(const std::string& root_id, StatusCallback callback) override {
    ForwardingLocalStore::SetRootId(root_id, Wrap("SetRootId", std::move(callback)));
  }
  // ids and callback are separate objects, so it does not matter which of the two arguments is
  // evaluated first.
  void PersistPrefetchedCloudIds(std::vector<std::string> ids, StatusCallback callback) override {
    ForwardingLocalStore::PersistPrefetchedCloudIds(std::move(ids), Wrap("PersistPrefetchedCloudIds", std::move(callback)));
  }
  void PersistStableIdToItemIdMappings(StableIdToItemIdMap mappings, StatusCallback callback) override {
    ForwardingLocalStore::PersistStableIdToItemIdMappings(std::move(mappings), Wrap("PersistStableIdToItemIdMappings", std::move(callback)));
  }
  void MergeStableIdsIntoCloudChanges(CloudChangeBatch batch, std::function<void(Status, CloudChangeBatch)> callback) override {
    ForwardingLocalStore::MergeStableIdsIntoCloudChanges(std::move(batch), Wrap("MergeStableIdsIntoCloudChanges", std::move(callback)));
  }
  void MergeStableIds(std::vector<std::string> item_ids, std::function<void(Status, StableIdList)> callback) override {
    ForwardingLocalStore::MergeStableIds(std::move(item_ids), Wrap("MergeStableIds", std::move(callback)));
  }
  void SetCacheType(CachedCorpusType cache_type, StatusCallback callback) override {
    ForwardingLocalStore::SetCacheType(cache_type, Wrap("SetCacheType", std::move(callback)));
  }
  void LoadOperationQueue(std::function<void(Status, std::vector<Operation>)> callback) override {
    ForwardingLocalStore::LoadOperationQueue(Wrap("LoadOperationQueue", std::move(callback)));
  }
  void GetRootStableId(std::function<void(Status, int64_t)> callback) override {
    ForwardingLocalStore::GetRootStableId(Wrap("GetRootStableId", std::move(callback)));
  }
  void GetRootId(std::function<void(Status, const std::string&)> callback) override {
    ForwardingLocalStore::GetRootId(Wrap("GetRootId", std::move(callback)));
  }
  void TakePrefetchedCloudIds(uint32_t count, std::function<void(Status, std::vector<std::string>)> callback) override {
    ForwardingLocalStore::TakePrefetchedCloudIds(count, Wrap("TakePrefetchedCloudIds", std::move(callback)));
  }
  void GetMissingPinnedItemIds(std::function<void(Status, std::set<std::string>)> callback) override {
    ForwardingLocalStore::GetMissingPinnedItemIds(Wrap("GetMissingPinnedItemIds", std::move(callback)));
  }
  void TakePermanentlyDeletedItems(std::function<void(Status, OwnedItemList)> callback) override {
    ForwardingLocalStore::TakePermanentlyDeletedItems(Wrap("TakePermanentlyDeletedItems", std::move(callback)));
  }
  void MarkStableIdAsLocal(int64_t stable_id, bool is_local, StatusCallback callback) override {
    ForwardingLocalStore::MarkStableIdAsLocal(stable_id, is_local, Wrap("MarkStableIdAsLocal", std::move(callback)));
  }
  void GetCorpusLocalProperty(const std::string& key, std::function<void(Status, const torvy::ds::LocalOnlyProperty&)> callback) override {
    ForwardingLocalStore::GetCorpusLocalProperty(key, Wrap("GetCorpusLocalProperty", std::move(callback)));
  }
  void PersistCorpusLocalProperty(const torvy::ds::LocalOnlyProperty& property, StatusCallback callback) override {
    ForwardingLocalStore::PersistCorpusLocalProperty(property, Wrap("PersistCorpusLocalProperty", std::move(callback)));
  }
  void RunLocalFSQuery(const torvy::ds::TorvyFSQuery& query, std::function<void(Status, std::shared_ptr<ItemList>)> callback) override {
    ForwardingLocalStore::RunLocalFSQuery(query, Wrap("RunLocalFSQuery", std::move(callback)));
  }
  void GetLocalCorpusSize(std::function<void(Status, int64_t)> callback) override {
    ForwardingLocalStore::GetLocalCorpusSize(Wrap("GetLocalCorpusSize", std::move(callback)));
  }
  void GetItemIds(StableIdList stable_ids, std::function<void(Status, StableIdToItemIdMap)> callback) override {
    ForwardingLocalStore::GetItemIds(std::move(stable_ids), Wrap("GetItemIds", std::move(callback)));
  }
  void GetItemsByLocalPropertyKey(const std::string& key, std::function<void(Status, OwnedItemList)> callback) override {
    ForwardingLocalStore::GetItemsByLocalPropertyKey(key, Wrap("GetItemsByLocalPropertyKey", std::move(callback)));
  }

  // The last target this store was given, or empty if there was none. Being weak, it does not keep
  // the adapter alive. It is written without the log's mutex, so read it when no such call can be
  // running.
  std::weak_ptr<LocalStore> property_update_target;

 private:
  // Locks the log's mutex, so it must not be called with that mutex held.
  void Record(const std::string& name) {
    std::lock_guard<std::mutex> lock(log_->mutex);
    log_->calls.push_back({name, CurrentKernelThreadId(), store_number_});
  }

  // Builds the callback handed to the real store. The argument types are deduced from the
  // std::function, so a bare lambda would not match. The wrappers return nothing of the real
  // store's result to the recorder itself; they only decide when, where and how often the caller's
  // callback runs.
  template <typename... Args>
  std::function<void(Args...)> Wrap(const std::string& name, std::function<void(Args...)> callback, bool record = true) {
    Reply reply;
    { std::lock_guard<std::mutex> lock(log_->mutex); reply = log_->reply; }
    if (record) Record(name);  // after reading the mode: a test that saw the call may change it
    // An empty callback stays empty, so the real store can still see that there is none. Wrapped,
    // it would look callable and throw std::bad_function_call when run.
    if (!callback) return callback;
    // The kLater wrapper captures the log and not this, because the answer may come after this
    // store is destroyed.
    std::shared_ptr<Log> log = log_;
    switch (reply) {
      case Reply::kAtOnce:
        return callback;
      case Reply::kTwice:
        // The real answer goes first and may be moved from, so the second is built from fresh
        // default values: for (Status, int64_t) it is Status() and 0.
        return [callback](Args... args) {
          callback(std::forward<Args>(args)...);
          callback(std::decay_t<Args>()...);
        };
      case Reply::kNever:
        // The real store still does the work; its answer alone is dropped.
        return [](Args...) {};
      case Reply::kLater:
        return [callback, log](Args... args) {
          // References are decayed into owned copies, since what a const std::string& refers to
          // may be gone at release. The tuple sits behind a shared_ptr because std::function needs
          // a copyable callable and an argument may be a move-only unique_ptr.
          auto values = std::make_shared<std::tuple<std::decay_t<Args>...>>(std::forward<Args>(args)...);
          std::lock_guard<std::mutex> lock(log->mutex);
          log->later.push_back([callback, values] {
            // Forwarding by the original type moves by-value arguments out of the tuple and binds
            // reference arguments to the stored copy. Each entry is therefore good for one run.
            std::apply([&callback](std::decay_t<Args>&... stored) { callback(std::forward<Args>(stored)...); }, *values);
          });
        };
      case Reply::kFromForeignThread:
        return [callback](Args... args) {
          auto values = std::make_shared<std::tuple<std::decay_t<Args>...>>(std::forward<Args>(args)...);
          // The join lets callback be captured by reference and keeps the answer inside the
          // store's own reply. A callback waiting for a lock that the answering thread holds would
          // deadlock here.
          std::thread([&callback, values] {
            std::apply([&callback](std::decay_t<Args>&... stored) { callback(std::forward<Args>(stored)...); }, *values);
          }).join();
        };
    }
    // Reached only when reply holds none of the listed values; the callback then passes through as
    // for kAtOnce.
    return callback;
  }

  // Keeps the wrapped store alive, since the base was given only a raw pointer to it.
  const std::shared_ptr<LocalStore> owned_inner_;
  const std::shared_ptr<Log> log_;
  int store_number_ = 0;
};
// clang-format on

}  // namespace testing
}  // namespace vasko

#endif  // FILESYNC_JNI_TESTING_RECORDING_STORE_H_
