/*
 * Deletes one keyed property by linear scan, returning right after the list shrinks so that the
 * loop does not go on over changed indexes.
 */
#include "filesync/base/client/common/remove_local_property.h"

namespace vasko {

bool RemoveLocalProperty(std::string_view key, torvy::ds::Item* item) {
  auto* properties = item->mutable_property();
  for (int i = 0; i < properties->size(); ++i) {
    if (properties->Get(i).key() != key) continue;
    int last = properties->size() - 1;
    if (i != last) properties->SwapElements(i, last);
    properties->RemoveLast();
    return true;
  }
  return false;
}

}  // namespace vasko
