// The client API's query page over scripted store pages and a real SQLite store: the
// page sequences as a table of cases, then the cases that need a closer look (stable-id
// translation, the root id, overlapping requests, lost stores, the full-text fallback,
// item completion, the bounded skip of empty cloud pages) and the store adapter on real
// threads.

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "filesync/api/testing/query_page_fixture.h"
#include "filesync/base/client/base/execution_context.h"
#include "filesync/base/client/base/thread_executor.h"
#include "filesync/store/client/common/async_local_store.h"
#include "testing/hang_guard.h"

namespace vasko {
namespace testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr QuerySource kLocal = QuerySource::LOCAL;
constexpr QuerySource kCloud = QuerySource::CLOUD;
constexpr QuerySource kNoSource = QuerySource::kNone;

// What a request is expected to deliver.
struct Expected {
  QuerySource source;
  Status status;
  std::vector<std::string> ids;
  bool has_more;
  std::string message = "";
};

// An aggregate filled by position: the order of the members is the order of the values in the
// table, and a row that sets a later switch must spell out the ones before it.
struct SequenceCase {
  const char* name;
  std::vector<PageScript> local;  // the local store's pages (none: no local query expected)
  std::vector<PageScript> cloud;  // the cloud store's pages
  std::vector<Expected> expected;  // one request per entry, in order
  int cloud_queries;               // cloud Query calls over the whole sequence
  bool field_2 = true;
  bool cloud_only = false;
  bool local_only = false;
};

// An exhausted page keeps reporting the leg it ended on, hence one constant for each source. Both
// are defined before the table that copies them, because dynamic initialization within a source
// file runs from top to bottom.
const Expected kExhausted{kLocal, QUERY_PAGE_ERROR, {}, false, "Query page is exhausted."};
const Expected kExhaustedCloud{kCloud, QUERY_PAGE_ERROR, {}, false, "Query page is exhausted."};

// Runs each row of the table against a fresh page, with the scripted stores of the fixture.
class SequenceTest : public QueryPageFixture,
                     public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(SequenceTest, DeliversTheExpectedPages) {
  const SequenceCase& c = GetParam();
  if (!c.local.empty()) local_->pages.Add(c.local);
  if (!c.cloud.empty()) cloud_->pages.Add(c.cloud);
  torvy::ds::QueryOptions options;
  options.set_field_2(c.field_2);
  options.set_cloud_only(c.cloud_only);
  options.set_local_only(c.local_only);
  std::shared_ptr<VaskoQueryPage> page = MakePage(torvy::ds::ItemQueryRequest(), options);
  for (size_t i = 0; i < c.expected.size(); ++i) {
    SCOPED_TRACE("request " + std::to_string(i));
    // Every request must call back exactly once, and must do so before Next() returns.
    ASSERT_EQ(Next(page.get()), 1u);
    const Delivery& got = deliveries_.back();
    const Expected& want = c.expected[i];
    EXPECT_EQ(got.source, want.source);
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.ids, want.ids);
    EXPECT_EQ(got.has_more, want.has_more);
    EXPECT_EQ(got.message, want.message);
  }
  EXPECT_EQ(static_cast<int>(cloud_->pages.requests.size()), c.cloud_queries);
  // One local query serves the whole sequence, however many local pages follow; cloud_only
  // bypasses the local store altogether.
  EXPECT_EQ(local_->queries, c.cloud_only ? 0 : 1);
}

