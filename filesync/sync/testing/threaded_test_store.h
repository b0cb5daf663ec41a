// Test decorators of the local store for the sync engine's tests.
//
// ThreadedTestStore stands where the threaded store adapter stands at run time: work given
// to ScheduleWork and the callback operations the sync engine uses run on a "store thread"
// executor, and their callbacks are posted back to the engine executor. It counts
// synchronous calls made outside the store thread, and callbacks run on it.
//
// CountingLocalStore counts calls by kind and neighbour queries by stable id, and can be
// told to fail chosen operations. Both are thread-safe.
#ifndef FILESYNC_SYNC_TESTING_THREADED_TEST_STORE_H_
#define FILESYNC_SYNC_TESTING_THREADED_TEST_STORE_H_

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "filesync/base/client/base/executor.h"
#include "filesync/sync/testing/forwarding_local_store.h"

namespace vasko {
namespace testing {

// Two decorators wrap a LocalStore, each overriding the operations it watches and leaving the rest
// to ForwardingLocalStore. The first sends callback operations through two executors: the request
// is posted to the store executor, the inner store is called there, and its answer is posted to
// the engine executor. Synchronous calls stay on the caller's thread and are checked against a
// thread-local flag. In the second, neighbour queries are tallied by id, while the other overrides
// ask one bookkeeping function, under one mutex, whether the call is to fail. Failures have to be
// planned before the calls they should hit.
class ThreadedTestStore : public ForwardingLocalStore {
 public:
  // Both executors are borrowed, and posted tasks capture this object, so the executors, the inner
  // store and the decorator itself must outlive any task still queued.
  ThreadedTestStore(LocalStore* inner, Executor* store_thread, Executor* engine)
      : ForwardingLocalStore(inner), store_thread_(store_thread), engine_(engine) {}

  // True while a task posted by OnStore runs on the calling thread. The flag marks the running
  // task rather than one particular thread, so the answer stays right when the test's own thread
  // runs both executors.
  static bool OnStoreThread() { return on_store_thread_; }
  int off_thread_calls() const { return off_thread_calls_.load(); }
  int scheduled_work() const { return scheduled_work_.load(); }

  // Nothing is posted back here, unlike in the callback operations. The work is handed on from
  // inside the store task, so an inner store that runs it at once runs it with the flag set, and
  // its synchronous calls pass Check. The count goes up at the request, before the work has run.
  void ScheduleWork(const char* name, const TraceSite& location,
                    std::function<void()> work) override {
    ++scheduled_work_;
    OnStore([this, name, &location, work] { inner_->ScheduleWork(name, location, work); });
  }
  // The round trip takes two posts: the inner call runs in a store task, and Back wraps the
  // callback so that the engine executor delivers the status and the id. With manual executors, a
  // test has to run the store's and then the engine's to see an answer.
  void BeginTransaction(std::function<void(Status, int64_t)> callback) override {
    OnStore([this, callback] { inner_->BeginTransaction(Back(callback)); });
  }
  void CommitTransaction(int64_t id, StatusCallback callback) override {
    OnStore([this, id, callback] { inner_->CommitTransaction(id, Back(callback)); });
  }
  void RollbackTransaction(int64_t id, StatusCallback callback) override {
    OnStore([this, id, callback] { inner_->RollbackTransaction(id, Back(callback)); });
  }
  void GetChildren(int64_t parent, std::function<void(Status, ItemList)> callback) override {
    OnStore([this, parent, callback] { inner_->GetChildren(parent, Back(callback)); });
  }
  void LoadOperationQueue(std::function<void(Status, std::vector<Operation>)> callback) override {
    OnStore([this, callback] { inner_->LoadOperationQueue(Back(callback)); });
  }
  // The options are copied into the task, because the caller's reference may be gone by the time
  // the store executor runs it.
  void Reset(const ResetOptions& options, StatusCallback callback) override {
    OnStore([this, options, callback] { inner_->Reset(options, Back(callback)); });
  }

  // This and the synchronous calls below are not moved to the store executor, since the caller
  // needs the return value. A call made off the store thread is counted and still answered, so a
  // mistake shows in off_thread_calls() and not as a failed call.
  Status GetItem(const std::string& id, torvy::ds::Item* item) override {
    Check();
    return inner_->GetItem(id, item);
  }
  Status GetItemByStableId(int64_t id, torvy::ds::Item* item) override {
    Check();
    return inner_->GetItemByStableId(id, item);
  }
  Status PersistItem(torvy::ds::Item* item, PersistItemOptions options) override {
    Check();
    return inner_->PersistItem(item, options);
  }
  Status GetChildStableIds(int64_t id, StableIdList* out) override {
    Check();
    return inner_->GetChildStableIds(id, out);
  }
  Status GetParentStableIds(int64_t id, StableIdList* out) override {
    Check();
    return inner_->GetParentStableIds(id, out);
  }
  Status GetFolderParentMap(FolderParentMap* map) override {
    Check();
    return inner_->GetFolderParentMap(map);
  }

