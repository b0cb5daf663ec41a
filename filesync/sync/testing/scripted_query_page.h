// A cloud query page for tests that answers from a script of responses (status, item ids,
// more-pages flag), one per page; the last one repeats; and a cloud store whose queries
// answer with such pages and whose dump stats are scripted. Test thread only.
#ifndef FILESYNC_SYNC_TESTING_SCRIPTED_QUERY_PAGE_H_
#define FILESYNC_SYNC_TESTING_SCRIPTED_QUERY_PAGE_H_

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "filesync/store/client/common/internal_query_page.h"
#include "filesync/sync/testing/recording_cloud_store.h"

namespace vasko {
namespace testing_support {

// One response of a scripted page: its status, item ids and more-pages flag.
struct Answer {
  torvy::ds::Status status = torvy::ds::Status::SUCCESS;
  std::vector<std::string> ids;
  bool has_more = false;
};

class ScriptedPage : public InternalQueryPage, public std::enable_shared_from_this<ScriptedPage> {
 public:
  explicit ScriptedPage(std::deque<Answer> answers) : answers_(std::move(answers)) {}
  void GetNextInternalQueryPage(PageCallback callback) override {
    ++reads;
    Load();
    callback(shared_from_this());
  }
  std::unique_ptr<torvy::ds::ItemQueryResponse> ReleaseResponsePtr() override {
    return std::move(response_);
  }
  const torvy::ds::ItemQueryResponse* QueryResponse() const override { return response_.get(); }
  const torvy::ds::ItemQueryRequest& Query() const override { return request_; }
  void GetCachingInfo(CachingInfoCallback callback) override { callback(CachingInfo()); }
  void SetPageSize(int32_t) override {}

  void Load() {
    Answer answer;
    if (!answers_.empty()) {
      answer = answers_.front();
      // The last answer repeats, so a retried failing page keeps failing.
      if (answers_.size() > 1) answers_.pop_front();
    }
    response_ = std::make_unique<torvy::ds::ItemQueryResponse>();
    response_->set_status(answer.status);
    response_->set_has_more(answer.has_more);
    for (const std::string& id : answer.ids) response_->add_item()->set_id(id);
  }
  int reads = 0;

 private:
  std::deque<Answer> answers_;
  std::unique_ptr<torvy::ds::ItemQueryResponse> response_;
  torvy::ds::ItemQueryRequest request_;
};

// Answers each Query at once with the next scripted page (one answer, the queried item
// itself, when nothing is scripted) and GetDumpStats with the scripted stats.
class ScriptedQueryCloudStore : public testing_support::RecordingCloudStore {
 public:
  void Query(int32_t page_size, const CloudItemQueryRequest& request, QueryCallback callback) override {
    calls.push_back("Query");
    requests.push_back(request.request());
    under_root.push_back(request.restrict_to_root());
    page_sizes.push_back(page_size);
    std::deque<Answer> answers;
    if (!scripts.empty()) {
      answers = std::move(scripts.front());
      scripts.pop_front();
    } else {
      answers.push_back({torvy::ds::Status::SUCCESS, {"item-" + std::to_string(requests.size())}, false});
    }
    auto page = std::make_shared<ScriptedPage>(std::move(answers));
    pages.push_back(page);
    page->Load();
    callback(page);
  }
  void GetDumpStats(DumpStatsCallback callback) override {
    calls.push_back("GetDumpStats");
    callback(stats_status, stats);
  }
  std::vector<torvy::ds::ItemQueryRequest> requests;
  // Per request: whether it was restricted to items under the root folder.
  std::vector<bool> under_root;
  std::vector<int32_t> page_sizes;
  std::deque<std::deque<Answer>> scripts;
  std::vector<std::shared_ptr<ScriptedPage>> pages;
  torvy::ds::Status stats_status = torvy::ds::Status::SUCCESS;
  torvy::ds::QuibraStats stats;
};

}  // namespace testing_support
}  // namespace vasko

#endif  // FILESYNC_SYNC_TESTING_SCRIPTED_QUERY_PAGE_H_
