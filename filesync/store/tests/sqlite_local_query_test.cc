/*
 * Runs local queries against a real database and checks what each page holds, which status it
 * carries and where the walk of pages ends. A query answers through a callback with a page object,
 * and asking for the next page refills that same object until its response says there is no more.
 * Most tests persist items through the fixture, then collect the whole walk and compare it. The
 * fixture marks the corpus as fully local, and tests about stored queries switch that off before
 * they query. The last test compares random queries with a filter and sort done in memory.
 */
#include "filesync/store/client/common/sqlite_local_query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "filesync/base/client/common/collator.h"
#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/store/client/common/sqlite_query_page.h"
#include "filesync/store/client/common/sqlite_select_statement_builder.h"
#include "filesync/store/tests/item_store_fixture.h"

namespace vasko {
namespace {

using testing::ItemStoreFixture;
using testing::RawDb;
using torvy::ds::Item;
using torvy::ds::ItemQueryRequest;
using torvy::ds::ItemQueryResponse;

class SqliteLocalQueryTest : public ItemStoreFixture {
 protected:
  // The cache type is set on the store, so the store has to be opened first. With FULL a walk ends
  // in SUCCESS; under FENCE_ONLY the same query depends on what was stored for it and can end in
  // PARTIAL_RESULTS.
  void SetUp() override {
    OpenStore();
    // The whole corpus is local unless a test says otherwise.
    store_->SetCacheType(CachedCorpusType::FULL, [](Status) {});
  }

  // Runs the query and returns every page's response until one says there is no more.
  std::vector<ItemQueryResponse> AllPages(int32_t page_size, ItemQueryRequest request,
                                          int max_pages = 1000) {
    // Query takes a pointer to the request, so the by-value parameter gives the walk a copy of its
    // own, alive until the last page is read.
    std::vector<ItemQueryResponse> pages;
    std::shared_ptr<InternalQueryPage> page;
    SqliteLocalQuery(context_).Query(
        page_size, &request, [&](std::shared_ptr<InternalQueryPage> first) { page = first; });
    EXPECT_NE(page, nullptr);
    // The cap ends a walk that would report more forever, and a cap of 1 looks at the first page
    // alone. If no page arrived, the expectation above has failed and the result is empty.
    while (page != nullptr && static_cast<int>(pages.size()) < max_pages) {
      // Releasing takes the response out of the page, so has_more is read from the released object
      // and not from the page.
      std::unique_ptr<ItemQueryResponse> response = page->ReleaseResponsePtr();
      pages.push_back(*response);
      if (!response->has_more()) break;
      page->GetNextInternalQueryPage([](std::shared_ptr<InternalQueryPage>) {});
    }
    return pages;
  }

  // Ids are joined in page order, so a row skipped or repeated at a page boundary shows up when
  // the list is compared.
  static std::vector<std::string> Ids(const std::vector<ItemQueryResponse>& pages) {
    std::vector<std::string> ids;
    for (const ItemQueryResponse& page : pages) {
      for (const Item& item : page.item()) ids.push_back(item.id());
    }
    return ids;
  }

  // Without a sort specification the children come back ordered by id.
  ItemQueryRequest ChildrenOfRoot() {
    ItemQueryRequest request;
    request.add_parent_specs()->set_id(kRootId);
    return request;
  }

  // All rows go in within one transaction. Titles restart at t0 on each call while stable ids
  // start at first_stable_id, so a second call needs a different start or it would overwrite the
  // earlier items.
  void PersistChildren(int count, int64_t first_stable_id = 1000) {
    const int64_t id = Begin();
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(Persist(MakeItem(first_stable_id + i, "t" + std::to_string(i), {root_stable_id_})),
                Status::SUCCESS);
    }
    Commit(id);
  }
};

// 120 rows split into 50, 50 and 20, and just the short page says there is no more.
TEST_F(SqliteLocalQueryTest, PagesOfFiftyOverOneHundredTwenty) {
  PersistChildren(120);
  std::vector<ItemQueryResponse> pages = AllPages(50, ChildrenOfRoot());
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].item_size(), 50);
  EXPECT_EQ(pages[1].item_size(), 50);
  EXPECT_EQ(pages[2].item_size(), 20);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pages[i].status(), Status::SUCCESS);
  EXPECT_TRUE(pages[0].has_more());
  EXPECT_TRUE(pages[1].has_more());
  EXPECT_FALSE(pages[2].has_more());
}

