/*
 * Tests SqliteTeamTorvys on an open store: persisting roots, listing them, ordering them by last
 * use, resetting them and updating their properties. A team torvy is represented by a root item
 * whose team torvy stable id is its own stable id, and its members carry that id too. Its state,
 * such as change id, last use and active flag, is kept as local properties of the root, which is
 * why many checks read a property back from the store. Items are built in memory first and take
 * effect only once they are persisted.
 */
#include "filesync/store/client/common/sqlite_team_torvys.h"

#include <gtest/gtest.h>

#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/store/client/common/sqlite_item_reads.h"
#include "filesync/store/tests/item_store_fixture.h"

namespace vasko {
namespace {

using testing::ItemStoreFixture;
using testing::RawDb;
using torvy::ds::Item;
using torvy::ds::LocalOnlyProperty;

class SqliteTeamTorvysTest : public ItemStoreFixture {
 protected:
  void SetUp() override { OpenStore(); }

  // Points both team torvy ids at the item itself, which is what makes it a root.
  Item Root(int64_t stable_id, const std::string& title) {
    Item root = MakeItem(stable_id, title);
    root.set_team_torvy_id(root.id());
    root.set_team_torvy_stable_id(stable_id);
    return root;
  }
  // An item placed directly under the given root; the subscribed flag decides whether a reset may
  // delete it.
  Item Member(int64_t stable_id, int64_t team_torvy, bool subscribed) {
    Item item = MakeItem(stable_id, "m", {team_torvy});
    item.set_team_torvy_id("cloud-" + std::to_string(team_torvy));
    item.set_team_torvy_stable_id(team_torvy);
    item.set_subscribed(subscribed);
    return item;
  }
  // Changes only the item in memory, so it has to be called before the item is persisted.
  void SetLastUsed(Item* root, int64_t value) {
    LocalOnlyProperty* property = root->add_property();
    property->set_key(kTeamTorvyLastUsedProperty);
    property->set_int_value(value);
  }
  // Reads a property back through the store, turning a bool into 0 or 1. A missing property gives
  // -100, which keeps it apart from the stored 0 that many tests expect.
  int64_t PropertyOf(int64_t stable_id, const char* key) {
    Item item;
    EXPECT_EQ(GetItemByStableIdInternal(stable_id, store_->main_database(), &item),
              Status::SUCCESS);
    const LocalOnlyProperty* property = FindLocalProperty(key, item);
    if (property == nullptr) return -100;
    return property->has_bool_value() ? property->bool_value() : property->int_value();
  }
};

TEST_F(SqliteTeamTorvysTest, PersistAddsStateAndListing) {
  Item root = Root(800, "space");
  ASSERT_EQ(Persist(root), Status::SUCCESS);
  // Root sets none of these keys itself; after persisting, all four can be read as 0.
  for (const char* key : {kTeamTorvyChangeIdProperty, kTeamTorvyCacheTypeProperty, kTeamTorvyLastUsedProperty,
                          kTeamTorvyActiveProperty}) {
    EXPECT_EQ(PropertyOf(800, key), 0) << key;
  }
  SqliteTeamTorvys team_torvys(context_);
  std::unique_ptr<torvy::ds::ItemQueryResponse> listed = team_torvys.ListTeamTorvys();
  EXPECT_EQ(listed->status(), Status::PARTIAL_RESULTS);  // list not recorded complete
  EXPECT_EQ(listed->item_size(), 1);
  // Once the list is recorded as complete, the same contents are reported as SUCCESS instead of
  // PARTIAL_RESULTS.
  ASSERT_EQ(team_torvys.SetTeamTorvysCacheState(1), Status::SUCCESS);
  EXPECT_EQ(team_torvys.ListTeamTorvys()->status(), Status::SUCCESS);
  // Passing true narrows the listing, and this root with its state properties at 0 drops out.
  EXPECT_EQ(ListTeamTorvysInternal(true, store_->main_database())->item_size(), 0);
  int32_t state = 0;
  ASSERT_EQ(team_torvys.GetTeamTorvyCacheState(&state), Status::SUCCESS);
  EXPECT_EQ(state, 1);

  // One unreadable root fails the whole listing: the response has an error and no items, although
  // the list is still recorded as complete.
  RawDb(dir_.File("db")).Exec("UPDATE items SET proto = x'ff' WHERE stable_id = 800");
  listed = team_torvys.ListTeamTorvys();
  EXPECT_EQ(listed->status(), Status::PROTO_DESERIALZIATION_ERROR);
  EXPECT_EQ(listed->status_message(), "Error parsing TT");
  EXPECT_EQ(listed->item_size(), 0);
}

TEST_F(SqliteTeamTorvysTest, ARootWithoutItsIdsOrPropertiesIsReportedAndStillWritten) {
  std::shared_ptr<CapturingLogSink> log = CapturingLogSink::Install();
  Item bare = MakeItem(801, "bare");  // no team torvy id, stable id or properties
  bare.clear_property();
  const int before = metrics_.assertions;
  OwnedItemList roots;
  roots.push_back(std::make_unique<Item>(bare));
  ASSERT_EQ(SqliteTeamTorvys(context_).PersistTeamTorvys(roots), Status::SUCCESS);
  // One failed assertion for each missing part. None of them stops the write, so the root is
  // stored and still gets its state properties.
  EXPECT_EQ(metrics_.assertions, before + 3);
  for (const char* line : {"Assertion failed: (torvy->has_team_torvy_id())",
                           "Assertion failed: (torvy->has_team_torvy_stable_id())",
                           "Assertion failed: (torvy->property_size() > 0)"}) {
    EXPECT_TRUE(log->Contains(line)) << line;
  }
  EXPECT_EQ(PropertyOf(801, kTeamTorvyChangeIdProperty), 0);
}

TEST_F(SqliteTeamTorvysTest, RecencyOrder) {
  Item a = Root(801, "a");
  SetLastUsed(&a, 5);
  Item b = Root(802, "b");
  SetLastUsed(&b, 9);
  // Never given a last-used value, so it ranks behind the other two.
  Item c = Root(803, "c");
  for (Item* root : {&a, &b, &c}) ASSERT_EQ(Persist(*root), Status::SUCCESS);
  SqliteTeamTorvys team_torvys(context_);
  std::vector<TeamTorvyRecencyEntry> entries;
  ASSERT_EQ(team_torvys.ListTeamTorvyIdsByMostRecentlyUsed(2, &entries), Status::SUCCESS);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].stable_id, 802);
  EXPECT_EQ(entries[1].stable_id, 801);