// Two rows differ only in field_2. Local a, b, c has one unfenced item and the cloud then sends b,
// c, d. With field_2 on, all three local items are remembered and the cloud page shrinks to d.
// With it off, only a and b are remembered, so c is delivered a second time and the page is c, d.
// In both, the first page reports has_more although the script says false, because a partial page
// is never the end.
const SequenceCase kSequenceCases[] = {
    {"LocalSuccessWithoutMoreEndsTheSequence",
     {{SUCCESS, {"a", "b"}, false}},
     {},
     {{kLocal, SUCCESS, {"a", "b"}, false}, kExhausted, kExhausted},
     0},
    {"LocalPagesWithMoreStayLocal",
     {{SUCCESS, {"a"}, true}, {SUCCESS, {"b"}, true}, {SUCCESS, {"c"}, false}},
     {},
     {{kLocal, SUCCESS, {"a"}, true},
      {kLocal, SUCCESS, {"b"}, true},
      {kLocal, SUCCESS, {"c"}, false},
      kExhausted},
     0},
    {"PartialLocalThenCloudRepeatsNothing",
     {{PARTIAL_RESULTS, {"a", "b", "c"}, false, 1}},
     {{SUCCESS, {"b", "c", "d"}, false}},
     {{kLocal, PARTIAL_RESULTS, {"a", "b", "c"}, true},
      {kCloud, SUCCESS, {"d"}, false},
      kExhaustedCloud},
     1},
    {"UnfencedTailComesAgainWhenField2IsFalse",
     {{PARTIAL_RESULTS, {"a", "b", "c"}, false, 1}},
     {{SUCCESS, {"b", "c", "d"}, false}},
     {{kLocal, PARTIAL_RESULTS, {"a", "b", "c"}, true}, {kCloud, SUCCESS, {"c", "d"}, false}},
     1,
     /*field_2=*/false},
    {"UnfencedTailIsNotDeduplicatedWhenField2IsFalse",
     {{SUCCESS, {"a"}, true}, {PARTIAL_RESULTS, {"b", "a"}, false, 1}},
     {{SUCCESS, {"x"}, false}},
     {{kLocal, SUCCESS, {"a"}, true},
      {kLocal, PARTIAL_RESULTS, {"b", "a"}, true},
      {kCloud, SUCCESS, {"x"}, false}},
     1,
     /*field_2=*/false},
    {"CloudPageOfRepeatsWithMoreIsSkipped",
     {{PARTIAL_RESULTS, {"a", "b"}, false}},
     {{SUCCESS, {"a", "b"}, true}, {SUCCESS, {"e"}, false}},
     {{kLocal, PARTIAL_RESULTS, {"a", "b"}, true}, {kCloud, SUCCESS, {"e"}, false}},
     1},
    {"EmptyCloudPagesWithMoreAreSkipped",
     {},
     {{SUCCESS, {}, true}, {SUCCESS, {}, true}, {SUCCESS, {"z"}, false}},
     {{kCloud, SUCCESS, {"z"}, false}, kExhaustedCloud},
     1,
     true,
     /*cloud_only=*/true},
    {"LastEmptyCloudPageIsDelivered",
     {},
     {{SUCCESS, {"a"}, true}, {SUCCESS, {}, false}},
     {{kCloud, SUCCESS, {"a"}, true}, {kCloud, SUCCESS, {}, false}, kExhaustedCloud},
     1,
     true,
     /*cloud_only=*/true},
    {"RepeatedRunsAreRemovedInOrder",
     {{SUCCESS, {"a", "b", "a", "a", "c", "b", "d"}, true}},
     {},
     {{kLocal, SUCCESS, {"a", "b", "c", "d"}, true}},
     0},
    {"RunsOfRepeatsAcrossPagesKeepTheOrderOfTheRest",
     {{SUCCESS, {"a", "b", "c"}, true}, {SUCCESS, {"a", "x", "b", "c", "y", "a"}, false}},
     {},
     {{kLocal, SUCCESS, {"a", "b", "c"}, true}, {kLocal, SUCCESS, {"x", "y"}, false}},
     0},
    {"RepeatsInsideOneFinalFirstPageStay",
     {{SUCCESS, {"a", "a"}, false}},
     {},
     {{kLocal, SUCCESS, {"a", "a"}, false}},
     0},
    {"RepeatsInsideOnePageWithMoreGo",
     {{SUCCESS, {"a", "a", "b"}, true}},
     {},
     {{kLocal, SUCCESS, {"a", "b"}, true}},
     0},
    {"LocalUnsupportedSwitchesToTheCloud",
     {{UNSUPPORTED, {}, false}},
     {{SUCCESS, {"c"}, false}},
     {{kCloud, SUCCESS, {"c"}, false}},
     1},
    {"LocalUnsupportedIsDeliveredWhenLocalOnly",
     {{UNSUPPORTED, {}, false}},
     {{SUCCESS, {"c"}, false}},
     {{kLocal, UNSUPPORTED, {}, true}, {kCloud, SUCCESS, {"c"}, false}},
     1,
     true,
     false,
     /*local_only=*/true},
    {"LocalErrorWithMoreIsDeliveredThenTheCloudAnswers",
     {{GENERIC_ERROR, {"a"}, true}},
     {{SUCCESS, {"a", "b"}, false}},
     {{kLocal, GENERIC_ERROR, {"a"}, true}, {kCloud, SUCCESS, {"b"}, false}},
     1},
    {"LocalErrorWithoutMoreEndsTheSequence",
     {{GENERIC_ERROR, {}, false}},
     {},
     {{kLocal, GENERIC_ERROR, {}, false}, kExhausted},
     0},
    {"CloudErrorIsDeliveredAsItCame",
     {{PARTIAL_RESULTS, {"a"}, false}},
     {{TEMPORARILY_UNAVAILABLE, {"a", "a"}, true}, {SUCCESS, {"b"}, false}},
     {{kLocal, PARTIAL_RESULTS, {"a"}, true},
      {kCloud, TEMPORARILY_UNAVAILABLE, {"a", "a"}, true},
      {kCloud, SUCCESS, {"b"}, false}},
     1},
    {"CloudErrorWithoutMoreEndsTheSequence",
     {},
     {{GENERIC_ERROR, {}, false}},
     {{kCloud, GENERIC_ERROR, {}, false}, kExhaustedCloud},
     1,
     true,
     /*cloud_only=*/true},
    {"PartialCloudPageWithoutMoreIsNotTheEnd",
     {},
     {{PARTIAL_RESULTS, {"a"}, false}},
     {{kCloud, PARTIAL_RESULTS, {"a"}, true}, {kCloud, SUCCESS, {}, false}, kExhaustedCloud},
     1,
     true,
     /*cloud_only=*/true},
};

// The row's name becomes part of the test name, so gtest needs it to be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(QueryPage, SequenceTest, ::testing::ValuesIn(kSequenceCases),
                         [](const ::testing::TestParamInfo<SequenceCase>& info) {
                           return std::string(info.param.name);
                         });

using VaskoQueryPageTest = QueryPageFixture;

TEST_F(VaskoQueryPageTest, UnsupportedQueryAnswersUnsupportedOnEveryRequest) {
  torvy::ds::ItemQueryRequest query;
  // Filtering by source app id is what makes this query unsupported.
  query.add_source_app_ids("app");
  std::shared_ptr<VaskoQueryPage> page = MakePage(query, torvy::ds::QueryOptions());
  // Repeated on purpose: later requests give the same UNSUPPORTED answer, not the exhausted one.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Next(page.get()), 1u);
    EXPECT_EQ(deliveries_.back().status, UNSUPPORTED);
    EXPECT_EQ(deliveries_.back().message, "The query is unsupported.");
    EXPECT_FALSE(deliveries_.back().has_more);
    // No leg was ever chosen, so the source stays kNone and neither store is queried.
    EXPECT_EQ(deliveries_.back().source, kNoSource);
  }
  EXPECT_EQ(local_->queries, 0);
  EXPECT_THAT(cloud_->pages.requests, IsEmpty());
  EXPECT_TRUE(log_->Contains("Error: The query is unsupported."));
}

TEST_F(VaskoQueryPageTest, RealLocalStoreAnswersTheFirstPage) {
  // These rows go into the real SQLite store; no pages are scripted for local_, so the first page
  // comes from the database.
  PersistChild(500, "cloud-500");
  PersistChild(501, "cloud-501");
  torvy::ds::ItemQueryRequest query;
  query.add_parent_specs()->set_id(kRootId);
  cloud_->pages.Add({{SUCCESS, {"cloud-501", "cloud-502"}, false}});
  std::shared_ptr<VaskoQueryPage> page = MakePage(query, torvy::ds::QueryOptions());
  ASSERT_EQ(Next(page.get()), 1u);
  // A copy, not a reference: the next delivery may reallocate deliveries_.
  const Delivery first = deliveries_.back();
  EXPECT_EQ(first.source, kLocal);
  // The order of the local rows is not what is tested here, so it is taken out of the comparison.
  std::vector<std::string> sorted = first.ids;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_THAT(sorted, ElementsAre("cloud-500", "cloud-501"));
  // No query was persisted for these items: the local answer is partial, so the cloud
  // comes next, and repeats neither item.
  EXPECT_EQ(first.status, PARTIAL_RESULTS);
  ASSERT_EQ(Next(page.get()), 1u);
  EXPECT_EQ(deliveries_.back().source, kCloud);
  EXPECT_THAT(deliveries_.back().ids, ElementsAre("cloud-502"));
  ASSERT_EQ(delegate_->calls.size(), 1u);
  // cloud-501 was already delivered locally, so it is removed before storing and the delegate
  // never sees it.
  EXPECT_THAT(delegate_->calls[0].ids, ElementsAre("cloud-502"));
}

