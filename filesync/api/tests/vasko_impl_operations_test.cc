// VaskoImpl's mutations, content and observers over recording fakes: the direct routes as
// a table (request and callback handed over unchanged), and the composed operations
// (ResetCache, GetAccount, GetAppList, GetAccountSettings, GetStableId, GetItemId,
// observers, polls, DeleteTeamTorvy, Remove, EmptyTrash, MigrateItems, RunLocalFSQuery).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filesync/api/testing/vasko_impl_fixture.h"
#include "gtest/gtest.h"

namespace vasko {
namespace api_testing {
namespace {

// Drives a started Vasko object through its calls while recording fakes play the engine, the cloud
// and the store, then compares the recorded events, the captured requests and the callback answers
// with what is expected. A test first sets the answers the fakes will give, then makes the call,
// then reads the log. SetUp supplies a started object and an empty log, and tests that need other
// options go through Restart. Work that is posted or delayed runs only when the test drives the
// platform executor, so the order of setting answers, calling and draining matters.
class VaskoImplOperationsTest : public VaskoImplTest {
 protected:
  void SetUp() override {
    Start();
    // Initialization must have answered exactly once, with SUCCESS. A fatal failure in SetUp makes
    // gtest skip the test body, so no test runs against a half-started object.
    ASSERT_EQ(init_answers_, std::vector<Status>{Status::SUCCESS});
    // Starting may record events of its own. Many tests compare the whole event list, so they need
    // a log that begins after initialization.
    log_ = EventLog();
  }

  // Collects mutation answers.
  Vasko::MutateItemCallback Collect() {
    // The callback holds the fixture pointer and appends, so answers from several calls in one
    // test pile up. Tests therefore read the last entry or clear answers_ between calls.
    return [this](const torvy::ds::MutateItemResponse& response) { answers_.push_back(response); };
  }

  // Builds a lookup answer with one item per stable id, in the given order, and derives the item
  // id from it: 3 gives an item with stable id 3 and id "id-3". An empty list gives an answer
  // without items, whatever its status.
  static torvy::ds::ItemQueryResponse Response(Status status, std::vector<int64_t> stable_ids,
                                               const std::string& message = "") {
    torvy::ds::ItemQueryResponse response;
    response.set_status(status);
    for (int64_t id : stable_ids) {
      torvy::ds::Item* item = response.add_item();
      item->set_stable_id(id);
      item->set_id("id-" + std::to_string(id));
    }
    // An empty message leaves the field unset rather than set to an empty string.
    if (!message.empty()) response.set_status_message(message);
    return response;
  }

  // Only the schema group differs from the defaults, so a change in behaviour after Restart with
  // these options comes from the group alone.
  options::InitializeOptions FsOptions() {
    options::InitializeOptions options;
    options.set_schema_group(options::SchemaGroup::FS);
    return options;
  }

  // Restarts with `options`.
  void Restart(const options::InitializeOptions& options) {
    // The old object is destroyed before the new one starts, and its initialization answer is
    // dropped. Otherwise the check below would find the answers of both starts instead of one.
    vasko_.reset();
    init_answers_.clear();
    Start(options);
    // A fatal failure here leaves only Restart, not the calling test, which would carry on.
    ASSERT_EQ(init_answers_, std::vector<Status>{Status::SUCCESS});
    log_ = EventLog();
  }

