// VaskoImpl's queries over recording fakes: QueryPaged's refusals and checks, QueryAll's
// collection of pages (limits, the unfenced trim, unavailable runs, the runaway guard)
// against a stand-in page, QueryAll and QueryByIds through the real query page over
// scripted stores, and the query-page delegate storing through the engine.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "filesync/api/testing/scripted_vasko.h"
#include "filesync/api/testing/vasko_impl_fixture.h"

namespace vasko {
namespace api_testing {
namespace {

using testing::PageScript;

// Keeps the response's order, so comparing the result checks both which items came back and in
// what sequence.
std::vector<std::string> Ids(const torvy::ds::ItemQueryResponse& response) {
  std::vector<std::string> ids;
  for (const torvy::ds::Item& item : response.item()) ids.push_back(item.id());
  return ids;
}

// `count` ids "<prefix>0", "<prefix>1", ...
std::vector<std::string> Numbered(const std::string& prefix, int count) {
  std::vector<std::string> ids;
  // Numbered("b", 4) gives b0, b1, b2, b3; a count of zero gives an empty list.
  for (int i = 0; i < count; ++i) ids.push_back(prefix + std::to_string(i));
  return ids;
}

// The tests fill the script in braces: status, item ids, whether more results follow and, where a
// page has an unfenced tail, the number of items in it.
torvy::ds::ItemQueryResponse Page(const PageScript& script) { return testing::MakeResponse(script); }

// VaskoImpl whose QueryPaged hands out one stand-in page the test answers page by page,
// so that QueryAll's handling of pages is seen on its own.
class StandInPagedVasko : public VaskoImpl {
 public:
  using VaskoImpl::VaskoImpl;
  // Answers nothing by itself: it records what QueryAll asked for and keeps the callback, so a
  // test can inspect the derived query and options before any page exists. A second call would
  // overwrite the first one's callback.
  void QueryPaged(const torvy::ds::ItemQueryRequest& query, const torvy::ds::QueryOptions& options,
                  QueryPageCallback callback) override {
    paged_query = query;
    paged_options = options;
    first_page_callback = std::move(callback);
  }
  // Delivers the first page.
  void AnswerFirst(torvy::ds::ItemQueryResponse response) {
    // Needs an earlier QueryPaged call, which supplies the callback. The page is stored before the
    // callback runs and stays the same object for the whole sequence; the tests deliver later
    // pages through its AnswerNextPage.
    page = std::make_shared<ScriptedQueryPage>(std::move(response));
    first_page_callback(page);
  }

  // What QueryAll passed down, which may differ from the caller's request: a result limit, for
  // one, arrives as a page size.
  torvy::ds::ItemQueryRequest paged_query;
  torvy::ds::QueryOptions paged_options;
  QueryPageCallback first_page_callback;
  std::shared_ptr<ScriptedQueryPage> page;
};

class VaskoImplQueriesTest : public VaskoImplTest {
 protected:
  // Makes the object through the client API's factory and starts it.
  void StartReal(options::InitializeOptions options = {}) {
    // The factory returns the public interface type, so the cast is needed to reach the
    // implementation's own methods, such as the delegate call NotifyQueriedItems.
    std::shared_ptr<Vasko> made = Vasko::Create(FactoryOptions());
    impl_ = std::dynamic_pointer_cast<VaskoImpl>(made);
    // A failed ASSERT leaves just this helper, not the test that called it.
    ASSERT_NE(impl_, nullptr);
    impl_->Initialize(options, [this](Status status) { init_answers_.push_back(status); });
    // Initialize has to answer before it returns. The whole list is compared, so a test that
    // starts an object twice must clear init_answers_ in between.
    ASSERT_EQ(init_answers_, std::vector<Status>{Status::SUCCESS});
    // Drops the events of starting up, so counts taken in a test cover its own queries alone.
    log_ = EventLog();
  }
  void StartStandIn() {
    // Created as the derived type, so QueryAll's own call to QueryPaged lands in the override
    // above.
    stand_in_ = VaskoImpl::MakeShared<StandInPagedVasko>(FactoryOptions());
    stand_in_->Initialize({}, [this](Status status) { init_answers_.push_back(status); });
    ASSERT_EQ(init_answers_, std::vector<Status>{Status::SUCCESS});
  }
  // Runs QueryAll on the stand-in, collecting its answers.
  void QueryAllOnStandIn(const torvy::ds::ItemQueryRequest& query) {
    stand_in_->QueryAll(query, [this](const torvy::ds::ItemQueryResponse& response) {
      answers_.push_back(response);
      // Kept for comparing identity, never for reading through: the response need not outlive the
      // callback. The copy in answers_ is the one to inspect.
      answer_addresses_.push_back(&response);
    });
  }
  // Runs QueryPaged on impl_ and returns the delivered page. The callback writes to locals of this
  // function, so it must run before QueryPaged returns.
  std::shared_ptr<QueryPage> Paged(const torvy::ds::ItemQueryRequest& query,
                                   const torvy::ds::QueryOptions& options = {}) {
    std::shared_ptr<QueryPage> delivered;
    int calls = 0;
    impl_->QueryPaged(query, options, [&](std::shared_ptr<QueryPage> page) {
      delivered = std::move(page);
      ++calls;
    });
    // EXPECT rather than ASSERT, because gtest's fatal assertions cannot be used in a function
    // that returns a value. Zero answers and repeated answers both fail here.
    EXPECT_EQ(calls, 1);
    return delivered;
  }

