// Backfill over a scripted cloud store: the cache-type choice, the queries of each type,
// paging with limits, page retries and their cap, TeamTorvy types and CombineBackfillResults.
#include "filesync/sync/client/sync/backfill.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "filesync/base/client/base/testing/manual_executor.h"
#include "filesync/sync/testing/recording_cloud_store.h"
#include "filesync/sync/testing/scripted_query_page.h"

namespace vasko {
namespace {

using testing_support::Answer;
using testing_support::ScriptedPage;
using torvy::ds::ItemQueryRequest;
using torvy::ds::ItemQueryResponse;

using BackfillCloudStore = testing_support::ScriptedQueryCloudStore;

// Each test fills options_ and store_, starts a backfill and reads what Deliver kept. The backfill
// may complete inside the start call; when a page is retried, the test must advance executor_ to
// let it go on.
class BackfillTest : public ::testing::Test {
 protected:
  BackfillTest() { descriptor_.set_reason(torvy::ds::DataserviceRequestDescriptor::REASON_113); }

  void StartMine(bool reset = false) {
    StartBackfill(options_, reset, &store_, &executor_, descriptor_,
                  [this](BackfillResult result) { Deliver(std::move(result)); },
                  executor_.clock());
  }
  void StartTeam(const TeamTorvyRootCounts& roots) {
    StartTeamTorvyBackfill(roots, options_, &store_, &executor_, descriptor_,
                           [this](BackfillResult result) { Deliver(std::move(result)); },
                           executor_.clock());
  }
  // Counting the calls lets a test notice a second delivery, which result_ alone would hide by
  // keeping just the last one.
  void Deliver(BackfillResult result) {
    ++completions_;
    result_ = std::move(result);
  }
  // An empty string leaves its field unset, so AddBackfillQuery("", "root") gives a query with a
  // parent and no item id.
  void AddBackfillQuery(const std::string& item_id, const std::string& parent_id = "") {
    ItemQueryRequest* query = options_.mutable_backfill_options()->add_backfill_queries();
    if (!item_id.empty()) query->set_item_id(item_id);
    if (!parent_id.empty()) query->add_parent_specs()->set_id(parent_id);
  }
  // A short description of each query sent: its item id, parents, spaces and flags ("^root":
  // restricted to items under the root folder).
  std::vector<std::string> Sent() const {
    // The parts are joined without separators, in the fixed order of the code below. A folder
    // query for team torvy tt-b reads "folderstt:tt-b", and one for spaces 1 and 3 with
    // include_unsubscribed reads "space:1space:3+36".
    std::vector<std::string> sent;
    for (size_t i = 0; i < store_.requests.size(); ++i) {
      const ItemQueryRequest& request = store_.requests[i];
      std::string text = request.has_item_id() ? "id:" + request.item_id() : "";
      for (const auto& parent : request.parent_specs()) text += "parent:" + parent.id();
      for (const auto& space : request.space_specs()) {
        text += "space:" + std::to_string(space.space());
      }
      if (request.mime_type_specs_size() > 0) text += "folders";
      for (const auto& tt : request.team_torvy_ids()) text += "tt:" + tt;
      if (request.include_unsubscribed()) text += "+36";
      // under_root runs parallel to requests, with one entry at the same index for each query.
      if (store_.under_root[i]) text += "^root";
      sent.push_back(text);
    }
    return sent;
  }
  // Reads result_ without a check, so call it only after a completion. A recorded query without an
  // item id shows up as an empty string.
  std::vector<std::string> CachedIds() const {
    std::vector<std::string> ids;
    for (const BackfillQuery& query : result_->cached_queries) ids.push_back(query.request.item_id());
    return ids;
  }
  // The stats call is what measuring the corpus looks like from the store's side; without it the
  // type was chosen by other means.
  bool StatsAsked() const {
    for (const std::string& call : store_.calls) {
      if (call == "GetDumpStats") return true;
    }
    return false;
  }

