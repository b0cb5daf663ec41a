// Setting an integer local-only property (Item field 55) of an item, as the content
// transfer code and the core's item utilities do. A pure function on a message the
// caller owns; callable from any thread.
#ifndef FILESYNC_SYNC_LOCAL_PROPERTY_H_
#define FILESYNC_SYNC_LOCAL_PROPERTY_H_

#include <cstdint>
#include <string>

#include "torvy/dataservice/proto/core_portable.pb.h"

namespace vasko {

// Finds the first local-only property of `item` keyed `key` (or appends one), sets its key
// and its `int_value` to `value`. The property's other value fields stay as they are.
// Returns false when `int_value` was already present with that value, else true.
bool SetInt64LocalProperty(std::string key, int64_t value, torvy::ds::Item* item);

}  // namespace vasko

#endif  // FILESYNC_SYNC_LOCAL_PROPERTY_H_
