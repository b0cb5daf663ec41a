#include "filesync/store/client/common/sqlite_item_writer.h"

#include <memory>
#include <utility>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/base/client/common/items_equal.h"
#include "filesync/store/client/common/sqlite_item_properties.h"
#include "filesync/store/client/common/sqlite_item_reads.h"
#include "filesync/store/client/common/sqlite_select_statement_builder.h"
#include "filesync/store/client/common/sqlite_team_torvys.h"
#include "filesync/store/client/common/sqlite_util.h"
#include "filesync/store/client/common/store_log.h"

namespace vasko {

const char kInsertItemIosSql[] =
    "INSERT OR REPLACE INTO items   (id, stable_id, proto, trashed, starred, is_owner, "
    "mime_type, is_folder,  title, explicitly_trashed, hidden, created_date, modified_date,  "
    "modified_by_me_date, shared_with_me_date, viewed_by_me_date,  quota_bytes, recency_date, "
    "torvy_space, app_data_folder_space,  glimra_space, android_backup_space, is_tombstone, "
    "machine_root_folder,  arbitrary_sync_folder, subscribed, team_torvy_stable_id) VALUES "
    "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
const char kInsertItemFsSql[] =
    "INSERT OR REPLACE INTO items   (id, stable_id, proto, trashed, is_owner, is_folder,    "
    "is_tombstone, local_title, subscribed, team_torvy_stable_id) VALUES (?,?,?,?,?,?,?,?,?,?)";

// The same row as the statements above when no row holds the item's stable id or its item
// id: the row is added and nothing is replaced. When either is held it writes nothing (the
// upsert's DO NOTHING covers every unique key of the table), and the statements above run.
const char kInsertNewItemIosSql[] =
    "INSERT INTO items (id, stable_id, proto, trashed, starred, is_owner, mime_type, "
    "is_folder, title, explicitly_trashed, hidden, created_date, modified_date, "
    "modified_by_me_date, shared_with_me_date, viewed_by_me_date, quota_bytes, recency_date, "
    "torvy_space, app_data_folder_space, glimra_space, android_backup_space, is_tombstone, "
    "machine_root_folder, arbitrary_sync_folder, subscribed, team_torvy_stable_id) VALUES "
    "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?) ON CONFLICT DO NOTHING";
const char kInsertNewItemFsSql[] =
    "INSERT INTO items (id, stable_id, proto, trashed, is_owner, is_folder, is_tombstone, "
    "local_title, subscribed, team_torvy_stable_id) VALUES (?,?,?,?,?,?,?,?,?,?) ON CONFLICT "
    "DO NOTHING";

// The same row as the statements above when the stored row of the stable id already holds
// every column but `proto` as they would write it: only `proto` is set. The parameters are
// numbered as the statements above, so one binding serves both. `IS` compares NULLs as
// values; text columns compare bytewise (`mime_type` is declared NOCASE, and a row differing
// only in case must take the full write). The row keeps its rowid, which is the stable id
// in both layouts, and `id` is UNIQUE, so no other row is displaced by the full write either.
const char kUpdateItemProtoIosSql[] =
    "UPDATE items SET proto = ?3 WHERE stable_id = ?2 AND id IS ?1 COLLATE BINARY AND trashed "
    "IS ?4 AND starred IS ?5 AND is_owner IS ?6 AND mime_type IS ?7 COLLATE BINARY AND "
    "is_folder IS ?8 AND title IS ?9 COLLATE BINARY AND explicitly_trashed IS ?10 AND hidden "
    "IS ?11 AND created_date IS ?12 AND modified_date IS ?13 AND modified_by_me_date IS ?14 "
    "AND shared_with_me_date IS ?15 AND viewed_by_me_date IS ?16 AND quota_bytes IS ?17 AND "
    "recency_date IS ?18 AND torvy_space IS ?19 AND app_data_folder_space IS ?20 AND "
    "glimra_space IS ?21 AND android_backup_space IS ?22 AND is_tombstone IS ?23 AND "
    "machine_root_folder IS ?24 AND arbitrary_sync_folder IS ?25 AND subscribed IS ?26 AND "
    "team_torvy_stable_id IS ?27";
const char kUpdateItemProtoFsSql[] =
    "UPDATE items SET proto = ?3 WHERE stable_id = ?2 AND id IS ?1 COLLATE BINARY AND trashed "
    "IS ?4 AND is_owner IS ?5 AND is_folder IS ?6 AND is_tombstone IS ?7 AND local_title IS ?8 "
    "COLLATE BINARY AND subscribed IS ?9 AND team_torvy_stable_id IS ?10";

namespace {

using torvy::ds::Item;
using torvy::ds::MutateItemResponse;

bool HasSpace(const Item& item, int space) {
  for (const torvy::ds::SpaceSpec& spec : item.space()) {
    if (spec.space() == space) return true;
  }
  return false;
}

bool HasFolderFeature(const Item& item, const char* feature) {
  for (const std::string& value : item.folder_feature()) {
    if (value == feature) return true;
  }
  return false;
}

}  // namespace

PersistItemOptions AllPersistFlags() {
  PersistItemOptions options;
  options.parents_changed = true;
  options.local_properties_changed = true;
  options.local_title_changed = true;
  return options;
}

bool IsFolderMimeType(const std::string& mime_type) { return mime_type == kFolderMimeType; }

namespace {

// The binding of the `items` row; `owned` copies every text and blob into the statement.
// `stable_id_first` swaps the first two columns (`stable_id`, then `id`).
bool BindColumns(const Item& item, bool fs_layout, bool owned, const std::string& proto,
                 Statement* statement, bool stable_id_first) {
  int index = 1;
  auto text = [&](const std::string& value) {
    return owned ? statement->BindTextParam(value, index++)
                 : statement->BindTextParamUnowned(value, index++);
  };
  auto blob = [&](const std::string& value) {
    return owned ? statement->BindBlobParam(value, index++)
                 : statement->BindBlobParamUnowned(value, index++);
  };
  // The local title is computed, so it is always copied.
  auto computed_text = [&](const std::string& value) {
    return statement->BindTextParam(value, index++);
  };
  auto flag = [&](bool value) { return statement->BindBoolParam(value, index++); };
  auto number = [&](int64_t value) { return statement->BindInt64Param(value, index++); };
  auto ids = [&]() {
    return stable_id_first ? number(item.stable_id()) && text(item.id())
                           : text(item.id()) && number(item.stable_id());
  };
  if (fs_layout) {
    if (!(ids() && blob(proto) && flag(item.trashed()) && flag(item.owned_by_me()) &&
          flag(IsFolderMimeType(item.mime_type())) &&
          flag(item.is_tombstone()) && computed_text(GetLocalTitle(item)) &&
          flag(item.subscribed()))) {
      return false;
    }
  } else {
    if (!(ids() && blob(proto) && flag(item.trashed()) && flag(item.starred()) &&
          flag(item.owned_by_me()) && text(item.mime_type()) &&
          flag(IsFolderMimeType(item.mime_type())) && text(item.title()) &&
          flag(item.explicitly_trashed()) && flag(item.hidden()) &&
          number(item.create_date_millis()) && number(item.modified_date_millis()) &&
          number(item.modified_by_me_date_millis()) && number(item.shared_with_me_date_millis()) &&
          number(item.last_viewed_by_me_date_millis()) && number(item.quota_bytes_used()) &&
          number(item.recency_date_millis()) && flag(HasSpace(item, 1)) &&
          flag(HasSpace(item, 2)) && flag(HasSpace(item, 3)) && flag(HasSpace(item, 4)) &&
          flag(item.is_tombstone()) && flag(HasFolderFeature(item, kFolderFeatureMachineRoot)) &&
          flag(HasFolderFeature(item, kFolderFeatureArbitrarySyncFolder)) &&
          flag(item.subscribed()))) {
      return false;
    }
  }
  // The team torvy column stays NULL (unbound) unless the item has the field.
  if (item.has_team_torvy_stable_id() && !number(item.team_torvy_stable_id())) return false;
  return true;
}

}  // namespace

bool SqliteItemWriter::BindItemColumns(const Item& item, bool fs_layout, Statement* statement,
                                       bool stable_id_first) {
  return BindColumns(item, fs_layout, /*owned=*/true, item.SerializePartialAsString(), statement,
                     stable_id_first);
}

Status SqliteItemWriter::PersistItem(Item* item, PersistItemOptions options) {
  if (IsTeamTorvyRoot(*item)) {
    OwnedItemList roots;
    roots.push_back(std::make_unique<Item>(*item));
    return SqliteTeamTorvys(context_).PersistTeamTorvys(roots);
  }
  STORE_CHECK(context_.metrics(), item->has_id());
  STORE_CHECK(context_.metrics(), item->has_stable_id());

  std::string root_id;
  bool root_fetched = false;
  for (std::string& parent : *item->mutable_parent()) {
    if (parent != kRootSpecialName) continue;
    if (!root_fetched) {
      Status status = context_.store->GetRootIdSync(&root_id);
      if (StatusIsError(status)) {
        VASKO_LOG_ERROR("Could not retrieve root id: %s", vasko::Status_Name(status).c_str());
        return Status::SQLITE_LOCAL_STORE_ERROR;
      }
      root_fetched = true;
      if (root_id.empty()) STORE_REPORT_ASSERTION(context_.metrics(), "!root_id.empty()");
    }
    parent = root_id;
  }
  if (item->primary_sync_parent() == kRootSpecialName && !root_id.empty()) {
    item->set_primary_sync_parent(root_id);
  }

  // A properties-only item carries nothing but its ids and local-only properties (fields
  // that hold their defaults count as absent, as ItemsEqual compares them); the cheap tests
  // first spare most items the full comparison.
  if (item->property_size() > 0 && item->title().empty() && item->mime_type().empty() &&
      item->parent_size() == 0) {
    Item scratch;
    scratch.set_id(item->id());
    scratch.set_stable_id(item->stable_id());
    *scratch.mutable_property() = item->property();
    if (ItemsEqual(scratch, *item)) {
      Item stored;
      if (GetItemByStableIdInternal(item->stable_id(), context_.db(), &stored) ==
          Status::UNAVAILABLE_RESOURCE) {
        return PersistLocalOnlyProperties(*item, context_.metrics(), context_.db());
      }
    }
  }

  if (options.no_deleted_record) return PersistLocalItem(*item, options);
  SelectStatement deleted =
      context_.db()->CreateSelectStatement("SELECT proto FROM deleted_items WHERE stable_id = ?");
  if (StatusIsError(deleted.status())) return deleted.status();
  if (!deleted.BindInt64Param(item->stable_id(), 1)) return deleted.status();
  SelectResult result = deleted.Execute();
  if (StatusIsError(result.status())) return result.status();
  if (result.empty()) return PersistLocalItem(*item, options);
  std::unique_ptr<Item> record = ReadItemFromColumn(*result.begin(), 0);
  if (record == nullptr) return Status::PROTO_DESERIALZIATION_ERROR;
  if (record->owned_by_me()) return Status::DELETED_RESOURCE;
  if (record->version() >= item->version()) return Status::DELETED_RESOURCE;
  Status status = PersistLocalItem(*item, options);
  if (StatusIsError(status)) return status;
  return ExecuteWithStableId(context_.db(), item->stable_id(),
                             "DELETE FROM deleted_items WHERE stable_id = ?");
}

Status SqliteItemWriter::CheckFsTitles(const Item& item) {
  const std::string local_title = GetLocalTitle(item);
  if (!item.title().empty() && !local_title.empty() && !item.mime_type().empty()) {
    return Status::SUCCESS;
  }
  Item stored;
  if (StatusIsError(GetItemByStableIdInternal(item.stable_id(), context_.db(), &stored))) {
    if (item.title().empty()) return Status::ITEM_WITHOUT_TITLE_ERROR;
    if (item.mime_type().empty()) return Status::ITEM_WITHOUT_MIME_TYPE_ERROR;
    return Status::ITEM_WITHOUT_LOCAL_TITLE_ERROR;
  }
  const char* debug_text = "<DebugString unimplemented>";
  if (item.title().empty()) {
    STORE_REPORT_ASSERTION(context_.metrics(), "false");
    VASKO_LOG_ERROR("Item without title: %s", debug_text);
    if (!stored.title().empty()) {
      STORE_REPORT_ASSERTION(context_.metrics(), "false");
      return Status::ITEM_WITHOUT_TITLE_ERROR;
    }
  }
  if (item.mime_type().empty()) {
    STORE_REPORT_ASSERTION(context_.metrics(), "false");
    VASKO_LOG_ERROR("Item without mime type: %s", debug_text);
    if (!stored.mime_type().empty()) {
      STORE_REPORT_ASSERTION(context_.metrics(), "false");
      return Status::ITEM_WITHOUT_MIME_TYPE_ERROR;
    }
  }
  if (local_title.empty()) {
    STORE_REPORT_ASSERTION(context_.metrics(), "false");
    VASKO_LOG_ERROR("Item without local title: %s", debug_text);
    if (HasLocalTitle(stored)) {
      STORE_REPORT_ASSERTION(context_.metrics(), "false");
      return Status::ITEM_WITHOUT_LOCAL_TITLE_ERROR;
    }
  }
  VASKO_LOG_ERROR("Persisting item with empty mime type/(local) title");
  return Status::SUCCESS;
}

Status SqliteItemWriter::PersistLocalItem(const Item& item, PersistItemOptions options) {
  STORE_CHECK(context_.metrics(), item.has_stable_id() && item.stable_id() > 0);
  if (item.has_team_torvy_id()) {
    STORE_CHECK(context_.metrics(), item.team_torvy_stable_id() > 0);
  }
  StableIdToItemIdMap mapping;
  mapping.emplace(item.stable_id(), item.id());
  Status status = context_.store->PersistStableIdToItemIdMappingsInternal(mapping);
  if (status != Status::SUCCESS) return status;

  const bool fs = context_.is_fs();
  if (fs) {
    status = CheckFsTitles(item);
    if (StatusIsError(status)) return status;
  }
  status = WriteItemRow(item, /*try_update=*/!options.no_stored_row);
  if (StatusIsError(status)) return status;

  if (!IsTeamTorvyRoot(item) && (options.parents_changed || options.local_title_changed)) {
    status = WriteParentLinks(item);
    if (StatusIsError(status)) return status;
  }
  if (options.local_properties_changed) {
    return PersistLocalOnlyProperties(item, context_.metrics(), context_.db());
  }
  return Status::SUCCESS;
}

// Most rewrites of a stored item (a capability, a property, the version counter) change its
// `proto` and none of the other columns. The update of `proto` alone finds the stored row only
// when every other column already holds what the full statement would write, and then leaves
// the row the full statement would leave, without deleting and re-inserting it and its index
// entries. Otherwise it changes nothing and the full statement runs. A stored row whose id
// equals the item's also passes CheckItemIdIsFree, as `id` is UNIQUE.
Status SqliteItemWriter::WriteItemRow(const Item& item, bool try_update) {
  const bool fs = context_.is_fs();
  // Outlives the statements, which read it until they are released.
  const std::string proto = item.SerializePartialAsString();
  const auto run = [&](const char* sql) {
    UpdateStatement statement = context_.db()->CreateUpdateStatement(sql);
    if (StatusIsError(statement.status())) return statement.status();
    if (!BindColumns(item, fs, /*owned=*/false, proto, &statement, /*stable_id_first=*/false) ||
        !statement.Execute()) {
      return statement.status();
    }
    return Status::SUCCESS;
  };
  if (try_update) {
    const Status status = run(fs ? kUpdateItemProtoFsSql : kUpdateItemProtoIosSql);
    if (StatusIsError(status)) return status;
    if (context_.db()->LastChangedRowCount() == 1) return Status::SUCCESS;
  } else {
    // An item that had no stored row: added when neither of its ids is held, which is what
    // the checked full statement would do then, without its check of the item id.
    const Status status = run(fs ? kInsertNewItemFsSql : kInsertNewItemIosSql);
    if (StatusIsError(status)) return status;
    if (context_.db()->LastChangedRowCount() == 1) return Status::SUCCESS;
  }
  const Status status = CheckItemIdIsFree(item);
  if (StatusIsError(status)) return status;
  return run(fs ? kInsertItemFsSql : kInsertItemIosSql);
}

// The `items` statement replaces on every unique key: a row of another stable id that holds
// the same item id would be deleted silently, orphaning its links and properties. The
// stable-id mapping refuses that for consistent tables; this also covers a damaged mapping.
Status SqliteItemWriter::CheckItemIdIsFree(const Item& item) {
  SelectStatement statement =
      context_.db()->CreateSelectStatement("SELECT stable_id FROM items WHERE id = ?");
  if (StatusIsError(statement.status())) return statement.status();
  if (!statement.BindTextParamUnowned(item.id(), 1)) return statement.status();
  SelectResult result = statement.Execute();
  if (StatusIsError(result.status())) return result.status();
  if (!result.empty() && result.begin()->GetInt64(0) != item.stable_id()) {
    VASKO_LOG_ERROR("Item id %s is held by stable id %lld, not %lld", item.id().c_str(),
                    static_cast<long long>(result.begin()->GetInt64(0)),
                    static_cast<long long>(item.stable_id()));
    return Status::STABLE_ID_CLOUD_ID_MAPPING_ERROR;
  }
  return Status::SUCCESS;
}

Status SqliteItemWriter::WriteParentLinks(const Item& item) {
  Status status = ExecuteWithStableId(context_.db(), item.stable_id(),
                                      "DELETE FROM stable_parents WHERE item_stable_id = ?");
  if (StatusIsError(status)) return status;
  const bool fs = context_.is_fs();
  const int64_t hash =
      fs ? static_cast<int64_t>(context_.titles->HashLocalTitle(GetLocalTitle(item))) : 0;
  for (int64_t parent : item.parent_stable_id()) {
    UpdateStatement insert = context_.db()->CreateUpdateStatement(
        fs ? "INSERT OR REPLACE INTO stable_parents (item_stable_id, parent_stable_id, "
             "local_title_hash) VALUES (?,?,?)"
           : "INSERT OR REPLACE INTO stable_parents (item_stable_id, parent_stable_id) VALUES "
             "(?,?)");
    if (StatusIsError(insert.status())) return insert.status();
    if (!insert.BindInt64Param(item.stable_id(), 1) || !insert.BindInt64Param(parent, 2) ||
        (fs && !insert.BindInt64Param(hash, 3)) || !insert.Execute()) {
      return insert.status();
    }
  }
  return Status::SUCCESS;
}

MutateItemResponse SqliteItemWriter::DeleteItem(const MutateItemRequest& delete_request) {
  STORE_CHECK(context_.metrics(), delete_request.stable_id() > 0);
  MutateItemResponse response;
  response.set_stable_id(delete_request.stable_id());
  if (delete_request.is_team_torvy()) response.set_is_team_torvy(true);
  Item stored;
  Status status = GetItemByStableIdInternal(delete_request.stable_id(), context_.db(), &stored);
  if (status == Status::UNAVAILABLE_RESOURCE || status == Status::DELETED_RESOURCE) {
    response.set_status(Status::SUCCESS);
    return response;
  }
  if (StatusIsError(status)) {
    response.set_status(status);
    return response;
  }
  response.set_item_id(stored.id());
  if (delete_request.is_tombstone() && !IsTeamTorvyRoot(stored)) {
    stored.set_is_tombstone(true);
    status = PersistLocalItem(stored, AllPersistFlags());
    response.set_status(status == Status::DELETED_RESOURCE ? Status::SUCCESS : status);
    return response;
  }
  status = DeleteItemInternal(stored);
  response.set_status(status == Status::DELETED_RESOURCE ? Status::SUCCESS : status);
  return response;
}

Status SqliteItemWriter::DeleteItemInternal(const Item& item) {
  STORE_CHECK(context_.metrics(), item.has_id());
  STORE_CHECK(context_.metrics(), item.has_stable_id());
  const bool root = IsTeamTorvyRoot(item);
  Status status = Status::SUCCESS;
  if (!root) {
    status = ExecuteWithStableId(context_.db(), item.stable_id(),
                                 "DELETE FROM stable_parents WHERE item_stable_id = ?");
    if (StatusIsError(status)) return status;
  }
  status = ExecuteWithStableId(context_.db(), item.stable_id(),
                               "DELETE FROM item_properties WHERE item_stable_id = ?");
  if (StatusIsError(status)) return status;
  status =
      ExecuteWithStableId(context_.db(), item.stable_id(), "DELETE FROM items WHERE stable_id = ?");
  if (StatusIsError(status) || root) return status;
  UpdateStatement record = context_.db()->CreateUpdateStatement(
      "INSERT OR REPLACE INTO deleted_items (stable_id, proto) VALUES (?,?)");
  if (StatusIsError(record.status())) return record.status();
  if (!record.BindInt64Param(item.stable_id(), 1) ||
      !record.BindBlobParam(item.SerializePartialAsString(), 2) || !record.Execute()) {
    return record.status();
  }
  return Status::SUCCESS;
}

}  // namespace vasko
