/*
 * Turns an item's pinned state into pin and unpin calls on the content cache; the two functions
 * act on opposite states, so for a given item at most one of them does anything.
 */
#include "filesync/sync/client/sync/content_pinning.h"

#include <cstdint>
#include <vector>

#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/sync/client/sync/content_cache.h"

namespace vasko {

void CheckPinnedState(const torvy::ds::Item& item, ContentCache* content_cache) {
  if (content_cache == nullptr || !IsPinned(item)) return;
  const int64_t active_id = GetContentCacheId(item);
  // With head "r2", active entry 7 and inactive entry 9 of "r2", only 9 is pinned; 7 is the
  // fallback when no inactive entry matches.
  if (item.has_head_revision_id()) {
    for (const LocalContentEntry& inactive : GetInactiveContentEntries(item)) {
      if (inactive.revision_id() == item.head_revision_id()) {
        content_cache->PinEntry(inactive.id());
        return;
      }
    }
  }
  if (active_id > 0) content_cache->PinEntry(active_id);
}

void ReleasePinnedContent(const torvy::ds::Item& item, ContentCache* content_cache) {
  if (content_cache == nullptr || IsPinned(item)) return;
  const int64_t active_id = GetContentCacheId(item);
  if (!IsDoNotUploadItem(item) && active_id > 0) content_cache->UnpinEntry(active_id);
  // Unpins them all, because nothing here records which entry was pinned earlier.
  for (const LocalContentEntry& inactive : GetInactiveContentEntries(item)) {
    content_cache->UnpinEntry(inactive.id());
  }
}

}  // namespace vasko
