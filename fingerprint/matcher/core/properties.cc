/*
 * Keeps two layers of linked lists: containers that map numeric keys to opaque values, and lists
 * of named numbers used as settings. A container holds its settings list as one of its own values,
 * so the list is freed through its deleter when the container goes. A null container stands for
 * the process-wide list, which also answers lookups that a container's own list cannot. New
 * entries go to the front, and a key occurs at most once per list because a set replaces or
 * updates the existing entry.
 */
#include "fingerprint/matcher/core/properties.h"

#include <cstring>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/runtime.h"

namespace {

// The process-wide fallback list: created by the first set on a null container and never
// freed (only the test reset frees it).
kq_setting_list* g_process_settings = nullptr;

void FreeSettingList(kq_setting_list* list) {
  kq_setting_entry* entry = list->first;
  while (entry != nullptr) {
    kq_setting_entry* next = entry->next;
    kq_free(entry->key);
    kq_free(entry);
    entry = next;
  }
  kq_free(list);
}

void SettingListDeleter(void* value) { FreeSettingList(static_cast<kq_setting_list*>(value)); }

kq_property_entry* FindEntry(const kq_properties* props, uint32_t key) {
  for (kq_property_entry* e = props->first; e != nullptr; e = e->next) {
    if (e->key == key) return e;
  }
  return nullptr;
}

// The entry leaves the list before its deleter runs, so a deleter that looks into the container no
// longer finds it. A missing neighbour means the entry was at an end, and first or last moves
// instead.
void UnlinkAndFree(kq_properties* props, kq_property_entry* e) {
  if (e->previous != nullptr) e->previous->next = e->next; else props->first = e->next;
  if (e->next != nullptr) e->next->previous = e->previous; else props->last = e->previous;
  props->count -= 1;
  if (e->deleter != nullptr) e->deleter(e->value);
  kq_free(e);
}

// Taking the head each time, rather than saving a next pointer, keeps the walk valid even if a
// deleter removes other entries.
void DestroyProperties(kq_properties* props) {
  while (props->first != nullptr) UnlinkAndFree(props, props->first);
  kq_free(props);
}

kq_setting_entry* FindSetting(const kq_setting_list* list, const char* key) {
  if (list == nullptr) return nullptr;
  for (kq_setting_entry* e = list->first; e != nullptr; e = e->next) {
    if (std::strcmp(e->key, key) == 0) return e;
  }
  return nullptr;
}

// Returns null when no setting was ever stored; FindSetting accepts that as an empty list.
kq_setting_list* OwnList(const kq_properties* props) {
  if (props == nullptr) return g_process_settings;
  return static_cast<kq_setting_list*>(kq_properties_get(props, KQ_PROP_SETTINGS));
}

}  // namespace

kq_properties* kq_properties_create(void) {
  kq_properties* props = static_cast<kq_properties*>(kq_calloc(1, sizeof(kq_properties)));
  if (props == nullptr) return nullptr;
  props->refcount = 1;
  props->destructor = DestroyProperties;
  return props;
}

kq_properties* kq_properties_retain_or_create(kq_properties* props) {
  return props == nullptr ? kq_properties_create() : kq_properties_retain(props);
}

// A container without a destructor is not counted: retain and delete both leave it alone, so its
// lifetime is up to whoever provides it.
kq_properties* kq_properties_retain(kq_properties* props) {
  if (props != nullptr && props->destructor != nullptr) props->refcount += 1;
  return props;
}

void kq_properties_delete(kq_properties* props) {
  if (props == nullptr || props->destructor == nullptr) return;
  if (--props->refcount == 0) props->destructor(props);
}

void* kq_properties_get(const kq_properties* props, uint32_t key) {
  if (props == nullptr) return nullptr;
  kq_property_entry* e = FindEntry(props, key);
  return e != nullptr ? e->value : nullptr;
}

// Reports no failure. A caller that must know reads the key back; if the entry could not be
// allocated, value was not taken over and its deleter will not run.
void kq_properties_set(kq_properties* props, void* value, uint32_t key, kq_value_deleter deleter) {
  if (props == nullptr) return;
  kq_property_entry* old = FindEntry(props, key);
  if (old != nullptr) UnlinkAndFree(props, old);
  kq_property_entry* e = static_cast<kq_property_entry*>(kq_calloc(1, sizeof(kq_property_entry)));
  if (e == nullptr) return;
  e->key = key;
  e->value = value;
  e->deleter = deleter;
  e->next = props->first;
  if (props->first != nullptr) props->first->previous = e; else props->last = e;
  props->first = e;
  props->count += 1;
}

void kq_properties_remove(kq_properties* props, uint32_t key) {
  if (props == nullptr) return;
  kq_property_entry* e = FindEntry(props, key);
  if (e != nullptr) UnlinkAndFree(props, e);
}

kq_algorithm* kq_properties_get_algorithm(const kq_properties* props) {
  return static_cast<kq_algorithm*>(kq_properties_get(props, KQ_PROP_ALGORITHM));
}

