// Runs with LC_ALL and LANG set to en_US.UTF-8 (the natural collator is ICU's, which tells
// case apart from letters) and TZ pinned by the fixture.
#include "filesync/api/livelist/scroll_list_grouper.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "filesync/base/client/base/fake_clock.h"
#include "filesync/base/client/common/item_constants.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

using torvy::ds::Item;
using torvy::ds::ItemQueryRequest;
using torvy::ds::SortSpec;
using ::testing::ElementsAre;

// Computed without time_t, which ends in 2038 where it is 32 bits wide.
int64_t UtcMillis(int year, int month, int day, int hour, int minute = 0) {
  return absl::ToUnixMillis(
      absl::FromCivil(absl::CivilMinute(year, month, day, hour, minute), absl::UTCTimeZone()));
}

class GrouperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* zone = getenv("TZ");
    if (zone != nullptr) saved_zone_ = zone;
    setenv("TZ", "America/New_York", 1);
    tzset();
    // Monday 9 March 2026, 08:00 EDT, the day after the change to summer time.
    clock_.SetWallMicros(UtcMillis(2026, 3, 9, 12) * 1000);
  }

  // The zone goes back as it was, for the tests that run after these in one process.
  void TearDown() override {
    if (saved_zone_.has_value()) {
      setenv("TZ", saved_zone_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  ItemQueryRequest Query(SortSpec::SortType type, SortSpec::SortDirection direction,
                         bool folders_first = false) {
    ItemQueryRequest query;
    query.mutable_sort_spec()->set_sort_order(type);
    query.mutable_sort_spec()->set_direction(direction);
    if (folders_first) query.mutable_sort_spec()->set_folders_first(true);
    return query;
  }

  // Sorts `items_` in list order and builds the groups.
  std::vector<ScrollListGroupSpan> Build(const ItemQueryRequest& query) {
    comparator_ = std::make_unique<ItemComparator>(&query.sort_spec(), true);
    entries_.clear();
    for (const Item& item : items_) entries_.push_back(&item);
    comparator_->Sort(&entries_);
    auto grouper = MakeGrouper(query, entries_, &clock_);
    return BuildGroups(entries_, *comparator_, false, grouper.get());
  }

  static std::vector<int32_t> Kinds(const std::vector<ScrollListGroupSpan>& groups) {
    std::vector<int32_t> kinds;
    for (const auto& group : groups) kinds.push_back(group.kind);
    return kinds;
  }
  static std::vector<int32_t> Counts(const std::vector<ScrollListGroupSpan>& groups) {
    std::vector<int32_t> counts;
    for (const auto& group : groups) counts.push_back(group.count);
    return counts;
  }

  Item& Add(const std::string& id) {
    items_.emplace_back();
    items_.back().set_id(id);
    items_.back().set_title(id);
    return items_.back();
  }

  FakeClock clock_;
  std::vector<Item> items_;
  std::vector<const Item*> entries_;
  std::unique_ptr<ItemComparator> comparator_;
  std::optional<std::string> saved_zone_;
};

TEST_F(GrouperTest, WithoutSortSpecOrByRelevanceOneGroupCoversAll) {
  for (const char* id : {"c", "a", "b"}) Add(id);
  ItemQueryRequest none;
  auto groups = Build(none);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].start, 0);
  EXPECT_EQ(groups[0].count, 3);
  EXPECT_EQ(groups[0].kind, kGroupUngrouped);
  EXPECT_THAT(Kinds(Build(Query(SortSpec::RELEVANCE, SortSpec::DESCENDING))),
              ElementsAre(kGroupUngrouped));
  EXPECT_THAT(Kinds(Build(Query(SortSpec::STARRED, SortSpec::ASCENDING))),
              ElementsAre(kGroupUngrouped));
  // Lax mode: one group whatever the sort.
  auto query = Query(SortSpec::TITLE, SortSpec::ASCENDING);
  comparator_ = std::make_unique<ItemComparator>(&query.sort_spec(), true);
  SingleGroupGrouper unused;
  auto lax = BuildGroups(entries_, *comparator_, true, &unused);
  ASSERT_EQ(lax.size(), 1u);
  EXPECT_EQ(lax[0].item.id(), entries_[0]->id());
  EXPECT_TRUE(BuildGroups({}, *comparator_, false, &unused).empty());
}