  // Filled by Collect in order of arrival. Restart does not clear it.
  std::vector<torvy::ds::MutateItemResponse> answers_;
};

// One direct route: calls the operation with a distinctive request and reports what the
// callback got.
struct DirectRoute {
  // Serves three purposes: the exact event the fake must log, the key of the captured request, and
  // the trace label shown when a row fails.
  const char* event;
  // Stores the serialized request before making the call, or leaves it empty if the operation
  // takes no request message. The answer text must begin with the name of the status.
  std::function<void(Vasko*, std::string* request_bytes, std::string* answer)> call;
};

TEST_F(VaskoImplOperationsTest, DirectRoutesHandTheRequestAndTheAnswerOverUnchanged) {
  // All three fakes answer with a status other than SUCCESS, so a route that made up its own
  // success instead of passing the answer on would show.
  engine_->answer = Status::PARTIAL_RESULTS;
  cloud_->answer = Status::PARTIAL_RESULTS;
  store_->answer = Status::PARTIAL_RESULTS;
  // These helpers return callbacks that copy the pointer to the answer string, so they stay valid
  // after the helper returns, as long as the string in the loop below lives.
  auto mutate = [](std::string* answer) {
    return [answer](const torvy::ds::MutateItemResponse& r) {
      *answer = vasko::Status_Name(r.status()) + " " + r.error_message();
    };
  };
  auto workspace = [](std::string* answer) {
    return [answer](const torvy::ds::MutateWorkspaceResponse& r) {
      *answer = vasko::Status_Name(r.status());
    };
  };
  auto status = [](std::string* answer) {
    return [answer](Status s) { *answer = vasko::Status_Name(s); };
  };
  // The rows capture the helpers above by reference, so the table can be used only inside this
  // test.
  const DirectRoute routes[] = {
      {"engine.Update",
       [&](Vasko* v, std::string* req, std::string* a) {
         torvy::ds::UpdateItemRequest r;
         r.set_item_id("u");
         *req = r.SerializePartialAsString();
         v->Update(r, mutate(a));
       }},
      {"engine.UpdateTeamTorvy",
       [&](Vasko* v, std::string* req, std::string* a) {
         // No field is set, so the expected bytes are empty. The partial form of serialization
         // also works when required fields are missing.
         torvy::ds::UpdateTeamTorvyRequest r;
         *req = r.SerializePartialAsString();
         v->UpdateTeamTorvy(r, mutate(a));
       }},
      {"engine.Create",
       [&](Vasko* v, std::string* req, std::string* a) {
         torvy::ds::CreateItemRequest r;
         r.set_title("new");
         *req = r.SerializePartialAsString();
         v->Create(r, mutate(a));
       }},
      {"engine.CreateTeamTorvy",
       [&](Vasko* v, std::string* req, std::string* a) {
         torvy::ds::CreateTeamTorvyRequest r;
         r.set_name("team");
         *req = r.SerializePartialAsString();
         v->CreateTeamTorvy(r, mutate(a));
       }},
      {"engine.Copy",
       [&](Vasko* v, std::string* req, std::string* a) {
         torvy::ds::CopyItemRequest r;
         *req = r.SerializePartialAsString();
         v->Copy(r, mutate(a));
       }},
      {"engine.Delete",
       [&](Vasko* v, std::string* req, std::string* a) {
         // Both ids are filled in and both must arrive. Unlike Remove, the direct Delete does not
         // refuse a request that carries an item id and a stable id.
         torvy::ds::DeleteItemRequest r;
         r.set_item_id("gone");
         r.set_stable_id(4);
         *req = r.SerializePartialAsString();
         v->Delete(r, mutate(a));
       }},
      {"engine.UpdateWorkspace",
       [&](Vasko* v, std::string* req, std::string* a) {
         torvy::ds::UpdateWorkspaceRequest r;
         *req = r.SerializePartialAsString();
         v->UpdateWorkspace(r, workspace(a));
       }},
      {"engine.CreateWorkspace",
       [&](Vasko* v, std::string* req, std::string* a) {
         torvy::ds::CreateWorkspaceRequest r;
         *req = r.SerializePartialAsString();
         v->CreateWorkspace(r, workspace(a));
       }},
      {"engine.DeleteWorkspace",
       [&](Vasko* v, std::string* req, std::string* a) {
         torvy::ds::DeleteWorkspaceRequest r;
         *req = r.SerializePartialAsString();
         v->DeleteWorkspace(r, workspace(a));
       }},
      {"engine.Precache 8",
       [&](Vasko* v, std::string*, std::string* a) { v->Precache(8, status(a)); }},
      {"engine.Open 9",
       [&](Vasko* v, std::string*, std::string* a) {
         // Only the status is compared here; the handle that comes with it is ignored.
         v->Open(9, [a](Status s, ContentHandle) { *a = vasko::Status_Name(s); });
       }},
      {"engine.GetThumbnail 3",
       [&](Vasko* v, std::string*, std::string* a) {
         v->GetThumbnail(3, [a](Status s, ByteBuffer) { *a = vasko::Status_Name(s); });
       }},
      {"engine.GetState",
       [&](Vasko* v, std::string*, std::string* a) {
         v->GetState([a](Status s, const SyncEngineActivityState&) { *a = vasko::Status_Name(s); });
       }},
      {"cloud.GetAppliedCategories",
       [&](Vasko* v, std::string* req, std::string* a) {
         torvy::ds::AppliedCategoriesRequest r;
         *req = r.SerializePartialAsString();
         v->GetAppliedCategories(r, [a](const torvy::ds::AppliedCategoriesResponse& response) {
           *a = vasko::Status_Name(response.status());
         });
       }},
      {"cloud.ListWorkspaces",
       [&](Vasko* v, std::string* req, std::string* a) {
         torvy::ds::WorkspaceQueryRequest r;
         *req = r.SerializePartialAsString();
         // This response arrives as an owned pointer and is dereferenced at once, so the row
         // relies on the callback getting a response object.
         v->ListWorkspaces(r, [a](std::unique_ptr<torvy::ds::WorkspaceQueryResponse> response) {
           *a = vasko::Status_Name(response->status());
         });
       }},
      {"cloud.ListWorkspacesByIds",
       [&](Vasko* v, std::string* req, std::string* a) {
         torvy::ds::WorkspaceFindByIdsRequest r;
         *req = r.SerializePartialAsString();
         v->ListWorkspacesByIds(
             r, [a](std::unique_ptr<torvy::ds::WorkspaceFindByIdsResponse> response) {
               *a = vasko::Status_Name(response->status());
             });
       }},
      {"cloud.ListRevisions",
       [&](Vasko* v, std::string* req, std::string* a) {
         torvy::ds::ListRevisionsRequest r;
         *req = r.SerializePartialAsString();
         v->ListRevisions(r, [a](const torvy::ds::ListRevisionsResponse& response) {
           *a = vasko::Status_Name(response.status());
         });
       }},
      {"store.GetRootStableId",
       [&](Vasko* v, std::string*, std::string* a) {
         // The number is appended straight to the status name, which is why the loop compares only
         // the start of the answer.
         v->GetRootStableId(
             [a](Status s, int64_t id) { *a = vasko::Status_Name(s) + std::to_string(id); });
       }},
      {"store.GetLocalCorpusSize",
       [&](Vasko* v, std::string*, std::string* a) {
         v->GetLocalCorpusSize(
             [a](Status s, int64_t size) { *a = vasko::Status_Name(s) + std::to_string(size); });
       }},
  };
  for (const DirectRoute& route : routes) {
    SCOPED_TRACE(route.event);
    // A fresh log for each row keeps events and requests of earlier rows out of the exact
    // comparison below.
    log_ = EventLog();
    std::string request;
    std::string answer;
    route.call(vasko_.get(), &request, &answer);
    // Comparing the whole list proves that the expected call was made and also that no second call
    // went with it.
    EXPECT_EQ(log_.events, std::vector<std::string>{route.event});
    // Searching backwards from position 0 can match only at the start, so this is a prefix test: a
    // trailing message or number is accepted, and an answer that was never written fails.
    EXPECT_EQ(answer.rfind("PARTIAL_RESULTS", 0), 0u) << answer;
    // Rows without a request, such as Precache, leave the string empty and have nothing to compare
    // unless the fake captured one. If a filled request was not captured, the lookup yields an
    // empty string and the comparison fails.
    if (!request.empty() || log_.requests.count(route.event) > 0) {
      EXPECT_EQ(log_.requests[route.event], request);
    }
  }
}

TEST_F(VaskoImplOperationsTest, ContentOperationsPassTheirArgumentsToTheEngine) {
  // The 12 given here comes back in the engine.GetContentSize 12 event below, which shows that
  // this very handle reached the engine.
  ContentHandle handle =
      std::make_shared<ContentContextImpl>(OpenMode::OPEN_FOR_READ, 12, "item", 0, "rev", 10, 0,
                                           true, false, true, false, "", false, "", nullptr);
  std::vector<Status> answers;
  auto status = [&answers](Status s) { answers.push_back(s); };
  vasko_->Read(handle, 5, 6, [&answers](Status s, ByteBuffer) { answers.push_back(s); });
  vasko_->PrefetchForRead(handle, 7, 8, status);
  ByteBuffer data;
  // Three bytes written at offset 9 are expected as the event engine.Write 9 3.
  data.Append("abc", 3);
  vasko_->Write(handle, 9, std::move(data), status);
  vasko_->Truncate(handle, 2, status);
  vasko_->Flush(handle, status);
  vasko_->Close(handle, status);
  EXPECT_EQ(vasko_->GetContentSize(handle), 99);
  EXPECT_EQ(log_.events,
            (std::vector<std::string>{"engine.Read 5 6", "engine.PrefetchForRead 7 8",
                                      "engine.Write 9 3", "engine.Truncate 2", "engine.Flush",
                                      "engine.Close", "engine.GetContentSize 12"}));
  // Six operations answer through callbacks: Read, PrefetchForRead, Write, Truncate, Flush and
  // Close. GetContentSize returns its value directly and adds no answer.
  EXPECT_EQ(answers, std::vector<Status>(6, Status::SUCCESS));
  // A missing handle is refused, not dereferenced.
  answers.clear();
  log_ = EventLog();
  vasko_->Flush(nullptr, status);
  EXPECT_EQ(vasko_->GetContentSize(nullptr), -1);
  EXPECT_EQ(answers, std::vector<Status>{Status::GENERIC_ERROR});
  EXPECT_TRUE(log_.events.empty());
}

// The first two statuses are what the engine fake answers to the reset and to the poll after it;
// the last two fields are what the caller must get.
struct ResetCase {
  Status reset;
  Status poll;
  Status expected;
  const char* message;
};

// ResetCache reports the step that failed through its message. With a good reset and an offline
// poll the caller gets the poll's status and the backfill message. PARTIAL_RESULTS counts as good
// enough in both steps: the poll still runs and the message stays empty.
TEST_F(VaskoImplOperationsTest, ResetCacheThenBackfills) {
  const ResetCase cases[] = {
      {Status::DATABASE_ERROR, Status::SUCCESS, Status::DATABASE_ERROR,
       "Error resetting local store."},
      {Status::SUCCESS, Status::UNAVAILABLE_WHILE_OFFLINE, Status::UNAVAILABLE_WHILE_OFFLINE,
       "Error performing backfill."},
      {Status::PARTIAL_RESULTS, Status::PARTIAL_RESULTS, Status::PARTIAL_RESULTS, ""},
      {Status::SUCCESS, Status::SUCCESS, Status::SUCCESS, ""},
  };
  for (const ResetCase& test : cases) {
    engine_->reset_status = test.reset;
    engine_->poll_status = test.poll;
    log_ = EventLog();
    std::vector<std::pair<Status, std::string>> got;
    vasko_->ResetCache([&got](Status s, const std::string& m) { got.emplace_back(s, m); });
    // The callback must run exactly once in each case, also when the reset fails and the second
    // step is skipped.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, test.expected);
    EXPECT_EQ(got[0].second, test.message);
    // Only the row whose reset answers DATABASE_ERROR stops before the poll.
    EXPECT_EQ(log_.Has("engine.PollForChanges"), test.reset != Status::DATABASE_ERROR);
  }
}

// The three statuses are the answers of the store lookup, the cloud lookup and the write back to
// the store. The stored flag tells whether the write was attempted, so it is true even where the
// write fails.
struct AccountCase {
  const char* name;
  Status local;
  Status cloud;
  Status set;
  Status expected;
  const char* expected_name;
  bool stored;
};

// The two account names show which source an answer came from. In the last row the store lookup
// fails, the cloud succeeds and the write answers DISK_FULL: the caller gets DISK_FULL together
// with the cloud's account.
TEST_F(VaskoImplOperationsTest, GetAccountFallsBackToTheCloudAndStoresIt) {
  store_->account.mutable_user()->set_name("local");
  cloud_->account.mutable_user()->set_name("cloud");
  const AccountCase cases[] = {
      {"local answer", Status::SUCCESS, Status::SUCCESS, Status::SUCCESS, Status::SUCCESS, "local",
       false},
      {"cloud fails too", Status::DATABASE_ERROR, Status::AUTH_ERROR, Status::SUCCESS,
       Status::AUTH_ERROR, "", false},
      {"fetched and stored", Status::DATABASE_ERROR, Status::SUCCESS, Status::SUCCESS,
       Status::SUCCESS, "cloud", true},
      {"storing fails", Status::DATABASE_ERROR, Status::SUCCESS, Status::DISK_FULL,
       Status::DISK_FULL, "cloud", true},
  };
  for (const AccountCase& test : cases) {
    SCOPED_TRACE(test.name);
    log_ = EventLog();
    store_->get_account_status = test.local;
    cloud_->account_status = test.cloud;
    store_->set_status = test.set;
    std::vector<std::pair<Status, std::string>> got;
    vasko_->GetAccount([&got](Status s, const torvy::ds::Account& account) {
      got.emplace_back(s, account.user().name());
    });
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, test.expected);
    // When both sources fail, the callback still gets an account, but one with an empty name.
    EXPECT_EQ(got[0].second, test.expected_name);
    EXPECT_EQ(log_.Has("store.SetAccount"), test.stored);
    // The cloud must be asked exactly in the rows where the store did not answer SUCCESS.
    EXPECT_EQ(log_.Has("cloud.GetAccount"), test.local != Status::SUCCESS);
  }
}

TEST_F(VaskoImplOperationsTest, GetAppListDecidesByTheResponsesOwnStatus) {
  // Local answer with a failing status in the message: the cloud is asked.
  store_->app_list.set_status(Status::UNAVAILABLE_RESOURCE);
  cloud_->app_list.set_status(Status::SUCCESS);
  // A failing write back is set up on purpose. GetAccount would report it, while GetAppList must
  // answer with the cloud's own status.
  store_->set_status = Status::DISK_FULL;
  std::vector<Status> got;
  vasko_->GetAppList(
      [&got](const torvy::ds::AppSettingsResponse& r) { got.push_back(r.status()); });
  EXPECT_EQ(got, std::vector<Status>{Status::SUCCESS});  // whatever SetAppList answered
  EXPECT_TRUE(log_.Has("store.SetAppList"));

  log_ = EventLog();
  got.clear();
  // Now both lists carry a failing status. The cloud's status is what the caller gets, and a
  // failing list must not be written to the store.
  cloud_->app_list.set_status(Status::AUTH_ERROR);
  vasko_->GetAppList(
      [&got](const torvy::ds::AppSettingsResponse& r) { got.push_back(r.status()); });
  EXPECT_EQ(got, std::vector<Status>{Status::AUTH_ERROR});
  EXPECT_FALSE(log_.Has("store.SetAppList"));

  log_ = EventLog();
  got.clear();
  // A good local list ends the operation without a cloud call.
  store_->app_list.set_status(Status::SUCCESS);
  vasko_->GetAppList(
      [&got](const torvy::ds::AppSettingsResponse& r) { got.push_back(r.status()); });
  EXPECT_EQ(got, std::vector<Status>{Status::SUCCESS});
  EXPECT_FALSE(log_.Has("cloud.GetAppList"));
}

TEST_F(VaskoImplOperationsTest, GetAccountSettingsPrefersTheCloudUntilSynced) {
  // Each source holds one preference with its own value, so the collected text tells where the
  // list came from.
  cloud_->settings.add_pref()->set_value("cloud");
  store_->settings.add_pref()->set_value("local");
  // Not synced yet: the cloud failing falls back to the store.
  cloud_->settings_status = Status::UNAVAILABLE_WHILE_OFFLINE;
  std::vector<std::pair<Status, std::string>> got;
  auto collect = [&got](Status s, const torvy::ds::UserPrefList& list) {
    got.emplace_back(s, list.pref_size() > 0 ? list.pref(0).value() : "");
  };
  vasko_->GetAccountSettings(collect);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], std::make_pair(Status::SUCCESS, std::string("local")));
  // Falling back to the store does not count as a sync, so the next call still asks the cloud
  // first.
  EXPECT_FALSE(vasko_->account_settings_synced());