// With 100 rows the second page is full and still reports more, so the end is told by a third page
// that is empty but successful. Callers must accept an empty last page.
TEST_F(SqliteLocalQueryTest, ExactMultipleEndsWithAnEmptyPageAndFinishedPagesStayFinished) {
  PersistChildren(100);
  std::vector<ItemQueryResponse> pages = AllPages(50, ChildrenOfRoot());
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[2].item_size(), 0);
  EXPECT_EQ(pages[2].status(), Status::SUCCESS);
  EXPECT_FALSE(pages[2].has_more());
}

// The refusal is itself a page, with an error status and has_more unset, so a caller's paging loop
// ends after it.
TEST_F(SqliteLocalQueryTest, PageSizeOfZeroOrLessIsRefused) {
  PersistChildren(3);
  for (int32_t size : {0, -1}) {
    std::vector<ItemQueryResponse> pages = AllPages(size, ChildrenOfRoot());
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].status(), Status::INVALID_ARGUMENT);
    EXPECT_FALSE(pages[0].has_more());
  }
}

TEST_F(SqliteLocalQueryTest, DroppedRowsDoNotEndTheWalkEarly) {
  PersistChildren(10);
  // Rows 1000..1004 become tombstones or unreadable: a full page of raw rows must not look
  // like the last one, and nothing may repeat.
  RawDb raw(dir_.File("db"));
  // The row stays in the table and still matches the parent, but its bytes no longer parse as an
  // item, so it is dropped after it has been read.
  raw.Exec("UPDATE items SET proto = x'ff' WHERE stable_id IN (1000, 1001)");
  {
    // Persisting under the same stable id replaces the live item 1002 with a tombstone.
    Item tombstone = MakeItem(1002, "t2", {root_stable_id_});
    tombstone.set_is_tombstone(true);
    ASSERT_EQ(Persist(tombstone), Status::SUCCESS);
  }
  // At three rows a page, 1000 to 1002 are exactly one raw page of which nothing survives. The
  // walk has to go past it and deliver the seven items from 1003 to 1009, each once.
  std::vector<ItemQueryResponse> pages = AllPages(3, ChildrenOfRoot());
  std::vector<std::string> ids = Ids(pages);
  EXPECT_EQ(ids, (std::vector<std::string>{"cloud-1003", "cloud-1004", "cloud-1005", "cloud-1006",
                                           "cloud-1007", "cloud-1008", "cloud-1009"}));
}

