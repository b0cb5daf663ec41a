// The content cache's side of pinning: a pinned item keeps the cached entry of its head
// revision locked against eviction, and an unpinned item releases its entries.
//
// Plain functions without state, called on the engine thread when the local store reports
// that an item's pinned state changed.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_CONTENT_PINNING_H_
#define FILESYNC_SYNC_CLIENT_SYNC_CONTENT_PINNING_H_

#include "torvy/dataservice/proto/core_portable.pb.h"

namespace vasko {

class ContentCache;

// For a pinned item: pins the inactive content entry that holds the head revision, else
// the active entry when it has one. An unpinned item is left alone.
void CheckPinnedState(const torvy::ds::Item& item, ContentCache* content_cache);

// For an item that is not pinned: unpins the active entry (unless the item is
// do-not-upload) and every inactive entry, in list order. A pinned item is left alone.
void ReleasePinnedContent(const torvy::ds::Item& item, ContentCache* content_cache);

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_CONTENT_PINNING_H_