// Updating an existing name allocates nothing and so cannot fail. A new name needs an entry, a key
// copy and, for the first setting, the list itself.
kq_status kq_setting_set(kq_properties* props, const char* key, uint32_t value) {
  if (key == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  kq_setting_list* list = OwnList(props);
  kq_setting_entry* existing = FindSetting(list, key);
  if (existing != nullptr) {
    existing->value = value;
    return KQ_STATUS_OK;
  }
  // Allocate everything first so that a failure changes nothing.
  bool new_list = list == nullptr;
  if (new_list) {
    list = static_cast<kq_setting_list*>(kq_calloc(1, sizeof(kq_setting_list)));
  }
  // Includes the terminating zero: "kq.algorithm.360" has 16 characters and takes 17 bytes.
  size_t key_size = std::strlen(key) + 1;
  kq_setting_entry* entry = static_cast<kq_setting_entry*>(kq_calloc(1, sizeof(kq_setting_entry)));
  char* key_copy = static_cast<char*>(kq_malloc(key_size));
  // Only a list made here belongs to the group; an existing list stays untouched.
  if (kq_check_allocations(entry, key_copy, new_list ? list : nullptr, nullptr, nullptr, nullptr,
                           nullptr, new_list ? 3 : 2) != 0) {
    return KQ_STATUS_OUT_OF_MEMORY;
  }
  if (new_list) {
    if (props == nullptr) {
      g_process_settings = list;
    } else {
      kq_properties_set(props, list, KQ_PROP_SETTINGS, SettingListDeleter);
      // Reading the key back is how a failed store shows. The list is then still owned here and
      // must be freed along with the entry and the key copy, neither of which is linked yet.
      if (kq_properties_get(props, KQ_PROP_SETTINGS) != list) {
        FreeSettingList(list);
        kq_free(entry);
        kq_free(key_copy);
        return KQ_STATUS_OUT_OF_MEMORY;
      }
    }
  }
  kq_strlcpy(key_copy, key, key_size);
  entry->key = key_copy;
  entry->value = value;
  entry->next = list->first;
  if (list->first != nullptr) list->first->previous = entry; else list->last = entry;
  list->first = entry;
  list->count += 1;
  return KQ_STATUS_OK;
}

// The container's own value wins, then the process-wide one, then the default. A stored 0 counts
// as found and does not fall through.
uint32_t kq_setting_get(const kq_properties* props, const char* key, uint32_t default_value) {
  if (key == nullptr) return default_value;
  if (props != nullptr) {
    kq_setting_entry* own = FindSetting(OwnList(props), key);
    if (own != nullptr) return own->value;
  }
  kq_setting_entry* global = FindSetting(g_process_settings, key);
  return global != nullptr ? global->value : default_value;
}

// Resolves the value as a lookup would and stores the result in the container, so later changes to
// the process-wide list no longer reach it. If that list holds 0 and default_value is 1, the
// container gets 0.
kq_status kq_setting_pin(kq_properties* props, const char* key, uint32_t default_value) {
  return kq_setting_set(props, key, kq_setting_get(props, key, default_value));
}

// Removing a container's own value uncovers the process-wide one for later lookups. The list stays
// in place even when it becomes empty.
void kq_setting_remove(kq_properties* props, const char* key) {
  if (key == nullptr) return;
  kq_setting_list* list = OwnList(props);
  kq_setting_entry* e = FindSetting(list, key);
  // This also covers a null list, where nothing can be found, so list is valid below.
  if (e == nullptr) return;
  if (e->previous != nullptr) e->previous->next = e->next; else list->first = e->next;
  if (e->next != nullptr) e->next->previous = e->previous; else list->last = e->previous;
  list->count -= 1;
  kq_free(e->key);
  kq_free(e);
}

kq_status kq_setting_set_sensor_type(kq_properties* props, uint32_t value) {
  return kq_setting_set(props, "kq.algorithm.sensor_type", value);
}
kq_status kq_setting_set_sensor_size(kq_properties* props, uint32_t value) {
  return kq_setting_set(props, "kq.algorithm.sensor_size", value);
}
uint32_t kq_setting_get_sensor_size(const kq_properties* props) {
  return kq_setting_get(props, "kq.algorithm.sensor_size", 0);
}
kq_status kq_setting_set_360(kq_properties* props, uint32_t value) {
  return kq_setting_set(props, "kq.algorithm.360", value);
}
// Reads as 1 until a value is stored in the container or the process-wide list.
uint32_t kq_setting_get_360(const kq_properties* props) {
  return kq_setting_get(props, "kq.algorithm.360", 1);
}

void kq_settings_reset_process_list_for_testing(void) {
  if (g_process_settings != nullptr) FreeSettingList(g_process_settings);
  // Without this the next set or lookup would use the freed list; null makes the next process-wide
  // set build a new one.
  g_process_settings = nullptr;
}
