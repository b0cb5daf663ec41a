// The live list over a scripted client API: creation (light, cloud and empty lists, the
// root id), item access with fetch windows and prefetches, paging with its deltas, change
// notifications, local-id remapping, lax mode, and the errors.
#include "filesync/api/livelist/scroll_list.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "filesync/api/testing/list_delta_replay.h"
#include "filesync/api/testing/scroll_list_fixture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

using torvy::ds::DeltaItem;
using torvy::ds::Item;
using torvy::ds::ItemQueryRequest;
using torvy::ds::ItemQueryResponse;
using torvy::ds::ListChangesResponse;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each test plays the client API by hand. Create puts a query into the scripted client, where it
// waits until AnswerPaged or AnswerIds answers the request with the given index, and Notify
// delivers a change notification. Nothing is answered on its own, so a test can check the list
// between a request and its answer, or destroy the list in that gap. Answered requests stay
// recorded, so the indexes keep counting up.
class ScrollListTest : public ScrollListFixture {
 protected:
  // Five light entries a..e (stable ids 1..5).
  std::vector<Item> FiveItems() {
    // Titles and stable ids rise together, so the list is already in title order and position p
    // holds stable id p + 1. Many expectations below lean on this: positions 1 to 3 are ids 2, 3
    // and 4.
    return {MakeListItem(1, "apple"), MakeListItem(2, "banana"), MakeListItem(3, "cherry"),
            MakeListItem(4, "damson"), MakeListItem(5, "elder")};
  }
  std::vector<int64_t> RequestedIds(size_t index) {
    // at() throws when fewer requests were sent, so a wrong index fails the test instead of
    // reading past the end.
    const auto& ids = vasko_->ids_queries().at(index).request.stable_id();
    return std::vector<int64_t>(ids.begin(), ids.end());
  }
};

// ---- Creation ----

TEST_F(ScrollListTest, FirstQueryAsksForLightFieldsOfAllResults) {
  Create(ChildrenByTitle());
  ASSERT_EQ(vasko_->paged_queries().size(), 1u);
  const auto& sent = vasko_->paged_queries()[0];
  // Title sort: the sort's field (TITLE 2), then 21, 70, 35.
  EXPECT_THAT(std::vector<int>(sent.query.requested_fields().begin(), sent.query.requested_fields().end()),
              ElementsAre(2, 21, 70, 35));
  // With no result limit on the query, the page size is the largest int32, so one answer can hold
  // a light entry for each result.
  EXPECT_EQ(sent.options.page_size(), 0x7fffffff);
  EXPECT_FALSE(sent.options.field_2());
  EXPECT_FALSE(sent.options.generate_urls());
  EXPECT_FALSE(sent.options.compute_downloadable());
  EXPECT_FALSE(sent.options.cloud_only());
  EXPECT_EQ(sent.query.parent_specs(0).id(), "folder");
  // The creation callback waits for the page; sending the query alone reports nothing.
  EXPECT_TRUE(created_.empty());
}

TEST_F(ScrollListTest, FirstQueryTakesTheQuerysPageSizeAndFoldersFirstField) {
  ItemQueryRequest query = ChildrenByTitle();
  query.set_max_results(25);
  query.mutable_sort_spec()->set_folders_first(true);
  Create(query);
  const auto& sent = vasko_->paged_queries().at(0);
  EXPECT_EQ(sent.options.page_size(), 25);
  // Folders-first needs one more field, 3, to compare items. It comes right after the sort's own
  // field and before the three that are asked for in both tests.
  EXPECT_THAT(std::vector<int>(sent.query.requested_fields().begin(), sent.query.requested_fields().end()),
              ElementsAre(2, 3, 21, 70, 35));
}

TEST_F(ScrollListTest, FirstPageMakesTheListAndRegistersTheStandingQuery) {
  ItemQueryResponse response = PageOf(FiveItems(), /*has_more=*/true);
  response.set_field_6(true);
  response.set_incomplete_search(true);
  response.mutable_query_suggestions()->mutable_spell_response();
  Create(ChildrenByTitle());
  std::shared_ptr<ScriptedQueryPage> page = vasko_->AnswerPaged(0, response);
  ASSERT_EQ(created_.size(), 1u);
  EXPECT_EQ(created_[0].status, torvy::ds::SUCCESS);
  EXPECT_EQ(created_[0].message, "");
  EXPECT_TRUE(created_[0].flag);
  ASSERT_NE(list_, nullptr);
  EXPECT_EQ(list_->GetCount(), 5);
  EXPECT_TRUE(list_->HasMore());
  EXPECT_TRUE(list_->IsSearchIncomplete());
  EXPECT_TRUE(list_->GetSuggestions().has_spell_response());
  EXPECT_FALSE(list_->IsLax());
  EXPECT_EQ(vasko_->observers().size(), 1u);
  EXPECT_EQ(page->released(), 1);
  EXPECT_THAT(StableIdsOf(ListedItems()), ElementsAre(1, 2, 3, 4, 5));
  Status status;
  // The first page gives light entries only, so TryGetItem reports the full item as unavailable
  // although the position is valid and its light fields are loaded.
  list_->TryGetItem(0, &status);
  EXPECT_EQ(status, torvy::ds::UNAVAILABLE_RESOURCE);
}

TEST_F(ScrollListTest, BadFirstPageReportsItsStatusAndMessageAndDropsTheList) {
  ItemQueryResponse response;
  response.set_status(torvy::ds::UNSUPPORTED);
  response.set_status_message("no such query");
  Create(ChildrenByTitle());
  vasko_->AnswerPaged(0, response);
  ASSERT_EQ(created_.size(), 1u);
  EXPECT_EQ(created_[0].status, torvy::ds::UNSUPPORTED);
  EXPECT_EQ(created_[0].message, "no such query");
  // On a bad status the callback gets no list, and no standing query stays registered, so no later
  // notification can reach a half-made list.
  EXPECT_FALSE(created_[0].has_list);
  EXPECT_TRUE(vasko_->observers().empty());
}

TEST_F(ScrollListTest, PartialResultsCountAsGood) {
  ItemQueryResponse response = PageOf(FiveItems());
  response.set_status(torvy::ds::PARTIAL_RESULTS);
  Create(ChildrenByTitle());
  vasko_->AnswerPaged(0, response);
  ASSERT_EQ(created_.size(), 1u);
  // The creator sees plain SUCCESS: the partial status is folded into it. A change notification
  // with the same status is treated differently; its callback gets PARTIAL_RESULTS as it is.
  EXPECT_EQ(created_[0].status, torvy::ds::SUCCESS);
  EXPECT_EQ(list_->GetCount(), 5);
}

