// gtl::LockFreeHashMap<Value, Hasher>: a string-keyed hash map whose lookups take no lock
// and never allocate, for tables that are written at load and read by every request.
//
// Readers: find() from any thread at any time, also while a writer inserts or grows.
// Writers: insert() takes the map's mutex itself; erase() needs the caller to hold
// mutex(). Nothing the map ever allocated is freed before the map itself: an erased node
// and a replaced bucket array stay readable, so a reader that still walks them is safe.
//
// Layout: a current array (a power-of-two number of bucket heads, 4 at first) published
// with release stores and read with acquire loads. A chain element is either a real node
// (key and value) or an indirection node that stands for a real node in the chain of a
// newer array while the real node's own link still serves an older chain. The array
// doubles before an insert when count >= 0.7 x size.
#ifndef ACTIONS_BUILDER_UTIL_GTL_LOCKFREE_HASHMAP_H_
#define ACTIONS_BUILDER_UTIL_GTL_LOCKFREE_HASHMAP_H_

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "base/logging.h"

namespace gtl {

template <typename Value, typename Hasher>
class LockFreeHashMap {
 public:
  using value_type = std::pair<const std::string, Value>;

 private:
  struct Node {
    explicit Node(uint32_t direct_flag) : direct(direct_flag) {}
    std::atomic<Node*> next{nullptr};
    const uint32_t direct;    // nonzero for a real node
    uint32_t link_count = 0;  // chains that reach the node (writers only)
  };
  struct RealNode : Node {
    RealNode(std::string key, Value value) : Node(1), entry(std::move(key), std::move(value)) {}
    value_type entry;
  };
  struct IndirectNode : Node {
    explicit IndirectNode(RealNode* real) : Node(0), target(real) {}
    RealNode* const target;
  };
  struct Array {
    explicit Array(uint32_t max_size) : size(max_size), mask(max_size - 1) {
      CHECK(max_size >= 1);
      if (((max_size - 1) & max_size) != 0) {
        LOG(FATAL) << "Check failed: (max_size - 1) & max_size == 0 ";
      }
      heads = std::make_unique<std::atomic<Node*>[]>(max_size);
      for (uint32_t i = 0; i < max_size; ++i) heads[i].store(nullptr, std::memory_order_relaxed);
    }
    const uint32_t size;
    const uint32_t mask;
    std::unique_ptr<std::atomic<Node*>[]> heads;
  };

  static RealNode* Real(Node* node) {
    return node->direct ? static_cast<RealNode*>(node) : static_cast<IndirectNode*>(node)->target;
  }

 public:
  // A found entry, or end(). Valid as long as the map.
  class iterator {
   public:
    iterator() = default;
    value_type& operator*() const { return node->entry; }
    value_type* operator->() const { return &node->entry; }
    bool operator==(const iterator& other) const { return node == other.node; }
    bool operator!=(const iterator& other) const { return node != other.node; }

   private:
    friend class LockFreeHashMap;
    iterator(const Array* found_in, RealNode* found) : array(found_in), node(found) {}
    const Array* array = nullptr;  // the array the entry was found in
    RealNode* node = nullptr;
  };

  static constexpr uint32_t kInitialBuckets = 4;

  LockFreeHashMap() {
    arrays_.push_back(std::make_unique<Array>(kInitialBuckets));
    array_.store(arrays_.back().get(), std::memory_order_release);
  }
  LockFreeHashMap(const LockFreeHashMap&) = delete;
  LockFreeHashMap& operator=(const LockFreeHashMap&) = delete;

  // Lock-free.
  iterator find(absl::string_view key) const {
    const Array* array = array_.load(std::memory_order_acquire);
    const uint32_t bucket = Hasher()(key) & array->mask;
    for (Node* node = array->heads[bucket].load(std::memory_order_acquire); node != nullptr;
         node = node->next.load(std::memory_order_acquire)) {
      RealNode* real = Real(node);
      const std::string& candidate = real->entry.first;
      if (candidate.size() == key.size() &&
          std::memcmp(candidate.data(), key.data(), key.size()) == 0) {
        return iterator(array, real);
      }
    }
    return iterator();
  }
  iterator end() const { return iterator(); }

