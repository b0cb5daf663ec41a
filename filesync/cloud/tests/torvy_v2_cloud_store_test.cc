// The REST cloud store over real HTTP: the storage stand-in on loopback TLS answers
// scripted pages, faults included, and every request is read back as the server got it.
// The task executor is a manual one on the test thread, so rate limiters, later pages
// and back-off waits run when the test lets time pass.
#include "filesync/cloud/torvy_api/torvy_v2_cloud_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/base/client/base/testing/event_log.h"
#include "filesync/base/client/base/testing/manual_executor.h"
#include "filesync/base/client/base/testing/recording_trace_recorder.h"
#include "filesync/base/client/base/tracing.h"
#include "filesync/base/client/base/testing/temp_dir.h"
#include "filesync/base/client/base/thread_executor.h"
#include "filesync/cloud/testing/loopback_transport.h"
#include "filesync/cloud/testing/storage_stand_in.h"
#include "filesync/cloud/tests/cloud_store_test_fixture.h"
#include "filesync/cloud/tests/request_support.h"
#include "gtest/gtest.h"

namespace vasko {
namespace cloud {
namespace {

using namespace store_testing;  // NOLINT: the fixture's helpers
using testing::ReceivedRequest;
using testing::ScriptedAnswer;
using torvy::ds::ItemQueryResponse;
using torvy::ds::ListChangesRequest;

// ---- Initialize, Shutdown ------------------------------------------------------------

TEST_F(TorvyV2CloudStoreTest, InitializeTakesTheSettingsNamespacesOrTheDefault) {
  // MakeStore picks up init_options_ as they are when it is called, so a test sets its options
  // first. Nothing is set here, which is why the first store shows the defaults: the one
  // FEATURE_SWITCH namespace and a change page of 1000.
  MakeStore();
  EXPECT_EQ(store_->settings_namespaces(), std::vector<std::string>{"FEATURE_SWITCH"});
  EXPECT_EQ(store_->max_change_page_size(), 1000);
  EXPECT_EQ(metrics_.created, std::vector<std::string>{"SetMetricsDelegate"});
  // The fixture holds one store at a time, so the first is shut down before MakeStore replaces it.
  // The two namespaces added next take the place of the default instead of joining it:
  // FEATURE_SWITCH is gone from the second list.
  store_->Shutdown();
  init_options_.add_settings_namespaces("TORVY_BE");
  init_options_.add_settings_namespaces("TORVY_BE_EX");
  MakeStore();
  EXPECT_EQ(store_->settings_namespaces(), (std::vector<std::string>{"TORVY_BE", "TORVY_BE_EX"}));
}

// Spool files that a run killed between making and unnaming them left beside the database
// are removed when the store starts; the database's own files stay.
TEST_F(TorvyV2CloudStoreTest, InitializeSweepsTheSpoolFilesAKilledRunLeft) {
  TempDir database_dir;
  // Two leftovers with the spool name prefixes and one database file are created empty. They have
  // to exist before MakeStore, because the sweep happens while the store starts.
  for (const char* name : {"body-spool-a1B2c3", "held-body-XyZ123", "vasko.db"}) {
    close(open((database_dir.path() + "/" + name).c_str(), O_CREAT | O_WRONLY, 0600));
  }
  init_options_.set_database_path(database_dir.path() + "/vasko.db");
  MakeStore();
  EXPECT_NE(access((database_dir.path() + "/body-spool-a1B2c3").c_str(), F_OK), 0);
  EXPECT_NE(access((database_dir.path() + "/held-body-XyZ123").c_str(), F_OK), 0);
  EXPECT_EQ(access((database_dir.path() + "/vasko.db").c_str(), F_OK), 0);
}

// The store and its transport spill into one directory: the one the transport's options
// name, else the database's ("." for a bare file name). The store sweeps that directory
// and hands it to the transport with its options.
TEST_F(TorvyV2CloudStoreTest, InitializeGivesItselfAndItsTransportOneSpillDirectory) {
  // The leading slash lets the name be appended straight to a directory path. The same leftover is
  // put into both directories of a case, so the copy that is gone afterwards tells which directory
  // was swept.
  const std::string leftover = "/body-spool-q7W8e9";
  struct Case {
    const char* name;
    bool given;          // the transport's options name the test's spill directory
    bool bare_database;  // the database path has no slash
  };
  const std::vector<Case> cases = {
      {"the database's directory", false, false},
      {"the directory the transport was given", true, false},
      {"a bare database name", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir database_dir;
    TempDir given_dir;
    for (const TempDir* dir : {&database_dir, &given_dir}) {
      close(open((dir->path() + leftover).c_str(), O_CREAT | O_WRONLY, 0600));
    }
    init_options_.set_database_path(c.bare_database ? "vasko.db"
                                                    : database_dir.path() + "/vasko.db");
    TransportLayerConfig config;
    HttpTransportOptions options = config.default_transport_options();
    // The directory has to be in the options before the transport is built from them. When it is
    // left unset, the transport starts without one and the store supplies its own choice.
    if (c.given) options.set_body_spill_dir(given_dir.path());
    auto transport =
        std::make_unique<testing::LoopbackTransport>(options, server_->certificate_pem());
    // The raw pointer is kept because the unique_ptr is moved into MakeStore below. It may be used
    // only while the store is alive, so the check on it comes before the store is shut down or
    // replaced.
    const HttpTransport* kept = transport.get();  // the store's service owns it
    MakeStore(nullptr, nullptr, std::move(transport));
    // The transport's own directory wins over the database path. Without it a path with a slash
    // gives the part before the file name, and the bare name "vasko.db" gives ".".
    const std::string expected =
        c.given ? given_dir.path() : c.bare_database ? "." : database_dir.path();
    EXPECT_EQ(kept->options().body_spill_dir(), expected);
    // The leftover beside the database survives when that directory was not the chosen one, that
    // is when another was given or the database name is bare. The copy in given_dir survives
    // unless it was given. In the bare case both stay, since "." was swept instead.
    EXPECT_EQ(access((database_dir.path() + leftover).c_str(), F_OK) == 0,
              c.given || c.bare_database);
    EXPECT_EQ(access((given_dir.path() + leftover).c_str(), F_OK) == 0, !c.given);
    // The store is shut down within the pass because its temporary directories go away at the end
    // of it and the next pass makes a new store.
    store_->Shutdown();
  }
}

TEST_F(TorvyV2CloudStoreTest, TheSameTaskAndTransportExecutorIsAnAssertionButStillWorks) {
  // The fixture's executor is passed as the transport executor too, so both roles fall to one
  // object. Initialize reports this through the metrics delegate and the log and carries on.
  MakeStore(executor_);
  EXPECT_EQ(metrics_.assertions, std::vector<std::string>{"Initialize"});
  EXPECT_TRUE(sink_->Contains("Assertion failed: (task_executor != transport_executor)"));
}

// AddShutdownCallback collects callbacks and runs them in the order they were added, while the one
// from SetShutdownCallback comes after them. Calls made once the store is shut down are logged and
// dropped: they neither call back nor send a request.
TEST_F(TorvyV2CloudStoreTest, ShutdownRunsCallbacksInOrderThenTheSingleOneAndSilencesCalls) {
  MakeStore();
  std::vector<std::string> order;
  store_->AddShutdownCallback([&] { order.push_back("first"); });
  store_->AddShutdownCallback([&] { order.push_back("second"); });
  store_->SetShutdownCallback([&] { order.push_back("single"); });
  store_->Shutdown();
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "single"}));
  bool called = false;
  store_->GetAccount([&](Status, const torvy::ds::Account&) { called = true; });
  store_->ListChanges({ListChangesRequest()}, [&](Status, CloudStore::ChangeList) { called = true; });
  // Ten seconds pass on the manual executor so that a callback or a request that was merely
  // delayed would show up before the checks.
  executor_->AdvanceMillis(10000);
  EXPECT_FALSE(called);
  EXPECT_TRUE(sink_->Contains("Shutdown called, cloud operation."));
  EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(TorvyV2CloudStoreTest, ShutdownFromAnotherThreadSetsTheFlagAtOnceAndPostsTheRest) {
  MakeStore();
  std::vector<std::string> order;
  store_->AddShutdownCallback([&] { order.push_back("registered"); });
  store_->SetShutdownCallback([&] { order.push_back("single"); });
  // The thread is joined before the checks, so the flag is seen right after Shutdown has returned
  // on the foreign thread. The callbacks are still waiting then, because only RunUntilIdle on the
  // test thread lets the posted part run.
  std::thread other([this] { store_->Shutdown(); });
  other.join();
  EXPECT_TRUE(store_->is_shut_down());
  EXPECT_TRUE(order.empty());  // the rest runs on the owning executor
  executor_->RunUntilIdle();
  EXPECT_EQ(order, (std::vector<std::string>{"registered", "single"}));
}

TEST_F(TorvyV2CloudStoreTest, RequestsWaitingForATokenAtShutdownAreNeverSent) {
  // At one request a second the first GetAccount takes the only token available, and the other two
  // queue for later windows. Shutdown has to discard that queue, or the ten seconds below would
  // release both.
  init_options_.mutable_read_token_bucket()->set_max_qps(1);
  MakeStore();
  // Three answers are scripted although one is used, so the single request at the end comes from
  // the shutdown and not from a lack of answers.
  server_->Script({Json("{}"), Json("{}"), Json("{}")});
  int answered = 0;
  for (int i = 0; i < 3; ++i) {
    store_->GetAccount([&](Status, const torvy::ds::Account&) { ++answered; });
  }
  EXPECT_EQ(answered, 1);  // one token in this window; the others wait for later ones
  store_->Shutdown();
  executor_->AdvanceMillis(10000);
  EXPECT_EQ(answered, 1);
  EXPECT_EQ(server_->Requests().size(), 1u);
}

TEST_F(TorvyV2CloudStoreTest, AnAnswerArrivingAfterShutdownIsDropped) {
  MakeStore();
  ScriptedAnswer held = Json("{\"rootFolderId\":\"r\"}");
  held.hold = true;
  server_->Script({held});
  bool called = false;
  // The exchange runs on a thread of its own, so the test can shut down meanwhile.
  std::thread exchange([&] {
    store_->GetAccount([&](Status, const torvy::ds::Account&) { called = true; });
  });
  // The order matters: wait until the request has reached the server, shut down, release the
  // answer, then join. A shutdown before the request arrived would test a call that was never
  // sent, and reading called before the join would race with the exchange thread.
  server_->WaitForRequests(1);
  store_->Shutdown();
  server_->Release();
  exchange.join();
  EXPECT_FALSE(called);
}

TEST_F(TorvyV2CloudStoreTest, OverATransportExecutorAnswersComeBackOnTheTaskExecutor) {
  // Two real threads replace the manual executor here. Everything that touches the store, from
  // making it to destroying it, is posted to the task executor, the thread that owns it.
  ThreadExecutor task("store_task", nullptr);
  ThreadExecutor transport("store_transport", nullptr);
  server_->Script({Json(R"({"rootFolderId":"r"})")});
  EventLog log;
  std::thread::id task_thread;
  std::thread::id callback_thread;
  task.PostTask(VASKO_TRACE_SITE("StoreTestStart"), [&] {
    task_thread = std::this_thread::get_id();
    MakeStore(transport.GetSharedExecutor(), task.GetSharedExecutor());
    store_->GetRootId([&](const std::string& id) {
      // The thread id is stored before the event is logged, because the test thread reads it as
      // soon as WaitForCount sees that event.
      callback_thread = std::this_thread::get_id();
      log.Add(id);
    });
  });
  log.WaitForCount(1);
  EXPECT_EQ(log.events()[0], "r");
  EXPECT_EQ(callback_thread, task_thread);
  Gate done;
  // Shutdown from a foreign thread would only post its remaining work, so the store is shut down
  // and destroyed on its own thread. The gate keeps this function, and with it the executors and
  // the captured locals, alive until that is done.
  task.PostTask(VASKO_TRACE_SITE("StoreTestEnd"), [&] {
    store_->Shutdown();
    store_.reset();
    done.Open();
  });
  done.Wait();
}

// ---- Account, settings and app data ---------------------------------------------------

TEST_F(TorvyV2CloudStoreTest, GetAccountSendsItsMaskAndDescriptorAndConverts) {
  MakeStore();
  server_->Script({Json(R"({"rootFolderId":"root-1","user":{"displayName":"Ann"}})")});
  // UNKNOWN_STATUS serves as the mark for "not answered yet". RunUntil waits for it to change, so
  // the request runs to its callback before anything is checked.
  Status status = Status::UNKNOWN_STATUS;
  torvy::ds::Account account;
  store_->GetAccount([&](Status s, const torvy::ds::Account& a) {
    status = s;
    account = a;
  });
  RunUntil([&] { return status != Status::UNKNOWN_STATUS; });
  ASSERT_EQ(status, Status::SUCCESS);
  EXPECT_EQ(account.user_metadata().root_folder_id(), "root-1");
  EXPECT_EQ(account.user().name(), "Ann");
  const std::string line = RequestLines().at(0);
  EXPECT_TRUE(Contains(line, "/torvy/v2internal/about?")) << line;
  EXPECT_TRUE(Contains(line, "openTorvy=false")) << line;
  EXPECT_TRUE(Contains(line, "reason=304")) << line;
  EXPECT_TRUE(Contains(line, "syncType=2")) << line;
  // The comma between field names arrives percent-encoded as %2C, since the request line is
  // compared as the server received it.
  EXPECT_TRUE(Contains(line, "fields=rootFolderId%2CquotaBytesTotal")) << line;
}

TEST_F(TorvyV2CloudStoreTest, GetRootIdGivesEmptyTextWithoutARootOrAnAccount) {
  MakeStore();
  // The first answer is a valid account without rootFolderId, the second a server failure.
  // GetRootId has no status to pass on, so both come out as empty text and only the log tells them
  // apart.
  server_->Script({Json("{}"), Json("{}", 500)});
  std::vector<std::string> roots;
  store_->GetRootId([&](const std::string& id) { roots.push_back(id); });
  RunUntil([&] { return roots.size() == 1; });
  EXPECT_TRUE(sink_->Contains("Got empty root id"));
  // The added "x" shows that the second callback itself delivered an empty id: the list then holds
  // "" and "x".
  store_->GetRootId([&](const std::string& id) { roots.push_back(id + "x"); });
  RunUntil([&] { return roots.size() == 2; });
  EXPECT_EQ(roots, (std::vector<std::string>{"", "x"}));
  EXPECT_TRUE(sink_->Contains("Querying cloud for root item id."));
}

TEST_F(TorvyV2CloudStoreTest, SettingsKeepOnlyRequestedNamespacesAndMapKnownOnes) {
  init_options_.add_settings_namespaces("TORVY_BE");
  init_options_.add_settings_namespaces("OTHER_NS");
  // The empty namespace is requested on purpose. A null namespace in the answer reads as empty
  // text, so the entry with key "c" is kept only because of this line.
  init_options_.add_settings_namespaces("");
  MakeStore();
  server_->Script({Json(R"({"items":[
      {"namespace":"TORVY_BE","key":"a","value":"1"},
      {"namespace":"FEATURE_SWITCH","key":"b","value":"2"},
      {"namespace":null,"key":"c"},
      {"namespace":"OTHER_NS","key":null,"value":"4"}]})")});
  Status status = Status::UNKNOWN_STATUS;
  torvy::ds::UserPrefList prefs;
  store_->GetAccountSettings([&](Status s, const torvy::ds::UserPrefList& p) {
    status = s;
    prefs = p;
  });
  RunUntil([&] { return status != Status::UNKNOWN_STATUS; });
  ASSERT_EQ(status, Status::SUCCESS);
  // Four entries come back and three are kept. FEATURE_SWITCH was not requested and is dropped
  // with a log line. OTHER_NS was requested but has no enum value, so its entry stays with the
  // namespace field unset, and its null key reads as empty text.
  ASSERT_EQ(prefs.pref_size(), 3);
  EXPECT_EQ(prefs.pref(0).key().settings_namespace(), torvy::ds::UserPref::TORVY_BE);
  EXPECT_EQ(prefs.pref(0).value(), "1");
  // The null namespace reads as the empty text, which was asked for here.
  EXPECT_EQ(prefs.pref(1).key().key(), "c");
  EXPECT_EQ(prefs.pref(1).value(), "");
  EXPECT_FALSE(prefs.pref(2).key().has_settings_namespace());
  EXPECT_EQ(prefs.pref(2).key().key(), "");
  EXPECT_TRUE(sink_->Contains("Setting returned from unrequested namespace FEATURE_SWITCH."));
  EXPECT_TRUE(sink_->Contains("Unrecognized namespace OTHER_NS."));
  const std::string line = RequestLines().at(0);
  // The last parameter is the empty namespace. The blank after its equals sign is the separator
  // before the HTTP version in the request line, not part of the value.
  EXPECT_TRUE(Contains(line, "settings?namespace=TORVY_BE&namespace=OTHER_NS&namespace= ")) << line;
}

TEST_F(TorvyV2CloudStoreTest, DumpStatsReadOnlyDecimalCountersOfTheirNamespace) {
  MakeStore();
  // Only a whole decimal number that fits becomes a counter: "12" gives 12, "12abc" has trailing
  // text, and 99999999999 lies beyond the 32-bit range. The last two leave their fields unset
  // instead of reading as 0, and the unknown key "other" does no harm.
  server_->Script({Json(R"({"items":[
      {"namespace":"TORVY_BE_EX","key":"linkedFolders","value":"12"},
      {"namespace":"TORVY_BE_EX","key":"linkedItems","value":"12abc"},
      {"namespace":"TORVY_BE_EX","key":"corpusSize","value":"99999999999"},
      {"namespace":"TORVY_BE_EX","key":"other","value":"5"}]})")});
  Status status = Status::UNKNOWN_STATUS;
  torvy::ds::QuibraStats stats;
  store_->GetDumpStats([&](Status s, const torvy::ds::QuibraStats& q) {
    status = s;
    stats = q;
  });
  RunUntil([&] { return status != Status::UNKNOWN_STATUS; });
  ASSERT_EQ(status, Status::SUCCESS);
  EXPECT_EQ(stats.linked_folders(), 12);
  EXPECT_FALSE(stats.has_linked_items());
  EXPECT_FALSE(stats.has_corpus_size());
  EXPECT_TRUE(Contains(RequestLines().at(0), "namespace=TORVY_BE_EX"));
}

TEST_F(TorvyV2CloudStoreTest, AppliedCategoriesWithLimitZeroAssertAndStillSendIt) {
  MakeStore();
  server_->Script({Json("{\"items\":[]}")});
  torvy::ds::AppliedCategoriesRequest request;
  // A limit of 0 breaks the rule that the limit is above 0, yet the assertion only reports. The
  // request still goes out with maxResults=0, and the violation is counted twice under the
  // method's name.
  request.set_limit(0);
  Status status = Status::UNKNOWN_STATUS;
  store_->GetAppliedCategories(request, [&](const torvy::ds::AppliedCategoriesResponse& r) {
    status = r.status();
  });
  RunUntil([&] { return status != Status::UNKNOWN_STATUS; });
  EXPECT_EQ(status, Status::SUCCESS);
  EXPECT_EQ(metrics_.assertions,
            (std::vector<std::string>{"GetAppliedCategories", "GetAppliedCategories"}));
  EXPECT_TRUE(sink_->Contains("Assertion failed: (request.limit() > 0)"));
  EXPECT_TRUE(Contains(RequestLines().at(0), "maxResults=0"));
}

TEST_F(TorvyV2CloudStoreTest, AppListCarriesTheFailureAndItsText) {
  MakeStore();
  // The reason in the error body refines the HTTP status: a 403 with domainPolicy becomes
  // DOMAIN_POLICY_DISABLED, whereas the lookup table further down has a 403 without a reason
  // ending in PERMISSION_DENIED. The message text is passed on with the response.
  server_->Script({Json(R"({"error":{"errors":[{"reason":"domainPolicy","message":"no"}],"message":"no"}})", 403)});
  torvy::ds::AppSettingsResponse response;
  bool done = false;
  store_->GetAppList([&](const torvy::ds::AppSettingsResponse& r) {
    response = r;
    done = true;
  });
  RunUntil([&] { return done; });
  EXPECT_EQ(response.status(), Status::DOMAIN_POLICY_DISABLED);
  EXPECT_EQ(response.error_message(), "no");
  const std::string line = RequestLines().at(0);
  EXPECT_TRUE(Contains(line, "includeHidden=true")) << line;
}

// Every scripted fault ends in one callback with a clear status.
TEST_F(TorvyV2CloudStoreTest, FaultsGiveAClearStatusAndOneCallback) {
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    Status expected;
  };
  // The cut answer has a complete and valid body in the script, but the connection closes partway
  // through it. The failure therefore comes from the transport and not from parsing.
  ScriptedAnswer cut = Json(R"({"rootFolderId":"r"})");
  cut.close_mid_body = true;
  const Case cases[] = {
      {"not json", Json("<html>"), Status::TORVY_CLOUD_STORE_ERROR},
      {"an array", Json("[1,2]"), Status::TORVY_CLOUD_STORE_ERROR},
      {"too deep", Json(std::string(200, '[') + std::string(200, ']')), Status::TORVY_CLOUD_STORE_ERROR},
      {"cut connection", cut, Status::UNAVAILABLE_WHILE_OFFLINE},
      {"server error", Json("{}", 500), Status::TEMPORARILY_UNAVAILABLE},
  };
  MakeStore();
  for (const Case& c : cases) {
    // One store serves all the cases, and each case scripts just its own answer, so a fault must
    // leave the store able to make the next call.
    server_->Script({c.answer});
    int calls = 0;
    Status status = Status::UNKNOWN_STATUS;
    store_->GetAccount([&](Status s, const torvy::ds::Account&) {
      ++calls;
      status = s;
    });
    RunUntil([&] { return calls > 0; });
    // The five extra seconds give a late second callback the chance to arrive before the calls are
    // counted.
    executor_->AdvanceMillis(5000);
    EXPECT_EQ(calls, 1) << c.name;
    if (std::string(c.name) == "cut connection") {
      EXPECT_NE(status, Status::SUCCESS) << c.name;
    } else {
      EXPECT_EQ(status, c.expected) << c.name;
    }
  }
}

// ---- Queries and lookups by id -------------------------------------------------------

TEST_F(TorvyV2CloudStoreTest, LocalIdsNeverReachTheService) {
  MakeStore();
  torvy::ds::FindByIdsRequest request;
  request.add_id("local-1");
  request.add_id("local-2");
  std::unique_ptr<ItemQueryResponse> response;
  // Ids with the "local-" prefix are dropped before a request is built. With none left the
  // callback runs inside QueryByIds, so the response can be checked without RunUntil, and the
  // result is an empty success and not an error.
  store_->QueryByIds(request, [&](std::unique_ptr<ItemQueryResponse> r) { response = std::move(r); });
  ASSERT_NE(response, nullptr);  // at once
  EXPECT_EQ(response->status(), Status::SUCCESS);
  EXPECT_EQ(response->item_size(), 0);
  EXPECT_TRUE(server_->Requests().empty());
}

// One lookup and its outcome. The answers are the parts of a single batch reply, in the order of
// the ids that are sent, so a local id gets no answer of its own. The item_ids are the ids
// expected in the response, in order.
struct IdCase {
  const char* name;
  std::vector<std::string> ids;
  std::vector<ScriptedAnswer> answers;
  Status status;
  std::vector<std::string> item_ids;
};

TEST_F(TorvyV2CloudStoreTest, QueryByIdsTable) {
  const std::string file_a = R"({"id":"a","title":"A"})";
  const std::string file_b = R"({"id":"b","title":"B"})";
  const std::string unknown = R"({"error":{"message":"File not found: x"}})";
  // An unknown id is an error only when it is the sole id asked for; next to a found one it is
  // just missing and the call succeeds. A real failure beside a found item gives PARTIAL_RESULTS.
  // When both fail no item is left, and the status is that of the 403 part, not of the 500.
  const std::vector<IdCase> cases = {
      {"one unknown id", {"x"}, {Json(unknown, 404)}, Status::UNAVAILABLE_RESOURCE, {}},
      {"two, one unknown", {"a", "x"}, {Json(file_a), Json(unknown, 404)}, Status::SUCCESS, {"a"}},
      {"two, one failing", {"a", "b"}, {Json(file_a), Json("{}", 500)}, Status::PARTIAL_RESULTS,
       {"a"}},
      {"two failing", {"a", "b"}, {Json("{}", 403), Json("{}", 500)}, Status::PERMISSION_DENIED,
       {}},
      {"unparsable single", {"a"}, {Json("nonsense")}, Status::TORVY_CLOUD_STORE_ERROR, {}},
      {"both found", {"a", "local-z", "b"}, {Json(file_a), Json(file_b)}, Status::SUCCESS,
       {"a", "b"}},
  };
  MakeStore();
  for (const IdCase& c : cases) {
    // The case's answers are wrapped as the parts of one multipart reply, because QueryByIds sends
    // its ids together in one batch.
    server_->Script({Batch(c.answers)});
    torvy::ds::FindByIdsRequest request;
    for (const std::string& id : c.ids) request.add_id(id);
    std::unique_ptr<ItemQueryResponse> response;
    store_->QueryByIds(request,
                       [&](std::unique_ptr<ItemQueryResponse> r) { response = std::move(r); });
    RunUntil([&] { return response != nullptr; });
    ASSERT_NE(response, nullptr) << c.name;
    EXPECT_EQ(response->status(), c.status) << c.name;
    std::vector<std::string> got;
    // The ids are collected in response order, so the comparison below checks both which items
    // came back and how they are ordered.
    for (const auto& item : response->item()) got.push_back(item.id());
    EXPECT_EQ(got, c.item_ids) << c.name;
    if (c.status != Status::SUCCESS) {
      EXPECT_FALSE(response->status_message().empty()) << c.name;
    }
  }
  // Every call was one batch, each id one part of it.
  const std::vector<std::string> lines = RequestLines();
  ASSERT_EQ(lines.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_TRUE(Contains(lines[i], "POST ") && Contains(lines[i], "/batch HTTP/1.1")) << lines[i];
    EXPECT_EQ(PartRequestLines(i).size(), cases[i].answers.size()) << cases[i].name;
  }
  const std::string line = PartRequestLines(0).at(0);
  EXPECT_TRUE(Contains(line, "/torvy/v2internal/files/x?")) << line;
  EXPECT_TRUE(Contains(line, "reportPermissionErrors=true")) << line;
  EXPECT_TRUE(Contains(line, "supportsTeamTorvys=true")) << line;
  // The asterisk may arrive percent-encoded as %2A or as it is, and either form is accepted.
  EXPECT_TRUE(Contains(line, "fields=%2A%2CteamTorvyId") || Contains(line, "fields=*%2CteamTorvyId"))
      << line;
}

TEST_F(TorvyV2CloudStoreTest, AFailedBatchFailsEveryIdWithOneCallback) {
  // Both parts of this reply are good, but it is cut off on the way. The test expects no item from
  // it, so parts of a broken batch must not be used even if some were already readable.
  ScriptedAnswer cut = Batch({Json(R"({"id":"a"})"), Json(R"({"id":"b"})")});
  cut.close_mid_body = true;
  const std::vector<std::pair<const char*, ScriptedAnswer>> cases = {
      {"batch answered 500", Json("{}", 500)},
      {"batch cut mid body", cut},
      {"batch not multipart", Json(R"({"id":"a"})")},
  };
  MakeStore();
  for (const auto& c : cases) {
    server_->Script({c.second});
    torvy::ds::FindByIdsRequest request;
    request.add_id("a");
    request.add_id("b");
    int calls = 0;
    std::unique_ptr<ItemQueryResponse> response;
    store_->QueryByIds(request, [&](std::unique_ptr<ItemQueryResponse> r) {
      ++calls;
      response = std::move(r);
    });
    RunUntil([&] { return response != nullptr; });
    executor_->AdvanceMillis(1000);
    ASSERT_NE(response, nullptr) << c.first;
    EXPECT_EQ(calls, 1) << c.first;
    EXPECT_NE(response->status(), Status::SUCCESS) << c.first;
    // PARTIAL_RESULTS would mean that some id got its own answer. When the batch itself fails none
    // did, so each case must end in a plain failure with a message and no items.
    EXPECT_NE(response->status(), Status::PARTIAL_RESULTS) << c.first;
    EXPECT_EQ(response->item_size(), 0) << c.first;
    EXPECT_FALSE(response->status_message().empty()) << c.first;
  }
}

// The lookup's span ends when its batch is done, marked failed when the batch itself
// could not be exchanged.
TEST_F(TorvyV2CloudStoreTest, TheLookupSpanIsFailedWhenItsBatchFails) {
  auto recorder = std::make_shared<RecordingTraceRecorder>();
  Tracer tracer(recorder);
  tracer.Enable();
  tracer.EnableFieldEvents(true);
  // The fixture gets a pointer to a tracer on this test's stack, set before MakeStore so that the
  // store is built with it. The end of the test has to undo this before the tracer goes away.
  tracer_ = &tracer;
  ScriptedAnswer cut = Batch({Json(R"({"id":"a","title":"A"})")});
  cut.close_mid_body = true;
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    bool failed;
  };
  const Case cases[] = {
      {"answered", Batch({Json(R"({"id":"a","title":"A"})")}), false},
      {"cut mid body", cut, true},
  };
  MakeStore();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->Script({c.answer});
    // The recorder keeps its calls across both cases, so the position before the lookup marks
    // where this case's calls begin.
    const size_t before = recorder->field_calls().size();
    torvy::ds::FindByIdsRequest request;
    request.add_id("a");
    std::unique_ptr<ItemQueryResponse> response;
    store_->QueryByIds(request,
                       [&](std::unique_ptr<ItemQueryResponse> r) { response = std::move(r); });
    RunUntil([&] { return response != nullptr; });
    ASSERT_NE(response, nullptr);
    std::vector<std::string> ends;
    const std::vector<std::string> calls = recorder->field_calls();
    for (size_t i = before; i < calls.size(); ++i) {
      // Only the calls that begin with "end 2 " count, and the text after the last blank is cut
      // off before comparing, which leaves "end 2 ok" or "end 2 failed". Comparing the whole list
      // also proves that the span ended once.
      if (calls[i].rfind("end 2 ", 0) == 0) ends.push_back(calls[i].substr(0, calls[i].rfind(' ')));
    }
    EXPECT_EQ(ends, std::vector<std::string>{c.failed ? "end 2 failed" : "end 2 ok"});
  }
  // The store is shut down and the fixture's pointer cleared while the local tracer still exists,
  // so neither is left working with a destroyed one.
  store_->Shutdown();
  tracer_ = nullptr;
}

