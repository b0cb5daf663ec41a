// Test doubles of the client API for code built on top of it (the live list):
//   NullVasko       every operation does nothing and answers nothing;
//   ScriptedVasko   records the queries, fetches, root-id requests and observers a client
//                   makes and lets the test answer each one when it chooses (inline, on
//                   the test's thread);
//   ScriptedQueryPage  a QueryPage whose responses the test scripts.
// Single-threaded: the test drives every answer.
#ifndef FILESYNC_API_TESTING_SCRIPTED_VASKO_H_
#define FILESYNC_API_TESTING_SCRIPTED_VASKO_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "filesync/api/vasko.h"
#include "filesync/store/client/common/query_page.h"

namespace vasko {

// Lets a test play the service behind a client: the calls that matter are stored, and the test
// decides when each is answered. NullVasko gives the whole interface empty bodies, so
// ScriptedVasko overrides only what it records or controls. A QueryPaged call lands in a list;
// AnswerPaged wraps a response in a ScriptedQueryPage and runs the stored callback, and later
// pages go through that page's own queue. Changes reach the client through Notify. Answers run
// inside the test's call, so the client may make new calls before that call returns.
class NullVasko : public Vasko {
 public:
  void Initialize(const options::InitializeOptions&, InitializeCallback) override {}
  // The method returns a reference, so it needs an object that outlives the call, which protobuf's
  // shared default instance does.
  const options::InitializeOptions& GetInitializeOptions() override { return options::InitializeOptions::default_instance(); }
  void Shutdown() override {}
  bool HasShutdown() override { return false; }
  void ResetCache(ResetCacheCallback) override {}
  void GetAccount(GetAccountCallback) override {}
  void GetAppList(GetAppListCallback) override {}
  void GetAppliedCategories(const torvy::ds::AppliedCategoriesRequest&, AppliedCategoryQueryCallback) override {}
  void GetAccountSettings(GetAccountSettingsCallback) override {}
  void QueryPaged(const torvy::ds::ItemQueryRequest&, const torvy::ds::QueryOptions&, QueryPageCallback) override {}
  void QueryAll(const torvy::ds::ItemQueryRequest&, ItemQueryCallback) override {}
  void QueryAll(const torvy::ds::ItemQueryRequest&, const torvy::ds::QueryOptions&, ItemQueryCallback) override {}
  void QueryByIds(const torvy::ds::FindByIdsRequest&, OwnedItemQueryCallback) override {}
  void ListTeamTorvys(const torvy::ds::TeamTorvyQueryRequest&, OwnedItemQueryCallback) override {}
  void ListWorkspaces(const torvy::ds::WorkspaceQueryRequest&, WorkspaceQueryCallback) override {}
  void ListWorkspacesByIds(const torvy::ds::WorkspaceFindByIdsRequest&, WorkspaceFindByIdsCallback) override {}
  void GetRootStableId(StableIdCallback) override {}
  void GetRootId(RootIdCallback) override {}
  void GetStableId(const std::string&, StableIdCallback) override {}
  void GetItemId(int64_t, ItemIdCallback) override {}
  void GetLocalCorpusSize(StableIdCallback) override {}
  void ListRevisions(const torvy::ds::ListRevisionsRequest&, ListRevisionsCallback) override {}
  // Returns 0 without keeping the observer. ScriptedVasko counts from 1, so 0 is not one of its
  // handles.
  int64_t RegisterChangeNotifyObserver(ListChangesCallback) override { return 0; }
  void UnregisterChangeNotifyObserver(int64_t) override {}
  void PollForChanges(PollForChangesCallback) override {}
  void PollForChangesWithOptions(const torvy::ds::PollForChangesOptions&, PollForChangesCallback) override {}
  void Update(const torvy::ds::UpdateItemRequest&, MutateItemCallback) override {}
  void UpdateTeamTorvy(const torvy::ds::UpdateTeamTorvyRequest&, MutateItemCallback) override {}
  void UpdateWorkspace(const torvy::ds::UpdateWorkspaceRequest&, MutateWorkspaceCallback) override {}
  void Create(const torvy::ds::CreateItemRequest&, MutateItemCallback) override {}
  void CreateTeamTorvy(const torvy::ds::CreateTeamTorvyRequest&, MutateItemCallback) override {}
  void CreateWorkspace(const torvy::ds::CreateWorkspaceRequest&, MutateWorkspaceCallback) override {}
  void DeleteTeamTorvy(const torvy::ds::DeleteTeamTorvyRequest&, MutateItemCallback) override {}
  void DeleteWorkspace(const torvy::ds::DeleteWorkspaceRequest&, MutateWorkspaceCallback) override {}
  void Copy(const torvy::ds::CopyItemRequest&, MutateItemCallback) override {}
  void Remove(const torvy::ds::RemoveItemRequest&, MutateItemCallback) override {}
  void Delete(const torvy::ds::DeleteItemRequest&, MutateItemCallback) override {}
  void EmptyTrash(const torvy::ds::EmptyTrashRequest&, MutateItemCallback) override {}
  void MigrateItems(std::vector<std::unique_ptr<torvy::ds::Item>>, StatusCallback) override {}
  void Open(int64_t, OpenCallback) override {}
  void GetThumbnail(int64_t, ContentCallback) override {}
  void Precache(int64_t, StatusCallback) override {}
  void Read(ContentHandle, int64_t, int64_t, ContentCallback) override {}
  void PrefetchForRead(ContentHandle, int64_t, int64_t, StatusCallback) override {}
  void Write(ContentHandle, int64_t, ByteBuffer, StatusCallback) override {}
  void Truncate(ContentHandle, int64_t, StatusCallback) override {}
  void Flush(ContentHandle, StatusCallback) override {}
  void Close(ContentHandle, StatusCallback) override {}
  void GetState(GetStateCallback) override {}
  int64_t RegisterActivityObserver(ActivityChangeCallback) override { return 0; }
  void UnregisterActivityObserver(int64_t) override {}
  int64_t GetContentSize(ContentHandle) override { return 0; }
  void RunLocalFSQuery(const torvy::ds::TorvyFSQuery&, LocalFSQueryCallback) override {}
};

// The page must be owned by a shared_ptr, because AnswerNextPage hands shared_from_this() to the
// callback; AnswerPaged makes it that way. One object serves a whole run of pages, with its
// response replaced for each.
class ScriptedQueryPage : public QueryPage, public std::enable_shared_from_this<ScriptedQueryPage> {
 public:
  explicit ScriptedQueryPage(torvy::ds::ItemQueryResponse response,
                             QuerySource source = QuerySource::LOCAL)
      : response_(std::make_unique<torvy::ds::ItemQueryResponse>(std::move(response))),
        source_(source) {}