  std::shared_ptr<VaskoImpl> impl_;
  std::shared_ptr<StandInPagedVasko> stand_in_;
  // Filled in step with answer_addresses_: entry i of both lists comes from the same callback.
  std::vector<torvy::ds::ItemQueryResponse> answers_;
  std::vector<const torvy::ds::ItemQueryResponse*> answer_addresses_;
};

TEST_F(VaskoImplQueriesTest, RefusedQueriesAnswerAFailedPageWithTheirTextAndAskNoStore) {
  struct Case {
    const char* name;
    // Fills a fresh request for its case, so no field leaks from one case into the next.
    std::function<void(torvy::ds::ItemQueryRequest*)> make;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"item id and stable id",
       [](torvy::ds::ItemQueryRequest* q) {
         q->set_item_id("a");
         // The stable id must be nonzero for this to count as mixed use; the next test sets it to
         // 0 and is accepted.
         q->set_stable_id(5);
       },
       "Mixed use of both stable ID and item ID is not supported for Query."},
      {"team torvy ids both ways",
       [](torvy::ds::ItemQueryRequest* q) {
         q->add_team_torvy_ids("t");
         q->add_team_torvy_stable_ids(7);
       },
       "Mixed use of both stable ID and item ID is not supported for team torvy query"},
      {"base query excludes the query",
       [](torvy::ds::ItemQueryRequest* q) { q->add_mime_type_specs()->set_mime_type("text/plain"); },
       "Combined queries give empty results."},
  };
  options::InitializeOptions options;
  // The base query is fixed at initialization and combined with each query. It admits image/png,
  // so the case asking for text/plain can match nothing and is refused up front.
  options.mutable_base_query()->add_mime_type_specs()->set_mime_type("image/png");
  StartReal(options);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    torvy::ds::ItemQueryRequest query;
    c.make(&query);
    std::shared_ptr<QueryPage> page = Paged(query);
    ASSERT_NE(page, nullptr);
    // A refusal still delivers a real page with a response, so callers read the error from the
    // status rather than from a null page.
    ASSERT_NE(page->QueryResponse(), nullptr);
    EXPECT_EQ(page->QueryResponse()->status(), Status::INVALID_ARGUMENT);
    EXPECT_EQ(page->QueryResponse()->status_message(), c.message);
    // With no further results announced, a caller that loops while more follow ends here.
    EXPECT_FALSE(page->QueryResponse()->has_more());
    EXPECT_EQ(page->QueryResponse()->item_size(), 0);
    // Asking again answers the same page again.
    std::shared_ptr<QueryPage> again;
    page->GetNextQueryPage([&](std::shared_ptr<QueryPage> next) { again = std::move(next); });
    ASSERT_EQ(again, page);
    EXPECT_EQ(again->QueryResponse()->status_message(), c.message);
  }
  // Checked once after the loop, which covers all three cases: an event from any of them would
  // still be in the log.
  EXPECT_FALSE(log_.Has("store.Query"));
  EXPECT_FALSE(log_.Has("cloud.Query"));
}

TEST_F(VaskoImplQueriesTest, AnItemIdWithoutAStableIdIsAccepted) {
  StartReal();
  store_->pages.Add({PageScript{Status::SUCCESS, {"a"}, false}});
  torvy::ds::ItemQueryRequest query;
  query.set_item_id("a");
  // Setting the field explicitly to 0 is the point: the check goes by the value, not by the
  // field's presence, so 0 counts as no stable id.
  query.set_stable_id(0);
  std::shared_ptr<QueryPage> page = Paged(query);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->QueryResponse()->status(), Status::SUCCESS);
  EXPECT_EQ(Ids(*page->QueryResponse()), std::vector<std::string>{"a"});
  EXPECT_EQ(log_.Count("store.Query"), 1u);
}