  // Adds {key, value} unless the key is present; `value` is moved from only when added.
  // The node is complete before it is published, so no reader sees a half-made value.
  std::pair<iterator, bool> insert(absl::string_view key, Value&& value) {
    iterator found = find(key);
    if (found != end()) return {found, false};
    absl::MutexLock lock(&mutex_);
    found = find(key);
    if (found != end()) return {found, false};
    Array* array = array_.load(std::memory_order_acquire);
    if (static_cast<float>(count_) >= static_cast<float>(array->size) * 0.7f) {
      Grow();
      array = array_.load(std::memory_order_acquire);
    }
    nodes_.push_back(std::make_unique<RealNode>(std::string(key), std::move(value)));
    RealNode* node = nodes_.back().get();
    Link(array, node, Hasher()(key) & array->mask);
    ++count_;
    return {iterator(array, node), true};
  }

  // Unlinks the entry from the current array. The caller holds mutex(); `position` must
  // come from the current array. The node stays allocated for readers still on it.
  void erase(iterator position) {
    mutex_.AssertHeld();
    const iterator* iter = &position;
    CHECK(iter->array == array_.load(std::memory_order_acquire)) << "Invalid iterator";
    Array* array = array_.load(std::memory_order_acquire);
    RealNode* target = position.node;
    std::atomic<Node*>* link = &array->heads[Hasher()(target->entry.first) & array->mask];
    for (Node* node = link->load(std::memory_order_acquire); node != nullptr;
         link = &node->next, node = link->load(std::memory_order_acquire)) {
      if (Real(node) != target) continue;
      link->store(node->next.load(std::memory_order_acquire), std::memory_order_release);
      --target->link_count;
      --count_;
      return;
    }
  }

  absl::Mutex* mutex() const ABSL_LOCK_RETURNED(mutex_) { return &mutex_; }
  // Both read under the mutex (diagnostics and tests).
  uint32_t size() const {
    absl::MutexLock lock(&mutex_);
    return count_;
  }
  uint32_t bucket_count() const { return array_.load(std::memory_order_acquire)->size; }

 private:
  // Links `node` at the head of `bucket`: directly when it is in no chain yet, or when
  // the bucket is empty and its own link is free; otherwise through an indirection node.
  void Link(Array* array, RealNode* node, uint32_t bucket) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    std::atomic<Node*>& head = array->heads[bucket];
    Node* old_head = head.load(std::memory_order_relaxed);
    Node* element = node;
    if (node->link_count == 0) {
      node->next.store(old_head, std::memory_order_relaxed);
    } else if (old_head != nullptr || node->next.load(std::memory_order_relaxed) != nullptr) {
      indirections_.push_back(std::make_unique<IndirectNode>(node));
      element = indirections_.back().get();
      element->next.store(old_head, std::memory_order_relaxed);
    }
    ++node->link_count;
    head.store(element, std::memory_order_release);
  }

  void Grow() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    const Array* old_array = array_.load(std::memory_order_acquire);
    auto grown = std::make_unique<Array>(old_array->size * 2);
    for (uint32_t bucket = 0; bucket < old_array->size; ++bucket) {
      for (Node* node = old_array->heads[bucket].load(std::memory_order_acquire);
           node != nullptr; node = node->next.load(std::memory_order_acquire)) {
        RealNode* real = Real(node);
        Link(grown.get(), real, Hasher()(real->entry.first) & grown->mask);
      }
    }
    arrays_.push_back(std::move(grown));  // the old array stays, retired
    array_.store(arrays_.back().get(), std::memory_order_release);
  }

  mutable absl::Mutex mutex_;
  std::atomic<Array*> array_{nullptr};
  uint32_t count_ ABSL_GUARDED_BY(mutex_) = 0;
  // Every array and node ever made, current and retired, freed only with the map.
  std::vector<std::unique_ptr<Array>> arrays_ ABSL_GUARDED_BY(mutex_);
  std::vector<std::unique_ptr<RealNode>> nodes_ ABSL_GUARDED_BY(mutex_);
  std::vector<std::unique_ptr<IndirectNode>> indirections_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace gtl

#endif  // ACTIONS_BUILDER_UTIL_GTL_LOCKFREE_HASHMAP_H_
