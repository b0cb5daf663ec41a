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
#include <functional>
#include <future>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "filesync/api/testing/loopback_start.h"
#include "filesync/api/testing/real_engine.h"
#include "filesync/api/testing/vasko_impl_fakes.h"
#include "filesync/base/client/base/fake_clock.h"
#include "filesync/base/client/base/testing/patterned_bytes.h"
#include "filesync/base/client/base/testing/temp_dir.h"
#include "filesync/base/client/base/thread_executor.h"
#include "filesync/cloud/testing/storage_stand_in.h"
#include "filesync/cloud/tests/cloud_store_test_fixture.h"
#include "filesync/store/client/common/sqlite_local_store.h"
#include "filesync/sync/client/sync/engine_task_kinds.h"
#include "filesync/sync/testing/database_file_reader.h"
#include "filesync/sync/testing/end_to_end_task_factory.h"
#include "filesync/sync/testing/file_content_cache.h"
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
  // With `fake_clock`, "vasko_thread", the production engine and its throttled store all
  // run on `clock_`, which only the test moves on.
  explicit VaskoImplRoundTripTest(bool fake_clock = false)
      : fake_clock_(fake_clock), thread_(fake_clock ? &clock_ : Clock::Real()) {}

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
      options.content_cache = content_cache_;
      if (fake_clock_) {
        options.engine_factory = ClockedEngineFactory(&clock_);
      } else if (!use_default_engine_) {
        options.engine_factory = RealEngineFactory(&tasks_, &tracker_);
      }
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
    options::InitializeOptions options = LoopbackStartOptions(dir_.File("db"));
    options.MergeFrom(extra_options_);
    // The fields the client keeps: with none, the store answers no query locally.
    options.add_default_fields(torvy::ds::TITLE);
    options.add_default_fields(torvy::ds::MIME_TYPE);
    return options;
  }

  Status Initialize() { return thread_.Initialize(vasko_.get(), Options()); }

  const bool fake_clock_;
  FakeClock clock_;
  // The client's content cache; null: the stub cache.
  std::shared_ptr<ContentCache> content_cache_;
  // Merged into the start-up options.
  options::InitializeOptions extra_options_;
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
    ScriptFirstStart(server_.get(), kRootId);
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
  ScriptPollOfNewFileInRoot(server_.get(), kRootId);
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

// The stand-in plays the service from its own files, and every engine timer, retry and
// throttle runs on the test's clock: create, rename, move and delete go through Vasko and
// are pushed by the production engine when the test moves the clock past the push timer.
class VaskoFilesRoundTripTest : public VaskoImplRoundTripTest {
 protected:
  VaskoFilesRoundTripTest() : VaskoImplRoundTripTest(/*fake_clock=*/true) {}