TEST_F(ScrollListTest, GoneOrShutDownClientApiEndsCreationSilently) {
  // The shutdown is noticed at two points. Here it comes before the query, so no request is sent
  // at all. In the second half it comes between the request and its answer, so the page is dropped
  // on arrival. Neither case calls the creation callback.
  vasko_->set_shut_down(true);
  Create(ChildrenByTitle());
  EXPECT_TRUE(vasko_->paged_queries().empty());
  EXPECT_TRUE(created_.empty());

  vasko_->set_shut_down(false);
  Create(ChildrenByTitle());
  vasko_->set_shut_down(true);
  // Index 0 is the second Create's request, since the first Create sent none.
  vasko_->AnswerPaged(0, PageOf(FiveItems()));
  EXPECT_TRUE(created_.empty());  // creation finishing stops
  EXPECT_TRUE(vasko_->observers().empty());
}

TEST_F(ScrollListTest, QueryTheLocalStoreCannotAnswerMakesAnEmptyListThatLoadsFromTheCloud) {
  ItemQueryRequest query = ChildrenByTitle();
  // The owner condition is what the local store cannot answer. Without it, the same query is sent
  // as a paged query at creation.
  query.add_owner_specs()->set_user("someone@example.com");
  Create(query);
  EXPECT_TRUE(log_->Contains("The query is unsupported by local store, creating an empty list"));
  EXPECT_TRUE(log_->Contains("ScrollList will operate in lax mode"));
  ASSERT_EQ(created_.size(), 1u);
  EXPECT_EQ(created_[0].status, torvy::ds::SUCCESS);
  EXPECT_FALSE(created_[0].flag);
  EXPECT_EQ(list_->GetCount(), 0);
  // An empty list must still claim more results, because LoadMore is its way to get content and
  // refuses to run when there are none to come.
  EXPECT_TRUE(list_->HasMore());
  EXPECT_TRUE(list_->IsLax());
  EXPECT_TRUE(vasko_->paged_queries().empty());

  std::vector<Status> loaded;
  // There is no earlier page to continue from, so the first LoadMore sends a new paged query
  // instead of asking a page for its successor. That is why the answer goes through AnswerPaged
  // and not AnswerNextPage.
  list_->LoadMore([&](Status status, const std::string&) { loaded.push_back(status); });
  ASSERT_EQ(vasko_->paged_queries().size(), 1u);
  const auto& sent = vasko_->paged_queries()[0];
  EXPECT_EQ(sent.options.page_size(), 100);
  EXPECT_FALSE(sent.options.field_2());
  EXPECT_FALSE(sent.options.cloud_only());
  EXPECT_EQ(sent.query.requested_fields_size(), 3);  // the query's own fields
  vasko_->AnswerPaged(0, PageOf({MakeListItem(7, "x")}), QuerySource::CLOUD);
  EXPECT_THAT(loaded, ElementsAre(torvy::ds::SUCCESS));
  // Lax mode limits what change notifications may do. Loaded pages still add entries.
  EXPECT_EQ(list_->GetCount(), 1);
}

TEST_F(ScrollListTest, QueryTheLocalStoreCannotAnswerGoesToTheCloudWhenAsked) {
  ItemQueryRequest query = ChildrenByTitle();
  query.add_owner_specs()->set_user("someone@example.com");
  // With this flag creation itself sends the query, to the cloud only, and the list is made when
  // the answer arrives. It asks for pages of 100 with the query's own three fields, not for light
  // entries of all results.
  Create(query, 3, 4, /*query_cloud_now=*/true);
  EXPECT_TRUE(log_->Contains("The query is unsupported by local store, sending query to cloud"));
  ASSERT_EQ(vasko_->paged_queries().size(), 1u);
  const auto& sent = vasko_->paged_queries()[0];
  EXPECT_EQ(sent.options.page_size(), 100);
  EXPECT_TRUE(sent.options.cloud_only());
  EXPECT_FALSE(sent.options.generate_urls());
  EXPECT_EQ(sent.query.requested_fields_size(), 3);
  vasko_->AnswerPaged(0, PageOf(FiveItems()), QuerySource::CLOUD);
  EXPECT_EQ(list_->GetCount(), 5);
  EXPECT_TRUE(list_->IsLax());  // no matcher for such a query
}

// ---- The root id ----

ItemQueryRequest RootChildren() { return ChildrenByTitle("root"); }

TEST_F(ScrollListTest, RootChildrenTakeTheRootIdFromTheirSharedParent) {
  std::vector<Item> items = {MakeListItem(1, "a", "real-root"), MakeListItem(2, "b", "real-root")};
  // The second item has two parents, but only "real-root" is common to both items, so the root id
  // is still settled without a request.
  items[1].add_parent("elsewhere");
  CreateWith(RootChildren(), items);
  EXPECT_TRUE(vasko_->root_id_requests().empty());
  EXPECT_FALSE(list_->IsLax());
  // The matcher resolves "root" to the shared parent: a new child of it is inserted.
  vasko_->Notify(Notification({ChangeTo(MakeListItem(3, "c", "real-root"))}));
  EXPECT_THAT(StableIdsOf(ListedItems()), ElementsAre(1, 2, 3));
  // An item under a different parent must not match; if "root" had matched any parent, the count
  // would now be 4.
  vasko_->Notify(Notification({ChangeTo(MakeListItem(4, "d", "another"))}));
  EXPECT_EQ(list_->GetCount(), 3);
}

TEST_F(ScrollListTest, RootIdIsAskedForWhenThePageShowsNoSharedParent) {
  // The parents p1 and p2 have nothing in common, so the page cannot settle the root id. The
  // creation callback is held back until the request for it is answered.
  std::vector<Item> items = {MakeListItem(1, "a", "p1"), MakeListItem(2, "b", "p2")};
  Create(RootChildren());
  vasko_->AnswerPaged(0, PageOf(items));
  ASSERT_EQ(vasko_->root_id_requests().size(), 1u);
  EXPECT_TRUE(created_.empty());
  vasko_->root_id_requests()[0]("p2");
  ASSERT_EQ(created_.size(), 1u);
  EXPECT_EQ(created_[0].status, torvy::ds::SUCCESS);
  // The answer "p2" is used to match later changes, not to filter the first page: the item under
  // p1 stays, so the count is 2.
  EXPECT_EQ(list_->GetCount(), 2);
  vasko_->Notify(Notification({ChangeTo(MakeListItem(3, "c", "p2"))}));
  EXPECT_EQ(list_->GetCount(), 3);
}