// An incomplete stored query vouches for its first limit_size results, and items beyond that are
// counted as unfenced. With 30 stored and 45 matching, the single page is partial with 45 - 30 =
// 15. With 70 stored and 90 matching, the first 50 lie within the limit and succeed, and the
// second page reaches 90 and reports 90 - 70 = 20.
TEST_F(SqliteLocalQueryTest, LimitFromStoredQueries) {
  struct Case {
    int32_t limit_size;  // stored incomplete size
    int32_t page_size;
    int matching;
    // One entry for each expected page, so its length is also the expected number of pages. The
    // two vectors below run parallel to it.
    std::vector<int> page_items;
    std::vector<Status> statuses;
    std::vector<int32_t> unfenced;  // -1: unset
  } cases[] = {
      {30, 50, 45, {45}, {Status::PARTIAL_RESULTS}, {15}},
      {70, 50, 90, {50, 40}, {Status::SUCCESS, Status::PARTIAL_RESULTS}, {-1, 20}},
      {0, 50, 3, {3}, {Status::PARTIAL_RESULTS}, {3}},
  };
  // Runs on through the cases, because they share one database and a repeated stable id would
  // replace an earlier item. The first case uses 1000 for its folder and 1001 to 1045 for the
  // children, so the next folder is 1046.
  int64_t next = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit_size);
    // A folder of its own for each case, not subscribed, so the stored query decides.
    Item folder = MakeItem(next++, "folder", {root_stable_id_}, kFolderMimeType);
    ASSERT_EQ(Persist(folder), Status::SUCCESS);
    for (int i = 0; i < c.matching; ++i) {
      ASSERT_EQ(Persist(MakeItem(next++, "x", {folder.stable_id()})), Status::SUCCESS);
    }
    // Replaces the FULL set in SetUp, under which the stored limit would not count.
    store_->SetCacheType(CachedCorpusType::FENCE_ONLY, [](Status) {});
    ItemQueryRequest request;
    request.add_parent_specs()->set_id(folder.id());
    ASSERT_EQ(SqliteLocalQuery(context_).StoreQuery(request, false, c.limit_size), Status::SUCCESS);
    std::vector<ItemQueryResponse> pages = AllPages(c.page_size, request);
    ASSERT_EQ(pages.size(), c.page_items.size());
    for (size_t i = 0; i < pages.size(); ++i) {
      EXPECT_EQ(pages[i].item_size(), c.page_items[i]);
      EXPECT_EQ(pages[i].status(), c.statuses[i]);
      // A negative entry asks for the field to be absent, which is not the same as a count of 0.
      if (c.unfenced[i] < 0) {
        EXPECT_FALSE(pages[i].has_unfenced_count());
      } else {
        EXPECT_EQ(pages[i].unfenced_count(), c.unfenced[i]);
      }
    }
  }
}

// Completeness belongs to what is being asked for, not to the order it was asked in: a query
// stored as complete when sorted by date also vouches for the same folder sorted by title.
TEST_F(SqliteLocalQueryTest, StoredCompleteQueryMeansNoLimitForEverySortOrder) {
  Item folder = MakeItem(900, "folder", {root_stable_id_}, kFolderMimeType);
  ASSERT_EQ(Persist(folder), Status::SUCCESS);
  ASSERT_EQ(Persist(MakeItem(901, "a", {900})), Status::SUCCESS);
  store_->SetCacheType(CachedCorpusType::FENCE_ONLY, [](Status) {});
  ItemQueryRequest request;
  request.add_parent_specs()->set_id(folder.id());
  request.mutable_sort_spec()->set_sort_order(torvy::ds::SortSpec::MODIFIED_DATE);
  // Nothing is stored for this folder yet, so even a query that finds all its children can claim
  // partial results at best.
  EXPECT_EQ(AllPages(50, request)[0].status(), Status::PARTIAL_RESULTS);
  ASSERT_EQ(SqliteLocalQuery(context_).StoreQuery(request, true, 1), Status::SUCCESS);
  // The single row shows that the later success by title comes from the entry stored by date, not
  // from one entry for each sort order.
  EXPECT_EQ(RawDb(dir_.File("db")).Int("SELECT COUNT(*) FROM queries"), 1);
  request.mutable_sort_spec()->set_sort_order(torvy::ds::SortSpec::TITLE);
  EXPECT_EQ(AllPages(50, request)[0].status(), Status::SUCCESS);
}

// A query that cannot run still calls back with a page, and the reason travels in the status and
// message of its response. Callers therefore need no second error path beside the page.
TEST_F(SqliteLocalQueryTest, RefusalsArriveAsErrorPages) {
  struct Case {
    const char* name;
    std::function<void(ItemQueryRequest*)> fill;
    Status status;
    const char* message;
  } cases[] = {
      {"unmapped parent", [](ItemQueryRequest* r) { r->add_parent_specs()->set_id("nowhere"); },
       Status::UNAVAILABLE_RESOURCE, "Failed to fill stable ids in for query."},
      {"relevance",
       [](ItemQueryRequest* r) {
         r->mutable_sort_spec()->set_sort_order(torvy::ds::SortSpec::RELEVANCE);
       },
       Status::UNSUPPORTED, "unsupported query field"},
      {"full text", [](ItemQueryRequest* r) { r->add_full_text_specs()->set_text("x"); },
       Status::UNSUPPORTED, "unsupported query field"},
  };
  for (const Case& c : cases) {
    std::shared_ptr<CapturingLogSink> sink = CapturingLogSink::Install();
    ItemQueryRequest request;
    c.fill(&request);
    // One page is enough, since the refusal has to be on the first.
    std::vector<ItemQueryResponse> pages = AllPages(50, request, 1);
    ASSERT_EQ(pages.size(), 1u) << c.name;
    EXPECT_EQ(pages[0].status(), c.status) << c.name;
    EXPECT_EQ(pages[0].status_message(), c.message) << c.name;
    // Just the unsupported queries go through this log line; the unmapped parent fails while its
    // stable ids are being filled in.
    if (c.status == Status::UNSUPPORTED) {
      // The refusal's line names the support decision as its step.
      EXPECT_TRUE(sink->Contains(std::string(":IsQuerySupported Query not supported due to ") +
                                 c.message + ":\n<DebugString unimplemented>"))
          << c.name << ": " << ::testing::PrintToString(sink->Messages());
    }
  }
}