TEST_F(VaskoQueryPageTest, CloudResultsAreStoredThroughTheDelegate) {
  // The four requests below take the two local pages and then the two cloud pages; the partial
  // second one is what leads to the cloud.
  local_->pages.Add({{SUCCESS, {"a"}, true}, {PARTIAL_RESULTS, {"b"}, false}});
  cloud_->pages.Add({{SUCCESS, {"b", "c"}, true}, {SUCCESS, {"d"}, false}});
  std::shared_ptr<VaskoQueryPage> page = MakePage({}, torvy::ds::QueryOptions());
  for (int i = 0; i < 4; ++i) ASSERT_EQ(Next(page.get()), 1u);
  // Local pages are never handed to the delegate.
  ASSERT_EQ(delegate_->calls.size(), 2u);
  EXPECT_TRUE(delegate_->calls[0].has_query);
  EXPECT_FALSE(delegate_->calls[0].is_last_page);
  EXPECT_EQ(delegate_->calls[0].items_seen, 3);  // a, b, c
  // The cloud sent b and c, but b had come from the local store and is dropped before the delegate
  // is called.
  EXPECT_THAT(delegate_->calls[0].ids, ElementsAre("c"));
  EXPECT_TRUE(delegate_->calls[1].is_last_page);
  // The last page reports 0 and not the running total, which would be 4 with d.
  EXPECT_EQ(delegate_->calls[1].items_seen, 0);
  EXPECT_THAT(delegate_->calls[1].ids, ElementsAre("d"));
  // The delivered items are the stored versions.
  EXPECT_EQ(last_page_->QueryResponse()->item(0).title(), "stored d");
}

TEST_F(VaskoQueryPageTest, FailedStoringIsLoggedAndTheReturnedItemsDelivered) {
  // The fake delegate reports the error yet still hands back its items, and those are what the
  // caller must receive.
  delegate_->status = DATABASE_ERROR;
  cloud_->pages.Add({{SUCCESS, {"a"}, false}});
  torvy::ds::QueryOptions options;
  options.set_cloud_only(true);
  std::shared_ptr<VaskoQueryPage> page = MakePage({}, options);
  ASSERT_EQ(Next(page.get()), 1u);
  EXPECT_THAT(deliveries_.back().ids, ElementsAre("a"));
  // The "stored" title shows that the item came back through the delegate and is not the cloud's
  // own copy.
  EXPECT_EQ(last_page_->QueryResponse()->item(0).title(), "stored a");
  EXPECT_TRUE(log_->Contains("Error saving query results: DATABASE_ERROR"));
}

TEST_F(VaskoQueryPageTest, RootQueryStoresTheRootIdBeforeDelivery) {
  torvy::ds::ItemQueryRequest query;
  // The alias "root" marks the query whose single result is the root item; its id is then written
  // to the local store.
  query.set_item_id("root");
  torvy::ds::QueryOptions options;
  options.set_cloud_only(true);
  cloud_->pages.Add({{SUCCESS, {"new-root-id"}, false}});
  std::shared_ptr<VaskoQueryPage> page = MakePage(query, options);
  std::string root_at_delivery;
  // The root id is read inside the callback, so it is found only if it was stored before the page
  // was delivered. Reading it after the request would not prove the order.
  page->GetNextQueryPage([&](std::shared_ptr<QueryPage> delivered) {
    EXPECT_THAT(IdsOf(*delivered->QueryResponse()), ElementsAre("new-root-id"));
    ASSERT_EQ(sqlite_->GetRootIdSync(&root_at_delivery), SUCCESS);
  });
  EXPECT_EQ(root_at_delivery, "new-root-id");
  EXPECT_THAT(local_->root_ids, ElementsAre("new-root-id"));
}

TEST_F(VaskoQueryPageTest, RootQueryWithSeveralItemsStoresNoRootId) {
  torvy::ds::ItemQueryRequest query;
  query.set_item_id("root");
  torvy::ds::QueryOptions options;
  options.set_cloud_only(true);
  // With two items there is no telling which is the root, so the id is stored only when the page
  // holds exactly one.
  cloud_->pages.Add({{SUCCESS, {"x", "y"}, false}});
  std::shared_ptr<VaskoQueryPage> page = MakePage(query, options);
  ASSERT_EQ(Next(page.get()), 1u);
  EXPECT_THAT(local_->root_ids, IsEmpty());
}

TEST_F(VaskoQueryPageTest, FailedRootIdStoreIsLoggedAndThePageDelivered) {
  // Only the root id write fails; the page must still reach the caller, and the failure goes to
  // the log.
  local_->root_id_status = DATABASE_ERROR;
  torvy::ds::ItemQueryRequest query;
  query.set_item_id("root");
  torvy::ds::QueryOptions options;
  options.set_cloud_only(true);
  cloud_->pages.Add({{SUCCESS, {"new-root-id"}, false}});
  std::shared_ptr<VaskoQueryPage> page = MakePage(query, options);
  ASSERT_EQ(Next(page.get()), 1u);
  EXPECT_THAT(deliveries_.back().ids, ElementsAre("new-root-id"));
  EXPECT_TRUE(log_->Contains("Error storing root id DATABASE_ERROR"));
}