  // Only queues the callback. Several requests may wait at once, and AnswerNextPage serves them
  // oldest first.
  void GetNextQueryPage(PageCallback callback) override { next_page_callbacks_.push_back(std::move(callback)); }
  // Null once ReleaseResponsePtr has moved the response out, until AnswerNextPage puts in a new
  // one.
  const torvy::ds::ItemQueryResponse* QueryResponse() const override { return response_.get(); }
  std::unique_ptr<torvy::ds::ItemQueryResponse> ReleaseResponsePtr() override {
    // Counts calls and not responses: a second release with no new page in between returns null
    // and is still counted.
    ++released_;
    return std::move(response_);
  }
  void SetPageSize(int32_t page_size) override { page_sizes_.push_back(page_size); }
  void SetFields(const std::vector<int32_t>& fields) override { field_lists_.push_back(fields); }
  QuerySource GetQuerySource() const override { return source_; }
  void Cleanup() override {}

  // Answers the oldest waiting GetNextQueryPage with `response`.
  void AnswerNextPage(torvy::ds::ItemQueryResponse response) {
    // Set before the callback runs, since the callback receives this same page and reads the
    // response from it. A response that was not released is destroyed here, and pointers from
    // QueryResponse end with it.
    response_ = std::make_unique<torvy::ds::ItemQueryResponse>(std::move(response));
    // At least one request must be waiting, as front() on an empty vector is undefined;
    // waiting_next_pages() tells.
    PageCallback callback = std::move(next_page_callbacks_.front());
    // Removed before the callback runs, so a callback that asks for yet another page queues a
    // fresh request. With one waiting, the count drops to 0 and is back at 1 when this method
    // returns.
    next_page_callbacks_.erase(next_page_callbacks_.begin());
    callback(shared_from_this());
  }

  size_t waiting_next_pages() const { return next_page_callbacks_.size(); }
  const std::vector<int32_t>& page_sizes() const { return page_sizes_; }
  const std::vector<std::vector<int32_t>>& field_lists() const { return field_lists_; }
  int released() const { return released_; }

