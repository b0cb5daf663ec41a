// Test support for VaskoImpl: recording fakes of everything it is built from, all writing
// into one shared event log so that tests can check the order of calls across components.
//
//   EventLog             the shared log ("component.Operation" entries) and the serialized
//                        requests the components received.
//   RecordingPlatform    a PlatformDelegate whose ScheduleWork posts to a ManualExecutor
//                        (fake clock; never inline), with an IsOnline switch and the kept
//                        network listener.
//   ScriptedLocalStore   a LocalStore answering the operations VaskoImpl uses, at once,
//                        with scripted values.
//   ScriptedCloud        a CloudStore likewise.
//   ScriptedCache        a content cache whose Initialize answers a scripted status/value.
//   ScriptedEngine       a SyncEngine recording every call and answering at once.
//   RecordingMetrics     a MetricsDelegate keeping the start-up times, assertions, creations.
//   ScriptedQueryVasko   VaskoImpl with the query operations scripted (they come with the
//                        query pages).
//
// Test thread only.
#ifndef FILESYNC_API_TESTING_VASKO_IMPL_FAKES_H_
#define FILESYNC_API_TESTING_VASKO_IMPL_FAKES_H_

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "filesync/api/testing/query_page_scripts.h"
#include "filesync/api/vasko_impl.h"
#include "filesync/base/client/base/testing/manual_executor.h"
#include "filesync/sync/testing/forwarding_local_store.h"
#include "filesync/sync/testing/recording_cloud_store.h"
#include "filesync/sync/testing/recording_content_cache.h"

namespace vasko {
namespace api_testing {

// The fakes built with an EventLog append their entries to its single `events` vector, which is
// what gives calls to different components a common order. Their answers come mostly from public
// fields that a test sets beforehand, and callbacks normally run before the call returns. Where a
// `hold` flag is set, the answer is parked for the test to run later; work given to
// RecordingPlatform waits in its executor instead. The log is held by raw pointer and must outlive
// the fakes. RecordingMetrics and ScriptedQueryVasko use no log and keep what they receive in
// their own vectors.
struct EventLog {
  std::vector<std::string> events;
  // The last serialized request each "component.Operation" received.
  std::map<std::string, std::string> requests;

  void Add(const std::string& event) { events.push_back(event); }
  template <typename Message>
  void AddRequest(const std::string& event, const Message& request) {
    events.push_back(event);
    // The event text is also the key, so a repeated call overwrites the bytes: two "engine.Update"
    // calls leave two events but only the second request. The partial form serializes messages
    // even if required fields are missing.
    requests[event] = request.SerializePartialAsString();
  }
  // Compares whole entries, not prefixes. Where a fake adds an argument to the entry, the argument
  // must be given too: "engine.Precache 7" is not counted under "engine.Precache".
  size_t Count(const std::string& event) const {
    size_t count = 0;
    for (const std::string& e : events) count += e == event ? 1 : 0;
    return count;
  }
  bool Has(const std::string& event) const { return Count(event) > 0; }
};

class RecordingPlatform : public PlatformDelegate {
 public:
  explicit RecordingPlatform(EventLog* log) : log_(log) {}

  void Initialize(const options::InitializeOptions& options) override {
    log_->AddRequest("platform.Initialize", options);
  }
  // The delay is noted separately from the post, so tests can still check it after the executor
  // has run the task.
  void ScheduleWork(uint32_t delay_ms, std::function<void()> task) override {
    scheduled_delays.push_back(delay_ms);
    executor.Post(delay_ms, std::move(task));
  }
  bool IsOnline() override {
    log_->Add("platform.IsOnline");
    return online;
  }
  void ListenForNetworkStatusChange(std::function<void(bool)> new_listener) override {
    log_->Add("platform.ListenForNetworkStatusChange");
    // One slot is kept, so a second registration replaces the first. Tests call `listener`
    // themselves to simulate a network change; setting `online` alone notifies nobody.
    listener = std::move(new_listener);
  }
  int64_t GetMinimumDownloadLength(const ContentContextImpl&, int64_t length,
                                   int64_t offset) override {
    // Stored as length first, then offset, in parameter order: a call with length 100 and offset
    // 20 adds {100, 20}. This call leaves no entry in the event log.
    minimum_download_arguments.emplace_back(length, offset);
    return minimum_download_length;
  }