TEST_F(VaskoImplQueriesTest, MixedParentOrAncestorIdsAreLoggedAndTheQueryRuns) {
  StartReal();
  const std::string parents =
      "Found mixed use of both stable ID and item ID for query by parents. Please fix as Vasko "
      "will stop supporting this use case soon.";
  const std::string ancestors =
      "Found mixed use of both stable ID and item ID for query by ancestors. Please fix as "
      "Vasko will stop supporting this use case soon.";
  store_->pages.Add({PageScript{Status::SUCCESS, {"a"}, false}});
  torvy::ds::ItemQueryRequest query;
  query.add_parent_specs()->set_id("p");
  // Here the mix is spread over two specs, the first naming its parent by id and the second by
  // stable id 9, so the check has to look across the whole list.
  torvy::ds::ParentSpec* by_stable_id = query.add_parent_specs();
  by_stable_id->set_id("");
  by_stable_id->set_stable_id(9);
  ASSERT_NE(Paged(query), nullptr);
  // The whole message list is compared, so the warning must appear exactly once and with nothing
  // beside it.
  EXPECT_EQ(sink_->Messages(), std::vector<std::string>{parents});
  EXPECT_EQ(log_.Count("store.Query"), 1u);

  store_->pages.Add({PageScript{Status::SUCCESS, {"a"}, false}});
  torvy::ds::ItemQueryRequest by_ancestors;
  // For ancestors the mix sits within a single spec, which carries both kinds of id.
  torvy::ds::AncestorSpec* both = by_ancestors.add_ancestor_specs();
  both->set_id("p");
  both->set_stable_id(9);
  ASSERT_NE(Paged(by_ancestors), nullptr);
  // The sink is not cleared between the two queries, so the parents' message is still first.
  EXPECT_EQ(sink_->Messages(), (std::vector<std::string>{parents, ancestors}));
  EXPECT_EQ(log_.Count("store.Query"), 2u);
}

TEST_F(VaskoImplQueriesTest, QueriesBeforeInitializeAreRefusedWithoutTouchingTheStores) {
  // Made without Initialize. Both requests below are empty, so the refusal comes from the object's
  // state and not from their contents.
  impl_ = VaskoImpl::MakeShared<VaskoImpl>(FactoryOptions());
  torvy::ds::ItemQueryResponse all;
  impl_->QueryAll(torvy::ds::ItemQueryRequest(),
                  [&](const torvy::ds::ItemQueryResponse& response) { all = response; });
  EXPECT_EQ(all.status(), Status::GENERIC_ERROR);
  std::unique_ptr<torvy::ds::ItemQueryResponse> by_ids;
  impl_->QueryByIds(torvy::ds::FindByIdsRequest(),
                    [&](std::unique_ptr<torvy::ds::ItemQueryResponse> r) { by_ids = std::move(r); });
  // The answer is owned by the caller and must exist even on refusal; a null here would mean the
  // callback got no response or never ran.
  ASSERT_NE(by_ids, nullptr);
  EXPECT_EQ(by_ids->status(), Status::GENERIC_ERROR);
  EXPECT_FALSE(log_.Has("store.Query"));
  EXPECT_FALSE(log_.Has("store.QueryByIds"));
}

