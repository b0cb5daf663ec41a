// Cost of migrating a version-101 database (file-system layout) to 103 with the store's migration,
// against raw sqlite3 running the same statements with prepared statements reused. Both run the
// start-up shape: open, one transaction holding the two steps, the version write and the
// create-if-missing of tables and indexes, commit. Each iteration works on a fresh copy of one
// fixture file (copying is not timed).
//   Migrate101/N_Store   the store's MigrateSchema and table creation;
//   Migrate101/N_Raw     the same statements through sqlite3 directly.
// N is the number of items (100,000 for the measurement; 100 for smoke runs).

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "testing/temp_dir.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/store/client/common/sqlite_migration_steps.h"
#include "filesync/store/client/common/sqlite_schema.h"
#include "filesync/store/tests/migration_fixtures.h"
#include "vasko/client/proto/vasko_proto_portable.pb.h"

namespace vasko {
namespace {

using torvy::ds::Item;

// Aborts the process with SQLite's message on a failure. DONE and ROW count as success beside OK,
// so the same check serves exec, prepare and step results.
void Check(int code, sqlite3* db) {
  if (code != SQLITE_OK && code != SQLITE_DONE && code != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::abort();
  }
}

void Exec(sqlite3* db, const std::string& sql) {
  Check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db);
}

// Owns one compiled statement so that a loop over many rows pays for preparing it once. It must be
// destroyed before its connection is closed, and it keeps `db` without owning it.
class Prepared {
 public:
  Prepared(sqlite3* db, const char* sql) : db_(db) {
    Check(sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr), db);
  }
  ~Prepared() { sqlite3_finalize(statement_); }
  sqlite3_stmt* get() const { return statement_; }
  // For statements that return no rows. Clearing the bindings turns parameters that the next
  // caller leaves unbound back into NULL, and lets go of buffers bound with SQLITE_STATIC before
  // they are freed.
  void Run() {
    Check(sqlite3_step(statement_), db_);
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

// The fixture file of `items` items, built once per size.
const std::string& FixtureFile(int items) {
  // Removed with the fixtures and the work copy when the benchmark exits.
  static const base_testing::TempDir directory;
  static std::map<int, std::string> files;
  // The returned reference stays valid as more sizes are added, because std::map does not move its
  // entries.
  auto found = files.find(items);
  if (found != files.end()) return found->second;
  const std::string path = directory.File("fixture_" + std::to_string(items));
  testing::BuildMigrationFixture(path, 101, kSchemaGroupFs, items);
  return files.emplace(items, path).first->second;
}

// A fresh copy of the fixture at `path` (the counter file is not needed by 101 -> 103).
void CopyFixture(int items, const std::string& path) {
  // The -wal and -shm files of the previous iteration must go too. SQLite would otherwise pair the
  // old log with the new main file.
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
  // The first call for a size also builds the fixture here. Both callers have paused the timer by
  // then, so neither the build nor the copy is measured.
  std::ifstream in(FixtureFile(items), std::ios::binary);
  std::ofstream out(path, std::ios::binary);
  out << in.rdbuf();
}

std::string WorkPath() {
  // Every size and both benchmarks share this one path, which is named after the 100-item fixture
  // whatever the size being run. CopyFixture replaces its content before each iteration.
  static const std::string path = FixtureFile(100) + "_work";
  return path;
}

void BM_Migrate101_Store(benchmark::State& state) {
  const int items = static_cast<int>(state.range(0));
  const std::string path = WorkPath();
  for (auto _ : state) {
    state.PauseTiming();
    CopyFixture(items, path);
    state.ResumeTiming();
    // Opening is part of the measured time, and so is the destructor at the end of the iteration.
    // `transaction` is declared after `database` and is therefore destroyed first.
    SqliteDatabase database(path, SqliteDatabaseOptions{}, nullptr, nullptr, nullptr);
    if (database.Initialize(nullptr) != Status::SUCCESS) std::abort();
    Transaction transaction = database.StartTransaction();
    MigrationInputs inputs;
    inputs.schema_group = kSchemaGroupFs;
    inputs.database = &database;
    // The || chain fixes the order: migrate, create tables, create indexes, commit. The first
    // failure aborts the run, so no time is reported for a partial migration.
    if (MigrateSchema(kCurrentSchemaVersion, inputs, MigrationStepsFrom80()) != Status::SUCCESS ||
        CreateTables(kSchemaGroupFs, &database) != Status::SUCCESS ||
        CreateIndexesInternal(kSchemaGroupFs, nullptr, &database) != Status::SUCCESS ||
        !transaction.Commit()) {
      std::abort();
    }
  }
}
// The iteration count is fixed at 5 rather than chosen by the library, because every iteration
// needs its own copy of the file.
BENCHMARK(BM_Migrate101_Store)->Arg(100)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);

bool IsFolder(const Item& item) { return item.mime_type() == "application/vnd.zarnex-apps.folder"; }

// The step to 102 for the file-system layout, statement for statement.
void RawMigrateTo102(sqlite3* db) {
  // The old tables step aside under _temp names so that the new ones can take the original names.
  // Their rows are copied across below and the _temp tables are dropped at the end.
  Exec(db, "ALTER TABLE items RENAME TO items_temp");
  Exec(db, "ALTER TABLE teamtorvy_query RENAME TO teamtorvy_query_temp");
  Exec(db,
       "CREATE TABLE items (stable_id INTEGER PRIMARY KEY NOT NULL, id TEXT UNIQUE NOT NULL, proto "
       "BLOB, trashed BOOLEAN NOT NULL, is_owner BOOLEAN NOT NULL, is_folder BOOLEAN NOT NULL, "
       "is_tombstone BOOLEAN NOT NULL, local_title TEXT, subscribed BOOLEAN NOT NULL, "
       "team_torvy_stable_id INTEGER)");
  Exec(db,
       "CREATE TABLE teamtorvy_query(team_torvy_stable_id INTEGER NOT NULL, query_hash INTEGER NOT "
       "NULL, FOREIGN KEY(query_hash) REFERENCES queries(hash) ON DELETE CASCADE)");
  // Cloud id to stable id, loaded once so that the copies below resolve team ids without a query
  // per row.
  std::unordered_map<std::string, int64_t> ids;
  {
    Prepared select(db, "SELECT stable_id, cloud_id FROM stable_ids");
    while (sqlite3_step(select.get()) == SQLITE_ROW) {
      const int64_t stable_id = sqlite3_column_int64(select.get(), 0);
      // A NULL blob is replaced by "" because a std::string may not be built from a null pointer;
      // its byte count is 0, so the key comes out empty.
      std::string key(static_cast<const char*>(sqlite3_column_blob(select.get(), 1)) == nullptr
                          ? ""
                          : static_cast<const char*>(sqlite3_column_blob(select.get(), 1)),
                      sqlite3_column_bytes(select.get(), 1));
      // A row without a cloud id gets a made-up key: stable id 7 becomes "local-7". No key in
      // `ids` is therefore empty.
      if (key.empty()) key = "local-" + std::to_string(stable_id);
      ids[key] = stable_id;
    }
  }
  {
    Prepared select(db, "SELECT proto FROM items_temp");
    Prepared insert(db,
                    "INSERT OR REPLACE INTO items (stable_id, id, proto, trashed, is_owner, "
                    "is_folder, is_tombstone, local_title, subscribed, team_torvy_stable_id) "
                    "VALUES (?,?,?,?,?,?,?,?,?,?)");
    while (sqlite3_step(select.get()) == SQLITE_ROW) {
      Item item;
      // An item that does not parse is not carried over, and its old row disappears with
      // items_temp.
      if (!item.ParseFromArray(sqlite3_column_blob(select.get(), 0),
                               sqlite3_column_bytes(select.get(), 0))) {
        continue;
      }
      // A stable id already present is kept. This has to happen before the item is serialized, so
      // that the stored blob and the new column agree.
      if (item.has_team_torvy_id() && !item.has_team_torvy_stable_id()) {
        auto found = ids.find(item.team_torvy_id());
        if (found != ids.end()) item.set_team_torvy_stable_id(found->second);
      }
      const std::string proto = item.SerializePartialAsString();
      const std::string local_title = GetLocalTitle(item);
      sqlite3_stmt* s = insert.get();
      sqlite3_bind_int64(s, 1, item.stable_id());
      // SQLITE_STATIC makes SQLite keep the pointer instead of copying. `item`, `proto` and
      // `local_title` must therefore live until Run() has stepped the statement and cleared its
      // bindings.
      sqlite3_bind_text(s, 2, item.id().data(), static_cast<int>(item.id().size()), SQLITE_STATIC);
      sqlite3_bind_blob(s, 3, proto.data(), static_cast<int>(proto.size()), SQLITE_STATIC);
      sqlite3_bind_int(s, 4, item.trashed());
      sqlite3_bind_int(s, 5, item.owned_by_me());
      sqlite3_bind_int(s, 6, IsFolder(item));
      sqlite3_bind_int(s, 7, item.is_tombstone());
      sqlite3_bind_text(s, 8, local_title.data(), static_cast<int>(local_title.size()),
                        SQLITE_STATIC);
      sqlite3_bind_int(s, 9, item.subscribed());
      // Left unbound, the column becomes NULL.
      if (item.has_team_torvy_stable_id()) sqlite3_bind_int64(s, 10, item.team_torvy_stable_id());
      insert.Run();
    }
  }
  {
    Prepared select(db, "SELECT team_torvy_id, query_hash FROM teamtorvy_query_temp");
    Prepared insert(
        db,
        "INSERT OR REPLACE INTO teamtorvy_query (team_torvy_stable_id, query_hash) VALUES (?,?)");
    while (sqlite3_step(select.get()) == SQLITE_ROW) {
      const char* text = reinterpret_cast<const char*>(sqlite3_column_text(select.get(), 0));
      // A NULL team id is looked up as "", which is never a key, so its row is skipped like that
      // of an unknown team.
      auto found = ids.find(text == nullptr ? "" : text);
      if (found == ids.end()) continue;
      sqlite3_bind_int64(insert.get(), 1, found->second);
      sqlite3_bind_int64(insert.get(), 2, sqlite3_column_int64(select.get(), 1));
      insert.Run();
    }
  }
  // The drops come last, once both copies have read the _temp tables and the scopes above have
  // finalized their statements.
  for (const char* sql :
       {"DROP INDEX IF EXISTS tt_root_idx", "DROP INDEX IF EXISTS teamtorvy_query_idx",
        "DROP TABLE items_temp", "PRAGMA foreign_keys = OFF;", "DROP TABLE teamtorvy_query_temp",
        "PRAGMA foreign_keys = ON;"}) {
    Exec(db, sql);
  }
}

// The step to 103, statement for statement.
void RawMigrateTo103(sqlite3* db) {
  // Stable ids named by an operation, either directly or through its initial or final item. The
  // items they refer to survive the clean-up below even without a title.
  std::unordered_set<int64_t> referenced;
  {
    Prepared select(db, "SELECT proto FROM operations");
    while (sqlite3_step(select.get()) == SQLITE_ROW) {
      Operation operation;
      if (!operation.ParseFromArray(sqlite3_column_blob(select.get(), 0),
                                    sqlite3_column_bytes(select.get(), 0))) {
        continue;
      }
      if (operation.has_stable_id()) referenced.insert(operation.stable_id());
      if (operation.has_initial_item()) referenced.insert(operation.initial_item().stable_id());
      if (operation.has_final_item()) referenced.insert(operation.final_item().stable_id());
    }
  }
  // Ids are gathered first and deleted afterwards, so that rows are not removed from `items` while
  // it is being scanned.
  std::vector<int64_t> untitled;
  {
    Prepared select(db, "SELECT proto FROM items");
    while (sqlite3_step(select.get()) == SQLITE_ROW) {
      Item item;
      if (!item.ParseFromArray(sqlite3_column_blob(select.get(), 0),
                               sqlite3_column_bytes(select.get(), 0))) {
        continue;
      }
      // If items 5 and 6 both lack a title and an operation's final item is 5, only 6 is listed
      // for deletion.
      if (item.title().empty() && referenced.count(item.stable_id()) == 0) {
        untitled.push_back(item.stable_id());
      }
    }
  }
  Prepared links(db, "DELETE FROM stable_parents WHERE item_stable_id = ?");
  Prepared properties(db, "DELETE FROM item_properties WHERE item_stable_id = ?");
  Prepared rows(db, "DELETE FROM items WHERE stable_id = ?");
  for (int64_t stable_id : untitled) {
    // Parent links and properties go before the item row. Run() resets each statement, which
    // leaves it ready for the next id.
    for (Prepared* statement : {&links, &properties, &rows}) {
      sqlite3_bind_int64(statement->get(), 1, stable_id);
      statement->Run();
    }
  }
}

void BM_Migrate101_Raw(benchmark::State& state) {
  const int items = static_cast<int>(state.range(0));
  const std::string path = WorkPath();
  for (auto _ : state) {
    state.PauseTiming();
    CopyFixture(items, path);
    state.ResumeTiming();
    sqlite3* db = nullptr;
    Check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
          db);
    Exec(db, "PRAGMA foreign_keys = ON");
    Exec(db, "PRAGMA journal_mode = WAL");
    Exec(db, "BEGIN TRANSACTION;");
    {
      Prepared version(db, "PRAGMA user_version");
      Check(sqlite3_step(version.get()), db);
    }
    RawMigrateTo102(db);
    RawMigrateTo103(db);
    // Written inside the transaction, so the new version number and the migrated tables are
    // committed together.
    Exec(db, "PRAGMA user_version = 103");
    for (const std::string& sql : CreateTableStatements(kSchemaGroupFs)) Exec(db, sql);
    // Only indexes whose mask includes the file-system group belong to this layout.
    for (const IndexDefinition& index : IndexTable()) {
      if ((index.group_mask & kSchemaGroupFs) != 0) Exec(db, index.create_sql);
    }
    Exec(db, "END TRANSACTION;");
    // Closing is timed here as well, matching the store's destructor in the other benchmark.
    sqlite3_close_v2(db);
  }
}
BENCHMARK(BM_Migrate101_Raw)->Arg(100)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace vasko
