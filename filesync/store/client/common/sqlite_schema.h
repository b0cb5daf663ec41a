// The tables and indexes of the local item database at schema version 103: the CREATE
// texts of both schema groups (`IOS`, the full layout, and `FS`, the file-system layout),
// the index table and the two walks over it, and the keys of the `properties` tables.
// These texts are a stored format: they are kept byte for byte.
//
// Called on the thread that owns the connection passed in.

#ifndef FILESYNC_STORE_CLIENT_COMMON_SQLITE_SCHEMA_H_
#define FILESYNC_STORE_CLIENT_COMMON_SQLITE_SCHEMA_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "filesync/store/client/common/sqlite_api.h"

namespace vasko {

// Schema group bits (the values of `options::SchemaGroup`).
constexpr int32_t kSchemaGroupIos = 2;
constexpr int32_t kSchemaGroupFs = 4;

// The schema version a database made by this build carries.
constexpr int32_t kCurrentSchemaVersion = 103;

// Keys of the `properties` table of the main database.
constexpr const char kLargestChangeIdKey[] = "largest_change_id";
constexpr const char kCacheTypeKey[] = "cache_type";
constexpr const char kTeamTorvyCacheKey[] = "teamtorvy_cache";
constexpr const char kAccountKey[] = "account";
constexpr const char kAccountSettingsKey[] = "account_settings";
constexpr const char kAppListKey[] = "app_list";
constexpr const char kRootIdKey[] = "root_id";
// The key of the local counter database's only row.
constexpr const char kLocalCounterKey[] = "local_counter";
// The local counter database's path is the main path with this appended.
constexpr const char kLocalCounterPathSuffix[] = "_local_counter";

// The CREATE statement of the local counter database's `properties` table (the same text
// as the main database's).
extern const char kCreatePropertiesTableSql[];

// The eleven CREATE TABLE statements of the main database for `schema_group`, in creation
// order. With a group that has neither bit the `item_properties` text is empty.
std::vector<std::string> CreateTableStatements(int32_t schema_group);

// Executes the CREATE TABLE statements in order; the status of the first that fails, or
// SUCCESS.
Status CreateTables(int32_t schema_group, SqliteDatabase* database);

// One row of the index table.
struct IndexDefinition {
  const char* name;
  const char* create_sql;
  int32_t group_mask;
  bool partial;
};

// The index table, eleven rows in creation order.
const std::vector<IndexDefinition>& IndexTable();

// The SQLite version number that decides whether partial indexes are built; replaceable so
// that the other branch can be tested.
using SqliteVersionSource = std::function<int64_t()>;
int64_t LibrarySqliteVersion();

// Creates the indexes of `schema_group`, stopping at the first failure.
Status CreateIndexesInternal(int32_t schema_group, Tracer* tracer, SqliteDatabase* database,
                             const SqliteVersionSource& version = LibrarySqliteVersion);

// Drops the indexes of `schema_group`, except "stable_ids_cloud_id_idx" and
// "stable_parent_title_hash_idx", which a bulk write's per-item lookups need, stopping at the
// first failure.
Status DropIndexesInternal(int32_t schema_group, Tracer* tracer, SqliteDatabase* database);

}  // namespace vasko

#endif  // FILESYNC_STORE_CLIENT_COMMON_SQLITE_SCHEMA_H_
