/*
 * Drives DanceCardManagerImpl with hand-moved time to pin its rules: an entry is fresh up to and
 * including an age of 15000 ms, a stale one fails Take and gives way to a new Add, and delayed
 * collections clear what is left. Time moves in two ways. Moving the clock alone ages entries
 * while the executor runs nothing, so a test sees what the called method does by itself; advancing
 * the executor also runs the collections that have come due. Adds less than 2000 ms after a
 * collection was scheduled share it.
 */
#include "filesync/sync/client/sync/dance_card_manager.h"

#include <gtest/gtest.h>

#include "filesync/base/client/base/testing/manual_executor.h"

namespace vasko {
namespace {

class DanceCardManagerTest : public ::testing::Test {
 protected:
  DanceCardManagerTest() : card_(&executor_, executor_.clock()) {}

  void Advance(int64_t millis) { executor_.AdvanceMillis(millis); }

  // Must stay declared before card_, which receives its address and its clock: members are built
  // in this order and destroyed in reverse, so the executor outlives the card.
  ManualExecutor executor_;
  DanceCardManagerImpl card_;
};

TEST_F(DanceCardManagerTest, EntryIsFreshAtFifteenSecondsAndStaleOneMillisecondLater) {
  struct Case {
    int64_t age_ms;
    bool fresh;
  };
  for (const Case& c : {Case{0, true}, Case{14999, true}, Case{15000, true},
                        Case{15001, false}, Case{60000, false}}) {
    // A clock apart from the executor's, so no collection can run and any erasure comes from
    // IsFresh itself.
    FakeClock clock;
    ManualExecutor executor;
    DanceCardManagerImpl card(&executor, &clock);
    ASSERT_EQ(card.Add(7, "a.txt", {1}), Status::SUCCESS);
    clock.AdvanceMillis(c.age_ms);
    EXPECT_EQ(card.IsFresh(7), c.fresh) << c.age_ms;
    // A stale entry is erased by the question; a fresh one stays.
    EXPECT_EQ(card.size(), c.fresh ? 1u : 0u) << c.age_ms;
    // Whichever way the question went, the card must still accept and hand back another entry.
    ASSERT_EQ(card.Add(8, "b.txt", {1}), Status::SUCCESS);
    EXPECT_EQ(card.Take(8), Status::SUCCESS);
  }
}

TEST_F(DanceCardManagerTest, TakeAnswersByFreshnessAndAlwaysErases) {
  struct Case {
    int64_t age_ms;
    Status answer;
  };
  for (const Case& c : {Case{15000, Status::SUCCESS}, Case{15001, Status::DANCE_CARD_MANAGER_ERROR}}) {
    FakeClock clock;
    ManualExecutor executor;
    DanceCardManagerImpl card(&executor, &clock);
    ASSERT_EQ(card.Add(7, "a.txt", {1}), Status::SUCCESS);
    clock.AdvanceMillis(c.age_ms);
    EXPECT_EQ(card.Take(7), c.answer) << c.age_ms;
    EXPECT_EQ(card.size(), 0u);
    int64_t found = 0;
    ParentStableIdSet parents;
    EXPECT_FALSE(card.Find("a.txt", {1}, &found, &parents));
    // The first Take erased the entry even when it answered with an error, so a repeat finds
    // nothing and fails at both ages.
    EXPECT_EQ(card.Take(7), Status::DANCE_CARD_MANAGER_ERROR);
  }
}

TEST_F(DanceCardManagerTest, SecondAddWithinFifteenSecondsKeepsTheFirstEntry) {
  ASSERT_EQ(card_.Add(7, "old.txt", {1}), Status::SUCCESS);
  // Only the clock moves, so the stale entry is still stored when the later Add replaces it. At
  // 15000 ms the id is still taken; at 15001 ms it is free.
  executor_.clock()->AdvanceMillis(15000);
  EXPECT_EQ(card_.Add(7, "new.txt", {2}), Status::DANCE_CARD_MANAGER_ERROR);
  int64_t found = 0;
  ParentStableIdSet parents;
  EXPECT_TRUE(card_.Find("old.txt", {1}, &found, &parents));
  EXPECT_FALSE(card_.Find("new.txt", {2}, &found, &parents));

  executor_.clock()->AdvanceMillis(1);
  EXPECT_EQ(card_.Add(7, "new.txt", {2}), Status::SUCCESS);
  EXPECT_FALSE(card_.Find("old.txt", {1}, &found, &parents));
  EXPECT_TRUE(card_.Find("new.txt", {2}, &found, &parents));
  EXPECT_EQ(found, 7);
  // Freshness counts from the second Add: the id was first added 15001 ms ago, but the new entry
  // has age 0.
  EXPECT_TRUE(card_.IsFresh(7));
}

TEST_F(DanceCardManagerTest, FindMatchesTitleAndAnyOneSharedParent) {
  ASSERT_EQ(card_.Add(7, "report.doc", {1, 2, 3}), Status::SUCCESS);
  ASSERT_EQ(card_.Add(8, "report.doc", {10}), Status::SUCCESS);
  ASSERT_EQ(card_.Add(9, "other.doc", {1}), Status::SUCCESS);
  struct Case {
    const char* title;
    ParentStableIdSet parents;
    int64_t found;  // 0: no match
  };
  // Titles must match exactly, case included, and one common parent is enough: {2, 99} reaches
  // entry 7 through parent 2. An empty parent set shares nothing, so it matches nothing even with
  // the right title.
  const Case cases[] = {
      {"report.doc", {3}, 7},       {"report.doc", {2, 99}, 7}, {"report.doc", {10}, 8},
      {"report.doc", {4, 5}, 0},    {"Report.doc", {1}, 0},     {"other.doc", {1}, 9},
      {"other.doc", {2}, 0},        {"report.doc", {}, 0},
  };
  for (const Case& c : cases) {
    int64_t found = 0;
    // The 42 belongs to no entry. A hit must replace it with the entry's whole parent set, not
    // just the shared ids, and a miss must leave both out values as they were.
    ParentStableIdSet parents{42};
    EXPECT_EQ(card_.Find(c.title, c.parents, &found, &parents), c.found != 0) << c.title;
    EXPECT_EQ(found, c.found) << c.title;
    if (c.found == 7) {
      EXPECT_EQ(parents, (ParentStableIdSet{1, 2, 3}));
    }
    if (c.found == 0) {
      EXPECT_EQ(parents, ParentStableIdSet{42});
    }
  }
}

TEST_F(DanceCardManagerTest, FindReturnsStaleEntriesUntilTheyAreCollected) {
  ASSERT_EQ(card_.Add(7, "a.txt", {1}), Status::SUCCESS);
  executor_.clock()->AdvanceMillis(15001);
  int64_t found = 0;
  ParentStableIdSet parents;
  EXPECT_TRUE(card_.Find("a.txt", {1}, &found, &parents));
  EXPECT_EQ(found, 7);
  // The out set may be the searched set itself.
  ParentStableIdSet same{1};
  // Find therefore has to finish reading the searched parents before it writes the result.
  EXPECT_TRUE(card_.Find("a.txt", same, &found, &same));
  EXPECT_EQ(same, ParentStableIdSet{1});

  executor_.RunUntilIdle();  // the collection was due at 15000 ms
  EXPECT_EQ(card_.size(), 0u);
  EXPECT_FALSE(card_.Find("a.txt", {1}, &found, &parents));
}

TEST_F(DanceCardManagerTest, RemoveErasesOnlyThatEntry) {
  ASSERT_EQ(card_.Add(7, "a.txt", {1}), Status::SUCCESS);
  ASSERT_EQ(card_.Add(8, "a.txt", {1}), Status::SUCCESS);
  card_.Remove(7);
  // Removing an id that was never added must be harmless.
  card_.Remove(99);
  EXPECT_FALSE(card_.IsFresh(7));
  EXPECT_TRUE(card_.IsFresh(8));
  int64_t found = 0;
  ParentStableIdSet parents;
  EXPECT_TRUE(card_.Find("a.txt", {1}, &found, &parents));
  EXPECT_EQ(found, 8);
}

TEST_F(DanceCardManagerTest, AddsWithinTwoSecondsScheduleOneCollection) {
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(card_.Add(100 + i, "f", {1}), Status::SUCCESS);
    Advance(100);  // 1900 ms in all: still inside the spacing
  }
  // The Adds fall at 0, 100, ... 1900 ms, so a second scheduling would show up as another element
  // here.
  EXPECT_EQ(executor_.posted_delays(), (std::vector<int64_t>{15000}));
}

TEST_F(DanceCardManagerTest, AddsThreeSecondsApartScheduleOneCollectionEach) {
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(card_.Add(100 + i, "f", {1}), Status::SUCCESS);
    Advance(3000);
  }
  // The Adds fall at 0, 3000, 6000 and 9000 ms and the clock stops at 12000, before the first
  // collection is due, so no rescheduling can add to this list.
  EXPECT_EQ(executor_.posted_delays(), (std::vector<int64_t>(4, 15000)));
}

