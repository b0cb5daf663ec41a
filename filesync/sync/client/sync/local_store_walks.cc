// SyncLocalStore: hierarchy walks over the stable-id graph and the folder parent map.
#include <utility>
#include <vector>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/tracing.h"
#include "filesync/sync/client/sync/local_store.h"

namespace vasko {

// Follows parent or child links in the store to gather ancestors or descendants, and loads the
// folder parent map. One iterative walk serves both directions: its caller supplies the neighbour
// look-up, and a visitor collects ids or reads items. The two member walks run as scheduled store
// work, gather into locals of that work and post status and results to the engine executor. The
// map load posts a task that also changes engine-side state, so that task first checks that the
// object still lives.
Status WalkStableIdGraph(int64_t start, const NeighbourFunction& neighbours,
                         const std::function<Status(int64_t)>& visitor, NeighbourCache* cache) {
  std::unordered_set<int64_t> visited;
  std::vector<int64_t> stack = {start};
  StableIdList fetched;
  while (!stack.empty()) {
    const int64_t current = stack.back();
    stack.pop_back();
    // A repeated id other than the start is skipped, so a loop that misses the start still ends in
    // SUCCESS. With 1 -> 2 and 2 -> 1 the walk pops 1, 2, then 1 again and reports the cycle; the
    // visitor has been given 1 by then.
    if (!visited.insert(current).second) {
      if (current == start) return Status::CYCLE_DETECTED;
      continue;
    }
    const StableIdList* listed;
    auto cached = cache->find(current);
    if (cached != cache->end()) {
      listed = &cached->second;
    } else {
      // An earlier round may have moved this list into the cache, so it is reset to a known empty
      // state before reuse.
      fetched.clear();
      const Status status = neighbours(current, &fetched);
      if (status != Status::SUCCESS) return status;
      // Cached only after a successful look-up, so a partial list is not kept. The pointer stays
      // valid because unordered_map never relocates its elements.
      listed = &cache->emplace(current, std::move(fetched)).first->second;
    }
    for (int64_t neighbour : *listed) {
      // Repeats are filtered when popped, not here: with 1 -> 2, 1 -> 3, 2 -> 4 and 3 -> 4, the
      // visitor gets 4 twice.
      const Status status = visitor(neighbour);
      if (status != Status::SUCCESS) return status;
      stack.push_back(neighbour);
    }
  }
  return Status::SUCCESS;
}

Status ForEachDescendantItem(LocalStore* store, const torvy::ds::Item& item,
                             const std::function<void(const torvy::ds::Item&)>& visitor) {
  NeighbourCache cache;
  return WalkStableIdGraph(
      item.stable_id(),
      [store](int64_t id, StableIdList* children) { return store->GetChildStableIds(id, children); },
      [store, &visitor](int64_t id) {
        torvy::ds::Item descendant;
        const Status status = store->GetItemByStableId(id, &descendant);
        if (status != Status::SUCCESS) {
          VASKO_LOG_ERROR("Error getting item for id %lld, error %d", static_cast<long long>(id),
                          static_cast<int>(status));
          return status;
        }
        visitor(descendant);
        return Status::SUCCESS;
      },
      &cache);
}

void SyncLocalStore::GetAncestorSet(StableIdSet* stable_ids, AncestorSetCallback callback) {
  const TraceSite& site = VASKO_TRACE_SITE("GetAncestorSet");
  auto done = WrapForEngine(site, std::move(callback));
  auto given = std::make_shared<StableIdSet>(std::move(*stable_ids));
  stable_ids->clear();
  LocalStore* store = store_;
  Tracer* tracer = tracer_;
  store_->ScheduleWork("GetAncestorSet", site, [store, tracer, given, done] {
    std::shared_ptr<TraceSpan> span;
    if (tracer != nullptr && tracer->enabled()) {
      span = StartTraceEvent(tracer, VASKO_TRACE_SITE("GetAncestorSetInternal"),
                             "GetAncestorSetInternal", {});
    }
    StableIdSet ancestors;
    NeighbourCache cache;
    const NeighbourFunction parents = [store](int64_t id, StableIdList* out) {
      return store->GetParentStableIds(id, out);
    };
    const std::function<Status(int64_t)> collect = [&ancestors](int64_t id) {
      ancestors.insert(id);
      return Status::SUCCESS;
    };
    Status status = Status::SUCCESS;
    for (int64_t stable_id : *given) {
      // Each start has its own visited ids but shares the cache, so common ancestors are walked
      // again without a second store read.
      status = WalkStableIdGraph(stable_id, parents, collect, &cache);
      if (status != Status::SUCCESS) break;
    }
    TraceSpan::End(span);
    // After a failure the ancestors found so far still go out, beside the failing status.
    done(status, std::move(*given), std::move(ancestors));
  });
}

void SyncLocalStore::GetDescendants(const torvy::ds::Item& item, DescendantsCallback callback) {
  const TraceSite& site = VASKO_TRACE_SITE("GetDescendants");
  auto done = WrapForEngine(site, std::move(callback));
  LocalStore* store = store_;
  // Copied now because the work may run after the caller's item is gone.
  const int64_t start = item.stable_id();
  store_->ScheduleWork("GetDescendants", site, [store, start, done] {
    StableIdList descendants;
    NeighbourCache cache;
    // One child look-up per folder: in one read transaction they need not each take the
    // database's locks.
    const Status status = store->ReadInOneTransaction([&] {
      return WalkStableIdGraph(
          start,
          [store](int64_t id, StableIdList* out) { return store->GetChildStableIds(id, out); },
          [&descendants](int64_t id) {
            descendants.push_back(id);
            return Status::SUCCESS;
          },
          &cache);
    });
    done(status, std::move(descendants));
  });
}

void SyncLocalStore::GetFolderParentMap(FolderParentMapCallback callback) {
  if (folder_parent_map_ != nullptr) {
    // Hands out the cached map itself, not a copy, so holders see the later in-place edits made by
    // persists and deletes.
    callback(Status::SUCCESS, folder_parent_map_);
    return;
  }
  const TraceSite& site = VASKO_TRACE_SITE("GetFolderParentMap");
  LocalStore* store = store_;
  Executor* executor = executor_;
  std::weak_ptr<const bool> alive = alive_;
  store_->ScheduleWork("GetFolderParentMap", site, [this, store, executor, alive, &site, callback] {
    auto map = std::make_shared<FolderParentMap>();
    const Status status = store->GetFolderParentMap(map.get());
    PostToExecutor(executor, site, [this, alive, callback, status, map] {
      if (alive.expired()) return;
      // A failed read holds only part of the map: it must never be served as the map.
      if (status == Status::SUCCESS) folder_parent_map_ = map;
      if (callback) callback(status, map);
    });
  });
}

}  // namespace vasko