TEST_F(VaskoQueryPageTest, StableIdsAreTranslatedBeforeTheCloudIsAsked) {
  // Gives the store a cloud id for each stable id used below, one per kind of reference in the
  // query.
  PersistChild(600, "cloud-600");
  PersistChild(601, "cloud-601");
  PersistChild(602, "cloud-602");
  PersistChild(603, "cloud-603");
  torvy::ds::ItemQueryRequest query;
  query.set_stable_id(600);
  torvy::ds::ParentSpec* parent = query.add_parent_specs();
  // A local id means nothing to the cloud, so it is looked up by stable id in the same way as an
  // empty one.
  parent->set_id("local-7");
  parent->set_stable_id(601);
  torvy::ds::ParentSpec* named = query.add_parent_specs();
  named->set_id("cloud-named");
  named->set_stable_id(999);  // has a cloud id already: not looked up
  torvy::ds::AncestorSpec* ancestor = query.add_ancestor_specs();
  ancestor->set_id("");
  ancestor->set_stable_id(602);
  query.add_team_torvy_stable_ids(603);
  torvy::ds::QueryOptions options;
  options.set_cloud_only(true);
  cloud_->pages.Add({{SUCCESS, {}, false}});
  std::shared_ptr<VaskoQueryPage> page = MakePage(query, options);
  ASSERT_EQ(Next(page.get()), 1u);
  ASSERT_EQ(local_->looked_up.size(), 1u);
  // All ids go into a single lookup, in the order item, parents, ancestors, TeamTorvys; 999 is
  // missing because its parent already has a cloud id.
  EXPECT_THAT(local_->looked_up[0], ElementsAre(600, 601, 602, 603));
  ASSERT_EQ(cloud_->pages.requests.size(), 1u);
  const torvy::ds::ItemQueryRequest& sent = cloud_->pages.requests[0];
  EXPECT_EQ(sent.item_id(), "cloud-600");
  // The looked-up id replaces "local-7" in the request that is sent.
  EXPECT_EQ(sent.parent_specs(0).id(), "cloud-601");
  EXPECT_EQ(sent.parent_specs(1).id(), "cloud-named");
  EXPECT_EQ(sent.ancestor_specs(0).id(), "cloud-602");
  // TeamTorvy stable ids are translated into the separate list of TeamTorvy ids.
  EXPECT_THAT(sent.team_torvy_ids(), ElementsAre("cloud-603"));
}

TEST_F(VaskoQueryPageTest, FailedIdLookupIsLoggedAndTheCloudAskedAnyway) {
  // Makes the lookup itself fail, as opposed to a lookup that finds nothing.
  local_->item_ids_status = DATABASE_ERROR;
  torvy::ds::ItemQueryRequest query;
  query.set_stable_id(600);
  torvy::ds::QueryOptions options;
  options.set_cloud_only(true);
  cloud_->pages.Add({{SUCCESS, {"a"}, false}});
  std::shared_ptr<VaskoQueryPage> page = MakePage(query, options);
  ASSERT_EQ(Next(page.get()), 1u);
  ASSERT_EQ(cloud_->pages.requests.size(), 1u);
  // The untranslated reference is left without an id; the query is still sent, once.
  EXPECT_FALSE(cloud_->pages.requests[0].has_item_id());
  EXPECT_TRUE(log_->Contains(
      "Failed to fetch item ids for stable ids from local store: DATABASE_ERROR."));
}

TEST_F(VaskoQueryPageTest, QueryWithoutStableIdsAsksTheCloudWithoutLookup) {
  torvy::ds::ItemQueryRequest query;
  query.set_item_id("cloud-x");
  query.set_stable_id(5);  // the cloud id is known: no lookup
  torvy::ds::QueryOptions options;
  options.set_cloud_only(true);
  cloud_->pages.Add({{SUCCESS, {}, false}});
  std::shared_ptr<VaskoQueryPage> page = MakePage(query, options);
  ASSERT_EQ(Next(page.get()), 1u);
  EXPECT_THAT(local_->looked_up, IsEmpty());
  ASSERT_EQ(cloud_->pages.requests.size(), 1u);
}

TEST_F(VaskoQueryPageTest, TeamTorvyIdOfTheStorePageIsAdopted) {
  // The local store resolved the query's TeamTorvys; the cloud is asked for the first.
  struct CarryingStore : ScriptedLocalStore {
    using ScriptedLocalStore::ScriptedLocalStore;
    std::shared_ptr<ScriptedStorePage> page;
    // Ignores the request and always hands out the prepared page, whose query already carries the
    // resolved ids.
    void Query(int32_t, torvy::ds::ItemQueryRequest*, QueryPageCallback callback) override {
      page->Load();
      callback(page);
    }
  };
  cloud_->pages.Add({{SUCCESS, {}, false}});
  auto store = std::make_shared<CarryingStore>(sqlite_);
  store->page = std::make_shared<ScriptedStorePage>(
      std::vector<torvy::ds::ItemQueryResponse>{MakeResponse({PARTIAL_RESULTS, {"a"}, false})},
      CachingInfo{false, false});
  store->page->query.add_team_torvy_ids("tt-1");
  store->page->query.add_team_torvy_ids("tt-2");
  // Built directly rather than with MakePage(), so that this store stands in for local_. Create()
  // takes the stores as weak pointers; the local variable store keeps this one alive.
  std::shared_ptr<VaskoQueryPage> page = VaskoQueryPage::Create(
      {}, torvy::ds::QueryOptions(), torvy_options_, delegate_, store, cloud_);
  ASSERT_EQ(Next(page.get()), 1u);
  ASSERT_EQ(Next(page.get()), 1u);
  ASSERT_EQ(cloud_->pages.requests.size(), 1u);
  // Only the first of the two resolved ids is passed on.
  EXPECT_THAT(cloud_->pages.requests[0].team_torvy_ids(), ElementsAre("tt-1"));
}

TEST_F(VaskoQueryPageTest, PageSizeReachesTheFirstStoreAndTheInnerPage) {
  local_->pages.Add({{SUCCESS, {"a"}, true}, {SUCCESS, {"b"}, false}});
  torvy::ds::QueryOptions options;
  options.set_page_size(40);
  std::shared_ptr<VaskoQueryPage> page = MakePage({}, options);
  // Set before the first request, so it overrides the 40 from the options when the store is
  // queried.
  page->SetPageSize(25);
  ASSERT_EQ(Next(page.get()), 1u);
  EXPECT_THAT(local_->pages.page_sizes, ElementsAre(25));
  page->SetPageSize(7);
  // Once a store page exists, a new size goes straight to it without waiting for the next request.
  EXPECT_THAT(local_->pages.pages[0]->page_sizes, ElementsAre(7));
}