TEST_F(ScrollListTest, EmptyRootIdFailsCreation) {
  Create(RootChildren());
  // An empty page has no parents to compare, so it leads to the root id request as well. Without a
  // root id there can be no matcher, and creation fails instead of giving a list that would miss
  // its own children.
  vasko_->AnswerPaged(0, PageOf({}));
  ASSERT_EQ(vasko_->root_id_requests().size(), 1u);
  vasko_->root_id_requests()[0]("");
  ASSERT_EQ(created_.size(), 1u);
  EXPECT_EQ(created_[0].status, torvy::ds::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(created_[0].message, "Could not get root ID.");
  EXPECT_FALSE(created_[0].has_list);
  EXPECT_TRUE(log_->Contains("Could not get root ID."));
}

TEST_F(ScrollListTest, ShutDownBeforeTheRootIdRequestDropsTheFirstPage) {
  Create(RootChildren());
  // The query is already out when the shutdown comes. The empty page would normally lead to a root
  // id request, but neither that request nor the creation callback follows.
  vasko_->set_shut_down(true);
  vasko_->AnswerPaged(0, PageOf({}));
  EXPECT_TRUE(vasko_->root_id_requests().empty());
  EXPECT_TRUE(created_.empty());
}

// ---- Item access ----

TEST_F(ScrollListTest, GetItemOutsideTheListAnswersInvalidArgumentAndFetchesNothing) {
  CreateWith(ChildrenByTitle(), FiveItems());
  // With five entries, 5 is the first position past the end and 6 lies beyond it. The negative
  // values check the lower bound, and INT32_MIN is the extreme at which careless position
  // arithmetic would overflow.
  for (const int32_t position : {5, 6, -1, INT32_MIN}) {
    std::vector<Status> answers;
    list_->GetItem(position, [&](const Item& item, Status status) {
      EXPECT_EQ(item.stable_id(), 0);
      answers.push_back(status);
    });
    EXPECT_THAT(answers, ElementsAre(torvy::ds::INVALID_ARGUMENT)) << position;
    // The status starts as SUCCESS so that the check below proves the call wrote it.
    Status status = torvy::ds::SUCCESS;
    EXPECT_EQ(list_->TryGetItem(position, &status).stable_id(), 0);
    EXPECT_EQ(status, torvy::ds::INVALID_ARGUMENT) << position;
  }
  EXPECT_TRUE(vasko_->ids_queries().empty());
}

TEST_F(ScrollListTest, GetItemFetchesAWindowThenAnswersAndHydrates) {
  ItemQueryRequest query = ChildrenByTitle();
  // The descriptor is left empty; only its presence matters, as the check on the fetch request
  // shows that it is copied from the query.
  query.mutable_request_descriptor();
  CreateWith(query, FiveItems(), false, /*fetch_window=*/3, /*prefetch_distance=*/0);
  std::vector<std::pair<int64_t, Status>> answers;
  list_->GetItem(1, [&](const Item& item, Status status) { answers.emplace_back(item.stable_id(), status); });
  EXPECT_TRUE(answers.empty());
  ASSERT_EQ(vasko_->ids_queries().size(), 1u);  // the prefetch finds position 1 fetching
  // The window starts at the wanted position and runs towards the end: position 1 with a window of
  // 3 covers positions 1, 2 and 3, which are ids 2, 3 and 4.
  EXPECT_THAT(RequestedIds(0), ElementsAre(2, 3, 4));
  const auto& request = vasko_->ids_queries()[0].request;
  EXPECT_EQ(request.requested_fields_size(), 3);
  EXPECT_TRUE(request.has_request_descriptor());
  EXPECT_TRUE(log_->Contains("Fetching 3 items at position 1"));

  std::vector<Item> full = {MakeListItem(2, "banana"), MakeListItem(3, "cherry"), MakeListItem(4, "damson")};
  // Starred is not a light field, so finding it on an entry later proves that the full item was
  // stored.
  for (Item& item : full) item.set_starred(true);
  vasko_->AnswerIds(0, PageOf(full));
  // Three items came back but only the one asked for is passed to the caller. The other two just
  // hydrate their entries, as the loop below checks.
  EXPECT_THAT(answers, ElementsAre(std::make_pair(int64_t{2}, torvy::ds::SUCCESS)));
  for (const int32_t position : {1, 2, 3}) {
    Status status;
    EXPECT_TRUE(list_->TryGetItem(position, &status).starred());
    EXPECT_EQ(status, torvy::ds::SUCCESS);
  }
  // A hydrated entry answers at once.
  list_->GetItem(2, [&](const Item& item, Status status) { answers.emplace_back(item.stable_id(), status); });
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1], std::make_pair(int64_t{3}, torvy::ds::SUCCESS));
}

TEST_F(ScrollListTest, GetItemOnAHydratedEntryPrefetchesAroundIt) {
  CreateWith(ChildrenByTitle(), FiveItems(), false, /*fetch_window=*/1, /*prefetch_distance=*/2);
  // A notification carries the full item, so it hydrates a listed entry without a fetch. The title
  // is unchanged, so the entry keeps position 2.
  vasko_->Notify(Notification({ChangeTo(MakeListItem(3, "cherry"))}));  // hydrates entry 2
  int answered = 0;
  list_->GetItem(2, [&](const Item&, Status status) {
    EXPECT_EQ(status, torvy::ds::SUCCESS);
    ++answered;
  });
  EXPECT_EQ(answered, 1);
  // Distance 2 around position 2: positions 0..4 less the hydrated one.
  ASSERT_EQ(vasko_->ids_queries().size(), 1u);
  // All four ids travel in one request although the fetch window is 1: the window sizes a GetItem
  // fetch, while a prefetch is sized by the distance alone.
  EXPECT_THAT(RequestedIds(0), ElementsAre(1, 2, 4, 5));
}

TEST_F(ScrollListTest, FetchWithoutTheFirstIdAnswersADefaultItemWithTheResponseStatus) {
  CreateWith(ChildrenByTitle(), FiveItems(), false, 2, 0);
  std::vector<std::pair<int64_t, Status>> answers;
  list_->GetItem(0, [&](const Item& item, Status status) { answers.emplace_back(item.stable_id(), status); });
  // The window of 2 asked for ids 1 and 2, but only id 2 comes back, so the entry the caller waits
  // for stays light.
  vasko_->AnswerIds(0, PageOf({MakeListItem(2, "banana")}));
  // SUCCESS is the status of the response as a whole, so it does not prove that an item was
  // delivered. A stable id of 0 marks the default item.
  EXPECT_THAT(answers, ElementsAre(std::make_pair(int64_t{0}, torvy::ds::SUCCESS)));
  EXPECT_TRUE(log_->Contains(
      ":operator() Could not retrieve items <DebugString unimplemented>: <DebugString unimplemented>"));
  Status status;
  list_->TryGetItem(1, &status);
  EXPECT_EQ(status, torvy::ds::SUCCESS);  // what came back still hydrates
}

TEST_F(ScrollListTest, FetchAnswersOnceEvenWhenTheFirstIdComesBackTwice) {
  CreateWith(ChildrenByTitle(), FiveItems(), false, 1, 0);
  int answered = 0;
  list_->GetItem(0, [&](const Item&, Status) { ++answered; });
  // A response may repeat an id. The waiting callback must be used up by the first match, or the
  // caller would be answered twice.
  vasko_->AnswerIds(0, PageOf({MakeListItem(1, "apple"), MakeListItem(1, "apple")}));
  EXPECT_EQ(answered, 1);
}

