// Small helpers over an item's local-only properties (`Item` field 55) that the store's
// migration and the core's item utilities share. Pure functions on a message the caller
// owns; callable from any thread.

#ifndef FILESYNC_BASE_CLIENT_COMMON_REMOVE_LOCAL_PROPERTY_H_
#define FILESYNC_BASE_CLIENT_COMMON_REMOVE_LOCAL_PROPERTY_H_

#include <string_view>

#include "torvy/dataservice/proto/core_portable.pb.h"

namespace vasko {

// Removes the first local-only property of `item` whose key equals `key` byte for byte:
// the last property moves into its place and the last slot is dropped, so the order of the
// remaining properties changes. Does nothing when no property has the key. Returns whether
// a property was removed.
bool RemoveLocalProperty(std::string_view key, torvy::ds::Item* item);

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_COMMON_REMOVE_LOCAL_PROPERTY_H_