TEST_F(GrouperTest, TitleSortGroupsByFirstLetterIgnoringCase) {
  for (const char* title : {"apple", "Avocado", "banana", "Blueberry", "cherry", "élan"}) {
    Add(title);
  }
  auto groups = Build(Query(SortSpec::TITLE, SortSpec::ASCENDING));
  EXPECT_THAT(Kinds(groups), ElementsAre(kGroupLetter, kGroupLetter, kGroupLetter, kGroupLetter));
  EXPECT_THAT(Counts(groups), ElementsAre(2, 2, 1, 1));
  EXPECT_EQ(groups[0].item.title(), "apple");
  EXPECT_EQ(groups[1].start, 2);
}

TEST_F(GrouperTest, TitleSortWithFoldersFirstAndOnlyFoldersIsOneFolderGroup) {
  for (const char* title : {"b", "a", "c"}) Add(title).set_mime_type(kFolderMimeType);
  auto groups = Build(Query(SortSpec::TITLE, SortSpec::ASCENDING, true));
  EXPECT_THAT(Kinds(groups), ElementsAre(kGroupFolders));
  EXPECT_THAT(Counts(groups), ElementsAre(3));
  Add("d");  // a file after the folders opens a letter group
  EXPECT_THAT(Kinds(Build(Query(SortSpec::TITLE, SortSpec::ASCENDING, true))),
              ElementsAre(kGroupFolders, kGroupLetter));
}

TEST_F(GrouperTest, LocalPropertyEntriesComeFirstInTheirOwnGroup) {
  Add("b");
  Item& pinned = Add("z");
  auto* property = pinned.add_property();
  property->set_key("pinned");
  property->set_bool_value(true);
  auto query = Query(SortSpec::TITLE, SortSpec::ASCENDING);
  query.mutable_sort_spec()->mutable_local_property()->set_key("pinned");
  EXPECT_THAT(Kinds(Build(query)), ElementsAre(kGroupLocalProperty, kGroupLetter));
}

TEST_F(GrouperTest, SizeClassesAscendingAndDescending) {
  for (int64_t size : {int64_t{0}, int64_t{10}, int64_t{2000}, int64_t{5000000}}) {
    Add("s" + std::to_string(size)).set_quota_bytes_used(size);
  }
  EXPECT_THAT(Kinds(Build(Query(SortSpec::QUOTA_BYTES_USED, SortSpec::ASCENDING))),
              ElementsAre(kGroupSizeEmpty, kGroupSizeBelowKilobyte, kGroupSizeBelowMegabyte,
                          kGroupSizeBelowGigabyte));
  items_.clear();
  Add("zero").set_quota_bytes_used(0);
  Add("negative").set_quota_bytes_used(-5);
  auto groups = Build(Query(SortSpec::QUOTA_BYTES_USED, SortSpec::DESCENDING));
  ASSERT_THAT(Kinds(groups), ElementsAre(kGroupSizeEmpty, kGroupSizeBelowKilobyte));
  EXPECT_EQ(groups[0].item.id(), "zero");
  EXPECT_EQ(groups[1].item.id(), "negative");
}

TEST_F(GrouperTest, SizesOfTwoGibibytesAndMoreShareTheGigabyteGroup) {
  const int64_t gib = int64_t{1} << 30;
  for (int64_t size : {gib, 2 * gib, 5 * gib, int64_t{1} << 50}) {
    Add("s" + std::to_string(size)).set_quota_bytes_used(size);
  }
  auto groups = Build(Query(SortSpec::QUOTA_BYTES_USED, SortSpec::ASCENDING));
  EXPECT_THAT(Kinds(groups), ElementsAre(kGroupSizeGigabytes));
  EXPECT_THAT(Counts(groups), ElementsAre(4));
}