TEST_F(VaskoImplQueriesTest, QueryAllWithALimitOfTenOverTwentyFiveItems) {
  StartStandIn();
  torvy::ds::ItemQueryRequest query;
  query.set_max_results(10);
  QueryAllOnStandIn(query);
  // The limit is taken off the paged query and used as the page size instead; QueryAll counts the
  // items itself.
  EXPECT_FALSE(stand_in_->paged_query.has_max_results());
  EXPECT_EQ(stand_in_->paged_options.page_size(), 10);
  stand_in_->AnswerFirst(Page({Status::SUCCESS, Numbered("a", 6), true}));
  // Six items are fewer than ten and more follow, so QueryAll must ask for another page instead of
  // answering.
  ASSERT_TRUE(answers_.empty());
  stand_in_->page->AnswerNextPage(Page({Status::SUCCESS, Numbered("b", 6), true}));
  // 12 items seen, more than the 10 asked for: no further page is asked.
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(stand_in_->page->waiting_next_pages(), 0u);
  // The answer is cut to the limit in page order: a0 to a5 are six items, b0 to b3 the other four,
  // and b4 and b5 are dropped.
  std::vector<std::string> expected = Numbered("a", 6);
  for (const std::string& id : Numbered("b", 4)) expected.push_back(id);
  EXPECT_EQ(Ids(answers_[0]), expected);
}

TEST_F(VaskoImplQueriesTest, QueryAllWithoutALimitTakesEveryPageAndTheLastStatus) {
  StartStandIn();
  QueryAllOnStandIn(torvy::ds::ItemQueryRequest());
  // The largest signed 32-bit value, so without a limit the page size sets no practical bound.
  EXPECT_EQ(stand_in_->paged_options.page_size(), 2147483647);
  // Presence is checked apart from the value, since an unset field would also read as false.
  EXPECT_TRUE(stand_in_->paged_options.has_field_2());
  EXPECT_FALSE(stand_in_->paged_options.field_2());
  stand_in_->AnswerFirst(Page({Status::SUCCESS, Numbered("a", 10), true}));
  torvy::ds::ItemQueryResponse middle = Page({Status::SUCCESS, Numbered("b", 10), true});
  // Set on the middle page alone. The final answer must still carry it, although status and
  // message come from the last page.
  middle.set_field_6(true);
  stand_in_->page->AnswerNextPage(middle);
  torvy::ds::ItemQueryResponse last = Page({Status::PARTIAL_RESULTS, Numbered("c", 5), false});
  last.set_status_message("last page's message");
  stand_in_->page->AnswerNextPage(last);
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].item_size(), 25);
  EXPECT_EQ(answers_[0].item(0).id(), "a0");
  // 10 + 10 + 5 items make 25, so index 24 is the fifth item of the last page.
  EXPECT_EQ(answers_[0].item(24).id(), "c4");
  EXPECT_EQ(answers_[0].status(), Status::PARTIAL_RESULTS);
  EXPECT_EQ(answers_[0].status_message(), "last page's message");
  EXPECT_TRUE(answers_[0].field_6());
}

TEST_F(VaskoImplQueriesTest, ASortedQueryAllDropsTheUnfencedTailOfAPartialPage) {
  StartStandIn();
  torvy::ds::ItemQueryRequest query;
  query.mutable_sort_spec()->set_sort_order(torvy::ds::SortSpec::TITLE);
  QueryAllOnStandIn(query);
  // The 3 marks the last three of five items as unfenced. In a sorted result they are cut before
  // the next page is appended, leaving l0 and l1, then c0 and c1.
  stand_in_->AnswerFirst(Page({Status::PARTIAL_RESULTS, {"l0", "l1", "u0", "u1", "u2"}, true, 3}));
  stand_in_->page->AnswerNextPage(Page({Status::SUCCESS, {"c0", "c1"}, false}));
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(Ids(answers_[0]), (std::vector<std::string>{"l0", "l1", "c0", "c1"}));
}