  ManualExecutor executor;
  bool online = true;
  std::function<void(bool)> listener;
  std::vector<uint32_t> scheduled_delays;
  int64_t minimum_download_length = 0;
  std::vector<std::pair<int64_t, int64_t>> minimum_download_arguments;

 private:
  EventLog* const log_;
};

// Of each trace site only the function name is kept, so expectations do not depend on where in a
// source file the report was made.
class RecordingMetrics : public MetricsDelegate {
 public:
  void ReportInitTimings(const std::vector<int64_t>& millis) override {
    init_timings.push_back(millis);
  }
  void ReportAssertionFailure(const TraceSite& location) override {
    assertions.push_back(location.function);
  }
  void ReportComponentCreated(const TraceSite& location) override {
    created.push_back(location.function);
  }

  std::vector<std::vector<int64_t>> init_timings;
  std::vector<std::string> assertions;
  std::vector<std::string> created;
};

// Answers Initialize with `status` and `value`, after advancing `clock` by `millis`
// (so the start-up timings can be checked).
class ScriptedCache : public testing_support::RecordingContentCache {
 public:
  // The name becomes the prefix of the log entry, so several caches can share one log and still be
  // told apart.
  ScriptedCache(EventLog* log, std::string name) : log_(log), name_(std::move(name)) {}

  void Initialize(const options::ContentCacheOptions& options, Executor* executor,
                  Executor* blocking, ExecutionContextPool* pool, MetricsDelegate* metrics,
                  Int64Callback callback) override {
    log_->AddRequest(name_ + ".Initialize", options);
    // These pointers are kept so that tests can check which objects were wired in. The fake
    // neither uses nor owns them.
    given_executor = executor;
    given_blocking = blocking;
    given_pool = pool;
    given_metrics = metrics;
    // Time moves before the answer, so a caller that measures up to its callback sees the delay:
    // with `millis` at 30, the clock is 30 ms further on when the callback runs. A null clock
    // skips this.
    if (clock != nullptr) clock->AdvanceMillis(millis);
    if (hold) {
      // The lambda reads `status` and `value` when it is run, not now, so a test can still change
      // them while the answer is held. The cache must be alive at that point, and a second held
      // Initialize would replace the first.
      held = [callback, this] { callback(status, value); };
      return;
    }
    callback(status, value);
  }

  Status status = Status::SUCCESS;
  int64_t value = 0;
  FakeClock* clock = nullptr;
  int64_t millis = 0;
  bool hold = false;  // keep the answer in `held`
  std::function<void()> held;
  Executor* given_executor = nullptr;
  Executor* given_blocking = nullptr;
  ExecutionContextPool* given_pool = nullptr;
  MetricsDelegate* given_metrics = nullptr;

 private:
  EventLog* const log_;
  const std::string name_;
};

// clang-format off
class ScriptedLocalStore : public testing::ForwardingLocalStore {
 public:
  // The base gets null as its forwarding target, so answers have to come from the overrides below.
  explicit ScriptedLocalStore(EventLog* log) : ForwardingLocalStore(nullptr), log_(log) {}

