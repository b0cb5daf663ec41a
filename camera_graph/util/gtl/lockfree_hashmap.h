// LockFreeHashMap<Key, Value>: a grow-only hash map whose lookups take no lock. Inserts are
// serialised by a mutex; entries are never erased. Readers may walk a chain while a writer
// inserts or grows the table, because no published record is ever changed: inserts link a
// new record at the head of a bucket, and growing builds a second table that reuses a
// record only when doing so leaves it as it was (otherwise it adds a link record pointing
// to the entry). Retired tables stay until the map is destroyed.
//
// The key is its own hash (an integral id). Thread-safe; values are constructed once and
// never moved, so references returned stay valid for the life of the map.
#ifndef CAMERA_GRAPH_UTIL_GTL_LOCKFREE_HASHMAP_H_
#define CAMERA_GRAPH_UTIL_GTL_LOCKFREE_HASHMAP_H_

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "base/logging.h"

namespace util {
namespace gtl {

template <typename Key, typename Value>
class LockFreeHashMap {
 public:
  LockFreeHashMap() { current_.store(NewTable(kInitialBuckets).release()); }
  LockFreeHashMap(const LockFreeHashMap&) = delete;
  LockFreeHashMap& operator=(const LockFreeHashMap&) = delete;

  ~LockFreeHashMap() {
    std::vector<Table*> tables = std::move(retired_);
    tables.push_back(current_.load(std::memory_order_relaxed));
    for (Table* table : tables) {
      for (size_t b = 0; b < table->size; ++b) {
        Record* record = table->buckets[b].load(std::memory_order_relaxed);
        while (record != nullptr) {
          Record* next = record->next.load(std::memory_order_relaxed);
          Entry* entry = record->target;
          if (record->is_link()) delete record;  // a link belongs to one table
          if (--entry->table_refs == 0) delete entry;
          record = next;
        }
      }
      delete table;
    }
  }

  // The value stored under `key`, or null. Takes no lock.
  Value* Find(Key key) const {
    const Table* table = current_.load(std::memory_order_acquire);
    return FindIn(*table, key);
  }

  // The value under `key`, default-constructed and inserted on first use.
  Value& FindOrInsert(Key key) {
    if (Value* found = Find(key)) return *found;
    absl::MutexLock lock(&mutex_);
    Table* table = current_.load(std::memory_order_acquire);
    if (Value* found = FindIn(*table, key)) return *found;
    if (static_cast<float>(entry_count_) >= kMaxLoad * static_cast<float>(table->size)) {
      table = Grow(table);
    }
    Entry* entry = new Entry(key);
    entry->table_refs = 1;
    std::atomic<Record*>& head = table->buckets[Bucket(*table, key)];
    entry->next.store(head.load(std::memory_order_relaxed), std::memory_order_relaxed);
    head.store(entry, std::memory_order_release);
    ++entry_count_;
    return entry->value;
  }

  size_t size() const {
    absl::MutexLock lock(&mutex_);
    return entry_count_;
  }

  size_t bucket_count() const { return current_.load(std::memory_order_acquire)->size; }

 private:
  static constexpr size_t kInitialBuckets = 4;
  static constexpr float kMaxLoad = 0.7f;

  struct Entry;

  // A chain record: either an Entry itself or a link to an Entry of another chain.
  struct Record {
    explicit Record(Entry* target_entry) : target(target_entry) {}
    bool is_link() const { return static_cast<const Record*>(target) != this; }
    Entry* target;
    std::atomic<Record*> next{nullptr};
  };

  struct Entry : Record {
    explicit Entry(Key k) : Record(this), key(k) {}
    Key key;
    Value value{};
    int table_refs = 0;  // tables whose chains reach this entry; guarded by mutex_
  };

  struct Table {
    size_t size;
    size_t mask;
    std::unique_ptr<std::atomic<Record*>[]> buckets;
  };

  static std::unique_ptr<Table> NewTable(size_t max_size) {
    if (!(max_size >= 1u)) {
      ::base_logging::LogMessageFatal("util/gtl/lockfree_hashmap", 732).stream()
          << "Check failed: max_size >= 1u ";
    }
    if (!(((max_size - 1) & max_size) == 0u)) {
      ::base_logging::LogMessageFatal("util/gtl/lockfree_hashmap", 734).stream()
          << "Check failed: (max_size - 1) & max_size == 0u ";
    }
    auto table = std::make_unique<Table>();
    table->size = max_size;
    table->mask = max_size - 1;
    table->buckets = std::make_unique<std::atomic<Record*>[]>(max_size);
    for (size_t b = 0; b < max_size; ++b) table->buckets[b].store(nullptr);
    return table;
  }

  static size_t Bucket(const Table& table, Key key) {
    return static_cast<size_t>(key) & table.mask;
  }

  static Value* FindIn(const Table& table, Key key) {
    const Record* record = table.buckets[Bucket(table, key)].load(std::memory_order_acquire);
    for (; record != nullptr; record = record->next.load(std::memory_order_acquire)) {
      if (record->target->key == key) return &record->target->value;
    }
    return nullptr;
  }

  // Builds a table of twice the buckets holding every entry, publishes it and retires the
  // old one. Runs under mutex_.
  Table* Grow(Table* old_table) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    std::unique_ptr<Table> table = NewTable(old_table->size * 2);
    for (size_t b = 0; b < old_table->size; ++b) {
      Record* record = old_table->buckets[b].load(std::memory_order_relaxed);
      for (; record != nullptr; record = record->next.load(std::memory_order_relaxed)) {
        Entry* entry = record->target;
        std::atomic<Record*>& head = table->buckets[Bucket(*table, entry->key)];
        Record* old_head = head.load(std::memory_order_relaxed);
        if (old_head == nullptr && entry->next.load(std::memory_order_relaxed) == nullptr) {
          head.store(entry, std::memory_order_relaxed);  // reused as it stands
        } else {
          auto* link = new Record(entry);
          link->next.store(old_head, std::memory_order_relaxed);
          head.store(link, std::memory_order_relaxed);
        }
        ++entry->table_refs;
      }
    }
    retired_.push_back(old_table);
    Table* published = table.release();
    current_.store(published, std::memory_order_release);
    return published;
  }

  mutable absl::Mutex mutex_;
  std::atomic<Table*> current_{nullptr};
  std::vector<Table*> retired_ ABSL_GUARDED_BY(mutex_);
  size_t entry_count_ ABSL_GUARDED_BY(mutex_) = 0;
};

}  // namespace gtl
}  // namespace util

#endif  // CAMERA_GRAPH_UTIL_GTL_LOCKFREE_HASHMAP_H_
