// Android system properties as the deliverables read and set them.
//
// The stand-in keeps the properties in an in-memory table. On first use it loads the file
// named by the environment variable PLATFORM_PROPERTIES_FILE, if any: one "name=value" a
// line, blank lines and lines starting with '#' ignored. Tests fill and clear the table
// through system_properties_testing.h. All functions are thread-safe.
#ifndef PLATFORM_SYS_SYSTEM_PROPERTIES_H_
#define PLATFORM_SYS_SYSTEM_PROPERTIES_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A value, with its terminating NUL, fits in PROP_VALUE_MAX bytes.
#define PROP_NAME_MAX 32
#define PROP_VALUE_MAX 92

// Copies the value of `name` into `value` (at least PROP_VALUE_MAX bytes) and returns its
// length; an unknown property yields "" and 0.
int __system_property_get(const char* name, char* value);

// Sets `name` to `value`. Returns 0, or -1 when the name is empty or the value does not fit
// in PROP_VALUE_MAX bytes.
int __system_property_set(const char* name, const char* value);

// A handle of the property `name`, or null when it does not exist yet. Handles stay valid
// until the test table is cleared.
typedef struct prop_info prop_info;
const prop_info* __system_property_find(const char* name);

// A number that changes with every write of the property; 0 for a null handle.
uint32_t __system_property_serial(const prop_info* info);

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_SYS_SYSTEM_PROPERTIES_H_
