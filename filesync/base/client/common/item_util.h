// Item classification and stamps shared across the file-sync core: local ids, folders,
// TeamTorvy roots, downloadable content, the viewed-by-me stamp, ItemChange records built
// from items, and the validation of an item before its content is swapped.
//
// Pure functions on messages the caller owns (StampViewedByMe reads the clock); callable
// from any thread.
#ifndef FILESYNC_BASE_CLIENT_COMMON_ITEM_UTIL_H_
#define FILESYNC_BASE_CLIENT_COMMON_ITEM_UTIL_H_

#include <cstdint>
#include <string>

#include "filesync/base/client/base/clock.h"
#include "torvy/dataservice/proto/core_portable.pb.h"

namespace vasko {

// The id begins with "local-".
bool IsLocalId(const std::string& id);

// The stable id inside a local id: the first six characters (the prefix "local-", which
// callers check) are dropped and the rest parsed as a signed decimal int64. 0 when the id
// is shorter than the prefix, the rest is empty or not entirely a number, or the number
// is outside the int64 range.
int64_t StableIdFromLocalId(const std::string& id);

bool IsFolder(const torvy::ds::Item& item);
// The MIME type begins with the native-document prefix (folders included).
bool IsNativeDocumentMimeType(const std::string& mime_type);

// Both stable_id and team_torvy_stable_id present and equal; without both, team_torvy_id
// present and equal to the item's id.
bool IsTeamTorvyRoot(const torvy::ds::Item& item);

// Whether the item's content can be downloaded: never when its capabilities deny it or
// it is a native document; else when it is not restricted, or it is editable.
bool IsContentDownloadable(const torvy::ds::Item& item);

// Records that the user viewed the item now: the last-viewed dates, and the recency date
// with reason VIEWED_BY_ME unless a recency of another reason is less than 15 s old.
void StampViewedByMe(torvy::ds::Item* item, const Clock* clock = Clock::Real());

// Stamps the item's modification times (by anyone and by me) with the current time, as a
// local change that sets the modification date does.
void UpdateLocalModificationTime(torvy::ds::Item* item, const Clock* clock = Clock::Real());

// Logs and returns false for an item whose content must not be swapped: dirty content
// without a valid cache id, or a cloud item without MIME type or (non-native) file size.
bool ValidateItem(const torvy::ds::Item& item);

// A new change with the item's stable id and either its team_torvy_id (a TeamTorvy root)
// or its item id.
torvy::ds::ItemChange MakeItemChangeIds(const torvy::ds::Item& item);
// As MakeItemChangeIds, then moves the item into the change (`*item` is left empty).
torvy::ds::ItemChange ItemChangeFromItem(torvy::ds::Item* item);
// As MakeItemChangeIds, then copies the item into the change.
torvy::ds::ItemChange ItemChangeFromItemCopy(const torvy::ds::Item& item);
// As ItemChangeFromItem, with `id` written in place of the item's own id.
torvy::ds::ItemChange MakeItemChangeWithId(torvy::ds::Item* item, const std::string& id);

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_COMMON_ITEM_UTIL_H_