TEST_F(VaskoQueryPageTest, OptionsPageSizeIsTheDefault) {
  cloud_->pages.Add({{SUCCESS, {"a"}, false}});
  torvy::ds::QueryOptions options;
  options.set_page_size(40);
  options.set_cloud_only(true);
  // SetPageSize() is not called here, so the 40 from the options reaches the cloud store.
  std::shared_ptr<VaskoQueryPage> page = MakePage({}, options);
  ASSERT_EQ(Next(page.get()), 1u);
  EXPECT_THAT(cloud_->pages.page_sizes, ElementsAre(40));
}

TEST_F(VaskoQueryPageTest, ReleaseResponsePtrLeavesAnEmptyResponse) {
  local_->pages.Add({{SUCCESS, {"a", "b"}, true}});
  std::shared_ptr<VaskoQueryPage> page = MakePage({}, torvy::ds::QueryOptions());
  ASSERT_EQ(Next(page.get()), 1u);
  // Hands ownership of the current response to the caller.
  std::unique_ptr<torvy::ds::ItemQueryResponse> released = page->ReleaseResponsePtr();
  ASSERT_NE(released, nullptr);
  EXPECT_THAT(IdsOf(*released), ElementsAre("a", "b"));
  // The page keeps a valid, empty response afterwards, so QueryResponse() can still be
  // dereferenced.
  ASSERT_NE(page->QueryResponse(), nullptr);
  EXPECT_EQ(page->QueryResponse()->item_size(), 0);
}

TEST_F(VaskoQueryPageTest, OverlappingRequestIsIgnored) {
  // The cloud answers are kept back until ReleaseHeld(), which leaves the first request in
  // progress.
  cloud_->pages.hold_answers = true;
  cloud_->pages.Add({{SUCCESS, {"a"}, true}, {SUCCESS, {"b"}, false}});
  torvy::ds::QueryOptions options;
  options.set_cloud_only(true);
  std::shared_ptr<VaskoQueryPage> page = MakePage({}, options);
  // Zero callbacks so far: the request is waiting for the held answer.
  EXPECT_EQ(Next(page.get()), 0u);
  EXPECT_EQ(Next(page.get()), 0u);  // ignored: no second callback, no second query
  EXPECT_TRUE(log_->Contains("Ignoring GetNextQueryPage called out-of-order."));
  EXPECT_EQ(cloud_->pages.requests.size(), 1u);
  cloud_->pages.ReleaseHeld();
  // One delivery for two requests: the callback of the ignored one is dropped, not queued.
  ASSERT_EQ(deliveries_.size(), 1u);
  EXPECT_THAT(deliveries_[0].ids, ElementsAre("a"));
  // Idle again: the next request is accepted.
  EXPECT_EQ(Next(page.get()), 1u);
  EXPECT_THAT(deliveries_.back().ids, ElementsAre("b"));
}

TEST_F(VaskoQueryPageTest, CompletionKeepsThePageAlive) {
  cloud_->pages.hold_answers = true;
  cloud_->pages.Add({{SUCCESS, {"a"}, false}});
  torvy::ds::QueryOptions options;
  options.set_cloud_only(true);
  // Watches the page without owning it.
  std::weak_ptr<VaskoQueryPage> weak;
  {
    // The only owner in the test ends with this block, while the cloud's answer is still
    // outstanding.
    std::shared_ptr<VaskoQueryPage> page = MakePage({}, options);
    weak = page;
    page->GetNextQueryPage(Recorder());
  }
  // The pending completion owns the page. Without that, the answer would find no page and the
  // caller would never be called back.
  EXPECT_FALSE(weak.expired());
  cloud_->pages.ReleaseHeld();
  ASSERT_EQ(deliveries_.size(), 1u);
  EXPECT_THAT(deliveries_[0].ids, ElementsAre("a"));
}

TEST_F(VaskoQueryPageTest, LostStoresAndDelegateEndTheRequestSilently) {
  torvy::ds::QueryOptions cloud_only;
  cloud_only.set_cloud_only(true);
  {
    // No local store: the first request ends without a callback, the page stays waiting.
    std::shared_ptr<VaskoQueryPage> page = VaskoQueryPage::Create(
        {}, torvy::ds::QueryOptions(), torvy_options_, delegate_, std::weak_ptr<LocalStore>(),
        cloud_);
    // The store is looked up when the request runs. With none there the request just stops, and
    // since it never completes, the second call is refused as overlapping.
    EXPECT_EQ(Next(page.get()), 0u);
    EXPECT_EQ(Next(page.get()), 0u);
    EXPECT_TRUE(log_->Contains("Ignoring GetNextQueryPage called out-of-order."));
  }
  {
    // The same with the cloud store missing.
    std::shared_ptr<VaskoQueryPage> page = VaskoQueryPage::Create(
        {}, cloud_only, torvy_options_, delegate_, local_, std::weak_ptr<CloudStore>());
    EXPECT_EQ(Next(page.get()), 0u);
  }
  {
    cloud_->pages.Add({{SUCCESS, {"a"}, false}});
    // Here the cloud does answer, but its results have to pass through the delegate before
    // delivery, and there is none.
    std::shared_ptr<VaskoQueryPage> page = VaskoQueryPage::Create(
        {}, cloud_only, torvy_options_, std::weak_ptr<QueryPageDelegate>(), local_, cloud_);
    EXPECT_EQ(Next(page.get()), 0u);
  }
  {
    // The delegate never answers while the client API shuts down.
    delegate_->shutting_down = true;
    cloud_->pages.Add({{SUCCESS, {"a"}, false}});
    std::shared_ptr<VaskoQueryPage> page = MakePage({}, cloud_only);
    EXPECT_EQ(Next(page.get()), 0u);
    // This one call belongs to the last block; the block before it had no delegate to record
    // anything.
    EXPECT_EQ(delegate_->calls.size(), 1u);
  }
  EXPECT_THAT(deliveries_, IsEmpty());
}