  void Initialize(const options::InitializeOptions& options, const std::set<int32_t>& fields,
                  PlatformDelegate* platform, int64_t minimum_local_counter,
                  StatusCallback callback) override {
    log_->AddRequest("store.Initialize", options);
    init_fields = fields;
    init_platform = platform;
    init_minimum_counter = minimum_local_counter;
    // Advances before answering, as ScriptedCache does, so that the time spent here falls inside
    // the caller's measurement.
    if (clock != nullptr) clock->AdvanceMillis(init_millis);
    callback(init_status);
  }
  void Shutdown() override { log_->Add("store.Shutdown"); }
  void GetAccount(std::function<void(Status, const torvy::ds::Account&)> callback) override {
    log_->Add("store.GetAccount");
    Answer([this, callback] { callback(get_account_status, account); });
  }
  // Like the other setters here, this records the request and answers `set_status` but does not
  // update the scripted value. A following GetAccount still answers `account` as the test left it.
  void SetAccount(const torvy::ds::Account& value, StatusCallback callback) override {
    log_->AddRequest("store.SetAccount", value);
    callback(set_status);
  }
  void GetAppList(std::function<void(Status, const torvy::ds::AppSettingsResponse&)> callback) override {
    log_->Add("store.GetAppList");
    // The status comes out of the message itself, so a failure is scripted by setting it on
    // `app_list`; `answer` has no effect here.
    callback(app_list.status(), app_list);
  }
  void SetAppList(const torvy::ds::AppSettingsResponse& value, StatusCallback callback) override {
    log_->AddRequest("store.SetAppList", value);
    callback(set_status);
  }
  void GetAccountSettings(std::function<void(Status, const torvy::ds::UserPrefList&)> callback) override {
    log_->Add("store.GetAccountSettings");
    callback(get_settings_status, settings);
  }
  void SetAccountSettings(const torvy::ds::UserPrefList& value, StatusCallback callback) override {
    log_->AddRequest("store.SetAccountSettings", value);
    callback(set_status);
  }
  void GetRootStableId(std::function<void(Status, int64_t)> callback) override {
    log_->Add("store.GetRootStableId");
    // The fixed number is passed whatever `answer` says, so on a scripted failure the callback
    // still gets 77 next to the error.
    callback(answer, 77);
  }
  void GetRootId(std::function<void(Status, const std::string&)> callback) override {
    log_->Add("store.GetRootId");
    Answer([this, callback] { callback(root_id_status, root_id); });
  }
  void SetRootId(const std::string& id, StatusCallback callback) override {
    log_->Add("store.SetRootId " + id);
    callback(set_status);
  }
  void GetLocalCorpusSize(std::function<void(Status, int64_t)> callback) override {
    log_->Add("store.GetLocalCorpusSize");
    callback(answer, 1234);
  }
  void GetItemIds(StableIdList ids, std::function<void(Status, StableIdToItemIdMap)> callback) override {
    // The entry holds just the number of ids, for example "store.GetItemIds 3"; the ids themselves
    // go to `looked_up`. The whole `item_ids` map is answered, whichever ids were asked for, so a
    // test must script a fitting map.
    log_->Add("store.GetItemIds " + std::to_string(ids.size()));
    looked_up.push_back(ids);
    callback(answer, item_ids);
  }
  void ScheduleWork(const char* name, const TraceSite&, std::function<void()> work) override {
    log_->Add(std::string("store.ScheduleWork ") + name);
    // Runs inline, so whatever the work logs comes right after this entry and is finished before
    // ScheduleWork returns.
    work();
  }
  // Answers through the return value and the out parameter instead of a callback. The parameter is
  // written even when `answer` is an error, so it must not be null.
  Status GetStableId(const std::string& item_id, int64_t* stable_id) override {
    log_->Add("store.GetStableId " + item_id);
    *stable_id = 42;
    return answer;
  }
  void RunLocalFSQuery(const torvy::ds::TorvyFSQuery& query,
                       std::function<void(Status, std::shared_ptr<ItemList>)> callback) override {
    log_->AddRequest("store.RunLocalFSQuery", query);
    // Each call hands out a new copy, so a caller that changes its list does not alter the script
    // for the next query.
    callback(answer, std::make_shared<ItemList>(fs_items));
  }
  // Queries answer scripted local pages (one script per query, in order).
  void Query(int32_t page_size, torvy::ds::ItemQueryRequest* request,
             QueryPageCallback callback) override {
    log_->Add("store.Query");
    pages.Answer(page_size, *request, std::move(callback));
  }
  // Answers the next of `by_ids_answers` (the last one repeats).
  void QueryByIds(const torvy::ds::FindByIdsRequest& request, QueryResponseCallback callback) override {
    log_->AddRequest("store.QueryByIds", request);
    by_ids_requests.push_back(request);
    torvy::ds::ItemQueryResponse next;
    // With A and B scripted, three calls get A, B and B, because the front is removed only while
    // another answer is left. With nothing scripted the response is a default one with no status
    // set.
    if (!by_ids_answers.empty()) {
      next = by_ids_answers.front();
      if (by_ids_answers.size() > 1) by_ids_answers.pop_front();
    }
    callback(std::make_unique<torvy::ds::ItemQueryResponse>(next));
  }
  void ListTeamTorvys(const torvy::ds::TeamTorvyQueryRequest& request, QueryResponseCallback callback) override {
    log_->AddRequest("store.ListTeamTorvys", request);
    // The response is copied from `team_torvys` when the lambda runs, so an answer that is held
    // picks up changes made in the meantime.
    Answer([this, callback] { callback(std::make_unique<torvy::ds::ItemQueryResponse>(team_torvys)); });
  }

