// The threaded client adapter over the real client API, as the app uses it from one
// client thread: Vasko::Create with use_background_thread builds the adapter, which builds
// VaskoImpl on "vasko_thread" over the SQLite store on a file, the production engine, and
// the REST cloud store speaking HTTP over loopback TLS to the python3 storage stand-in.
//
// The test thread is the client thread: it built the adapter and runs the platform's
// queue (LooperPlatform), so every answer it sees must have come through
// "client_executor" and the platform's ScheduleWork. The journey: initialise, a query
// answered by the cloud and stored, a paged query, a poll whose remote change reaches a
// change observer, unregistration, a create committed to the file, then shutdown, after
// which calls are never answered. A second case releases the adapter without Shutdown
// while a query is in flight.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "filesync/api/testing/client_looper.h"
#include "filesync/api/testing/loopback_start.h"
#include "filesync/api/vasko.h"
#include "filesync/api/vasko_impl.h"
#include "filesync/base/client/base/testing/temp_dir.h"
#include "filesync/cloud/testing/storage_stand_in.h"
#include "filesync/cloud/tests/cloud_store_test_fixture.h"
#include "filesync/store/client/common/query_page.h"
#include "filesync/store/client/common/sqlite_local_store.h"
#include "filesync/sync/testing/database_file_reader.h"
#include "filesync/sync/testing/loopback_rest_store.h"

namespace vasko {
namespace api_testing {
namespace {

using cloud::store_testing::Json;
using ::testing::Each;
using ::testing::Eq;
using ::testing::IsEmpty;

constexpr char kRootId[] = "root-1";

std::string ChildrenOfRoot(const std::string& id, const std::string& title) {
  return std::string(R"({"items":[{"id":")") + id + R"(","title":")" + title +
         R"(","parents":[{"id":")" + kRootId + R"("}]}]})";
}

class ClientAdapterRealStackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    server_ = cloud::testing::StorageStandIn::Start(server_dir_.path(), &error);
    ASSERT_NE(server_, nullptr) << error;
    VaskoFactoryOptions options;
    options.platform_delegate = platform_;
    options.local_store = SqliteStoreImpl::Create(dir_.File("db"), nullptr, nullptr, nullptr);
    options.cloud_store = testing_support::MakeUninitializedLoopbackRestStore(
        server_.get(), &flow_, &torvy_holder_, nullptr);
    options.use_background_thread = true;
    vasko_ = Vasko::Create(options);
  }

  void TearDown() override {
    if (vasko_ != nullptr && !vasko_->HasShutdown()) vasko_->Shutdown();
    vasko_.reset();
  }

  options::InitializeOptions Options() const { return LoopbackStartOptions(dir_.File("db")); }

  // Runs the client thread's queue until `*answer` is set; notes the thread it came on.
  template <typename T>
  T RunUntilAnswered(const std::shared_ptr<std::unique_ptr<T>>& answer) {
    platform_->RunUntil([&] { return *answer != nullptr; });
    return **answer;
  }
  // A callback for the answer of type T, run through the client thread's queue.
  template <typename T>
  std::function<void(const T&)> Into(const std::shared_ptr<std::unique_ptr<T>>& answer) {
    return [this, answer](const T& value) {
      answer_threads_.push_back(CurrentThreadName());
      *answer = std::make_unique<T>(value);
    };
  }
  template <typename T>
  static std::shared_ptr<std::unique_ptr<T>> Slot() {
    return std::make_shared<std::unique_ptr<T>>();
  }

  // Starts on a fresh file: the root, the change log's probe, the TeamTorvy list; then the
  // start-up fetch's probe finds nothing newer than change 500.
  void Start() {
    ScriptFirstStart(server_.get(), kRootId);
    auto status = Slot<Status>();
    vasko_->Initialize(Options(), Into(status));
    EXPECT_THAT(answer_threads_, IsEmpty());  // nothing answers on the caller's stack
    ASSERT_EQ(RunUntilAnswered(status), Status::SUCCESS);
    platform_->RunUntil([this] { return server_->Requests().size() >= 4; });
  }

  torvy::ds::ItemQueryRequest RootChildren() const {
    torvy::ds::ItemQueryRequest query;
    query.add_parent_specs()->set_id(kRootId);
    return query;
  }

  TempDir dir_;
  TempDir server_dir_;
  std::unique_ptr<cloud::testing::StorageStandIn> server_;
  cloud::TestRefreshFlow flow_;
  cloud::TorvyOptionsHolder torvy_holder_;
  std::shared_ptr<LooperPlatform> platform_ = std::make_shared<LooperPlatform>();
  std::shared_ptr<Vasko> vasko_;
  std::vector<std::string> answer_threads_;  // written on the client thread only
  const std::string client_ = CurrentThreadName();
};

