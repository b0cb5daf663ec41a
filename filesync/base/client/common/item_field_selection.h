// Item field selection: what each value of the ItemField enumeration stands for in an
// Item, which fields a query's filters and sort read, and the clearing of unrequested
// fields from returned items.
//
// Used by the cloud query page (to ask only for needed fields), the SQLite local store
// (to refuse queries outside its columns) and the client API's query page (to strip
// fields the caller did not ask for). Pure functions; callable from any thread.
#ifndef FILESYNC_BASE_CLIENT_COMMON_ITEM_FIELD_SELECTION_H_
#define FILESYNC_BASE_CLIENT_COMMON_ITEM_FIELD_SELECTION_H_

#include <cstdint>
#include <set>
#include <vector>

#include "torvy/dataservice/proto/core_portable.pb.h"

namespace vasko {

// An ordered set of ItemField values.
using ItemFieldSet = std::set<int32_t>;

// The fields a sort reads: MIME_TYPE for folders first, plus the sort order's field.
ItemFieldSet GetSortFieldSet(const torvy::ds::SortSpec& sort_spec);

// The fields the query's sort and filters read, plus `requested_fields` when
// `include_requested` is set.
ItemFieldSet GetQueryFieldSet(const torvy::ds::ItemQueryRequest& query, bool include_requested);

// True when GetQueryFieldSet lies inside `permitted`; an empty `permitted` accepts all.
bool QueryFieldsWithin(const torvy::ds::ItemQueryRequest& query, const ItemFieldSet& permitted,
                       bool include_requested);

// Clears from `item` every Item field (or field inside a present sub-message) that the
// values of `fields` select; values that select nothing are skipped.
void ClearItemFields(const ItemFieldSet& fields, torvy::ds::Item* item);
// The same over a list of values, for callers that clear one list from many items.
void ClearItemFieldList(const std::vector<int32_t>& fields, torvy::ds::Item* item);

// A mask compiled once for the many items of a page: Apply leaves an item exactly as
// ClearItemFieldList(cleared, item) does, message bytes, presence and unknown fields alike.
// When fewer values are kept than cleared, it moves the kept fields (and those no value
// selects) into a fresh item and swaps, instead of clearing field by field. Immutable
// after construction; Apply may be called from any thread.
// The highest ItemField value (the reserved range 1001 to 1005 ends the enumeration).
constexpr int32_t kLastItemFieldValue = 1005;

class ItemFieldMask {
 public:
  explicit ItemFieldMask(const std::vector<int32_t>& cleared);

  void Apply(torvy::ds::Item* item) const;

 private:
  std::vector<int32_t> cleared_;
  std::vector<int32_t> kept_;                         // valid values not cleared, ascending
  std::vector<int32_t> cleared_inside_sub_messages_;  // cleared values inside a sub-message
  bool rebuild_ = false;
};

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_COMMON_ITEM_FIELD_SELECTION_H_
