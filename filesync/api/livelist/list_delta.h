// ComputeListDelta: describes the change from one list of items to another as insert,
// remove, move and update operations, so a view can animate a list instead of reloading
// it. The live list uses it when a later page replaces the tail of its entries.
//
// Two entries are the same when their items have equal stable ids (Item field 88) and
// equal versions (field 75); an entry whose version changed counts as removed and inserted
// and is then folded into one update (same place) or move.
//
// The deltas, applied one after another to the old list, each index counted in the list
// as it is at that moment, give the new list:
//   INSERT   position, stable_id, item      insert `item` at `position`;
//   REMOVE   position, item_id              remove the entry at `position`;
//   MOVE     old_position, position,        take the entry at `old_position` out, then put
//            stable_id, item                `item` (its new content) in at `position`;
//   UPDATE   position, stable_id, item      replace the entry at `position` by `item`.
//
// The common start and end are trimmed and the middle is compared with a longest common
// subsequence table of (middle old length + 1) × (middle new length + 1) counters. A middle
// whose table would pass kMaxListDeltaTableCells (changes spread over a long list) is
// compared by a search over diagonals whose time grows with the length times the number of
// inserts and removes; it finds as few of them as the table would, though where several
// equally short answers exist it may choose another. When that search too would keep more
// than kMaxListDeltaTableCells counters (more than about 2,000 inserts and removes), the
// delta is the removal of the whole old middle followed by the insertion of the whole new
// middle: still exact, but with neither moves nor updates.
//
// A pure function: thread-compatible, the items are only read.
#ifndef FILESYNC_API_LIVELIST_LIST_DELTA_H_
#define FILESYNC_API_LIVELIST_LIST_DELTA_H_

#include <cstddef>
#include <vector>

#include "google/protobuf/repeated_ptr_field.h"
#include "torvy/dataservice/proto/core_portable.pb.h"

namespace vasko {

inline constexpr size_t kMaxListDeltaTableCells = 4 * 1000 * 1000;

// The deltas that turn `old_items` into `new_items` (see above). The pointers must not be
// null.
google::protobuf::RepeatedPtrField<torvy::ds::DeltaItem> ComputeListDelta(
    const std::vector<const torvy::ds::Item*>& old_items,
    const std::vector<const torvy::ds::Item*>& new_items);

}  // namespace vasko

#endif  // FILESYNC_API_LIVELIST_LIST_DELTA_H_