TEST_F(VaskoQueryPageTest, LocalStoreGoneBeforeStoredItemsReturnDeliversNothing) {
  // Stands in for a shutdown in the middle of a request: the local store disappears between the
  // cloud's answer and the delegate's callback.
  struct DroppingDelegate : QueryPageDelegate {
    // Points at the fixture's own shared_ptr, so resetting it releases the store that the page
    // refers to.
    std::shared_ptr<ScriptedLocalStore>* local = nullptr;
    void NotifyQueriedItems(std::unique_ptr<torvy::ds::ItemQueryRequest>, bool, int32_t,
                            OwnedItemList items, NotifyCallback callback) override {
      local->reset();
      // Storing succeeded, so the missing local store is the only reason left for the request to
      // end without a delivery.
      callback(SUCCESS, std::move(items));
    }
  };
  auto delegate = std::make_shared<DroppingDelegate>();
  delegate->local = &local_;
  torvy::ds::QueryOptions options;
  options.set_cloud_only(true);
  cloud_->pages.Add({{SUCCESS, {"a"}, false}});
  std::shared_ptr<VaskoQueryPage> page =
      VaskoQueryPage::Create({}, options, torvy_options_, delegate, local_, cloud_);
  // The page wants the local store again once the items are stored, even though the query does not
  // name the root.
  EXPECT_EQ(Next(page.get()), 0u);
}

TEST_F(VaskoQueryPageTest, FailedFullTextCloudQueryFallsBackToALocalTitleSearch) {
  torvy::ds::ItemQueryRequest query;
  torvy::ds::FullTextSpec* text = query.add_full_text_specs();
  text->set_text("report");
  // Relevance order belongs to full-text search, so the fallback has to replace it along with the
  // text spec.
  query.mutable_sort_spec()->set_sort_order(torvy::ds::SortSpec::RELEVANCE);
  torvy::ds::QueryOptions options;
  options.set_cloud_only(true);
  // The offline status makes the cloud leg fail; this page is replaced rather than delivered.
  cloud_->pages.Add({{UNAVAILABLE_WHILE_OFFLINE, {}, true}});
  local_->pages.Add({{SUCCESS, {"local-hit"}, false}});
  std::shared_ptr<VaskoQueryPage> page = MakePage(query, options);
  ASSERT_EQ(Next(page.get()), 1u);
  const Delivery& got = deliveries_.back();
  EXPECT_NE(got.page, page.get());  // the fallback page answers
  EXPECT_EQ(got.source, kLocal);
  EXPECT_THAT(got.ids, ElementsAre("local-hit"));
  // Set on the first page of the fallback; the last check of this test shows it off again on the
  // next one.
  EXPECT_TRUE(got.field_6);
  EXPECT_FALSE(got.has_more);
  ASSERT_EQ(local_->pages.requests.size(), 1u);
  const torvy::ds::ItemQueryRequest& local_query = local_->pages.requests[0];
  // The full-text condition is rewritten, not added to: "report" turns into a title that contains
  // "report", sorted by title in ascending order.
  EXPECT_EQ(local_query.full_text_specs_size(), 0);
  ASSERT_EQ(local_query.title_specs_size(), 1);
  EXPECT_EQ(local_query.title_specs(0).title(), "report");
  EXPECT_EQ(local_query.title_specs(0).match_kind(), torvy::ds::TitleSpec::CONTAINS);
  EXPECT_EQ(local_query.sort_spec().sort_order(), torvy::ds::SortSpec::TITLE);
  EXPECT_EQ(local_query.sort_spec().direction(), torvy::ds::SortSpec::ASCENDING);
  // The fallback answers from the local store, and local results are not stored again.
  EXPECT_THAT(delegate_->calls, IsEmpty());
  // The replaced page stays in progress.
  log_->Clear();
  EXPECT_EQ(Next(page.get()), 0u);
  EXPECT_TRUE(log_->Contains("Ignoring GetNextQueryPage called out-of-order."));
  // The fallback page goes on by itself, without the flag on later pages.
  ASSERT_EQ(Next(last_page_.get()), 1u);
  // The fallback's only page was its last, so asking it again gives the exhausted answer.
  EXPECT_EQ(deliveries_.back().status, QUERY_PAGE_ERROR);
  EXPECT_FALSE(deliveries_.back().field_6);
}

TEST_F(VaskoQueryPageTest, DeliveredItemsAreCompleted) {
  // One cloud id and one local id, because the two are completed differently.
  torvy::ds::ItemQueryResponse response = MakeResponse({SUCCESS, {"cloud-a", "local-b"}, false});
  for (torvy::ds::Item& item : *response.mutable_item()) {
    item.set_mime_type("text/plain");
    item.set_description("kept only when requested");
  }
  // Passes ready-made responses in place of page scripts, since a script has no way to set the
  // MIME type and description.
  cloud_->pages.Add(std::vector<torvy::ds::ItemQueryResponse>{response});
  torvy::ds::ItemQueryRequest query;
  // Exactly two fields are requested. Both are computed by the page itself, and any field that was
  // not requested is cleared from the delivered items.
  query.add_requested_fields(torvy::ds::OPEN_URL);
  query.add_requested_fields(torvy::ds::DOWNLOADABLE);
  torvy::ds::QueryOptions options;
  options.set_cloud_only(true);
  std::shared_ptr<VaskoQueryPage> page = MakePage(query, options);
  ASSERT_EQ(Next(page.get()), 1u);
  const torvy::ds::ItemQueryResponse& got = *last_page_->QueryResponse();
  ASSERT_EQ(got.item_size(), 2);
  EXPECT_FALSE(got.item(0).open_url().empty());
  EXPECT_TRUE(got.item(1).open_url().empty());  // local ids get no URL
  EXPECT_TRUE(got.item(0).has_downloadable());
  // Unlike the URL, the downloadable flag is computed for local ids too.
  EXPECT_TRUE(got.item(1).has_downloadable());
  EXPECT_FALSE(got.item(0).has_description());  // not requested: cleared
  // The title set by the script goes as well, because it was not requested.
  EXPECT_FALSE(got.item(0).has_title());
}

TEST_F(VaskoQueryPageTest, SwitchedOffCompletionLeavesItemsAlone) {
  torvy::ds::ItemQueryResponse response = MakeResponse({SUCCESS, {"cloud-a"}, false});
  response.mutable_item(0)->set_mime_type("text/plain");
  cloud_->pages.Add(std::vector<torvy::ds::ItemQueryResponse>{response});
  torvy::ds::QueryOptions options;
  options.set_cloud_only(true);
  // With both switches off the page adds nothing, although the MIME type is set just as in the
  // test above.
  options.set_generate_urls(false);
  options.set_compute_downloadable(false);
  std::shared_ptr<VaskoQueryPage> page = MakePage({}, options);
  ASSERT_EQ(Next(page.get()), 1u);
  const torvy::ds::Item& item = last_page_->QueryResponse()->item(0);
  EXPECT_TRUE(item.open_url().empty());
  EXPECT_FALSE(item.has_downloadable());
  EXPECT_TRUE(item.has_title());  // nothing requested: every field stays
}

