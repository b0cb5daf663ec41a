// The groups of a live list: the sections a list view shows (items carrying the sort's
// local property, folders, one section per first letter, per date period or per size
// class, depending on the query's sort order).
//
// A ScrollListGrouper walks the boundaries between the groups of a sorted list: each
// NextHeader gives a boundary item, and the group that ends there holds the entries that
// sort before it (list order: the item comparison with a tie-break by id); CurrentKind
// gives that group's kind. MakeGrouper picks the strategy from the query's sort spec.
// BuildGroups makes the group list of a sorted list; the two maintenance functions keep a
// built list current after one entry was inserted or removed, without rebuilding it.
//
// Groupers are made and used by one thread; they read the entries only while being made.
#ifndef FILESYNC_API_LIVELIST_SCROLL_LIST_GROUPER_H_
#define FILESYNC_API_LIVELIST_SCROLL_LIST_GROUPER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "filesync/base/client/base/clock.h"
#include "filesync/base/client/common/item_comparator.h"
#include "torvy/dataservice/proto/core_portable.pb.h"

namespace vasko {

// The kinds of groups.
enum ScrollListGroupKind : int32_t {
  kGroupUngrouped = 0,  // a list without grouping; with dates, everything older
  kGroupFolders = 1,
  kGroupLetter = 2,
  kGroupToday = 3,  // today or later
  kGroupYesterday = 4,
  kGroupDayBeforeYesterday = 5,
  kGroupEarlierThisWeek = 6,
  kGroupLastWeek = 7,
  kGroupEarlierThisMonth = 8,
  kGroupEarlierMonth = 9,
  kGroupSizeEmpty = 10,  // below 1 ascending, exactly 0 descending
  kGroupSizeBelowKilobyte = 11,
  kGroupSizeBelowMegabyte = 12,
  kGroupSizeBelowGigabyte = 13,
  kGroupSizeGigabytes = 14,
  kGroupLocalProperty = 15,
};

// One group: `count` entries from `start`; `item` is the group's first entry when the
// group was made (or an inserted item that sorts before it). Not named ScrollListGroup:
// that is the message the binding sends, and two classes of one name in one library
// would share one set of out-of-line member functions.
struct ScrollListGroupSpan {
  int32_t start = 0;
  int32_t count = 0;
  torvy::ds::Item item;
  int32_t kind = kGroupUngrouped;
};

class ScrollListGrouper {
 public:
  // `sort_spec` may be null (no grouping options).
  explicit ScrollListGrouper(const torvy::ds::SortSpec* sort_spec);
  virtual ~ScrollListGrouper() = default;
  ScrollListGrouper(const ScrollListGrouper&) = delete;
  ScrollListGrouper& operator=(const ScrollListGrouper&) = delete;

  // The next boundary item, or null after the last one.
  virtual std::unique_ptr<torvy::ds::Item> NextHeader() = 0;
  // The kind of the group that ends at the boundary NextHeader returned last.
  virtual int32_t CurrentKind() const = 0;

 protected:
  int32_t index_ = 0;
  const bool folders_first_;
  const bool has_local_property_;
  const bool ascending_;
  const torvy::ds::SortSpec* const sort_spec_;
};

// One group of kind 0 for the whole list.
class SingleGroupGrouper final : public ScrollListGrouper {
 public:
  SingleGroupGrouper() : ScrollListGrouper(nullptr) {}
  std::unique_ptr<torvy::ds::Item> NextHeader() override { return nullptr; }
  int32_t CurrentKind() const override { return kGroupUngrouped; }
};

// A grouper whose boundaries are worked out once, from the entries, when it is made.
class RecordedBoundaryGrouper : public ScrollListGrouper {
 public:
  std::unique_ptr<torvy::ds::Item> NextHeader() override;
  int32_t CurrentKind() const override;

 protected:
  using ScrollListGrouper::ScrollListGrouper;
  // Records the local-property and folder boundaries and skips the entries before them;
  // returns the index of the first entry after them. `set_sort_field` sets a boundary's
  // sort field for those two boundaries (given the first entry after them, or null).
  template <typename SetSortField>
  size_t RecordLeadingBoundaries(const std::vector<const torvy::ds::Item*>& entries,
                                 SetSortField set_sort_field);
  // A boundary item with mime type "a" when folders come first.
  torvy::ds::Item MakeBoundary() const;

  std::vector<std::pair<torvy::ds::Item, int32_t>> boundaries_;
};

// Sections per first letter (titles whose first characters are IsSameLetter).
class TitleGrouper final : public RecordedBoundaryGrouper {
 public:
  TitleGrouper(const torvy::ds::SortSpec* sort_spec,
               const std::vector<const torvy::ds::Item*>& entries);
};

// Sections per size class (Item field 28).
class SizeGrouper final : public RecordedBoundaryGrouper {
 public:
  SizeGrouper(const torvy::ds::SortSpec* sort_spec,
              const std::vector<const torvy::ds::Item*>& entries);
};

// Sections per date period of one date field, relative to the local calendar day of the
// time the grouper is made (read from `clock`; local time follows the TZ setting).
class DateGrouper final : public ScrollListGrouper {
 public:
  // `set_field` writes a boundary's time (milliseconds since the epoch) into the item.
  using FieldSetter = void (*)(torvy::ds::Item* item, int64_t millis);
  DateGrouper(const torvy::ds::SortSpec* sort_spec, FieldSetter set_field, const Clock* clock);

  std::unique_ptr<torvy::ds::Item> NextHeader() override;
  int32_t CurrentKind() const override;

 private:
  // The boundary of `*index` in seconds; moves `*index` past a skipped bucket.
  int64_t BoundarySeconds(int32_t* index) const;

  const FieldSetter set_field_;
  int64_t now_seconds_ = 0;
  int day_ = 1;      // of the month
  int weekday_ = 0;  // Sunday 0
  int month_ = 0;    // 0 to 11
  int year_ = 0;     // since 1900
};

// The grouper for `query`'s sort spec over the sorted `entries`.
std::unique_ptr<ScrollListGrouper> MakeGrouper(const torvy::ds::ItemQueryRequest& query,
                                               const std::vector<const torvy::ds::Item*>& entries,
                                               const Clock* clock = Clock::Real());

// The group list of the sorted `entries`: none for an empty list, one group of kind 0 in
// lax mode, else the grouper's groups (empty groups left out). `comparator` is the list's
// (with its tie-break by id).
std::vector<ScrollListGroupSpan> BuildGroups(const std::vector<const torvy::ds::Item*>& entries,
                                         const ItemComparator& comparator, bool lax,
                                         ScrollListGrouper* grouper);

// Keeps `groups` (not empty) current after `new_item` was inserted into the list;
// `grouper` is a new grouper over the list with the item in it.
void UpdateGroupsAfterInsert(const torvy::ds::Item& new_item, const ItemComparator& comparator,
                             ScrollListGrouper* grouper, std::vector<ScrollListGroupSpan>* groups);

// Keeps `groups` current after the entry at `index` was removed from the list.
void UpdateGroupsAfterRemove(int32_t index, std::vector<ScrollListGroupSpan>* groups);

}  // namespace vasko

#endif  // FILESYNC_API_LIVELIST_SCROLL_LIST_GROUPER_H_
