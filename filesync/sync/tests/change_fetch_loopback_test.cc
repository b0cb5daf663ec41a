// The init and fetch tasks end to end: the throttled store over the REST store, which
// speaks HTTP over loopback TLS to the python3 storage stand-in, and a real SQLite file
// under the sync-level store. Only the merge is a recording fake. The runs cover the
// initial state of a fresh database, polls from the stored cursors, a backfill of a
// never-synced corpus, and failed, cut and truncated answers; after a run the database
// file is opened again with sqlite3 and read back.
//
// The REST store runs its exchanges on the fixture's manual executor (no transport
// executor), so every answer is read before the executor's next task: nothing waits on
// time or on another thread.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "filesync/cloud/testing/loopback_transport.h"
#include "filesync/cloud/tests/cloud_store_test_fixture.h"
#include "filesync/cloud/testing/storage_stand_in.h"
#include "filesync/cloud/tests/request_support.h"
#include "filesync/cloud/torvy_api/torvy_v2_cloud_store.h"
#include "filesync/sync/client/sync/cloud_store.h"
#include "filesync/sync/client/sync/change_poll.h"
#include "filesync/sync/client/sync/cloud_fetch_result.h"
#include "filesync/sync/client/sync/fetch_task.h"
#include "filesync/sync/client/sync/init_task.h"
#include "filesync/sync/testing/database_file_reader.h"
#include "filesync/sync/testing/loopback_rest_store.h"
#include "filesync/sync/testing/recording_activity_tracker.h"
#include "filesync/sync/testing/recording_content_cache.h"
#include "filesync/sync/testing/scripted_task.h"
#include "filesync/sync/testing/sync_store_fixture.h"