  // The cloud answers: stored, synced.
  platform_->executor.RunUntilIdle();  // the refresh tick (cloud still failing)
  // The status changes only after the executor has been drained. Changed earlier, the pending
  // refresh could succeed and mark the settings as synced before the call under test.
  cloud_->settings_status = Status::SUCCESS;
  got.clear();
  vasko_->GetAccountSettings(collect);
  EXPECT_EQ(got[0], std::make_pair(Status::SUCCESS, std::string("cloud")));
  EXPECT_TRUE(vasko_->account_settings_synced());

  // Synced: the store answers; the cloud is asked only when the store fails.
  log_ = EventLog();
  got.clear();
  vasko_->GetAccountSettings(collect);
  EXPECT_EQ(got[0], std::make_pair(Status::SUCCESS, std::string("local")));
  EXPECT_FALSE(log_.Has("cloud.GetAccountSettings"));
  // The whole chain runs here: the store read fails, the cloud answers SUCCESS, and the write back
  // answers DISK_FULL, which is what the caller sees.
  store_->get_settings_status = Status::DATABASE_ERROR;
  store_->set_status = Status::DISK_FULL;
  got.clear();
  vasko_->GetAccountSettings(collect);
  EXPECT_EQ(got[0].first, Status::DISK_FULL);  // the status of the last call made
}