 private:
  std::unique_ptr<torvy::ds::ItemQueryResponse> response_;
  QuerySource source_;
  std::vector<PageCallback> next_page_callbacks_;
  std::vector<int32_t> page_sizes_;
  std::vector<std::vector<int32_t>> field_lists_;
  int released_ = 0;
};

class ScriptedVasko : public NullVasko {
 public:
  // The query and options are held by value, so a test can look at them after the client's own
  // objects are gone.
  struct PagedQuery {
    torvy::ds::ItemQueryRequest query;
    torvy::ds::QueryOptions options;
    QueryPageCallback callback;
  };
  struct IdsQuery {
    torvy::ds::FindByIdsRequest request;
    OwnedItemQueryCallback callback;
  };

  bool HasShutdown() override { return shut_down_; }
  // The only way to change the flag: the inherited Shutdown has an empty body and leaves it alone.
  void set_shut_down(bool shut_down) { shut_down_ = shut_down; }

  void QueryPaged(const torvy::ds::ItemQueryRequest& query, const torvy::ds::QueryOptions& options,
                  QueryPageCallback callback) override {
    // The position in the list is the index that AnswerPaged takes, 0 for the first query.
    paged_queries_.push_back({query, options, std::move(callback)});
  }
  void QueryByIds(const torvy::ds::FindByIdsRequest& request, OwnedItemQueryCallback callback) override {
    ids_queries_.push_back({request, std::move(callback)});
  }
  // There is no answering helper for these: the test takes a callback from root_id_requests() and
  // calls it with the id it wants.
  void GetRootId(RootIdCallback callback) override { root_id_requests_.push_back(std::move(callback)); }
  int64_t RegisterChangeNotifyObserver(ListChangesCallback callback) override {
    // Handles run 1, 2, 3 and are not reused: if 1 and 2 were given out and 1 is unregistered, the
    // next is 3.
    const int64_t handle = next_handle_++;
    observers_.emplace(handle, std::move(callback));
    return handle;
  }
  void UnregisterChangeNotifyObserver(int64_t handle) override {
    // Recorded even when the handle is unknown and the erase does nothing, so unregistering the
    // same handle twice shows up as two entries.
    unregistered_.push_back(handle);
    observers_.erase(handle);
  }

  // Returned as a mutable reference, so a test may also take callbacks out itself or clear the
  // list, after which indexes start from 0 again.
  std::vector<PagedQuery>& paged_queries() { return paged_queries_; }
  std::vector<IdsQuery>& ids_queries() { return ids_queries_; }
  std::vector<RootIdCallback>& root_id_requests() { return root_id_requests_; }
  const std::map<int64_t, ListChangesCallback>& observers() const { return observers_; }
  const std::vector<int64_t>& unregistered() const { return unregistered_; }

  // Answers paged query `index` with a page holding `response`; returns the page.
  std::shared_ptr<ScriptedQueryPage> AnswerPaged(size_t index, torvy::ds::ItemQueryResponse response,
                                                 QuerySource source = QuerySource::LOCAL) {
    auto page = std::make_shared<ScriptedQueryPage>(std::move(response), source);
    // Moved into a local first because the callback may call QueryPaged again, and that push_back
    // can reallocate the vector while the callback runs. The entry stays in place, so answering
    // query 0 leaves query 1 at index 1, but its callback is used up: answer each index once. An
    // index that was not recorded makes at() throw std::out_of_range.
    QueryPageCallback callback = std::move(paged_queries_.at(index).callback);
    callback(page);
    return page;
  }
  // Answers ids query `index` with `response`.
  void AnswerIds(size_t index, torvy::ds::ItemQueryResponse response) {
    // Moved out for the same reason as in AnswerPaged, here against a new QueryByIds. The client
    // gets ownership of the response itself, with no page object around it.
    OwnedItemQueryCallback callback = std::move(ids_queries_.at(index).callback);
    callback(std::make_unique<torvy::ds::ItemQueryResponse>(std::move(response)));
  }
  // Hands `notification` to every registered observer (a copy of the set, so an observer
  // may unregister while it runs).
  void Notify(const torvy::ds::ListChangesResponse& notification) {
    // The copy also fixes who is called in this round: an observer that an earlier one unregisters
    // is still called, and one registered meanwhile waits for the next Notify.
    const std::map<int64_t, ListChangesCallback> observers = observers_;
    for (const auto& observer : observers) observer.second(notification);
  }

 private:
  bool shut_down_ = false;
  int64_t next_handle_ = 1;
  std::vector<PagedQuery> paged_queries_;
  std::vector<IdsQuery> ids_queries_;
  std::vector<RootIdCallback> root_id_requests_;
  std::map<int64_t, ListChangesCallback> observers_;
  std::vector<int64_t> unregistered_;
};

}  // namespace vasko

#endif  // FILESYNC_API_TESTING_SCRIPTED_VASKO_H_
