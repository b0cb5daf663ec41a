// Reading and writing an item's local-only properties (Item field 55) by key, and the
// content entries stored in them that tie an item to its cached content file.
//
// Lookups scan the list in order and take the first property whose key is equal byte for
// byte. Typed getters never fail: an absent property reads as the documented default.
// Pure functions on messages the caller owns; callable from any thread.
#ifndef FILESYNC_BASE_CLIENT_COMMON_ITEM_LOCAL_PROPERTIES_H_
#define FILESYNC_BASE_CLIENT_COMMON_ITEM_LOCAL_PROPERTIES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "torvy/dataservice/proto/core_portable.pb.h"
#include "vasko/client/proto/sync_engine_activity_state_proto_portable.pb.h"

namespace vasko {

// The first property keyed `key`, or null.
const torvy::ds::LocalOnlyProperty* FindLocalProperty(const std::string& key,
                                                      const torvy::ds::Item& item);
torvy::ds::LocalOnlyProperty* FindMutableLocalProperty(const std::string& key,
                                                       torvy::ds::Item* item);
bool HasLocalProperty(const std::string& key, const torvy::ds::Item& item);

// True when `item` has a property with the filter's key and, when the filter carries a
// string value, an equal string value; else a bool value, an equal bool; else an int64
// value, an equal int64. A filter with a key only matches any value.
bool LocalPropertyMatches(const torvy::ds::LocalOnlyProperty& filter, const torvy::ds::Item& item);

bool IsPinned(const torvy::ds::Item& item);              // "pinned"; false when absent
bool IsDoNotUploadItem(const torvy::ds::Item& item);     // "do-not-upload"; false when absent
// "delete-item-on-startup"; false when absent
bool IsDeleteItemOnStartup(const torvy::ds::Item& item);
std::string GetLocalTitle(const torvy::ds::Item& item);  // "local-title"; empty when absent
const torvy::ds::LocalOnlyProperty* FindLocalTitle(const torvy::ds::Item& item);
bool HasLocalTitle(const torvy::ds::Item& item);

// "local-content-size", the size of locally written (dirty) content; -1 when absent.
int64_t GetDirtyContentSize(const torvy::ds::Item& item);
bool HasDirtyContentSize(const torvy::ds::Item& item);
void SetDirtyContentSize(int64_t size, torvy::ds::Item* item);
void ClearDirtyContentSize(torvy::ds::Item* item);
// Each item receives the other's value, or loses the property when the other had none.
void SwapDirtyContentSize(torvy::ds::Item* a, torvy::ds::Item* b);

// "local-content-modified-date"; 0 when absent.
int64_t GetLocalContentModifiedDate(const torvy::ds::Item& item);
bool HasLocalContentModifiedDate(const torvy::ds::Item& item);
void SetLocalContentModifiedDate(int64_t date, torvy::ds::Item* item);
void ClearLocalContentModifiedDate(torvy::ds::Item* item);
void SwapLocalContentModifiedDate(torvy::ds::Item* a, torvy::ds::Item* b);

// The "content-entry" property: one serialized LocalContentEntry in its bytes value.
// True with an empty entry when the property is absent, true after parsing it; false
// (logged) when it has no bytes value or they do not parse.
bool LoadContentEntry(const torvy::ds::Item& item, LocalContentEntry* entry);
void StoreContentEntry(const LocalContentEntry& entry, torvy::ds::Item* item);

// The content cache id (valid only when above 0); 0 when the entry does not load.
int64_t GetContentCacheId(const torvy::ds::Item& item);
bool HasContentCacheId(const torvy::ds::Item& item);
void SetContentCacheId(int64_t id, torvy::ds::Item* item);  // nothing when it does not load
bool GetContentEntryRevisionId(const torvy::ds::Item& item, std::string* revision_id);
bool HasContentEntryRevisionId(const torvy::ds::Item& item);
void SetContentEntryItemAndRevisionId(const std::string& item_id, const std::string& revision_id,
                                      torvy::ds::Item* item);
int64_t GetContentEntryRevisionSize(const torvy::ds::Item& item);  // -1 when unknown
void SetContentEntryRevisionSize(int64_t size, torvy::ds::Item* item);

// The "inactive-content-entries" property: a serialized LocalContentEntryList.
// SUCCESS when absent (empty list) or parsed; LOAD_CONTENT_ENTRY_ERROR (logged) otherwise.
torvy::ds::Status LoadInactiveContentEntries(const torvy::ds::Item& item,
                                             LocalContentEntryList* list);
std::vector<LocalContentEntry> GetInactiveContentEntries(const torvy::ds::Item& item);
void SetInactiveContentEntries(const std::vector<LocalContentEntry>& entries,
                               torvy::ds::Item* item);
bool HasInactiveContentEntries(const torvy::ds::Item& item);
void ClearInactiveContentEntries(torvy::ds::Item* item);

// Both stored entries load; an item with neither property is valid.
bool AreContentEntriesValid(const torvy::ds::Item& item);

// Exchanges the two items' "content-entry" bytes and then their "inactive-content-entries"
// bytes (an empty list is stored first where one is missing). Returns false, changing
// nothing, when either item lacks a "content-entry" property.
bool SwapContentEntries(torvy::ds::Item* a, torvy::ds::Item* b);

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_COMMON_ITEM_LOCAL_PROPERTIES_H_
