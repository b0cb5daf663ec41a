// Test support: a CloudStore that records every call by name and keeps its answer until
// the test releases it. Each answer carries `next_status` as taken at the call (inside
// the result message where the result has a status field). Test thread only.
#ifndef FILESYNC_SYNC_TESTING_RECORDING_CLOUD_STORE_H_
#define FILESYNC_SYNC_TESTING_RECORDING_CLOUD_STORE_H_

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "filesync/cloud/torvy_api/cloud_store.h"

namespace vasko {
namespace testing_support {

// Plays the cloud side of the sync engine without any network. Most requests go through Keep,
// which logs the method name, fixes the status and queues a closure that will run the caller's
// callback; AnswerNext then runs these closures one at a time, oldest first. Initialize answers on
// the spot, and SetMetricsDelegate and Shutdown are only logged, so they leave nothing to release.
// Tests steer answers through the public fields, some of which are read when the request arrives
// and others when it is answered.
class RecordingCloudStore : public CloudStore {
 public:
  void Initialize(const options::InitializeOptions&, const std::set<int32_t>&, bool,
                  PlatformDelegate*, std::shared_ptr<Executor>, std::shared_ptr<Executor>,
                  StatusCallback callback) override {
    calls.push_back("Initialize");
    // Reports success whatever next_status says and queues nothing, so start-up needs no
    // AnswerNext.
    callback(Status::SUCCESS);
  }
  void SetMetricsDelegate(MetricsDelegate*) override { calls.push_back("SetMetricsDelegate"); }
  void Shutdown() override { calls.push_back("Shutdown"); }
  void GetAccountSettings(AccountSettingsCallback c) override {
    Keep("GetAccountSettings", [c](Status s) { c(s, torvy::ds::UserPrefList()); });
  }
  void GetAccount(AccountCallback c) override {
    Keep("GetAccount", [c](Status s) { c(s, torvy::ds::Account()); });
  }
  void GetAppList(AppListCallback c) override {
    Keep("GetAppList", [c](Status s) { c(WithStatus<torvy::ds::AppSettingsResponse>(s)); });
  }
  void GetAppliedCategories(const torvy::ds::AppliedCategoriesRequest&,
                            AppliedCategoriesCallback c) override {
    Keep("GetAppliedCategories",
         [c](Status s) { c(WithStatus<torvy::ds::AppliedCategoriesResponse>(s)); });
  }
  void Query(int32_t, const CloudItemQueryRequest&, QueryCallback c) override {
    // Captures `this`, so the page and the flag are read when the answer is released: a test may
    // set them after the call, and the store must still exist then. The kept status is ignored,
    // and without the flag the caller gets a null page.
    Keep("Query", [c, this](Status) {
      c(answer_query_with_page ? query_page : nullptr);
    });
  }
  void QueryByIds(const torvy::ds::FindByIdsRequest&, OwnedQueryCallback c) override {
    Keep("QueryByIds", [c](Status s) {
      c(std::make_unique<torvy::ds::ItemQueryResponse>(
          WithStatus<torvy::ds::ItemQueryResponse>(s)));
    });
  }
  void ListChanges(const std::vector<torvy::ds::ListChangesRequest>& requests,
                   ListChangesCallback c) override {
    // Only the count is captured, because the requests are held by reference and may be gone by
    // the time the answer runs.
    const size_t count = requests.size();
    Keep("ListChanges", [c, count](Status s) {
      ChangeList list;
      // The caller gets one empty response per request, even when the status is a failure: three
      // requests yield a list of three.
      for (size_t i = 0; i < count; ++i) {
        list.push_back(std::make_unique<torvy::ds::ListChangesResponse>());
      }
      c(s, std::move(list));
    });
  }
  void Create(const MutateItemRequest&, MutateCallback c) override { Mutation("Create", c); }
  void Copy(const MutateItemRequest&, MutateCallback c) override { Mutation("Copy", c); }
  void Update(const MutateItemRequest&, MutateCallback c) override { Mutation("Update", c); }
  void Delete(const MutateItemRequest&, MutateCallback c) override { Mutation("Delete", c); }
  void Remove(const MutateItemRequest&, MutateCallback c) override { Mutation("Remove", c); }
  // One response per context, each with `next_status` (or the next of `batch_statuses`,
  // position by position, while any are left).
  void BatchMutate(const std::vector<const BatchContext*>& contexts, ContentSource*,
                   BatchMutateCallback c) override {
    batch_sizes.push_back(contexts.size());
    std::vector<Status> statuses;
    for (size_t i = 0; i < contexts.size(); ++i) {
      // Statuses are used up at the call, not at the answer. With two queued and three contexts,
      // the third gets next_status; with three queued and two contexts, the last stays for the
      // next batch.
      if (!batch_statuses.empty()) {
        statuses.push_back(batch_statuses.front());
        batch_statuses.pop_front();
      } else {
        statuses.push_back(next_status);
      }
    }
    // The status from Keep is ignored, since each response carries its own.
    Keep("BatchMutate", [c, statuses](Status) {
      std::vector<torvy::ds::MutateItemResponse> responses;
      for (Status status : statuses) {
        responses.push_back(WithStatus<torvy::ds::MutateItemResponse>(status));
      }
      c(responses);
    });
  }
  void GetDumpStats(DumpStatsCallback c) override {
    Keep("GetDumpStats", [c](Status s) { c(s, torvy::ds::QuibraStats()); });
  }
  void ListTeamTorvys(const torvy::ds::TeamTorvyQueryRequest&, OwnedQueryCallback c) override {
    Keep("ListTeamTorvys", [c](Status s) {
      c(std::make_unique<torvy::ds::ItemQueryResponse>(
          WithStatus<torvy::ds::ItemQueryResponse>(s)));
    });
  }
  void ListWorkspaces(const torvy::ds::WorkspaceQueryRequest&, WorkspaceQueryCallback c) override {
    Keep("ListWorkspaces", [c](Status s) {
      c(std::make_unique<torvy::ds::WorkspaceQueryResponse>(
          WithStatus<torvy::ds::WorkspaceQueryResponse>(s)));
    });
  }
  void ListWorkspacesByIds(const torvy::ds::WorkspaceFindByIdsRequest&,
                           WorkspaceFindCallback c) override {
    Keep("ListWorkspacesByIds", [c](Status s) {
      c(std::make_unique<torvy::ds::WorkspaceFindByIdsResponse>(
          WithStatus<torvy::ds::WorkspaceFindByIdsResponse>(s)));
    });
  }
  void CreateWorkspace(const torvy::ds::CreateWorkspaceRequest&,
                       MutateWorkspaceCallback c) override {
    WorkspaceMutation("CreateWorkspace", c);
  }
  void UpdateWorkspace(const torvy::ds::UpdateWorkspaceRequest&,
                       MutateWorkspaceCallback c) override {
    WorkspaceMutation("UpdateWorkspace", c);
  }
  void DeleteWorkspace(const torvy::ds::DeleteWorkspaceRequest&,
                       MutateWorkspaceCallback c) override {
    WorkspaceMutation("DeleteWorkspace", c);
  }
  void FetchCloudIds(CloudIdsCallback c) override {
    std::vector<std::string> ids;
    // A batch is taken off the queue at the call, even if the answer will carry a failure status.
    // With no batch left, the answer has an empty id list.
    if (!cloud_id_batches.empty()) {
      ids = cloud_id_batches.front();
      cloud_id_batches.pop_front();
    }
    Keep("FetchCloudIds", [c, ids](Status s) { c(s, ids); });
  }
  void ListRevisions(const torvy::ds::ListRevisionsRequest&, RevisionsCallback c) override {
    Keep("ListRevisions", [c](Status s) { c(WithStatus<torvy::ds::ListRevisionsResponse>(s)); });
  }
  void DownloadContent(const std::string&, const std::string&, int64_t, int64_t, int64_t, bool,
                       Executor*, ChunkCallback, StatusCallback done) override {
    // The chunk callback is never invoked: the download ends with its status and delivers no
    // bytes.
    Keep("DownloadContent", [done](Status s) { done(s); });
  }
  void DownloadThumbnail(const std::string&, ChunkCallback, StatusCallback done) override {
    Keep("DownloadThumbnail", [done](Status s) { done(s); });
  }
  void GetRootId(RootIdCallback c) override {
    // Answers "root" even when next_status is a failure, as this callback takes no status.
    Keep("GetRootId", [c](Status) { c("root"); });
  }
  void GetResumableUploadUrl(const torvy::ds::Item&, const MutateItemRequest&,
                             UploadUrlCallback c) override {
    Keep("GetResumableUploadUrl", [c](Status s) { c(s, "url"); });
  }
  void GetResumableUploadStatus(const std::string&, UploadStatusCallback c) override {
    // Copied now, so changing the field later doesn't alter an answer already kept.
    const int64_t offset = upload_status_offset;
    Keep("GetResumableUploadStatus", [c, offset](Status s) { c(s, offset); });
  }
  void ResumableUpload(const std::string& url, const torvy::ds::Item&, int64_t offset,
                       int64_t length, ContentInput, ContentSource*, MutateCallback c) override {
    // Only the url and the byte range are recorded; the content itself isn't read. The entry is
    // added at the call, before any answer is released.
    uploads.push_back({url, offset, length});
    Mutation("ResumableUpload", c);
  }