TEST_F(TorvyV2CloudStoreTest, ATeamTorvyRootIsReadAgainAndComesLast) {
  MakeStore();
  // An item whose id equals its teamTorvyId is the root of a TeamTorvy, so the store follows the
  // batch with a second request for "tt". The name "Team" from that answer replaces the title "T"
  // of the first.
  server_->Script({Batch({Json(R"({"id":"tt","teamTorvyId":"tt","title":"T"})"),
                          Json(R"({"id":"f","title":"F"})")}),
                   Json(R"({"id":"tt","name":"Team","colorRgb":"#1a2B3c"})")});
  torvy::ds::FindByIdsRequest request;
  request.add_id("tt");
  request.add_id("f");
  std::unique_ptr<ItemQueryResponse> response;
  store_->QueryByIds(request, [&](std::unique_ptr<ItemQueryResponse> r) { response = std::move(r); });
  RunUntil([&] { return response != nullptr; });
  ASSERT_NE(response, nullptr);
  ASSERT_EQ(response->item_size(), 2);
  // "tt" was asked for first but comes out last, because its second read ends after the batch has
  // delivered "f".
  EXPECT_EQ(response->item(0).id(), "f");
  EXPECT_EQ(response->item(1).id(), "tt");
  EXPECT_EQ(response->item(1).title(), "Team");
  // The text "#1a2B3c" is read as a hexadecimal number whatever the case of its letters, without
  // the leading sign: 0x1a2b3c.
  EXPECT_EQ(response->item(1).team_torvy_root_data().color_rgb(), 0x1a2b3c);
  const std::vector<std::string> lines = RequestLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(PartRequestLines(0).size(), 2u);
  EXPECT_TRUE(Contains(lines[1], "/torvy/v2internal/teamtorvys/tt?")) << lines[1];
}

TEST_F(TorvyV2CloudStoreTest, AnIdOnlyQueryIsALookupAndThenFinished) {
  MakeStore();
  server_->Script({Batch({Json(R"({"id":"a","title":"A"})")})});
  torvy::ds::ItemQueryRequest request;
  request.set_item_id("a");
  std::shared_ptr<InternalQueryPage> page;
  store_->Query(50, request, [&](std::shared_ptr<InternalQueryPage> p) { page = p; });
  RunUntil([&] { return page != nullptr; });
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->QueryResponse()->item(0).id(), "a");
  EXPECT_FALSE(page->QueryResponse()->has_more());
  // The field must be set to false and not merely be absent, so that a caller can tell "no more
  // pages" from "not known".
  EXPECT_TRUE(page->QueryResponse()->has_has_more());
  std::shared_ptr<InternalQueryPage> next;
  // Asking for a page after the last one answers at once, without a request, and hands back a page
  // that carries the error. A caller therefore gets a page object even when the query is over.
  page->GetNextInternalQueryPage([&](std::shared_ptr<InternalQueryPage> p) { next = p; });
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->QueryResponse()->status(), Status::TORVY_CLOUD_STORE_ERROR);
  EXPECT_EQ(next->QueryResponse()->status_message(), "Query is finished");
}

TEST_F(TorvyV2CloudStoreTest, AGeneralQueryIsAPagedFilesList) {
  MakeStore();
  server_->Script({Json(R"({"items":[{"id":"c","title":"Child","parents":[{"id":"p"}]}]})")});
  torvy::ds::ItemQueryRequest request;
  // A parent constraint without an item id makes this a list request to /files, where the id-only
  // query above goes through the batch lookup.
  request.add_parent_specs()->set_id("p");
  std::shared_ptr<InternalQueryPage> page;
  store_->Query(50, request, [&](std::shared_ptr<InternalQueryPage> p) { page = p; });
  RunUntil([&] { return page != nullptr; });
  ASSERT_NE(page, nullptr);
  ASSERT_NE(page->QueryResponse(), nullptr);
  EXPECT_EQ(page->QueryResponse()->status(), Status::SUCCESS);
  ASSERT_EQ(page->QueryResponse()->item_size(), 1);
  EXPECT_EQ(page->QueryResponse()->item(0).id(), "c");
  const std::string line = RequestLines().at(0);
  EXPECT_TRUE(Contains(line, "/torvy/v2internal/files?")) << line;
  EXPECT_TRUE(Contains(line, "maxResults=50")) << line;
}

// The root-ancestor flag travels with the request into the query text; an id with the flag
// is not a plain lookup.
TEST_F(TorvyV2CloudStoreTest, ARootRestrictedQueryAsksForTheRootAmongTheAncestors) {
  MakeStore();
  server_->Script({Json(R"({"items":[]})"), Json(R"({"items":[]})")});
  // The two scripted answers serve the two passes in turn, and the newest request line is the one
  // of the current pass. Without the flag the query text must not mention ancestors at all.
  for (bool restricted : {false, true}) {
    SCOPED_TRACE(restricted);
    CloudItemQueryRequest request;
    request.mutable_request()->add_space_specs()->set_space(torvy::ds::TORVY);
    request.set_restrict_to_root(restricted);
    std::shared_ptr<InternalQueryPage> page;
    store_->Query(50, request, [&](std::shared_ptr<InternalQueryPage> p) { page = p; });
    RunUntil([&] { return page != nullptr; });
    ASSERT_NE(page, nullptr);
    const std::string line = RequestLines().back();
    EXPECT_EQ(Contains(line, "ancestors"), restricted) << line;
  }
  // The flag counts as a further constraint next to the id. The query is refused inside the call,
  // so the page is there without RunUntil and without another scripted answer.
  CloudItemQueryRequest by_id;
  by_id.mutable_request()->set_item_id("a");
  by_id.set_restrict_to_root(true);
  std::shared_ptr<InternalQueryPage> page;
  store_->Query(50, by_id, [&](std::shared_ptr<InternalQueryPage> p) { page = p; });
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->QueryResponse()->status(), Status::TORVY_CLOUD_STORE_ERROR);
  EXPECT_EQ(page->QueryResponse()->status_message(),
            "Unsupported query: id on top of other constraints.");
}