  Status init_status = Status::SUCCESS;
  FakeClock* clock = nullptr;
  int64_t init_millis = 0;
  std::set<int32_t> init_fields;
  PlatformDelegate* init_platform = nullptr;
  // Starts at -1 so that a test can tell a counter of 0 that was passed in from an Initialize that
  // never came.
  int64_t init_minimum_counter = -1;
  // Shared by the operations that have no status field of their own, so setting it to an error
  // makes all of those fail together.
  Status answer = Status::SUCCESS;
  Status set_status = Status::SUCCESS;
  Status get_account_status = Status::SUCCESS;
  torvy::ds::Account account;
  torvy::ds::AppSettingsResponse app_list;
  Status get_settings_status = Status::SUCCESS;
  torvy::ds::UserPrefList settings;
  Status root_id_status = Status::SUCCESS;
  std::string root_id = "local-root";
  StableIdToItemIdMap item_ids;
  std::vector<StableIdList> looked_up;  // what GetItemIds was asked
  testing::PageScripter pages{CachingInfo{false, false}};
  std::deque<torvy::ds::ItemQueryResponse> by_ids_answers;
  std::vector<torvy::ds::FindByIdsRequest> by_ids_requests;
  ItemList fs_items;
  torvy::ds::ItemQueryResponse team_torvys;
  // GetAccount, GetRootId and ListTeamTorvys keep their answers here instead.
  bool hold = false;
  // Answers wait in the order of the calls. Nothing in this class runs them: the test has to call
  // and remove them, and setting `hold` back to false affects later calls only.
  std::deque<std::function<void()>> held;

 private:
  // The parameter hides the Status field of the same name, so `answer` in this body is the
  // function to run. The caller has already logged its event, so a held call still shows up in the
  // log at once.
  void Answer(std::function<void()> answer) {
    if (hold) {
      held.push_back(std::move(answer));
      return;
    }
    answer();
  }

  EventLog* const log_;
};

class ScriptedCloud : public testing_support::RecordingCloudStore {
 public:
  explicit ScriptedCloud(EventLog* log) : log_(log) {}