// The default fields given at initialization bound what a local query may ask; an
// empty set bounds nothing.
TEST_F(SqliteLocalQueryTest, DefaultFieldsBoundQueriesAndAnEmptySetAcceptsAll) {
  struct Case {
    const char* name;
    std::set<int32_t> defaults;
    Status status;
    size_t items;
  };
  // The request is the same in each case and filters by parent, so the outcome hangs on whether
  // PARENTS is in the set. An empty set lifts the bound instead of forbidding everything.
  const Case cases[] = {
      {"empty set", {}, Status::SUCCESS, 3},
      {"parents permitted", {torvy::ds::TITLE, torvy::ds::PARENTS}, Status::SUCCESS, 3},
      {"parents not permitted", {torvy::ds::TITLE}, Status::UNSUPPORTED, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh database for each case.
    context_.query_connection.reset();
    // The context's connection and the store are let go before the files are removed, since on
    // POSIX systems a deleted file lives on for whoever still has it open.
    store_.reset();
    // SQLite keeps its write-ahead log, shared memory and rollback journal beside the database
    // under these suffixes. One left over could be applied to the new database. The result of
    // remove is ignored, as some of the files need not exist.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      std::remove((dir_.File("db") + suffix).c_str());
    }
    OpenStore(2, &c.defaults);
    // The setting made in SetUp went to the store that was just released, so the new one needs it
    // again.
    store_->SetCacheType(CachedCorpusType::FULL, [](Status) {});
    PersistChildren(3, 2000);
    const std::vector<ItemQueryResponse> pages = AllPages(50, ChildrenOfRoot(), 1);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].status(), c.status) << pages[0].status_message();
    EXPECT_EQ(static_cast<size_t>(pages[0].item_size()), c.items);
    if (c.status == Status::UNSUPPORTED) {
      EXPECT_EQ(pages[0].status_message(), "fields not in default fields");
    }
  }
}

// Ids that are not found lower the status but do not fail the request: of 1000, 5555 and 1002, two
// items come back as PARTIAL_RESULTS.
TEST_F(SqliteLocalQueryTest, QueryByIds) {
  PersistChildren(3);
  torvy::ds::FindByIdsRequest request;
  request.add_stable_id(1000);
  request.add_stable_id(5555);
  request.add_stable_id(1002);
  std::unique_ptr<ItemQueryResponse> response = SqliteLocalQuery(context_).QueryByIds(request);
  EXPECT_EQ(response->status(), Status::PARTIAL_RESULTS);
  EXPECT_EQ(response->item_size(), 2);
  // The request now holds both stable ids and a cloud id, and such a mix is refused as a whole.
  request.add_id("cloud-1000");
  EXPECT_EQ(SqliteLocalQuery(context_).QueryByIds(request)->status(), Status::INVALID_ARGUMENT);
  torvy::ds::FindByIdsRequest by_id;
  by_id.add_id("cloud-1001");
  response = SqliteLocalQuery(context_).QueryByIds(by_id);
  EXPECT_EQ(response->status(), Status::SUCCESS);
  ASSERT_EQ(response->item_size(), 1);
  EXPECT_EQ(response->item(0).stable_id(), 1001);
}

