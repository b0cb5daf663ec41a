// FSQueryCache: recent answers of the store adapter's file-system queries
// (`RunLocalFSQuery`) in the FS schema group, so that a client resolving a path or
// re-listing a folder is answered on the owner thread without a store.
//
// Four small recency tables: point queries (stable id or child title; 16), the last
// listing (1), a title index per listed folder (4) and point queries the store answered
// UNAVAILABLE_RESOURCE (8). Keys are the queries' serializations. The title index answers
// "child with this title in folder P" from a stored listing of P through the platform's
// title hash and match; it serves and is built only for plain queries (no local property
// filter, no trashed flag), whose answers a listing can stand for.
//
// Every Clear bumps a generation: an answer obtained before a Clear (a listing in flight
// across a commit) is stored only if the generation it was asked under is still current.
//
// Owner thread only; every operation checks its construction thread (logged, goes on).
#ifndef FILESYNC_STORE_CLIENT_COMMON_FS_QUERY_CACHE_H_
#define FILESYNC_STORE_CLIENT_COMMON_FS_QUERY_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "filesync/base/client/base/thread_checker.h"
#include "filesync/store/client/common/local_store.h"

namespace vasko {

class MetricsDelegate;
class PlatformDelegate;

// A bounded map that forgets its least recently used entry first.
template <typename Key, typename Value>
class RecencyTable {
 public:
  explicit RecencyTable(size_t capacity) : capacity_(capacity) { index_.max_load_factor(1.0f); }

  // The entry's value, moved to the front; null when absent.
  Value* Find(const Key& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    entries_.splice(entries_.begin(), entries_, it->second);
    return &it->second->second;
  }

  // Inserts or replaces at the front, evicting the oldest entry when full.
  Value* Put(const Key& key, Value value) {
    if (Value* existing = Find(key)) {
      *existing = std::move(value);
      return existing;
    }
    if (entries_.size() >= capacity_ && !entries_.empty()) {
      index_.erase(entries_.back().first);
      entries_.pop_back();
    }
    entries_.emplace_front(key, std::move(value));
    index_[key] = entries_.begin();
    return &entries_.front().second;
  }

  void Erase(const Key& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return;
    entries_.erase(it->second);
    index_.erase(it);
  }

  void Clear() {
    index_.clear();
    entries_.clear();
  }

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  using Entries = std::list<std::pair<Key, Value>>;
  const size_t capacity_;
  Entries entries_;
  std::unordered_map<Key, typename Entries::iterator> index_;
};

class FSQueryCache {
 public:
  static constexpr size_t kQueryCapacity = 16;
  static constexpr size_t kListingCapacity = 1;
  static constexpr size_t kTitleIndexCapacity = 4;
  static constexpr size_t kUnavailableCapacity = 8;

  enum class Outcome { kMiss, kFound, kUnavailable };
  struct Answer {
    Outcome outcome = Outcome::kMiss;
    std::shared_ptr<ItemList> items;  // set for kFound
  };

  // `platform` and `metrics` are borrowed and may be null (then titles hash to 0 and
  // match exactly, and assertion reports are only logged).
  FSQueryCache(PlatformDelegate* platform, MetricsDelegate* metrics);

  Answer Get(const torvy::ds::TorvyFSQuery& query);
  // Records a store's answer given under `generation` (see above); other statuses than
  // SUCCESS and UNAVAILABLE_RESOURCE are not kept.
  void Store(const torvy::ds::TorvyFSQuery& query, Status status,
             std::shared_ptr<ItemList> items, uint64_t generation);
  void Clear();

  uint64_t generation() const { return generation_; }

  // Point query: asks for one item (by stable id or by child title).
  static bool IsPointQuery(const torvy::ds::TorvyFSQuery& query);

 private:
  struct TitleIndexEntry {
    std::shared_ptr<ItemList> items;
    std::unordered_multimap<uint64_t, const torvy::ds::Item*> by_title_hash;
  };

  uint64_t HashTitle(const std::string& title) const;
  bool TitlesMatch(const std::string& stored, const std::string& wanted) const;
  std::shared_ptr<ItemList> FindInTitleIndex(const torvy::ds::TorvyFSQuery& query);
  void BuildTitleIndex(int64_t parent_stable_id, const std::shared_ptr<ItemList>& items);

  PlatformDelegate* const platform_;
  MetricsDelegate* const metrics_;
  const ThreadChecker thread_checker_;
  uint64_t generation_ = 0;
  RecencyTable<std::string, std::shared_ptr<ItemList>> queries_{kQueryCapacity};
  RecencyTable<std::string, std::shared_ptr<ItemList>> listing_{kListingCapacity};
  RecencyTable<int64_t, TitleIndexEntry> title_index_{kTitleIndexCapacity};
  RecencyTable<std::string, bool> unavailable_{kUnavailableCapacity};
};

}  // namespace vasko

#endif  // FILESYNC_STORE_CLIENT_COMMON_FS_QUERY_CACHE_H_