TEST_F(ClientAdapterRealStackTest, AJourneyFromOneClientThreadAnswersEveryCallOnThatThread) {
  ASSERT_NO_FATAL_FAILURE(Start());

  // The root id stored by the start-up is answered locally.
  auto root = Slot<std::string>();
  vasko_->GetRootId(Into(root));
  EXPECT_EQ(RunUntilAnswered(root), kRootId);

  // A query the cloud answers; the item is stored in the file.
  server_->Script({Json(ChildrenOfRoot("c-1", "Child"))});
  const size_t before_query = server_->Requests().size();
  auto all = Slot<torvy::ds::ItemQueryResponse>();
  vasko_->QueryAll(RootChildren(), Into(all));
  const torvy::ds::ItemQueryResponse first = RunUntilAnswered(all);
  EXPECT_TRUE(first.status() == Status::SUCCESS || first.status() == Status::PARTIAL_RESULTS)
      << vasko::Status_Name(first.status()) << " " << first.status_message();
  ASSERT_EQ(first.item_size(), 1);
  EXPECT_EQ(first.item(0).id(), "c-1");
  EXPECT_EQ(server_->Requests().size(), before_query + 1);

  // A paged query through the adapter's page wrapper: the page and its response are
  // handed to the client thread.
  server_->Script({Json(ChildrenOfRoot("c-1", "Child"))});
  auto page = std::make_shared<std::shared_ptr<QueryPage>>();
  bool paged = false;
  torvy::ds::QueryOptions query_options;
  vasko_->QueryPaged(RootChildren(), query_options, [&](std::shared_ptr<QueryPage> answer) {
    answer_threads_.push_back(CurrentThreadName());
    *page = std::move(answer);
    paged = true;
  });
  platform_->RunUntil([&] { return paged; });
  ASSERT_NE(*page, nullptr);
  ASSERT_NE((*page)->QueryResponse(), nullptr);
  std::vector<std::string> paged_ids;
  for (const torvy::ds::Item& item : (*page)->QueryResponse()->item()) paged_ids.push_back(item.id());
  EXPECT_THAT(paged_ids, ::testing::Contains("c-1"));
  page->reset();  // the inner page goes back to "vasko_thread"

  // A poll reads another client's change; the observer hears of it on the client thread.
  ScriptPollOfNewFileInRoot(server_.get(), kRootId);
  std::vector<torvy::ds::ListChangesResponse> changes;
  std::vector<std::string> observer_threads;
  const int64_t handle = vasko_->RegisterChangeNotifyObserver(
      [&](const torvy::ds::ListChangesResponse& change) {
        observer_threads.push_back(CurrentThreadName());
        changes.push_back(change);
      });
  EXPECT_EQ(handle, 1);  // the adapter's own handles
  auto polled = Slot<std::pair<Status, int32_t>>();
  vasko_->PollForChanges([&](Status status, const PollForChangesResult& result) {
    answer_threads_.push_back(CurrentThreadName());
    *polled = std::make_unique<std::pair<Status, int32_t>>(status, result.change_count);
  });
  ASSERT_EQ(RunUntilAnswered(polled), std::make_pair(Status::SUCCESS, 1));
  platform_->RunUntil([&] { return !changes.empty(); });
  EXPECT_THAT(observer_threads, Each(Eq(client_)));
  vasko_->UnregisterChangeNotifyObserver(handle);
  // Later requests (the create's push) are answered from the stand-in's own files.
  server_->ServeFiles(501);

  // A create, committed to the file.
  torvy::ds::CreateItemRequest create;
  create.set_title("notes.txt");
  create.set_mime_type("text/plain");
  create.add_parent(kRootId);
  auto created = Slot<torvy::ds::MutateItemResponse>();
  vasko_->Create(create, Into(created));
  const torvy::ds::MutateItemResponse response = RunUntilAnswered(created);
  ASSERT_EQ(response.status(), Status::SUCCESS) << response.error_message();

  // The stable id of the created item round-trips: the create is in the store.
  auto stable = Slot<int64_t>();
  vasko_->GetStableId(response.item_id(), [&](Status status, int64_t id) {
    answer_threads_.push_back(CurrentThreadName());
    *stable = std::make_unique<int64_t>(status == Status::SUCCESS ? id : -1);
  });
  EXPECT_EQ(RunUntilAnswered(stable), response.stable_id());

  // Shutdown on the client thread waits for "vasko_thread"; calls after it never answer.
  vasko_->Shutdown();
  EXPECT_TRUE(vasko_->HasShutdown());
  bool answered_after_shutdown = false;
  vasko_->GetRootId([&](const std::string&) { answered_after_shutdown = true; });
  platform_->RunPending();
  EXPECT_FALSE(answered_after_shutdown);

  // Every answer ran on the client thread, through the platform's queue, and the given
  // delegate's ScheduleWork was called from "client_executor" only.
  EXPECT_THAT(answer_threads_, Each(Eq(client_)));
  EXPECT_EQ(answer_threads_.size(), 7u);
  EXPECT_THAT(platform_->running_threads(), Each(Eq(client_)));
  EXPECT_THAT(platform_->scheduling_threads(), Each(Eq("client_executor")));

  testing_support::DatabaseFileReader file(dir_.File("db"));
  EXPECT_EQ(file.Rows("SELECT title FROM items WHERE id = 'c-1'"), std::vector<std::string>{"Child"});
  EXPECT_EQ(file.Rows("SELECT title FROM items WHERE id = 'f-a'"), std::vector<std::string>{"A"});
  EXPECT_EQ(file.Rows("SELECT title FROM items WHERE stable_id = " +
                      std::to_string(response.stable_id())),
            std::vector<std::string>{"notes.txt"});
}

TEST_F(ClientAdapterRealStackTest, ReleasedWithoutShutdownWhileAQueryIsInFlight) {
  ASSERT_NO_FATAL_FAILURE(Start());
  server_->Script({Json(ChildrenOfRoot("c-2", "Late"))});
  const size_t before_query = server_->Requests().size();
  bool answered = false;
  vasko_->QueryAll(RootChildren(), [&](const torvy::ds::ItemQueryResponse&) { answered = true; });
  // Once the request has reached the stand-in, the adapter goes: whatever was not yet
  // answered is never answered, and nothing runs on a freed object (ASan).
  platform_->RunUntil([&] { return server_->Requests().size() > before_query; });
  const bool answered_before_release = answered;
  vasko_.reset();
  platform_->RunPending();
  EXPECT_EQ(answered, answered_before_release);
  EXPECT_THAT(platform_->running_threads(), Each(Eq(client_)));
}

}  // namespace
}  // namespace api_testing
}  // namespace vasko
