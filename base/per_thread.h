// Per-thread slots: a fixed number of pointer-sized values per thread, each with a
// destructor that runs when the thread ends, independent of how many pthread keys the
// platform offers.
//
// Three builds:
//  - camera build: 512 slots per thread in a heap table found through a lock-free cache
//    keyed by stack page, so a warm read is two compares and a load, no pthread call;
//  - file-sync build: 64 slots in a thread_local array, plus a list of exit callbacks per
//    thread. This build runs code on execution-context stacks it does not own, so it
//    never keys anything by stack address;
//  - action-builder build: 64 slots in a thread_local array and nothing else: at thread
//    exit only the slot destructors run.
//
// A slot's value is only touched by its own thread. Slot allocation is permanent and
// thread-safe; running out of slots is fatal.
#ifndef BASE_PER_THREAD_H_
#define BASE_PER_THREAD_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

// The file-sync and action-builder builds keep the table in a thread_local array.
#if defined(BASE_FILESYNC_BUILD) || defined(BASE_ACTIONS_BUILD)
#define BASE_THREAD_LOCAL_SLOT_TABLE 1
#endif

namespace base_internal {

// A slot's key word: 0 until allocated, then the slot's byte offset in the table.
using PerThreadKey = std::atomic<intptr_t>;

class PerThread {
 public:
#if defined(BASE_THREAD_LOCAL_SLOT_TABLE)
  static constexpr int kPerThreadSlots = 64;
#else
  static constexpr int kPerThreadSlots = 512;
#endif

  // Called with the slot's old value when a thread ends (the slot is cleared first);
  // `earlier_ran` tells whether another destructor already ran in this pass.
  using Destructor = void (*)(void* value, bool earlier_ran);

  // Allocates the slot once (the key word stays 0 until then). Thread-safe.
  static void AllocateKey(PerThreadKey* key, Destructor destructor);

  // The calling thread's value of the slot; null when the thread has no table yet or the
  // key is not allocated.
  static void* Get(const PerThreadKey* key) {
    void** table = Table(false);
    if (table == nullptr) return nullptr;
    return table[Index(key)];
  }

  // The address of the calling thread's value, creating the thread's table if needed.
  static void** GetAddress(PerThreadKey* key) { return &Table(true)[Index(key)]; }

  static void Set(PerThreadKey* key, void* value) { *GetAddress(key) = value; }

  // Creates the pthread key once (also done at load time).
  static void InitKey();

  // Runs the slot destructors of a thread's table; the pthread key's destructor.
  static void KeyDest(void** table);

#if defined(BASE_FILESYNC_BUILD)
  // Calls function(argument) when the calling thread ends.
  static void AddExitCallback(void (*function)(void*), void* argument);
#endif

 private:
  static size_t Index(const PerThreadKey* key) {
    return static_cast<size_t>(key->load(std::memory_order_acquire)) / sizeof(void*);
  }

#if defined(BASE_THREAD_LOCAL_SLOT_TABLE)
  static void** Table(bool create);
#else
  struct CacheEntry {
    std::atomic<uintptr_t> page;  // 0 free, 1 busy, else a stack page number
    std::atomic<void**> table;
  };
  static constexpr int kCacheGroups = 1024;
  static constexpr int kCacheGroupSize = 4;
  static CacheEntry cache_[kCacheGroups * kCacheGroupSize];

  static void** Table(bool create) {
    const uintptr_t sp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    const uintptr_t page = sp >> 12;
    const size_t group = ((page + (sp >> 17)) & 0x7FE0) >> 5;
    CacheEntry* entries = &cache_[group * kCacheGroupSize];
    for (int i = 0; i < 2; ++i) {
      if (entries[i].page.load(std::memory_order_acquire) == page) {
        void** table = entries[i].table.load(std::memory_order_acquire);
        if (table != nullptr) return table;
      }
    }
    return GetSlowPath(create, page, entries);
  }

  static void** GetSlowPath(bool create, uintptr_t page, CacheEntry* group);
#endif
};

// Set once the process has begun to exit (by the exit handler that the first thread start
// registers); per-thread objects are then left alone.
bool ProcessIsExiting();
void SetProcessIsExiting();

}  // namespace base_internal

#endif  // BASE_PER_THREAD_H_
