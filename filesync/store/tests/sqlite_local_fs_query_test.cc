// The file-system view's lookups (RunLocalFSQuery) and the stored queries of team torvys.
#include <gtest/gtest.h>

#include <algorithm>

#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/store/client/common/sqlite_item_reads.h"
#include "filesync/store/client/common/internal_query_page.h"
#include "filesync/store/client/common/sqlite_local_query.h"
#include "filesync/store/client/common/sqlite_team_torvys.h"
#include "filesync/store/tests/item_store_fixture.h"

namespace vasko {
namespace {

using testing::ItemStoreFixture;
using testing::RawDb;
using torvy::ds::Item;
using torvy::ds::TorvyFSQuery;

// Each test starts with an open, empty store and puts queries straight to a SqliteLocalQuery built
// on the fixture's context, so the status and the items come back as plain results instead of
// through a callback.
class SqliteLocalFsQueryTest : public ItemStoreFixture {
 protected:
  void SetUp() override { OpenStore(4); }
  // The ids are cleared after the query and before copying, so a vector reused over several runs
  // holds the last run's result alone. They keep the order in which the query returned them, which
  // is why a test expecting several sorts them first.
  Status Run(const TorvyFSQuery& query, std::vector<int64_t>* ids) {
    ItemList items;
    Status status = SqliteLocalQuery(context_).RunLocalFSQueryInternal(query, &items);
    ids->clear();
    for (const Item& item : items) ids->push_back(item.stable_id());
    return status;
  }
};

// Four items name 500 as their parent, two of them live, one trashed and one a tombstone. The test
// never persists an item 500, so the parent lookups have just the children's stored parent stable
// id to go by.
TEST_F(SqliteLocalFsQueryTest, Lookups) {
  ASSERT_EQ(Persist(MakeItem(501, "ab", {500})), Status::SUCCESS);
  ASSERT_EQ(Persist(MakeItem(502, "cd", {500})), Status::SUCCESS);  // same hash (length)
  Item trashed = MakeItem(503, "trash", {500});
  trashed.set_trashed(true);
  ASSERT_EQ(Persist(trashed), Status::SUCCESS);
  Item tombstone = MakeItem(504, "gone", {500});
  tombstone.set_is_tombstone(true);
  ASSERT_EQ(Persist(tombstone), Status::SUCCESS);
  std::vector<int64_t> ids;

  TorvyFSQuery one;
  // A tombstone still has a row, but a lookup by its stable id answers like one for a missing
  // item: an error status and no items.
  one.set_stable_id(504);
  EXPECT_EQ(Run(one, &ids), Status::UNAVAILABLE_RESOURCE);
  EXPECT_TRUE(ids.empty());
  one.set_stable_id(501);
  EXPECT_EQ(Run(one, &ids), Status::SUCCESS);
  EXPECT_EQ(ids, std::vector<int64_t>{501});

  TorvyFSQuery children;
  children.set_parent_stable_id(500);
  EXPECT_EQ(Run(children, &ids), Status::SUCCESS);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int64_t>{501, 502}));
  // With trashed items included the count is 3, from 501, 502 and 503. The tombstone 504 stays out
  // here too, or it would be 4.
  children.set_include_trashed(true);
  EXPECT_EQ(Run(children, &ids), Status::SUCCESS);
  EXPECT_EQ(ids.size(), 3u);

  TorvyFSQuery child;
  child.set_parent_stable_id(500);
  child.set_child_local_title("cd");
  EXPECT_EQ(Run(child, &ids), Status::SUCCESS);
  EXPECT_EQ(ids, std::vector<int64_t>{502});  // the hash collides; the title match decides
  // "zz" is as long as both stored titles, so it shares their hash and fails at the title
  // comparison. A child that is not found is an error status, not an empty success.
  child.set_child_local_title("zz");
  EXPECT_EQ(Run(child, &ids), Status::UNAVAILABLE_RESOURCE);

  // The rows go straight into the property table through a second connection, bypassing Persist.
  // Both items get the key, so the key alone would match two and the title has to narrow the
  // result to 501.
  RawDb(dir_.File("db")).Exec("INSERT INTO item_properties VALUES (501, 'dirty', 1, 1)");
  RawDb(dir_.File("db")).Exec("INSERT INTO item_properties VALUES (502, 'dirty', 1, 1)");
  TorvyFSQuery property;
  property.mutable_local_property()->set_key("dirty");
  property.set_child_local_title("ab");
  EXPECT_EQ(Run(property, &ids), Status::SUCCESS);
  EXPECT_EQ(ids, std::vector<int64_t>{501});
}

