/*
 * Remembers answers to local item queries, keyed by the serialized query, until Clear. Store files
 * point queries and listings in separate maps, and a plain folder listing also feeds a title
 * index, so Get can answer a child-by-title query that was not asked before. Calls stay on the
 * construction thread, and a generation number ties each Store to the state in which its question
 * was asked.
 */
#include "filesync/store/client/common/fs_query_cache.h"

#include <cmath>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/metrics_delegate.h"
#include "filesync/base/client/base/platform_delegate.h"
#include "filesync/base/client/common/item_constants.h"

namespace vasko {
namespace {

// The item's first "local-title" property, or null when it has none.
const std::string* LocalTitleOf(const torvy::ds::Item& item) {
  for (const torvy::ds::LocalOnlyProperty& property : item.property()) {
    if (property.key() == kLocalTitleProperty) return &property.string_value();
  }
  return nullptr;
}

// A query the title index may answer or be built from: no property filter, no trashed
// flag, so a folder's listing holds exactly the children such a query could find.
bool IsPlainQuery(const torvy::ds::TorvyFSQuery& query) {
  return !query.has_local_property() && !query.has_include_trashed();
}

}  // namespace

FSQueryCache::FSQueryCache(PlatformDelegate* platform, MetricsDelegate* metrics)
    : platform_(platform), metrics_(metrics) {}

bool FSQueryCache::IsPointQuery(const torvy::ds::TorvyFSQuery& query) {
  return query.has_stable_id() || query.has_child_local_title();
}

// Titles that TitlesMatch accepts as equal must hash alike, or the index misses them. Without a
// platform every title hashes to 0, so a folder of three titles is one range of three, told apart
// by plain comparison.
uint64_t FSQueryCache::HashTitle(const std::string& title) const {
  return platform_ != nullptr ? platform_->HashLocalTitle(title) : 0;
}

bool FSQueryCache::TitlesMatch(const std::string& stored, const std::string& wanted) const {
  return platform_ != nullptr ? platform_->MatchLocalTitle(stored, wanted) : stored == wanted;
}

// A found answer shares the cached list instead of copying it, so callers must not change it: the
// title index points into listings. An empty list is a valid found answer.
FSQueryCache::Answer FSQueryCache::Get(const torvy::ds::TorvyFSQuery& query) {
  thread_checker_.AssertCalledOnConstructionThread(VASKO_TRACE_SITE("Get"));
  const std::string key = query.SerializeAsString();
  if (!IsPointQuery(query)) {
    if (std::shared_ptr<ItemList>* items = listing_.Find(key)) {
      return {Outcome::kFound, *items};
    }
    return {};
  }
  if (std::shared_ptr<ItemList>* items = queries_.Find(key)) return {Outcome::kFound, *items};
  // Consulted before unavailable_, so a listing stored later can answer a title query once
  // recorded as unavailable.
  if (std::shared_ptr<ItemList> match = FindInTitleIndex(query)) {
    return {Outcome::kFound, std::move(match)};
  }
  if (unavailable_.Find(key) != nullptr) return {Outcome::kUnavailable, nullptr};
  return {};
}

std::shared_ptr<ItemList> FSQueryCache::FindInTitleIndex(const torvy::ds::TorvyFSQuery& query) {
  if (!query.has_child_local_title() || !query.has_parent_stable_id() ||
      !IsPlainQuery(query) || title_index_.empty()) {
    return nullptr;
  }
  TitleIndexEntry* entry = title_index_.Find(query.parent_stable_id());
  if (entry == nullptr) return nullptr;
  const std::string& wanted = query.child_local_title();
  // The hash only narrows the search; TitlesMatch decides, since different titles can share a
  // hash.
  auto range = entry->by_title_hash.equal_range(HashTitle(wanted));
  for (auto it = range.first; it != range.second; ++it) {
    const std::string* title = LocalTitleOf(*it->second);
    if (title != nullptr && TitlesMatch(*title, wanted)) {
      // Copies the one item, so the answer does not depend on the index entry staying in place.
      return std::make_shared<ItemList>(1, *it->second);
    }
  }
  return nullptr;
}

void FSQueryCache::Store(const torvy::ds::TorvyFSQuery& query, Status status,
                         std::shared_ptr<ItemList> items, uint64_t generation) {
  thread_checker_.AssertCalledOnConstructionThread(VASKO_TRACE_SITE("Store"));
  if (generation != generation_) return;  // a Clear came between the question and now
  const std::string key = query.SerializeAsString();
  if (status == Status::UNAVAILABLE_RESOURCE) {
    unavailable_.Put(key, true);
    return;
  }
  // Other failures are not remembered, so they leave earlier entries as they were.
  if (status != Status::SUCCESS || items == nullptr) return;
  if (IsPointQuery(query)) {
    queries_.Put(key, std::move(items));
    return;
  }
  listing_.Put(key, items);
  if (query.has_parent_stable_id() && IsPlainQuery(query)) {
    BuildTitleIndex(query.parent_stable_id(), items);
  }
}

void FSQueryCache::BuildTitleIndex(int64_t parent_stable_id,
                                   const std::shared_ptr<ItemList>& items) {
  // A fresh entry replaces the folder's former one, whose pointers led into an older listing.
  TitleIndexEntry* entry = title_index_.Put(parent_stable_id, TitleIndexEntry{});
  entry->by_title_hash.max_load_factor(1.0f);
  // Sized up front, after the load factor it depends on, so the inserts below cause no rehash.
  entry->by_title_hash.reserve(items->size());
  for (const torvy::ds::Item& item : *items) {
    const std::string* title = LocalTitleOf(item);
    if (title == nullptr) {
      if (metrics_ != nullptr) metrics_->ReportAssertionFailure(VASKO_TRACE_SITE("Store"));
      VASKO_LOG_ERROR("Assertion failed: (%s)", "false");
      // One untitled item discards the folder's whole index, and entry must not be used after
      // this. The listing itself stays cached.
      title_index_.Erase(parent_stable_id);
      return;
    }
    entry->by_title_hash.emplace(HashTitle(*title), &item);
  }
  // Keeps the list alive for as long as the item pointers stored above are in use.
  entry->items = items;
}

void FSQueryCache::Clear() {
  thread_checker_.AssertCalledOnConstructionThread(VASKO_TRACE_SITE("Clear"));
  // An answer asked for at generation 4 that arrives after this has made it 5 is dropped by Store,
  // so it cannot refill the emptied maps.
  ++generation_;
  queries_.Clear();
  listing_.Clear();
  title_index_.Clear();
  unavailable_.Clear();
}

}  // namespace vasko