TEST_F(VaskoQueryPageTest, SetFieldsReplacesTheRequestedFieldsAndSkipsUnknownCodes) {
  local_->pages.Add({{SUCCESS, {"a"}, true}, {SUCCESS, {"b"}, false}});
  std::shared_ptr<VaskoQueryPage> page = MakePage({}, torvy::ds::QueryOptions());
  ASSERT_EQ(Next(page.get()), 1u);
  // No fields are requested yet, so nothing is cleared from the first page.
  EXPECT_TRUE(last_page_->QueryResponse()->item(0).has_title());
  // One known code and two that the page does not recognize; the unknown ones are logged and
  // skipped without losing PARENTS.
  page->SetFields({torvy::ds::PARENTS, 15, 100000});
  ASSERT_EQ(Next(page.get()), 1u);
  // The new selection applies from the next page on and no longer includes the title.
  EXPECT_FALSE(last_page_->QueryResponse()->item(0).has_title());
  EXPECT_TRUE(log_->Contains("Ignoring unknown item field 15."));
  EXPECT_TRUE(log_->Contains("Ignoring unknown item field 100000."));
}

TEST_F(VaskoQueryPageTest, CleanupEndsTheSequenceInsteadOfReadingAReleasedPage) {
  local_->pages.Add({{SUCCESS, {"a"}, true}, {SUCCESS, {"b"}, false}});
  std::shared_ptr<VaskoQueryPage> page = MakePage({}, torvy::ds::QueryOptions());
  ASSERT_EQ(Next(page.get()), 1u);
  // Follows the store's page that the query page reads from.
  std::weak_ptr<ScriptedStorePage> inner = local_->pages.pages[0];
  // Drops the fixture's reference, so the query page should now be the last owner.
  local_->pages.pages.clear();
  page->Cleanup();
  // Cleanup() has let go of the store page, which destroys it.
  EXPECT_TRUE(inner.expired());
  ASSERT_EQ(Next(page.get()), 1u);
  // The store had announced more pages, yet after Cleanup() the sequence counts as exhausted;
  // nothing is read from the released page.
  EXPECT_EQ(deliveries_.back().status, QUERY_PAGE_ERROR);
  EXPECT_FALSE(deliveries_.back().has_more);
}

TEST_F(VaskoQueryPageTest, StoreAnsweringWithoutAPageEndsTheSequence) {
  struct NullCloud : ScriptedPageCloudStore {
    // Answers with a null page, as opposed to not answering at all, so the request has to end with
    // a delivery.
    void Query(int32_t, const CloudItemQueryRequest&, QueryCallback callback) override {
      callback(nullptr);
    }
  };
  auto cloud = std::make_shared<NullCloud>();
  torvy::ds::QueryOptions options;
  options.set_cloud_only(true);
  std::shared_ptr<VaskoQueryPage> page =
      VaskoQueryPage::Create({}, options, torvy_options_, delegate_, local_, cloud);
  ASSERT_EQ(Next(page.get()), 1u);
  // The null page becomes an error response without more pages, so a caller that loops on has_more
  // stops.
  EXPECT_EQ(deliveries_.back().status, QUERY_PAGE_ERROR);
  EXPECT_FALSE(deliveries_.back().has_more);
}

TEST_F(VaskoQueryPageTest, EmptyCloudPagesClaimingMoreForEverAreSkippedABoundedNumberOfTimes) {
  // The last scripted page is served again and again, so this cloud never reaches an end by
  // itself.
  cloud_->pages.Add({{SUCCESS, {}, true}}, /*repeat_last=*/true);
  torvy::ds::QueryOptions options;
  options.set_cloud_only(true);
  std::shared_ptr<VaskoQueryPage> page = MakePage({}, options);
  ASSERT_EQ(Next(page.get()), 1u);
  // The bound counts skipped pages; the one extra load is the page that is finally delivered,
  // although it is empty too.
  EXPECT_EQ(cloud_->pages.pages[0]->loads, VaskoQueryPage::kMaxSkippedEmptyPages + 1);
  EXPECT_EQ(deliveries_.back().status, SUCCESS);
  EXPECT_THAT(deliveries_.back().ids, IsEmpty());
  // The delivered page is an ordinary success that still offers more, so the caller decides
  // whether to go on.
  EXPECT_TRUE(deliveries_.back().has_more);
  // Each request gets its own bounded run.
  ASSERT_EQ(Next(page.get()), 1u);
  EXPECT_EQ(cloud_->pages.pages[0]->loads, 2 * (VaskoQueryPage::kMaxSkippedEmptyPages + 1));
  // Skipping loads further pages of the one query and does not send it again.
  EXPECT_EQ(cloud_->pages.requests.size(), 1u);
}

TEST_F(VaskoQueryPageTest, LogLineOfEachPageNamesSourceCountsAndStatus) {
  // The partial local page is there to bring the second request to the cloud; only the cloud's log
  // line is checked.
  local_->pages.Add({{PARTIAL_RESULTS, {"a", "b"}, false, 1}});
  cloud_->pages.Add({{GENERIC_ERROR, {}, false}});
  std::shared_ptr<VaskoQueryPage> page = MakePage({}, torvy::ds::QueryOptions());
  ASSERT_EQ(Next(page.get()), 1u);
  ASSERT_EQ(Next(page.get()), 1u);
  bool cloud_line_is_error = false;
  for (const CapturingLogSink::Line& line : log_->lines()) {
    // The whole message is compared, including its end: after the status comes a colon, a space
    // and an empty status message.
    if (MessageOf(line.text) ==
        "CLOUD query <DebugString unimplemented> returned 0 results (0 unfenced) with status "
        "GENERIC_ERROR: ") {
      // The page's failed status decides the severity, so the line is logged as an error.
      cloud_line_is_error = line.severity == kLogError;
    }
  }
  EXPECT_TRUE(cloud_line_is_error);
}