  void Initialize(const options::InitializeOptions& options, const std::set<int32_t>& fields,
                  bool flag, PlatformDelegate* platform, std::shared_ptr<Executor> task_executor,
                  std::shared_ptr<Executor> transport, StatusCallback callback) override {
    log_->AddRequest("cloud.Initialize", options);
    init_fields = fields;
    init_flag = flag;
    init_platform = platform;
    // Only the addresses are kept, so the fake does not extend the life of the executors. They are
    // good for identity checks but may dangle once the other owners have let go.
    init_task_executor = task_executor.get();
    init_transport = transport.get();
    if (clock != nullptr) clock->AdvanceMillis(init_millis);
    callback(init_status);
  }
  void Shutdown() override { log_->Add("cloud.Shutdown"); }
  void GetAccount(AccountCallback callback) override {
    log_->Add("cloud.GetAccount");
    callback(account_status, account);
  }
  void GetAppList(AppListCallback callback) override {
    log_->Add("cloud.GetAppList");
    // This callback takes no separate status, so a failure has to be scripted inside `app_list`.
    callback(app_list);
  }
  void GetAccountSettings(AccountSettingsCallback callback) override {
    log_->Add("cloud.GetAccountSettings");
    if (hold_settings) {
      // Reads `settings_status` and `settings` when it is run, so the test can decide the outcome
      // after the request has gone out.
      held_settings.push_back([callback, this] { callback(settings_status, settings); });
      return;
    }
    callback(settings_status, settings);
  }
  void GetRootId(RootIdCallback callback) override {
    log_->Add("cloud.GetRootId");
    callback(root_id);
  }
  // Queries answer scripted cloud pages (one script per query, in order).
  void Query(int32_t page_size, const CloudItemQueryRequest& request, QueryCallback callback) override {
    log_->Add("cloud.Query");
    // Unwraps the inner query, so the scripter sees the same request type here as in
    // ScriptedLocalStore.
    pages.Answer(page_size, request.request(), std::move(callback));
  }
  void QueryByIds(const torvy::ds::FindByIdsRequest& request, OwnedQueryCallback callback) override {
    log_->AddRequest("cloud.QueryByIds", request);
    by_ids_requests.push_back(request);
    // One fixed answer serves every call, unlike the local store, which steps through a queue.
    callback(std::make_unique<torvy::ds::ItemQueryResponse>(by_ids_answer));
  }
  void ListTeamTorvys(const torvy::ds::TeamTorvyQueryRequest& request, OwnedQueryCallback callback) override {
    log_->AddRequest("cloud.ListTeamTorvys", request);
    callback(std::make_unique<torvy::ds::ItemQueryResponse>(team_torvys));
  }
  // This and the three list operations below answer an otherwise empty response with `answer` as
  // its status. They suit tests of routing and error handling; results would have to be added
  // here.
  void GetAppliedCategories(const torvy::ds::AppliedCategoriesRequest& request, AppliedCategoriesCallback c) override {
    log_->AddRequest("cloud.GetAppliedCategories", request);
    torvy::ds::AppliedCategoriesResponse response;
    response.set_status(answer);
    c(response);
  }
  void ListWorkspaces(const torvy::ds::WorkspaceQueryRequest& request, WorkspaceQueryCallback c) override {
    log_->AddRequest("cloud.ListWorkspaces", request);
    auto response = std::make_unique<torvy::ds::WorkspaceQueryResponse>();
    response->set_status(answer);
    c(std::move(response));
  }
  void ListWorkspacesByIds(const torvy::ds::WorkspaceFindByIdsRequest& request, WorkspaceFindCallback c) override {
    log_->AddRequest("cloud.ListWorkspacesByIds", request);
    auto response = std::make_unique<torvy::ds::WorkspaceFindByIdsResponse>();
    response->set_status(answer);
    c(std::move(response));
  }
  void ListRevisions(const torvy::ds::ListRevisionsRequest& request, RevisionsCallback c) override {
    log_->AddRequest("cloud.ListRevisions", request);
    torvy::ds::ListRevisionsResponse response;
    response.set_status(answer);
    c(response);
  }

  Status init_status = Status::SUCCESS;
  FakeClock* clock = nullptr;
  int64_t init_millis = 0;
  std::set<int32_t> init_fields;
  bool init_flag = false;
  PlatformDelegate* init_platform = nullptr;
  Executor* init_task_executor = nullptr;
  Executor* init_transport = nullptr;
  Status answer = Status::SUCCESS;
  Status account_status = Status::SUCCESS;
  torvy::ds::Account account;
  torvy::ds::AppSettingsResponse app_list;
  Status settings_status = Status::SUCCESS;
  torvy::ds::UserPrefList settings;
  bool hold_settings = false;
  std::deque<std::function<void()>> held_settings;
  std::string root_id;
  torvy::ds::ItemQueryResponse team_torvys;
  // The flags are both true here and both false in ScriptedLocalStore, so the two scripters are
  // set up with different caching information.
  testing::PageScripter pages{CachingInfo{true, true}};
  torvy::ds::ItemQueryResponse by_ids_answer;
  std::vector<torvy::ds::FindByIdsRequest> by_ids_requests;