  void Start() {
    server_->ServeFiles(/*largest_change_id=*/500);
    server_->Script({Json(std::string(R"({"rootFolderId":")") + kRootId + R"("})"),
                     Batch({Json(R"({"largestChangeId":"500"})")}), Json(R"({"items":[]})")});
    extra_options_.set_push_delay_ms(0);
    extra_options_.set_fetch_task_throttle_time_ms(0);
    ASSERT_EQ(Initialize(), Status::SUCCESS);
  }

  // Moves the engine's clock on a push-timer interval at a time, letting what came due run,
  // until `done()` holds. The minute of real time only guards against a hang.
  template <typename Done>
  void AdvanceUntil(Done done, const char* what) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return;
      clock_.AdvanceMillis(kPushStepMs);
      OnThread([] { return 0; });
    }
    ADD_FAILURE() << "the stand-in never showed " << what;
  }

  torvy::ds::MutateItemResponse Answer(
      std::function<void(Vasko*, Vasko::MutateItemCallback)> call) {
    auto answer = std::make_shared<std::promise<torvy::ds::MutateItemResponse>>();
    OnThread([this, call, answer] {
      call(vasko_.get(), [answer](const torvy::ds::MutateItemResponse& response) {
        answer->set_value(response);
      });
      return 0;
    });
    return ApiThread::Wait(answer->get_future());
  }

  torvy::ds::MutateItemResponse CreateUnderRoot(const std::string& title,
                                                const std::string& mime_type) {
    torvy::ds::CreateItemRequest request;
    request.set_title(title);
    request.set_mime_type(mime_type);
    request.add_parent(kRootId);
    return Answer([request](Vasko* vasko, Vasko::MutateItemCallback done) {
      vasko->Create(request, std::move(done));
    });
  }

  // The item's current id (the cloud's once its create was pushed and merged).
  std::string ItemId(int64_t stable_id) {
    auto id = std::make_shared<std::promise<std::string>>();
    OnThread([this, stable_id, id] {
      vasko_->GetItemId(stable_id, [id](Status status, const std::string& item_id) {
        id->set_value(status == Status::SUCCESS ? item_id : std::string());
      });
      return 0;
    });
    return ApiThread::Wait(id->get_future());
  }

  // The id of the stand-in file titled `title`, empty when there is none.
  static std::string FileTitled(
      const std::map<std::string, cloud::testing::StorageStandIn::StoredFile>& files,
      const std::string& title) {
    for (const auto& [id, file] : files) {
      if (file.metadata["title"].asString() == title) return id;
    }
    return std::string();
  }

  // Until the stand-in's files satisfy `done`.
  template <typename Done>
  void PushUntil(Done done, const char* what) {
    AdvanceUntil([this, &done] { return done(server_->Files()); }, what);
  }
  // Until the file holds no queued operation: every push answer has been applied.
  void AwaitEmptyQueue() {
    AdvanceUntil([this] {
      return testing_support::DatabaseFileReader(dir_.File("db"))
                 .Rows("SELECT count(*) FROM operations") == std::vector<std::string>{"0"};
    }, "an empty operation queue");
  }

  // Runs PollForChanges through Vasko and answers its status.
  Status Poll() {
    auto polled = std::make_shared<std::promise<Status>>();
    OnThread([this, polled] {
      vasko_->PollForChanges(
          [polled](Status status, const PollForChangesResult&) { polled->set_value(status); });
      return 0;
    });
    return ApiThread::Wait(polled->get_future());
  }
  Status ResetCache() {
    auto reset = std::make_shared<std::promise<Status>>();
    OnThread([this, reset] {
      vasko_->ResetCache(
          [reset](Status status, const std::string&) { reset->set_value(status); });
      return 0;
    });
    return ApiThread::Wait(reset->get_future());
  }
  // Another client's text file under the root.
  static Json::Value FileUnderRoot(const std::string& title) {
    return cloud::testing::StorageStandIn::TextFileFields(title, kRootId);
  }
  // The live local rows' ids, in id order.
  std::vector<std::string> LiveIds() {
    return testing_support::DatabaseFileReader(dir_.File("db"))
        .Rows("SELECT id FROM items WHERE is_tombstone = 0 AND id LIKE 'srv-%' ORDER BY id");
  }
  // Method and path (no query) of every request from `first` on, as a set: requests that
  // run side by side may reach the stand-in in either order.
  std::multiset<std::string> RequestsFrom(size_t first) {
    std::multiset<std::string> seen;
    const std::vector<cloud::testing::ReceivedRequest> requests = server_->Requests();
    auto path_of = [](const std::string& line) {
      const size_t start = line.find("/torvy/");
      const size_t end = line.find_first_of("? ", start);
      return start == std::string::npos ? line : line.substr(start, end - start);
    };
    for (size_t i = first; i < requests.size(); ++i) {
      const std::string& line = requests[i].request_line;
      const size_t batch = line.find("//batch");
      std::string entry = requests[i].method() + " " +
                          (batch != std::string::npos ? std::string("/batch") : path_of(line));
      for (const cloud::testing::ReceivedPart& part : requests[i].parts) {
        entry += " [" + part.request_line.substr(0, part.request_line.find(' ')) + " " +
                 path_of(part.request_line) + "]";
      }
      seen.insert(entry);
    }
    return seen;
  }

  static constexpr int64_t kPushStepMs = 30 * 1000;
};