 private:
  // The flag is cleared after the task because the same thread may run engine work next, which has
  // to count as off-thread. Post must queue and not run the task inline: a nested task would clear
  // the flag for the rest of the outer one.
  void OnStore(std::function<void()> task) {
    store_thread_->Post(0, [task] {
      on_store_thread_ = true;
      task();
      on_store_thread_ = false;
    });
  }
  // A callback that hands its (copied) results to the engine executor.
  template <typename... Args>
  std::function<void(Args...)> Back(std::function<void(Args...)> callback) {
    // Copying the executor pointer keeps the returned callback independent of this object.
    Executor* engine = engine_;
    return [engine, callback](Args... args) {
      // std::function needs a copyable target, so the results sit behind a shared_ptr, which can
      // be copied even when they cannot. They are moved into the callback, so the posted task is
      // good for one run.
      auto results = std::make_shared<std::tuple<std::decay_t<Args>...>>(std::move(args)...);
      engine->Post(0, [callback, results] { std::apply(callback, std::move(*results)); });
    };
  }
  void Check() {
    if (!on_store_thread_) ++off_thread_calls_;
  }

  static thread_local bool on_store_thread_;
  Executor* const store_thread_;
  Executor* const engine_;
  std::atomic<int> off_thread_calls_{0};
  std::atomic<int> scheduled_work_{0};
};

// A static member that is not const needs a definition outside the class, and inline lets several
// sources include this header without a duplicate. Each thread starts with its own false.
inline thread_local bool ThreadedTestStore::on_store_thread_ = false;

// The overrides that can fail share one pattern: Fail counts the call, a planned failure is
// answered at once on the caller's thread, and any other call is forwarded. Fail has released the
// mutex by then, so a callback may call this store again without a deadlock.
class CountingLocalStore : public ForwardingLocalStore {
 public:
  using ForwardingLocalStore::ForwardingLocalStore;

  // Calls of an operation counted by name ("CommitTransaction", "PersistItem", ...).
  int calls(const std::string& name) const {
    // A name that was never counted gives 0, and so does a neighbour query such as
    // GetParentStableIds, which is tallied by stable id instead. Calls that were made to fail are
    // included.
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = calls_.find(name);
    return found == calls_.end() ? 0 : found->second;
  }
  int parent_queries(int64_t id) const { return Count(parent_queries_, id); }
  int child_queries(int64_t id) const { return Count(child_queries_, id); }
  // The next `count` calls of operation `name` answer `status` without reaching the store.
  void FailNext(const std::string& name, Status status, int count = 1) {
    // A new plan replaces the one for the same name and does not add to it. With a count of 2 the
    // next two calls fail and the third is forwarded. Commit and rollback can be failed this way,
    // though FailNthCall passes over them.
    std::lock_guard<std::mutex> lock(mutex_);
    failures_[name] = {status, count};
  }
  // The `nth` (1-based) call from now on of any operation that can be made to fail, other
  // than the transaction's commit and rollback, answers `status`; 0 fails none. With
  // `lasting`, that call and every such call after it fail, as a store that broke would.
  void FailNthCall(int nth, Status status, bool lasting = false) {
    // Setting a plan restarts the count. With nth 3, two failable calls pass and the third fails;
    // with lasting, the fourth and later ones fail too. The count is raised before it is compared,
    // so it is at least 1 and a plan of 0 never matches.
    std::lock_guard<std::mutex> lock(mutex_);
    nth_failure_ = nth;
    nth_status_ = status;
    nth_lasting_ = lasting;
    failable_calls_ = 0;
  }
  // Calls counted towards FailNthCall since it was last set.
  int failable_calls() const {
    // After FailNthCall(0, ...) this measures how many failure points a run has, and so how far a
    // loop over nth would have to go.
    std::lock_guard<std::mutex> lock(mutex_);
    return failable_calls_;
  }

