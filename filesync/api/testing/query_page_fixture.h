// The fixture of the query page's tests: a real SQLite store on a file in a private
// temporary directory (root id set), seen through a ScriptedLocalStore, a scripted cloud
// store and a recording delegate, with helpers that make pages and collect what each
// request delivers. Everything runs on the test thread; the scripted stores answer at
// once unless told to hold their answers.
#ifndef FILESYNC_API_TESTING_QUERY_PAGE_FIXTURE_H_
#define FILESYNC_API_TESTING_QUERY_PAGE_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "filesync/api/testing/query_page_scripts.h"
#include "filesync/api/vasko_query_page.h"
#include "filesync/base/client/base/metrics_delegate.h"
#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/base/client/base/testing/temp_dir.h"
#include "filesync/store/client/common/sqlite_local_store.h"

namespace vasko {
namespace testing {

// What one delivery handed to the caller.
struct Delivery {
  QuerySource source = QuerySource::kNone;
  Status status = SUCCESS;
  std::string message;
  std::vector<std::string> ids;
  bool has_more = false;
  bool field_6 = false;
  const QueryPage* page = nullptr;
};

inline std::vector<std::string> IdsOf(const torvy::ds::ItemQueryResponse& response) {
  std::vector<std::string> ids;
  for (const torvy::ds::Item& item : response.item()) ids.push_back(item.id());
  return ids;
}

class QueryPageFixture : public ::testing::Test {
 protected:
  static constexpr const char* kRootId = "root-cloud-id";
  static constexpr int32_t kIosGroup = 2;

  QueryPageFixture() {
    sqlite_ = SqliteStoreImpl::Create(dir_.File("db"), nullptr, nullptr, &metrics_);
    options::InitializeOptions options;
    options.set_schema_group(static_cast<options::SchemaGroup>(kIosGroup));
    options.set_database_path(dir_.File("db"));
    std::set<int32_t> fields;
    for (int32_t field = 0; field < 200; ++field) fields.insert(field);
    Status result = UNKNOWN_STATUS;
    sqlite_->Initialize(options, fields, nullptr, 0, [&](Status status) { result = status; });
    EXPECT_EQ(result, SUCCESS);
    sqlite_->SetRootId(kRootId, [&](Status status) { result = status; });
    EXPECT_EQ(result, SUCCESS);
    EXPECT_EQ(sqlite_->GetStableId(kRootId, &root_stable_id_), SUCCESS);
    local_ = std::make_shared<ScriptedLocalStore>(sqlite_);
    cloud_ = std::make_shared<ScriptedPageCloudStore>();
    delegate_ = std::make_shared<RecordingPageDelegate>();
  }
  ~QueryPageFixture() override {
    local_.reset();
    sqlite_->Shutdown();
  }

  std::shared_ptr<VaskoQueryPage> MakePage(const torvy::ds::ItemQueryRequest& query,
                                           const torvy::ds::QueryOptions& options) {
    return VaskoQueryPage::Create(query, options, torvy_options_, delegate_, local_, cloud_);
  }

  // The page callback that records each delivery in `deliveries_`.
  QueryPage::PageCallback Recorder() {
    return [this](std::shared_ptr<QueryPage> page) {
      Delivery delivery;
      const torvy::ds::ItemQueryResponse* response = page->QueryResponse();
      delivery.source = page->GetQuerySource();
      delivery.status = response->status();
      delivery.message = response->status_message();
      delivery.ids = IdsOf(*response);
      delivery.has_more = response->has_more();
      delivery.field_6 = response->field_6();
      delivery.page = page.get();
      deliveries_.push_back(delivery);
      last_page_ = page;
    };
  }

  // Requests the next page of `page` and returns how many deliveries it made at once.
  size_t Next(QueryPage* page) {
    const size_t before = deliveries_.size();
    page->GetNextQueryPage(Recorder());
    return deliveries_.size() - before;
  }

  // Writes a child of the root with the given stable id and cloud id.
  void PersistChild(int64_t stable_id, const std::string& id) {
    torvy::ds::Item item;
    item.set_id(id);
    item.set_stable_id(stable_id);
    item.set_title("child " + id);
    item.set_mime_type("text/plain");
    item.add_parent(kRootId);
    item.add_parent_stable_id(root_stable_id_);
    PersistItemOptions options;
    options.parents_changed = true;
    ASSERT_EQ(sqlite_->PersistItem(&item, options), SUCCESS);
  }

  std::shared_ptr<CapturingLogSink> log_ = CapturingLogSink::Install();
  TempDir dir_;
  MetricsDelegate metrics_;
  std::shared_ptr<ExtendedLocalStore> sqlite_;
  int64_t root_stable_id_ = 0;
  std::shared_ptr<ScriptedLocalStore> local_;
  std::shared_ptr<ScriptedPageCloudStore> cloud_;
  std::shared_ptr<RecordingPageDelegate> delegate_;
  torvy_api::TorvyOptions torvy_options_;
  std::vector<Delivery> deliveries_;
  std::shared_ptr<QueryPage> last_page_;
};

}  // namespace testing
}  // namespace vasko

#endif  // FILESYNC_API_TESTING_QUERY_PAGE_FIXTURE_H_
