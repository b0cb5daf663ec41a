// `SqliteStoreContext`: what the item, property, team torvy, identifier and query
// operations of the SQLite store work with: the store (its connections, schema group,
// identifiers, shared cache and delegates), its local-title rules and its property update
// target. The store makes one for each call; it borrows everything and owns nothing.
//
// Used on the store's thread.

#ifndef FILESYNC_STORE_CLIENT_COMMON_SQLITE_STORE_CONTEXT_H_
#define FILESYNC_STORE_CLIENT_COMMON_SQLITE_STORE_CONTEXT_H_

#include <memory>

#include "filesync/base/client/base/clock.h"
#include "filesync/store/client/common/local_title_rules.h"
#include "filesync/store/client/common/sqlite_local_store.h"
#include "filesync/store/client/common/sqlite_schema.h"

namespace vasko {

struct SqliteStoreContext {
  SqliteStoreImpl* store = nullptr;
  const LocalTitleRules* titles = nullptr;
  // While it lives, `UpdateTeamTorvyProperties` is forwarded to it.
  std::weak_ptr<LocalStore> property_update_target;
  // `InitializeOptions` field 66: let unsubscribed-children marks decide query limits.
  bool check_unsubscribed_children = false;
  // The connection local queries read, held weakly by the query pages: the store's query
  // connection, or its main connection while the store's write transaction is open.
  std::weak_ptr<SqliteDatabase> query_connection;
  // Wall-clock time of stored queries; null means the real clock.
  const Clock* clock = nullptr;

  SqliteDatabase* db() const { return store->main_database(); }
  SqliteDatabase* query_db() const { return store->query_database(); }
  MetricsDelegate* metrics() const { return store->metrics(); }
  Tracer* tracer() const { return store->tracer(); }
  bool is_fs() const { return store->schema_group() == kSchemaGroupFs; }
};

}  // namespace vasko

#endif  // FILESYNC_STORE_CLIENT_COMMON_SQLITE_STORE_CONTEXT_H_