// Five children at two a page leave rows to read, so the second page needs the connection that has
// been closed in between.
TEST_F(SqliteLocalQueryTest, ClosedConnectionCancelsThePage) {
  PersistChildren(5);
  ItemQueryRequest request = ChildrenOfRoot();
  std::shared_ptr<InternalQueryPage> page;
  SqliteLocalQuery(context_).Query(2, &request,
                                   [&](std::shared_ptr<InternalQueryPage> first) { page = first; });
  ASSERT_EQ(page->QueryResponse()->item_size(), 2);
  store_->query_database()->Close();
  page->GetNextInternalQueryPage([](std::shared_ptr<InternalQueryPage>) {});
  // The page object is refilled with the error instead of keeping its earlier success, and
  // has_more turns false so that a paging loop ends.
  EXPECT_EQ(page->QueryResponse()->status(), Status::CANCELLED);
  EXPECT_FALSE(page->QueryResponse()->has_more());
}

// A query made through the store while its own write transaction is open reads what the
// transaction has written (new rows and a changed one); once the transaction ends it reads
// what was committed, or what was there before a rollback.
TEST_F(SqliteLocalQueryTest, AQueryInsideTheStoresTransactionSeesItsWrites) {
  // Asks the store rather than building a SqliteLocalQuery on the context, because the behaviour
  // under test is that of the store with its own transaction open. Titles are sorted so that the
  // comparison ignores page order, and one page of 50 holds the at most eight children this test
  // creates.
  auto titles = [this]() {
    std::vector<std::string> seen;
    std::shared_ptr<InternalQueryPage> page;
    ItemQueryRequest request = ChildrenOfRoot();
    store_->Query(50, &request, [&](std::shared_ptr<InternalQueryPage> first) { page = first; });
    EXPECT_NE(page, nullptr);
    if (page == nullptr) return seen;
    EXPECT_EQ(page->QueryResponse()->status(), Status::SUCCESS);
    for (const Item& item : page->QueryResponse()->item()) seen.push_back(item.title());
    std::sort(seen.begin(), seen.end());
    return seen;
  };
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    // The first round's rows stay committed, so the second round uses another range of stable ids
    // to add new items.
    const int64_t first = commit ? 1000 : 2000;
    PersistChildren(2, first);
    const std::vector<std::string> before = titles();
    const int64_t id = Begin();
    ASSERT_EQ(Persist(MakeItem(first, "renamed", {root_stable_id_})), Status::SUCCESS);
    ASSERT_EQ(Persist(MakeItem(first + 2, "t2", {root_stable_id_})), Status::SUCCESS);
    ASSERT_EQ(Persist(MakeItem(first + 3, "t3", {root_stable_id_})), Status::SUCCESS);
    // The expected view is the earlier one with t0 replaced by "renamed" and two new titles added.
    // In the second round it holds just one t0, since the first round's was renamed for good.
    std::vector<std::string> inside = before;
    inside.erase(std::find(inside.begin(), inside.end(), "t0"));
    for (const char* title : {"renamed", "t2", "t3"}) inside.push_back(title);
    std::sort(inside.begin(), inside.end());
    EXPECT_EQ(titles(), inside);
    if (commit) {
      Commit(id);
    } else {
      store_->RollbackTransaction(id, [](Status status) { EXPECT_EQ(status, Status::SUCCESS); });
    }
    // After the commit the same view must remain; after the rollback the rename and both new rows
    // must be gone.
    EXPECT_EQ(titles(), commit ? inside : before);
  }
}

// The oracle: random items and queries; every walk of pages, concatenated, must equal the
// brute-force filtered and sorted list (no row skipped, none repeated).
class SqliteQueryOracleTest : public SqliteLocalQueryTest {};

struct OracleItem {
  Item item;
  bool tombstone = false;
};