// The page size asked for is the smaller of the caller's and the initialization's
// maximum (1000 when not set).
TEST_F(TorvyV2CloudStoreTest, AQueryPageIsNoLargerThanTheInitializedMaximum) {
  // The expected text ends in "&" so that a longer number cannot pass for a shorter one:
  // "maxResults=100" alone would also match 1000. With a maximum of 2500 and 4000 requested the
  // result is 2500, so 1000 is only the default and not an upper bound.
  struct Case {
    int64_t maximum;  // 0: not set
    int32_t requested;
    const char* expected;
  };
  const Case cases[] = {
      {0, 4000, "maxResults=1000&"}, {0, 200, "maxResults=200&"},
      {300, 4000, "maxResults=300&"}, {300, 100, "maxResults=100&"},
      {2500, 4000, "maxResults=2500&"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("maximum " + std::to_string(c.maximum) + ", requested " +
                 std::to_string(c.requested));
    // init_options_ belongs to the fixture and outlives a pass, so the maximum is cleared first.
    // Otherwise a case with 0, meaning not set, could inherit the value of an earlier one.
    init_options_.clear_max_cloud_query_page_size();
    if (c.maximum != 0) init_options_.set_max_cloud_query_page_size(c.maximum);
    // There is no store on the first pass. On later ones the old store is shut down before
    // MakeStore replaces it with one that has the new maximum.
    if (store_ != nullptr) store_->Shutdown();
    MakeStore();
    // The count taken here proves that the line checked below is a new request and not the last
    // one of the previous pass.
    const size_t before = RequestLines().size();
    server_->Script({Json(R"({"items":[]})")});
    torvy::ds::ItemQueryRequest request;
    request.add_parent_specs()->set_id("p");
    std::shared_ptr<InternalQueryPage> page;
    store_->Query(c.requested, request, [&](std::shared_ptr<InternalQueryPage> p) { page = p; });
    RunUntil([&] { return page != nullptr; });
    ASSERT_NE(page, nullptr);
    const std::vector<std::string> lines = RequestLines();
    ASSERT_GT(lines.size(), before);
    EXPECT_TRUE(Contains(lines.back(), c.expected)) << lines.back();
  }
}

TEST_F(TorvyV2CloudStoreTest, AnIdWithOtherConstraintsIsRefusedWithoutARequest) {
  MakeStore();
  torvy::ds::ItemQueryRequest request;
  request.set_item_id("a");
  // An empty title constraint is enough to count as "other constraints". The refusal comes inside
  // the call, which is why the page is checked at once and no answer is scripted.
  request.add_title_specs();
  std::shared_ptr<InternalQueryPage> page;
  store_->Query(50, request, [&](std::shared_ptr<InternalQueryPage> p) { page = p; });
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->QueryResponse()->status(), Status::TORVY_CLOUD_STORE_ERROR);
  EXPECT_EQ(page->QueryResponse()->status_message(),
            "Unsupported query: id on top of other constraints.");
  EXPECT_TRUE(server_->Requests().empty());
}