TEST_F(SqliteLocalFsQueryTest, TeamTorvyRootsByLocalTitle) {
  for (int64_t id : {800, 801}) {
    Item root = MakeItem(id, "Space");
    // A team torvy's root names itself: its team torvy id and stable id are its own.
    root.set_team_torvy_id(root.id());
    root.set_team_torvy_stable_id(id);
    ASSERT_EQ(Persist(root), Status::SUCCESS);
  }
  TorvyFSQuery query;
  query.set_child_local_title("Space");
  std::vector<int64_t> ids;
  auto sink = CapturingLogSink::Install();
  // Taken as a baseline after the setup, so that the later check counts just what this lookup
  // reports. Two roots share the title: the lookup still succeeds with one of them, and logs the
  // clash and counts one assertion.
  const int before = metrics_.assertions;
  EXPECT_EQ(Run(query, &ids), Status::SUCCESS);
  EXPECT_EQ(ids.size(), 1u);
  EXPECT_TRUE(sink->Contains("Multiple items found for same local title"));
  EXPECT_EQ(metrics_.assertions, before + 1);
  query.set_child_local_title("none");
  EXPECT_EQ(Run(query, &ids), Status::UNAVAILABLE_RESOURCE);
}

// A query that names two team torvys is stored with a link row for each, 2 in all, and succeeds
// although it raises an assertion.
TEST_F(SqliteLocalFsQueryTest, StoredQueryOfTwoTeamTorvysIsLinkedToBoth) {
  for (int64_t id : {800, 801}) {
    Item root = MakeItem(id, "s" + std::to_string(id));
    root.set_team_torvy_id(root.id());
    root.set_team_torvy_stable_id(id);
    ASSERT_EQ(Persist(root), Status::SUCCESS);
  }
  torvy::ds::ItemQueryRequest request;
  request.add_parent_specs()->set_id("cloud-800");
  request.add_parent_specs()->set_id("cloud-801");
  const int before = metrics_.assertions;
  EXPECT_EQ(SqliteLocalQuery(context_).StoreQuery(request, false, 3), Status::SUCCESS);
  EXPECT_EQ(metrics_.assertions, before + 1);
  EXPECT_EQ(RawDb(dir_.File("db")).Int("SELECT COUNT(*) FROM teamtorvy_query"), 2);
  // No stable id is known for this parent, so the query cannot be stored and the caller gets an
  // error.
  torvy::ds::ItemQueryRequest unmapped;
  unmapped.add_parent_specs()->set_id("nowhere");
  EXPECT_EQ(SqliteLocalQuery(context_).StoreQuery(unmapped, false, 3),
            Status::UNAVAILABLE_RESOURCE);
}

TEST_F(SqliteLocalFsQueryTest, StoringATeamTorvyQueryMarksItActive) {
  Item root = MakeItem(800, "s");
  root.set_team_torvy_id(root.id());
  root.set_team_torvy_stable_id(800);
  ASSERT_EQ(Persist(root), Status::SUCCESS);
  torvy::ds::ItemQueryRequest request;
  request.add_parent_specs()->set_id("cloud-800");
  ASSERT_EQ(SqliteLocalQuery(context_).StoreQuery(request, false, 3), Status::SUCCESS);
  Item stored;
  // Reading the item back from the main database shows that storing the query also changed the
  // root's own item.
  ASSERT_EQ(GetItemByStableIdInternal(800, store_->main_database(), &stored), Status::SUCCESS);
  EXPECT_TRUE(FindLocalProperty(kTeamTorvyActiveProperty, stored)->bool_value());
}

TEST_F(SqliteLocalFsQueryTest, UnsortedPagesContinueByIdWithoutRepeats) {
  store_->SetCacheType(CachedCorpusType::FULL, [](Status) {});
  std::vector<std::string> expected;
  for (int i = 0; i < 10; ++i) {
    // Stable ids in the reverse order of the ids: rowid order is not id order.
    Item item = MakeItem(900 - i, "t" + std::to_string(i), {root_stable_id_});
    // With ids c0 to c9 on stable ids 900 down to 891, a continuation by row would repeat or skip
    // items, while one by id walks them in order.
    item.set_id("c" + std::to_string(i));
    ASSERT_EQ(Persist(item), Status::SUCCESS);
    expected.push_back(item.id());
  }
  std::sort(expected.begin(), expected.end());
  torvy::ds::ItemQueryRequest request;
  request.add_parent_specs()->set_id(kRootId);
  std::shared_ptr<InternalQueryPage> page;
  SqliteLocalQuery(context_).Query(3, &request,
                                   [&](std::shared_ptr<InternalQueryPage> first) { page = first; });
  std::vector<std::string> ids;
  // Ten items at three a page need four pages (3, 3, 3, 1), so the bound just stops a walk that
  // would not end. The next page arrives in the same page object, which is why the callback's
  // argument is ignored.
  for (int pages = 0; pages < 10; ++pages) {
    for (const Item& item : page->QueryResponse()->item()) ids.push_back(item.id());
    if (!page->QueryResponse()->has_more()) break;
    page->GetNextInternalQueryPage([](std::shared_ptr<InternalQueryPage>) {});
  }
  EXPECT_EQ(ids, expected);
}

}  // namespace
}  // namespace vasko