 private:
  EventLog* const log_;
};

// Every call is logged as "engine.<Operation>"; requests are kept serialized. Mutations
// answer a response whose status is `answer` and whose message names the operation.
class ScriptedEngine : public SyncEngine {
 public:
  explicit ScriptedEngine(EventLog* log) : log_(log) {}

  void Initialize(const options::InitializeOptions& options, StatusCallback done) override {
    log_->AddRequest("engine.Initialize", options);
    if (clock != nullptr) clock->AdvanceMillis(init_millis);
    done(init_status);
  }
  void PollForChangesWithOptions(const torvy::ds::PollForChangesOptions& options, PollCallback done) override {
    // The entry is the shorter "engine.PollForChanges", without the suffix of the method name;
    // tests have to look for that text.
    log_->AddRequest("engine.PollForChanges", options);
    PollSummary summary;
    // The count is passed on even if `poll_status` is an error.
    summary.change_count = poll_change_count;
    done(poll_status, summary);
  }
  void ResetCache(StatusCallback done) override {
    log_->Add("engine.ResetCache");
    done(reset_status);
  }
  void UpdateTeamTorvy(const torvy::ds::UpdateTeamTorvyRequest& r, MutateCallback done) override { Mutate("UpdateTeamTorvy", r, done); }
  void UpdateWorkspace(const torvy::ds::UpdateWorkspaceRequest& r, WorkspaceCallback done) override { Workspace("UpdateWorkspace", r, done); }
  void Update(const torvy::ds::UpdateItemRequest& r, MutateCallback done) override { Mutate("Update", r, done); }
  void CreateTeamTorvy(const torvy::ds::CreateTeamTorvyRequest& r, MutateCallback done) override { Mutate("CreateTeamTorvy", r, done); }
  void CreateWorkspace(const torvy::ds::CreateWorkspaceRequest& r, WorkspaceCallback done) override { Workspace("CreateWorkspace", r, done); }
  void DeleteTeamTorvy(const torvy::ds::DeleteTeamTorvyRequest& r, MutateCallback done) override { Mutate("DeleteTeamTorvy", r, done); }
  void DeleteWorkspace(const torvy::ds::DeleteWorkspaceRequest& r, WorkspaceCallback done) override { Workspace("DeleteWorkspace", r, done); }
  void Create(const torvy::ds::CreateItemRequest& r, MutateCallback done) override { Mutate("Create", r, done); }
  // Written out instead of using Mutate because each deletion can have its own status and can be
  // held back.
  void Delete(const torvy::ds::DeleteItemRequest& r, MutateCallback done) override {
    log_->AddRequest("engine.Delete", r);
    deletes.push_back(r);
    torvy::ds::MutateItemResponse response;
    // Scripted statuses are used up one by one, after which `answer` applies. With one error
    // queued, the first deletion fails and the second gets `answer`; unlike the query scripts, the
    // last entry does not repeat.
    response.set_status(delete_answers.empty() ? answer : delete_answers.front());
    if (!delete_answers.empty()) delete_answers.pop_front();
    // Includes the stable id, for example "Delete 7", so a test can tell which deletion a response
    // belongs to.
    response.set_error_message("Delete " + std::to_string(r.stable_id()));
    if (hold_deletes) {
      // The response is captured by value, so its status is fixed at the time of the call.
      // Changing `answer` before releasing it has no effect, in contrast to the held settings of
      // ScriptedCloud.
      held_deletes.push_back([done, response] { done(response); });
      return;
    }
    done(response);
  }
  void Remove(const torvy::ds::RemoveItemRequest& r, const torvy::ds::Item& item, MutateCallback done) override {
    // Stored before Mutate, which runs the callback, so that the callback already finds the item
    // here.
    removed_items.push_back(item);
    Mutate("Remove", r, done);
  }
  void Copy(const torvy::ds::CopyItemRequest& r, MutateCallback done) override { Mutate("Copy", r, done); }
  void GetThumbnail(int64_t stable_id, BufferCallback done) override {
    log_->Add("engine.GetThumbnail " + std::to_string(stable_id));
    done(answer, ByteBuffer());
  }
  void MergeQueryResults(std::unique_ptr<torvy::ds::ItemQueryRequest> query, QueryCompanion companion,
                         std::vector<torvy::ds::Item> items, MergedItemsCallback done) override {
    log_->Add("engine.MergeQueryResults");
    // Only whether a query was given is kept, because the query itself is destroyed when the call
    // ends.
    merged_query_was_null = query == nullptr;
    merged_companion = companion;
    // The copy has to be made before the move on the next line. Nothing is merged: the callback
    // gets the items back as they came.
    merged_items = items;
    done(answer, std::move(items));
  }
  void MergeItems(std::vector<torvy::ds::Item> items, QueryResponseCallback done) override {
    log_->Add("engine.MergeItems");
    merged_items = items;
    torvy::ds::ItemQueryResponse response = stored_team_torvys;
    // An empty script echoes the input, so two items in give two items out. If
    // `stored_team_torvys` holds at least one item it replaces the input altogether. The status
    // comes from `stored_team_torvys` in both cases, so it has to be set there even for an echo.
    if (stored_team_torvys.item_size() == 0) {
      for (const torvy::ds::Item& item : items) *response.add_item() = item;
    }
    done(response);
  }
  void Precache(int64_t stable_id, StatusCallback done) override {
    log_->Add("engine.Precache " + std::to_string(stable_id));
    done(answer);
  }
  void Open(int64_t stable_id, OpenCallback done) override {
    log_->Add("engine.Open " + std::to_string(stable_id));
    // The second argument is null even when `answer` is SUCCESS, so code under test gets no
    // content context from this fake.
    done(answer, nullptr);
  }
  void Read(std::shared_ptr<ContentContextImpl>, int64_t offset, int64_t size, BufferCallback done) override {
    log_->Add("engine.Read " + std::to_string(offset) + " " + std::to_string(size));
    // The buffer is empty whatever size was asked for: reading 10 bytes from offset 0 logs
    // "engine.Read 0 10" and delivers nothing.
    done(answer, ByteBuffer());
  }
  void PrefetchForRead(std::shared_ptr<ContentContextImpl>, int64_t offset, int64_t length, StatusCallback done) override {
    log_->Add("engine.PrefetchForRead " + std::to_string(offset) + " " + std::to_string(length));
    done(answer);
  }
  void Write(std::shared_ptr<ContentContextImpl>, int64_t offset, ByteBuffer data, StatusCallback done) override {
    // Logs the number of bytes and drops the bytes, so a test cannot check the written content
    // here.
    log_->Add("engine.Write " + std::to_string(offset) + " " + std::to_string(data.size()));
    done(answer);
  }
  void Truncate(std::shared_ptr<ContentContextImpl>, int64_t size, StatusCallback done) override {
    log_->Add("engine.Truncate " + std::to_string(size));
    done(answer);
  }
  void Flush(std::shared_ptr<ContentContextImpl>, StatusCallback done) override {
    log_->Add("engine.Flush");
    done(answer);
  }
  void Close(std::shared_ptr<ContentContextImpl>, StatusCallback done) override {
    log_->Add("engine.Close");
    done(answer);
  }
  void GetState(StateCallback done) override {
    log_->Add("engine.GetState");
    done(answer, SyncEngineActivityState());
  }
  int64_t GetContentSize(const torvy::ds::Item& item) override {
    log_->Add("engine.GetContentSize " + std::to_string(item.stable_id()));
    // A fixed size, the same for each item, which makes it easy to recognize in results.
    return 99;
  }
  void Shutdown() override { log_->Add("engine.Shutdown"); }
  // This call and the three after it leave no log entry. The two that take a callback still answer
  // it, so a caller waiting for them can go on.
  void MergeCloudFetchResult(CloudFetchResult, StatusCallback done) override { done(answer); }
  void FetchDivergentItems(std::vector<std::string>) override {}
  void OpenForSwap(int64_t, const LocalContentEntry&, StatusCallback done) override { done(answer); }
  void RunPushTask() override {}