  int64_t counter = 0;
  // 802 already has the highest value, 9, so there is nothing to update and the result is false.
  EXPECT_FALSE(team_torvys.MarkTeamTorvyUsed(802, &counter));
  EXPECT_TRUE(team_torvys.MarkTeamTorvyUsed(801, &counter));
  // The new value is one above the highest in use: 9 + 1 = 10, which moves 801 ahead of 802.
  EXPECT_EQ(counter, 10);
  // The limit exceeds the number of roots, and the earlier two entries are replaced, not added to.
  ASSERT_EQ(team_torvys.ListTeamTorvyIdsByMostRecentlyUsed(5, &entries), Status::SUCCESS);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].stable_id, 801);
  EXPECT_EQ(entries[2].stable_id, 803);
}

TEST_F(SqliteTeamTorvysTest, EqualCountersAreOrderedByTitleAscendingAndTwinsShareAnEntry) {
  // Has the lowest stable id and is persisted first, so neither id order nor insertion order could
  // produce the expected result by chance.
  Item beta = Root(811, "beta");
  SetLastUsed(&beta, 7);
  Item alpha = Root(812, "alpha");
  SetLastUsed(&alpha, 7);
  Item alpha_twin = Root(813, "alpha");
  SetLastUsed(&alpha_twin, 7);
  Item newest = Root(814, "zeta");
  SetLastUsed(&newest, 8);
  for (Item* root : {&beta, &alpha, &alpha_twin, &newest}) {
    ASSERT_EQ(Persist(*root), Status::SUCCESS);
  }
  std::vector<TeamTorvyRecencyEntry> entries;
  ASSERT_EQ(SqliteTeamTorvys(context_).ListTeamTorvyIdsByMostRecentlyUsed(10, &entries),
            Status::SUCCESS);
  // Most recent first; within one counter, titles in ascending byte order; one entry for
  // the two roots with the same counter and title.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].stable_id, 814);
  // Which of the twins represents the shared entry is left open.
  EXPECT_TRUE(entries[1].stable_id == 812 || entries[1].stable_id == 813) << entries[1].stable_id;
  EXPECT_EQ(entries[2].stable_id, 811);
}