TEST_F(VaskoImplQueriesTest, QueryAllStopsAtTheSecondUnavailablePageInARow) {
  for (Status unavailable : {Status::UNAVAILABLE_WHILE_OFFLINE, Status::TEMPORARILY_UNAVAILABLE,
                             Status::DOWNLOAD_PAUSED}) {
    SCOPED_TRACE(vasko::Status_Name(unavailable));
    answers_.clear();
    // StartStandIn expects exactly one initialization answer, so the previous round's must go
    // first. It also replaces stand_in_, so each status starts with a fresh count.
    init_answers_.clear();
    StartStandIn();
    QueryAllOnStandIn(torvy::ds::ItemQueryRequest());
    stand_in_->AnswerFirst(Page({unavailable, {"a"}, true}));
    // One unavailable page is not enough; a success between them starts the count again.
    stand_in_->page->AnswerNextPage(Page({Status::SUCCESS, {"b"}, true}));
    // The run of unavailable pages now goes 1, 0, 1: this one is the first of a new run, so
    // QueryAll still asks on.
    stand_in_->page->AnswerNextPage(Page({unavailable, {"c"}, true}));
    ASSERT_TRUE(answers_.empty());
    // Second in a row, so QueryAll answers although the page says more results follow.
    stand_in_->page->AnswerNextPage(Page({unavailable, {"d"}, true}));
    ASSERT_EQ(answers_.size(), 1u);
    EXPECT_EQ(answers_[0].status(), unavailable);
    // Items that came with unavailable pages are kept, including those of the page that ended the
    // query.
    EXPECT_EQ(Ids(answers_[0]), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(stand_in_->page->waiting_next_pages(), 0u);
  }
}

TEST_F(VaskoImplQueriesTest, QueryAllOverOnePageAnswersThatPagesOwnResponse) {
  StartStandIn();
  QueryAllOnStandIn(torvy::ds::ItemQueryRequest());
  stand_in_->AnswerFirst(Page({Status::SUCCESS, {"a", "b"}, false}));
  ASSERT_EQ(answers_.size(), 1u);
  // The same address shows that a lone page's response is handed on as it is, not merged into a
  // new one.
  EXPECT_EQ(answer_addresses_[0], stand_in_->page->QueryResponse());
}

// A long sequence is reported every kMaxQueryAllPages pages and read on until the source
// says no more results follow; the answer then holds every page's items.
TEST_F(VaskoImplQueriesTest, AVeryLongSequenceIsReportedAndReadToItsEnd) {
  StartStandIn();
  QueryAllOnStandIn(torvy::ds::ItemQueryRequest());
  stand_in_->AnswerFirst(Page({Status::SUCCESS, {"p"}, true}));
  // Five pages past the reporting interval, so the sequence must go on after the report to reach
  // its end.
  const int64_t total = VaskoImpl::kMaxQueryAllPages + 5;
  int64_t pages = 1;
  // Stops early if QueryAll answers or no longer waits for a page, so a regression fails below
  // instead of looping. The bound of total - 1 leaves one page to be delivered as the last.
  while (answers_.empty() && stand_in_->page->waiting_next_pages() == 1 && pages < total - 1) {
    stand_in_->page->AnswerNextPage(Page({Status::SUCCESS, {"p"}, true}));
    ++pages;
  }
  ASSERT_TRUE(answers_.empty()) << "ended after " << pages << " pages";
  EXPECT_TRUE(sink_->Contains("Potential infinite loop handling query pages for Vasko::QueryAll."));
  ASSERT_EQ(stand_in_->page->waiting_next_pages(), 1u);
  stand_in_->page->AnswerNextPage(Page({Status::SUCCESS, {"last"}, false}));
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].status(), Status::SUCCESS);
  // Every page holds one item, so the item count equals the page count: total - 1 pages with "p"
  // and a final one with "last".
  EXPECT_EQ(answers_[0].item_size(), total);
  EXPECT_EQ(answers_[0].item(static_cast<int>(total - 1)).id(), "last");
}