TEST_F(ScrollListTest, FailedFetchAnswersItsStatus) {
  CreateWith(ChildrenByTitle(), FiveItems(), false, 1, 0);
  std::vector<Status> answers;
  list_->GetItem(0, [&](const Item&, Status status) { answers.push_back(status); });
  ItemQueryResponse failed;
  failed.set_status(torvy::ds::TEMPORARILY_UNAVAILABLE);
  vasko_->AnswerIds(0, failed);
  // The failed response holds no items, so the caller still gets an answer, and its status tells
  // why there is no item.
  EXPECT_THAT(answers, ElementsAre(torvy::ds::TEMPORARILY_UNAVAILABLE));
}

TEST_F(ScrollListTest, FetchAnsweredAfterTheListIsGoneDoesNothing) {
  CreateWith(ChildrenByTitle(), FiveItems(), false, 1, 0);
  int answered = 0;
  list_->GetItem(0, [&](const Item&, Status) { ++answered; });
  std::weak_ptr<ScrollList> weak = list_;
  list_.reset();
  // The expired pointer proves that the pending fetch holds no owning reference. If it did, the
  // list would live on until the client API answered, and its standing query with it.
  EXPECT_TRUE(weak.expired());
  vasko_->AnswerIds(0, PageOf({MakeListItem(1, "apple")}));
  EXPECT_EQ(answered, 0);
}

TEST_F(ScrollListTest, GetItemWithTheClientApiShutDownNeverAnswers) {
  CreateWith(ChildrenByTitle(), FiveItems());
  // The callback is dropped, not called with an error, so a caller must not block until GetItem
  // answers.
  vasko_->set_shut_down(true);
  int answered = 0;
  list_->GetItem(0, [&](const Item&, Status) { ++answered; });
  EXPECT_EQ(answered, 0);
  EXPECT_TRUE(vasko_->ids_queries().empty());
}

TEST_F(ScrollListTest, TryGetItemOnALightEntryPrefetches) {
  CreateWith(ChildrenByTitle(), FiveItems(), false, 3, /*prefetch_distance=*/2);
  Status status;
  const Item light = list_->TryGetItem(0, &status);
  EXPECT_EQ(status, torvy::ds::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(light.title(), "apple");
  ASSERT_EQ(vasko_->ids_queries().size(), 1u);
  // Distance 2 around position 0 is -2 to 2, cut at the start of the list to 0 to 2: ids 1, 2 and
  // 3.
  EXPECT_THAT(RequestedIds(0), ElementsAre(1, 2, 3));
  // Everything within half the distance is fetching: no second request.
  list_->TryGetItem(1, &status);
  // Half the distance is 1, so the check looks at positions 0 to 2, all being fetched. Position 3
  // lies within the full distance and is still light, but it alone does not start a request. This
  // keeps a slow scroll from sending one small request per step.
  EXPECT_EQ(vasko_->ids_queries().size(), 1u);
  // Position 3 finds 4 missing: the request covers 3 and 4 only (1..3 are fetching).
  list_->TryGetItem(3, &status);
  ASSERT_EQ(vasko_->ids_queries().size(), 2u);
  // Once a request is due, the full distance counts: around position 3 that is 1 to 5, cut to 1 to
  // 4. Positions 1 and 2 are still being fetched, which leaves 3 and 4, or ids 4 and 5.
  EXPECT_THAT(RequestedIds(1), ElementsAre(4, 5));
}

TEST_F(ScrollListTest, FailedPrefetchLetsTheMissingIdsBeAskedForAgain) {
  CreateWith(ChildrenByTitle(), FiveItems(), false, 3, 2);
  Status status;
  list_->TryGetItem(0, &status);
  ItemQueryResponse partial = PageOf({MakeListItem(1, "apple")});
  // The response fails as a whole yet carries one item. That item is still used, as the SUCCESS
  // for position 0 below shows.
  partial.set_status(torvy::ds::GENERIC_ERROR);
  vasko_->AnswerIds(0, partial);
  EXPECT_TRUE(log_->Contains(":operator() Failed to fetch 3 items: <DebugString unimplemented>"));
  list_->TryGetItem(0, &status);
  EXPECT_EQ(status, torvy::ds::SUCCESS);
  ASSERT_EQ(vasko_->ids_queries().size(), 2u);
  // Ids 2 and 3 came back with nothing, so they must lose their fetching mark. If they kept it,
  // later prefetches would skip them and the entries would stay light.
  EXPECT_THAT(RequestedIds(1), ElementsAre(2, 3));
}

TEST_F(ScrollListTest, HydratingAnUnknownItemIsLoggedAndDropped) {
  CreateWith(ChildrenByTitle(), FiveItems(), false, 3, 0);
  list_->GetItem(0, [](const Item&, Status) {});
  // The stranger is looked up twice, once to end its fetch and once to hydrate it. Each lookup
  // logs its own failure, and an answer to a fetch does not insert entries.
  vasko_->AnswerIds(0, PageOf({MakeListItem(1, "apple"), MakeListItem(99, "stranger")}));
  EXPECT_TRUE(log_->Contains(":MarkItemFetchDone Failed to find item to mark done."));
  EXPECT_TRUE(log_->Contains("Failed to find item to hydrate."));
  EXPECT_EQ(list_->GetCount(), 5);
}

TEST_F(ScrollListTest, GetAllItemsKeepsOnlyTheLightFields) {
  std::vector<Item> items = FiveItems();
  // Starred is set so that there is something to trim: the first page delivers it, and the items
  // handed out must come without it.
  items[0].set_starred(true);
  items[0].set_version(9);
  CreateWith(ChildrenByTitle(), items);
  const std::vector<Item> all = list_->GetAllItems();
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0].title(), "apple");
  EXPECT_EQ(all[0].id(), "id-1");
  EXPECT_EQ(all[0].version(), 9);  // VERSION is light
  EXPECT_FALSE(all[0].has_starred());
  EXPECT_FALSE(all[0].has_mime_type());
}

// ---- Paging ----