  Status init_status = Status::SUCCESS;
  FakeClock* clock = nullptr;
  int64_t init_millis = 0;
  Status answer = Status::SUCCESS;
  Status poll_status = Status::SUCCESS;
  int32_t poll_change_count = 0;
  Status reset_status = Status::SUCCESS;
  std::deque<Status> delete_answers;
  std::vector<torvy::ds::DeleteItemRequest> deletes;
  bool hold_deletes = false;
  std::deque<std::function<void()>> held_deletes;
  std::vector<torvy::ds::Item> removed_items;
  bool merged_query_was_null = false;
  QueryCompanion merged_companion;
  std::vector<torvy::ds::Item> merged_items;
  torvy::ds::ItemQueryResponse stored_team_torvys;

 private:
  // Shared by the item and team operations. The name serves as both log entry and error message,
  // so a test can see from the response alone which operation was reached. The callback runs
  // before this returns.
  template <typename Request>
  void Mutate(const std::string& name, const Request& request, const MutateCallback& done) {
    log_->AddRequest("engine." + name, request);
    torvy::ds::MutateItemResponse response;
    response.set_status(answer);
    response.set_error_message(name);
    done(response);
  }
  // The counterpart for workspaces. It sets only the status, so here the log is what tells the
  // operations apart.
  template <typename Request>
  void Workspace(const std::string& name, const Request& request, const WorkspaceCallback& done) {
    log_->AddRequest("engine." + name, request);
    torvy::ds::MutateWorkspaceResponse response;
    response.set_status(answer);
    done(response);
  }

