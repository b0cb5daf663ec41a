// `SqliteTeamTorvys`: the team torvy records of the SQLite store. A team torvy is stored as
// its root item (the row whose `team_torvy_stable_id` equals its `stable_id`); its state is
// four local-only properties of that root ("tt-active", "tt-change-id", "tt-cache-type",
// "tt-last-used"). Lists the roots, keeps them in most-recently-used order in the shared
// cache, writes the roots and their properties, resets team torvys (deleting their
// unsubscribed items) and records whether the stored list is complete.
//
// Used on the store's thread; the recency list lives in `SqliteStoreCache` under its mutex.
//
// With the item writer (sqlite_item_writer.h) one unit that calls both ways: the writer
// hands a team torvy root to `PersistTeamTorvys`, which writes each root through the
// writer's `PersistLocalItem`.

#ifndef FILESYNC_STORE_CLIENT_COMMON_SQLITE_TEAM_TORVYS_H_
#define FILESYNC_STORE_CLIENT_COMMON_SQLITE_TEAM_TORVYS_H_

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "filesync/base/client/common/item_constants.h"
#include "filesync/store/client/common/local_store.h"
#include "filesync/store/client/common/sqlite_store_context.h"

namespace vasko {

// The keys of a team torvy root's state properties (kTeamTorvyActiveProperty, ...) are the
// core's item constants.

// The stored team torvy roots (all, or only the active ones) with the list's status:
// PARTIAL_RESULTS unless the list is recorded complete.
std::unique_ptr<torvy::ds::ItemQueryResponse> ListTeamTorvysInternal(bool active_only,
                                                                     SqliteDatabase* database);
// The "teamtorvy_cache" state; 0 without a row.
Status GetTeamTorvyCacheStateInternal(SqliteDatabase* database, int32_t* state);

class SqliteTeamTorvys {
 public:
  explicit SqliteTeamTorvys(const SqliteStoreContext& context) : context_(context) {}

  Status GetAllTeamTorvys(OwnedItemList* team_torvys);
  std::unique_ptr<torvy::ds::ItemQueryResponse> ListTeamTorvys();
  Status ListTeamTorvyIdsByMostRecentlyUsed(int32_t maximum_count,
                                            std::vector<TeamTorvyRecencyEntry>* entries);
  Status GetTeamTorvyCacheState(int32_t* state);
  Status SetTeamTorvysCacheState(int32_t state);
  Status ResetTeamTorvys(const std::unordered_set<int64_t>& team_torvy_stable_ids,
                         bool collect_deleted,
                         const std::unordered_set<int64_t>& preserved_stable_ids,
                         OwnedItemList* deleted);
  // Forwarded to the property update target when one is set.
  void UpdateTeamTorvyProperties(const std::unordered_set<int64_t>& team_torvy_stable_ids,
                                 const std::vector<torvy::ds::LocalOnlyProperty>& properties,
                                 StatusCallback callback);
  Status PersistTeamTorvys(const OwnedItemList& roots);
  Status CacheTeamTorvysByLastUsed();
  // Moves the team torvy to the front of the recency list; false (and nothing changed)
  // when the list is empty or it is already first. `new_counter` receives the counter to
  // write to its "tt-last-used".
  bool MarkTeamTorvyUsed(int64_t stable_id, int64_t* new_counter);
  Status LinkQueryToTeamTorvys(int64_t query_hash,
                               const std::unordered_set<int64_t>& team_torvy_stable_ids);

 private:
  Status ApplyTeamTorvyProperties(const std::unordered_set<int64_t>& team_torvy_stable_ids,
                                  const std::vector<torvy::ds::LocalOnlyProperty>& properties);
  Status DeleteUnsubscribedItems(const std::vector<int64_t>& team_torvy_stable_ids,
                                 bool collect_deleted,
                                 const std::unordered_set<int64_t>& preserved_stable_ids,
                                 OwnedItemList* deleted);

  const SqliteStoreContext& context_;
};

// The stored items of `stable_ids` into `*items` (ids without a row are skipped). A failed
// read is an error: the callers delete the items and write these copies back, so a copy
// missed on a read error would be an item lost.
Status GetItemsByStableIds(SqliteDatabase* database,
                           const std::unordered_set<int64_t>& stable_ids, OwnedItemList* items);

}  // namespace vasko

#endif  // FILESYNC_STORE_CLIENT_COMMON_SQLITE_TEAM_TORVYS_H_
