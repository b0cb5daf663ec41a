// ItemsEqual: a deep equality of two items that ignores what only the device or the
// current listing adds (local-only properties, capabilities, export links, ...).
//
// Values are compared, not presence: an absent field equals a present one that holds the
// default, and an absent sub-message equals its default instance. Permissions are
// compared on type and id only. A pure function; callable from any thread.
#ifndef FILESYNC_BASE_CLIENT_COMMON_ITEMS_EQUAL_H_
#define FILESYNC_BASE_CLIENT_COMMON_ITEMS_EQUAL_H_

#include "torvy/dataservice/proto/core_portable.pb.h"

namespace vasko {

// False at the first difference. Not compared: Item fields 49, 51, 55 (property), 56
// (source), 58 (export_link), 62 (subscribed_date_millis), 83 (action_item), 84
// (capabilities), 85 (permission_summary), 117 (action) and 122 (restrictions_override).
bool ItemsEqual(const torvy::ds::Item& a, const torvy::ds::Item& b);

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_COMMON_ITEMS_EQUAL_H_
