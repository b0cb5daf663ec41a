/*
 * Exercises DetermineQueryLimit, which decides how many locally stored results may answer a query:
 * kNoQueryLimit, 0, or the count kept with a stored query. The first tests persist items and
 * stored queries in a fresh store and then ask for the limit under different cache types, schemas
 * and times. The last two run a whole query instead and watch how it updates the recency order of
 * team torvys, both in the database and in the cache. Most tests build state step by step, so the
 * order of their statements matters.
 */
#include "filesync/store/client/common/sqlite_query_limit.h"

#include <gtest/gtest.h>

#include "filesync/base/client/base/fake_clock.h"
#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/store/client/common/sqlite_item_reads.h"
#include "filesync/store/client/common/sqlite_local_query.h"
#include "filesync/store/client/common/sqlite_query_hash.h"
#include "filesync/store/client/common/sqlite_query_page.h"
#include "filesync/store/client/common/sqlite_select_statement_builder.h"
#include "filesync/store/client/common/sqlite_store_records.h"
#include "filesync/store/client/common/sqlite_team_torvys.h"
#include "filesync/store/tests/item_store_fixture.h"

namespace vasko {
namespace {

using testing::ItemStoreFixture;
using torvy::ds::Item;
using torvy::ds::ItemQueryRequest;

class SqliteQueryLimitTest : public ItemStoreFixture {
 protected:
  void SetUp() override { OpenStore(); }

  // Takes the request by value because filling in stable ids and determining the limit both work
  // on it through a pointer; callers can therefore reuse one request for several calls. Stable ids
  // are filled in first, since the tests name parents by id text only. The time is passed in as a
  // plain number, so a test can move it without waiting. When the caller wants no team torvy back,
  // a scratch variable receives it.
  int32_t Limit(ItemQueryRequest request, int32_t cache_type, bool fs = false,
                int64_t* team_torvy = nullptr, int64_t now = 100000) {
    ASSERT_STATUS(SqliteLocalQuery(context_).FillStableIdsForQuery(&request));
    QueryLimitInputs inputs;
    inputs.cache_type = cache_type;
    inputs.fs_schema = fs;
    inputs.root_stable_id = root_stable_id_;
    inputs.cache = store_->cache().get();
    inputs.database = store_->main_database();
    inputs.now_millis = now;
    int64_t scratch = 0;
    return DetermineQueryLimit(&request, inputs, team_torvy != nullptr ? team_torvy : &scratch);
  }
  // ASSERT_EQ expands to a return without a value, so it compiles only in a void function; this
  // wrapper lets Limit, which returns a number, use it.
  static void ASSERT_STATUS(Status status) { ASSERT_EQ(status, Status::SUCCESS); }