TEST_F(DanceCardManagerTest, AddAtExactlyTwoSecondsSchedulesAgain) {
  ASSERT_EQ(card_.Add(1, "f", {1}), Status::SUCCESS);
  Advance(1999);
  ASSERT_EQ(card_.Add(2, "f", {1}), Status::SUCCESS);
  EXPECT_EQ(executor_.posted_delays().size(), 1u);
  // The spacing runs from the last scheduling, at 0 ms, not from the last Add: this third Add
  // comes only 1 ms after the second, yet it schedules.
  Advance(1);
  ASSERT_EQ(card_.Add(3, "f", {1}), Status::SUCCESS);
  EXPECT_EQ(executor_.posted_delays().size(), 2u);
}

TEST_F(DanceCardManagerTest, CollectionErasesStaleEntriesAndReschedulesWhileEntriesRemain) {
  ASSERT_EQ(card_.Add(1, "old", {1}), Status::SUCCESS);
  Advance(5000);
  ASSERT_EQ(card_.Add(2, "young", {1}), Status::SUCCESS);  // schedules a second collection
  Advance(10000);  // the first collection, at 15000 ms: entry 1 is 15000 ms old, still fresh
  EXPECT_EQ(card_.size(), 2u);
  Advance(5000);  // the second, at 20000 ms: entry 1 is stale, entry 2 is 15000 ms old
  EXPECT_EQ(card_.size(), 1u);
  EXPECT_TRUE(card_.IsFresh(2));
  // Every collection that left entries asked for the next one.
  ASSERT_GE(executor_.pending_count(), 1u);
  // The clock reaches 35000 ms, where entry 2 is 30000 ms old. Nothing but a follow-up collection
  // can erase it here, as no other call is made on the card.
  Advance(15000);
  EXPECT_EQ(card_.size(), 0u);
  // An empty card schedules nothing more.
  Advance(60000);
  EXPECT_EQ(executor_.pending_count(), 0u);
}

TEST_F(DanceCardManagerTest, ScheduledCollectionDoesNothingOnceTheManagerIsGone) {
  // Declared outside the block so that it outlives the manager and still holds the posted
  // collection.
  ManualExecutor executor;
  {
    DanceCardManagerImpl card(&executor, executor.clock());
    ASSERT_EQ(card.Add(1, "f", {1}), Status::SUCCESS);
    ASSERT_EQ(executor.pending_count(), 1u);
  }
  // Running the orphaned collection must not touch the destroyed manager (ASan checks).
  executor.AdvanceMillis(20000);
  EXPECT_EQ(executor.pending_count(), 0u);
}

TEST(DanceCardFactoryTest, MakesAWorkingCard) {
  ManualExecutor executor;
  std::unique_ptr<DanceCardManager> card = MakeDanceCardManager(&executor, executor.clock());
  ASSERT_EQ(card->Add(5, "x", {1}), Status::SUCCESS);
  EXPECT_TRUE(card->IsFresh(5));
  EXPECT_EQ(card->Take(5), Status::SUCCESS);
}

}  // namespace
}  // namespace vasko
