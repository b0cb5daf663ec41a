// The read side of the SQLite store for single items and the folder hierarchy: one item by
// stable id or item id, the children, parents and child ids of an item, the folder parent
// map, the local titles under each parent, and the two name-collision checks of the
// file-system schema group.
//
// An item read back is the `Item` parsed from the `proto` column whose content-entry
// properties parse; anything else is unreadable. Called on the store's thread.

#ifndef FILESYNC_STORE_CLIENT_COMMON_SQLITE_ITEM_READS_H_
#define FILESYNC_STORE_CLIENT_COMMON_SQLITE_ITEM_READS_H_

#include <cstdint>
#include <memory>
#include <string>

#include "filesync/base/client/common/item_util.h"  // IsTeamTorvyRoot
#include "filesync/store/client/common/local_store.h"
#include "filesync/store/client/common/sqlite_api.h"
#include "filesync/store/client/common/sqlite_store_context.h"

namespace vasko {

// Inside a team torvy: a positive team torvy stable id or a non-empty team torvy id.
bool BelongsToTeamTorvy(const torvy::ds::Item& item);

// The readable item of `column`, or null (unparsable blob or content entries).
std::unique_ptr<torvy::ds::Item> ReadItemFromColumn(const Row& row, int column);

// What a read by stable id makes of an item parsed from its row: a folder inside a team
// torvy (not its root) comes back unable to be shared.
void ApplyStableIdReadRules(torvy::ds::Item* item);

// UNAVAILABLE_RESOURCE without a row, PROTO_DESERIALZIATION_ERROR when unreadable (the
// output is then untouched). The read rules above are applied.
Status GetItemByStableIdInternal(int64_t stable_id, SqliteDatabase* database,
                                 torvy::ds::Item* item);
Status GetItemByItemIdInternal(const std::string& item_id, SqliteDatabase* database,
                               torvy::ds::Item* item);

// The store operations of the same name; see `LocalStore`.
Status GetChildren(SqliteDatabase* database, int64_t parent_stable_id, ItemList* children);
Status GetChildStableIds(SqliteDatabase* database, int64_t stable_id, StableIdList* ids);
Status GetParentStableIds(SqliteDatabase* database, int64_t stable_id, StableIdList* ids);
Status GetFolderParentMap(SqliteDatabase* database, FolderParentMap* folder_parents);
Status GetAllLocalTitlesByParent(SqliteDatabase* database, LocalTitlesByParent* titles);
Status CheckLocalFileNameExists(const SqliteStoreContext& context, int64_t stable_id,
                                const std::string& local_title,
                                const StableIdList& parent_stable_ids, bool* exists);
Status CheckLocalTeamTorvyNameExists(const SqliteStoreContext& context, int64_t stable_id,
                                     const std::string& local_title, bool case_sensitive,
                                     bool* exists);

}  // namespace vasko

#endif  // FILESYNC_STORE_CLIENT_COMMON_SQLITE_ITEM_READS_H_