  ItemQueryRequest ChildrenOf(const Item& parent) {
    ItemQueryRequest request;
    request.add_parent_specs()->set_id(parent.id());
    return request;
  }
  // Persists the folder under the root before returning it. The returned item is a copy, so a test
  // that changes it must call Persist again for the store to see the change.
  Item Folder(int64_t stable_id, bool subscribed) {
    Item folder = MakeItem(stable_id, "f", {root_stable_id_}, kFolderMimeType);
    folder.set_subscribed(subscribed);
    EXPECT_EQ(Persist(folder), Status::SUCCESS);
    return folder;
  }
};

// The same unsubscribed folder and cache type are used throughout, so each case isolates one
// reason for having no limit: the pinned filter, a local property key, or a parent marked as
// local. The marking comes last because it stays in the store and would otherwise explain the
// earlier results too.
TEST_F(SqliteQueryLimitTest, NoLimitCases) {
  Item folder = Folder(500, false);
  ItemQueryRequest pinned = ChildrenOf(folder);
  pinned.set_pinned(true);
  EXPECT_EQ(Limit(pinned, 0), kNoQueryLimit);
  ItemQueryRequest property = ChildrenOf(folder);
  property.set_local_property_key("k");
  EXPECT_EQ(Limit(property, 0), kNoQueryLimit);
  ASSERT_EQ(SqliteStoreRecords(context_).MarkStableIdAsLocal(500, true), Status::SUCCESS);
  EXPECT_EQ(Limit(ChildrenOf(folder), 0), kNoQueryLimit);
}

TEST_F(SqliteQueryLimitTest, CacheTypesAndUnsubscribedFolders) {
  Item unsubscribed = Folder(500, false);
  Item synced = Folder(501, true);
  // The sync parent is set after the first Persist, so the folder is written a second time under
  // the same stable id.
  synced.set_primary_sync_parent(kRootId);
  ASSERT_EQ(Persist(synced), Status::SUCCESS);
  EXPECT_EQ(Limit(ChildrenOf(unsubscribed), 3), 0);        // FULL but unsubscribed parent
  EXPECT_EQ(Limit(ChildrenOf(synced), 3), kNoQueryLimit);  // FULL
  EXPECT_EQ(Limit(ChildrenOf(synced), 2), kNoQueryLimit);  // LINKED_ITEMS and synced
  // With cache type 1 the outcome depends on the request as well as the parent: restricting it to
  // the folder MIME type lifts the limit, while the same parent without that filter gets 0 below.
  ItemQueryRequest folders_only = ChildrenOf(synced);
  folders_only.add_mime_type_specs()->set_mime_type(kFolderMimeType);
  EXPECT_EQ(Limit(folders_only, 1), kNoQueryLimit);
  EXPECT_EQ(Limit(ChildrenOf(synced), 1), 0);  // LINKED_FOLDERS, not folders only
  // FS group: an unsubscribed folder's listing stored less than 15001 ms ago is answered
  // from its stored record; later it is fenced.
  ASSERT_EQ(SqliteLocalQuery(context_).StoreQuery(ChildrenOf(unsubscribed), false, 7),
            Status::SUCCESS);
  // Read after the query is stored, so the offsets below measure its age: 1000 ms is under 15001
  // and yields the stored 7, 20000 ms is over and yields 0. The last call repeats the young age
  // without the FS schema and gets 0, so the age rule applies to that schema only.
  const int64_t now = NowMillis();
  EXPECT_EQ(Limit(ChildrenOf(unsubscribed), 0, true, nullptr, now + 1000), 7);
  EXPECT_EQ(Limit(ChildrenOf(unsubscribed), 0, true, nullptr, now + 20000), 0);
  EXPECT_EQ(Limit(ChildrenOf(unsubscribed), 0, false, nullptr, now + 1000), 0);
}

TEST_F(SqliteQueryLimitTest, StoredQueriesDecide) {
  Item folder = Folder(500, true);
  ItemQueryRequest sorted = ChildrenOf(folder);
  sorted.mutable_sort_spec()->set_sort_order(torvy::ds::SortSpec::TITLE);
  // Nothing is stored for this query yet, so the limit is 0; once an incomplete row with 40
  // results exists for the same sort, the limit becomes 40.
  EXPECT_EQ(Limit(sorted, 0), 0);
  ASSERT_EQ(SqliteLocalQuery(context_).StoreQuery(sorted, false, 40), Status::SUCCESS);
  EXPECT_EQ(Limit(sorted, 0), 40);
  // Only a generalised (unsorted) incomplete row: 0.
  ItemQueryRequest by_date = sorted;
  by_date.mutable_sort_spec()->set_sort_order(torvy::ds::SortSpec::MODIFIED_DATE);
  ItemQueryRequest unsorted = ChildrenOf(folder);
  ASSERT_EQ(SqliteLocalQuery(context_).StoreQuery(unsorted, false, 40), Status::SUCCESS);
  EXPECT_EQ(Limit(by_date, 0), 0);
  // A complete row for one sort order means that all children are known, so other orders can be
  // answered from them too. That is why the sorted query goes from 40 to no limit, although its
  // own row is still the incomplete one.
  ASSERT_EQ(SqliteLocalQuery(context_).StoreQuery(by_date, true, 3), Status::SUCCESS);
  EXPECT_EQ(Limit(sorted, 0), kNoQueryLimit);
  EXPECT_EQ(Limit(unsorted, 0), kNoQueryLimit);
}

TEST_F(SqliteQueryLimitTest, TeamTorvyScopeAndCacheType) {
  Item root = MakeItem(800, "space");
  root.set_team_torvy_id(root.id());
  // The root names itself as its team torvy, and the folder below points to the same stable id
  // 800, which ties both to one scope.
  root.set_team_torvy_stable_id(800);
  ASSERT_EQ(Persist(root), Status::SUCCESS);
  Item folder = MakeItem(801, "f", {800}, kFolderMimeType);
  folder.set_team_torvy_id(root.id());
  folder.set_team_torvy_stable_id(800);
  ASSERT_EQ(Persist(folder), Status::SUCCESS);
  int64_t team_torvy = 0;
  // Cache type 3 is passed in, but the folder belongs to a team torvy with no cache type property
  // of its own, so the result is 0. After the property is set to 2 on item 800, the same call
  // returns no limit.
  EXPECT_EQ(Limit(ChildrenOf(folder), 3, false, &team_torvy), 0);
  EXPECT_EQ(team_torvy, 800);
  torvy::ds::LocalOnlyProperty cache_type;
  cache_type.set_key(kTeamTorvyCacheTypeProperty);
  cache_type.set_int_value(2);
  // Starts as a failure value so that the assertion also fails if the callback has not run by the
  // time the update call returns.
  Status status = Status::UNKNOWN_STATUS;
  SqliteTeamTorvys(context_).UpdateTeamTorvyProperties({800}, {cache_type},
                                                       [&](Status s) { status = s; });
  ASSERT_EQ(status, Status::SUCCESS);
  EXPECT_EQ(Limit(ChildrenOf(folder), 3), kNoQueryLimit);
}

TEST_F(SqliteQueryLimitTest, QueryMarksTheTeamTorvyMostRecentlyUsed) {
  int64_t next = 800;
  // Item 800 gets last-used value 9 and item 801 gets 5, so 801 starts out as the less recently
  // used of the two.
  for (int64_t last_used : {9, 5}) {
    Item root = MakeItem(next, "space" + std::to_string(next));
    root.set_team_torvy_id(root.id());
    root.set_team_torvy_stable_id(next);
    torvy::ds::LocalOnlyProperty* property = root.add_property();
    property->set_key(kTeamTorvyLastUsedProperty);
    property->set_int_value(last_used);
    ASSERT_EQ(Persist(root), Status::SUCCESS);
    ++next;
  }
  ItemQueryRequest request;
  request.add_parent_specs()->set_id("cloud-801");
  SqliteLocalQuery(context_).Query(50, &request, [](std::shared_ptr<InternalQueryPage>) {});
  // The query adds the parent's team torvy to the caller's own request, which is why it is passed
  // by pointer and read afterwards.
  ASSERT_EQ(request.team_torvy_stable_ids_size(), 1);
  EXPECT_EQ(request.team_torvy_stable_ids(0), 801);
  Item stored;
  ASSERT_EQ(GetItemByStableIdInternal(801, store_->main_database(), &stored), Status::SUCCESS);
  // The new value is one above the highest in use: 9 + 1 = 10, not 5 + 1. The item is read back
  // from the database, so this checks the persisted value.
  EXPECT_EQ(FindLocalProperty(kTeamTorvyLastUsedProperty, stored)->int_value(), 10);
}

TEST_F(SqliteQueryLimitTest, FailedRecencyBumpIsLoggedAndForgotten) {
  int64_t next = 800;
  for (int64_t last_used : {9, 5}) {
    Item root = MakeItem(next, "space" + std::to_string(next));
    root.set_team_torvy_id(root.id());
    root.set_team_torvy_stable_id(next);
    torvy::ds::LocalOnlyProperty* property = root.add_property();
    property->set_key(kTeamTorvyLastUsedProperty);
    property->set_int_value(last_used);
    ASSERT_EQ(Persist(root), Status::SUCCESS);
    ++next;
  }
  // Another connection holds the write lock: the bump cannot be written.
  testing::RawDb other(dir_.File("db"));
  // BEGIN IMMEDIATE takes SQLite's write lock at once, without waiting for a first write. The
  // short busy timeout on the store's connection makes its own write give up after about a
  // millisecond.
  other.Exec("BEGIN IMMEDIATE");
  ASSERT_EQ(store_->main_database()->SetBusyTimeout(1), Status::SUCCESS);
  // The sink has to be in place before the query runs, or the logged error would be missed.
  auto sink = CapturingLogSink::Install();
  ItemQueryRequest request;
  request.add_parent_specs()->set_id("cloud-801");
  SqliteLocalQuery(context_).Query(50, &request, [](std::shared_ptr<InternalQueryPage>) {});
  EXPECT_TRUE(sink->Contains("Error setting MRU TT TEMPORARILY_UNAVAILABLE."));
  other.Exec("ROLLBACK");
  // The in-memory order was dropped, not kept ahead of the database.
  EXPECT_TRUE(store_->cache()->recency_list().empty());
  std::vector<TeamTorvyRecencyEntry> entries;
  ASSERT_EQ(SqliteTeamTorvys(context_).ListTeamTorvyIdsByMostRecentlyUsed(2, &entries),
            Status::SUCCESS);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].stable_id, 800);
}

}  // namespace
}  // namespace vasko