namespace vasko {
namespace {

using cloud::testing::ScriptedAnswer;

ScriptedAnswer JsonAnswer(const std::string& body, int status = 200) {
  return cloud::store_testing::Json(body, status);
}
ScriptedAnswer BatchAnswer(std::vector<ScriptedAnswer> parts) {
  return cloud::store_testing::Batch(std::move(parts));
}

using FileReader = testing_support::DatabaseFileReader;

// Keeps every fetch result it is handed.
class RecordingMerger : public CloudResultMerger {
 public:
  void MergeCloudFetchResult(CloudFetchResult result, std::function<void(Status)> done) override {
    results.push_back(std::make_unique<CloudFetchResult>(std::move(result)));
    done(Status::SUCCESS);
  }
  std::vector<std::unique_ptr<CloudFetchResult>> results;
};

class ChangeFetchLoopbackTest : public testing::SyncStoreFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Open());
    std::string error;
    server_ = cloud::testing::StorageStandIn::Start(server_dir_.path(), &error);
    ASSERT_NE(server_, nullptr) << error;
    MakeStores();
    environment_.sync_store = sync_.get();
    environment_.context_pool = &pool_;
    environment_.executor = &executor_;
    environment_.metrics = &recording_metrics_;
    environment_.activity_tracker = &tracker_;
    environment_.content_cache = &cache_;
    environment_.listener = &listener_;
    FetchTaskImpl::ResetFirstRunForTesting();
    // Backfill on skips the initial cloud state; these runs fetch it.
    options_.mutable_backfill_options()->set_backfill_enabled(false);
  }
  void TearDown() override {
    if (throttled_ != nullptr) throttled_->Shutdown();
    pool_.Clear();
    throttled_.reset();
    rest_.reset();
    CloseStore();
  }

  void MakeStores() {
    // The store keeps a shared executor; the fixture owns this one.
    std::shared_ptr<Executor> executor(std::shared_ptr<Executor>(), &executor_);
    Status status = Status::UNKNOWN_STATUS;
    rest_ = testing_support::MakeLoopbackRestStore(server_.get(), &flow_, &holder_, executor,
                                                   executor_.clock(),
                                                   [&](Status s) { status = s; });
    ASSERT_EQ(status, Status::SUCCESS);
    options::InitializeOptions cloud_options;
    auto* bucket = cloud_options.mutable_read_token_bucket();
    bucket->set_min_qps(1);
    bucket->set_max_qps(100);
    std::set<int32_t> fields;
    throttled_ = ThrottledCloudStore::Create(rest_.get(), sync_.get(), &pool_, &recording_metrics_,
                                             executor_.clock());
    status = Status::UNKNOWN_STATUS;
    throttled_->Initialize(cloud_options, fields, false, nullptr, executor, nullptr,
                           [&](Status s) { status = s; });
    ASSERT_EQ(status, Status::SUCCESS);
  }

  // Runs the executor, moving its clock for token waits and back-offs, until `done`.
  template <typename Predicate>
  void RunUntil(Predicate done) {
    for (int i = 0; i < 5000 && !done(); ++i) executor_.AdvanceMillis(100);
  }

  // Runs an init task to its end; UNKNOWN_STATUS when it never answered.
  Status RunInit() {
    InitTaskImpl task(TaskKey("InitTask"), environment_, &options_, executor_.clock(),
                      throttled_.get());
    Status status = Status::UNKNOWN_STATUS;
    bool answered = false;
    task.Run([&](CloudResult result) {
      status = result.status;
      answered = true;
    });
    RunUntil([&] { return answered; });
    return status;
  }

  // Runs a poll-started fetch task with the real change poll to its end; empty when it
  // never answered.
  std::optional<CloudResult> RunFetch() {
    auto bucket = TokenBucket::Create(&executor_, options::TokenBucketOptions(), executor_.clock());
    Stopwatch stopwatch(executor_.clock());
    executor_.AdvanceMillis(100000);  // long past the fetch throttle
    ChangePoll poll(executor_.clock());
    FetchTaskImpl task(TaskKey("poll-FetchTask"), torvy::ds::PollForChangesOptions(), options_,
                       false, {}, environment_, &stopwatch, bucket.get(), &merger_, &poll,
                       throttled_.get());
    std::optional<CloudResult> answer;
    task.Run([&answer](CloudResult result) { answer.emplace(std::move(result)); });
    RunUntil([&] { return answer.has_value(); });
    return answer;
  }

  std::vector<std::string> RequestPaths() {
    std::vector<std::string> paths;
    for (const cloud::testing::ReceivedRequest& request : server_->Requests()) {
      if (request.parts.empty()) {
        paths.push_back(PathOf(request.request_line));
        continue;
      }
      for (const cloud::testing::ReceivedPart& part : request.parts) {
        paths.push_back("batch " + PathOf(part.request_line));
      }
    }
    return paths;
  }
  // "GET /torvy/v2internal/changes" from a request line (no host, no query).
  static std::string PathOf(const std::string& line) {
    const size_t blank = line.find(' ');
    if (blank == std::string::npos) return line;
    std::string target = line.substr(blank + 1, line.find(' ', blank + 1) - blank - 1);
    const size_t scheme = target.find("://");
    if (scheme != std::string::npos) target = target.substr(target.find('/', scheme + 3));
    return line.substr(0, blank) + " " + target.substr(0, target.find('?'));
  }

  TempDir server_dir_;
  std::unique_ptr<cloud::testing::StorageStandIn> server_;
  cloud::TestRefreshFlow flow_;
  cloud::TorvyOptionsHolder holder_;
  std::shared_ptr<cloud::TorvyV2CloudStore> rest_;
  std::unique_ptr<ThrottledCloudStore> throttled_;
  testing_support::RecordingMetrics recording_metrics_;
  testing_support::RecordingActivityTracker tracker_;
  testing_support::RecordingContentCache cache_;
  testing::RecordingEngineDelegate listener_;
  RecordingMerger merger_;
  TaskEnvironment environment_;
};

// The answers of a fresh database's initial fetch: the root, the main change log's
// probe, the TeamTorvy list and the TeamTorvys' probes.
std::vector<ScriptedAnswer> InitialState(ScriptedAnswer team_probe) {
  return {JsonAnswer(R"({"rootFolderId":"root-1"})"),
          BatchAnswer({JsonAnswer(R"({"largestChangeId":"500"})")}),
          JsonAnswer(R"({"items":[{"id":"tt-1","name":"Team"}]})"), std::move(team_probe)};
}