// The store adapter on real threads: the page runs on "vasko_thread" and the adapter
// delivers its pages there.
TEST(VaskoQueryPageAdapterTest, PagesThroughTheStoreAdapterOnTheApiThread) {
  TempDir dir;
  MetricsDelegate metrics;
  std::unique_ptr<ThreadExecutor> api = MakeThreadExecutor("vasko_thread", nullptr);
  // Runs work on the API thread and blocks until it is finished, which is why the lambdas may
  // capture locals by reference. It must not be called from the API thread itself: the posted task
  // could not start while that thread waits.
  auto on_api = [&](std::function<void()> work) {
    std::promise<void> done;
    api->PostTask(VASKO_TRACE_SITE("OnApi"), [&] {
      work();
      done.set_value();
    });
    hang_guard::AwaitReady(done.get_future(), "done");
  };
  std::shared_ptr<ExtendedLocalStore> sqlite =
      SqliteStoreImpl::Create(dir.File("db"), nullptr, nullptr, &metrics);
  // The pool and the adapter are created and destroyed on the API thread, so here they are only
  // declared.
  std::unique_ptr<ExecutionContextPool> pool;
  std::shared_ptr<AsyncLocalStore> adapter;
  auto cloud = std::make_shared<ScriptedPageCloudStore>();
  auto delegate = std::make_shared<RecordingPageDelegate>();
  cloud->pages.Add({{SUCCESS, {"cloud-1", "cloud-2"}, false}});
  std::promise<Status> started;
  on_api([&] {
    pool = std::make_unique<ExecutionContextPool>();
    // Given the API thread's executor, on which the adapter delivers its answers.
    adapter = AsyncLocalStore::Create(api->GetSharedExecutor(), sqlite, &metrics, pool.get(),
                                      nullptr);
    options::InitializeOptions options;
    options.set_schema_group(static_cast<options::SchemaGroup>(2));
    options.set_database_path(dir.File("db"));
    std::set<int32_t> fields;
    for (int32_t field = 0; field < 200; ++field) fields.insert(field);
    // Initialize() answers later, after on_api() has returned, so the status travels through a
    // promise of its own.
    adapter->Initialize(options, fields, nullptr, 0,
                        [&started](Status status) { started.set_value(status); });
  });
  ASSERT_EQ(hang_guard::AwaitValue(started.get_future(), "started"), SUCCESS);
  // Waited for before any query is made, because the first query names this id as the parent.
  std::promise<void> root_set;
  on_api([&] { adapter->SetRootId("root-cloud-id", [&](Status) { root_set.set_value(); }); });
  hang_guard::AwaitReady(root_set.get_future(), "root_set");

  std::shared_ptr<VaskoQueryPage> page;
  std::vector<Delivery> deliveries;
  std::vector<bool> on_api_thread;
  std::promise<void> delivered;
  int expected = 2;
  // Runs on the API thread and fills plain vectors without a lock. The test thread reads them only
  // after waiting on delivered and shutting that thread down.
  QueryPage::PageCallback record = [&](std::shared_ptr<QueryPage> answered) {
    // Recorded for each delivery, since a callback on one of the adapter's own threads would still
    // carry the right items.
    on_api_thread.push_back(CurrentExecutor() == api.get());
    Delivery delivery;
    delivery.source = answered->GetQuerySource();
    delivery.status = answered->QueryResponse()->status();
    delivery.ids = IdsOf(*answered->QueryResponse());
    deliveries.push_back(delivery);
    // Equality, not "at least": setting the promise twice would throw.
    if (static_cast<int>(deliveries.size()) == expected) delivered.set_value();
  };
  torvy::ds::ItemQueryRequest query;
  query.add_parent_specs()->set_id("root-cloud-id");
  on_api([&] {
    page = VaskoQueryPage::Create(query, torvy::ds::QueryOptions(), torvy_api::TorvyOptions(),
                                  delegate, adapter, cloud);
    // The second request is made from within the first callback, so the page must already be idle
    // again when it delivers.
    page->GetNextQueryPage([&, record](std::shared_ptr<QueryPage> answered) {
      record(answered);
      // No query was persisted for the root's children: the local page is partial and
      // the cloud answers next.
      answered->GetNextQueryPage(record);
    });
  });
  // Bounded, so a lost delivery fails the test instead of hanging it.
  ASSERT_EQ(delivered.get_future().wait_for(std::chrono::seconds(60)),
            std::future_status::ready);

  // A root query answered by the cloud stores the root id through the adapter first.
  std::promise<std::string> root_at_delivery;
  cloud->pages.Add({{SUCCESS, {"new-root-id"}, false}});
  torvy::ds::QueryOptions cloud_only;
  cloud_only.set_cloud_only(true);
  torvy::ds::ItemQueryRequest root_query;
  root_query.set_item_id("root");
  on_api([&] {
    // Assigning the new page releases the first one here, on the API thread.
    page = VaskoQueryPage::Create(root_query, cloud_only, torvy_api::TorvyOptions(), delegate,
                                  adapter, cloud);
    page->GetNextQueryPage([&](std::shared_ptr<QueryPage>) {
      // Asked at the moment of delivery: the store held "root-cloud-id" until now, so a root id
      // written after the delivery could show up as the old value.
      adapter->GetRootId([&](Status, const std::string& id) { root_at_delivery.set_value(id); });
    });
  });
  std::future<std::string> root_future = root_at_delivery.get_future();
  ASSERT_EQ(root_future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(root_future.get(), "new-root-id");
  // Torn down in order of dependence: the page, the adapter it uses, then the pool given to the
  // adapter. All of this needs the API thread, which is shut down only afterwards, and the SQLite
  // store under the adapter goes last.
  on_api([&] {
    page.reset();
    adapter->Shutdown();
    adapter.reset();
    pool->Clear();
    pool.reset();
  });
  api->Shutdown();
  sqlite->Shutdown();
  ASSERT_EQ(deliveries.size(), 2u);
  EXPECT_EQ(deliveries[0].source, kLocal);
  EXPECT_EQ(deliveries[1].source, kCloud);
  EXPECT_THAT(deliveries[1].ids, ElementsAre("cloud-1", "cloud-2"));
  // Both pages, the one read through the adapter and the cloud's, were delivered on the API
  // thread.
  EXPECT_THAT(on_api_thread, ElementsAre(true, true));
  // One call for the cloud page of the children query and one for the root query; the local page
  // caused none.
  EXPECT_EQ(delegate->calls.size(), 2u);
}

}  // namespace
}  // namespace testing
}  // namespace vasko
