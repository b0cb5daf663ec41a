// VaskoImpl end to end on a real "vasko_thread": the SQLite store on a file behind the
// store adapter, the real engine with its real start-up and commit tasks (fetch, merge and
// push answer SUCCESS without the cloud), and the REST cloud store speaking HTTP over
// loopback TLS to the python3 storage stand-in, initialized by VaskoImpl itself.
//
// A first start fetches the root id and the change log's probe from the stand-in; the root
// id is then answered locally; a create is committed to the file; the file shows schema
// version 103, the root id and the item.
//
// Made through Vasko::Create with no engine factory, the production engine starts on the
// stand-in, a paged query is answered by the cloud and stored in the file, and a poll
// reads a remote change into the file and delivers it to a change observer.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "filesync/api/testing/real_engine.h"
#include "filesync/api/testing/vasko_impl_fakes.h"
#include "filesync/base/client/base/testing/temp_dir.h"
#include "filesync/base/client/base/thread_executor.h"
#include "filesync/cloud/testing/storage_stand_in.h"
#include "filesync/cloud/tests/cloud_store_test_fixture.h"
#include "filesync/store/client/common/sqlite_local_store.h"
#include "filesync/sync/client/sync/engine_task_kinds.h"
#include "filesync/sync/testing/database_file_reader.h"
#include "filesync/sync/testing/end_to_end_task_factory.h"
#include "filesync/sync/testing/loopback_rest_store.h"
#include "filesync/sync/testing/recording_activity_tracker.h"

namespace vasko {
namespace api_testing {
namespace {

using cloud::store_testing::Batch;
using cloud::store_testing::Json;

constexpr char kRootId[] = "root-1";

class VaskoImplRoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    server_ = cloud::testing::StorageStandIn::Start(server_dir_.path(), &error);
    ASSERT_NE(server_, nullptr) << error;
    for (const char* key : {task_names::kStartupFetch, task_names::kPollFetch, task_names::kMerge,
                            task_names::kPush}) {
      tasks_.Script(key).otherwise = [] { return CloudResult(Status::SUCCESS); };
    }
    OnThread([this] {
      VaskoFactoryOptions options;
      options.platform_delegate = std::make_shared<ThreadPlatform>(thread_.executor());
      options.local_store = SqliteStoreImpl::Create(dir_.File("db"), nullptr, nullptr, nullptr);
      options.cloud_store = testing_support::MakeUninitializedLoopbackRestStore(
          server_.get(), &flow_, &torvy_holder_, nullptr);
      if (!use_default_engine_) options.engine_factory = RealEngineFactory(&tasks_, &tracker_);
      vasko_ = Vasko::Create(options);
      return 0;
    });
  }
  void TearDown() override { thread_.Release(&vasko_); }

  template <typename Work>
  auto OnThread(Work work) -> decltype(work()) {
    return thread_.OnThread(std::move(work));
  }

  options::InitializeOptions Options() const {
    options::InitializeOptions options;
    options.set_schema_group(options::IOS);
    options.set_database_path(dir_.File("db"));
    options.set_use_async_local_store(true);
    options.mutable_backfill_options()->set_backfill_enabled(false);
    // The fields the client keeps: with none, the store answers no query locally.
    options.add_default_fields(torvy::ds::TITLE);
    options.add_default_fields(torvy::ds::MIME_TYPE);
    auto* bucket = options.mutable_read_token_bucket();
    bucket->set_min_qps(1);
    bucket->set_max_qps(100);
    return options;
  }

  Status Initialize() { return thread_.Initialize(vasko_.get(), Options()); }