  void BeginTransaction(std::function<void(Status, int64_t)> callback) override {
    Status failure;
    // A failed begin answers with transaction id 0. Fail leaves the status unset when it returns
    // false, so it may be read in the failing branch alone, here and in the overrides below.
    if (Fail("BeginTransaction", &failure)) return callback(failure, 0);
    inner_->BeginTransaction(std::move(callback));
  }
  void CommitTransaction(int64_t id, StatusCallback callback) override {
    Status failure;
    if (Fail("CommitTransaction", &failure)) return callback(failure);
    inner_->CommitTransaction(id, std::move(callback));
  }
  void RollbackTransaction(int64_t id, StatusCallback callback) override {
    Status failure;
    if (Fail("RollbackTransaction", &failure)) return callback(failure);
    inner_->RollbackTransaction(id, std::move(callback));
  }
  void Reset(const ResetOptions& options, StatusCallback callback) override {
    Status failure;
    if (Fail("Reset", &failure)) return callback(failure);
    inner_->Reset(options, std::move(callback));
  }
  Status GetParentStableIds(int64_t id, StableIdList* out) override {
    // Neighbour queries do not pass through Fail: they cannot be made to fail and do not move
    // failable_calls().
    Bump(&parent_queries_, id);
    return inner_->GetParentStableIds(id, out);
  }
  Status GetChildStableIds(int64_t id, StableIdList* out) override {
    Bump(&child_queries_, id);
    return inner_->GetChildStableIds(id, out);
  }
  Status GetFolderParentMap(FolderParentMap* map) override {
    Status failure;
    // The stray key -1 makes the map visibly wrong for a caller that goes on using it after the
    // failure.
    if (Fail("GetFolderParentMap", &failure)) {
      (*map)[-1] = {};  // what a read cut short leaves behind
      return failure;
    }
    return inner_->GetFolderParentMap(map);
  }
  Status GetAllLocalTitlesByParent(LocalTitlesByParent* titles) override {
    // The null status means count only: neither FailNext nor FailNthCall affects this name.
    Fail("GetAllLocalTitlesByParent", nullptr);
    return inner_->GetAllLocalTitlesByParent(titles);
  }
  Status CheckLocalFileNameExists(int64_t id, const std::string& title,
                                  const StableIdList& parents, bool* exists) override {
    Fail("CheckLocalFileNameExists", nullptr);
    return inner_->CheckLocalFileNameExists(id, title, parents, exists);
  }
  void IncrementLocalCounter(int64_t delta, std::function<void(Status, int64_t)> callback) override {
    Status failure;
    if (Fail("IncrementLocalCounter", &failure)) return callback(failure, 0);
    inner_->IncrementLocalCounter(delta, std::move(callback));
  }
  void MarkStableIdAsLocal(int64_t stable_id, bool is_local, StatusCallback callback) override {
    Status failure;
    if (Fail("MarkStableIdAsLocal", &failure)) return callback(failure);
    inner_->MarkStableIdAsLocal(stable_id, is_local, std::move(callback));
  }
  void LoadOperationQueue(std::function<void(Status, std::vector<Operation>)> callback) override {
    Status failure;
    if (Fail("LoadOperationQueue", &failure)) return callback(failure, {});
    inner_->LoadOperationQueue(std::move(callback));
  }
  Status GetItem(const std::string& item_id, torvy::ds::Item* item) override {
    Status failure;
    if (Fail("GetItem", &failure)) return failure;
    return inner_->GetItem(item_id, item);
  }
  Status PersistOperation(const Operation& operation) override {
    Status failure;
    if (Fail("PersistOperation", &failure)) return failure;
    return inner_->PersistOperation(operation);
  }
  Status DeleteOperation(int64_t id) override {
    Status failure;
    if (Fail("DeleteOperation", &failure)) return failure;
    return inner_->DeleteOperation(id);
  }
  Status PersistItem(torvy::ds::Item* item, PersistItemOptions options) override {
    Status failure;
    if (Fail("PersistItem", &failure)) return failure;
    return inner_->PersistItem(item, options);
  }
  // Answers as the store would, without the ids of `unanswered_stable_ids`.
  void GetItemIds(StableIdList stable_ids,
                  std::function<void(Status, StableIdToItemIdMap)> callback) override {
    Status failure;
    if (Fail("GetItemIds", &failure)) return callback(failure, {});
    // Unanswered ids are taken out of the request, not out of the reply. With 5 and 6 asked and 6
    // unanswered, the inner store gets just 5; if none is left, it still gets the empty list.
    StableIdList asked;
    for (int64_t id : stable_ids) {
      if (unanswered_stable_ids.count(id) == 0) asked.push_back(id);
    }
    inner_->GetItemIds(std::move(asked), std::move(callback));
  }