// ---- TeamTorvys ----------------------------------------------------------------------

std::string TeamPage(int first, int count, const std::string& token) {
  // Builds one page of count entries whose ids run on from first: TeamPage(300, 5, "") holds t300
  // to t304 and no token, which marks the last page. A count of 0 gives an empty list. The token
  // is pasted in without escaping, so it must be plain text.
  std::string items;
  for (int i = 0; i < count; ++i) {
    if (i > 0) items += ",";
    items += "{\"id\":\"t" + std::to_string(first + i) + "\",\"name\":\"T\"}";
  }
  std::string page = "{\"items\":[" + items + "]";
  if (!token.empty()) page += ",\"nextPageToken\":\"" + token + "\"";
  return page + "}";
}

TEST_F(TorvyV2CloudStoreTest, TeamTorvyListingWalksPagesInOrder) {
  MakeStore();
  // The pages add up to 100 + 100 + 100 + 5 = 305 items, so the last index is 304 with id t304.
  // Each token names the following page: the first request has none and the fourth carries p3.
  server_->Script({Json(TeamPage(0, 100, "p1")), Json(TeamPage(100, 100, "p2")),
                   Json(TeamPage(200, 100, "p3")), Json(TeamPage(300, 5, ""))});
  std::unique_ptr<ItemQueryResponse> response;
  int calls = 0;
  store_->ListTeamTorvys(torvy::ds::TeamTorvyQueryRequest(),
                         [&](std::unique_ptr<ItemQueryResponse> r) {
                           ++calls;
                           response = std::move(r);
                         });
  RunUntil([&] { return response != nullptr; });
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(response->status(), Status::SUCCESS);
  ASSERT_EQ(response->item_size(), 305);
  EXPECT_EQ(response->item(304).id(), "t304");
  const std::vector<std::string> lines = RequestLines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(Contains(lines[0], "maxResults=100")) << lines[0];
  EXPECT_FALSE(Contains(lines[0], "pageToken")) << lines[0];
  EXPECT_TRUE(Contains(lines[1], "pageToken=p1")) << lines[1];
  EXPECT_TRUE(Contains(lines[3], "pageToken=p3")) << lines[3];
  // The log line is written before a further page is fetched and gives the items gathered so far,
  // hence 100, 200 and 300 but not the final 305.
  for (int count : {100, 200, 300}) {
    EXPECT_TRUE(sink_->Contains("Getting another page of team torvys. Count = " +
                                std::to_string(count)));
  }
}

