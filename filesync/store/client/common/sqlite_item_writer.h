// `SqliteItemWriter`: writes single items into the local database and removes them again.
// `PersistItem` writes the `items` row (its columns derived from the item, the layout
// chosen by the schema group), the parent links and, on request, the local-only
// properties; it resolves the "root" alias and refuses items deleted for good unless they
// are newer than the deletion. `DeleteItem` leaves a tombstone or deletes the rows and keeps
// the last copy in `deleted_items`.
//
// Stops at the first failure with its status; what was written stays, for the caller's
// transaction to keep or roll back. Used on the store's thread.

#ifndef FILESYNC_STORE_CLIENT_COMMON_SQLITE_ITEM_WRITER_H_
#define FILESYNC_STORE_CLIENT_COMMON_SQLITE_ITEM_WRITER_H_

#include <cstdint>
#include <string>

#include "filesync/store/client/common/local_store.h"
#include "filesync/store/client/common/sqlite_store_context.h"

namespace vasko {

// The `items` statements of the two layouts.
extern const char kInsertItemIosSql[];
extern const char kInsertItemFsSql[];
// The updates of `proto` alone that stand for the statements above where the stored row
// already holds every other column they would write (same parameters).
extern const char kUpdateItemProtoIosSql[];
extern const char kUpdateItemProtoFsSql[];
// The inserts that stand for the statements above where no row holds the item's stable id or
// item id (same parameters); where one is held they write nothing.
extern const char kInsertNewItemIosSql[];
extern const char kInsertNewItemFsSql[];

// True when `mime_type` is the folder type.
bool IsFolderMimeType(const std::string& mime_type);

// Every flag set: the item's parent links and local-only properties are all rewritten.
PersistItemOptions AllPersistFlags();

class SqliteItemWriter {
 public:
  explicit SqliteItemWriter(const SqliteStoreContext& context) : context_(context) {}

  // `item`'s parent ids and primary sync parent may have "root" replaced in place.
  Status PersistItem(torvy::ds::Item* item, PersistItemOptions options);
  Status PersistLocalItem(const torvy::ds::Item& item, PersistItemOptions options);
  torvy::ds::MutateItemResponse DeleteItem(const MutateItemRequest& request);
  // Writes the `items` row of `item`, leaving the rows the layout's `items` statement above
  // leaves; refuses an item id held by another stable id. Part of PersistLocalItem. Without
  // `try_update` (for an item known to have no stored row) the row is first inserted only
  // if neither of its ids is held, then the full statement runs if one was.
  Status WriteItemRow(const torvy::ds::Item& item, bool try_update = true);

  // Binds the columns of the `items` row of `item` (every parameter of the statement), in
  // the order of the store's own statements (`id`, then `stable_id`) or, with
  // `stable_id_first`, with the two swapped.
  static bool BindItemColumns(const torvy::ds::Item& item, bool fs_layout, Statement* statement,
                              bool stable_id_first = false);

 private:
  Status CheckFsTitles(const torvy::ds::Item& item);
  Status CheckItemIdIsFree(const torvy::ds::Item& item);
  Status WriteParentLinks(const torvy::ds::Item& item);
  Status DeleteItemInternal(const torvy::ds::Item& item);

  const SqliteStoreContext& context_;
};

}  // namespace vasko

#endif  // FILESYNC_STORE_CLIENT_COMMON_SQLITE_ITEM_WRITER_H_