TEST_F(VaskoImplOperationsTest, GetStableIdLooksUpWhereTheStoreWorksAndPostsTheAnswer) {
  std::vector<std::pair<Status, int64_t>> got;
  vasko_->GetStableId("item-7", [&got](Status s, int64_t id) { got.emplace_back(s, id); });
  // The lookup itself is scheduled on the store and has already run when the call returns; only
  // the answer still waits in the executor.
  EXPECT_EQ(log_.events, (std::vector<std::string>{"store.ScheduleWork GetStableId",
                                                   "store.GetStableId item-7"}));
  EXPECT_TRUE(got.empty());  // posted through the client API's executor
  platform_->executor.RunUntilIdle();
  EXPECT_EQ(got, (std::vector<std::pair<Status, int64_t>>{{Status::SUCCESS, 42}}));

  // A post that runs after Shutdown is dropped.
  vasko_->GetStableId("item-8", [&got](Status s, int64_t id) { got.emplace_back(s, id); });
  // Shutdown comes between posting the answer and running it, so the count must stay at the one
  // answer from item-7.
  vasko_->Shutdown();
  platform_->executor.RunUntilIdle();
  EXPECT_EQ(got.size(), 1u);
}

TEST_F(VaskoImplOperationsTest, GetItemIdAnswersTheMappedIdOrEmpty) {
  store_->item_ids = {{5, "five"}};
  std::vector<std::string> got;
  vasko_->GetItemId(5, [&got](Status, const std::string& id) { got.push_back(id); });
  // Id 6 is not in the map. The caller gets an empty id with the store's status passed on, not an
  // error made up for the missing entry.
  store_->answer = Status::PARTIAL_RESULTS;
  Status unknown_status = Status::SUCCESS;
  vasko_->GetItemId(6, [&got, &unknown_status](Status s, const std::string& id) {
    unknown_status = s;
    got.push_back(id);
  });
  EXPECT_EQ(got, (std::vector<std::string>{"five", ""}));
  EXPECT_EQ(unknown_status, Status::PARTIAL_RESULTS);
}