TEST_F(TorvyV2CloudStoreTest, TeamTorvyListingEndsOnFailuresAndEndlessPaging) {
  struct Case {
    const char* name;
    std::vector<ScriptedAnswer> answers;
    Status status;
    int items;
    const char* message;
  };
  // Items read before a failure are kept: a failing second page leaves the 3 of the first, and a
  // repeated token leaves 2 + 2 = 4. The same token twice would lead round in a circle, so it is
  // an error. An empty page with a token is one here too, unlike in the change list below, where
  // it is followed.
  const std::vector<Case> cases = {
      {"no team torvys", {Json("{\"items\":[]}")}, Status::SUCCESS, 0, nullptr},
      {"second page fails", {Json(TeamPage(0, 3, "p1")), Json("{}", 500)},
       Status::TEMPORARILY_UNAVAILABLE, 3, nullptr},
      {"unparsable", {Json("{")}, Status::TORVY_CLOUD_STORE_ERROR, 0,
       "Couldn't parse team torvys response."},
      {"repeated token", {Json(TeamPage(0, 2, "same")), Json(TeamPage(2, 2, "same"))},
       Status::TORVY_CLOUD_STORE_ERROR, 4, nullptr},
      {"empty page with a token", {Json(TeamPage(0, 0, "more"))}, Status::TORVY_CLOUD_STORE_ERROR,
       0, nullptr},
  };
  MakeStore();
  for (const Case& c : cases) {
    server_->Script(c.answers);
    std::unique_ptr<ItemQueryResponse> response;
    store_->ListTeamTorvys(torvy::ds::TeamTorvyQueryRequest(),
                           [&](std::unique_ptr<ItemQueryResponse> r) { response = std::move(r); });
    RunUntil([&] { return response != nullptr; });
    ASSERT_NE(response, nullptr) << c.name;
    EXPECT_EQ(response->status(), c.status) << c.name;
    EXPECT_EQ(response->item_size(), c.items) << c.name;
    // A null message means that the case makes no demand on the text.
    if (c.message != nullptr) {
      EXPECT_EQ(response->status_message(), c.message) << c.name;
    }
  }
  EXPECT_TRUE(sink_->Contains("User has no team torvys."));
}

// ---- Change list ---------------------------------------------------------------------

ListChangesRequest Corpus(const std::string& team_id, int32_t page_size, int64_t start = 5) {
  // Builds the request for one corpus. An empty team_id leaves the field unset, which stands for
  // the user's own corpus, called My Torvy in the log. A page size of 1 is treated by the store as
  // a probe, so tests of ordinary paging pass a larger one.
  ListChangesRequest request;
  request.set_start_change_id(start);
  request.set_max_results(page_size);
  if (!team_id.empty()) request.set_team_torvy_id(team_id);
  return request;
}

// What one ListChanges call delivered. The status is that of the whole call, while each response
// carries the status of its own corpus, and the responses stand in the order of the requests.
struct ChangeResult {
  bool done = false;
  Status status = Status::UNKNOWN_STATUS;
  CloudStore::ChangeList responses;
};

// Adds a blocking form of ListChanges to the store fixture, for the tests that want just the final
// result.
class ChangeListTest : public TorvyV2CloudStoreTest {
 protected:
  ChangeResult List(const std::vector<ListChangesRequest>& requests) {
    // The callback writes into this local by reference, so it must run before List returns, and
    // RunUntil waits for it. Tests that count callbacks or expect none call ListChanges directly
    // with variables of their own.
    ChangeResult result;
    store_->ListChanges(requests, [&](Status status, CloudStore::ChangeList responses) {
      result.done = true;
      result.status = status;
      result.responses = std::move(responses);
    });
    RunUntil([&] { return result.done; });
    return result;
  }
};

