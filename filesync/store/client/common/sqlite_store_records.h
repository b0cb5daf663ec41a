// `SqliteStoreRecords`: the small record operations of the SQLite store: pinned items that
// lost their row, items deleted for good, stable ids of locally created items, the corpus
// size, the pool of prefetched cloud ids, the stable-id pass over a batch of cloud changes,
// and `Reset` (emptying the local copy of the corpus while keeping the team torvys and the
// chosen items).
//
// Used on the store's thread.

#ifndef FILESYNC_STORE_CLIENT_COMMON_SQLITE_STORE_RECORDS_H_
#define FILESYNC_STORE_CLIENT_COMMON_SQLITE_STORE_RECORDS_H_

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "filesync/store/client/common/local_store.h"
#include "filesync/store/client/common/sqlite_store_context.h"

namespace vasko {

class SqliteStoreRecords {
 public:
  explicit SqliteStoreRecords(const SqliteStoreContext& context) : context_(context) {}

  Status GetMissingPinnedItemIds(std::set<std::string>* ids);
  Status TakePermanentlyDeletedItems(OwnedItemList* items);
  Status MarkStableIdAsLocal(int64_t stable_id, bool is_local);
  Status GetLocalCorpusSize(int64_t* count);
  Status TakePrefetchedCloudIds(uint32_t count, std::vector<std::string>* ids);
  Status PersistPrefetchedCloudIds(const std::vector<std::string>& ids);
  // Gives every item id, parent id and team torvy id of the batch its stable id; see
  // `LocalStore::MergeStableIdsIntoCloudChanges`.
  Status MergeStableIdsIntoCloudChanges(CloudChangeBatch* batch);
  Status Reset(const ResetOptions& options);

 private:
  // The team torvy step of Reset: lists every team torvy and resets them all.
  Status ResetAllTeamTorvys();
  Status PersistLocalToCloudIdMappings(CloudChangeBatch* batch);

  const SqliteStoreContext& context_;
};

}  // namespace vasko

#endif  // FILESYNC_STORE_CLIENT_COMMON_SQLITE_STORE_RECORDS_H_
