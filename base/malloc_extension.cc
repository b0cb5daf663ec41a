/*
 * Maps the allocator requests onto malloc_trim or onto nothing.
 */
#include "base/malloc_extension.h"

#include <malloc.h>

namespace base_internal {

bool MallocExtensionGetNumericProperty(const char* /*name*/, size_t* /*value*/) {
  return false;
}

void MallocExtensionMarkThreadIdle() {}
void MallocExtensionMarkThreadBusy() {}

void MallocExtensionReleaseToSystem(size_t bytes) {
  // The count just gates the call; malloc_trim's argument is padding to keep, not an amount to
  // release.
  if (bytes > 0) malloc_trim(0);
}

void MallocExtensionReleaseFreeMemory() { malloc_trim(0); }

}  // namespace base_internal
