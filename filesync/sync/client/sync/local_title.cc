/*
 * Finds a title that no sibling holds by generating candidates and passing each to a
 * caller-supplied check until one comes back free. The item check goes from cheapest to dearest:
 * titles already found taken, then the preloaded set, then the store. The root check goes straight
 * to the store. All steps share one context, whose suffix map lets later items with the same base
 * title skip numbers already tried.
 */
#include "filesync/sync/client/sync/local_title.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "filesync/base/client/common/item_constants.h"
#include "filesync/store/client/common/store_log.h"
#include "filesync/base/client/common/local_property.h"

namespace vasko {

Status LocalTitleContext::Preload() {
  LocalTitlesByParent titles;
  const Status status = store->GetAllLocalTitlesByParent(&titles);
  // The cache is looked up in normalised form, so it is filled in that form too: raw
  // titles would make a complete cache call every differently-cased taken title free.
  for (auto& [parent, parent_titles] : titles) {
    auto& cached = preloaded[parent];
    for (const std::string& title : parent_titles) {
      cached.insert(platform->NormalizeLocalTitle(title));
    }
  }
  // After a failed read the flag stays false, so lookups ignore whatever was loaded and ask the
  // store.
  if (status == Status::SUCCESS) cache_complete = true;
  return status;
}

Status CheckItemLocalTitle(LocalTitleContext* context, const torvy::ds::Item& item,
                           const std::string& title, bool* exists) {
  const std::string normalized = context->platform->NormalizeLocalTitle(title);
  // One hit under any parent settles it, since the single title must be free under all of them.
  for (int64_t parent : item.parent_stable_id()) {
    auto cached = context->title_cache.find(parent);
    if (cached != context->title_cache.end() && cached->second.count(normalized) > 0) {
      *exists = true;
      return Status::SUCCESS;
    }
  }
  if (context->cache_complete) {
    bool preloaded = false;
    for (int64_t parent : item.parent_stable_id()) {
      auto found = context->preloaded.find(parent);
      if (found != context->preloaded.end() && found->second.count(normalized) > 0) {
        preloaded = true;
        break;
      }
    }
    if (!preloaded) {
      *exists = false;
      return Status::SUCCESS;
    }
  }
  if (!item.has_title()) STORE_REPORT_ASSERTION(context->metrics, "item->has_title()");
  StableIdList parents(item.parent_stable_id().begin(), item.parent_stable_id().end());
  const Status status =
      context->store->CheckLocalFileNameExists(item.stable_id(), title, parents, exists);
  // Only a taken answer is cached; a free title may be taken by the next item.
  if (status == Status::SUCCESS && *exists) RememberLocalTitle(context, item, title);
  return status;
}

Status CheckTeamTorvyRootLocalTitle(LocalTitleContext* context, int64_t root_stable_id,
                                    const std::string& title, bool* exists) {
  if (exists == nullptr) {
    STORE_REPORT_ASSERTION(context->metrics, "title_exists");
    return Status::INVALID_ARGUMENT;
  }
  return context->store->CheckLocalTeamTorvyNameExists(
      root_stable_id, title, context->platform->AreLocalTitlesCaseSensitive(), exists);
}

void RememberLocalTitle(LocalTitleContext* context, const torvy::ds::Item& item,
                        const std::string& title) {
  // A trashed item's title must not block live siblings.
  if (item.trashed() || item.parent_stable_id_size() == 0) return;
  const std::string normalized = context->platform->NormalizeLocalTitle(title);
  for (int64_t parent : item.parent_stable_id()) context->title_cache[parent].insert(normalized);
}

// The chosen title is not entered in `title_cache` here; that takes a separate call to
// RememberLocalTitle.
Status AssignLocalTitle(LocalTitleContext* context, torvy::ds::Item* item,
                        const LocalTitleExistenceCheck& exists_check) {
  std::string candidate;
  context->platform->GenerateLocalTitle(*item, 0, &candidate);
  bool exists = false;
  Status status = exists_check(candidate, &exists);
  if (status != Status::SUCCESS) return status;

  const std::string base = candidate;
  int next = 1;
  for (int64_t parent : item->parent_stable_id()) {
    auto parent_entry = context->suffix_map.find(parent);
    if (parent_entry == context->suffix_map.end()) continue;
    auto learnt = parent_entry->second.find(base);
    // The highest suffix learnt under any parent wins: with 3 under one and 5 under another,
    // numbering starts at 5.
    if (learnt != parent_entry->second.end()) next = std::max(next, learnt->second);
  }

  // A platform that cannot number titles (the Java-backed one leaves the candidate as it
  // is) would make this loop run for ever: it stops when a candidate comes back that was
  // tried already, or when the suffixes run out, and the title counts as taken.
  std::unordered_set<std::string> tried = {candidate};
  while (exists) {
    // Stopping here also keeps `++next` below from overflowing.
    if (next == INT_MAX) return Status::FILE_EXISTS;
    context->platform->GenerateLocalTitle(*item, next, &candidate);
    if (!tried.insert(candidate).second) return Status::FILE_EXISTS;
    status = exists_check(candidate, &exists);
    if (status != Status::SUCCESS) return status;
    // Runs after a free candidate too, so `next` ends one past the suffix used: if the base and
    // suffix 1 are taken and 2 is free, 3 is stored.
    ++next;
  }

  if (!item->trashed()) {
    for (int64_t parent : item->parent_stable_id()) context->suffix_map[parent][base] = next;
  }
  // The item is changed only here, so every earlier error return leaves its property as it was.
  SetStringLocalProperty(kLocalTitleProperty, std::move(candidate), item);
  return Status::SUCCESS;
}

}  // namespace vasko