TEST_F(VaskoFilesRoundTripTest, CreateRenameMoveAndDeleteArePushedToTheStandIn) {
  ASSERT_NO_FATAL_FAILURE(Start());
  using Files = std::map<std::string, cloud::testing::StorageStandIn::StoredFile>;

  const torvy::ds::MutateItemResponse folder =
      CreateUnderRoot("Docs", "application/vnd.zarnex-apps.folder");
  ASSERT_EQ(folder.status(), Status::SUCCESS) << folder.error_message();
  const torvy::ds::MutateItemResponse file = CreateUnderRoot("a.txt", "text/plain");
  ASSERT_EQ(file.status(), Status::SUCCESS) << file.error_message();
  PushUntil([](const Files& files) {
    return !FileTitled(files, "Docs").empty() && !FileTitled(files, "a.txt").empty();
  }, "both creates");
  const std::string folder_id = FileTitled(server_->Files(), "Docs");
  const std::string file_id = FileTitled(server_->Files(), "a.txt");
  EXPECT_EQ(server_->Files().at(file_id).metadata["parents"][0]["id"].asString(), kRootId);
  // The merge of the push's answers gave the local items the stand-in's ids.
  AdvanceUntil([&] { return ItemId(file.stable_id()) == file_id; },
               "the file's cloud id locally");
  EXPECT_EQ(ItemId(folder.stable_id()), folder_id);

  torvy::ds::UpdateItemRequest rename;
  rename.set_item_id(file_id);
  rename.set_title("b.txt");
  EXPECT_EQ(Answer([rename](Vasko* vasko, Vasko::MutateItemCallback done) {
              vasko->Update(rename, std::move(done));
            }).status(),
            Status::SUCCESS);
  PushUntil([&](const Files& files) {
    return files.count(file_id) && files.at(file_id).metadata["title"].asString() == "b.txt";
  }, "the rename");

  torvy::ds::UpdateItemRequest move;
  move.set_item_id(file_id);
  move.add_add_parent(folder_id);
  move.add_remove_parent(kRootId);
  EXPECT_EQ(Answer([move](Vasko* vasko, Vasko::MutateItemCallback done) {
              vasko->Update(move, std::move(done));
            }).status(),
            Status::SUCCESS);
  PushUntil([&](const Files& files) {
    return files.count(file_id) &&
           files.at(file_id).metadata["parents"][0]["id"].asString() == folder_id;
  }, "the move");
  EXPECT_EQ(server_->Files().at(file_id).metadata["parents"].size(), 1u);

  torvy::ds::DeleteItemRequest deletion;
  deletion.set_item_id(file_id);
  EXPECT_EQ(Answer([deletion](Vasko* vasko, Vasko::MutateItemCallback done) {
              vasko->Delete(deletion, std::move(done));
            }).status(),
            Status::SUCCESS);
  PushUntil([&](const Files& files) { return files.count(file_id) == 0; }, "the deletion");
  EXPECT_EQ(server_->Files().count(folder_id), 1u);

  AwaitEmptyQueue();
  testing_support::DatabaseFileReader db(dir_.File("db"));
  EXPECT_EQ(db.Rows("SELECT title FROM items WHERE id = '" + folder_id + "'"),
            std::vector<std::string>{"Docs"});
  EXPECT_EQ(db.Rows("SELECT count(*) FROM items WHERE is_tombstone = 0 AND id = '" + file_id +
                    "'"),
            std::vector<std::string>{"0"});
}

// Another client's files come in with a poll. ResetCache resets the local store and then
// polls (its backfill): the file again holds exactly the stand-in's files, one of them
// deleted by another client meanwhile. The reset's requests are compared as a set, since
// the probes, the change list and the account refresh may reach the stand-in in any order.
TEST_F(VaskoFilesRoundTripTest, ResetCacheRebuildsTheCorpusFromTheStandIn) {
  ASSERT_NO_FATAL_FAILURE(Start());
  server_->EditFile("srv-a", FileUnderRoot("a.txt"));
  server_->EditFile("srv-b", FileUnderRoot("b.txt"));
  ASSERT_EQ(Poll(), Status::SUCCESS);
  AdvanceUntil([this] { return LiveIds() == std::vector<std::string>{"srv-a", "srv-b"}; },
               "the polled files locally");

  server_->DeleteFile("srv-b");
  server_->EditFile("srv-c", FileUnderRoot("c.txt"));
  const size_t before_reset = server_->Requests().size();
  ASSERT_EQ(ResetCache(), Status::SUCCESS);
  AdvanceUntil([this] { return LiveIds() == std::vector<std::string>{"srv-a", "srv-c"}; },
               "the stand-in's files after the reset");
  // The poll found changes, so the account refresh it schedules follows (the stand-in's
  // files do not include the account: it fails, logged). Which requests the reset made,
  // whatever their order and however many change pages it read:
  const std::string about = "GET /torvy/v2internal/about";
  AdvanceUntil([&] { return RequestsFrom(before_reset).count(about) >= 1; },
               "the account refresh after the reset's poll");
  const std::multiset<std::string> made = RequestsFrom(before_reset);
  const std::string changes = "POST /batch [GET /torvy/v2internal/changes]";
  EXPECT_EQ(std::set<std::string>(made.begin(), made.end()),
            (std::set<std::string>{about, changes}));
  EXPECT_GE(made.count(changes), 2u);  // the probe and the change list
  EXPECT_EQ(testing_support::DatabaseFileReader(dir_.File("db"))
                .Blob("SELECT value FROM properties WHERE property = 'root_id'"),
            kRootId);
}