TEST_F(SqliteTeamTorvysTest, ResetDeletesUnsubscribedItems) {
  ASSERT_EQ(Persist(Root(800, "space")), Status::SUCCESS);
  ASSERT_EQ(Persist(Member(900, 800, false)), Status::SUCCESS);
  ASSERT_EQ(Persist(Member(901, 800, false)), Status::SUCCESS);
  ASSERT_EQ(Persist(Member(902, 800, true)), Status::SUCCESS);
  SqliteTeamTorvys team_torvys(context_);
  OwnedItemList deleted;
  // Of the three members only 900 goes: 901 is in the preserved set and 902 is subscribed. The
  // root itself is never part of the deletion here.
  ASSERT_EQ(team_torvys.ResetTeamTorvys({800}, true, {901}, &deleted), Status::SUCCESS);
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0]->stable_id(), 900);
  RawDb raw(dir_.File("db"));
  EXPECT_EQ(raw.Rows("SELECT stable_id FROM items ORDER BY stable_id"),
            (std::vector<std::string>{"800", "901", "902"}));
  EXPECT_EQ(PropertyOf(800, kTeamTorvyActiveProperty), 0);

  // Gives the change id a value other than 0 so that the reset has something visible to clear.
  RawDb(dir_.File("db")).Exec("UPDATE item_properties SET value = 7 WHERE key = 'tt-change-id'");
  // With false the deleted items are not handed back: 901, no longer preserved, is gone from the
  // table, yet the list is empty. The list is also cleared of the item from the previous call.
  ASSERT_EQ(team_torvys.ResetTeamTorvys({800}, false, {}, &deleted), Status::SUCCESS);
  EXPECT_TRUE(deleted.empty());
  EXPECT_EQ(PropertyOf(800, kTeamTorvyChangeIdProperty), 0);
  EXPECT_EQ(raw.Rows("SELECT stable_id FROM items ORDER BY stable_id"),
            (std::vector<std::string>{"800", "902"}));
}

TEST_F(SqliteTeamTorvysTest, ResetHandlesMoreTeamTorvysThanOneStatementTakes) {
  std::unordered_set<int64_t> ids;
  // One transaction around the 2400 writes spares a separate commit for each.
  const int64_t transaction = Begin();
  for (int64_t id = 2000; id < 3200; ++id) {
    ASSERT_EQ(Persist(Root(id, "r")), Status::SUCCESS);
    // Member ids run from 12000 to 13199, clear of the root ids 2000 to 3199.
    ASSERT_EQ(Persist(Member(id + 10000, id, false)), Status::SUCCESS);
    ids.insert(id);
  }
  Commit(transaction);
  OwnedItemList deleted;
  ASSERT_EQ(SqliteTeamTorvys(context_).ResetTeamTorvys(ids, true, {}, &deleted), Status::SUCCESS);
  // Each team torvy loses its one member, so the list must hold the items from every batch, not
  // just the last.
  EXPECT_EQ(deleted.size(), 1200u);
  EXPECT_EQ(RawDb(dir_.File("db")).Int("SELECT COUNT(*) FROM items"), 1200);
}

TEST_F(SqliteTeamTorvysTest, UpdatePropertiesForwardsToTarget) {
  ASSERT_EQ(Persist(Root(800, "space")), Status::SUCCESS);
  LocalOnlyProperty active;
  active.set_key(kTeamTorvyActiveProperty);
  active.set_bool_value(true);
  // Starts at a value neither call should report, so a callback that never runs is noticed. The
  // result is read right after the call, so the callback must have run by then.
  Status result = Status::UNKNOWN_STATUS;
  SqliteTeamTorvys(context_).UpdateTeamTorvyProperties({800}, {active},
                                                       [&](Status status) { result = status; });
  EXPECT_EQ(result, Status::SUCCESS);
  EXPECT_EQ(PropertyOf(800, kTeamTorvyActiveProperty), 1);
  // No root 999 exists, and that is reported through the callback.
  SqliteTeamTorvys(context_).UpdateTeamTorvyProperties({999}, {active},
                                                       [&](Status status) { result = status; });
  EXPECT_EQ(result, Status::UNAVAILABLE_RESOURCE);

  // With a target, the call goes there (here: the store itself, which answers through it).
  SqliteStoreContext forwarding = context_;
  forwarding.property_update_target = store_;
  bool forwarded = false;
  SqliteTeamTorvys(forwarding).UpdateTeamTorvyProperties({800}, {active}, [&](Status) {
    forwarded = true;
  });
  EXPECT_TRUE(forwarded);
}

}  // namespace
}  // namespace vasko
