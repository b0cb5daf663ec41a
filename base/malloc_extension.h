// The few malloc-extension calls the library makes: marking a thread idle while it blocks,
// handing freed memory back to the system, and numeric properties. The C library's
// allocator has no extension, so the answers are the neutral ones: no properties, and
// releases go through malloc_trim. Thread-safe.
#ifndef BASE_MALLOC_EXTENSION_H_
#define BASE_MALLOC_EXTENSION_H_

#include <cstddef>

namespace base_internal {

// False: the C library's allocator has no numeric properties.
bool MallocExtensionGetNumericProperty(const char* name, size_t* value);
void MallocExtensionMarkThreadIdle();
void MallocExtensionMarkThreadBusy();
// Asks the allocator to return about `bytes` of free memory to the system.
void MallocExtensionReleaseToSystem(size_t bytes);
// Returns free memory the allocator holds back (the releaser's first call).
void MallocExtensionReleaseFreeMemory();

}  // namespace base_internal

#endif  // BASE_MALLOC_EXTENSION_H_