using cloud::testing::Sha256Hex;

// Content through Vasko with the file-backed test cache, on the fake engine clock and the
// stand-in's scripted answers: a created file is written, flushed and closed, and the push
// uploads its bytes (the stand-in's digest of the upload part is compared); a cloud file
// brought by a poll is opened and read, its bytes downloaded from the stand-in.
class VaskoContentRoundTripTest : public VaskoFilesRoundTripTest {
 protected:
  VaskoContentRoundTripTest() {
    content_cache_ = std::make_shared<testing_support::FileContentCache>(dir_.File("content"));
  }

  void StartScripted() {
    server_->Script({Json(std::string(R"({"rootFolderId":")") + kRootId + R"("})"),
                     Batch({Json(R"({"largestChangeId":"500"})")}), Json(R"({"items":[]})"),
                     Batch({Json(R"({"largestChangeId":"500"})")})});
    extra_options_.set_push_delay_ms(0);
    extra_options_.set_fetch_task_throttle_time_ms(0);
    ASSERT_EQ(Initialize(), Status::SUCCESS);
    AwaitRequests(4);
  }
  void AwaitRequests(size_t count) {
    AdvanceUntil([this, count] { return server_->Requests().size() >= count; },
                 "the expected requests");
  }

  template <typename Call>
  Status AwaitStatus(Call call) {
    auto answer = std::make_shared<std::promise<Status>>();
    OnThread([call, answer] {
      call([answer](Status status) { answer->set_value(status); });
      return 0;
    });
    return ApiThread::Wait(answer->get_future());
  }
  ContentHandle Open(int64_t stable_id) {
    auto answer = std::make_shared<std::promise<ContentHandle>>();
    OnThread([this, stable_id, answer] {
      vasko_->Open(stable_id, [answer](Status status, ContentHandle handle) {
        answer->set_value(status == Status::SUCCESS ? handle : nullptr);
      });
      return 0;
    });
    return ApiThread::Wait(answer->get_future());
  }
  std::pair<Status, std::string> Read(const ContentHandle& handle, int64_t length) {
    using Answer = std::pair<Status, std::string>;
    auto answer = std::make_shared<std::promise<Answer>>();
    OnThread([this, handle, length, answer] {
      vasko_->Read(handle, 0, length, [answer](Status status, ByteBuffer data) {
        answer->set_value({status, std::string(reinterpret_cast<const char*>(data.data()),
                                               static_cast<size_t>(data.size()))});
      });
      return 0;
    });
    return ApiThread::Wait(answer->get_future());
  }
  // The content parts of every multipart upload the stand-in received: (bytes, digest).
  std::vector<std::pair<size_t, std::string>> Uploads() {
    std::vector<std::pair<size_t, std::string>> uploads;
    for (const cloud::testing::ReceivedRequest& request : server_->Requests()) {
      for (const cloud::testing::ReceivedPart& part : request.parts) {
        if (part.request_line.find("uploadType=multipart") == std::string::npos ||
            part.request_parts.size() != 2) {
          continue;
        }
        uploads.emplace_back(part.request_parts[1].body.size(), part.request_parts[1].sha256);
      }
    }
    return uploads;
  }
};

TEST_F(VaskoContentRoundTripTest, WrittenBytesAreUploadedAndACloudFileIsReadBack) {
  ASSERT_NO_FATAL_FAILURE(StartScripted());
  const std::string file_json =
      std::string(R"({"id":"gen-1","title":"a.txt","mimeType":"text/plain","editable":true,)") +
      R"("parents":[{"id":")" + kRootId + R"("}],)";
  server_->Script({Json(R"({"ids":["gen-1"]})"), Batch({Json(file_json + R"("version":"1"})")})});
  const torvy::ds::MutateItemResponse created = CreateUnderRoot("a.txt", "text/plain");
  ASSERT_EQ(created.status(), Status::SUCCESS) << created.error_message();
  AdvanceUntil([&] { return ItemId(created.stable_id()) == "gen-1"; }, "the pushed create");

  const std::string bytes = PatternedBytes(200000);
  server_->Script({Batch({Json(file_json + R"("version":"2","fileSize":"200000"})")})});
  ContentHandle handle = Open(created.stable_id());
  ASSERT_NE(handle, nullptr);
  for (size_t offset = 0; offset < bytes.size(); offset += 65536) {
    const std::string part = bytes.substr(offset, 65536);
    ASSERT_EQ(AwaitStatus([this, handle, offset, part](Vasko::StatusCallback done) {
                vasko_->Write(handle, static_cast<int64_t>(offset),
                              ByteBuffer(part.data(), static_cast<int64_t>(part.size())),
                              std::move(done));
              }),
              Status::SUCCESS);
  }
  ASSERT_EQ(AwaitStatus([this, handle](Vasko::StatusCallback done) {
              vasko_->Flush(handle, std::move(done));
            }),
            Status::SUCCESS);
  ASSERT_EQ(AwaitStatus([this, handle](Vasko::StatusCallback done) {
              vasko_->Close(handle, std::move(done));
            }),
            Status::SUCCESS);
  AdvanceUntil([this] { return !Uploads().empty(); }, "the upload");
  const std::vector<std::pair<size_t, std::string>> uploads = Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].first, bytes.size());
  EXPECT_EQ(uploads[0].second, Sha256Hex(bytes));
  AwaitEmptyQueue();

  // Another client's file comes in with a poll; reading it downloads its revision.
  const std::string cloud_bytes = PatternedBytes(150000).substr(7) + "tail";
  server_->Script(
      {Batch({Json(R"({"largestChangeId":"501"})")}),
       Batch({Json(std::string(R"({"largestChangeId":"501","items":[{"kind":"change",)") +
                   R"("id":"501","fileId":"cloud-9","file":{"id":"cloud-9","title":"c.bin",)" +
                   R"("mimeType":"application/octet-stream","version":"1","editable":true,)" +
                   R"("fileSize":")" + std::to_string(cloud_bytes.size()) +
                   R"(","headRevisionId":"rev-1","parents":[{"id":")" + kRootId +
                   R"("}]}}]})")})});
  const size_t before_poll = server_->Requests().size();
  ASSERT_EQ(Poll(), Status::SUCCESS);
  // The poll found a change, so the account refresh it schedules comes first (unscripted:
  // it fails, logged), before the download is scripted.
  AdvanceUntil([&] { return RequestsFrom(before_poll).count("GET /torvy/v2internal/about") >= 1; },
               "the account refresh after the poll");
  std::vector<std::string> stable;
  AdvanceUntil([&] {
    stable = testing_support::DatabaseFileReader(dir_.File("db"))
                 .Rows("SELECT stable_id FROM items WHERE id = 'cloud-9'");
    return stable.size() == 1;
  }, "the polled cloud file");
  ASSERT_EQ(stable.size(), 1u);
  cloud::testing::ScriptedAnswer download;
  download.body = cloud_bytes;
  download.headers.push_back({"Content-Type", "application/octet-stream"});
  server_->Script({download});
  ContentHandle cloud_handle = Open(std::stoll(stable[0]));
  ASSERT_NE(cloud_handle, nullptr);
  const auto [status, read] = Read(cloud_handle, static_cast<int64_t>(cloud_bytes.size()));
  EXPECT_EQ(status, Status::SUCCESS);
  EXPECT_EQ(read.size(), cloud_bytes.size());
  EXPECT_TRUE(read == cloud_bytes);
  EXPECT_EQ(server_->Requests().back().method(), "GET");
  EXPECT_NE(server_->Requests().back().request_line.find("cloud-9"), std::string::npos);
  EXPECT_EQ(AwaitStatus([this, cloud_handle](Vasko::StatusCallback done) {
              vasko_->Close(cloud_handle, std::move(done));
            }),
            Status::SUCCESS);
}

}  // namespace
}  // namespace api_testing
}  // namespace vasko
