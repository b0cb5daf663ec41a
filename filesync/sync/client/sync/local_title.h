// Local title assignment in the file-system schema group: every item carries a local
// title (the string local-only property "local-title"), the name under which it is listed
// among its siblings; two live siblings must not share one, nor two team torvy roots.
//
// A `LocalTitleContext` lives for one persisted batch, on the store's thread. It caches,
// per parent, the titles known to be taken (in the platform's normalised form) and, per
// parent and natural title, the next suffix to try, so that a batch of siblings with one
// natural title is numbered without asking the store again for each.
//
// A preload (large batches) reads every stored title per parent. Those titles include the
// item's own and those of trashed and tombstoned siblings, which the store's check does
// not count as taken, so they are kept apart: a title that the preload does not hold is
// free without asking the store, and one that it holds is confirmed by the store's check.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_LOCAL_TITLE_H_
#define FILESYNC_SYNC_CLIENT_SYNC_LOCAL_TITLE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "filesync/base/client/base/metrics_delegate.h"
#include "filesync/base/client/base/platform_delegate.h"
#include "filesync/store/client/common/local_store.h"

namespace vasko {

struct LocalTitleContext {
  LocalTitleContext(LocalStore* store, PlatformDelegate* platform, MetricsDelegate* metrics)
      : store(store), platform(platform), metrics(metrics) {}

  // Reads every stored title per parent into `preloaded`; marks the cache complete on
  // SUCCESS.
  Status Preload();

  LocalStore* store;
  PlatformDelegate* platform;
  MetricsDelegate* metrics;
  bool cache_complete = false;
  // Titles known to be taken: found taken by the store's check, or just assigned.
  std::unordered_map<int64_t, std::unordered_set<std::string>> title_cache;
  // Every stored title at the preload, taken or not (see above).
  std::unordered_map<int64_t, std::unordered_set<std::string>> preloaded;
  std::unordered_map<int64_t, std::unordered_map<std::string, int>> suffix_map;
};

// (title, exists out) -> status: one of the two checks below with its first arguments
// bound.
using LocalTitleExistenceCheck = std::function<Status(const std::string&, bool*)>;

// Whether a live sibling under any of the item's parents has `title`.
Status CheckItemLocalTitle(LocalTitleContext* context, const torvy::ds::Item& item,
                           const std::string& title, bool* exists);
// Whether another team torvy root has `title`.
Status CheckTeamTorvyRootLocalTitle(LocalTitleContext* context, int64_t root_stable_id,
                                    const std::string& title, bool* exists);
// Picks a free title for `item` with the platform's numbering and stores it in the item's
// "local-title" property. FILE_EXISTS when the platform's candidates run out (a candidate
// repeats, or the suffixes reach their limit) before a free one is found.
Status AssignLocalTitle(LocalTitleContext* context, torvy::ds::Item* item,
                        const LocalTitleExistenceCheck& exists);
// Enters `title` as taken under the item's parents (not for a trashed item).
void RememberLocalTitle(LocalTitleContext* context, const torvy::ds::Item& item,
                        const std::string& title);

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_LOCAL_TITLE_H_