// A new handle is one more than the largest live one, or 0 if there is none. After 0, 1 and 2,
// removing 2 leaves 1 as the largest, so 2 is given out again. Removing 0 leaves 1 and 2, so the
// next is 3: a gap below the largest is not filled.
TEST_F(VaskoImplOperationsTest, ObserverHandlesStartAtZeroAndReuseTheLargestPlusOne) {
  std::vector<std::string> calls;
  auto observer = [&calls](const std::string& name) {
    return [&calls, name](const torvy::ds::ListChangesResponse&) { calls.push_back(name); };
  };
  EXPECT_EQ(vasko_->RegisterChangeNotifyObserver(observer("a")), 0);
  EXPECT_EQ(vasko_->RegisterChangeNotifyObserver(observer("b")), 1);
  EXPECT_EQ(vasko_->RegisterChangeNotifyObserver(observer("c")), 2);
  vasko_->UnregisterChangeNotifyObserver(2);
  EXPECT_EQ(vasko_->RegisterChangeNotifyObserver(observer("d")), 2);
  vasko_->UnregisterChangeNotifyObserver(0);
  vasko_->UnregisterChangeNotifyObserver(77);  // unknown: ignored
  EXPECT_EQ(vasko_->RegisterChangeNotifyObserver(observer("e")), 3);
  // Activity handles are counted apart.
  EXPECT_EQ(vasko_->RegisterActivityObserver([](const SyncEngineActivityNotification&) {}), 0);
  vasko_->UnregisterActivityObserver(5);

  vasko_->NotifyChangeObservers(torvy::ds::ListChangesResponse());
  // Observers a and c are gone. The rest are called in ascending handle order: b has 1, d has 2
  // and e has 3.
  EXPECT_EQ(calls, (std::vector<std::string>{"b", "d", "e"}));
}

TEST_F(VaskoImplOperationsTest, AnObserverMayUnregisterOthersWhileNotified) {
  std::vector<int64_t> calls;
  // Captured by reference and filled in after the first observer is registered, so that observer
  // sees the real handle once it is notified.
  int64_t second = -1;
  vasko_->RegisterActivityObserver([&](const SyncEngineActivityNotification&) {
    calls.push_back(0);
    vasko_->UnregisterActivityObserver(second);
    // The running observer removes itself, handle 0, and then returns normally. Removing an
    // observer must not disturb the callback that is being executed.
    vasko_->UnregisterActivityObserver(0);
  });
  second = vasko_->RegisterActivityObserver(
      [&calls](const SyncEngineActivityNotification&) { calls.push_back(1); });
  vasko_->RegisterActivityObserver(
      [&calls](const SyncEngineActivityNotification&) { calls.push_back(2); });
  vasko_->NotifyActivityObservers(SyncEngineActivityNotification());
  // The observer removed during the round is not called any more, while the later one still is.
  // The round therefore has to notice removals between calls instead of working through a fixed
  // list.
  EXPECT_EQ(calls, (std::vector<int64_t>{0, 2}));
}

TEST_F(VaskoImplOperationsTest, ObserversArePostedWhenDeliveryGoesThroughTheExecutor) {
  // Set before Restart so that the object started there is the one that delivers through the
  // executor.
  deliver_on_executor_ = true;
  Restart(options::InitializeOptions());
  std::vector<int32_t> kinds;
  vasko_->RegisterChangeNotifyObserver([&kinds](const torvy::ds::ListChangesResponse& r) {
    kinds.push_back(r.notification_kind());
  });
  torvy::ds::ListChangesResponse response;
  response.set_notification_kind(torvy::ds::ListChangesResponse::RESET);
  vasko_->NotifyChangeObservers(response);
  response.set_notification_kind(
      torvy::ds::ListChangesResponse::CHANGES);  // the post carries its own copy
  // Nothing may be delivered inside the notify call itself. After draining, the observer must see
  // the kind set before the call, not the one written afterwards.
  EXPECT_TRUE(kinds.empty());
  platform_->executor.RunUntilIdle();
  EXPECT_EQ(kinds, std::vector<int32_t>{1});
}

// Two polls that both find changes must lead to a single refresh. It is due 500 ms after the
// polls: at 499 ms nothing has been fetched, and one more millisecond triggers one cloud read and
// one store write.
TEST_F(VaskoImplOperationsTest, APollWithChangesSchedulesOneCoalescedAccountRefresh) {
  options::InitializeOptions options;
  options.set_account_update_delay_ms(500);
  Restart(options);
  engine_->poll_change_count = 2;
  std::vector<Status> got;
  auto collect = [&got](Status s, const PollForChangesResult&) { got.push_back(s); };
  vasko_->PollForChanges(collect);
  vasko_->PollForChanges(collect);
  EXPECT_EQ(got, (std::vector<Status>{Status::SUCCESS, Status::SUCCESS}));
  EXPECT_FALSE(log_.Has("cloud.GetAccount"));
  platform_->executor.AdvanceMillis(499);
  EXPECT_FALSE(log_.Has("cloud.GetAccount"));
  platform_->executor.AdvanceMillis(1);
  EXPECT_EQ(log_.Count("cloud.GetAccount"), 1u);
  EXPECT_EQ(log_.Count("store.SetAccount"), 1u);
  EXPECT_FALSE(log_.Has("cloud.GetAppList"));  // field 70 is off
  // The poll used default options.
  EXPECT_EQ(log_.requests["engine.PollForChanges"],
            torvy::ds::PollForChangesOptions().SerializePartialAsString());
}

