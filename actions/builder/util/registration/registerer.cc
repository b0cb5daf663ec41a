/*
 * Keeps the process-wide linked list that an objects map joins when its registry first needs it,
 * and counts the entries. Both public functions take the list's mutex before touching the head,
 * and nothing unlinks an entry, so the count can only grow.
 */
#include "actions/builder/util/registration/registerer.h"

#include "absl/synchronization/mutex.h"

namespace util_registration {
namespace registerer_internal {
namespace {

struct RegistryListEntry {
  const void* objects_map;
  const RegistryListEntry* next;
};

struct RegistryList {
  absl::Mutex mutex;
  const RegistryListEntry* head ABSL_GUARDED_BY(mutex) = nullptr;
};

// Made on first call, so registrations from other files' static initializers find it ready in
// whatever order they run.
RegistryList& List() {
  static RegistryList* const list = new RegistryList();  // never freed
  return *list;
}

int CountLocked(const RegistryList& list) ABSL_SHARED_LOCKS_REQUIRED(list.mutex) {
  int count = 0;
  for (const RegistryListEntry* entry = list.head; entry != nullptr; entry = entry->next) ++count;
  return count;
}

}  // namespace

int LinkObjectRegistry(const void* objects_map) {
  RegistryList& list = List();
  absl::MutexLock lock(&list.mutex);
  list.head = new RegistryListEntry{objects_map, list.head};  // lives with the registries
  // Counted under the lock that covered the insertion, so the result includes this entry and no
  // later one.
  return CountLocked(list);
}

int ObjectRegistryCount() {
  RegistryList& list = List();
  absl::MutexLock lock(&list.mutex);
  return CountLocked(list);
}

}  // namespace registerer_internal
}  // namespace util_registration