TEST_F(ScrollListTest, TwoLoadMoreCallsShareOneRequestAndItsAnswerInOrder) {
  std::shared_ptr<ScriptedQueryPage> page = CreateWith(ChildrenByTitle(), FiveItems(), /*has_more=*/true);
  list_->GetGroups();  // built: a good page must empty the cache
  std::vector<std::string> calls;
  list_->LoadMore([&](Status status, const std::string&) { calls.push_back("first " + vasko::Status_Name(status)); });
  // The second call joins the request that is already out instead of sending another, so the page
  // sees one waiting request. Both callbacks are kept and run in the order of the calls.
  list_->LoadMore([&](Status status, const std::string&) { calls.push_back("second " + vasko::Status_Name(status)); });
  EXPECT_EQ(page->waiting_next_pages(), 1u);
  EXPECT_THAT(page->page_sizes(), ElementsAre(100));
  ASSERT_EQ(page->field_lists().size(), 1u);
  EXPECT_THAT(page->field_lists()[0], ElementsAre(2, 3, 4));  // the query's own fields
  // Taking the deltas here empties the store, so the ones read after the page belong to that page
  // alone.
  list_->TakeDeltas();

  page->AnswerNextPage(PageOf({MakeListItem(6, "fig"), MakeListItem(7, "grape")}, false));
  EXPECT_THAT(calls, ElementsAre("first SUCCESS", "second SUCCESS"));
  EXPECT_FALSE(list_->HasMore());
  EXPECT_EQ(list_->GetCount(), 7);
  Status status;
  list_->TryGetItem(6, &status);
  EXPECT_EQ(status, torvy::ds::SUCCESS);  // loaded pages are full items
  std::unique_ptr<torvy::ds::ItemQueryDeltaResponse> deltas = list_->TakeDeltas();
  EXPECT_EQ(deltas->status(), torvy::ds::SUCCESS);
  ASSERT_EQ(deltas->delta_item_size(), 2);
  EXPECT_EQ(deltas->delta_item(0).type(), DeltaItem::INSERT);
  // The list held five entries, so the two new ones are appended at 5 and 6. Each position counts
  // the inserts before it, so a reader can apply the deltas one by one.
  EXPECT_EQ(deltas->delta_item(0).position(), 5);
  EXPECT_EQ(deltas->delta_item(1).position(), 6);
  EXPECT_EQ(deltas->delta_item(1).item().stable_id(), 7);
  EXPECT_TRUE(changes_.empty());  // pages report through their own callbacks
  const std::vector<ScrollListGroupSpan> groups = list_->GetGroups();
  int32_t covered = 0;
  for (const ScrollListGroupSpan& group : groups) covered += group.count;
  // Groups left over from before the page would cover only five entries.
  EXPECT_EQ(covered, 7);
}

TEST_F(ScrollListTest, CloudPageKeepsItsFields) {
  ItemQueryRequest query = ChildrenByTitle();
  Create(query);
  std::shared_ptr<ScriptedQueryPage> page =
      vasko_->AnswerPaged(0, PageOf(FiveItems(), true), QuerySource::CLOUD);
  list_->LoadMore([](Status, const std::string&) {});
  EXPECT_THAT(page->page_sizes(), ElementsAre(100));
  // The first page came from the cloud, so the next one is asked for without a field list. After a
  // page from the local store, which held light fields only, the next request has to name the
  // query's own fields, as the test before this one shows.
  EXPECT_TRUE(page->field_lists().empty());
}

TEST_F(ScrollListTest, BadLoadMorePageEndsPagingWithItsMessage) {
  std::shared_ptr<ScriptedQueryPage> page = CreateWith(ChildrenByTitle(), FiveItems(), true);
  std::vector<std::pair<Status, std::string>> calls;
  list_->LoadMore([&](Status status, const std::string& message) { calls.emplace_back(status, message); });
  ItemQueryResponse failed;
  failed.set_status(torvy::ds::TEMPORARILY_UNAVAILABLE);
  failed.set_status_message("try later");
  // The failed response claims more results on purpose: a bad status must end paging whatever the
  // flag says.
  failed.set_has_more(true);
  page->AnswerNextPage(failed);
  EXPECT_THAT(calls, ElementsAre(std::make_pair(torvy::ds::TEMPORARILY_UNAVAILABLE, std::string("try later"))));
  EXPECT_FALSE(list_->HasMore());
  EXPECT_EQ(list_->GetCount(), 5);
  // The failure is also left in the pending deltas, so a reader that only takes deltas learns of
  // it too.
  EXPECT_EQ(list_->TakeDeltas()->status(), torvy::ds::TEMPORARILY_UNAVAILABLE);
}

TEST_F(ScrollListTest, LoadMoreWithoutMoreReportsThroughTheChangeCallback) {
  CreateWith(ChildrenByTitle(), FiveItems(), /*has_more=*/false);
  int own_calls = 0;
  list_->LoadMore([&](Status, const std::string&) { ++own_calls; });
  // The call's own callback is left unused. The error goes to the change callback given at
  // creation, so code that waits only for its LoadMore callback would not hear of it.
  EXPECT_EQ(own_calls, 0);
  ASSERT_EQ(changes_.size(), 1u);
  EXPECT_EQ(changes_[0].first, torvy::ds::GENERIC_ERROR);
  EXPECT_EQ(changes_[0].second, "LoadMore called when livelist has no more items.");
  EXPECT_TRUE(log_->Contains(":LoadMore LoadMore called when livelist has no more items."));
}

TEST_F(ScrollListTest, PageAnsweredAfterTheListIsGoneIsDropped) {
  std::shared_ptr<ScriptedQueryPage> page = CreateWith(ChildrenByTitle(), FiveItems(), true);
  int calls = 0;
  list_->LoadMore([&](Status, const std::string&) { ++calls; });
  // Callbacks queued by LoadMore go away with the list and are not called, not even with an error.
  list_.reset();
  page->AnswerNextPage(PageOf({MakeListItem(6, "fig")}));
  EXPECT_EQ(calls, 0);
}

TEST_F(ScrollListTest, PageReplacingTheUnfencedTailIsDescribedByExactDeltas) {
  ItemQueryResponse first = PageOf(FiveItems(), true);
  // The last two entries of the first page are provisional, and the next page replaces them. Of
  // the five entries the first three stay, and the page's 6, 5 and 7 follow: 1, 2, 3, 6, 5, 7.
  first.set_unfenced_count(2);
  Create(ChildrenByTitle());
  std::shared_ptr<ScriptedQueryPage> page = vasko_->AnswerPaged(0, first);
  const std::vector<Item> before = ListedItems();
  list_->TakeDeltas();
  list_->LoadMore([](Status, const std::string&) {});
  // The tail d, e is replaced: e changed its version, d is gone, f and g arrive.
  Item elder = MakeListItem(5, "elder");
  elder.set_version(2);
  page->AnswerNextPage(PageOf({MakeListItem(6, "fig"), elder, MakeListItem(7, "grape")}, true));
  EXPECT_THAT(StableIdsOf(ListedItems()), ElementsAre(1, 2, 3, 6, 5, 7));
  std::vector<Item> replayed = before;
  std::unique_ptr<torvy::ds::ItemQueryDeltaResponse> deltas = list_->TakeDeltas();
  // The test does not fix which deltas are used. It replays them on the old list and asks for the
  // new one, so any sequence that leads there passes.
  EXPECT_EQ(ReplayListDelta(deltas->delta_item(), &replayed), "");
  EXPECT_THAT(StableIdsOf(replayed), ElementsAre(1, 2, 3, 6, 5, 7));
  // The order of ids alone would not show whether the replaced entry was refreshed; the version
  // proves that the deltas carry the new item.
  EXPECT_EQ(replayed[4].version(), 2);
  // The replaced ids left the stable-id map: a deletion of d finds nothing.
  vasko_->Notify(Notification({Deletion(MakeListItem(4, "damson"))}));
  // If the id of the removed entry were still mapped to its old position, this deletion would take
  // out whatever entry stands there now.
  EXPECT_EQ(list_->GetCount(), 6);
  // Only the first page's unfenced count counts: the next page appends.
  list_->LoadMore([](Status, const std::string&) {});
  page->AnswerNextPage(PageOf({MakeListItem(8, "hazel")}, false));
  // Had the count of 2 been applied again, 5 and 7 would have been replaced by 8.
  EXPECT_THAT(StableIdsOf(ListedItems()), ElementsAre(1, 2, 3, 6, 5, 7, 8));
}