  void MergeStableIds(std::vector<std::string> item_ids,
                      std::function<void(Status, StableIdList)> callback) override {
    Status failure;
    if (Fail("MergeStableIds", &failure)) return callback(failure, {});
    inner_->MergeStableIds(std::move(item_ids), std::move(callback));
  }
  Status GetItemByStableId(int64_t id, torvy::ds::Item* item) override {
    Status failure;
    if (Fail("GetItemByStableId", &failure)) return failure;
    return inner_->GetItemByStableId(id, item);
  }
  // Records each stored query; can be made to fail.
  void StoreQuery(const torvy::ds::ItemQueryRequest& request, bool complete, int32_t size,
                  StatusCallback callback) override {
    Status failure;
    if (Fail("StoreQuery", &failure)) return callback(failure);
    {
      // A query that was made to fail is not recorded. The block ends the lock before forwarding,
      // because the inner store may answer at once and the callback may come back to this object.
      std::lock_guard<std::mutex> lock(mutex_);
      stored_queries_.push_back(request);
    }
    inner_->StoreQuery(request, complete, size, std::move(callback));
  }
  void DropIndexes(StatusCallback callback) override {
    Status failure;
    if (Fail("DropIndexes", &failure)) return callback(failure);
    inner_->DropIndexes(std::move(callback));
  }
  void CreateIndexes(StatusCallback callback) override {
    Status failure;
    if (Fail("CreateIndexes", &failure)) return callback(failure);
    inner_->CreateIndexes(std::move(callback));
  }
  void GetLargestChangeId(std::function<void(Status, int64_t)> callback) override {
    Status failure;
    if (Fail("GetLargestChangeId", &failure)) return callback(failure, 0);
    inner_->GetLargestChangeId(std::move(callback));
  }
  void SetLargestChangeId(int64_t change_id, StatusCallback callback) override {
    Status failure;
    // The callback may be empty here, while the other failure branches call theirs untested. The
    // void() gives both sides of the conditional the same type.
    if (Fail("SetLargestChangeId", &failure)) return callback ? callback(failure) : void();
    inner_->SetLargestChangeId(change_id, std::move(callback));
  }
  void SetCacheType(CachedCorpusType cache_type, StatusCallback callback) override {
    Status failure;
    if (Fail("SetCacheType", &failure)) return callback(failure);
    inner_->SetCacheType(cache_type, std::move(callback));
  }
  void MergeStableIdsIntoCloudChanges(
      CloudChangeBatch batch, std::function<void(Status, CloudChangeBatch)> callback) override {
    Status failure;
    if (Fail("MergeStableIdsIntoCloudChanges", &failure)) return callback(failure, {});
    inner_->MergeStableIdsIntoCloudChanges(std::move(batch), std::move(callback));
  }
  std::vector<torvy::ds::ItemQueryRequest> stored_queries() const {
    // The copy is made under the lock, so the caller can walk it while other threads store more
    // queries.
    std::lock_guard<std::mutex> lock(mutex_);
    return stored_queries_;
  }

  // GetItemIds reads this set without the mutex, so fill it before calls start on another thread.
  std::set<int64_t> unanswered_stable_ids;

 private:
  // Counts the call; true (with the status) when it is to fail. `failure` may be null for
  // operations that are only counted.
  bool Fail(const std::string& name, Status* failure) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++calls_[name];
    // The numbered plan is checked before the named one. When it fires, the function returns
    // without using up a FailNext plan for the same name.
    if (failure != nullptr && name != "CommitTransaction" && name != "RollbackTransaction") {
      ++failable_calls_;
      if (failable_calls_ == nth_failure_ ||
          (nth_lasting_ && nth_failure_ > 0 && failable_calls_ > nth_failure_)) {
        *failure = nth_status_;
        return true;
      }
    }
    // A plan that is used up stays in the map with 0 calls left and counts as none.
    auto planned = failures_.find(name);
    if (failure == nullptr || planned == failures_.end() || planned->second.second <= 0) {
      return false;
    }
    --planned->second.second;
    *failure = planned->second.first;
    return true;
  }
  void Bump(std::map<int64_t, int>* counts, int64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++(*counts)[id];
  }
  int Count(const std::map<int64_t, int>& counts, int64_t id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = counts.find(id);
    return found == counts.end() ? 0 : found->second;
  }

  // Mutable so that the const readers can lock it. It is not recursive, so it must not be held
  // while the inner store or a callback runs.
  mutable std::mutex mutex_;
  std::map<std::string, int> calls_;
  // The status to answer and the number of calls still to fail, by operation name.
  std::map<std::string, std::pair<Status, int>> failures_;
  int nth_failure_ = 0;
  Status nth_status_ = Status::SUCCESS;
  bool nth_lasting_ = false;
  int failable_calls_ = 0;
  std::map<int64_t, int> parent_queries_;
  std::map<int64_t, int> child_queries_;
  std::vector<torvy::ds::ItemQueryRequest> stored_queries_;
};

}  // namespace testing
}  // namespace vasko

#endif  // FILESYNC_SYNC_TESTING_THREADED_TEST_STORE_H_