TEST_F(ChangeListTest, AShortPageWithATokenFetchesOnlyThatCorpusAgain) {
  MakeStore();
  // The first corpus gets 200 changes and a token, the second its 500 without one. Only the first
  // goes into another batch, which brings 300 more, so both end at 500. Its largest change id is
  // taken from the later page: 201 + 300 = 501.
  server_->Script({Batch({Json(ChangesBody(1, 200, "next")), Json(ChangesBody(1000, 500, ""))}),
                   Batch({Json(ChangesBody(201, 300, ""))})});
  ChangeResult result = List({Corpus("", 500), Corpus("tt", 500)});
  ASSERT_TRUE(result.done);
  EXPECT_EQ(result.status, Status::SUCCESS);
  ASSERT_EQ(result.responses.size(), 2u);
  EXPECT_EQ(result.responses[0]->changes_size(), 500);
  EXPECT_EQ(result.responses[1]->changes_size(), 500);
  EXPECT_EQ(result.responses[0]->largest_change_id(), 501);
  // One batch per pass: both corpora, then only the one with more pages.
  ASSERT_EQ(RequestLines().size(), 2u);
  const std::vector<std::string> first = PartRequestLines(0);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_TRUE(Contains(first[0], "filters=TORVY_DATASERVICE")) << first[0];
  EXPECT_TRUE(Contains(first[1], "teamTorvyId=tt")) << first[1];
  const std::vector<std::string> second = PartRequestLines(1);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_TRUE(Contains(second[0], "pageToken=next")) << second[0];
  // The next page asks for the full page size of 500 again and not for the 300 that would fill up
  // the first.
  EXPECT_TRUE(Contains(second[0], "maxResults=500")) << second[0];
  EXPECT_FALSE(Contains(second[0], "teamTorvyId")) << second[0];
  EXPECT_TRUE(sink_->Contains("Getting another page of changes for My Torvy. Count=200, LastId=200"));
}

TEST_F(ChangeListTest, OnePassIsOneMultipartBatchWithOnePartPerPendingCorpus) {
  MakeStore();
  // Only the middle part carries a token, so the second batch has a single part, for t1. Its
  // changes add up over both passes: 1 + 1 = 2.
  server_->Script({Batch({Json(ChangesBody(1, 2, "")), Json(ChangesBody(10, 1, "more")),
                          Json(ChangesBody(20, 3, ""))}),
                   Batch({Json(ChangesBody(11, 1, ""))})});
  ChangeResult result = List({Corpus("", 100), Corpus("t1", 100), Corpus("t2", 100)});
  ASSERT_TRUE(result.done);
  EXPECT_EQ(result.status, Status::SUCCESS);
  ASSERT_EQ(result.responses.size(), 3u);
  EXPECT_EQ(result.responses[1]->changes_size(), 2);
  const std::vector<ReceivedRequest> requests = server_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  // Each batch as the stand-in's own MIME parser read it.
  const std::vector<std::vector<std::string>> expected_corpora = {{"", "t1", "t2"}, {"t1"}};
  for (size_t b = 0; b < requests.size(); ++b) {
    const ReceivedRequest& batch = requests[b];
    EXPECT_EQ(batch.method(), "POST");
    ASSERT_NE(batch.Header("Content-Type"), nullptr);
    EXPECT_TRUE(Contains(*batch.Header("Content-Type"), "multipart/mixed")) << b;
    ASSERT_EQ(batch.parts.size(), expected_corpora[b].size()) << b;
    for (size_t i = 0; i < batch.parts.size(); ++i) {
      const testing::ReceivedPart& part = batch.parts[i];
      std::string content_type;
      for (const auto& header : part.headers) {
        if (header.first == "Content-Type") content_type = header.second;
      }
      EXPECT_EQ(content_type, "application/http") << b << "/" << i;
      EXPECT_EQ(part.request_line.rfind("GET ", 0), 0u) << part.request_line;
      EXPECT_TRUE(Contains(part.request_line, "/torvy/v2internal/changes?")) << part.request_line;
      // Each part carries its own authorization header inside the batch, as an ordinary request
      // would.
      ASSERT_NE(part.RequestHeader("Authorization"), nullptr) << b << "/" << i;
      EXPECT_EQ(*part.RequestHeader("Authorization"), "Bearer tok");
      const std::string& corpus = expected_corpora[b][i];
      // The id has to be followed by "&" or by the blank that ends the URL, so that t1 is not
      // found inside a longer id. For the user's own corpus neither form may occur, and the
      // comparison with false checks that.
      EXPECT_EQ(Contains(part.request_line, "teamTorvyId=" + corpus + "&") ||
                    Contains(part.request_line, "teamTorvyId=" + corpus + " "),
                !corpus.empty())
          << part.request_line;
    }
  }
  EXPECT_TRUE(Contains(requests[1].parts[0].request_line, "pageToken=more"));
}

TEST_F(ChangeListTest, AFailedBatchFailsEveryCorpusWithOneCallback) {
  ScriptedAnswer cut = Batch({Json(ChangesBody(1, 2, "")), Json(ChangesBody(1, 2, ""))});
  cut.close_mid_body = true;
  MakeStore();
  // The first answer refuses the batch as a whole and the second breaks off in the middle. Neither
  // leaves a usable part, so both corpora must fail together.
  for (const ScriptedAnswer& answer : {Json("{}", 403), cut}) {
    server_->Script({answer});
    int calls = 0;
    ChangeResult result;
    store_->ListChanges({Corpus("", 100), Corpus("tt", 100)},
                        [&](Status status, CloudStore::ChangeList responses) {
                          ++calls;
                          result.done = true;
                          result.status = status;
                          result.responses = std::move(responses);
                        });
    RunUntil([&] { return result.done; });
    ASSERT_TRUE(result.done);
    EXPECT_EQ(calls, 1);
    // Even when the batch fails there is one response for each corpus, with a status that was
    // really set and no changes, so a caller can match responses to requests as usual.
    ASSERT_EQ(result.responses.size(), 2u);
    for (const auto& response : result.responses) {
      EXPECT_NE(response->status(), Status::SUCCESS);
      EXPECT_NE(response->status(), Status::UNKNOWN_STATUS);
      EXPECT_EQ(response->changes_size(), 0);
    }
  }
}

TEST_F(ChangeListTest, ParametersForProbesAndLargePages) {
  fields_ = {1, 3};
  MakeStore();
  server_->Script({Batch({Json(R"({"largestChangeId":"77"})"), Json(ChangesBody(1, 3, ""))})});
  // A page size of 1 makes a probe, which asks only for the kind and the largest change id and
  // brings back no changes. The size of 5000 is cut to the maximum of 1000.
  ChangeResult result = List({Corpus("", 1), Corpus("", 5000)});
  ASSERT_TRUE(result.done);
  EXPECT_EQ(result.responses[0]->largest_change_id(), 77);
  EXPECT_EQ(result.responses[0]->changes_size(), 0);
  ASSERT_EQ(RequestLines().size(), 1u);
  const std::vector<std::string> lines = PartRequestLines(0);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(Contains(lines[0], "fields=kind%2ClargestChangeId&") ||
              Contains(lines[0], "fields=kind%2ClargestChangeId "))
      << lines[0];
  EXPECT_TRUE(Contains(lines[0], "maxResults=1&")) << lines[0];
  EXPECT_TRUE(Contains(lines[1], "maxResults=1000&")) << lines[1];
  // %28 is an encoded opening parenthesis, so the line asks for subfields of teamTorvy. Only the
  // full listing does this, since the probe's field list is fixed.
  EXPECT_TRUE(Contains(lines[1], "teamTorvy%28")) << lines[1];
  for (const std::string& line : lines) {
    EXPECT_TRUE(Contains(line, "spaces=TORVY&")) << line;
    EXPECT_TRUE(Contains(line, "startChangeId=5")) << line;
    EXPECT_TRUE(Contains(line, "includeTeamTorvyItems=true")) << line;
  }
}

TEST_F(ChangeListTest, TransientFailuresRetryTenTimesWithGrowingWaitsThenSucceed) {
  MakeStore();
  // The 503 sits in the part while the batch itself succeeds, so this is a failure of the one
  // corpus. Ten answers cover ten attempts, after which the store gives up and reports the last
  // status.
  std::vector<ScriptedAnswer> answers(10, Batch({Json("{}", 503)}));
  server_->Script(answers);
  ChangeResult result = List({Corpus("", 100)});
  ASSERT_TRUE(result.done);
  // The call as a whole succeeds although its only corpus failed. The failure has to be read from
  // the response of that corpus.
  EXPECT_EQ(result.status, Status::SUCCESS);
  EXPECT_EQ(result.responses[0]->status(), Status::TEMPORARILY_UNAVAILABLE);
  EXPECT_EQ(server_->Requests().size(), 10u);
  // The waits grew: 200, 400, ... as posted to the executor.
  std::vector<int64_t> waits;
  for (int64_t delay : executor_->posted_delays()) {
    // Posts shorter than 200 ms are other work of the executor and are left out. Ten waits for ten
    // requests mean that a wait is posted after the last failure too.
    if (delay >= 200) waits.push_back(delay);
  }
  ASSERT_EQ(waits.size(), 10u);
  for (size_t i = 1; i < waits.size(); ++i) EXPECT_GT(waits[i], waits[i - 1]);
  EXPECT_EQ(waits[0], 200);
}