TEST_F(VaskoImplQueriesTest, QueryAllThroughTheQueryPageTakesLocalThenStoredCloudItems) {
  StartReal();
  // The local source ends with PARTIAL_RESULTS and nothing more to give, which is what sends the
  // query on to the cloud pages.
  store_->pages.Add({PageScript{Status::SUCCESS, {"l0"}, true},
                     PageScript{Status::PARTIAL_RESULTS, {"l1"}, false}});
  cloud_->pages.Add({PageScript{Status::SUCCESS, {"c0"}, true}, PageScript{Status::SUCCESS, {"c1"}, false}});
  engine_->answer = Status::SUCCESS;
  torvy::ds::ItemQueryRequest query;
  query.add_parent_specs()->set_id("folder");
  std::vector<torvy::ds::ItemQueryResponse> answers;
  impl_->QueryAll(query, [&](const torvy::ds::ItemQueryResponse& r) { answers.push_back(r); });
  ASSERT_EQ(answers.size(), 1u);
  // The local partial status does not survive: the status comes from the last page, here a cloud
  // page.
  EXPECT_EQ(answers[0].status(), Status::SUCCESS);
  EXPECT_EQ(Ids(answers[0]), (std::vector<std::string>{"l0", "l1", "c0", "c1"}));
  // Both cloud pages went to the engine to be stored, the last one flagged last.
  EXPECT_EQ(log_.Count("engine.MergeQueryResults"), 2u);
  // These fields hold the values of the latest merge, so they describe the second cloud page.
  EXPECT_TRUE(engine_->merged_companion.flag);
  EXPECT_EQ(engine_->merged_companion.value, 0);
  // Items fetched through a query page are stored together with their query; QueryByIds, in
  // contrast, merges with a null one.
  EXPECT_FALSE(engine_->merged_query_was_null);
  ASSERT_EQ(store_->pages.page_sizes.size(), 1u);
  EXPECT_EQ(store_->pages.page_sizes[0], 2147483647);
}

TEST_F(VaskoImplQueriesTest, TheDelegateStoresThroughTheEngineAndIsSilentAfterShutdown) {
  StartReal();
  engine_->answer = Status::PARTIAL_RESULTS;
  OwnedItemList items;
  items.push_back(std::make_unique<torvy::ds::Item>());
  items.back()->set_id("x");
  std::vector<std::pair<Status, std::vector<std::string>>> calls;
  // Copies the ids out, because the stored items belong to this call and are gone when it returns.
  // The lambda is passed by copy, so it can serve both notifications.
  auto record = [&](Status status, OwnedItemList stored) {
    std::vector<std::string> ids;
    for (const auto& item : stored) ids.push_back(item->id());
    calls.emplace_back(status, ids);
  };
  // The false and the 17 must reach the engine unchanged as the companion's flag and value.
  impl_->NotifyQueriedItems(std::make_unique<torvy::ds::ItemQueryRequest>(), false, 17,
                            std::move(items), record);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, Status::PARTIAL_RESULTS);
  EXPECT_EQ(calls[0].second, std::vector<std::string>{"x"});
  EXPECT_FALSE(engine_->merged_companion.flag);
  EXPECT_EQ(engine_->merged_companion.value, 17);

  impl_->Shutdown();
  // Clears the merge logged by the first notification; otherwise the check for no merge after
  // shutdown would fail on it.
  log_ = EventLog();
  impl_->NotifyQueriedItems(nullptr, true, 0, OwnedItemList(), record);
  // Still one call: after Shutdown the callback is dropped, not answered with an error.
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_FALSE(log_.Has("engine.MergeQueryResults"));
}

// QueryByIds: the local answer first, topped up from the cloud.
class VaskoImplQueryByIdsTest : public VaskoImplQueriesTest {
 protected:
  // gtest runs this before each test body and skips the body if a fatal assertion in StartReal
  // fails, so these tests can use impl_ without a check.
  void SetUp() override { StartReal(); }