// The boundaries of a descending date list on a Monday, the day after the change to
// summer time, each at local midnight.
TEST_F(GrouperTest, DescendingDateBoundariesFollowTheLocalCalendar) {
  auto query = Query(SortSpec::MODIFIED_DATE, SortSpec::DESCENDING);
  auto grouper = MakeGrouper(query, {}, &clock_);
  std::vector<int64_t> boundaries;
  std::vector<int32_t> kinds;
  for (int k = 0; k < 6; ++k) {
    auto boundary = grouper->NextHeader();
    ASSERT_NE(boundary, nullptr);
    boundaries.push_back(boundary->modified_date_millis());
    kinds.push_back(grouper->CurrentKind());
  }
  EXPECT_THAT(boundaries,
              ElementsAre(UtcMillis(2026, 3, 9, 4),    // today, EDT
                          UtcMillis(2026, 3, 8, 5),    // yesterday, still EST at midnight
                          UtcMillis(2026, 3, 7, 5),    // the day before
                          UtcMillis(2026, 3, 1, 5),    // no "earlier this week" on a Monday
                          UtcMillis(2026, 2, 28, 5),   // day 0 of March
                          UtcMillis(2026, 1, 28, 5)));  // one month further back
  EXPECT_THAT(kinds, ElementsAre(kGroupToday, kGroupYesterday, kGroupDayBeforeYesterday,
                                 kGroupLastWeek, kGroupEarlierThisMonth, kGroupEarlierMonth));
  int returned = 6;
  while (grouper->NextHeader() != nullptr) ++returned;
  EXPECT_EQ(returned, 97);  // indexes 2 to 99 less the skipped one
  EXPECT_EQ(grouper->CurrentKind(), kGroupUngrouped);
}

// Past the end of a 32-bit time_t the boundaries still follow the local calendar: Monday
// 12 March 2040, the day after the change to summer time, in a leap year.
TEST_F(GrouperTest, DateBoundariesAfter2038FollowTheLocalCalendar) {
  clock_.SetWallMicros(UtcMillis(2040, 3, 12, 12) * 1000);  // 08:00 EDT
  auto grouper = MakeGrouper(Query(SortSpec::MODIFIED_DATE, SortSpec::DESCENDING), {}, &clock_);
  std::vector<int64_t> boundaries;
  for (int k = 0; k < 6; ++k) boundaries.push_back(grouper->NextHeader()->modified_date_millis());
  EXPECT_THAT(boundaries,
              ElementsAre(UtcMillis(2040, 3, 12, 4),   // today, EDT
                          UtcMillis(2040, 3, 11, 5),   // yesterday, still EST at midnight
                          UtcMillis(2040, 3, 10, 5),   // the day before
                          UtcMillis(2040, 3, 4, 5),    // no "earlier this week" on a Monday
                          UtcMillis(2040, 2, 29, 5),   // day 0 of March in a leap year
                          UtcMillis(2040, 1, 29, 5)));  // one month further back
}

// Month ends: day 0 of the month is the last day of the month before, and moving it back
// normalises out-of-range days (30 February is 2 March), as the local calendar does.
TEST_F(GrouperTest, MonthBoundariesNormaliseLikeTheLocalCalendar) {
  clock_.SetWallMicros(UtcMillis(2026, 5, 31, 16) * 1000);  // Sunday 31 May, 12:00 EDT
  auto grouper = MakeGrouper(Query(SortSpec::MODIFIED_DATE, SortSpec::DESCENDING), {}, &clock_);
  std::vector<int64_t> boundaries;
  for (int k = 0; k < 8; ++k) boundaries.push_back(grouper->NextHeader()->modified_date_millis());
  EXPECT_THAT(boundaries,
              ElementsAre(UtcMillis(2026, 5, 31, 4), UtcMillis(2026, 5, 30, 4),
                          UtcMillis(2026, 5, 29, 4),
                          UtcMillis(2026, 5, 24, 4),  // Sunday: no "earlier this week"
                          UtcMillis(2026, 4, 30, 4), UtcMillis(2026, 3, 30, 4),
                          UtcMillis(2026, 3, 2, 5),   // "30 February", in winter time
                          UtcMillis(2026, 1, 30, 5)));
}