// A 503 on the batch request itself is the service's transient failure, not the
// network's: every corpus is TEMPORARILY_UNAVAILABLE and retried after growing waits.
TEST_F(ChangeListTest, AServiceUnavailableBatchIsATemporaryFailureWithGrowingWaits) {
  MakeStore();
  // Forty answers are more than the retries are expected to use, so an exhausted script cannot end
  // the test in some other way. The number of attempts is left open here; only the status and the
  // growing waits are checked.
  std::vector<ScriptedAnswer> answers(40, Json("{}", 503));
  server_->Script(answers);
  ChangeResult result = List({Corpus("", 100), Corpus("tt", 100)});
  ASSERT_TRUE(result.done);
  ASSERT_EQ(result.responses.size(), 2u);
  for (const auto& response : result.responses) {
    EXPECT_EQ(response->status(), Status::TEMPORARILY_UNAVAILABLE);
  }
  std::vector<int64_t> waits;
  for (int64_t delay : executor_->posted_delays()) {
    if (delay >= 200) waits.push_back(delay);
  }
  ASSERT_GE(waits.size(), 2u);
  for (size_t i = 1; i < waits.size(); ++i) EXPECT_GT(waits[i], waits[i - 1]);
}

TEST_F(ChangeListTest, ProbesAreNotRetried) {
  MakeStore();
  // The same 503 that leads to ten attempts for an ordinary page ends a probe after one, because a
  // page size of 1 is enough to switch retries off.
  server_->Script({Batch({Json("{}", 503)})});
  ChangeResult result = List({Corpus("", 1)});
  ASSERT_TRUE(result.done);
  EXPECT_EQ(result.responses[0]->status(), Status::TEMPORARILY_UNAVAILABLE);
  EXPECT_EQ(server_->Requests().size(), 1u);
}

// The service may filter a page down to nothing and still have more: its token is
// followed like any other.
TEST_F(ChangeListTest, AnEmptyPageWithATokenIsFollowed) {
  MakeStore();
  // The first page has a count of 0 but a token, so the listing must go on. The 3 changes of the
  // second page are the whole result.
  server_->Script({Batch({Json(ChangesBody(1, 0, "after-empty"))}),
                   Batch({Json(ChangesBody(40, 3, ""))})});
  ChangeResult result = List({Corpus("", 100)});
  ASSERT_TRUE(result.done);
  EXPECT_EQ(result.status, Status::SUCCESS);
  ASSERT_EQ(result.responses.size(), 1u);
  EXPECT_EQ(result.responses[0]->status(), Status::SUCCESS);
  EXPECT_EQ(result.responses[0]->changes_size(), 3);
  ASSERT_EQ(RequestLines().size(), 2u);
  const std::vector<std::string> second = PartRequestLines(1);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_TRUE(Contains(second[0], "pageToken=after-empty")) << second[0];
}

// Every pass (later pages and retries too) takes a token of the read limiter: at one
// request a second, three passes span at least two seconds.
TEST_F(ChangeListTest, EveryPassTakesAReadToken) {
  // The lower and the upper rate are both set to 1 so that the limiter cannot speed up or slow
  // down during the test. Passes then start no earlier than 0, 1000 and 2000 ms, which gives the
  // bound checked at the end.
  auto* bucket = init_options_.mutable_read_token_bucket();
  bucket->set_min_qps(1);
  bucket->set_max_qps(1);
  MakeStore();
  server_->Script({Batch({Json(ChangesBody(1, 2, "p2"))}), Batch({Json(ChangesBody(3, 2, "p3"))}),
                   Batch({Json(ChangesBody(5, 2, ""))})});
  const int64_t started = executor_->now_ms();
  ChangeResult result = List({Corpus("", 100)});
  ASSERT_TRUE(result.done);
  EXPECT_EQ(result.responses[0]->changes_size(), 6);
  EXPECT_EQ(RequestLines().size(), 3u);
  EXPECT_GE(executor_->now_ms() - started, 2000);
}

TEST_F(ChangeListTest, PagingThatNeverEndsIsAnError) {
  struct Case {
    const char* name;
    std::vector<ScriptedAnswer> answers;
    size_t requests;
  };
  // A repeated token is noticed when the second page names the token that fetched it, so 2
  // requests are made, with or without changes on the pages. The other cases fail on their first
  // page: the largest change id is missing or is not a number, or an entry's id lies beyond the
  // 64-bit range.
  const std::vector<Case> cases = {
      {"repeated token", {Json(ChangesBody(1, 2, "t")), Json(ChangesBody(3, 2, "t"))}, 2},
      {"repeated token on empty pages",
       {Json(ChangesBody(1, 0, "t")), Json(ChangesBody(1, 0, "t"))}, 2},
      {"no largest change id", {Json(R"({"items":[]})")}, 1},
      {"change id out of range", {Json(R"({"largestChangeId":"1","items":[{"id":"99999999999999999999"}]})")}, 1},
      {"largest change id not a number", {Json(R"({"largestChangeId":"12x"})")}, 1},
  };
  MakeStore();
  for (const Case& c : cases) {
    // The server keeps its requests over all the cases, so the count before the call is taken off
    // to get the requests of this case alone.
    const size_t before = server_->Requests().size();
    std::vector<ScriptedAnswer> batches;
    // Each pass sends a batch of its own, so each page is wrapped separately and not as one of
    // several parts.
    for (const ScriptedAnswer& answer : c.answers) batches.push_back(Batch({answer}));
    server_->Script(batches);
    ChangeResult result = List({Corpus("", 100)});
    ASSERT_TRUE(result.done) << c.name;
    EXPECT_EQ(result.status, Status::SUCCESS) << c.name;
    EXPECT_EQ(result.responses[0]->status(), Status::TORVY_CLOUD_STORE_ERROR) << c.name;
    EXPECT_EQ(server_->Requests().size() - before, c.requests) << c.name;
  }
}

