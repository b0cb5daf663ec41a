/*
 * Gives each thread a table of pointer slots, where a key holds the byte offset of its slot.
 * AllocateKey hands out slots and records their destructors under key_lock. Table or GetSlowPath,
 * depending on the build, finds the calling thread's table and can set it up on first use under
 * one pthread key, whose destructor KeyDest empties the slots when the thread ends. The heap-table
 * build also shares a cache of tables between threads, matched by page number, which KeyDest
 * clears before it frees the table.
 */
#include "base/per_thread.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include "absl/base/const_init.h"
#include "absl/base/internal/raw_logging.h"
#include "absl/base/internal/spinlock.h"
#include "base/commandlineflags.h"

namespace base_internal {
namespace {

absl::base_internal::SpinLock key_lock(absl::kConstInit,
                                       absl::base_internal::SCHEDULE_KERNEL_ONLY);
// Index 0 would give offset 0, which AllocateKey takes to mean that the key has no slot yet.
int next_free_key = 1;  // index 0 is never handed out
PerThread::Destructor destructors[PerThread::kPerThreadSlots];

pthread_once_t key_once = PTHREAD_ONCE_INIT;
pthread_key_t per_thread_key;

std::atomic<bool> process_is_exiting{false};

void CreateKey() {
  ABSL_RAW_CHECK(pthread_key_create(&per_thread_key, [](void* v) {
                   PerThread::KeyDest(reinterpret_cast<void**>(v));
                 }) == 0,
                 "pthread_key_create(&per_thread_key, [](void* v) { "
                 "PerThread::KeyDest(reinterpret_cast<void **>(v)); }) == 0");
}

#if defined(BASE_THREAD_LOCAL_SLOT_TABLE)
thread_local void* tls_table[PerThread::kPerThreadSlots];
thread_local bool tls_table_initialized = false;
#endif

#if defined(BASE_FILESYNC_BUILD)
struct ExitCallback {
  ExitCallback* next;
  void (*function)(void*);
  void* argument;
};
PerThreadKey exit_callbacks_key{0};

void RunExitCallbacks(void* value, bool /*earlier_ran*/) {
  ExitCallback* entry = static_cast<ExitCallback*>(value);
  while (entry != nullptr) {
    // next is read first because the entry is freed after its function returns. Entries run newest
    // first, since AddExitCallback pushes at the head.
    ExitCallback* next = entry->next;
    void* argument = entry->argument;
    entry->argument = nullptr;
    entry->function(argument);
    free(entry);
    entry = next;
  }
}
#endif

}  // namespace

#if !defined(BASE_THREAD_LOCAL_SLOT_TABLE)
PerThread::CacheEntry PerThread::cache_[PerThread::kCacheGroups * PerThread::kCacheGroupSize];
#endif

bool ProcessIsExiting() { return process_is_exiting.load(std::memory_order_acquire); }
void SetProcessIsExiting() { process_is_exiting.store(true, std::memory_order_release); }

void PerThread::InitKey() { pthread_once(&key_once, &CreateKey); }

void PerThread::AllocateKey(PerThreadKey* key, Destructor destructor) {
  // The acquire pairs with the release store below, so a thread that sees an offset also sees its
  // destructor. The second test, under the lock, keeps two threads from giving one key two slots.
  if (key->load(std::memory_order_acquire) != 0) return;
  absl::base_internal::SpinLockHolder lock(&key_lock);
  if (key->load(std::memory_order_relaxed) != 0) return;
  ABSL_RAW_CHECK(next_free_key < kPerThreadSlots, "too many PerThread keys in use");
  const int index = next_free_key++;
  destructors[index] = destructor;
  key->store(static_cast<intptr_t>(index * sizeof(void*)), std::memory_order_release);
}

#if defined(BASE_THREAD_LOCAL_SLOT_TABLE)

void** PerThread::Table(bool create) {
  if (!tls_table_initialized) {
    if (!create) return nullptr;
    tls_table_initialized = true;
    InitKey();
    // The key only makes KeyDest run when the thread ends.
    ABSL_RAW_CHECK(pthread_setspecific(per_thread_key, tls_table) == 0, "SetSlowPathTLS(data)");
  }
  return tls_table;
}

#if defined(BASE_FILESYNC_BUILD)
void PerThread::AddExitCallback(void (*function)(void*), void* argument) {
  AllocateKey(&exit_callbacks_key, &RunExitCallbacks);
  void** head = GetAddress(&exit_callbacks_key);
  ExitCallback* entry = static_cast<ExitCallback*>(malloc(sizeof(ExitCallback)));
  ABSL_RAW_CHECK(entry != nullptr, "out of memory for a thread exit callback");
  entry->next = static_cast<ExitCallback*>(*head);
  entry->function = function;
  entry->argument = argument;
  *head = entry;
}
#endif

#else

void** PerThread::GetSlowPath(bool create, uintptr_t page, CacheEntry* group) {
  // Entries 0 and 1 are not searched here; a table cached there is still found through
  // pthread_getspecific.
  for (int i = 2; i < kCacheGroupSize; ++i) {
    if (group[i].page.load(std::memory_order_acquire) == page) {
      void** table = group[i].table.load(std::memory_order_acquire);
      if (table != nullptr) return table;
    }
  }
  InitKey();
  CacheEntry* free_entry = nullptr;
  for (int i = 0; i < kCacheGroupSize; ++i) {
    if (group[i].page.load(std::memory_order_relaxed) == 0) {
      free_entry = &group[i];
      break;
    }
  }
  void** table = static_cast<void**>(pthread_getspecific(per_thread_key));
  if (table == nullptr && create) {
    table = static_cast<void**>(calloc(kPerThreadSlots, sizeof(void*)));
    ABSL_RAW_CHECK(table != nullptr, "out of memory for a per-thread table");
    ABSL_RAW_CHECK(pthread_setspecific(per_thread_key, table) == 0, "SetSlowPathTLS(data)");
  }
  ABSL_RAW_CHECK(page != 1, "PerThread can't tolerate using page frame 1 in a stack");
  if (free_entry != nullptr && table != nullptr) {
    uintptr_t expected = 0;
    // Moving page from 0 to 1 claims the entry. The table is stored before the real page number,
    // so a reader that matches the page finds the table with it. A lost claim just leaves this
    // table uncached for now.
    if (free_entry->page.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
      free_entry->table.store(table, std::memory_order_release);
      free_entry->page.store(page, std::memory_order_release);
    }
  }
  return table;
}

#endif

void PerThread::KeyDest(void** table) {
  Destructor copy[kPerThreadSlots];
  {
    // Copied so that destructors run without key_lock held; one that allocates a new key would
    // otherwise deadlock.
    absl::base_internal::SpinLockHolder lock(&key_lock);
    memcpy(copy, destructors, sizeof(copy));
  }
  // Slot access during the destructors still finds this table.
  pthread_setspecific(per_thread_key, table);
  // A destructor may fill slots again, so up to four passes run, ending early after one that finds
  // nothing to do.
  for (int pass = 0; pass < 4; ++pass) {
    bool ran = false;
    for (int i = 1; i < kPerThreadSlots; ++i) {
      void* value = table[i];
      if (value == nullptr || copy[i] == nullptr) continue;
      // Cleared first, so the destructor finds its slot empty and a value it stores anew can be
      // picked up by a later pass. With slots 2 and 5 filled, 2 is called with false and 5 with
      // true.
      table[i] = nullptr;
      copy[i](value, ran);
      ran = true;
    }
    if (!ran) break;
  }
  // Null keeps pthread from calling KeyDest again with this table.
  pthread_setspecific(per_thread_key, nullptr);
#if defined(BASE_THREAD_LOCAL_SLOT_TABLE)
  tls_table_initialized = false;
#else
  // A thread that later runs on the same stack page would otherwise match a freed table. page
  // stays 1 while table is cleared and becomes 0 last, so no other thread can claim the entry
  // halfway.
  for (CacheEntry& entry : cache_) {
    if (entry.table.load(std::memory_order_acquire) != table) continue;
    uintptr_t page = entry.page.load(std::memory_order_acquire);
    if (page <= 1) continue;
    if (!entry.page.compare_exchange_strong(page, 1, std::memory_order_acq_rel)) continue;
    entry.table.store(nullptr, std::memory_order_release);
    entry.page.store(0, std::memory_order_release);
  }
  free(table);
#endif
}

#if defined(BASE_CAMERA_BUILD)
// Unused string setting of the per-thread unit in the camera build, empty.
BASE_DEFINE_string(per_thread_reserved, "", "Unused string setting of the per-thread unit");
#endif

namespace {
// The key exists before any thread can need it.
const bool per_thread_key_created = (PerThread::InitKey(), true);
}  // namespace

}  // namespace base_internal