TEST_F(VaskoImplOperationsTest, APollWithoutChangesOrFailingSchedulesNothing) {
  // Two ways to schedule nothing: a successful poll with zero changes, then a poll with four
  // changes whose status is PARTIAL_RESULTS. Unlike in ResetCache, a partial result is not good
  // enough here, though the caller still gets it.
  engine_->poll_change_count = 0;
  vasko_->PollForChanges([](Status, const PollForChangesResult&) {});
  engine_->poll_change_count = 4;
  engine_->poll_status = Status::PARTIAL_RESULTS;
  Status got = Status::SUCCESS;
  vasko_->PollForChanges([&got](Status s, const PollForChangesResult&) { got = s; });
  EXPECT_EQ(got, Status::PARTIAL_RESULTS);
  platform_->executor.AdvanceMillis(10);
  EXPECT_FALSE(log_.Has("cloud.GetAccount"));
}

TEST_F(VaskoImplOperationsTest, TheAppListRefreshFollowsField70) {
  options::InitializeOptions options;
  options.set_update_app_list(true);
  // With a delay of zero, draining the executor is enough and the clock need not be advanced.
  options.set_app_list_update_delay_ms(0);
  Restart(options);
  cloud_->app_list.set_status(Status::SUCCESS);
  engine_->poll_change_count = 1;
  vasko_->PollForChanges([](Status, const PollForChangesResult&) {});
  platform_->executor.RunUntilIdle();
  EXPECT_EQ(log_.Count("cloud.GetAppList"), 1u);
  EXPECT_EQ(log_.Count("store.SetAppList"), 1u);
  // The app list refresh comes in addition to the account refresh and does not replace it.
  EXPECT_EQ(log_.Count("cloud.GetAccount"), 1u);
}

TEST_F(VaskoImplOperationsTest, TheRefreshIsSilentOnceTheObjectIsGone) {
  engine_->poll_change_count = 1;
  vasko_->PollForChanges([](Status, const PollForChangesResult&) {});
  // Destroyed while the refresh is still queued. The queued task outlives the object, so it must
  // detect that and do nothing when it runs.
  vasko_.reset();
  platform_->executor.RunUntilIdle();
  EXPECT_FALSE(log_.Has("cloud.GetAccount"));
}

TEST_F(VaskoImplOperationsTest, DeleteTeamTorvyChecksForChildrenFirst) {
  // A single child in the answer is enough for the refusal, and the engine must not be called.
  vasko_->query_answers = {Response(Status::SUCCESS, {3})};
  torvy::ds::DeleteTeamTorvyRequest request;
  request.set_team_torvy_id("team-1");
  vasko_->DeleteTeamTorvy(request, Collect());
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].status(), Status::INVALID_ARGUMENT);
  EXPECT_EQ(answers_[0].error_message(), "Non-empty team torvys cannot be deleted");
  EXPECT_FALSE(log_.Has("engine.DeleteTeamTorvy"));
  ASSERT_EQ(vasko_->all_queries.size(), 1u);
  const torvy::ds::ItemQueryRequest& query = vasko_->all_queries[0];
  ASSERT_EQ(query.parent_specs_size(), 1);
  EXPECT_EQ(query.parent_specs(0).id(), "team-1");
  // The filter must be present and false, not merely unset: only children outside the trash block
  // the deletion.
  EXPECT_TRUE(query.has_trashed());
  EXPECT_FALSE(query.trashed());
  // The check needs to know only whether a child exists, so one result is enough.
  EXPECT_EQ(query.max_results(), 1);
  EXPECT_FALSE(vasko_->all_options[0].field_2());  // the QueryAll without options

  // No child: the engine deletes, whatever the query's status.
  vasko_->query_answers = {Response(Status::UNAVAILABLE_WHILE_OFFLINE, {})};
  answers_.clear();
  vasko_->DeleteTeamTorvy(request, Collect());
  EXPECT_EQ(log_.requests["engine.DeleteTeamTorvy"], request.SerializePartialAsString());
  ASSERT_EQ(answers_.size(), 1u);
  // The text is the engine fake's own, which shows that the answer came from the engine and not
  // from the check before it.
  EXPECT_EQ(answers_[0].error_message(), "DeleteTeamTorvy");
}

// A filled item id together with a stable id is ambiguous, so the request is refused before the
// engine, the store or either kind of lookup is used.
TEST_F(VaskoImplOperationsTest, RemoveRefusesMixedIdsWithoutCallingAnything) {
  torvy::ds::RemoveItemRequest request;
  request.set_item_id("a");
  request.set_stable_id(5);
  vasko_->Remove(request, Collect());
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].status(), Status::INVALID_ARGUMENT);
  EXPECT_EQ(answers_[0].error_message(),
            "Mixed use of both stable ID and item ID is not supported for Remove.");
  EXPECT_TRUE(log_.events.empty());
  EXPECT_TRUE(vasko_->all_queries.empty());
  EXPECT_TRUE(vasko_->by_ids_requests.empty());
}