// ---- Change notifications ----

struct ChangeCase {
  // The name becomes part of the test's name, so it must be unique within the table and use only
  // letters and digits.
  const char* name;
  Item changed;
  bool deleted;
  bool has_more;
  DeltaItem::Type kind;  // of the one delta expected, or 0 for none
  // Read for MOVE only; the other kinds leave it at 0.
  int32_t old_position;
  // For a MOVE this is the place in the finished list, counted with the entry already taken out of
  // its old position.
  int32_t position;
  std::vector<int64_t> after;
};

// Each case starts from its own new list of FiveItems and applies a single change, so the cases do
// not depend on their order.
class ScrollListChangeTest : public ScrollListTest,
                             public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ScrollListChangeTest, OneChangeMakesTheRightDelta) {
  const ChangeCase& c = GetParam();
  CreateWith(ChildrenByTitle(), FiveItems(), c.has_more);
  // Building the groups first makes the change go through their upkeep. Without this call the
  // check at the end would see groups freshly built from the changed list and prove nothing about
  // upkeep.
  list_->GetGroups();
  torvy::ds::ItemChange change = c.deleted ? Deletion(c.changed) : ChangeTo(c.changed);
  vasko_->Notify(Notification({change}));
  EXPECT_THAT(StableIdsOf(ListedItems()), ::testing::ElementsAreArray(c.after));
  std::unique_ptr<torvy::ds::ItemQueryDeltaResponse> deltas = list_->TakeDeltas();
  if (c.kind == 0) {
    EXPECT_EQ(deltas->delta_item_size(), 0);
    // A notification that leaves the list as it was must also stay silent; a callback here would
    // make the owner refresh for nothing.
    EXPECT_TRUE(changes_.empty());
    return;
  }
  ASSERT_EQ(deltas->delta_item_size(), 1);
  const DeltaItem& delta = deltas->delta_item(0);
  EXPECT_EQ(delta.type(), c.kind);
  EXPECT_EQ(delta.position(), c.position);
  if (c.kind == DeltaItem::MOVE) {
    EXPECT_EQ(delta.old_position(), c.old_position);
  }
  if (c.kind == DeltaItem::REMOVE) {
    // A REMOVE names the entry by its item id, while the other kinds carry the item itself.
    EXPECT_EQ(delta.item_id(), c.changed.id());
  } else {
    EXPECT_EQ(delta.item().title(), c.changed.title());
  }
  EXPECT_THAT(changes_, ElementsAre(std::make_pair(torvy::ds::SUCCESS, std::string())));
  // The maintained groups cover the list exactly.
  int32_t covered = 0;
  for (const ScrollListGroupSpan& group : list_->GetGroups()) {
    EXPECT_EQ(group.start, covered);
    covered += group.count;
  }
  EXPECT_EQ(covered, list_->GetCount());
}