  ManualExecutor executor_;
  BackfillCloudStore store_;
  options::InitializeOptions options_;
  torvy::ds::DataserviceRequestDescriptor descriptor_;
  int completions_ = 0;
  // Empty until Deliver runs. Tests that start several backfills reset it so that an earlier
  // result cannot pass for a new one.
  std::optional<BackfillResult> result_;
};

TEST_F(BackfillTest, NoOptionsReadsOnlyTheRootItemAsFenceOnly) {
  StartMine();
  ASSERT_EQ(completions_, 1);
  EXPECT_FALSE(StatsAsked());
  EXPECT_EQ(Sent(), (std::vector<std::string>{"id:root"}));
  EXPECT_EQ(result_->corpus, kBackfillMyTorvy);
  EXPECT_EQ(result_->my_torvy_status, Status::SUCCESS);
  // A my-torvy backfill does not touch the team status, which stays at GENERIC_ERROR.
  EXPECT_EQ(result_->team_torvy_status, Status::GENERIC_ERROR);
  ASSERT_TRUE(result_->has_cache_type);
  EXPECT_EQ(result_->cache_type.value(), FENCE_ONLY);
  ASSERT_EQ(result_->cached_queries.size(), 1u);
  EXPECT_EQ(result_->cached_queries[0].request.item_id(), "root");
  EXPECT_TRUE(result_->cached_queries[0].complete);
  // No page was scripted, and the store then answers the query with the single item "item-1".
  EXPECT_EQ(result_->ids, (std::set<std::string>{"item-1"}));
  ASSERT_EQ(result_->changes.size(), 1u);
  // Every query carries the backfill's descriptor and runs unlimited.
  EXPECT_EQ(store_.requests[0].request_descriptor().reason(), descriptor_.reason());
  // The largest int32_t stands in as the page size when a query sets no max_results.
  EXPECT_EQ(store_.page_sizes[0], 2147483647);
}

TEST_F(BackfillTest, BackfillQueriesWithABaseQueryAreReadWithoutMeasuring) {
  AddBackfillQuery("a");
  AddBackfillQuery("b");
  // Calling the mutable accessor is enough to mark the field as present; the base query itself
  // stays empty.
  options_.mutable_base_query();
  StartMine();
  EXPECT_FALSE(StatsAsked());
  EXPECT_EQ(Sent(), (std::vector<std::string>{"id:root", "id:a", "id:b"}));
  EXPECT_EQ(CachedIds(), (std::vector<std::string>{"root", "a", "b"}));
  EXPECT_EQ(result_->cache_type.value(), FENCE_ONLY);
}

TEST_F(BackfillTest, TheMeasuredCacheTypeChoosesTheQueries) {
  struct Case {
    const char* name;
    Status stats_status;
    std::optional<int32_t> corpus_size, linked_items, linked_folders;
    CachedCorpusType type;
    std::vector<std::string> sent;
  };
  // The counts are tried in the order corpus, linked items, linked folders, and the first one
  // below 10000 decides. With 10000, 9999, 1 the corpus is too large and the linked items fit, so
  // LINKED_ITEMS is chosen. FULL sends neither added query, LINKED_ITEMS keeps "id:a" but drops
  // the parent query, and the other two types send both.
  const std::vector<Case> cases = {
      {"corpus 9999 of 10000", Status::SUCCESS, 9999, 1, 1, FULL,
       {"id:root", "space:1space:3+36"}},
      {"linked items", Status::SUCCESS, 10000, 9999, 1, LINKED_ITEMS,
       {"id:root", "space:1space:3+36^root", "id:a"}},
      {"linked folders", Status::SUCCESS, 10000, 10000, 9999, LINKED_FOLDERS,
       {"id:root", "id:a", "parent:root", "space:1folders+36^root"}},
      {"everything too large", Status::SUCCESS, 10000, 10000, 10000, FENCE_ONLY,
       {"id:root", "id:a", "parent:root"}},
      {"counts missing count as too large", Status::SUCCESS, std::nullopt, std::nullopt,
       std::nullopt, FENCE_ONLY, {"id:root", "id:a", "parent:root"}},
      {"stats failing", Status::TEMPORARILY_UNAVAILABLE, 1, 1, 1, FENCE_ONLY,
       {"id:root", "id:a", "parent:root"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new store also clears the recorded requests and calls, which Sent and StatsAsked would
    // otherwise carry over from the previous case.
    store_ = BackfillCloudStore();
    options_.Clear();
    result_.reset();
    AddBackfillQuery("a");
    AddBackfillQuery("", "root");  // removed when linked items are chosen
    // In the failing case the counts are all 1 and would give FULL; the status overrides them and
    // the result is FENCE_ONLY.
    store_.stats_status = c.stats_status;
    store_.stats.Clear();
    // A missing count is left unset, not written as 0, because an absent field has to be treated
    // as too large.
    if (c.corpus_size) store_.stats.set_corpus_size(*c.corpus_size);
    if (c.linked_items) store_.stats.set_linked_items(*c.linked_items);
    if (c.linked_folders) store_.stats.set_linked_folders(*c.linked_folders);
    StartMine();
    EXPECT_TRUE(StatsAsked());
    ASSERT_TRUE(result_.has_value());
    EXPECT_EQ(result_->cache_type.value(), c.type);
    EXPECT_EQ(Sent(), c.sent);
  }
}

TEST_F(BackfillTest, ForcedTypesSpacesAndTheResetQuery) {
  // Despite its name, this option also forces the type of a my-torvy backfill, so no stats are
  // needed.
  options_.mutable_backfill_options()->set_team_torvy_cache_type(LINKED_ITEMS);
  // Together these two options turn the query "space:1space:3+36^root" of the measured
  // linked-items case into "space:1^root".
  options_.set_field_28(false);
  options_.set_field_66(true);
  // Read only when the backfill starts with reset set, which the second half of this test checks.
  options_.mutable_backfill_options()->mutable_additional_query()->set_item_id("extra");
  AddBackfillQuery("a");
  StartMine(/*reset=*/true);
  EXPECT_FALSE(StatsAsked());
  // No glimra space, field 36 left alone, the reset query first among the recorded ones.
  EXPECT_EQ(Sent(), (std::vector<std::string>{"id:root", "space:1^root", "id:extra", "id:a"}));
  // The space query was sent but is not recorded: it has no item id and would appear here as an
  // empty string.
  EXPECT_EQ(CachedIds(), (std::vector<std::string>{"root", "extra", "a"}));

  // Without the reset flag the extra query is not read; field 6 measures even when forced.
  store_ = BackfillCloudStore();
  options_.mutable_backfill_options()->set_field_6(true);
  // The options from the first half still apply, including the forced LINKED_ITEMS. The measured
  // size of 5 wins over it and gives FULL, so "^root" and "id:a" both disappear from the queries.
  store_.stats.set_corpus_size(5);
  StartMine(/*reset=*/false);
  EXPECT_TRUE(StatsAsked());
  EXPECT_EQ(Sent(), (std::vector<std::string>{"id:root", "space:1"}));
}

TEST_F(BackfillTest, PagesStopAtTheQueryLimitAndRecordHowFarTheyRead) {
  // Built by hand because AddBackfillQuery has no way to set max_results.
  ItemQueryRequest* query = options_.mutable_backfill_options()->add_backfill_queries();
  query->set_item_id("limited");
  query->set_max_results(3);
  options_.mutable_base_query();
  // Scripts are used one for each query, in the order sent: this one answers the root query, the
  // next the limited one. A page lists its status, its item ids and whether more pages follow.
  store_.scripts.push_back({{Status::SUCCESS, {"root"}, false}});
  store_.scripts.push_back({{Status::SUCCESS, {"x1", "x2"}, true},
                            {Status::PARTIAL_RESULTS, {"x3", "x4"}, true},
                            {Status::SUCCESS, {"never"}, false}});
  StartMine();
  ASSERT_EQ(completions_, 1);
  EXPECT_EQ(store_.page_sizes[1], 3);
  EXPECT_EQ(store_.pages[1]->reads, 1);  // one more page after the first, then the limit
  // After x1 and x2 the count is 2 of 3, so another page is read. It brings the total to 4, and x4
  // is kept because the limit stops further reads but does not cut a page. PARTIAL_RESULTS counts
  // as a usable page.
  EXPECT_EQ(result_->ids, (std::set<std::string>{"root", "x1", "x2", "x3", "x4"}));
  ASSERT_EQ(result_->cached_queries.size(), 2u);
  // The store still had a page left when the limit was reached, so the query is recorded as
  // incomplete, together with its limit.
  EXPECT_FALSE(result_->cached_queries[1].complete);
  EXPECT_EQ(result_->cached_queries[1].limit, 3);
  // The changes keep the order read.
  ASSERT_EQ(result_->changes.size(), 5u);
  EXPECT_EQ(result_->changes[4]->item().id(), "x4");
}

TEST_F(BackfillTest, APassingFailureIsReadAgainAfterTheBackOffWithTheSameRemainder) {
  options_.mutable_retry_backoff()->set_initial_delay_ms(100);
  // The first page arrives with the query's answer, the second fails in a way that is worth a
  // retry, and the third is what the retry gets.
  store_.scripts.push_back({{Status::SUCCESS, {"r1"}, true},
                            {Status::TEMPORARILY_UNAVAILABLE, {}, true},
                            {Status::SUCCESS, {"r2"}, false}});
  StartMine();
  EXPECT_EQ(completions_, 0);
  // reads leaves out the page that came with the query, so 1 is the failed read; the backfill now
  // waits out its delay.
  EXPECT_EQ(store_.pages[0]->reads, 1);
  executor_.AdvanceMillis(99);
  // The delay is exact: nothing is read at 99 ms, and the read happens at 100.
  EXPECT_EQ(store_.pages[0]->reads, 1);
  executor_.AdvanceMillis(1);
  EXPECT_EQ(store_.pages[0]->reads, 2);
  ASSERT_EQ(completions_, 1);
  EXPECT_EQ(result_->my_torvy_status, Status::SUCCESS);
  EXPECT_EQ(result_->ids, (std::set<std::string>{"r1", "r2"}));
}

TEST_F(BackfillTest, RetriesStopAtTheTenthFailedAttempt) {
  struct Case {
    const char* name;
    CachedCorpusType type;
    Status status;
  };
  // A fence-only backfill leaves the failed query out and goes on; any other ends with the
  // status.
  for (const Case& c : {Case{"fence only", FENCE_ONLY, Status::SUCCESS},
                        Case{"linked items", LINKED_ITEMS, Status::UNAVAILABLE_WHILE_OFFLINE}}) {
    SCOPED_TRACE(c.name);
    store_ = BackfillCloudStore();
    options_.Clear();
    result_.reset();
    completions_ = 0;
    options_.mutable_backfill_options()->set_team_torvy_cache_type(c.type);
    store_.scripts.push_back({{Status::SUCCESS, {"root"}, false}});
    // The final true, more pages to come, is what makes this failure eligible for a retry; with
    // false the query would end at once.
    store_.scripts.push_back({{Status::UNAVAILABLE_WHILE_OFFLINE, {}, true}});
    // The linked-items case adds no queries because its space query already takes the failing
    // script. In the fence-only case that script goes to "a", and "b" shows that the backfill goes
    // on.
    if (c.type == FENCE_ONLY) {
      AddBackfillQuery("a");
      AddBackfillQuery("b");
    }
    StartMine();
    // A day on the manual clock, 86400000 ms, outlasts every back-off delay without any real
    // waiting.
    executor_.AdvanceMillis(24 * 3600 * 1000);
    ASSERT_EQ(completions_, 1);
    // The query's own answer is the first attempt, so the page reads come to one fewer than
    // kMaxPageAttempts.
    EXPECT_EQ(store_.pages[1]->reads, kMaxPageAttempts - 1);
    EXPECT_EQ(result_->my_torvy_status, c.status);
    // The type is reported only by a backfill that succeeded; the failed one still delivers the
    // root item it had read.
    EXPECT_EQ(result_->has_cache_type, c.type == FENCE_ONLY);
    EXPECT_TRUE(result_->ids.count("root"));
    if (c.type == FENCE_ONLY) {
      EXPECT_EQ(Sent().back(), "id:b");
      // "a" was sent but is missing here: a query that could not be read must not be recorded as
      // cached.
      EXPECT_EQ(CachedIds(), (std::vector<std::string>{"root", "b"}));
    }
  }
}

TEST_F(BackfillTest, AFailureWithoutMorePagesIsNotRetried) {
  options_.mutable_backfill_options()->set_team_torvy_cache_type(FULL);
  store_.scripts.push_back({{Status::SUCCESS, {"root"}, false}});
  // The same kind of status is retried in the tests above; here the final false rules a retry out,
  // so the backfill completes without the clock moving.
  store_.scripts.push_back({{Status::TEMPORARILY_UNAVAILABLE, {}, false}});
  StartMine();
  ASSERT_EQ(completions_, 1);
  EXPECT_EQ(result_->my_torvy_status, Status::TEMPORARILY_UNAVAILABLE);
  EXPECT_FALSE(result_->has_cache_type);
}

TEST_F(BackfillTest, TeamTorvyCacheTypesByCount) {
  // The arguments are the item count and the folder count, and 1000 is still within the limit for
  // both. Too many items fall back to folders, while 1001 folders mean FENCE_ONLY even with 0
  // items.
  EXPECT_EQ(TeamTorvyCacheType(1000, 1000), LINKED_ITEMS);
  EXPECT_EQ(TeamTorvyCacheType(1001, 1000), LINKED_FOLDERS);
  EXPECT_EQ(TeamTorvyCacheType(0, 1001), FENCE_ONLY);
  EXPECT_EQ(TeamTorvyCacheType(5000, 1001), FENCE_ONLY);

  StartTeam({{"tt-a", {1000, 1000}}, {"tt-b", {1001, 1000}}, {"tt-c", {1, 1001}}});
  ASSERT_EQ(completions_, 1);
  // tt-c has no query because a fence-only team torvy reads nothing, yet it is listed in the map
  // below with its type.
  EXPECT_EQ(Sent(), (std::vector<std::string>{"tt:tt-a", "folderstt:tt-b"}));
  EXPECT_EQ(result_->corpus, kBackfillTeamTorvys);
  EXPECT_EQ(result_->team_torvy_status, Status::SUCCESS);
  EXPECT_EQ(result_->my_torvy_status, Status::GENERIC_ERROR);
  EXPECT_FALSE(result_->has_cache_type);
  EXPECT_EQ(result_->backfilled_team_torvys,
            (std::map<std::string, CachedCorpusType>{
                {"tt-a", LINKED_ITEMS}, {"tt-b", LINKED_FOLDERS}, {"tt-c", FENCE_ONLY}}));
  // Team torvy queries are not recorded as cached; the map of types is the record of what was
  // read.
  EXPECT_TRUE(result_->cached_queries.empty());
}

TEST_F(BackfillTest, TeamTorvyOverridesAndAFailedTeamTorvyLeavesTheMap) {
  // By its counts tt-a would be FENCE_ONLY and send nothing, so its query comes from this
  // override. The successful tt-b is recorded as LINKED_ITEMS, not as FULL.
  options_.mutable_backfill_options()->set_team_torvy_cache_type(FULL);
  // The only script goes to the first query, tt-a; tt-b gets the store's default answer.
  store_.scripts.push_back({{Status::PERMISSION_DENIED, {}, false}});
  StartTeam({{"tt-a", {5000, 5000}}, {"tt-b", {1, 1}}});
  ASSERT_EQ(completions_, 1);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"tt:tt-a", "tt:tt-b"}));
  EXPECT_EQ(result_->backfilled_team_torvys,
            (std::map<std::string, CachedCorpusType>{{"tt-b", LINKED_ITEMS}}));
  // One failed team torvy does not fail the backfill: its absence from the map is how the caller
  // learns of it.
  EXPECT_EQ(result_->team_torvy_status, Status::SUCCESS);