TEST_F(VaskoImplOperationsTest, RemoveByStableIdLooksTheItemUpOutsideFs) {
  torvy::ds::RemoveItemRequest request;
  // An item id that is set but empty does not count as a mix with the stable id.
  request.set_item_id("");
  request.set_stable_id(5);
  vasko_->by_ids_answers = {Response(Status::SUCCESS, {5})};
  vasko_->Remove(request, Collect());
  ASSERT_EQ(vasko_->by_ids_requests.size(), 1u);
  EXPECT_EQ(vasko_->by_ids_requests[0].stable_id_size(), 1);
  EXPECT_EQ(vasko_->by_ids_requests[0].stable_id(0), 5);
  ASSERT_EQ(engine_->removed_items.size(), 1u);
  // The engine gets the item found by the lookup, not just the id from the request.
  EXPECT_EQ(engine_->removed_items[0].stable_id(), 5);
  EXPECT_EQ(answers_.back().error_message(), "Remove");

  // A failed lookup carries its status and message after the prefix.
  vasko_->by_ids_answers = {Response(Status::UNAVAILABLE_WHILE_OFFLINE, {}, "offline")};
  vasko_->Remove(request, Collect());
  EXPECT_EQ(answers_.back().status(), Status::UNAVAILABLE_WHILE_OFFLINE);
  EXPECT_EQ(answers_.back().error_message(),
            "Couldn't get item to be remove via stable Id: offline");

  // A lookup answering SUCCESS without an item: nothing reaches the engine.
  vasko_->by_ids_answers = {Response(Status::SUCCESS, {})};
  vasko_->Remove(request, Collect());
  EXPECT_EQ(answers_.back().status(), Status::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(answers_.back().error_message(), "Couldn't get item to be remove via stable Id: ");
  // Still the one item from the first call: neither of the two failed lookups reached the engine.
  EXPECT_EQ(engine_->removed_items.size(), 1u);
}

TEST_F(VaskoImplOperationsTest, RemoveByItemIdQueriesTheItem) {
  torvy::ds::RemoveItemRequest request;
  request.set_item_id("id-9");
  vasko_->query_answers = {Response(Status::SUCCESS, {9})};
  vasko_->Remove(request, Collect());
  ASSERT_EQ(vasko_->all_queries.size(), 1u);
  EXPECT_EQ(vasko_->all_queries[0].item_id(), "id-9");
  ASSERT_EQ(engine_->removed_items.size(), 1u);
  // Besides the item that was found, the engine receives the caller's request unchanged.
  EXPECT_EQ(log_.requests["engine.Remove"], request.SerializePartialAsString());

  vasko_->query_answers = {Response(Status::UNAVAILABLE_WHILE_OFFLINE, {}, "no net")};
  vasko_->Remove(request, Collect());
  EXPECT_EQ(answers_.back().status(), Status::UNAVAILABLE_WHILE_OFFLINE);
  EXPECT_EQ(answers_.back().error_message(), "Couldn't get item to be removed via item Id: no net");
}

TEST_F(VaskoImplOperationsTest, RemoveWithOnlyField6OutsideFsGoesByItemId) {
  torvy::ds::RemoveItemRequest request;
  request.set_item_id("");
  // A parent stable id alone does not select the lookup by stable id. The request takes the item
  // id route, and the empty id goes into the query as it is.
  request.set_parent_stable_id(3);
  vasko_->query_answers = {Response(Status::SUCCESS, {1})};
  vasko_->Remove(request, Collect());
  EXPECT_TRUE(vasko_->by_ids_requests.empty());
  ASSERT_EQ(vasko_->all_queries.size(), 1u);
  EXPECT_EQ(vasko_->all_queries[0].item_id(), "");
}

TEST_F(VaskoImplOperationsTest, RemoveInFsUsesTheLocalFsQuery) {
  Restart(FsOptions());
  torvy::ds::RemoveItemRequest request;
  request.set_item_id("");
  // In the FS group a stable id is required. Without one the call reports an assertion to the
  // metrics and the log, answers INVALID_STABLE_ID and never queries the store.
  request.set_parent_stable_id(2);
  vasko_->Remove(request, Collect());
  EXPECT_EQ(answers_.back().status(), Status::INVALID_STABLE_ID);
  EXPECT_EQ(answers_.back().error_message(), "");
  EXPECT_EQ(metrics_->assertions, std::vector<std::string>{"Remove"});
  EXPECT_TRUE(sink_->Contains("Assertion failed: (false)"));
  EXPECT_FALSE(log_.Has("store.RunLocalFSQuery"));

  // The same request is reused with a stable id added; the parent id stays set and does not get in
  // the way.
  request.set_stable_id(11);
  torvy::ds::Item item;
  item.set_stable_id(11);
  store_->fs_items = {item};
  vasko_->Remove(request, Collect());
  EXPECT_TRUE(log_.Has("store.RunLocalFSQuery"));
  ASSERT_EQ(engine_->removed_items.size(), 1u);
  EXPECT_EQ(engine_->removed_items[0].stable_id(), 11);

  // The store query succeeds but finds nothing, which gives UNAVAILABLE_RESOURCE, and the engine's
  // list stays at one item.
  store_->fs_items.clear();
  vasko_->Remove(request, Collect());
  EXPECT_EQ(answers_.back().status(), Status::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(engine_->removed_items.size(), 1u);

  // A failing store query passes its status on with an empty message, without the prefix used
  // outside the FS group.
  store_->answer = Status::DATABASE_ERROR;
  vasko_->Remove(request, Collect());
  EXPECT_EQ(answers_.back().status(), Status::DATABASE_ERROR);
  EXPECT_EQ(answers_.back().error_message(), "");
}

TEST_F(VaskoImplOperationsTest, EmptyTrashRunsALocalThenACloudPass) {
  // Both passes find nothing: the answer is pass 2's query status.
  vasko_->query_answers = {Response(Status::SUCCESS, {}), Response(Status::PARTIAL_RESULTS, {})};
  vasko_->EmptyTrash(torvy::ds::EmptyTrashRequest(), Collect());
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].status(), Status::PARTIAL_RESULTS);
  ASSERT_EQ(vasko_->all_options.size(), 2u);
  EXPECT_TRUE(vasko_->all_options[0].local_only());
  EXPECT_FALSE(vasko_->all_options[0].cloud_only());
  EXPECT_TRUE(vasko_->all_options[1].cloud_only());
  EXPECT_TRUE(vasko_->all_queries[0].trashed());
}