TEST_F(ChangeFetchLoopbackTest, AFreshDatabaseFetchesItsInitialStateIntoTheFile) {
  server_->Script(InitialState(BatchAnswer({JsonAnswer(R"({"largestChangeId":"70"})")})));
  EXPECT_EQ(RunInit(), Status::SUCCESS);
  EXPECT_EQ(RequestPaths(),
            (std::vector<std::string>{"GET /torvy/v2internal/about",
                                      "batch GET /torvy/v2internal/changes",
                                      "GET /torvy/v2internal/teamtorvys",
                                      "batch GET /torvy/v2internal/changes"}));
  CloseStore();

  FileReader file(dir_.File("db"));
  torvy::ds::LocalOnlyProperty version;
  ASSERT_TRUE(version.ParseFromString(
      file.Blob("SELECT value FROM properties WHERE property = 'sync_engine_schema_version'")));
  EXPECT_EQ(version.int_value(), 2);
  EXPECT_EQ(file.Rows("SELECT CAST(value AS TEXT) FROM properties WHERE property IN "
                      "('root_id', 'largest_change_id') ORDER BY property"),
            (std::vector<std::string>{"500", "root-1"}));
  // The TeamTorvy root is its own TeamTorvy, with its change id and the active flag.
  EXPECT_EQ(file.Rows("SELECT id FROM items WHERE stable_id = team_torvy_stable_id"),
            std::vector<std::string>{"tt-1"});
  EXPECT_EQ(file.Rows("SELECT p.key, p.value FROM item_properties p JOIN items i ON "
                      "i.stable_id = p.item_stable_id WHERE i.id = 'tt-1' AND p.key IN "
                      "('tt-change-id', 'tt-active') ORDER BY p.key"),
            (std::vector<std::string>{"tt-active|1", "tt-change-id|70"}));
}