  store_ = BackfillCloudStore();
  options_.Clear();
  // A base query settles the type before the counts are looked at: 1 and 1 would otherwise give
  // LINKED_ITEMS and a request.
  options_.mutable_base_query();
  StartTeam({{"tt-a", {1, 1}}});
  EXPECT_TRUE(store_.requests.empty());
  EXPECT_EQ(result_->backfilled_team_torvys,
            (std::map<std::string, CachedCorpusType>{{"tt-a", FENCE_ONLY}}));
}

// Expects one of the two single corpora. Only that side's status is set, and the other keeps its
// default, as in a real one-sided backfill.
BackfillResult MakeResult(int32_t corpus, Status status, std::vector<std::string> ids) {
  BackfillResult result;
  result.corpus = corpus;
  (corpus == kBackfillMyTorvy ? result.my_torvy_status : result.team_torvy_status) = status;
  for (const std::string& id : ids) {
    // ids is a set while changes keeps every entry, so the size checks in the test rely on
    // distinct ids.
    result.ids.insert(id);
    auto change = std::make_unique<torvy::ds::ItemChange>();
    change->mutable_item()->set_id(id);
    result.changes.push_back(std::move(change));
  }
  // Each side gets data that only it can own, which lets the test see whose part survived the
  // combination.
  if (corpus == kBackfillTeamTorvys) result.backfilled_team_torvys["tt"] = LINKED_ITEMS;
  if (corpus == kBackfillMyTorvy) {
    BackfillQuery query;
    query.request.set_item_id("root");
    result.cached_queries.push_back(query);
  }
  return result;
}

TEST(CombineBackfillResultsTest, OneTwoAndMixedOutcomes) {
  struct Case {
    const char* name;
    Status mine;
    Status team;
    bool team_first;
    int32_t corpus;
    std::vector<std::string> change_ids;
  };
  // A failed side is dropped only when the other one succeeded; when both fail, both are kept.
  // PARTIAL_RESULTS counts as success, and the my-torvy changes come first whatever the input
  // order.
  const std::vector<Case> cases = {
      {"both succeed", Status::SUCCESS, Status::PARTIAL_RESULTS, false, kBackfillBoth,
       {"m1", "m2", "t1"}},
      {"both succeed, team first", Status::SUCCESS, Status::SUCCESS, true, kBackfillBoth,
       {"m1", "m2", "t1"}},
      {"both fail", Status::GENERIC_ERROR, Status::PERMISSION_DENIED, false, kBackfillBoth,
       {"m1", "m2", "t1"}},
      {"mine fails", Status::PERMISSION_DENIED, Status::SUCCESS, false, kBackfillTeamTorvys,
       {"t1"}},
      {"team fails", Status::SUCCESS, Status::PERMISSION_DENIED, true, kBackfillMyTorvy,
       {"m1", "m2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BackfillResult> results;
    BackfillResult mine = MakeResult(kBackfillMyTorvy, c.mine, {"m1", "m2"});
    BackfillResult team = MakeResult(kBackfillTeamTorvys, c.team, {"t1"});
    if (c.team_first) {
      results.push_back(std::move(team));
      results.push_back(std::move(mine));
    } else {
      results.push_back(std::move(mine));
      results.push_back(std::move(team));
    }
    // The results are moved in because their changes are held by unique_ptr and cannot be copied.
    BackfillResult combined = CombineBackfillResults(std::move(results));
    EXPECT_EQ(combined.corpus, c.corpus);
    // Both statuses survive even when a side's items are dropped, so the caller can still tell why
    // that corpus is absent.
    EXPECT_EQ(combined.my_torvy_status, c.mine);
    EXPECT_EQ(combined.team_torvy_status, c.team);
    std::vector<std::string> ids;
    for (const auto& change : combined.changes) ids.push_back(change->item().id());
    EXPECT_EQ(ids, c.change_ids);
    EXPECT_EQ(combined.ids.size(), c.change_ids.size());
    // MakeResult puts one entry in the team result's map, so it is gone only when the my-torvy
    // side alone was kept.
    EXPECT_EQ(combined.backfilled_team_torvys.size(), c.corpus == kBackfillMyTorvy ? 0u : 1u);
  }
  std::vector<BackfillResult> one;
  one.push_back(MakeResult(kBackfillTeamTorvys, Status::SUCCESS, {"t"}));
  BackfillResult single = CombineBackfillResults(std::move(one));
  EXPECT_EQ(single.corpus, kBackfillTeamTorvys);
  // With a single result there is nothing to merge, and the side that never ran still reads
  // GENERIC_ERROR.
  EXPECT_EQ(single.my_torvy_status, Status::GENERIC_ERROR);
}

}  // namespace
}  // namespace vasko