// Positions follow from title order: "cabbage" falls between banana and cherry, at 2, and "dill"
// between damson and elder, at 3 once its old entry is out. While more results are to come, a new
// item past the last entry is held back, because entries not yet loaded may belong before it. An
// item already listed is not held back: "zebra" moves from 0 to 4 all the same, since dropping it
// would lose a known result.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScrollListChangeTest,
    ::testing::Values(
        ChangeCase{"InsertInTheMiddle", MakeListItem(9, "cabbage"), false, true, DeltaItem::INSERT, 0, 2,
                   {1, 2, 9, 3, 4, 5}},
        ChangeCase{"InsertAfterTheEndWaitsForMoreResults", MakeListItem(9, "zucchini"), false, true,
                   static_cast<DeltaItem::Type>(0), 0, 0, {1, 2, 3, 4, 5}},
        ChangeCase{"InsertAfterTheEndWithoutMoreResults", MakeListItem(9, "zucchini"), false, false,
                   DeltaItem::INSERT, 0, 5, {1, 2, 3, 4, 5, 9}},
        ChangeCase{"UpdateInPlace", MakeListItem(3, "cider"), false, false, DeltaItem::UPDATE, 0, 2,
                   {1, 2, 3, 4, 5}},
        ChangeCase{"MoveTowardsTheEnd", MakeListItem(2, "dill"), false, false, DeltaItem::MOVE, 1, 3,
                   {1, 3, 4, 2, 5}},
        ChangeCase{"MoveToTheStart", MakeListItem(4, "aardvark"), false, true, DeltaItem::MOVE, 3, 0,
                   {4, 1, 2, 3, 5}},
        ChangeCase{"MoveAfterTheEndIgnoresMoreResults", MakeListItem(1, "zebra"), false, true,
                   DeltaItem::MOVE, 0, 4, {2, 3, 4, 5, 1}},
        ChangeCase{"StopsMatching", MakeListItem(3, "cherry", "other-folder"), false, false,
                   DeltaItem::REMOVE, 0, 2, {1, 2, 4, 5}},
        ChangeCase{"Deleted", MakeListItem(5, "elder"), true, false, DeltaItem::REMOVE, 0, 4, {1, 2, 3, 4}},
        ChangeCase{"UnlistedNotMatching", MakeListItem(9, "cabbage", "other-folder"), false, false,
                   static_cast<DeltaItem::Type>(0), 0, 0, {1, 2, 3, 4, 5}},
        ChangeCase{"UnlistedDeleted", MakeListItem(9, "cabbage"), true, false,
                   static_cast<DeltaItem::Type>(0), 0, 0, {1, 2, 3, 4, 5}}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

TEST_F(ScrollListTest, InsertLandsInOrderAfterGroupsKeptAStaleItem) {
  CreateWith(ChildrenByTitle(), {MakeListItem(1, "apple"), MakeListItem(2, "avocado"),
                                 MakeListItem(3, "cherry")});
  ASSERT_EQ(list_->GetGroups().size(), 2u);  // a (apple, avocado), c (cherry)
  // Two updates in place: the c group keeps "cherry" as its item.
  vasko_->Notify(Notification({ChangeTo(MakeListItem(3, "cz")), ChangeTo(MakeListItem(2, "cp"))}));
  EXPECT_THAT(StableIdsOf(ListedItems()), ElementsAre(1, 2, 3));
  list_->TakeDeltas();
  // "cm" sorts after the stale "cherry" but before "cp": it goes to position 1.
  vasko_->Notify(Notification({ChangeTo(MakeListItem(9, "cm"))}));
  EXPECT_THAT(StableIdsOf(ListedItems()), ElementsAre(1, 9, 2, 3));
  EXPECT_EQ(list_->TakeDeltas()->delta_item(0).position(), 1);
}

TEST_F(ScrollListTest, ChangeCallbackCarriesTheNotificationStatusAndFailuresAreLogged) {
  CreateWith(ChildrenByTitle(), FiveItems());
  ListChangesResponse notification = Notification({ChangeTo(MakeListItem(3, "cider"))});
  // This status is logged as a failure and passed to the callback, yet the change in the
  // notification is still applied, as the title check at the end shows.
  notification.set_status(torvy::ds::PARTIAL_RESULTS);
  vasko_->Notify(notification);
  EXPECT_TRUE(log_->Contains("ListChanges failed with status PARTIAL_RESULTS."));
  EXPECT_THAT(changes_, ElementsAre(std::make_pair(torvy::ds::PARTIAL_RESULTS, std::string())));
  EXPECT_EQ(ListedItems()[2].title(), "cider");
}

TEST_F(ScrollListTest, ResetNotificationCallsOnlyTheResetCallback) {
  CreateWith(ChildrenByTitle(), FiveItems());
  // As an ordinary change this item would be inserted at position 2. In a reset it is ignored: the
  // list keeps its old entries, records no delta and leaves it to the owner to react.
  ListChangesResponse notification = Notification({ChangeTo(MakeListItem(9, "cabbage"))});
  notification.set_notification_kind(ListChangesResponse::RESET);
  vasko_->Notify(notification);
  EXPECT_EQ(resets_, 1);
  EXPECT_TRUE(changes_.empty());
  EXPECT_EQ(list_->GetCount(), 5);
  EXPECT_EQ(list_->TakeDeltas()->delta_item_size(), 0);
}

TEST_F(ScrollListTest, LocalIdOfTheQueryIsRemappedToTheCloudId) {
  CreateWith(ChildrenByTitle("local-7"), {MakeListItem(1, "apple", "local-7")});
  torvy::ds::ItemChange folder = ChangeTo(MakeListItem(70, "My folder", "root"));
  // The change names the folder by its old local id while the item inside carries the cloud id.
  // This pair of different ids is what tells the list that its query's id has been replaced.
  folder.set_item_id("local-7");
  folder.mutable_item()->set_id("cloud-7");
  // The second item already names the cloud id as its parent. It is admitted only if the query and
  // the matcher are switched before it is applied.
  ListChangesResponse notification = Notification({folder, ChangeTo(MakeListItem(2, "banana", "cloud-7"))});
  vasko_->Notify(notification);
  const ItemQueryRequest remapped = list_->GetQuery();
  EXPECT_EQ(remapped.parent_specs(0).id(), "cloud-7");
  // The new matcher admits the cloud id's children; the old child no longer matches
  // when its next change still names the local parent.
  EXPECT_THAT(StableIdsOf(ListedItems()), ElementsAre(1, 2));
  vasko_->Notify(Notification({ChangeTo(MakeListItem(1, "apple", "local-7"))}));
  EXPECT_THAT(StableIdsOf(ListedItems()), ElementsAre(2));
}

TEST_F(ScrollListTest, RemappingHappensBeforeAReset) {
  ItemQueryRequest query = ChildrenByTitle("local-7");
  // The query holds the local id in two places, as a parent and as its item id, and both have to
  // be rewritten.
  query.set_item_id("local-7");
  CreateWith(query, {});
  torvy::ds::ItemChange folder = ChangeTo(MakeListItem(70, "f", "root"));
  folder.set_item_id("local-7");
  folder.mutable_item()->set_id("cloud-7");
  ListChangesResponse notification = Notification({folder});
  notification.set_notification_kind(ListChangesResponse::RESET);
  vasko_->Notify(notification);
  // A reset skips the item changes but not the remapping. Otherwise the query would keep an id
  // that is no longer in use, and an owner that builds a new list from GetQuery would ask for the
  // wrong folder.
  EXPECT_EQ(list_->GetQuery().parent_specs(0).id(), "cloud-7");
  EXPECT_EQ(list_->GetQuery().item_id(), "cloud-7");
  EXPECT_EQ(resets_, 1);
}

// ---- Lax mode ----

TEST_F(ScrollListTest, LaxListOnlyUpdatesAndRemovesListedEntries) {
  ItemQueryRequest query = ChildrenByTitle();
  // Without a sort there is no way to tell where a new item belongs, so the list can only work on
  // entries it already has.
  query.clear_sort_spec();
  CreateWith(query, FiveItems());
  EXPECT_TRUE(list_->IsLax());
  EXPECT_TRUE(log_->Contains("ScrollList will operate in lax mode"));
  const std::vector<ScrollListGroupSpan> groups = list_->GetGroups();
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].kind, kGroupUngrouped);
  EXPECT_EQ(groups[0].count, 5);

  torvy::ds::ItemChange without_item;
  without_item.set_item_id("id-2");
  without_item.set_stable_id(2);
  vasko_->Notify(Notification({
      ChangeTo(MakeListItem(9, "cabbage")),                  // unlisted: never inserted
      ChangeTo(MakeListItem(1, "zebra", "other-folder")),    // listed: updated in place
      without_item,                                          // says nothing: skipped
      Deletion(MakeListItem(4, "damson")),
  }));
  const std::vector<Item> items = ListedItems();
  EXPECT_THAT(StableIdsOf(items), ElementsAre(1, 2, 3, 5));
  // The new title and the foreign parent neither move nor remove the entry: a lax list checks no
  // order and no match, and only an explicit deletion takes an entry out.
  EXPECT_EQ(items[0].title(), "zebra");
  EXPECT_EQ(items[1].title(), "banana");
  std::unique_ptr<torvy::ds::ItemQueryDeltaResponse> deltas = list_->TakeDeltas();
  ASSERT_EQ(deltas->delta_item_size(), 2);
  EXPECT_EQ(deltas->delta_item(0).type(), DeltaItem::UPDATE);
  EXPECT_EQ(deltas->delta_item(0).position(), 0);
  EXPECT_EQ(deltas->delta_item(1).type(), DeltaItem::REMOVE);
  // The update before it shifts nothing, so id 4 is still at position 3 when it is removed.
  EXPECT_EQ(deltas->delta_item(1).position(), 3);
  EXPECT_EQ(deltas->delta_item(1).item_id(), "id-4");
  ASSERT_EQ(list_->GetGroups().size(), 1u);
  EXPECT_EQ(list_->GetGroups()[0].count, 4);
}

TEST_F(ScrollListTest, RelevanceOrderRunsLax) {
  ItemQueryRequest query = ChildrenByTitle();
  query.mutable_sort_spec()->set_sort_order(torvy::ds::SortSpec::RELEVANCE);
  Create(query, 3, 4, /*query_cloud_now=*/true);
  ASSERT_EQ(vasko_->paged_queries().size(), 1u);
  vasko_->AnswerPaged(0, PageOf(FiveItems()), QuerySource::CLOUD);
  EXPECT_TRUE(list_->IsLax());
  // In title order this item would fit between banana and cherry. The list has no comparator for
  // relevance, so it must not guess a place, and the count stays at 5.
  vasko_->Notify(Notification({ChangeTo(MakeListItem(9, "cabbage"))}));
  EXPECT_EQ(list_->GetCount(), 5);
}