TEST_F(ChangeFetchLoopbackTest, AFailedOrCutTeamTorvyProbeLeavesTheFileUninitialised) {
  ScriptedAnswer cut = BatchAnswer({JsonAnswer(R"({"largestChangeId":"70"})")});
  cut.close_mid_body = true;
  struct Case {
    const char* name;
    ScriptedAnswer probe;
  };
  for (const Case& c : {Case{"cut mid-body", cut}, Case{"server error", JsonAnswer("{}", 503)},
                        Case{"truncated JSON", BatchAnswer({JsonAnswer(R"({"largestCh)")})}}) {
    SCOPED_TRACE(c.name);
    server_->Script(InitialState(c.probe));
    const size_t before = server_->Requests().size();
    // The start-up goes on (the next start fetches again), with nothing half-written.
    EXPECT_EQ(RunInit(), Status::SUCCESS);
    EXPECT_EQ(server_->Requests().size(), before + 4);
    EXPECT_TRUE(sync_->has_operation_queue());
    FileReader file(dir_.File("db"));
    EXPECT_TRUE(
        file.Rows("SELECT 1 FROM properties WHERE property = 'sync_engine_schema_version'")
            .empty());
    EXPECT_TRUE(file.Rows("SELECT id FROM items WHERE id = 'tt-1'").empty());
  }
}

// The poll's two exchanges after the initial state: the probes of both change logs (the
// main log at 503, the TeamTorvy's at 72), then `change_logs`.
std::vector<ScriptedAnswer> PollAnswers(ScriptedAnswer change_logs) {
  return {BatchAnswer({JsonAnswer(R"({"largestChangeId":"503"})"),
                       JsonAnswer(R"({"largestChangeId":"72"})")}),
          std::move(change_logs)};
}

ScriptedAnswer ChangeLogs() {
  return BatchAnswer(
      {JsonAnswer(R"({"largestChangeId":"503","items":[)"
                  R"({"kind":"change","id":"501","fileId":"f-a","file":{"id":"f-a",)"
                  R"("title":"A","mimeType":"text/plain","parents":[{"id":"root-1"}]}},)"
                  R"({"kind":"change","id":"502","fileId":"f-old","deleted":true}]})"),
       JsonAnswer(R"({"largestChangeId":"72","items":[)"
                  R"({"kind":"change","id":"71","fileId":"f-t","file":{"id":"f-t",)"
                  R"("title":"T","mimeType":"text/plain","parents":[{"id":"tt-1"}]}}]})")});
}

TEST_F(ChangeFetchLoopbackTest, APollReadsBothChangeLogsFromTheStoredCursors) {
  server_->Script(InitialState(BatchAnswer({JsonAnswer(R"({"largestChangeId":"70"})")})));
  ASSERT_EQ(RunInit(), Status::SUCCESS);
  const size_t init_requests = server_->Requests().size();
  server_->Script(PollAnswers(ChangeLogs()));

  std::optional<CloudResult> answer = RunFetch();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, Status::SUCCESS);
  const std::vector<cloud::testing::ReceivedRequest> requests = server_->Requests();
  ASSERT_EQ(requests.size(), init_requests + 2);
  // The change logs start after the cursors the init run stored: 500 and 70.
  const std::vector<cloud::testing::ReceivedPart>& logs = requests.back().parts;
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_NE(logs[0].request_line.find("startChangeId=501&"), std::string::npos);
  EXPECT_EQ(logs[0].request_line.find("teamTorvyId="), std::string::npos);
  EXPECT_NE(logs[1].request_line.find("startChangeId=71&"), std::string::npos);
  EXPECT_NE(logs[1].request_line.find("teamTorvyId=tt-1"), std::string::npos);
  for (const auto& part : logs) {
    EXPECT_NE(part.request_line.find("openTorvy=true"), std::string::npos);  // the first run
    EXPECT_NE(part.request_line.find("reason=302"), std::string::npos);
  }

  ASSERT_EQ(merger_.results.size(), 1u);
  const CloudFetchResult& result = *merger_.results[0];
  EXPECT_EQ(result.main_largest_change_id, 503);
  EXPECT_EQ(result.team_torvy_change_ids,
            (std::map<std::string, int64_t>{{"tt-1", 72}}));
  std::vector<std::string> changes;
  for (const auto& change : result.changes) {
    changes.push_back(std::to_string(change->change_id()) + ":" + change->item_id() +
                      (change->deleted() ? " deleted" : ""));
  }
  std::sort(changes.begin(), changes.end());
  EXPECT_EQ(changes, (std::vector<std::string>{"501:f-a", "502:f-old deleted", "71:f-t"}));
}

TEST_F(ChangeFetchLoopbackTest, AFailedOrCutChangeLogClaimsNothingUnreadAndKeepsTheFile) {
  server_->Script(InitialState(BatchAnswer({JsonAnswer(R"({"largestChangeId":"70"})")})));
  ASSERT_EQ(RunInit(), Status::SUCCESS);
  ScriptedAnswer cut = ChangeLogs();
  cut.close_mid_body = true;
  struct Case {
    const char* name;
    ScriptedAnswer change_logs;
    // The TeamTorvy change id the result claims: its stored 70, or 72 where its log was
    // read whole.
    int64_t team_torvy_change_id;
  };
  for (const Case& c :
       {Case{"cut mid-body", cut, 70}, Case{"server error", JsonAnswer("{}", 500), 70},
        Case{"main log truncated",
             BatchAnswer({JsonAnswer(R"({"largestChangeId":"503","it)"),
                          JsonAnswer(R"({"largestChangeId":"72"})")}),
             72}}) {
    SCOPED_TRACE(c.name);
    merger_.results.clear();
    server_->Script(PollAnswers(c.change_logs));
    std::optional<CloudResult> answer = RunFetch();
    ASSERT_TRUE(answer.has_value());
    EXPECT_NE(answer->status, Status::SUCCESS);
    EXPECT_NE(answer->status, Status::UNKNOWN_STATUS);
    // The handed-on result claims no change past what was read.
    ASSERT_EQ(merger_.results.size(), 1u);
    EXPECT_LE(merger_.results[0]->main_largest_change_id, 500);
    EXPECT_TRUE(merger_.results[0]->changes.empty());
    EXPECT_EQ(merger_.results[0]->team_torvy_change_ids,
              (std::map<std::string, int64_t>{{"tt-1", c.team_torvy_change_id}}));
    FileReader file(dir_.File("db"));
    EXPECT_EQ(file.Rows("SELECT CAST(value AS TEXT) FROM properties WHERE property = "
                        "'largest_change_id'"),
              std::vector<std::string>{"500"});
    EXPECT_EQ(file.Rows("SELECT p.value FROM item_properties p JOIN items i ON "
                        "i.stable_id = p.item_stable_id WHERE i.id = 'tt-1' AND "
                        "p.key = 'tt-change-id'"),
              std::vector<std::string>{"70"});
  }
}

TEST_F(ChangeFetchLoopbackTest, ANeverSyncedCorpusIsBackfilledBeforeItsChangeLogIsRead) {
  // Backfill on: the init run fetches no initial state, so the main corpus starts at 0.
  options_.mutable_backfill_options()->set_backfill_enabled(true);
  ASSERT_EQ(RunInit(), Status::SUCCESS);
  EXPECT_TRUE(server_->Requests().empty());
  server_->Script(
      {BatchAnswer({JsonAnswer(R"({"largestChangeId":"500"})")}),
       BatchAnswer({JsonAnswer(R"({"id":"root-1","title":"My Torvy",)"
                               R"("mimeType":"application/vnd.zarnex-apps.folder"})")}),
       JsonAnswer(R"({"items":[]})"),
       BatchAnswer({JsonAnswer(R"({"largestChangeId":"502","items":[)"
                               R"({"kind":"change","id":"501","fileId":"f-a","file":{)"
                               R"("id":"f-a","title":"A","mimeType":"text/plain",)"
                               R"("parents":[{"id":"root-1"}]}}]})")})});
  std::optional<CloudResult> answer = RunFetch();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, Status::SUCCESS);
  // The probe, the fence-only backfill of the root, the TeamTorvy list, then the change
  // log from the probed id on.
  EXPECT_EQ(RequestPaths(),
            (std::vector<std::string>{"batch GET /torvy/v2internal/changes",
                                      "batch GET /torvy/v2internal/files/root",
                                      "GET /torvy/v2internal/teamtorvys",
                                      "batch GET /torvy/v2internal/changes"}));
  const std::vector<cloud::testing::ReceivedRequest> requests = server_->Requests();
  ASSERT_EQ(requests.size(), 4u);
  ASSERT_EQ(requests[3].parts.size(), 1u);
  EXPECT_NE(requests[3].parts[0].request_line.find("startChangeId=501&"), std::string::npos);

  ASSERT_EQ(merger_.results.size(), 1u);
  const CloudFetchResult& result = *merger_.results[0];
  EXPECT_EQ(result.main_largest_change_id, 502);
  EXPECT_FALSE(result.main_corpus_reset);
  ASSERT_TRUE(result.cache_type.has_value());
  EXPECT_EQ(result.cache_type.value(), FENCE_ONLY);
  EXPECT_EQ(result.queued_item_queries.size(), 1u);
  // Backfilled items come first, then the changes.
  ASSERT_EQ(result.changes.size(), 2u);
  EXPECT_EQ(result.changes[0]->item().id(), "root-1");
  EXPECT_EQ(result.changes[0]->item().title(), "My Torvy");
  EXPECT_EQ(result.changes[1]->change_id(), 501);
  EXPECT_EQ(result.changes[1]->item().title(), "A");
}

TEST_F(ChangeFetchLoopbackTest, FailedProbesEndThePollOrDropTheTeamTorvy) {
  server_->Script(InitialState(BatchAnswer({JsonAnswer(R"({"largestChangeId":"70"})")})));
  ASSERT_EQ(RunInit(), Status::SUCCESS);
  ScriptedAnswer cut = BatchAnswer({JsonAnswer(R"({"largestChangeId":"503"})"),
                                    JsonAnswer(R"({"largestChangeId":"72"})")});
  cut.close_mid_body = true;
  const ScriptedAnswer main_log = BatchAnswer({JsonAnswer(R"({"largestChangeId":"503"})")});
  struct Case {
    const char* name;
    std::vector<ScriptedAnswer> answers;  // every one is used
    bool ends_poll;
  };
  for (const Case& c :
       {Case{"cut", {cut}, true}, Case{"server error", {JsonAnswer("{}", 503)}, true},
        Case{"team torvy 404",
             {BatchAnswer({JsonAnswer(R"({"largestChangeId":"503"})"), JsonAnswer("{}", 404)}),
              main_log},
             false}}) {
    SCOPED_TRACE(c.name);
    merger_.results.clear();
    const size_t before = server_->Requests().size();
    server_->Script(c.answers);
    std::optional<CloudResult> answer = RunFetch();
    ASSERT_TRUE(answer.has_value());
    const std::vector<cloud::testing::ReceivedRequest> requests = server_->Requests();
    ASSERT_EQ(requests.size(), before + c.answers.size());
    ASSERT_EQ(merger_.results.size(), 1u);
    const CloudFetchResult& result = *merger_.results[0];
    // Neither way claims anything for the TeamTorvy.
    EXPECT_TRUE(result.team_torvy_change_ids.empty());
    if (c.ends_poll) {
      EXPECT_NE(answer->status, Status::SUCCESS);
      EXPECT_NE(answer->status, Status::UNKNOWN_STATUS);
      EXPECT_EQ(result.main_largest_change_id, -1);
    } else {
      // The TeamTorvy is dropped from this poll; the main log is read on its own.
      EXPECT_EQ(answer->status, Status::SUCCESS);
      EXPECT_EQ(result.main_largest_change_id, 503);
      ASSERT_EQ(requests.back().parts.size(), 1u);
      EXPECT_EQ(requests.back().parts[0].request_line.find("teamTorvyId="), std::string::npos);
    }
    FileReader file(dir_.File("db"));
    EXPECT_EQ(file.Rows("SELECT p.value FROM item_properties p JOIN items i ON "
                        "i.stable_id = p.item_stable_id WHERE i.id = 'tt-1' AND "
                        "p.key = 'tt-change-id'"),
              std::vector<std::string>{"70"});
  }
}

}  // namespace
}  // namespace vasko
