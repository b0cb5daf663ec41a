// Helpers that turn mutate requests into item changes: applying an update to an item,
// building the item of a create or of a new TeamTorvy root, local-only property changes
// (with the "pinned" offline state), local content properties, and the change record of
// a cloud answer. Pure functions on messages the caller owns; callable from any thread.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_MUTATION_UTIL_H_
#define FILESYNC_SYNC_CLIENT_SYNC_MUTATION_UTIL_H_

#include <cstdint>
#include <string>

#include "filesync/base/client/base/clock.h"
#include "torvy/dataservice/proto/core_portable.pb.h"
#include "vasko/client/proto/vasko_proto_portable.pb.h"

namespace vasko {

// Merges the request's local-only properties (field 18) into the item's by key: a property
// whose key the item has replaces the item's first one of that key, any other is appended.
void ApplyLocalPropertiesFromRequest(const MutateItemRequest& request, torvy::ds::Item* item);

// Applies `request` to `item`. False, leaving `item` byte for byte as it was, when the
// request addresses another item or gives parents both as a list and as changes.
bool ApplyMutationToItem(const MutateItemRequest& request, torvy::ds::Item* item);

// Builds the item of a create request under `id`. False, with an error line, when the
// request lacks a mime type, a title or parent ids, or sets do_not_upload.
bool ItemFromMutateItemRequest(const MutateItemRequest& request, const std::string& id,
                               torvy::ds::Item* item, const Clock* clock = Clock::Real());

// Builds the root item of a new TeamTorvy under `id`.
void TeamTorvyRootItemFromMutateItemRequest(torvy::ds::Item* item,
                                            const MutateItemRequest& request,
                                            const std::string& id,
                                            const Clock* clock = Clock::Real());

// Sets and deletes the request's local-only properties; the item's properties end up
// sorted by key, and its offline state follows the "pinned" property.
void ApplyLocalPropertyChanges(const MutateItemRequest& request, torvy::ds::Item* item);

// The change that a successful cloud answer makes; false for a failed answer.
bool GenerateItemChange(const torvy::ds::MutateItemResponse& response,
                        torvy::ds::ItemChange* change);

void SetLocalContentProperties(int64_t size, int64_t modified_time, torvy::ds::Item* item);

// The request targets the item's stable id and carries copies of its local properties.
void CopyLocalPropertiesIntoRequest(const torvy::ds::Item& item, MutateItemRequest* request);

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_MUTATION_UTIL_H_