  // Answers the oldest kept call; false when none is kept.
  bool AnswerNext() {
    if (pending.empty()) return false;
    // The answer leaves the queue before it runs, because the callback may issue new requests or
    // call AnswerNext itself. Were it still at the front, a nested AnswerNext would run it a
    // second time.
    std::function<void()> answer = std::move(pending.front());
    pending.pop_front();
    answer();
    return true;
  }

  struct Upload {
    std::string url;
    int64_t offset;
    int64_t length;
  };

  // Keep samples this at each call. To make one request fail, set it before that request is
  // issued; changing it between the call and AnswerNext has no effect on that answer.
  Status next_status = Status::SUCCESS;
  std::deque<Status> batch_statuses;
  std::vector<size_t> batch_sizes;
  std::deque<std::vector<std::string>> cloud_id_batches;
  int64_t upload_status_offset = 0;
  std::vector<Upload> uploads;
  // Names are logged as requests arrive, so they appear here before their answers run. Indexes
  // don't match those of `pending`, which shrinks as answers are released and lacks the calls that
  // queue nothing.
  std::vector<std::string> calls;
  std::deque<std::function<void()>> pending;
  bool answer_query_with_page = false;
  std::shared_ptr<InternalQueryPage> query_page;

 private:
  template <typename Message>
  static Message WithStatus(Status status) {
    Message message;
    message.set_status(status);
    return message;
  }
  void Keep(const char* name, std::function<void(Status)> answer) {
    calls.push_back(name);
    // Fixes the status now, so answers kept earlier hold on to the one that was set when they were
    // requested.
    const Status status = next_status;
    pending.push_back([answer = std::move(answer), status] { answer(status); });
  }
  void Mutation(const char* name, const MutateCallback& c) {
    // The callback arrives by reference but is captured by value, because the closure outlives
    // this call.
    Keep(name, [c](Status s) { c(WithStatus<torvy::ds::MutateItemResponse>(s)); });
  }
  void WorkspaceMutation(const char* name, const MutateWorkspaceCallback& c) {
    Keep(name, [c](Status s) { c(WithStatus<torvy::ds::MutateWorkspaceResponse>(s)); });
  }
};

}  // namespace testing_support
}  // namespace vasko

#endif  // FILESYNC_SYNC_TESTING_RECORDING_CLOUD_STORE_H_