  EventLog* const log_;
};
// clang-format on

// VaskoImpl whose query operations answer scripted responses (in order; the last one
// repeats) and record what they were asked.
class ScriptedQueryVasko : public VaskoImpl {
 public:
  using VaskoImpl::VaskoImpl;

  void QueryPaged(const torvy::ds::ItemQueryRequest& query, const torvy::ds::QueryOptions&,
                  QueryPageCallback callback) override {
    paged_queries.push_back(query);
    // Records the query and answers a null page, so the caller's callback must accept null. The
    // options are ignored.
    callback(nullptr);
  }
  void QueryAll(const torvy::ds::ItemQueryRequest& query, ItemQueryCallback callback) override {
    torvy::ds::QueryOptions options;
    // Set explicitly so that the recorded options show which value this shorter overload stands
    // for. Going through the other overload keeps `all_queries` and `all_options` the same length,
    // so one index describes one call in both.
    options.set_field_2(false);
    QueryAll(query, options, std::move(callback));
  }
  void QueryAll(const torvy::ds::ItemQueryRequest& query, const torvy::ds::QueryOptions& options,
                ItemQueryCallback callback) override {
    all_queries.push_back(query);
    all_options.push_back(options);
    // The query is recorded and the answer taken off the queue before the callback runs, so a
    // callback that queries again gets the next answer.
    callback(Next(&query_answers));
  }
  void QueryByIds(const torvy::ds::FindByIdsRequest& request,
                  OwnedItemQueryCallback callback) override {
    by_ids_requests.push_back(request);
    callback(std::make_unique<torvy::ds::ItemQueryResponse>(Next(&by_ids_answers)));
  }

  std::deque<torvy::ds::ItemQueryResponse> query_answers;
  std::deque<torvy::ds::ItemQueryResponse> by_ids_answers;
  std::vector<torvy::ds::ItemQueryRequest> paged_queries;
  std::vector<torvy::ds::ItemQueryRequest> all_queries;
  std::vector<torvy::ds::QueryOptions> all_options;
  std::vector<torvy::ds::FindByIdsRequest> by_ids_requests;

 private:
  // Takes the queue as an argument so that the two scripts advance independently. A queue of A and
  // B yields A, then B for each later call, and an empty one yields a default response.
  static torvy::ds::ItemQueryResponse Next(std::deque<torvy::ds::ItemQueryResponse>* answers) {
    if (answers->empty()) return torvy::ds::ItemQueryResponse();
    // Copied, not referenced, because pop_front would destroy the element.
    torvy::ds::ItemQueryResponse next = answers->front();
    if (answers->size() > 1) answers->pop_front();
    return next;
  }
};

}  // namespace api_testing
}  // namespace vasko

#endif  // FILESYNC_API_TESTING_VASKO_IMPL_FAKES_H_