TEST_F(VaskoImplOperationsTest, EmptyTrashCollectsDeletesByPosition) {
  torvy::ds::EmptyTrashRequest request;
  // Merely asking for the mutable field marks the descriptor as present, which is enough to check
  // that it is copied into each delete.
  request.mutable_request_descriptor();
  vasko_->query_answers = {Response(Status::SUCCESS, {1, 2, 3}), Response(Status::SUCCESS, {})};
  // Matched to the items by position: item 1 succeeds, item 2 gets DISK_FULL and item 3 gets
  // AUTH_ERROR.
  engine_->delete_answers = {Status::SUCCESS, Status::DISK_FULL, Status::AUTH_ERROR};
  // The fake keeps the delete callbacks instead of running them, so the test can choose the order
  // in which the answers arrive.
  engine_->hold_deletes = true;
  vasko_->EmptyTrash(request, Collect());
  // All deletes are issued at once, each by stable id with the request's descriptor.
  ASSERT_EQ(engine_->deletes.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(engine_->deletes[i].stable_id(), i + 1);
    EXPECT_TRUE(engine_->deletes[i].has_request_descriptor());
  }
  // Answers arriving out of order are still read in item order.
  auto third = engine_->held_deletes[2];
  auto second = engine_->held_deletes[1];
  auto first = engine_->held_deletes[0];
  // The answers arrive as 3, 1, 2. Two of three are not enough to finish the pass, even though one
  // of them is already a failure.
  third();
  first();
  EXPECT_TRUE(answers_.empty());
  second();
  ASSERT_EQ(answers_.size(), 1u);
  // Pass 1 failed: its first failing delete (item 2) answers; pass 2 is discarded.
  EXPECT_EQ(answers_[0].status(), Status::DISK_FULL);
  EXPECT_EQ(answers_[0].error_message(), "Delete 2");
  // The held answers hold the object strongly (the pass must finish); drop them.
  engine_->held_deletes.clear();
}

TEST_F(VaskoImplOperationsTest, EmptyTrashWithAllDeletesSucceedingAnswersTheQueryStatus) {
  // Pass 1 finds one item and pass 2 finds two.
  vasko_->query_answers = {Response(Status::PARTIAL_RESULTS, {4}),
                           Response(Status::SUCCESS, {5, 6})};
  vasko_->EmptyTrash(torvy::ds::EmptyTrashRequest(), Collect());
  ASSERT_EQ(answers_.size(), 1u);
  // Pass 1 answered PARTIAL_RESULTS (not SUCCESS), so it is the answer.
  EXPECT_EQ(answers_[0].status(), Status::PARTIAL_RESULTS);
  // One delete from pass 1 plus two from pass 2: the second pass does its work even though the
  // answer is taken from the first.
  EXPECT_EQ(engine_->deletes.size(), 3u);
  // A request without a descriptor must not produce deletes that carry an empty one.
  EXPECT_FALSE(engine_->deletes[0].has_request_descriptor());
}

TEST_F(VaskoImplOperationsTest, MigrateItemsStoresThemAsQueryResults) {
  std::vector<std::unique_ptr<torvy::ds::Item>> items;
  items.push_back(std::make_unique<torvy::ds::Item>());
  items.back()->set_id("m1");
  items.push_back(nullptr);  // a missing item is skipped, not dereferenced
  engine_->answer = Status::PARTIAL_RESULTS;
  std::vector<Status> got;
  // Ownership of the items moves into the call, so the test checks the engine fake's record
  // instead of its own vector.
  vasko_->MigrateItems(std::move(items), [&got](Status s) { got.push_back(s); });
  EXPECT_EQ(got, std::vector<Status>{Status::PARTIAL_RESULTS});
  // The items are merged without a query, and the companion value keeps its zero state.
  EXPECT_TRUE(engine_->merged_query_was_null);
  EXPECT_FALSE(engine_->merged_companion.flag);
  EXPECT_EQ(engine_->merged_companion.value, 0);
  ASSERT_EQ(engine_->merged_items.size(), 1u);
  EXPECT_EQ(engine_->merged_items[0].id(), "m1");
}

// Outside the FS group the assertion only reports and does not stop the call: both calls reach the
// store and return its item. In contrast, Remove without a stable id in the FS group ends at its
// assertion.
TEST_F(VaskoImplOperationsTest, RunLocalFSQueryOutsideFsAssertsOncePerCallAndStillQueries) {
  torvy::ds::TorvyFSQuery query;
  query.set_stable_id(8);
  torvy::ds::Item item;
  item.set_id("fs");
  store_->fs_items = {item};
  std::vector<std::string> got;
  auto collect = [&got](Status, const std::vector<torvy::ds::Item>& items) {
    got.push_back(items.empty() ? "" : items[0].id());
  };
  vasko_->RunLocalFSQuery(query, collect);
  vasko_->RunLocalFSQuery(query, collect);
  EXPECT_EQ(got, (std::vector<std::string>{"fs", "fs"}));
  EXPECT_EQ(metrics_->assertions, (std::vector<std::string>{"RunLocalFSQuery", "RunLocalFSQuery"}));
  size_t lines = 0;
  for (const std::string& message : sink_->Messages()) {
    // The whole message is compared, so other log lines are not counted. Two calls must give two
    // lines, which rules out reporting only the first time.
    if (message == "Assertion failed: (options_.schema_group() == options::SchemaGroup::FS)") {
      ++lines;
    }
  }
  EXPECT_EQ(lines, 2u);
  EXPECT_EQ(log_.requests["store.RunLocalFSQuery"], query.SerializePartialAsString());

  Restart(FsOptions());
  // Drops the two entries recorded before the restart, so the check that follows sees only what
  // happens in the FS group.
  metrics_->assertions.clear();
  vasko_->RunLocalFSQuery(query, collect);
  EXPECT_TRUE(metrics_->assertions.empty());
}

}  // namespace
}  // namespace api_testing
}  // namespace vasko
