// The cutils property calls, over the same table as sys/system_properties.h.
#ifndef PLATFORM_CUTILS_PROPERTIES_H_
#define PLATFORM_CUTILS_PROPERTIES_H_

#include "sys/system_properties.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PROPERTY_KEY_MAX PROP_NAME_MAX
#define PROPERTY_VALUE_MAX PROP_VALUE_MAX

// Copies the value of `key` into `value` (PROPERTY_VALUE_MAX bytes); when the property is
// unset or empty, copies `default_value` (cut to fit; "" for null). The length copied.
int property_get(const char* key, char* value, const char* default_value);

// Sets `key`; 0, or -1 as __system_property_set.
int property_set(const char* key, const char* value);

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_CUTILS_PROPERTIES_H_