// Whatever the day (month starts and ends, the changes of summer time, a new year), the
// groups of entries six hours apart come in the order of their periods, each period once
// (a period whose boundary does not lie past the one before, like "earlier this month" on
// the 1st, stays empty), and cover every entry.
TEST_F(GrouperTest, DateGroupsComeInPeriodOrderOnEveryKindOfDay) {
  const int64_t days[] = {UtcMillis(2026, 1, 31, 12), UtcMillis(2026, 3, 1, 3),
                          UtcMillis(2026, 3, 8, 12),  UtcMillis(2026, 3, 31, 12),
                          UtcMillis(2026, 11, 1, 12), UtcMillis(2026, 12, 31, 23),
                          UtcMillis(2027, 1, 2, 12)};
  // The rank of each kind from the newest period to the oldest.
  auto rank = [](int32_t kind) {
    switch (kind) {
      case kGroupUngrouped:
        return 100;
      case kGroupEarlierMonth:
        return 50;
      default:
        return static_cast<int>(kind);  // today 3 ... earlier this month 8
    }
  };
  for (int64_t day : days) {
    clock_.SetWallMicros(day * 1000);
    items_.clear();
    for (int i = 0; i < 4 * 500; ++i) {
      Add("t" + std::to_string(i)).set_create_date_millis(day - int64_t{i} * 6 * 3600 * 1000);
    }
    for (auto direction : {SortSpec::DESCENDING, SortSpec::ASCENDING}) {
      SCOPED_TRACE(std::to_string(day) + (direction == SortSpec::ASCENDING ? " asc" : " desc"));
      const auto groups = Build(Query(SortSpec::CREATED_DATE, direction));
      ASSERT_FALSE(groups.empty());
      int32_t covered = 0;
      std::vector<int> ranks;
      for (const auto& group : groups) {
        EXPECT_EQ(group.start, covered);
        covered += group.count;
        ranks.push_back(rank(group.kind));
      }
      EXPECT_EQ(covered, static_cast<int32_t>(items_.size()));
      if (direction == SortSpec::ASCENDING) std::reverse(ranks.begin(), ranks.end());
      EXPECT_TRUE(std::is_sorted(ranks.begin(), ranks.end()));
      EXPECT_EQ(ranks.front(), rank(kGroupToday));
      EXPECT_EQ(ranks.back(), rank(kGroupEarlierMonth));  // 500 days reach no older remainder
      // Each period once, apart from the earlier months.
      for (size_t g = 1; g < ranks.size(); ++g) {
        if (ranks[g] != rank(kGroupEarlierMonth)) {
          EXPECT_NE(ranks[g], ranks[g - 1]);
        }
      }
    }
  }
}

TEST_F(GrouperTest, DateGroupsDescendingAndAscending) {
  const std::vector<int64_t> times = {
      UtcMillis(2026, 3, 9, 13),  UtcMillis(2026, 3, 8, 17), UtcMillis(2026, 3, 7, 17),
      UtcMillis(2026, 3, 3, 17),  UtcMillis(2026, 2, 28, 17), UtcMillis(2026, 2, 10, 17),
      UtcMillis(2010, 6, 1, 12),
  };
  for (size_t i = 0; i < times.size(); ++i) {
    Add("d" + std::to_string(i)).set_modified_date_millis(times[i]);
  }
  EXPECT_THAT(Kinds(Build(Query(SortSpec::MODIFIED_DATE, SortSpec::DESCENDING))),
              ElementsAre(kGroupToday, kGroupYesterday, kGroupDayBeforeYesterday, kGroupLastWeek,
                          kGroupEarlierThisMonth, kGroupEarlierMonth, kGroupUngrouped));
  EXPECT_THAT(Kinds(Build(Query(SortSpec::MODIFIED_DATE, SortSpec::ASCENDING))),
              ElementsAre(kGroupUngrouped, kGroupEarlierMonth, kGroupEarlierThisMonth,
                          kGroupLastWeek, kGroupDayBeforeYesterday, kGroupYesterday, kGroupToday));
}

TEST_F(GrouperTest, RemovingTheOnlyEntryOfAGroupErasesItAndShiftsTheRest) {
  std::vector<ScrollListGroupSpan> groups = {
      {0, 2, Item(), kGroupLetter}, {2, 1, Item(), kGroupLetter}, {3, 4, Item(), kGroupLetter}};
  UpdateGroupsAfterRemove(2, &groups);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[1].start, 2);
  EXPECT_EQ(groups[1].count, 4);
  UpdateGroupsAfterRemove(0, &groups);
  EXPECT_EQ(groups[0].count, 1);
  EXPECT_EQ(groups[1].start, 1);
}

