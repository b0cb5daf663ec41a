// The change poll step by step: which corpora are polled, the probes, the change-log
// filter and cursors, the backfill with the main-corpus reset, a failed TeamTorvy
// backfill, the TeamTorvy list refresh and the backfill switch. The local store is real
// SQLite behind a decorator that scripts the TeamTorvy reads; the cloud is scripted.
#include "filesync/sync/client/sync/change_poll.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "filesync/base/client/base/testing/recording_trace_recorder.h"
#include "filesync/base/client/base/tracing.h"
#include "filesync/sync/client/sync/backfill.h"
#include "filesync/sync/testing/forwarding_local_store.h"
#include "filesync/sync/testing/recording_activity_tracker.h"
#include "filesync/sync/testing/scripted_query_page.h"
#include "filesync/sync/testing/scripted_task.h"
#include "filesync/sync/testing/sync_store_fixture.h"

namespace vasko {
namespace {

using torvy::ds::Item;
using torvy::ds::ItemChange;
using torvy::ds::ListChangesRequest;
using torvy::ds::ListChangesResponse;
using torvy::ds::PollForChangesOptions;

// A change id of -1 leaves the tt-change-id property off altogether, whereas 0 is written as a
// real value. The tests use 0 for a TeamTorvy that has never been read.
Item TeamTorvy(const std::string& id, int64_t change_id, bool active = true) {
  Item item;
  item.set_id(id);
  if (change_id != -1) {
    auto* property = item.add_property();
    property->set_key("tt-change-id");
    property->set_int_value(change_id);
  }
  auto* property = item.add_property();
  property->set_key("tt-active");
  property->set_bool_value(active);
  return item;
}

// The overridden reads answer at once, on the caller's stack, from the public fields below, so a
// test sets a field and then polls. ResetFence and SetCacheType are not passed on: they only leave
// a line in calls, whose order the reset test compares, and the SQLite store underneath stays
// unchanged.
class PollLocalStore : public testing::ForwardingLocalStore {
 public:
  using ForwardingLocalStore::ForwardingLocalStore;
  // The request is ignored and the whole list is handed over, so leaving out an entry such as
  // "local-x" has to be the work of the poll itself.
  void ListTeamTorvys(const torvy::ds::TeamTorvyQueryRequest&,
                      QueryResponseCallback callback) override {
    auto response = std::make_unique<torvy::ds::ItemQueryResponse>();
    for (const Item& item : team_torvys) *response->add_item() = item;
    callback(std::move(response));
  }
  void ListTeamTorvyIdsByMostRecentlyUsed(
      int32_t, std::function<void(Status, std::vector<TeamTorvyRecencyEntry>)> callback) override {
    callback(Status::SUCCESS, {});
  }
  void GetTeamTorvyCacheState(std::function<void(Status, int32_t)> callback) override {
    callback(Status::SUCCESS, cache_state);
  }
  void GetMissingPinnedItemIds(std::function<void(Status, std::set<std::string>)> cb) override {
    cb(Status::SUCCESS, missing_pinned);
  }
  void ResetFence(StatusCallback callback) override {
    calls.push_back("ResetFence");
    callback(Status::SUCCESS);
  }
  void SetCacheType(CachedCorpusType type, StatusCallback callback) override {
    calls.push_back("SetCacheType " + std::to_string(type));
    callback(Status::SUCCESS);
  }
  std::vector<Item> team_torvys;
  // With 0 and backfill enabled the poll refreshes the TeamTorvy list; the default of 1 keeps that
  // refresh out of tests that are not about it.
  int32_t cache_state = 1;
  std::set<std::string> missing_pinned;
  std::vector<std::string> calls;
};

// Answers ListChanges from a script of per-call answers: for each request, a status, a
// largest change id and the changes. Unscripted calls answer every corpus with id 0.
struct CorpusAnswer {
  // Must stay non-explicit with defaults for the trailing arguments: the scripts are nested brace
  // lists such as {Status::SUCCESS, 20}, and ListChanges uses a default-built answer for a corpus
  // without a script.
  CorpusAnswer(Status status = Status::SUCCESS, int64_t largest = 0,
               std::vector<ItemChange> changes = {})
      : status(status), largest(largest), changes(std::move(changes)) {}
  Status status;
  int64_t largest;
  std::vector<ItemChange> changes;
};
class PollCloudStore : public testing_support::ScriptedQueryCloudStore {
 public:
  // Answers are matched to requests by position, not by corpus, so a script must list them in the
  // order in which the poll asks. Each call uses up one script, and a script shorter than the
  // request list is filled up with SUCCESS and id 0. The call as a whole succeeds even when a
  // corpus fails: failures are scripted per response.
  void ListChanges(const std::vector<ListChangesRequest>& list,
                   ListChangesCallback callback) override {
    calls.push_back("ListChanges");
    change_requests.push_back(list);
    std::vector<CorpusAnswer> answers;
    if (!change_scripts.empty()) {
      answers = std::move(change_scripts.front());
      change_scripts.pop_front();
    }
    ChangeList responses;
    for (size_t i = 0; i < list.size(); ++i) {
      auto response = std::make_unique<ListChangesResponse>();
      const CorpusAnswer answer = i < answers.size() ? answers[i] : CorpusAnswer();
      response->set_status(answer.status);
      response->set_largest_change_id(answer.largest);
      for (const ItemChange& change : answer.changes) *response->add_changes() = change;
      responses.push_back(std::move(response));
    }
    callback(Status::SUCCESS, std::move(responses));
  }
  void ListTeamTorvys(const torvy::ds::TeamTorvyQueryRequest&, OwnedQueryCallback c) override {
    calls.push_back("ListTeamTorvys");
    auto response = std::make_unique<torvy::ds::ItemQueryResponse>();
    response->set_status(list_status);
    // The root is added whatever list_status says, so a failed answer still carries an item.
    response->add_item()->set_id("tt-root");
    c(std::move(response));
  }
  // Echoes each id asked for as an item that has nothing but the id. This is how the pinned
  // "orphan" reaches the result in the reset test.
  void QueryByIds(const torvy::ds::FindByIdsRequest& request, OwnedQueryCallback c) override {
    calls.push_back("QueryByIds");
    auto response = std::make_unique<torvy::ds::ItemQueryResponse>();
    for (const std::string& id : request.id()) response->add_item()->set_id(id);
    c(std::move(response));
  }
  void Query(int32_t page_size, const CloudItemQueryRequest& request,
             QueryCallback callback) override {
    if (hold_queries) {
      held_queries.push_back(std::move(callback));
      return;
    }
    ScriptedQueryCloudStore::Query(page_size, request, std::move(callback));
  }
  std::deque<std::vector<CorpusAnswer>> change_scripts;
  std::vector<std::vector<ListChangesRequest>> change_requests;
  Status list_status = Status::SUCCESS;
  // When set, backfill queries wait for an answer that never comes.
  bool hold_queries = false;
  std::vector<QueryCallback> held_queries;
};

// Fills in the nested item, so has_item() is true even for an empty id or title. Deletions are
// built by hand in the filter test because they must have no item.
ItemChange Change(int64_t id, const std::string& item_id, const std::string& title = "t") {
  ItemChange change;
  change.set_change_id(id);
  change.mutable_item()->set_id(item_id);
  change.mutable_item()->set_title(title);
  return change;
}

class ChangePollTest : public testing::SyncStoreFixture {
 protected:
  // The environment takes raw pointers, so the store has to exist before the view that wraps it,
  // and the view before the environment points at it. Two defaults shape each test: backfill is
  // off until a test turns it on, and the single hint without a change id makes the poll look at
  // every corpus.
  void SetUp() override {
    ASSERT_TRUE(Open());
    store_ = std::make_unique<PollLocalStore>(counting_.get());
    view_ = std::make_unique<SyncLocalStore>(nullptr, &executor_, store_.get(), nullptr,
                                             nullptr, &metrics_recorder_);
    environment_.sync_store = view_.get();
    environment_.context_pool = &pool_;
    environment_.executor = &executor_;
    environment_.metrics = &metrics_recorder_;
    environment_.activity_tracker = &tracker_;
    environment_.listener = &listener_;
    options_.mutable_backfill_options()->set_backfill_enabled(false);
    hints_ = {PollForChangesOptions()};
  }
  void TearDown() override {
    // Clearing the pool ends a poll that is still waiting, and such a poll can still reach the
    // view through environment_.sync_store. Resetting the view first would leave that pointer
    // dangling while the poll winds down.
    pool_.Clear();
    view_.reset();
  }

