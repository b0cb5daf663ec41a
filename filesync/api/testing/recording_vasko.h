// RecordingVasko: a Vasko for the threaded adapter's tests. Every operation records
// "<operation> on <thread>" (plus what it was given, where that matters) and answers at
// once, inside the call, with a value that tells the operations apart. Observers are
// kept under its own handles, from 0, and Notify* calls them (on the calling thread).
// Shutdown and destruction are recorded too.
//
// Called on "vasko_thread" by the adapter; the log may be read from any thread.
#ifndef FILESYNC_API_TESTING_RECORDING_VASKO_H_
#define FILESYNC_API_TESTING_RECORDING_VASKO_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "filesync/api/testing/client_looper.h"
#include "filesync/api/vasko.h"
#include "filesync/store/client/common/query_page.h"

namespace vasko {
namespace api_testing {

// Stands in for the client API with canned answers and writes the logged calls into a shared list
// of lines. A test makes the EventList, hands it to RecordingVasko and keeps its own reference, so
// a line such as "destroyed" can still be read after the object has gone. A call first goes
// through Log, which adds the name of the thread it runs on, and then runs its callback before it
// returns; paged queries are answered with a OnePage. Observers stay in two maps until
// unregistered and are reached through the Notify methods, which PollForChanges also calls. Only
// the list is locked.
class EventList {
 public:
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
  }
  // Returns a copy made under the lock, so the caller can walk it while other threads go on adding
  // lines.
  std::vector<std::string> Get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_.size();
  }
  // Compares the whole line, thread suffix included: "Flush on vasko_thread" can be found, but
  // "Flush" alone does not match it.
  bool Has(const std::string& line) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& seen : lines_) {
      if (seen == line) return true;
    }
    return false;
  }

 private:
  // Mutable so that the const readers can lock it too.
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The fixed page RecordingVasko's QueryPaged answers with.
class OnePage : public QueryPage {
 public:
  // The single item carries only an id; the other fields of the response keep their defaults.
  explicit OnePage(std::string id) {
    response_ = std::make_unique<torvy::ds::ItemQueryResponse>();
    response_->add_item()->set_id(std::move(id));
  }
  // Drops the callback without running it, so a caller that waits for a second page gets no
  // answer.
  void GetNextQueryPage(PageCallback) override {}
  const torvy::ds::ItemQueryResponse* QueryResponse() const override { return response_.get(); }
  // Gives the response away; after that QueryResponse returns null, and so does a second release.
  std::unique_ptr<torvy::ds::ItemQueryResponse> ReleaseResponsePtr() override {
    return std::move(response_);
  }
  void SetPageSize(int32_t) override {}
  void SetFields(const std::vector<int32_t>&) override {}
  QuerySource GetQuerySource() const override { return QuerySource::LOCAL; }
  void Cleanup() override {}

 private:
  std::unique_ptr<torvy::ds::ItemQueryResponse> response_;
};

// Operations that share a callback type often differ in their value, so a mixed-up call shows in
// the result: through StableIdCallback, GetRootStableId gives 1 and GetLocalCorpusSize gives 4096.
class RecordingVasko : public Vasko {
 public:
  // The initializer list sets events_ because Log, called in the body, already needs it.
  explicit RecordingVasko(std::shared_ptr<EventList> events) : events_(std::move(events)) {
    Log("made");
  }
  // The body runs before the members are destroyed, so events_ still holds the list for this last
  // line, which names the thread that dropped the object.
  ~RecordingVasko() override { Log("destroyed"); }

  // Only field_1 of the options is recorded and nothing is kept; GetInitializeOptions returns the
  // default-constructed options_.
  void Initialize(const options::InitializeOptions& options, InitializeCallback callback) override {
    Log("Initialize field_1=" + std::to_string(options.field_1()));
    callback(Status::SUCCESS);
  }
  const options::InitializeOptions& GetInitializeOptions() override { return options_; }
  void Shutdown() override { Log("Shutdown"); }
  // Stays false after Shutdown, which only logs.
  bool HasShutdown() override { return false; }