TEST_F(GrouperTest, AnInsertedItemSortingFirstBecomesTheGroupsItem) {
  for (const char* title : {"banana", "berry"}) Add(title);
  auto query = Query(SortSpec::TITLE, SortSpec::ASCENDING);
  auto groups = Build(query);
  ASSERT_EQ(groups.size(), 1u);
  auto insert = [&](const char* title) {
    Add(title);
    Build(query);  // re-sorts entries_ with the new item
    auto grouper = MakeGrouper(query, entries_, &clock_);
    UpdateGroupsAfterInsert(items_.back(), *comparator_, grouper.get(), &groups);
  };
  insert("Bean");
  EXPECT_THAT(Counts(groups), ElementsAre(3));
  EXPECT_EQ(groups[0].item.title(), "banana");  // "Bean" sorts after "banana"
  insert("Aardvark");
  EXPECT_THAT(Counts(groups), ElementsAre(1, 3));
  insert("b0");
  EXPECT_THAT(Counts(groups), ElementsAre(1, 4));
  EXPECT_EQ(groups[1].item.title(), "b0");  // sorts before "banana": the group's item now
}

// After every random insert and removal the maintained groups have the places and kinds
// of a fresh build.
TEST_F(GrouperTest, MaintainedGroupsMatchAFreshBuild) {
  const std::vector<ItemQueryRequest> queries = {
      Query(SortSpec::TITLE, SortSpec::ASCENDING, true),
      Query(SortSpec::TITLE, SortSpec::DESCENDING),
      Query(SortSpec::QUOTA_BYTES_USED, SortSpec::ASCENDING, true),
      Query(SortSpec::QUOTA_BYTES_USED, SortSpec::DESCENDING),
      Query(SortSpec::MODIFIED_DATE, SortSpec::DESCENDING, true),
      Query(SortSpec::MODIFIED_DATE, SortSpec::ASCENDING),
  };
  const char* const titles[] = {"apple", "Avocado", "banana", "Cherry", "cider", "Élan",
                                "eel", "9 lives", "zebra", "Zoo"};
  const int64_t sizes[] = {0, 5, 1023, 1024, 70000, 1 << 20, int64_t{3} << 30, -3};
  const int64_t now = UtcMillis(2026, 3, 9, 12);
  std::mt19937 random(7);
  auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  for (const ItemQueryRequest& query : queries) {
    SCOPED_TRACE(query.sort_spec().ShortDebugString());
    items_.clear();
    items_.reserve(200);  // entries_ points into items_
    int next_id = 0;
    auto add_random = [&] {
      Item& item = Add("id" + std::to_string(next_id++));
      item.set_title(titles[below(10)]);
      item.set_quota_bytes_used(sizes[below(8)]);
      item.set_modified_date_millis(now - static_cast<int64_t>(below(400)) * 6 * 3600 * 1000);
      if (below(4) == 0) item.set_mime_type(kFolderMimeType);
    };
    for (int i = 0; i < 8; ++i) add_random();
    std::vector<ScrollListGroupSpan> groups = Build(query);
    for (int step = 0; step < 60; ++step) {
      if (items_.size() > 1 && below(3) == 0) {
        // Remove a random entry: find its list index first.
        const size_t victim = below(items_.size());
        const std::string id = items_[victim].id();
        size_t index = 0;
        while (entries_[index]->id() != id) ++index;
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(victim));
        Build(query);  // re-sorts entries_
        UpdateGroupsAfterRemove(static_cast<int32_t>(index), &groups);
      } else {
        add_random();
        Build(query);
        auto grouper = MakeGrouper(query, entries_, &clock_);
        UpdateGroupsAfterInsert(items_.back(), *comparator_, grouper.get(), &groups);
      }
      const std::vector<ScrollListGroupSpan> fresh = Build(query);
      ASSERT_EQ(groups.size(), fresh.size()) << "step " << step;
      for (size_t g = 0; g < fresh.size(); ++g) {
        EXPECT_EQ(groups[g].start, fresh[g].start) << "step " << step << " group " << g;
        EXPECT_EQ(groups[g].count, fresh[g].count) << "step " << step << " group " << g;
        EXPECT_EQ(groups[g].kind, fresh[g].kind) << "step " << step << " group " << g;
      }
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace vasko