  // Runs one poll against a fresh result_, while the cloud, tracker, listener and options keep
  // their state between calls in the same test. After the pool has started the poll, the clock
  // moves on by an hour (3600 * 1000 ms), so that delayed work gets to run before the outcome is
  // read.
  ChangePollOutcome Poll(int64_t my_change_id) {
    result_ = CloudResult(Status::SUCCESS);
    ChangePollRequest request;
    request.options = &options_;
    request.poll_requests = &hints_;
    request.descriptor = &descriptor_;
    request.environment = &environment_;
    request.cloud_store = &cloud_;
    request.my_torvy_change_id = my_change_id;
    ChangePollOutcome outcome;
    // A marker that the poll replaces on returning. A test that still sees UNKNOWN_STATUS knows
    // that the poll is waiting.
    outcome.status = Status::UNKNOWN_STATUS;
    ChangePoll poll(executor_.clock());
    pool_.Run([&](ExecutionContext* context) { outcome = poll.Poll(request, &result_, context); });
    executor_.AdvanceMillis(3600 * 1000);
    return outcome;
  }
  // Each change-list call as "corpus@start" texts ("my" for the main corpus).
  std::vector<std::vector<std::string>> Requests() const {
    std::vector<std::vector<std::string>> all;
    for (const auto& list : cloud_.change_requests) {
      std::vector<std::string> texts;
      for (const ListChangesRequest& request : list) {
        texts.push_back((request.has_team_torvy_id() ? request.team_torvy_id() : "my") + "@" +
                        std::to_string(request.start_change_id()));
      }
      all.push_back(texts);
    }
    return all;
  }
  std::vector<std::string> ChangeItemIds() const {
    std::vector<std::string> ids;
    for (const auto& change : result_.changes) {
      // A change without an item has no item id to show, so it appears as "<deleted>"; its own
      // item_id is not looked at.
      ids.push_back(change->has_item() ? change->item().id() : "<deleted>");
    }
    return ids;
  }

