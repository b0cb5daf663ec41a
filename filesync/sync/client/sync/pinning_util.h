// Pinning on the local store's side: keeps an item's "pinned" local-only property, and the
// same property on the items below a folder, consistent when an item is pinned, unpinned
// or persisted under a pinned folder. Plain functions without state.
//
// They run inside the local store view's item persist, on the store's thread, and call the
// store's synchronous operations. The change callback reports each item whose pinned state
// was written, so that the engine can keep or release its content (posted to the engine
// thread by the caller).
#ifndef FILESYNC_SYNC_CLIENT_SYNC_PINNING_UTIL_H_
#define FILESYNC_SYNC_CLIENT_SYNC_PINNING_UTIL_H_

#include <cstdint>
#include <functional>
#include <unordered_map>

#include "filesync/store/client/common/local_store.h"

namespace vasko {

// Calls the visitor once for every item listed below `folder`; returns the walk's status.
using DescendantWalker = std::function<Status(
    const torvy::ds::Item& folder, const std::function<void(const torvy::ds::Item&)>& visitor)>;
// Told of an item and its new pinned state.
using PinChangeCallback = std::function<void(const torvy::ds::Item& item, bool pinned)>;
// Pinned state of the folders met during one call, by stable id.
using FolderPinStates = std::unordered_map<int64_t, bool>;

// Writes `pinned` (and "offlineStatus" 1 on a file) into `item` and persists it. A trashed
// item is never pinned: then nothing happens. `changed` says whether the item was written.
Status PersistPinnedState(bool pinned, bool* changed, torvy::ds::Item* item, LocalStore* store);

// Whether one of the item's parents is pinned, reading parents not in `states` from the
// store (and recording them there). A missing parent or property counts as not pinned.
Status ComputeInheritedPin(const torvy::ds::Item& item, LocalStore* store,
                           FolderPinStates* states, bool* inherited);

// Pins or unpins `item` and, for a folder, its descendants (an unpinned descendant stays
// pinned while another of its parents is pinned). An unpin settles each descendant once,
// after every parent of it that lies below the folder. The items are written straight to
// `store` with only the local-properties flag, so the persist's own pin checks are not
// run again for them. Failures are logged and skip the item.
void SetItemPinned(bool pinned, LocalStore* store, torvy::ds::Item* item,
                   const DescendantWalker& walker, const PinChangeCallback& callback);

// Pins `item` (with SetItemPinned) when it is not pinned and one of its parents is.
void MaybeInheritPinnedState(LocalStore* store, torvy::ds::Item* item,
                             const DescendantWalker& walker, const PinChangeCallback& callback);

// The same, with the parents' pinned states read so far kept in `known` from one call to the
// next (ComputeInheritedPin reads the parents it lacks and records them). The caller keeps it
// true to the store: it drops the entry of every item it writes, and clears it after any
// walk that writes the items below a folder. A pin set here walks below `item`, so this call
// clears `known` then.
void MaybeInheritPinnedState(LocalStore* store, torvy::ds::Item* item,
                             const DescendantWalker& walker, const PinChangeCallback& callback,
                             FolderPinStates* known);

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_PINNING_UTIL_H_
