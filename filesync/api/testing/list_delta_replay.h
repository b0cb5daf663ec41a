// Test oracle for list deltas: replays deltas on a list of items exactly as the delta
// header describes them, refusing any index outside the list at that moment.
#ifndef FILESYNC_API_TESTING_LIST_DELTA_REPLAY_H_
#define FILESYNC_API_TESTING_LIST_DELTA_REPLAY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "google/protobuf/repeated_ptr_field.h"
#include "torvy/dataservice/proto/core_portable.pb.h"

namespace vasko {

// Applies `deltas` to `*items` in order. Returns an empty string, or what was wrong (the
// list is then left as far as it got).
inline std::string ReplayListDelta(
    const google::protobuf::RepeatedPtrField<torvy::ds::DeltaItem>& deltas,
    std::vector<torvy::ds::Item>* items) {
  using torvy::ds::DeltaItem;
  for (int k = 0; k < deltas.size(); ++k) {
    const DeltaItem& delta = deltas.Get(k);
    const int64_t size = static_cast<int64_t>(items->size());
    const int64_t position = delta.position();
    const std::string where = "delta " + std::to_string(k) + ": ";
    switch (delta.type()) {
      case DeltaItem::INSERT:
        if (position < 0 || position > size) return where + "insert out of range";
        if (!delta.has_item() || delta.stable_id() != delta.item().stable_id()) {
          return where + "insert without its item";
        }
        items->insert(items->begin() + position, delta.item());
        break;
      case DeltaItem::REMOVE:
        if (position < 0 || position >= size) return where + "remove out of range";
        if ((*items)[position].id() != delta.item_id()) return where + "removes another id";
        if (delta.has_item()) return where + "remove carries an item";
        items->erase(items->begin() + position);
        break;
      case DeltaItem::UPDATE:
        if (position < 0 || position >= size) return where + "update out of range";
        if ((*items)[position].stable_id() != delta.item().stable_id()) {
          return where + "update of another entry";
        }
        (*items)[position] = delta.item();
        break;
      case DeltaItem::MOVE: {
        const int64_t from = delta.old_position();
        if (from < 0 || from >= size || position < 0 || position >= size) {
          return where + "move out of range";
        }
        if ((*items)[from].stable_id() != delta.item().stable_id()) {
          return where + "move of another entry";
        }
        if (delta.has_item_id()) return where + "move keeps a remove's item id";
        items->erase(items->begin() + from);
        items->insert(items->begin() + position, delta.item());
        break;
      }
    }
  }
  return "";
}

}  // namespace vasko

#endif  // FILESYNC_API_TESTING_LIST_DELTA_REPLAY_H_