  testing_support::RecordingMetrics metrics_recorder_;
  testing_support::RecordingActivityTracker tracker_;
  testing::RecordingEngineDelegate listener_;
  std::unique_ptr<PollLocalStore> store_;
  // Declared after store_, which it points to, so that it is destroyed first.
  std::unique_ptr<SyncLocalStore> view_;
  TaskEnvironment environment_;
  PollCloudStore cloud_;
  std::vector<PollForChangesOptions> hints_;
  torvy::ds::DataserviceRequestDescriptor descriptor_;
  CloudResult result_;
};

// The local ids are 10 for the main corpus, 5 for tt-a and 9 for tt-b. The probes answer 20, 8 and
// 9, so the first two are behind, by 10 and 3, and tt-b is level. "local-x" is in the store's list
// but gets no probe.
TEST_F(ChangePollTest, ADefaultRequestProbesEveryCorpusAndReadsThoseBehind) {
  store_->team_torvys = {TeamTorvy("tt-a", 5), TeamTorvy("tt-b", 9), TeamTorvy("local-x", 1)};
  cloud_.change_scripts.push_back({{Status::SUCCESS, 20}, {Status::SUCCESS, 8}, {Status::SUCCESS, 9}});
  cloud_.change_scripts.push_back({{Status::SUCCESS, 20, {Change(19, "a"), Change(20, "b")}},
                                   {Status::SUCCESS, 8, {Change(8, "c")}}});
  ChangePollOutcome outcome = Poll(10);
  EXPECT_EQ(outcome.status, Status::SUCCESS);
  EXPECT_FALSE(outcome.backfilled);
  ASSERT_EQ(Requests().size(), 2u);
  EXPECT_EQ(Requests()[0], (std::vector<std::string>{"my@1", "tt-a@1", "tt-b@1"}));
  // A probe is after the corpus's largest change id rather than its changes, so it starts at 1 and
  // asks for a single result.
  EXPECT_EQ(cloud_.change_requests[0][0].max_results(), 1);
  EXPECT_TRUE(cloud_.change_requests[0][0].has_request_descriptor());
  // tt-b is up to date; the others read on from their local ids.
  EXPECT_EQ(Requests()[1], (std::vector<std::string>{"my@11", "tt-a@6"}));
  // The largest int32 value, sent when the options set no page limit; the tests that set field_63
  // to 2 see 2 here instead.
  EXPECT_EQ(cloud_.change_requests[1][0].max_results(), 2147483647);
  EXPECT_EQ(ChangeItemIds(), (std::vector<std::string>{"a", "b", "c"}));
  // Each cursor ends at the cloud's id for that corpus. tt-b is listed with 9 although its change
  // log was not read.
  EXPECT_EQ(result_.largest_change_id, 20);
  EXPECT_EQ(result_.team_torvy_change_ids,
            (std::map<std::string, int64_t>{{"tt-a", 8}, {"tt-b", 9}}));
  EXPECT_EQ(result_.change_count, 3);
  EXPECT_EQ(tracker_.latest_change_ids.at("my-torvy-id"), 20);
  EXPECT_EQ(tracker_.latest_change_ids.at("tt-a"), 8);
}

// The local ids are 10 for the main corpus and 5 for tt-a. A hint counts only when its id is
// strictly greater: 5 for tt-a is ignored and 6 polls it, just as 10 and 11 behave for the main
// corpus. One hint without a change id widens the poll to every corpus, whatever the other hints
// say.
TEST_F(ChangePollTest, HintsChooseTheCorporaToPoll) {
  struct Case {
    const char* name;
    std::vector<PollForChangesOptions> hints;
    std::vector<std::string> probed;
  };
  auto hint = [](int64_t id, const std::string& tt) {
    PollForChangesOptions h;
    h.set_change_id(id);
    if (!tt.empty()) h.set_team_torvy_id(tt);
    return h;
  };
  // A never-synced TeamTorvy (tt-new, local id 0) is probed whatever the hints say.
  const std::vector<Case> cases = {
      {"tt hint not above local", {hint(5, "tt-a")}, {"tt-new@1"}},
      {"tt hint above local", {hint(6, "tt-a")}, {"tt-a@1", "tt-new@1"}},
      {"main hint above local", {hint(11, "")}, {"my@1", "tt-new@1"}},
      {"main hint not above local", {hint(10, "")}, {"tt-new@1"}},
      {"hint for a TeamTorvy the store does not list", {hint(3, "tt-unknown")}, {"tt-new@1"}},
      {"one hint without a change id", {hint(1, "tt-a"), PollForChangesOptions()},
       {"my@1", "tt-a@1", "tt-new@1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Assigned in place, which drops the requests recorded by the previous case. Requests()[0]
    // would otherwise still be the first case's probe.
    cloud_ = PollCloudStore();
    store_->team_torvys = {TeamTorvy("tt-a", 5), TeamTorvy("tt-new", 0)};
    hints_ = c.hints;
    Poll(10);
    ASSERT_FALSE(cloud_.change_requests.empty());
    EXPECT_EQ(Requests()[0], c.probed);
  }
}

TEST_F(ChangePollTest, NothingToPollSendsNothingAndLeavesTheResultUntouched) {
  store_->team_torvys = {TeamTorvy("tt-a", 5)};
  PollForChangesOptions hint;
  hint.set_change_id(3);
  hint.set_team_torvy_id("tt-a");
  hints_ = {hint};
  ChangePollOutcome outcome = Poll(10);
  EXPECT_EQ(outcome.status, Status::SUCCESS);
  EXPECT_TRUE(cloud_.change_requests.empty());
  // The poll was given 10 as the local id, so -1 shows that not even the known cursor was copied
  // into the result.
  EXPECT_EQ(result_.largest_change_id, -1);
  EXPECT_TRUE(result_.team_torvy_change_ids.empty());
}

// The difference lies in the kind of failure. UNAVAILABLE_RESOURCE drops only tt-a, which then has
// no cursor in the result, while the main corpus and tt-b are read from 11 and 6.
TEST_F(ChangePollTest, ATeamTorvyProbeAnswering404IsLeftOutAndTheOthersAreRead) {
  store_->team_torvys = {TeamTorvy("tt-a", 5), TeamTorvy("tt-b", 5)};
  cloud_.change_scripts.push_back(
      {{Status::SUCCESS, 12}, {Status::UNAVAILABLE_RESOURCE, 0}, {Status::SUCCESS, 7}});
  ChangePollOutcome outcome = Poll(10);
  EXPECT_EQ(outcome.status, Status::SUCCESS);
  ASSERT_EQ(Requests().size(), 2u);
  EXPECT_EQ(Requests()[1], (std::vector<std::string>{"my@11", "tt-b@6"}));
  EXPECT_EQ(result_.team_torvy_change_ids.count("tt-a"), 0u);

  // A passing failure of any probe ends the poll.
  cloud_ = PollCloudStore();
  cloud_.change_scripts.push_back(
      {{Status::SUCCESS, 12}, {Status::TEMPORARILY_UNAVAILABLE, 0}, {Status::SUCCESS, 7}});
  EXPECT_EQ(Poll(10).status, Status::TEMPORARILY_UNAVAILABLE);
  EXPECT_EQ(Requests().size(), 1u);
}

// Of the five changes two survive. The deletion has no mime type to match but must get through, or
// the local copy would never learn that the item is gone. The image fails the text/plain filter,
// and the last two lack a title or an id.
TEST_F(ChangePollTest, TheSyncFilterKeepsDeletionsAndBrokenItemsNeverReachTheMerge) {
  options_.mutable_base_query()->add_mime_type_specs()->set_mime_type("text/plain");
  ItemChange deletion;
  deletion.set_change_id(13);
  deletion.set_item_id("gone");
  deletion.set_deleted(true);
  ItemChange plain = Change(14, "plain");
  plain.mutable_item()->set_mime_type("text/plain");
  ItemChange image = Change(15, "image");
  image.mutable_item()->set_mime_type("image/png");
  ItemChange untitled = Change(16, "untitled", "");
  ItemChange no_id = Change(17, "");
  cloud_.change_scripts.push_back({{Status::SUCCESS, 20}});
  cloud_.change_scripts.push_back({{Status::SUCCESS, 20, {deletion, plain, image, untitled, no_id}}});
  ChangePollOutcome outcome = Poll(10);
  EXPECT_EQ(outcome.status, Status::SUCCESS);
  EXPECT_EQ(ChangeItemIds(), (std::vector<std::string>{"<deleted>", "plain"}));
  // One entry is expected, not one per broken item.
  EXPECT_EQ(metrics_recorder_.assertion_sites, (std::vector<std::string>{"ProcessChangeLog"}));
}

// field_63 is the page limit, sent as max_results. The main corpus returns 2 of 2 changes, so its
// page counts as full and its cursor becomes 12, the maximum of the page and not its last entry,
// 11. tt-a returns 1 of 2, so nothing is left to read and it takes the cloud's 900.
TEST_F(ChangePollTest, AFullPageAdvancesToItsOwnLargestChangeAndAsksForAFollowUp) {
  options_.set_field_63(2);
  store_->team_torvys = {TeamTorvy("tt-a", 5)};
  cloud_.change_scripts.push_back({{Status::SUCCESS, 900}, {Status::SUCCESS, 900}});
  // The cloud's own cursor (900) is far past the page: taking it would skip changes.
  cloud_.change_scripts.push_back({{Status::SUCCESS, 900, {Change(12, "a"), Change(11, "b")}},
                                   {Status::SUCCESS, 900, {Change(30, "c")}}});
  ChangePollOutcome outcome = Poll(10);
  EXPECT_EQ(outcome.status, Status::SUCCESS);
  EXPECT_EQ(result_.largest_change_id, 12);
  EXPECT_EQ(result_.team_torvy_change_ids.at("tt-a"), 900);
  ASSERT_EQ(outcome.follow_up_polls.size(), 1u);
  // This is 2^62 - 1. A hint polls a corpus only when it is above the local id, so a value this
  // large makes sure that the next poll reads on.
  EXPECT_EQ(outcome.follow_up_polls[0].change_id(), 4611686018427387903LL);
  EXPECT_FALSE(outcome.follow_up_polls[0].has_team_torvy_id());
  EXPECT_EQ(cloud_.change_requests[1][0].max_results(), 2);
}

// The cursor of a full page is that page's own largest change id. Change ids count per
// corpus, so the largest id collected over all corpora (here the main corpus's 500) would
// move a TeamTorvy's cursor past changes it never read.
TEST_F(ChangePollTest, AFullTeamTorvyPageAdvancesByItsOwnChangesNotTheOtherCorporas) {
  options_.set_field_63(2);
  store_->team_torvys = {TeamTorvy("tt-a", 5)};
  cloud_.change_scripts.push_back({{Status::SUCCESS, 500}, {Status::SUCCESS, 900}});
  cloud_.change_scripts.push_back({{Status::SUCCESS, 500, {Change(500, "m")}},
                                   {Status::SUCCESS, 900, {Change(6, "a"), Change(7, "b")}}});
  ChangePollOutcome outcome = Poll(10);
  EXPECT_EQ(outcome.status, Status::SUCCESS);
  // Fullness is judged per corpus too. Three changes arrived in all, but the main corpus supplied
  // only one of its two, so it takes the cloud's 500 and gets no follow-up.
  EXPECT_EQ(result_.largest_change_id, 500);
  EXPECT_EQ(result_.team_torvy_change_ids.at("tt-a"), 7);
  ASSERT_EQ(outcome.follow_up_polls.size(), 1u);
  EXPECT_EQ(outcome.follow_up_polls[0].team_torvy_id(), "tt-a");
}

// A poll interrupted while it waits for its backfill (the engine shuts down) leaves the
// tracker's fetching flag cleared.
TEST_F(ChangePollTest, AnInterruptedBackfillWaitClearsTheFetchingFlag) {
  options_.mutable_backfill_options()->set_backfill_enabled(true);
  cloud_.hold_queries = true;
  cloud_.change_scripts.push_back({{Status::SUCCESS, 40}});
  // A local id of 0 sends the main corpus into a backfill, whose query is held. The hour that
  // Poll() lets pass does not end the wait.
  ChangePollOutcome outcome = Poll(0);
  ASSERT_EQ(outcome.status, Status::UNKNOWN_STATUS) << "the poll should still wait";
  ASSERT_EQ(cloud_.held_queries.size(), 1u);
  ASSERT_TRUE(tracker_.activity_state.fetching_changes());
  // Ends the waiting task, so the poll leaves through its interrupted path, where the flag has to
  // be cleared.
  pool_.Clear();
  EXPECT_EQ(outcome.status, Status::INTERRUPTED);
  EXPECT_FALSE(tracker_.activity_state.fetching_changes());
}

// The traced steps: the probe event, the backfill span with its event kind (marked failed
// unless the main corpus was backfilled successfully) and the change-log span with the
// main corpus's first change id to read.
TEST_F(ChangePollTest, TheProbeTheBackfillAndTheChangeLogAreTraced) {
  struct Case {
    const char* name;
    int64_t my_change_id;  // 0: the main corpus is backfilled; 10: it is up to date
    const char* backfill_end;
    const char* change_log_argument;
  };
  // Both cases trace 41 but get there differently. In the first the backfill moves the main cursor
  // from 0 to the probed 40; in the second it already stands at 40.
  for (const Case& c : {Case{"main corpus backfilled", 0, "ok", "my_torvy_change_id=41"},
                        Case{"only a TeamTorvy backfilled", 40, "failed",
                             "my_torvy_change_id=41"}}) {
    SCOPED_TRACE(c.name);
    auto recorder = std::make_shared<RecordingTraceRecorder>();
    Tracer tracer(recorder, executor_.clock());
    tracer.Enable();
    tracer.EnableFieldEvents(true);
    environment_.tracer = &tracer;
    options_.mutable_backfill_options()->set_backfill_enabled(true);
    // tt-new has never been read (it is backfilled); tt-a is a little behind.
    store_->team_torvys = {TeamTorvy("tt-new", 0), TeamTorvy("tt-a", 5)};
    cloud_.change_requests.clear();
    // Only the probe is scripted. The change-log call that follows finds no script and gets
    // SUCCESS with no changes for each corpus.
    cloud_.change_scripts.push_back({{Status::SUCCESS, 40}, {Status::SUCCESS, 9},
                                     {Status::SUCCESS, 9}});
    Poll(c.my_change_id);
    // The tracer lives only as long as this pass of the loop, so the environment must let go of it
    // here.
    environment_.tracer = nullptr;
    ASSERT_EQ(cloud_.change_requests.size(), 2u);
    std::vector<std::string> begun;
    std::vector<std::string> change_log_arguments;
    for (const TraceEvent& event : recorder->events()) {
      if (!event.has_location()) continue;
      begun.push_back(event.name());
      if (event.name() != "Download & Process Changelog") continue;
      for (const auto& argument : event.arguments()) {
        change_log_arguments.push_back(argument.name() + "=" + argument.value());
      }
    }
    // A name that is not found yields begun.size(). The last of the three comparisons therefore
    // proves that the change-log span is present, and the strict order then proves the same of the
    // other two.
    auto position = [&begun](const std::string& name) {
      return std::find(begun.begin(), begun.end(), name) - begun.begin();
    };
    EXPECT_LT(position("Get cloud store change IDs"), position("PerformBackfill"));
    EXPECT_LT(position("PerformBackfill"), position("Download & Process Changelog"));
    EXPECT_LT(position("Download & Process Changelog"), static_cast<long>(begun.size()));
    EXPECT_EQ(change_log_arguments, std::vector<std::string>{c.change_log_argument});
    std::vector<std::string> backfill_calls;
    for (const std::string& call : recorder->field_calls()) {
      if (call.rfind("begin 27 ", 0) == 0 || call.rfind("end 27 ", 0) == 0) {
        // Cuts off the last word of the call, so the comparison covers the event kind and, for an
        // end, its ok or failed mark.
        backfill_calls.push_back(call.substr(0, call.rfind(' ')));
      }
    }
    EXPECT_EQ(backfill_calls,
              (std::vector<std::string>{"begin 27", std::string("end 27 ") + c.backfill_end}));
  }
}

// The main corpus fails in the change log, not in the probe, so the poll carries on with tt-a and
// merges its change. The failure still becomes the status of the whole poll.
TEST_F(ChangePollTest, AFailedChangeLogKeepsTheOtherCorporaAndReportsItsStatus) {
  store_->team_torvys = {TeamTorvy("tt-a", 5)};
  cloud_.change_scripts.push_back({{Status::SUCCESS, 12}, {Status::SUCCESS, 9}});
  cloud_.change_scripts.push_back({{Status::DOWNLOAD_PAUSED, 0}, {Status::SUCCESS, 9, {Change(9, "c")}}});
  ChangePollOutcome outcome = Poll(10);
  EXPECT_EQ(outcome.status, Status::DOWNLOAD_PAUSED);
  EXPECT_EQ(ChangeItemIds(), (std::vector<std::string>{"c"}));
  // The main corpus claims nothing past what it read.
  EXPECT_EQ(result_.largest_change_id, 10);
  EXPECT_EQ(result_.team_torvy_change_ids.at("tt-a"), 9);
}

// A local id of -2 makes the poll treat the main corpus as reset: the fence is reset before the
// cache type is set, the listener gets one RESET response, and the corpus is read afresh by a
// backfill.
TEST_F(ChangePollTest, AResetMainCorpusIsFencedNotifiedAndBackfilled) {
  options_.mutable_backfill_options()->set_backfill_enabled(true);
  store_->cache_state = 0;
  // The backfill itself returns item-1, so only "orphan" needs a separate fetch by id.
  store_->missing_pinned = {"item-1", "orphan"};
  cloud_.change_scripts.push_back({{Status::SUCCESS, 40}});
  ChangePollOutcome outcome = Poll(-2);
  EXPECT_EQ(outcome.status, Status::SUCCESS);
  EXPECT_TRUE(outcome.backfilled);
  EXPECT_EQ(store_->calls, (std::vector<std::string>{"ResetFence", "SetCacheType 0"}));
  ASSERT_EQ(listener_.responses.size(), 1u);
  EXPECT_EQ(listener_.responses[0].notification_kind(), ListChangesResponse::RESET);
  EXPECT_TRUE(result_.main_corpus_reset);
  EXPECT_TRUE(result_.team_torvy_roots_refreshed);
  // The backfill takes its cursor from the probe. The change-log call after it has no script and
  // answers 0, which must not pull the cursor back.
  EXPECT_EQ(result_.largest_change_id, 40);
  ASSERT_EQ(result_.backfill_queries.size(), 1u);
  EXPECT_EQ(result_.backfill_queries[0].request.item_id(), "root");
  EXPECT_EQ(result_.cache_type.value(), FENCE_ONLY);
  // Backfill items first, then the orphan the backfill did not read, then the roots.
  EXPECT_EQ(ChangeItemIds(), (std::vector<std::string>{"item-1", "orphan", "tt-root"}));
  // The change log is read on from the backfill's cursor.
  ASSERT_EQ(Requests().size(), 2u);
  EXPECT_EQ(Requests()[1], (std::vector<std::string>{"my@41"}));
  // The cloud's ids are reported once although ListChanges runs twice, and the fetching flag is
  // set twice, on and then off.
  EXPECT_EQ(tracker_.Names(), (std::vector<std::string>{"UpdateLatestCloudChangeIds",
                                                        "SetFetchingFlag", "SetFetchingFlag"}));
}

TEST_F(ChangePollTest, ATeamTorvyWhoseBackfillFailedLeavesThePollAndTheOthersAreRead) {
  options_.mutable_backfill_options()->set_backfill_enabled(true);
  store_->team_torvys = {TeamTorvy("tt-new", 0), TeamTorvy("tt-b", 5)};
  // The third answer belongs to tt-new although the store lists it first. If tt-b were given the
  // 3, its local 5 would already be past it and tt-b@6 would not be requested.
  cloud_.change_scripts.push_back({{Status::SUCCESS, 12}, {Status::SUCCESS, 7}, {Status::SUCCESS, 3}});
  cloud_.change_scripts.push_back({{Status::SUCCESS, 12, {Change(12, "m")}}, {Status::SUCCESS, 7, {Change(7, "b")}}});
  cloud_.scripts.push_back({{Status::PERMISSION_DENIED, {}, false}});  // tt-new's query
  ChangePollOutcome outcome = Poll(10);
  EXPECT_EQ(outcome.status, Status::SUCCESS);
  // True because a backfill was run, even though the only one failed. tt-new gets no cursor, so
  // its local id of 0 is not replaced by one it never reached.
  EXPECT_TRUE(outcome.backfilled);
  ASSERT_EQ(Requests().size(), 2u);
  EXPECT_EQ(Requests()[1], (std::vector<std::string>{"my@11", "tt-b@6"}));
  EXPECT_EQ(result_.team_torvy_change_ids.count("tt-new"), 0u);
  EXPECT_TRUE(result_.backfilled_team_torvys.empty());
  EXPECT_EQ(ChangeItemIds(), (std::vector<std::string>{"m", "b"}));
}

// The main corpus is level at 10, so the status can come only from the list refresh. The hour that
// Poll() lets pass gives delays between the attempts time to run out.
TEST_F(ChangePollTest, TheTeamTorvyListRefreshStopsAfterTenPassingFailures) {
  options_.mutable_backfill_options()->set_backfill_enabled(true);
  store_->cache_state = 0;
  cloud_.list_status = Status::UNAVAILABLE_WHILE_OFFLINE;
  cloud_.change_scripts.push_back({{Status::SUCCESS, 10}});
  ChangePollOutcome outcome = Poll(10);
  EXPECT_EQ(outcome.status, Status::UNAVAILABLE_WHILE_OFFLINE);
  EXPECT_EQ(std::count(cloud_.calls.begin(), cloud_.calls.end(), "ListTeamTorvys"), 10);
  EXPECT_FALSE(result_.team_torvy_roots_refreshed);
}

// The cache state and the missing pinned item are set up as in the reset test, where they lead to
// a list refresh and a fetch by id. Here the switch alone has to hold both back, and the gap of
// 5000 changes is read through the change log.
TEST_F(ChangePollTest, WithBackfillOffNoBackfillPinnedFetchOrListRefreshHappens) {
  store_->cache_state = 0;
  store_->missing_pinned = {"orphan"};
  cloud_.change_scripts.push_back({{Status::SUCCESS, 5000}});
  cloud_.change_scripts.push_back({{Status::SUCCESS, 5000, {Change(5000, "x")}}});
  ChangePollOutcome outcome = Poll(-1);
  EXPECT_EQ(outcome.status, Status::SUCCESS);
  EXPECT_FALSE(outcome.backfilled);
  EXPECT_EQ(cloud_.calls, (std::vector<std::string>{"ListChanges", "ListChanges"}));
  // The first change to read is the local id plus one, so -1 gives 0.
  EXPECT_EQ(Requests()[1], (std::vector<std::string>{"my@0"}));
}

}  // namespace
}  // namespace vasko
