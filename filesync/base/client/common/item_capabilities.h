// The capabilities, restrictions and restriction override of items: the values given to
// items created on the device, their comparison, the difference of two capability sets
// and the propagation of a folder's capability change to its children.
//
// Pure functions on messages the caller owns; callable from any thread.
#ifndef FILESYNC_BASE_CLIENT_COMMON_ITEM_CAPABILITIES_H_
#define FILESYNC_BASE_CLIENT_COMMON_ITEM_CAPABILITIES_H_

#include "torvy/dataservice/proto/core_portable.pb.h"

namespace vasko {

// What the user may do with an item created on the device (a folder, a TeamTorvy root).
void SetLocalItemCapabilities(torvy::ds::Item* item);
void SetLocalItemRestrictions(torvy::ds::Item* item);
void SetLocalItemRestrictionsOverride(torvy::ds::Item* item);

// Equality of the values (presence is not compared) of capability fields 1 to 12, 14 to
// 16, 22 to 26 and 28.
bool CapabilitiesEqual(const torvy::ds::Capabilities& a, const torvy::ds::Capabilities& b);
bool RestrictionsEqual(const torvy::ds::Restrictions& a, const torvy::ds::Restrictions& b);
bool RestrictionsOverrideEqual(const torvy::ds::RestrictionsOverride& a,
                               const torvy::ds::RestrictionsOverride& b);

// The fields 1 to 9, 11, 12, 14 to 18, 20 and 28 whose value differs, present with the
// new value.
torvy::ds::Capabilities CapabilitiesDiff(const torvy::ds::Capabilities& old_capabilities,
                                         const torvy::ds::Capabilities& new_capabilities);

// Brings a capability change of a folder down to one of its children.
void ApplyCapabilityChange(torvy::ds::Item* item, const torvy::ds::Capabilities& change);

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_COMMON_ITEM_CAPABILITIES_H_
