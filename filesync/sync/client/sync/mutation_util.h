// Helpers that apply parts of a mutate request to an item. Pure functions on messages the
// caller owns; callable from any thread.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_MUTATION_UTIL_H_
#define FILESYNC_SYNC_CLIENT_SYNC_MUTATION_UTIL_H_

#include "torvy/dataservice/proto/core_portable.pb.h"
#include "vasko/client/proto/vasko_proto_portable.pb.h"

namespace vasko {

// Merges the request's local-only properties (field 18) into the item's by key: a property
// whose key the item has replaces the item's first one of that key, any other is appended.
void ApplyLocalPropertiesFromRequest(const MutateItemRequest& request, torvy::ds::Item* item);

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_MUTATION_UTIL_H_