  TempDir dir_;
  TempDir server_dir_;
  std::unique_ptr<cloud::testing::StorageStandIn> server_;
  ApiThread thread_;
  cloud::TestRefreshFlow flow_;
  cloud::TorvyOptionsHolder torvy_holder_;
  testing_support::EndToEndTaskFactory tasks_;
  testing_support::RecordingActivityTracker tracker_;
  bool use_default_engine_ = false;
  std::shared_ptr<Vasko> vasko_;
};

TEST_F(VaskoImplRoundTripTest, AFirstStartFetchesTheRootAndACreateLandsInTheFile) {
  server_->Script({Json(std::string(R"({"rootFolderId":")") + kRootId + R"("})"),
                   Batch({Json(R"({"largestChangeId":"500"})")}), Json(R"({"items":[]})")});
  ASSERT_EQ(Initialize(), Status::SUCCESS);
  const size_t requests_after_start = server_->Requests().size();
  EXPECT_GE(requests_after_start, 1u);

  // The start-up stored the root id: it is answered locally, without a request.
  auto root = std::make_shared<std::promise<std::string>>();
  OnThread([this, root] {
    vasko_->GetRootId([root](const std::string& id) { root->set_value(id); });
    return 0;
  });
  EXPECT_EQ(ApiThread::Wait(root->get_future()), kRootId);
  EXPECT_EQ(server_->Requests().size(), requests_after_start);

  auto created = std::make_shared<std::promise<torvy::ds::MutateItemResponse>>();
  OnThread([this, created] {
    torvy::ds::CreateItemRequest request;
    request.set_title("notes.txt");
    request.set_mime_type("text/plain");
    request.add_parent(kRootId);
    vasko_->Create(request, [created](const torvy::ds::MutateItemResponse& response) {
      created->set_value(response);
    });
    return 0;
  });
  const torvy::ds::MutateItemResponse response = ApiThread::Wait(created->get_future());
  ASSERT_EQ(response.status(), Status::SUCCESS) << response.error_message();
  EXPECT_EQ(response.item_id(), "local-" + std::to_string(response.stable_id()));

  auto stable = std::make_shared<std::promise<int64_t>>();
  OnThread([this, stable, id = response.item_id()] {
    vasko_->GetStableId(id, [stable](Status status, int64_t stable_id) {
      stable->set_value(status == Status::SUCCESS ? stable_id : -1);
    });
    return 0;
  });
  EXPECT_EQ(ApiThread::Wait(stable->get_future()), response.stable_id());

  testing_support::DatabaseFileReader file(dir_.File("db"));
  EXPECT_EQ(file.Rows("PRAGMA user_version"), std::vector<std::string>{"103"});
  EXPECT_EQ(file.Rows("SELECT title FROM items WHERE stable_id = " +
                      std::to_string(response.stable_id())),
            std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(file.Blob("SELECT value FROM properties WHERE property = 'root_id'"), kRootId);
}


// The same stack made with no engine factory: the engine builds its own task factory and
// activity tracker, so start-up, fetch and query storing are the production ones.
class VaskoDefaultEngineRoundTripTest : public VaskoImplRoundTripTest {
 protected:
  VaskoDefaultEngineRoundTripTest() { use_default_engine_ = true; }

  // Starts on a fresh file: the root, the change log's probe, the TeamTorvy list; then the
  // start-up fetch's probe finds nothing newer than change 500.
  void Start() {
    server_->Script({Json(std::string(R"({"rootFolderId":")") + kRootId + R"("})"),
                     Batch({Json(R"({"largestChangeId":"500"})")}), Json(R"({"items":[]})"),
                     Batch({Json(R"({"largestChangeId":"500"})")})});
    ASSERT_EQ(Initialize(), Status::SUCCESS);
    server_->WaitForRequests(4);
  }
};

TEST_F(VaskoDefaultEngineRoundTripTest, AQueryAnsweredByTheCloudIsStoredThenAnsweredLocally) {
  ASSERT_NO_FATAL_FAILURE(Start());
  auto root = std::make_shared<std::promise<std::string>>();
  OnThread([this, root] {
    vasko_->GetRootId([root](const std::string& id) { root->set_value(id); });
    return 0;
  });
  EXPECT_EQ(ApiThread::Wait(root->get_future()), kRootId);

  server_->Script({Json(std::string(R"({"items":[{"id":"c-1","title":"Child","parents":[{"id":")") +
                        kRootId + R"("}]}]})")});
  const size_t before_query = server_->Requests().size();
  auto query_all = [this] {
    auto answer = std::make_shared<std::promise<torvy::ds::ItemQueryResponse>>();
    OnThread([this, answer] {
      torvy::ds::ItemQueryRequest query;
      query.add_parent_specs()->set_id(kRootId);
      vasko_->QueryAll(query, [answer](const torvy::ds::ItemQueryResponse& response) {
        answer->set_value(response);
      });
      return 0;
    });
    return ApiThread::Wait(answer->get_future());
  };
  const torvy::ds::ItemQueryResponse first = query_all();
  EXPECT_TRUE(first.status() == Status::SUCCESS || first.status() == Status::PARTIAL_RESULTS)
      << vasko::Status_Name(first.status()) << " " << first.status_message();
  ASSERT_EQ(first.item_size(), 1);
  EXPECT_EQ(first.item(0).id(), "c-1");
  EXPECT_GT(first.item(0).stable_id(), 0);  // the stored version
  const size_t after_first = server_->Requests().size();
  EXPECT_EQ(after_first, before_query + 1);

  // The cloud's page was the last: the query is stored as complete, and the same query
  // is then answered by the file alone.
  const torvy::ds::ItemQueryResponse second = query_all();
  EXPECT_EQ(second.status(), Status::SUCCESS) << second.status_message();
  ASSERT_EQ(second.item_size(), 1);
  EXPECT_EQ(second.item(0).id(), "c-1");
  EXPECT_EQ(second.item(0).stable_id(), first.item(0).stable_id());
  EXPECT_EQ(server_->Requests().size(), after_first);

  testing_support::DatabaseFileReader file(dir_.File("db"));
  EXPECT_EQ(file.Rows("SELECT title FROM items WHERE id = 'c-1'"),
            std::vector<std::string>{"Child"});
  EXPECT_EQ(file.Rows("SELECT complete FROM queries"), std::vector<std::string>{"1"});
}

TEST_F(VaskoDefaultEngineRoundTripTest, APollDeliversARemoteChangeToAnObserver) {
  ASSERT_NO_FATAL_FAILURE(Start());
  server_->Script({Batch({Json(R"({"largestChangeId":"501"})")}),
                   Batch({Json(std::string(R"({"largestChangeId":"501","items":[)") +
                               R"({"kind":"change","id":"501","fileId":"f-a","file":{"id":"f-a",)" +
                               R"("title":"A","mimeType":"text/plain","parents":[{"id":")" +
                               kRootId + R"("}]}}]})")})});
  auto changes = std::make_shared<std::vector<torvy::ds::ListChangesResponse>>();
  auto polled = std::make_shared<std::promise<std::pair<Status, int32_t>>>();
  OnThread([this, changes, polled] {
    vasko_->RegisterChangeNotifyObserver(
        [changes](const torvy::ds::ListChangesResponse& response) { changes->push_back(response); });
    vasko_->PollForChanges([polled](Status status, const PollForChangesResult& result) {
      polled->set_value({status, result.change_count});
    });
    return 0;
  });
  const std::pair<Status, int32_t> result = ApiThread::Wait(polled->get_future());
  EXPECT_EQ(result.first, Status::SUCCESS);
  EXPECT_EQ(result.second, 1);
  OnThread([] { return 0; });  // lets posted notifications run
  testing_support::DatabaseFileReader file(dir_.File("db"));
  EXPECT_EQ(file.Rows("SELECT title FROM items WHERE id = 'f-a'"), std::vector<std::string>{"A"});
  EXPECT_FALSE(changes->empty());
}

}  // namespace
}  // namespace api_testing
}  // namespace vasko
