#include "filesync/base/client/common/item_local_properties.h"

#include <utility>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/common/item_constants.h"
#include "filesync/base/client/common/remove_local_property.h"
#include "filesync/base/client/common/local_property.h"

namespace vasko {
namespace {

using torvy::ds::Item;
using torvy::ds::LocalOnlyProperty;

LocalOnlyProperty* FindOrAddLocalProperty(const std::string& key, Item* item) {
  LocalOnlyProperty* property = FindMutableLocalProperty(key, item);
  if (property == nullptr) {
    property = item->add_property();
    property->set_key(key);
  }
  return property;
}

// Parses the bytes value of the property keyed `key` into `message`. True when the
// property is absent (message left empty) or parses.
template <typename Message>
bool LoadSerializedProperty(const Item& item, const char* key, Message* message) {
  message->Clear();
  const LocalOnlyProperty* property = FindLocalProperty(key, item);
  if (property == nullptr) return true;
  if (!property->has_bytes_value()) {
    VASKO_LOG_ERROR("Unexpected serialized LocalContentProperty");
    return false;
  }
  if (!message->ParseFromString(property->bytes_value())) {
    VASKO_LOG_ERROR("Could not parse proto message: %s", kNoDebugString);
    message->Clear();
    return false;
  }
  return true;
}

// Moves the int64 property keyed `key` of each item to the other one.
void SwapInt64Property(const char* key, Item* a, Item* b) {
  const LocalOnlyProperty* in_a = FindLocalProperty(key, *a);
  const LocalOnlyProperty* in_b = FindLocalProperty(key, *b);
  const bool a_has = in_a != nullptr && in_a->has_int_value();
  const bool b_has = in_b != nullptr && in_b->has_int_value();
  const int64_t a_value = a_has ? in_a->int_value() : 0;
  const int64_t b_value = b_has ? in_b->int_value() : 0;
  if (b_has) {
    SetInt64LocalProperty(key, b_value, a);
  } else {
    RemoveLocalProperty(key, a);
  }
  if (a_has) {
    SetInt64LocalProperty(key, a_value, b);
  } else {
    RemoveLocalProperty(key, b);
  }
}

int64_t GetInt64Property(const char* key, const Item& item, int64_t absent) {
  const LocalOnlyProperty* property = FindLocalProperty(key, item);
  return property != nullptr ? property->int_value() : absent;
}

bool GetBoolProperty(const char* key, const Item& item) {
  const LocalOnlyProperty* property = FindLocalProperty(key, item);
  return property != nullptr && property->bool_value();
}

// Loads the content entry, lets `change` edit it and stores it again; nothing when the
// entry does not load.
template <typename Change>
void UpdateContentEntry(Item* item, Change change) {
  LocalContentEntry entry;
  if (!LoadContentEntry(*item, &entry)) return;
  change(&entry);
  StoreContentEntry(entry, item);
}

}  // namespace

const LocalOnlyProperty* FindLocalProperty(const std::string& key, const Item& item) {
  for (const LocalOnlyProperty& property : item.property()) {
    if (property.key() == key) return &property;
  }
  return nullptr;
}

LocalOnlyProperty* FindMutableLocalProperty(const std::string& key, Item* item) {
  for (LocalOnlyProperty& property : *item->mutable_property()) {
    if (property.key() == key) return &property;
  }
  return nullptr;
}

bool HasLocalProperty(const std::string& key, const Item& item) {
  return FindLocalProperty(key, item) != nullptr;
}

bool LocalPropertyMatches(const LocalOnlyProperty& filter, const Item& item) {
  const LocalOnlyProperty* property = FindLocalProperty(filter.key(), item);
  if (property == nullptr) return false;
  if (filter.has_string_value()) {
    return property->has_string_value() && property->string_value() == filter.string_value();
  }
  if (filter.has_bool_value()) {
    return property->has_bool_value() && property->bool_value() == filter.bool_value();
  }
  if (filter.has_int_value()) {
    return property->has_int_value() && property->int_value() == filter.int_value();
  }
  return true;
}

bool IsPinned(const Item& item) { return GetBoolProperty(kPinnedProperty, item); }

bool IsDoNotUploadItem(const Item& item) { return GetBoolProperty(kDoNotUploadProperty, item); }

bool IsDeleteItemOnStartup(const Item& item) {
  return GetBoolProperty(kDeleteItemOnStartupProperty, item);
}

std::string GetLocalTitle(const Item& item) {
  const LocalOnlyProperty* property = FindLocalTitle(item);
  return property != nullptr ? property->string_value() : std::string();
}

const LocalOnlyProperty* FindLocalTitle(const Item& item) {
  return FindLocalProperty(kLocalTitleProperty, item);
}

bool HasLocalTitle(const Item& item) { return FindLocalTitle(item) != nullptr; }

int64_t GetDirtyContentSize(const Item& item) {
  return GetInt64Property(kLocalContentSizeProperty, item, -1);
}

bool HasDirtyContentSize(const Item& item) {
  return HasLocalProperty(kLocalContentSizeProperty, item);
}

void SetDirtyContentSize(int64_t size, Item* item) {
  SetInt64LocalProperty(kLocalContentSizeProperty, size, item);
}

void ClearDirtyContentSize(Item* item) { RemoveLocalProperty(kLocalContentSizeProperty, item); }

void SwapDirtyContentSize(Item* a, Item* b) { SwapInt64Property(kLocalContentSizeProperty, a, b); }

int64_t GetLocalContentModifiedDate(const Item& item) {
  return GetInt64Property(kLocalContentModifiedDateProperty, item, 0);
}

bool HasLocalContentModifiedDate(const Item& item) {
  return HasLocalProperty(kLocalContentModifiedDateProperty, item);
}

void SetLocalContentModifiedDate(int64_t date, Item* item) {
  SetInt64LocalProperty(kLocalContentModifiedDateProperty, date, item);
}

void ClearLocalContentModifiedDate(Item* item) {
  RemoveLocalProperty(kLocalContentModifiedDateProperty, item);
}

void SwapLocalContentModifiedDate(Item* a, Item* b) {
  SwapInt64Property(kLocalContentModifiedDateProperty, a, b);
}

bool LoadContentEntry(const Item& item, LocalContentEntry* entry) {
  return LoadSerializedProperty(item, kContentEntryProperty, entry);
}

void StoreContentEntry(const LocalContentEntry& entry, Item* item) {
  FindOrAddLocalProperty(kContentEntryProperty, item)->set_bytes_value(entry.SerializeAsString());
}

int64_t GetContentCacheId(const Item& item) {
  LocalContentEntry entry;
  return LoadContentEntry(item, &entry) ? entry.id() : 0;
}

bool HasContentCacheId(const Item& item) {
  LocalContentEntry entry;
  return LoadContentEntry(item, &entry) && entry.has_id();
}

void SetContentCacheId(int64_t id, Item* item) {
  UpdateContentEntry(item, [id](LocalContentEntry* entry) { entry->set_id(id); });
}

bool GetContentEntryRevisionId(const Item& item, std::string* revision_id) {
  LocalContentEntry entry;
  if (!LoadContentEntry(item, &entry) || !entry.has_revision_id()) return false;
  *revision_id = std::move(*entry.mutable_revision_id());
  return true;
}

bool HasContentEntryRevisionId(const Item& item) {
  LocalContentEntry entry;
  return LoadContentEntry(item, &entry) && entry.has_revision_id();
}

void SetContentEntryItemAndRevisionId(const std::string& item_id, const std::string& revision_id,
                                      Item* item) {
  UpdateContentEntry(item, [&](LocalContentEntry* entry) {
    entry->set_item_id(item_id);
    entry->set_revision_id(revision_id);
  });
}

int64_t GetContentEntryRevisionSize(const Item& item) {
  LocalContentEntry entry;
  if (!LoadContentEntry(item, &entry) || !entry.has_revision_size()) return -1;
  return entry.revision_size();
}

void SetContentEntryRevisionSize(int64_t size, Item* item) {
  UpdateContentEntry(item, [size](LocalContentEntry* entry) { entry->set_revision_size(size); });
}

torvy::ds::Status LoadInactiveContentEntries(const Item& item, LocalContentEntryList* list) {
  return LoadSerializedProperty(item, kInactiveContentEntriesProperty, list)
             ? torvy::ds::SUCCESS
             : torvy::ds::LOAD_CONTENT_ENTRY_ERROR;
}

std::vector<LocalContentEntry> GetInactiveContentEntries(const Item& item) {
  LocalContentEntryList list;
  if (LoadInactiveContentEntries(item, &list) != torvy::ds::SUCCESS) return {};
  return std::vector<LocalContentEntry>(list.entries().begin(), list.entries().end());
}

void SetInactiveContentEntries(const std::vector<LocalContentEntry>& entries, Item* item) {
  LocalContentEntryList list;
  for (const LocalContentEntry& entry : entries) *list.add_entries() = entry;
  FindOrAddLocalProperty(kInactiveContentEntriesProperty, item)
      ->set_bytes_value(list.SerializeAsString());
}

bool HasInactiveContentEntries(const Item& item) {
  return HasLocalProperty(kInactiveContentEntriesProperty, item);
}

void ClearInactiveContentEntries(Item* item) {
  RemoveLocalProperty(kInactiveContentEntriesProperty, item);
}

bool AreContentEntriesValid(const Item& item) {
  LocalContentEntry entry;
  LocalContentEntryList list;
  return LoadContentEntry(item, &entry) &&
         LoadInactiveContentEntries(item, &list) == torvy::ds::SUCCESS;
}

bool SwapContentEntries(Item* a, Item* b) {
  LocalOnlyProperty* entry_a = FindMutableLocalProperty(kContentEntryProperty, a);
  LocalOnlyProperty* entry_b = FindMutableLocalProperty(kContentEntryProperty, b);
  if (entry_a == nullptr || entry_b == nullptr) {
    VASKO_ASSERT(entry_a != nullptr && entry_b != nullptr);
    return false;
  }
  entry_a->mutable_bytes_value()->swap(*entry_b->mutable_bytes_value());
  const std::string empty_list = LocalContentEntryList().SerializeAsString();
  LocalOnlyProperty* inactive_a = FindMutableLocalProperty(kInactiveContentEntriesProperty, a);
  if (inactive_a == nullptr) {
    inactive_a = FindOrAddLocalProperty(kInactiveContentEntriesProperty, a);
    inactive_a->set_bytes_value(empty_list);
  }
  LocalOnlyProperty* inactive_b = FindMutableLocalProperty(kInactiveContentEntriesProperty, b);
  if (inactive_b == nullptr) {
    inactive_b = FindOrAddLocalProperty(kInactiveContentEntriesProperty, b);
    inactive_b->set_bytes_value(empty_list);
  }
  inactive_a->mutable_bytes_value()->swap(*inactive_b->mutable_bytes_value());
  return true;
}

}  // namespace vasko