TEST_F(SqliteQueryOracleTest, PagesConcatenateToTheSortedFilteredList) {
  // The fixed seed gives the same items and requests on each run, so a failing round can be
  // reproduced.
  std::mt19937 random(20261221);
  const char* kWords[] = {"alpha", "beta", "gamma", "delta", "alpha beta", "beta_gamma", ""};
  std::vector<Item> stored;
  // A second parent beside the root. About a third of the items go under it, so the parent filter
  // has something to exclude in each round.
  Item folder = MakeItem(2, "folder", {root_stable_id_}, kFolderMimeType);
  ASSERT_EQ(Persist(folder), Status::SUCCESS);
  stored.push_back(folder);
  const int64_t transaction = Begin();
  for (int i = 0; i < 300; ++i) {
    const bool is_folder = random() % 4 == 0;
    // One draw per statement: the order of a call's arguments is the compiler's.
    const char* const title = kWords[random() % 7];
    const int64_t parent = random() % 3 == 0 ? 2 : root_stable_id_;
    Item item = MakeItem(1000 + i, title, {parent}, is_folder ? kFolderMimeType : "text/plain");
    // The narrow ranges force ties: 300 items share 20 modified dates and 3 recency dates. Many
    // page boundaries then fall between equal sort keys, where the continuation has to rely on the
    // id.
    item.set_modified_date_millis(random() % 20);
    item.set_create_date_millis(random() % 5);
    item.set_last_viewed_by_me_date_millis(random() % 5);
    item.set_quota_bytes_used(random() % 10);
    item.set_recency_date_millis(random() % 3);
    item.set_starred(random() % 2 == 0);
    item.set_trashed(random() % 5 == 0);
    item.set_is_tombstone(random() % 10 == 0);
    if (random() % 3 == 0) {
      torvy::ds::LocalOnlyProperty* mark = item.add_property();
      mark->set_key("mark");
      mark->set_bool_value(true);
    }
    ASSERT_EQ(Persist(item), Status::SUCCESS);
    stored.push_back(item);
  }
  Commit(transaction);

  // Sort type 13 reads a field outside the items table: Query refuses it.
  const int sort_types[] = {0, 1, 3, 4, 9, 10, 11};
  // Size 1 forces a continuation after each row, 7 and 50 cut at different places, and the last
  // returns everything without a limit.
  const int32_t page_sizes[] = {1, 7, 50, kNoQueryLimit};
  int walks = 0;
  for (int round = 0; round < 120; ++round) {
    ItemQueryRequest request;
    const int64_t parent = random() % 2 == 0 ? root_stable_id_ : 2;
    request.add_parent_specs()->set_id(parent == 2 ? folder.id() : kRootId);
    const int sort_type = sort_types[random() % 7];
    const bool folders_first = random() % 2 == 0;
    const bool descending = random() % 2 == 0;
    const bool property_sort = sort_type != 0 && random() % 4 == 0;
    if (sort_type != 0) {
      torvy::ds::SortSpec* sort = request.mutable_sort_spec();
      sort->set_sort_order(static_cast<torvy::ds::SortSpec::SortType>(sort_type));
      sort->set_direction(descending ? torvy::ds::SortSpec::DESCENDING
                                     : torvy::ds::SortSpec::ASCENDING);
      sort->set_folders_first(folders_first);
      if (property_sort) sort->mutable_local_property()->set_key("mark");
    }
    const int trash_filter = random() % 3;  // 0 none, 1 false, 2 true
    if (trash_filter > 0) request.set_trashed(trash_filter == 2);
    const std::string word = random() % 3 == 0 ? "be" : "";
    if (!word.empty()) request.add_title_specs()->set_title(word);

    // Brute force.
    std::vector<Item> expected;
    for (const Item& item : stored) {
      // Tombstones are kept in the stored list and filtered here, so the oracle expects the query
      // to hide them.
      if (item.parent_stable_id(0) != parent || item.is_tombstone()) continue;
      // Without a trash filter, trashed and other items both stay in. Asking for trashed ones also
      // requires that the user owns them.
      if (trash_filter > 0 && item.trashed() != (trash_filter == 2)) continue;
      if (trash_filter == 2 && !item.owned_by_me()) continue;
      if (!word.empty()) {
        const std::string& title = item.title();
        bool match = false;
        // A title matches when the word starts it or follows a space or underscore. "be" is found
        // at 0 in "beta" and at 6 in "alpha beta", after the space, but not in "alpha". The search
        // resumes one character on, so a miss inside a word does not hide a later hit.
        for (size_t at = title.find(word); at != std::string::npos; at = title.find(word, at + 1)) {
          if (at == 0 || title[at - 1] == ' ' || title[at - 1] == '_') match = true;
        }
        if (!match) continue;
      }
      expected.push_back(item);
    }
    // MakeItem already gives each item one property, so a second one is the mark.
    auto has_mark = [](const Item& item) { return item.property_size() > 1; };
    auto keys = [&](const Item& item) {
      std::vector<int64_t> values;
      switch (sort_type) {
        case 1: values = {item.modified_date_millis()}; break;
        case 3: values = {item.quota_bytes_used()}; break;
        case 9: values = {item.starred() ? 1 : 0}; break;
        case 10: values = {item.create_date_millis()}; break;
        case 11: values = {item.recency_date_millis()}; break;
        default: break;
      }
      return values;
    };
    // Order of precedence: marked items first, then folders, then the sort field, then the id. Ids
    // are unique, so there is exactly one right order and the lists can be compared position by
    // position.
    std::stable_sort(expected.begin(), expected.end(), [&](const Item& a, const Item& b) {
      if (sort_type != 0) {
        if (property_sort && has_mark(a) != has_mark(b)) return has_mark(a);
        const bool fa = a.mime_type() == kFolderMimeType;
        const bool fb = b.mime_type() == kFolderMimeType;
        if (folders_first && fa != fb) return fa;
        int order = 0;
        if (sort_type == 4) {
          // Titles follow the collator's order, not that of their bytes.
          order = CompareWithCollator(a.title().data(), a.title().size(), b.title().data(),
                                      b.title().size());
        } else {
          std::vector<int64_t> ka = keys(a), kb = keys(b);
          order = ka < kb ? -1 : (kb < ka ? 1 : 0);
        }
        // Just the sort field is reversed. Marked items and folders have been decided above and
        // stay in front, and ties still go by ascending id.
        if (descending) order = -order;
        if (order != 0) return order < 0;
      }
      return a.id() < b.id();
    });
    std::vector<std::string> expected_ids;
    for (const Item& item : expected) expected_ids.push_back(item.id());

    for (int32_t page_size : page_sizes) {
      if (page_size == 1 && expected_ids.size() > 60) continue;  // keep the walk short
      // The cap of 400 is out of reach for a walk that ends: 60 rows at size 1 take about 61
      // pages, and all 301 items at size 7 about 44. A walk cut off by it fails the has_more check
      // below.
      std::vector<ItemQueryResponse> pages = AllPages(page_size, request, 400);
      ASSERT_FALSE(pages.empty());
      EXPECT_FALSE(pages.back().has_more());
      for (const ItemQueryResponse& page : pages) {
        EXPECT_EQ(page.status(), Status::SUCCESS);
        if (page_size != kNoQueryLimit) {
          EXPECT_LE(page.item_size(), page_size);
        }
      }
      std::vector<std::string> got = Ids(pages);
      // Finds the position to print in the failure message. If one list is the start of the other,
      // it is the shorter one's length.
      size_t first_difference = 0;
      while (first_difference < got.size() && first_difference < expected_ids.size() &&
             got[first_difference] == expected_ids[first_difference]) {
        ++first_difference;
      }
      EXPECT_EQ(got, expected_ids)
          << "first difference at " << first_difference << " status "
          << static_cast<int>(pages.back().status()) << " message " << pages.back().status_message()
          << "\n"
          << "round " << round << " sort " << sort_type << " desc " << descending << " folders "
          << folders_first << " property " << property_sort << " trash " << trash_filter
          << " word '" << word << "' page " << page_size;
      ++walks;
    }
  }
  // Guards against a pass that compared nothing. Each of the 120 rounds walks at least the three
  // larger page sizes, which makes 360.
  EXPECT_GT(walks, 300);
}

}  // namespace
}  // namespace vasko