  // Like Paged, it relies on the callback running before QueryByIds returns, and it expects
  // exactly one answer.
  std::unique_ptr<torvy::ds::ItemQueryResponse> Run(const torvy::ds::FindByIdsRequest& request) {
    std::unique_ptr<torvy::ds::ItemQueryResponse> answer;
    int calls = 0;
    impl_->QueryByIds(request, [&](std::unique_ptr<torvy::ds::ItemQueryResponse> r) {
      answer = std::move(r);
      ++calls;
    });
    EXPECT_EQ(calls, 1);
    return answer;
  }
  // Builds answers whose two ids match: Local(status, {2}) holds one item with id "id-2" and
  // stable id 2. It scripts the cloud's answers as well as the local store's.
  static torvy::ds::ItemQueryResponse Local(Status status, std::vector<int64_t> stable_ids) {
    torvy::ds::ItemQueryResponse response;
    response.set_status(status);
    for (int64_t id : stable_ids) {
      torvy::ds::Item* item = response.add_item();
      item->set_id("id-" + std::to_string(id));
      item->set_stable_id(id);
    }
    return response;
  }
};

TEST_F(VaskoImplQueryByIdsTest, LocalAnswersThatNeedNoCloudGoBackUnchanged) {
  struct Case {
    const char* name;
    Status local;
    bool local_only;
    Status expected;
    bool logs_error;
  };
  const std::vector<Case> cases = {
      {"complete", Status::SUCCESS, false, Status::SUCCESS, false},
      {"error", Status::GENERIC_ERROR, false, Status::GENERIC_ERROR, true},
      {"partial, local answer only", Status::PARTIAL_RESULTS, true, Status::SUCCESS, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink_->Clear();
    // Two ids are requested below and one item is returned. In the first case SUCCESS is taken at
    // its word: the missing item does not trigger a fetch.
    store_->by_ids_answers = {Local(c.local, {1})};
    torvy::ds::FindByIdsRequest request;
    request.add_stable_id(1);
    request.add_stable_id(2);
    if (c.local_only) request.set_field_5(true);
    std::unique_ptr<torvy::ds::ItemQueryResponse> answer = Run(request);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->status(), c.expected);
    EXPECT_EQ(Ids(*answer), std::vector<std::string>{"id-1"});
    // Compared with the expected flag, so the two cases without an error must also leave the
    // message out.
    EXPECT_EQ(sink_->Contains("Error querying local store for [<DebugString unimplemented>]:"
                              "<DebugString unimplemented>"),
              c.logs_error);
  }
  EXPECT_FALSE(log_.Has("store.GetItemIds 1"));
  EXPECT_FALSE(log_.Has("cloud.QueryByIds"));
}

TEST_F(VaskoImplQueryByIdsTest, MissingItemsAreFetchedFromTheCloudAndStored) {
  store_->by_ids_answers = {Local(Status::PARTIAL_RESULTS, {1})};
  // The cloud is asked by item id, so the missing stable id 2 is first mapped to "cloud-2" through
  // the store.
  store_->item_ids = {{2, "cloud-2"}};
  // Item 3 was not requested. It still ends up in the answer, since whatever the cloud returns is
  // appended.
  cloud_->by_ids_answer = Local(Status::SUCCESS, {2, 3});
  torvy::ds::FindByIdsRequest request;
  request.add_requested_fields(torvy::ds::ItemField(1));
  request.add_stable_id(1);
  request.add_stable_id(2);
  request.add_id("id-1");     // answered locally: not asked again
  request.add_id("cloud-2");  // already added from the stable id
  request.add_id("other");
  std::unique_ptr<torvy::ds::ItemQueryResponse> answer = Run(request);
  ASSERT_EQ(store_->looked_up.size(), 1u);
  // Stable id 1 was answered locally, so just the missing one is looked up.
  EXPECT_EQ(store_->looked_up[0], StableIdList{2});
  ASSERT_EQ(cloud_->by_ids_requests.size(), 1u);
  const torvy::ds::FindByIdsRequest& sent = cloud_->by_ids_requests[0];
  // Five requested ids shrink to two: 1 and "id-1" are the local item, and 2 and "cloud-2" are one
  // and the same.
  EXPECT_EQ(std::vector<std::string>(sent.id().begin(), sent.id().end()),
            (std::vector<std::string>{"cloud-2", "other"}));
  EXPECT_EQ(sent.requested_fields_size(), 1);
  EXPECT_TRUE(sent.has_request_descriptor());
  EXPECT_TRUE(log_.Has("engine.MergeQueryResults"));
  EXPECT_TRUE(engine_->merged_query_was_null);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->status(), Status::SUCCESS);
  // Local items come first, followed by the cloud's in the order it returned them.
  EXPECT_EQ(Ids(*answer), (std::vector<std::string>{"id-1", "id-2", "id-3"}));
}

