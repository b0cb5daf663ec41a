// The property container: the matcher's one configuration and back-reference store. It
// maps small numeric keys to pointer-sized values with optional deleters; key 8 holds the
// container's named settings ("kq.algorithm.360" and the like), and a process-wide list of
// named settings is the fallback of every container. The TA creates one container per
// algorithm; every stage reads its settings from it. Single-threaded.
#ifndef FINGERPRINT_MATCHER_CORE_PROPERTIES_H_
#define FINGERPRINT_MATCHER_CORE_PROPERTIES_H_

#include <cstdint>

#include "fingerprint/matcher/core/status.h"

struct kq_algorithm;

// Numeric keys in use.
enum : uint32_t {
  KQ_PROP_SETTINGS = 8,            // this container's named settings list
  KQ_PROP_ENROL_SESSION = 9,       // back-reference to the enrolment session
  KQ_PROP_ALGORITHM = 11,          // back-reference to the owning algorithm
  KQ_PROP_ADAPTER_CONTEXT = 192,   // the TA adapter's context
};

typedef void (*kq_value_deleter)(void* value);

struct kq_property_entry {
  uint32_t key;
  void* value;
  kq_value_deleter deleter;
  kq_property_entry* next;      // towards the last
  kq_property_entry* previous;  // towards the first
};

struct kq_properties {
  int32_t refcount;
  kq_property_entry* first;  // most recently set
  kq_property_entry* last;
  int32_t count;
  void (*destructor)(kq_properties* self);
};

struct kq_setting_entry {
  kq_setting_entry* next;
  kq_setting_entry* previous;
  uint32_t reserved;
  char* key;  // private zero-terminated copy
  uint32_t value;
};

struct kq_setting_list {
  kq_setting_entry* first;
  kq_setting_entry* last;
  uint32_t count;
};

kq_properties* kq_properties_create(void);
kq_properties* kq_properties_retain_or_create(kq_properties* props);
kq_properties* kq_properties_retain(kq_properties* props);
void kq_properties_delete(kq_properties* props);
void* kq_properties_get(const kq_properties* props, uint32_t key);
// Replaces any entry of the key (running its deleter), then stores the new one first.
// When the new entry cannot be allocated the key is left absent.
void kq_properties_set(kq_properties* props, void* value, uint32_t key, kq_value_deleter deleter);
void kq_properties_remove(kq_properties* props, uint32_t key);
kq_algorithm* kq_properties_get_algorithm(const kq_properties* props);

// Named settings. A null container means the process-wide list.
kq_status kq_setting_set(kq_properties* props, const char* key, uint32_t value);
uint32_t kq_setting_get(const kq_properties* props, const char* key, uint32_t default_value);
kq_status kq_setting_pin(kq_properties* props, const char* key, uint32_t default_value);
void kq_setting_remove(kq_properties* props, const char* key);

kq_status kq_setting_set_sensor_type(kq_properties* props, uint32_t value);
kq_status kq_setting_set_sensor_size(kq_properties* props, uint32_t value);
uint32_t kq_setting_get_sensor_size(const kq_properties* props);
kq_status kq_setting_set_360(kq_properties* props, uint32_t value);
uint32_t kq_setting_get_360(const kq_properties* props);

// Test support: frees the process-wide list, which otherwise lives for the whole process.
void kq_settings_reset_process_list_for_testing(void);

#endif  // FINGERPRINT_MATCHER_CORE_PROPERTIES_H_
