// Setting one local-only property (Item field 55) of an item in memory: the three setters
// the commit flow, pinning, the local store's persist code and the core's item utilities
// share. Pure functions on a message the caller owns; callable from any thread.
//
// Each finds the first property whose key equals `key` byte for byte (or appends a new
// one), stores the key, and writes its own value field; the property's other value fields
// stay as they are. The result is true when the value was absent or different and has
// been set, false when it already held exactly this value. `key` (and the string value)
// are consumed.
#ifndef FILESYNC_BASE_CLIENT_COMMON_LOCAL_PROPERTY_H_
#define FILESYNC_BASE_CLIENT_COMMON_LOCAL_PROPERTY_H_

#include <cstdint>
#include <string>

#include "torvy/dataservice/proto/core_portable.pb.h"

namespace vasko {

bool SetBoolLocalProperty(std::string key, bool value, torvy::ds::Item* item);
bool SetStringLocalProperty(std::string key, std::string value, torvy::ds::Item* item);
bool SetInt64LocalProperty(std::string key, int64_t value, torvy::ds::Item* item);

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_COMMON_LOCAL_PROPERTY_H_
