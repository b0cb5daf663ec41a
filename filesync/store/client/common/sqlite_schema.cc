#include "filesync/store/client/common/sqlite_schema.h"

#include <sqlite3.h>

#include "filesync/store/client/common/store_log.h"

namespace vasko {
namespace {

constexpr const char kCreateItemsIosSql[] =
    "CREATE TABLE IF NOT EXISTS items (stable_id INTEGER PRIMARY KEY NOT NULL, id TEXT UNIQUE "
    "NOT NULL, proto BLOB, trashed BOOLEAN NOT NULL, starred BOOLEAN NOT NULL, is_owner "
    "BOOLEAN NOT NULL, mime_type TEXT NOT NULL COLLATE NOCASE, is_folder BOOLEAN NOT NULL, "
    "title TEXT NOT NULL, explicitly_trashed BOOLEAN NOT NULL, hidden BOOLEAN NOT NULL, "
    "created_date INTEGER, modified_date INTEGER, modified_by_me_date INTEGER, "
    "shared_with_me_date INTEGER, viewed_by_me_date INTEGER, quota_bytes INTEGER NOT NULL, "
    "recency_date INTEGER,  torvy_space BOOLEAN NOT NULL, app_data_folder_space BOOLEAN NOT "
    "NULL, glimra_space BOOLEAN NOT NULL, android_backup_space BOOLEAN NOT NULL, is_tombstone "
    "BOOLEAN NOT NULL, machine_root_folder BOOLEAN NOT NULL, arbitrary_sync_folder BOOLEAN NOT "
    "NULL, subscribed BOOLEAN NOT NULL, team_torvy_stable_id INTEGER)";

constexpr const char kCreateItemsFsSql[] =
    "CREATE TABLE IF NOT EXISTS items (stable_id INTEGER PRIMARY KEY NOT NULL, id TEXT UNIQUE "
    "NOT NULL, proto BLOB, trashed BOOLEAN NOT NULL, is_owner BOOLEAN NOT NULL, is_folder "
    "BOOLEAN NOT NULL, is_tombstone BOOLEAN NOT NULL, local_title TEXT, subscribed BOOLEAN NOT "
    "NULL, team_torvy_stable_id INTEGER)";

constexpr const char kCreateStableParentsHead[] =
    "CREATE TABLE IF NOT EXISTS stable_parents (item_stable_id INTEGER NOT NULL, "
    "parent_stable_id INTEGER NOT NULL,";
constexpr const char kCreateStableParentsTitleHash[] = "local_title_hash INTEGER NOT NULL,";
constexpr const char kCreateStableParentsTail[] =
    " PRIMARY KEY(item_stable_id, parent_stable_id))";

constexpr const char kCreateQueriesSql[] =
    "CREATE TABLE IF NOT EXISTS queries (hash INTEGER PRIMARY KEY, proto BLOB, complete "
    "BOOLEAN, size INTEGER)";

constexpr const char kCreateTeamTorvyQuerySql[] =
    "CREATE TABLE IF NOT EXISTS teamtorvy_query(team_torvy_stable_id INTEGER NOT "
    "NULL,query_hash INTEGER NOT NULL,FOREIGN KEY(query_hash) REFERENCES queries(hash) ON "
    "DELETE CASCADE)";

constexpr const char kCreateOperationsSql[] =
    "CREATE TABLE IF NOT EXISTS operations (id INTEGER PRIMARY KEY NOT NULL, proto BLOB)";

constexpr const char kCreateItemPropertiesHead[] =
    "CREATE TABLE IF NOT EXISTS item_properties (item_stable_id INTEGER NOT NULL, key TEXT NOT "
    "NULL, value BLOB NOT NULL, value_type INTEGER NOT NULL,";
constexpr const char kItemPropertiesIosKey[] = "PRIMARY KEY(key, item_stable_id))";
constexpr const char kItemPropertiesFsKey[] = "PRIMARY KEY(item_stable_id, key))";

constexpr const char kCreateDeletedItemsSql[] =
    "CREATE TABLE IF NOT EXISTS deleted_items (stable_id INTEGER PRIMARY KEY NOT NULL, proto "
    "BLOB)";

constexpr const char kCreatePrefetchedCloudIdsSql[] =
    "CREATE TABLE IF NOT EXISTS prefetched_cloud_ids (prefetched_cloud_id TEXT PRIMARY KEY NOT "
    "NULL)";

constexpr const char kCreateStableIdsSql[] =
    "CREATE TABLE IF NOT EXISTS stable_ids (stable_id INTEGER PRIMARY KEY NOT NULL, cloud_id "
    "TEXT)";

constexpr const char kCreateLocalStableIdsSql[] =
    "CREATE TABLE IF NOT EXISTS local_stable_ids (stable_id INTEGER PRIMARY KEY NOT NULL)";

constexpr const char kStableIdsCloudIdIndex[] = "stable_ids_cloud_id_idx";
constexpr const char kStableParentTitleHashIndex[] = "stable_parent_title_hash_idx";

// Indexes a bulk write keeps: it looks items up by cloud id, and checks every item's local
// title against its siblings by (parent, title hash). Without them each item of a bulk write
// reads a whole table or a whole folder, so the write grows with the square of its size.
bool KeptDuringBulkWrite(const char* name) {
  const std::string index = name;
  return index == kStableIdsCloudIdIndex || index == kStableParentTitleHashIndex;
}

bool InGroup(int32_t mask, int32_t schema_group) { return (mask & schema_group) != 0; }

}  // namespace

const char kCreatePropertiesTableSql[] =
    "CREATE TABLE IF NOT EXISTS properties (property TEXT PRIMARY KEY NOT NULL, value BLOB)";

std::vector<std::string> CreateTableStatements(int32_t schema_group) {
  const bool fs = InGroup(kSchemaGroupFs, schema_group);
  std::string stable_parents = kCreateStableParentsHead;
  if (fs) stable_parents += kCreateStableParentsTitleHash;
  stable_parents += kCreateStableParentsTail;

  std::string item_properties;
  if (InGroup(kSchemaGroupIos, schema_group)) {
    item_properties = std::string(kCreateItemPropertiesHead) + kItemPropertiesIosKey;
  } else if (fs) {
    item_properties = std::string(kCreateItemPropertiesHead) + kItemPropertiesFsKey;
  }

  return {fs ? kCreateItemsFsSql : kCreateItemsIosSql,
          stable_parents,
          kCreateQueriesSql,
          kCreateTeamTorvyQuerySql,
          kCreateOperationsSql,
          kCreatePropertiesTableSql,
          item_properties,
          kCreateDeletedItemsSql,
          kCreatePrefetchedCloudIdsSql,
          kCreateStableIdsSql,
          kCreateLocalStableIdsSql};
}

Status CreateTables(int32_t schema_group, SqliteDatabase* database) {
  for (std::string& sql : CreateTableStatements(schema_group)) {
    Status status = database->ExecuteQuery(std::move(sql));
    if (status != Status::SUCCESS) return status;
  }
  return Status::SUCCESS;
}

const std::vector<IndexDefinition>& IndexTable() {
  static const std::vector<IndexDefinition> table = {
      {"viewed_date_idx",
       "CREATE INDEX IF NOT EXISTS viewed_date_idx ON items (viewed_by_me_date desc, id asc, "
       "trashed, mime_type)",
       kSchemaGroupIos, false},
      {"trashed_tombstone_idx",
       "CREATE INDEX IF NOT EXISTS trashed_tombstone_idx ON items (id asc, trashed, "
       "is_tombstone)",
       kSchemaGroupFs, false},
      {"simple_stable_parent_idx",
       "CREATE INDEX IF NOT EXISTS simple_stable_parent_idx ON stable_parents (parent_stable_id "
       "asc, item_stable_id asc, local_title_hash)",
       kSchemaGroupFs, false},
      {"tt_root_idx",
       "CREATE INDEX IF NOT EXISTS tt_root_idx ON items   (proto, stable_id, "
       "team_torvy_stable_id)   WHERE stable_id = team_torvy_stable_id",
       kSchemaGroupIos, true},
      {"tt_root_idx",
       "CREATE INDEX IF NOT EXISTS tt_root_idx ON items   (proto, stable_id, "
       "team_torvy_stable_id, local_title)   WHERE stable_id = team_torvy_stable_id",
       kSchemaGroupFs, true},
      {"teamtorvy_query_idx",
       "CREATE INDEX IF NOT EXISTS teamtorvy_query_idx ON teamtorvy_query "
       "(team_torvy_stable_id)",
       kSchemaGroupIos | kSchemaGroupFs, false},
      {kStableIdsCloudIdIndex,
       "CREATE INDEX IF NOT EXISTS stable_ids_cloud_id_idx ON stable_ids (cloud_id)",
       kSchemaGroupIos | kSchemaGroupFs, false},
      {"item_folder_idx",
       "CREATE INDEX IF NOT EXISTS item_folder_idx ON items (is_folder) WHERE is_folder = 1",
       kSchemaGroupFs, true},
      {"internal_item_properties_idx",
       "CREATE INDEX IF NOT EXISTS internal_item_properties_idx ON item_properties (key) WHERE "
       "key = 'do-not-upload' OR key = 'pinned' OR key = 'dirty-handle' OR key = "
       "'stale-revision-id' OR key = 'delete-item-on-startup' OR key = "
       "'explicitly-pinned-folder' OR key = 'trashed-locally' OR key = 'trashed-locally-name'",
       kSchemaGroupFs, true},
      // The IOS layout keys item_properties by (key, item_stable_id), so without this index
      // every read, replace or delete of one item's properties scans the whole table. It is
      // created on the next open of an existing database like every other row here.
      {"item_properties_stable_id_idx",
       "CREATE INDEX IF NOT EXISTS item_properties_stable_id_idx ON item_properties "
       "(item_stable_id)",
       kSchemaGroupIos, false},
      // The local title check looks for siblings by (parent_stable_id, local_title_hash);
      // simple_stable_parent_idx puts item_stable_id between the two, so only its parent
      // prefix serves and each check reads the whole folder. It carries item_stable_id so that
      // it covers the check as the older index does; otherwise the planner keeps preferring
      // the covering one. Created on the next open of an existing database like every other
      // row here.
      {kStableParentTitleHashIndex,
       "CREATE INDEX IF NOT EXISTS stable_parent_title_hash_idx ON stable_parents "
       "(parent_stable_id, local_title_hash, item_stable_id)",
       kSchemaGroupFs, false},
      // The case-sensitive local title check starts from the items of the title: when every
      // title hashes alike (as the default platform's does) the (parent, hash) index above
      // reads the whole folder. Created on the next open of an existing database like every
      // other row here. A bulk write drops it like the rest: the store's title check then
      // starts from the parent's links again.
      {"item_local_title_idx",
       "CREATE INDEX IF NOT EXISTS item_local_title_idx ON items (local_title)", kSchemaGroupFs,
       false},
  };
  return table;
}

int64_t LibrarySqliteVersion() { return sqlite3_libversion_number(); }

Status CreateIndexesInternal(int32_t schema_group, Tracer* tracer, SqliteDatabase* database,
                             const SqliteVersionSource& version) {
  StoreTraceSpan span(tracer, VASKO_TRACE_SITE("CreateIndexesInternal"), "CreateIndexes");
  for (const IndexDefinition& index : IndexTable()) {
    if (!InGroup(index.group_mask, schema_group) || index.create_sql[0] == '\0') continue;
    if (index.partial && !SupportsPartialIndexes(version())) {
      VASKO_LOG_INFO("Skipping creation of unsupported partial index %s, performance may suffer",
                     index.name);
      continue;
    }
    Status status = database->ExecuteQuery(index.create_sql);
    if (status != Status::SUCCESS) return status;
  }
  return Status::SUCCESS;
}

Status DropIndexesInternal(int32_t schema_group, Tracer* tracer, SqliteDatabase* database) {
  StoreTraceSpan span(tracer, VASKO_TRACE_SITE("DropIndexes"), "DropIndexes");
  for (const IndexDefinition& index : IndexTable()) {
    if (KeptDuringBulkWrite(index.name)) continue;
    if (!InGroup(index.group_mask, schema_group)) continue;
    Status status = database->ExecuteQuery(std::string("DROP INDEX IF EXISTS ") + index.name);
    if (status != Status::SUCCESS) return status;
  }
  return Status::SUCCESS;
}

}  // namespace vasko