TEST_F(ChangeListTest, EntriesAreConvertedAndCheckedInTheirCorpus) {
  MakeStore();
  server_->Script({Batch({Json(R"({"largestChangeId":"9","items":[
      {"kind":"change","id":"7"},
      {"kind":"change","id":"8","deleted":true},
      {"kind":"change","id":null,"teamTorvyId":"other","teamTorvy":{"id":"other","name":"O"}}]})")})});
  ChangeResult result = List({Corpus("tt", 100)});
  ASSERT_TRUE(result.done);
  const torvy::ds::ListChangesResponse& response = *result.responses[0];
  // All three entries are kept. The first has neither an item nor a deletion, and the third has a
  // null id, which reads as 0, and names a corpus other than the one asked for. Only one assertion
  // is reported for them, and it does not fail the call.
  ASSERT_EQ(response.changes_size(), 3);
  EXPECT_EQ(response.changes(0).change_id(), 7);
  EXPECT_FALSE(response.changes(0).has_item());
  // A deleted entry of a TeamTorvy corpus carries the corpus id, so it is valid.
  EXPECT_EQ(response.changes(1).team_torvy_id(), "tt");
  EXPECT_EQ(response.changes(2).change_id(), 0);
  EXPECT_EQ(response.changes(2).team_torvy_id(), "other");
  EXPECT_EQ(response.changes(2).item().title(), "O");
  EXPECT_EQ(metrics_.assertions, std::vector<std::string>{"BrumwickChangelogToVaskoChangelog"});
}

TEST_F(ChangeListTest, EmptyListsAndCallsBeforeInitialize) {
  MakeStore();
  // With no corpora there is nothing to send, so the call succeeds with an empty list and makes no
  // request.
  ChangeResult result = List({});
  EXPECT_TRUE(result.done);
  EXPECT_EQ(result.status, Status::SUCCESS);
  EXPECT_TRUE(result.responses.empty());
  EXPECT_TRUE(server_->Requests().empty());

  // This store is only created and not made ready through MakeStore. ListChanges must still
  // answer, and it does so inside the call with an error, so no caller is left waiting.
  auto fresh = TorvyV2CloudStore::Create(torvy_options_, nullptr, nullptr, nullptr, nullptr,
                                         nullptr);
  Status status = Status::UNKNOWN_STATUS;
  fresh->ListChanges({Corpus("", 10)}, [&](Status s, CloudStore::ChangeList) { status = s; });
  EXPECT_EQ(status, Status::TORVY_CLOUD_STORE_ERROR);
}

TEST_F(ChangeListTest, ShutdownDuringABackoffWaitNeverCallsBack) {
  MakeStore();
  server_->Script({Batch({Json("{}", 503)})});
  bool called = false;
  store_->ListChanges({Corpus("", 100)}, [&](Status, CloudStore::ChangeList) { called = true; });
  // The shutdown has to fall after the request was made, so that it meets a call waiting for its
  // retry. The time let pass afterwards is far longer than the first wait of 200 ms, so a retry or
  // callback that was still pending would show.
  server_->WaitForRequests(1);
  store_->Shutdown();  // the interrupted call unwinds here
  executor_->AdvanceMillis(100000);
  EXPECT_FALSE(called);
}

TEST_F(ChangeListTest, PartAnswersArrivingAfterAnInterruptedCallLeaveNoTrace) {
  ThreadExecutor task("changes_task", nullptr);
  ThreadExecutor transport("changes_transport", nullptr);
  // The reply with both parts is held on the server, so the call stays open until the test
  // releases it, well after the shutdown.
  ScriptedAnswer held = Batch({Json(ChangesBody(1, 3, "")), Json(ChangesBody(1, 2, ""))});
  held.hold = true;
  server_->Script({held});
  Gate started;
  bool called = false;
  task.PostTask(VASKO_TRACE_SITE("ChangesTestStart"), [&] {
    MakeStore(transport.GetSharedExecutor(), task.GetSharedExecutor());
    // Two corpora in one batch: the held exchange answers both parts after the call
    // has ended.
    store_->ListChanges({Corpus("", 100), Corpus("tt", 100)},
                        [&](Status, CloudStore::ChangeList) { called = true; });
    // The gate opens once ListChanges has returned, so the call waits for its answer without
    // occupying the task thread. That is what lets the stop task below run while the exchange is
    // still open.
    started.Open();
  });
  started.Wait();
  server_->WaitForRequests(1);
  Gate stopped;
  task.PostTask(VASKO_TRACE_SITE("ChangesTestStop"), [&] {
    store_->Shutdown();  // frees the pool: the waiting call is interrupted
    stopped.Open();
  });
  stopped.Wait();
  server_->Release();  // the answer arrives after the call has ended
  Gate done;
  task.PostTask(VASKO_TRACE_SITE("ChangesTestEnd"), [&] {
    store_.reset();
    done.Open();
  });
  done.Wait();
  // Both executors are stopped before called is read, so no task that could still set it is
  // running. The transport goes first, as it is the one that delivers work to the other.
  transport.Shutdown();
  task.Shutdown();
  EXPECT_FALSE(called);
}

// ---- Generated ids and revisions -----------------------------------------------------

TEST_F(TorvyV2CloudStoreTest, FetchCloudIdsAsksForTheConfiguredCount) {
  MakeStore();
  // The three answers cover a normal list, a valid reply without an ids field, and broken JSON. A
  // missing field counts as an empty success; only the unreadable text is an error.
  server_->Script({Json(R"({"ids":["a","b","c"]})"), Json(R"({"kind":"ids"})"), Json("{x")});
  struct Answer {
    Status status;
    std::vector<std::string> ids;
  };
  std::vector<Answer> answers;
  for (int i = 0; i < 3; ++i) {
    store_->FetchCloudIds([&](Status s, const std::vector<std::string>& ids) {
      answers.push_back({s, ids});
    });
    // Each call is finished before the next begins, so the answers are recorded in the order of
    // the script.
    RunUntil([&] { return answers.size() == static_cast<size_t>(i + 1); });
  }
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].ids, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(answers[1].status, Status::SUCCESS);
  EXPECT_TRUE(answers[1].ids.empty());
  EXPECT_EQ(answers[2].status, Status::TORVY_CLOUD_STORE_ERROR);
  EXPECT_TRUE(sink_->Contains("Error parsing generate IDs response."));
  const std::string line = RequestLines().at(0);
  EXPECT_TRUE(Contains(line, "files/generateIds?maxResults=1000&space=torvy")) << line;
}

TEST_F(TorvyV2CloudStoreTest, RevisionsReadTheFirstPageOnly) {
  MakeStore();
  // The token "more" is there to be ignored: one request is made in all. The second revision has
  // no date and a size with trailing text.
  server_->Script({Json(R"({"nextPageToken":"more","items":[
      {"id":"r1","mimeType":"text/plain","modifiedDate":"2017-06-01T10:00:00Z","fileSize":"2048"},
      {"id":"r2","fileSize":"20x"}]})")});
  torvy::ds::ListRevisionsRequest request;
  request.set_item_id("file");
  torvy::ds::ListRevisionsResponse response;
  bool done = false;
  store_->ListRevisions(request, [&](const torvy::ds::ListRevisionsResponse& r) {
    response = r;
    done = true;
  });
  RunUntil([&] { return done; });
  ASSERT_EQ(response.revision_size(), 2);
  // 1496311200 is 2017-06-01T10:00:00Z counted in seconds since 1970. A missing date gives -1,
  // while a size that is not a whole number leaves its field unset.
  EXPECT_EQ(response.revision(0).modified_date_millis(), 1496311200);
  EXPECT_EQ(response.revision(0).file_size(), 2048);
  EXPECT_EQ(response.revision(1).modified_date_millis(), -1);
  EXPECT_FALSE(response.revision(1).has_file_size());
  EXPECT_EQ(server_->Requests().size(), 1u);
  EXPECT_TRUE(Contains(RequestLines().at(0), "/torvy/v2internal/files/file/revisions"));
}

// ---- Trace parameters ----------------------------------------------------------------

TEST(TraceParametersTest, Table) {
  // One rule and one URL with the expected result. The rule adds its parameters only if the
  // pattern matches and there is a token or an e-mail address; otherwise the URL must come back
  // unchanged.
  struct Case {
    const char* name;
    const char* pattern;
    const char* token;
    const char* email;
    torvy_api::TorvyOptions::BackendInstanceType instance;
    std::string url;
    std::string expected;
  };
  // The list of traced services depends on the backend instance: the production cases get the
  // short one and the staging case the long one.
  const std::string short_list = "&trace.deb=sorvik:3:all,torvyService:3:all";
  const std::string long_list =
      "&trace.deb=sorvik:3:all,torvyService:3:all,fentrow:3:all,TorvyService:3:all,"
      "torvystorageserver:3:all";
  // The parameters start with "&" when the URL already has a query and with "?" when it has none,
  // and values are encoded: "a b" becomes a%20b. The pattern has to match the whole URL, so
  // "files" alone does not. An invalid pattern switches the rule off, and a URL ten characters
  // over the length limit is left as it is.
  const std::vector<Case> cases = {
      {"query url, token", "https://h/.*", "a b", "", torvy_api::TorvyOptions::PROD,
       "https://h/files?x=1", "https://h/files?x=1&trace=token:a%20b" + short_list},
      {"no query, e-mail", "https://h/.*", "", "me@x.example", torvy_api::TorvyOptions::PROD,
       "https://h/files", "https://h/files?trace=email:me%40x.example" + short_list},
      {"other instance", "https://h/.*", "t", "", torvy_api::TorvyOptions::STAGING,
       "https://h/f", "https://h/f?trace=token:t" + long_list},
      {"partial match", "files", "t", "", torvy_api::TorvyOptions::PROD, "https://h/files",
       "https://h/files"},
      {"neither token nor e-mail", ".*", "", "", torvy_api::TorvyOptions::PROD, "https://h/",
       "https://h/"},
      {"empty pattern", "", "t", "", torvy_api::TorvyOptions::PROD, "https://h/", "https://h/"},
      {"invalid pattern", "([", "t", "", torvy_api::TorvyOptions::PROD, "https://h/", "https://h/"},
      {"overlong url", ".*", "t", "", torvy_api::TorvyOptions::PROD,
       "https://h/" + std::string(kMaxTracedUrlLength, 'a'),
       "https://h/" + std::string(kMaxTracedUrlLength, 'a')},
  };
  for (const Case& c : cases) {
    torvy_api::TorvyOptions options;
    options.set_trace_url_pattern(c.pattern);
    options.set_trace_token(c.token);
    options.set_trace_email(c.email);
    options.set_backend_instance(c.instance);
    const TraceParameterRule rule(options);
    EXPECT_EQ(rule.Decorate(c.url), c.expected) << c.name;
  }
}

TEST(TraceParametersTest, AddTraceParametersRewritesTheRequestThroughTheHolder) {
  torvy_api::TorvyOptions options;
  options.set_trace_url_pattern(".*");
  options.set_trace_token("tok");
  TorvyOptionsHolder holder;
  // Create fills the holder with a rule made from the options. AddTraceParameters needs only the
  // holder, not the store, so the decoration can be tested without a running store.
  auto store = TorvyV2CloudStore::Create(options, nullptr, nullptr, nullptr, &holder, nullptr);
  ASSERT_NE(holder.trace_rule, nullptr);
  TransportLayerConfig config;
  // The request is only built and its URL inspected, never sent, so the transport needs no
  // certificate.
  testing::LoopbackTransport transport(config.default_transport_options(), "");
  std::unique_ptr<HttpRequest> request = transport.NewHttpRequest("GET");
  request->set_url("https://h/about");
  AddTraceParameters(&holder, request.get());
  EXPECT_EQ(request->url(), "https://h/about?trace=token:tok&trace.deb=sorvik:3:all,torvyService:3:all");
  AddTraceParameters(nullptr, request.get());  // no holder: nothing
  // A holder without a rule is treated like no holder at all. The URL already has its trace
  // parameters, so either call adding something would show as a second set at the end.
  TorvyOptionsHolder empty;
  AddTraceParameters(&empty, request.get());
  EXPECT_EQ(request->url(), "https://h/about?trace=token:tok&trace.deb=sorvik:3:all,torvyService:3:all");
}

}  // namespace
}  // namespace cloud
}  // namespace vasko