  void ResetCache(ResetCacheCallback callback) override {
    Log("ResetCache");
    callback(Status::SUCCESS, "reset");
  }
  void GetAccount(GetAccountCallback callback) override {
    Log("GetAccount");
    callback(Status::SUCCESS, torvy::ds::Account());
  }
  void GetAppList(GetAppListCallback callback) override {
    Log("GetAppList");
    callback(torvy::ds::AppSettingsResponse());
  }
  void GetAppliedCategories(const torvy::ds::AppliedCategoriesRequest&,
                            AppliedCategoryQueryCallback callback) override {
    Log("GetAppliedCategories");
    callback(torvy::ds::AppliedCategoriesResponse());
  }
  void GetAccountSettings(GetAccountSettingsCallback callback) override {
    Log("GetAccountSettings");
    callback(Status::SUCCESS, torvy::ds::UserPrefList());
  }
  // The item id "a" is logged as "QueryPaged a" and answered with a page whose item is "first a",
  // so the result shows which query it belongs to.
  void QueryPaged(const torvy::ds::ItemQueryRequest& query, const torvy::ds::QueryOptions&,
                  QueryPageCallback callback) override {
    Log("QueryPaged " + query.item_id());
    callback(std::make_shared<OnePage>("first " + query.item_id()));
  }
  // This overload echoes the item id in one item, while the one with options answers with an empty
  // response and logs "QueryAll+options", so both the log and the answer tell which was called.
  void QueryAll(const torvy::ds::ItemQueryRequest& query, ItemQueryCallback callback) override {
    Log("QueryAll " + query.item_id());
    torvy::ds::ItemQueryResponse response;
    response.add_item()->set_id(query.item_id());
    callback(response);
  }
  void QueryAll(const torvy::ds::ItemQueryRequest& query, const torvy::ds::QueryOptions&,
                ItemQueryCallback callback) override {
    Log("QueryAll+options " + query.item_id());
    callback(torvy::ds::ItemQueryResponse());
  }
  void QueryByIds(const torvy::ds::FindByIdsRequest&, OwnedItemQueryCallback callback) override {
    Log("QueryByIds");
    callback(std::make_unique<torvy::ds::ItemQueryResponse>());
  }
  void ListTeamTorvys(const torvy::ds::TeamTorvyQueryRequest&,
                      OwnedItemQueryCallback callback) override {
    Log("ListTeamTorvys");
    callback(std::make_unique<torvy::ds::ItemQueryResponse>());
  }
  void ListWorkspaces(const torvy::ds::WorkspaceQueryRequest&,
                      WorkspaceQueryCallback callback) override {
    Log("ListWorkspaces");
    callback(std::make_unique<torvy::ds::WorkspaceQueryResponse>());
  }
  void ListWorkspacesByIds(const torvy::ds::WorkspaceFindByIdsRequest&,
                           WorkspaceFindByIdsCallback callback) override {
    Log("ListWorkspacesByIds");
    callback(std::make_unique<torvy::ds::WorkspaceFindByIdsResponse>());
  }
  void GetRootStableId(StableIdCallback callback) override {
    Log("GetRootStableId");
    callback(Status::SUCCESS, 1);
  }
  void GetRootId(RootIdCallback callback) override {
    Log("GetRootId");
    callback("root-id");
  }
  // Answers with the length of the id, so "item-7" gives 6. This does not undo GetItemId, which
  // turns 7 into "item-7".
  void GetStableId(const std::string& item_id, StableIdCallback callback) override {
    Log("GetStableId " + item_id);
    callback(Status::SUCCESS, static_cast<int64_t>(item_id.size()));
  }
  void GetItemId(int64_t stable_id, ItemIdCallback callback) override {
    Log("GetItemId " + std::to_string(stable_id));
    callback(Status::SUCCESS, "item-" + std::to_string(stable_id));
  }
  void GetLocalCorpusSize(StableIdCallback callback) override {
    Log("GetLocalCorpusSize");
    callback(Status::SUCCESS, 4096);
  }
  void ListRevisions(const torvy::ds::ListRevisionsRequest&,
                     ListRevisionsCallback callback) override {
    Log("ListRevisions");
    callback(torvy::ds::ListRevisionsResponse());
  }
  // The callback is stored under the current number before the counter moves on.
  // RegisterActivityObserver uses the same counter: if a change observer registers first it gets
  // 0, and an activity observer after it gets 1.
  int64_t RegisterChangeNotifyObserver(ListChangesCallback callback) override {
    Log("RegisterChangeNotifyObserver");
    change_observers_[next_handle_] = std::move(callback);
    return next_handle_++;
  }
  // A handle that is not in this map, such as one of an activity observer, is logged and the erase
  // does nothing.
  void UnregisterChangeNotifyObserver(int64_t handle) override {
    Log("UnregisterChangeNotifyObserver " + std::to_string(handle));
    change_observers_.erase(handle);
  }
  // Notifies every observer of both kinds first (change marker: the poll's number).
  void PollForChanges(PollForChangesCallback callback) override {
    Log("PollForChanges");
    // Incremented before use, so the first poll sends marker 1 and the second 2. The observers
    // finish before the poll's own callback runs.
    NotifyChanges(++polls_);
    NotifyActivity();
    callback(Status::SUCCESS, PollForChangesResult());
  }
  // Unlike PollForChanges, this notifies no observers and leaves polls_ as it is.
  void PollForChangesWithOptions(const torvy::ds::PollForChangesOptions&,
                                 PollForChangesCallback callback) override {
    Log("PollForChangesWithOptions");
    callback(Status::SUCCESS, PollForChangesResult());
  }
// Defines an override that ignores its request, logs the operation's name through #Op and answers
// with a default-constructed response. Update called on "vasko_thread" logs "Update on
// vasko_thread". Op has to be the method's exact name in Vasko, since override makes the compiler
// reject one that matches nothing.
#define RECORDING_VASKO_MUTATION(Op, Request, Callback, Response) \
  void Op(const torvy::ds::Request&, Callback callback) override { \
    Log(#Op);                                                       \
    callback(torvy::ds::Response());                                \
  }
  RECORDING_VASKO_MUTATION(Update, UpdateItemRequest, MutateItemCallback, MutateItemResponse)
  RECORDING_VASKO_MUTATION(UpdateTeamTorvy, UpdateTeamTorvyRequest, MutateItemCallback,
                           MutateItemResponse)
  RECORDING_VASKO_MUTATION(UpdateWorkspace, UpdateWorkspaceRequest, MutateWorkspaceCallback,
                           MutateWorkspaceResponse)
  RECORDING_VASKO_MUTATION(Create, CreateItemRequest, MutateItemCallback, MutateItemResponse)
  RECORDING_VASKO_MUTATION(CreateTeamTorvy, CreateTeamTorvyRequest, MutateItemCallback,
                           MutateItemResponse)
  RECORDING_VASKO_MUTATION(CreateWorkspace, CreateWorkspaceRequest, MutateWorkspaceCallback,
                           MutateWorkspaceResponse)
  RECORDING_VASKO_MUTATION(DeleteTeamTorvy, DeleteTeamTorvyRequest, MutateItemCallback,
                           MutateItemResponse)
  RECORDING_VASKO_MUTATION(DeleteWorkspace, DeleteWorkspaceRequest, MutateWorkspaceCallback,
                           MutateWorkspaceResponse)
  RECORDING_VASKO_MUTATION(Copy, CopyItemRequest, MutateItemCallback, MutateItemResponse)
  RECORDING_VASKO_MUTATION(Remove, RemoveItemRequest, MutateItemCallback, MutateItemResponse)
  RECORDING_VASKO_MUTATION(Delete, DeleteItemRequest, MutateItemCallback, MutateItemResponse)
  RECORDING_VASKO_MUTATION(EmptyTrash, EmptyTrashRequest, MutateItemCallback, MutateItemResponse)
#undef RECORDING_VASKO_MUTATION
  void MigrateItems(std::vector<std::unique_ptr<torvy::ds::Item>> items,
                    StatusCallback callback) override {
    // The count is logged before the move, which takes the elements out of items. migrated_ then
    // owns them, and the items of an earlier call are destroyed.
    Log("MigrateItems " + std::to_string(items.size()));
    migrated_ = std::move(items);
    callback(Status::SUCCESS);
  }
  void Open(int64_t stable_id, OpenCallback callback) override {
    Log("Open " + std::to_string(stable_id));
    // Success comes with a null second argument. The content operations below ignore the handle
    // they are given, so they answer all the same.
    callback(Status::SUCCESS, nullptr);
  }
  void GetThumbnail(int64_t, ContentCallback callback) override {
    Log("GetThumbnail");
    // The length 3 leaves out the literal's closing zero byte.
    callback(Status::SUCCESS, ByteBuffer("png", 3));
  }
  void Precache(int64_t, StatusCallback callback) override {
    Log("Precache");
    callback(Status::SUCCESS);
  }
  // Offset 10 and length 4 are logged as "Read 10+4". The answer is the same four bytes whatever
  // range was asked for.
  void Read(ContentHandle, int64_t offset, int64_t length, ContentCallback callback) override {
    Log("Read " + std::to_string(offset) + "+" + std::to_string(length));
    callback(Status::SUCCESS, ByteBuffer("data", 4));
  }
  void PrefetchForRead(ContentHandle, int64_t, int64_t, StatusCallback callback) override {
    Log("PrefetchForRead");
    callback(Status::SUCCESS);
  }
  void Write(ContentHandle, int64_t offset, ByteBuffer data, StatusCallback callback) override {
    Log("Write " + std::to_string(offset) + "+" + std::to_string(data.size()));
    // Keeps the address and not the bytes, which is enough to compare with the address the caller
    // had. The parameter ends with this call, so do not read through the pointer later.
    written_data_ = data.data();
    callback(Status::SUCCESS);
  }
  void Truncate(ContentHandle, int64_t, StatusCallback callback) override {
    Log("Truncate");
    callback(Status::SUCCESS);
  }
  void Flush(ContentHandle, StatusCallback callback) override {
    Log("Flush");
    callback(Status::SUCCESS);
  }
  void Close(ContentHandle, StatusCallback callback) override {
    Log("Close");
    callback(Status::SUCCESS);
  }
  void GetState(GetStateCallback callback) override {
    Log("GetState");
    callback(Status::SUCCESS, SyncEngineActivityState());
  }
  int64_t RegisterActivityObserver(ActivityChangeCallback callback) override {
    Log("RegisterActivityObserver");
    activity_observers_[next_handle_] = std::move(callback);
    return next_handle_++;
  }
  void UnregisterActivityObserver(int64_t handle) override {
    Log("UnregisterActivityObserver " + std::to_string(handle));
    activity_observers_.erase(handle);
  }
  int64_t GetContentSize(ContentHandle) override {
    Log("GetContentSize");
    return 7;
  }
  void RunLocalFSQuery(const torvy::ds::TorvyFSQuery&, LocalFSQueryCallback callback) override {
    Log("RunLocalFSQuery");
    callback(Status::SUCCESS, {});
  }

  // Calls every change observer with `marker` as the largest change id.
  void NotifyChanges(int64_t marker) {
    torvy::ds::ListChangesResponse response;
    response.set_largest_change_id(marker);
    // The map is walked from the lowest handle up, which is the order of registration.
    for (auto& [handle, observer] : change_observers_) observer(response);
  }
  // Each observer gets a default-constructed notification, so it learns that it was called but no
  // details.
  void NotifyActivity() {
    for (auto& [handle, observer] : activity_observers_) observer(SyncEngineActivityNotification());
  }

  // These two are outside the list's lock, so a test on another thread should read them only after
  // the call that sets them has finished.
  std::vector<std::unique_ptr<torvy::ds::Item>> migrated_;
  const uint8_t* written_data_ = nullptr;

 private:
  // The thread name is taken on the calling thread during the call, so the line tells where the
  // operation ran and not where the log is read.
  void Log(const std::string& line) { events_->Add(line + " on " + CurrentThreadName()); }

  std::shared_ptr<EventList> events_;
  options::InitializeOptions options_;
  int64_t next_handle_ = 0;
  // Counts PollForChanges calls only; the new count is the marker sent to the change observers.
  int64_t polls_ = 0;
  std::map<int64_t, ListChangesCallback> change_observers_;
  std::map<int64_t, ActivityChangeCallback> activity_observers_;
};

}  // namespace api_testing
}  // namespace vasko

#endif  // FILESYNC_API_TESTING_RECORDING_VASKO_H_