TEST_F(VaskoImplQueryByIdsTest, OnlyLocalIdsMissingMakeNoCloudRequest) {
  store_->by_ids_answers = {Local(Status::PARTIAL_RESULTS, {1})};
  // The lookup succeeds but yields an id that exists only locally. The cloud cannot know it, so it
  // is logged and left out, and no ids remain to ask for.
  store_->item_ids = {{2, "local-2"}};
  torvy::ds::FindByIdsRequest request;
  request.add_stable_id(1);
  request.add_stable_id(2);
  request.add_id("id-1");
  std::unique_ptr<torvy::ds::ItemQueryResponse> answer = Run(request);
  EXPECT_FALSE(log_.Has("cloud.QueryByIds"));
  ASSERT_NE(answer, nullptr);
  // An item that cannot be found anywhere is not an error: the partial local answer is reported as
  // SUCCESS, without a message.
  EXPECT_EQ(answer->status(), Status::SUCCESS);
  EXPECT_FALSE(answer->has_status_message());
  EXPECT_EQ(Ids(*answer), std::vector<std::string>{"id-1"});
  EXPECT_TRUE(sink_->Contains("Ignoring item local-2 that's missing from localstore"));
}

TEST_F(VaskoImplQueryByIdsTest, FailuresKeepTheLocalItemsWithTheFailingStatus) {
  // Set once for the three runs below; each fails one step later than the one before: id lookup,
  // cloud request, storing.
  store_->by_ids_answers = {Local(Status::PARTIAL_RESULTS, {1})};
  torvy::ds::FindByIdsRequest request;
  request.add_stable_id(1);
  request.add_stable_id(2);

  store_->answer = Status::GENERIC_ERROR;  // the id lookup fails
  std::unique_ptr<torvy::ds::ItemQueryResponse> answer = Run(request);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->status(), Status::GENERIC_ERROR);
  EXPECT_EQ(answer->status_message(), "Failed to map local -> cloud IDs.");
  EXPECT_EQ(Ids(*answer), std::vector<std::string>{"id-1"});

  store_->answer = Status::SUCCESS;
  // The lookup has to succeed now, or the run would stop at the mapping again and never reach the
  // cloud's failure.
  store_->item_ids = {{2, "cloud-2"}};
  cloud_->by_ids_answer = Local(Status::TEMPORARILY_UNAVAILABLE, {});
  cloud_->by_ids_answer.set_status_message("cloud says no");
  answer = Run(request);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->status(), Status::TEMPORARILY_UNAVAILABLE);
  // The cloud's own status and message are passed on, unlike the failed lookup, which gets a fixed
  // text.
  EXPECT_EQ(answer->status_message(), "cloud says no");
  EXPECT_EQ(Ids(*answer), std::vector<std::string>{"id-1"});
  EXPECT_TRUE(sink_->Contains("Failed to get items from the cloud: <DebugString unimplemented>"));
  // Must stay ahead of the third run, which does merge; the log is not reset between runs.
  EXPECT_FALSE(log_.Has("engine.MergeQueryResults"));

  // Storing fails: logged, the items that came back still appended.
  cloud_->by_ids_answer = Local(Status::SUCCESS, {2});
  engine_->answer = Status::GENERIC_ERROR;
  answer = Run(request);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(Ids(*answer), (std::vector<std::string>{"id-1", "id-2"}));
  EXPECT_TRUE(sink_->Contains("Error saving items GENERIC_ERROR"));
}

}  // namespace
}  // namespace api_testing
}  // namespace vasko
