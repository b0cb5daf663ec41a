// ItemComparator: orders two items the way a query's SortSpec asks: items carrying the
// sort's local property first, folders first, then the sort order in its direction, and
// optionally a final tie-break on the item id.
//
// A comparator holds no mutable state and may be shared by threads. Results are always
// -1, 0 or 1, so the order stays a strict weak order whatever the title collator returns.
#ifndef FILESYNC_BASE_CLIENT_COMMON_ITEM_COMPARATOR_H_
#define FILESYNC_BASE_CLIENT_COMMON_ITEM_COMPARATOR_H_

#include <vector>

#include "filesync/base/client/common/collator.h"
#include "torvy/dataservice/proto/core_portable.pb.h"

namespace vasko {

// -1 when only `a` is a folder, 1 when only `b` is, else 0.
int CompareFoldersFirst(const torvy::ds::Item& a, const torvy::ds::Item& b);

class ItemComparator {
 public:
  // `sort_spec` is not owned and must outlive the comparator. Titles are ordered with
  // `collate` (the natural collator unless a caller, such as a test, gives another).
  // A RELEVANCE order, which cannot be applied in memory, is logged here once.
  ItemComparator(const torvy::ds::SortSpec* sort_spec, bool tie_break_by_id,
                 CollatorCompareFunction collate = CompareWithCollator);

  // -1 when `a` comes first, 1 when `b` comes first, 0 when they are equal.
  int cmp(const torvy::ds::Item& a, const torvy::ds::Item& b) const;

  const torvy::ds::SortSpec& sort_spec() const { return *sort_spec_; }
  bool tie_break_by_id() const { return tie_break_by_id_; }

  // Sorts `items` into the order of cmp (a stable sort: items that compare equal keep
  // their order). Each item's keys are read once before sorting, so a large list sorts
  // about as fast as a list of bare keys instead of chasing every item on each compare.
  void Sort(std::vector<const torvy::ds::Item*>* items) const;

 private:
  struct SortKey;
  struct Order;

  Order CurrentOrder() const;
  SortKey MakeSortKey(const torvy::ds::Item* item) const;
  int CompareKeys(const Order& order, const SortKey& a, const SortKey& b) const;

  const torvy::ds::SortSpec* sort_spec_;
  bool tie_break_by_id_;
  CollatorCompareFunction collate_;
};

// The strict weak ordering for sorting algorithms: ItemComparator::cmp is negative.
inline bool ItemLess(const ItemComparator& comparator, const torvy::ds::Item& a,
                     const torvy::ds::Item& b) {
  return comparator.cmp(a, b) < 0;
}

// ItemLess as a function object for std::sort and friends.
class ItemLessThan {
 public:
  explicit ItemLessThan(const ItemComparator* comparator) : comparator_(comparator) {}
  bool operator()(const torvy::ds::Item& a, const torvy::ds::Item& b) const {
    return ItemLess(*comparator_, a, b);
  }

 private:
  const ItemComparator* comparator_;
};

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_COMMON_ITEM_COMPARATOR_H_