// ---- Threads and re-entry ----

TEST_F(ScrollListTest, CallbacksMayCallBackIntoTheList) {
  // Every callback runs with the lock released: calling the list from it must not block.
  ScrollList::Create(
      vasko_, ChildrenByTitle(), 1, 0, false,
      [this](Status, const std::string&, bool, std::shared_ptr<ScrollList> list) {
        // The list is usable as soon as its creation callback runs. It is stored here because the
        // change callback below reaches it through list_.
        EXPECT_EQ(list->GetCount(), 5);
        list_ = std::move(list);
      },
      [this](Status, const std::string&) {
        changes_.emplace_back(torvy::ds::SUCCESS, std::to_string(list_->GetCount()));
        list_->GetGroups();
      },
      [] {});
  std::shared_ptr<ScriptedQueryPage> page = vasko_->AnswerPaged(0, PageOf(FiveItems(), true));
  vasko_->Notify(Notification({Deletion(MakeListItem(1, "apple"))}));
  EXPECT_EQ(changes_.at(0).second, "4");
  int answered = 0;
  list_->GetItem(0, [&](const Item& item, Status) {
    Status status;
    list_->TryGetItem(0, &status);
    // The deletion above moved every entry up by one, so position 0 is now id 2.
    EXPECT_EQ(item.stable_id(), 2);
    ++answered;
  });
  vasko_->AnswerIds(0, PageOf({MakeListItem(2, "banana")}));
  list_->LoadMore([&](Status, const std::string&) {
    EXPECT_FALSE(list_->HasMore());
    // The page just handled was the last, so this inner call takes the error path at once, inside
    // the outer callback. Its own callback stays unused, which is why the total is 2 for answers
    // and 2 for changes: the deletion and this report.
    list_->LoadMore([](Status, const std::string&) {});  // reports "no more" through the change callback
    ++answered;
  });
  page->AnswerNextPage(PageOf({}, false));
  EXPECT_EQ(answered, 2);
  EXPECT_EQ(changes_.size(), 2u);
}

TEST_F(ScrollListTest, ReadersOnOtherThreadsSeeConsistentGroups) {
  // The comparator is built from the address of this query's sort spec, so the query is kept in a
  // local that outlives the readers.
  const ItemQueryRequest query = ChildrenByTitle();
  const ItemComparator comparator(&query.sort_spec(), true);
  CreateWith(query, FiveItems());
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  std::atomic<int> inconsistent{0};
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        int32_t covered = 0;
        for (const ScrollListGroupSpan& group : list_->GetGroups()) {
          // The groups must follow one another with no gap, overlap or empty span. A reader that
          // caught a half-applied change would break one of these.
          if (group.start != covered || group.count <= 0) ++inconsistent;
          covered += group.count;
        }
        // This is a second call, and a notification may land between the two. So the groups and
        // the items are each checked on their own, and their sizes are not compared.
        const std::vector<Item> all = list_->GetAllItems();
        for (size_t i = 1; i < all.size(); ++i) {
          // Ties are broken by id, so two different items do not compare as equal. A result of 0
          // would mean the same entry listed twice.
          if (comparator.cmp(all[i - 1], all[i]) >= 0) ++inconsistent;
        }
        list_->HasMore();
        list_->IsSearchIncomplete();
      }
    });
  }
  for (int i = 0; i < 300; ++i) {
    // The ids repeat every 40 steps while the titles do not. Id 10 is first "a0" at step 0 and
    // then "u40" at step 40, so later rounds move listed entries as well as inserting new ones.
    const int64_t id = 10 + i % 40;
    const std::string title = std::string(1, static_cast<char>('a' + (i * 7) % 26)) + std::to_string(i);
    if (i % 5 == 4) {
      vasko_->Notify(Notification({Deletion(MakeListItem(id, title))}));
    } else {
      vasko_->Notify(Notification({ChangeTo(MakeListItem(id, title))}));
    }
  }
  // The flag ends the reader loops. The count is read only after all of them have been joined, so
  // no late finding is lost.
  done = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(inconsistent.load(), 0);
}

// ---- Lifetime ----

TEST_F(ScrollListTest, DestroyedListUnregistersItsStandingQuery) {
  CreateWith(ChildrenByTitle(), FiveItems());
  // The handle is copied first, because unregistering takes the entry out of the observers.
  const int64_t handle = vasko_->observers().begin()->first;
  list_.reset();
  EXPECT_THAT(vasko_->unregistered(), ElementsAre(handle));
  EXPECT_TRUE(vasko_->observers().empty());
}

TEST_F(ScrollListTest, ListOutlivingTheClientApiIsReleasedQuietly) {
  // More results are announced on purpose. Otherwise LoadMore would report "no more items" through
  // the change callback, and the last check would fail for a reason that has nothing to do with
  // lifetime.
  CreateWith(ChildrenByTitle(), FiveItems(), /*has_more=*/true);
  // The copy lets the test deliver a notification after both the client API and the list are gone,
  // as one already under way might be.
  ScriptedVasko::ListChangesCallback observer = vasko_->observers().begin()->second;
  vasko_.reset();
  int answered = 0;
  list_->GetItem(0, [&](const Item&, Status) { ++answered; });
  list_->LoadMore([&](Status, const std::string&) { ++answered; });
  // With the client API gone, both calls return without calling back, as they do after a shutdown.
  EXPECT_EQ(answered, 0);
  list_.reset();
  observer(Notification({ChangeTo(MakeListItem(9, "cabbage"))}));  // the list is gone
  EXPECT_TRUE(changes_.empty());
}

TEST_F(ScrollListTest, TakeDeltasStartsAnEmptySuccessfulResponse) {
  CreateWith(ChildrenByTitle(), FiveItems());
  std::unique_ptr<torvy::ds::ItemQueryDeltaResponse> first = list_->TakeDeltas();
  // Until something has happened the response carries no status at all, which differs from SUCCESS
  // with no deltas.
  EXPECT_FALSE(first->has_status());
  EXPECT_EQ(first->delta_item_size(), 0);
  vasko_->Notify(Notification({Deletion(MakeListItem(1, "apple"))}));
  std::unique_ptr<torvy::ds::ItemQueryDeltaResponse> second = list_->TakeDeltas();
  EXPECT_TRUE(second->has_status());
  EXPECT_EQ(second->status(), torvy::ds::SUCCESS);
  EXPECT_EQ(second->delta_item_size(), 1);
  // The second call handed over the deltas and left a new response behind, so each delta is
  // delivered once.
  EXPECT_THAT(list_->TakeDeltas()->delta_item(), IsEmpty());
}

}  // namespace
}  // namespace vasko
