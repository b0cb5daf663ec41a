// Cost of the store's SQLite layer against raw sqlite3 running the same statements with
// prepared statements reused. Each pair runs ours ("Store") and the baseline ("Raw") on
// the same file, so their times read side by side:
//   PointRead   one key lookup in a 10,000-row stable_ids table;
//   Persist     10,000 PersistOperation calls in one transaction;
//   Load        LoadOperationQueue of 10,000 operations (parsed);
//   Open        opening an existing 100,000-item database (PRAGMAs, create-if-missing,
//               migration check, start-up records, local counter database).

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "filesync/store/bench/store_bench_util.h"
#include "filesync/store/client/common/sqlite_local_store.h"
#include "filesync/store/client/common/sqlite_schema.h"
#include "filesync/store/client/common/sqlite_util.h"

namespace vasko {
namespace {

using bench::Check;
using bench::MakeTempDir;
using bench::RemoveDatabase;

// Fixture, Keys, the Persist batches and the checks in both Load benchmarks take their size from
// this one count, so a change here keeps them in step.
constexpr int kRows = 10000;
constexpr int kItems = 100000;


void Exec(sqlite3* db, const char* sql) { Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db); }

// The result is read straight after Initialize, so the callback has to run before Initialize
// returns. Starting from UNKNOWN_STATUS makes a callback that did not run end in an abort.
std::shared_ptr<SqliteStoreImpl> OpenStore(const std::string& path) {
  auto store = std::make_shared<SqliteStoreImpl>(path, std::make_shared<SqliteStoreCache>(), nullptr,
                                                 nullptr, nullptr);
  options::InitializeOptions options;
  // BM_Open100k_Raw uses kSchemaGroupIos for its tables and indexes; with another group here the
  // two sides would do different start-up work.
  options.set_schema_group(options::SchemaGroup::IOS);
  Status result = Status::UNKNOWN_STATUS;
  store->Initialize(options, {}, nullptr, 0, [&](Status status) { result = status; });
  if (result != Status::SUCCESS) std::abort();
  return store;
}

// Id 7 gives item id "cloud-item-7" and stable id 1007, the same pairing that Fixture writes to
// stable_ids.
Operation MakeOperation(int64_t id) {
  Operation operation;
  operation.set_id(id);
  operation.set_item_id("cloud-item-" + std::to_string(id));
  operation.set_stable_id(1000 + id);
  operation.mutable_final_item()->set_id("cloud-item-" + std::to_string(id));
  operation.mutable_final_item()->set_title("a title of moderate length " + std::to_string(id));
  return operation;
}

// One database with kRows stable id mappings and kRows operations, shared by the pairs.
struct Fixture {
  Fixture() : dir(MakeTempDir()), path(dir + "/items.db") {
    store = OpenStore(path);
    SqliteDatabase* db = store->main_database();
    // Without an explicit transaction SQLite would commit after each single statement, making the
    // set-up far slower.
    db->ExecuteQuery("BEGIN");
    for (int i = 0; i < kRows; ++i) {
      UpdateStatement insert =
          db->CreateUpdateStatement("INSERT INTO stable_ids (stable_id, cloud_id) VALUES (?,?)");
      // The second argument is the position of the SQL parameter, counted from 1.
      insert.BindInt64Param(1000 + i, 1);
      insert.BindTextParam("cloud-item-" + std::to_string(i), 2);
      insert.Execute();
      store->PersistOperation(MakeOperation(i));
    }
    db->ExecuteQuery("COMMIT");
    // Opened only after the COMMIT, because a second connection sees committed rows only.
    Check(sqlite3_open(path.c_str(), &raw), raw);
    // SQLite keeps foreign_keys per connection, so whatever the store set on its own connection
    // does not apply to this one.
    Exec(raw, "PRAGMA foreign_keys = ON");
    Exec(raw, "PRAGMA journal_mode = WAL");
  }
  ~Fixture() {
    sqlite3_close_v2(raw);
    store->Shutdown();
    RemoveDatabase(path);
    std::filesystem::remove_all(dir);  // with whatever the store left beside the database
  }
  // Has to stay declared before path: members are initialized in declaration order and path is
  // built from dir.
  std::string dir;
  std::string path;
  std::shared_ptr<SqliteStoreImpl> store;
  sqlite3* raw = nullptr;
};

// Built on the first call, which each benchmark makes before its timed loop. The fixture is not
// deleted, so its directory is left to the exit handler of MakeTempDir.
Fixture& Shared() {
  static Fixture* fixture = new Fixture();
  return *fixture;
}

// Every seventh id from 0 to 9996, which makes 1,429 keys, and each one is present in stable_ids,
// so lookups hit.
std::vector<std::string> Keys() {
  std::vector<std::string> keys;
  for (int i = 0; i < kRows; i += 7) keys.push_back("cloud-item-" + std::to_string(i));
  return keys;
}

void BM_PointRead_Store(benchmark::State& state) {
  Fixture& f = Shared();
  std::vector<std::string> keys = Keys();
  size_t next = 0;
  for (auto _ : state) {
    int64_t stable_id = 0;
    // The index wraps round: lookup number 1,430 uses the first key again.
    GetStableIdByItemIdInternal(keys[next++ % keys.size()], f.store->main_database(), &stable_id);
    benchmark::DoNotOptimize(stable_id);
  }
}
BENCHMARK(BM_PointRead_Store);

void BM_PointRead_Raw(benchmark::State& state) {
  Fixture& f = Shared();
  std::vector<std::string> keys = Keys();
  sqlite3_stmt* statement = nullptr;
  // Prepared once, outside the loop, so the baseline pays for binding and stepping but not for
  // parsing SQL. The -1 tells SQLite to read the text up to its terminating zero.
  Check(sqlite3_prepare_v2(f.raw, "SELECT stable_id FROM stable_ids WHERE cloud_id = ?", -1,
                           &statement, nullptr),
        f.raw);
  size_t next = 0;
  for (auto _ : state) {
    const std::string& key = keys[next++ % keys.size()];
    sqlite3_bind_text(statement, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    std::vector<int64_t> found;
    while (sqlite3_step(statement) == SQLITE_ROW) found.push_back(sqlite3_column_int64(statement, 0));
    // A stepped statement must be reset before it can be bound again, and a reset alone keeps the
    // old bindings, hence the second call.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    benchmark::DoNotOptimize(found);
  }
  sqlite3_finalize(statement);
}
BENCHMARK(BM_PointRead_Raw);

void BM_Persist10k_Store(benchmark::State& state) {
  Fixture& f = Shared();
  std::vector<Operation> operations;
  // Ids 10,000 to 19,999 lie above those of the fixture, so each call adds a new row instead of
  // replacing one.
  for (int i = 0; i < kRows; ++i) operations.push_back(MakeOperation(kRows + i));
  for (auto _ : state) {
    f.store->main_database()->ExecuteQuery("BEGIN");
    for (const Operation& operation : operations) f.store->PersistOperation(operation);
    // The rollback is left out of the time. It gives each iteration the same starting table and
    // keeps the queue at kRows for the Load benchmarks.
    state.PauseTiming();
    f.store->main_database()->ExecuteQuery("ROLLBACK");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Persist10k_Store)->Unit(benchmark::kMillisecond);

void BM_Persist10k_Raw(benchmark::State& state) {
  Fixture& f = Shared();
  std::vector<Operation> operations;
  for (int i = 0; i < kRows; ++i) operations.push_back(MakeOperation(kRows + i));
  sqlite3_stmt* insert = nullptr;
  Check(sqlite3_prepare_v2(f.raw, "INSERT OR REPLACE INTO operations (id, proto) VALUES (?,?)", -1,
                           &insert, nullptr),
        f.raw);
  for (auto _ : state) {
    // SQLite admits one writer at a time, so this works only because the Store benchmark has ended
    // its own transaction on the same file.
    Exec(f.raw, "BEGIN");
    for (const Operation& operation : operations) {
      // Serialized inside the timed loop, since PersistOperation also starts from an unserialized
      // Operation.
      std::string bytes = operation.SerializeAsString();
      sqlite3_bind_int64(insert, 1, operation.id());
      sqlite3_bind_blob(insert, 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
      Check(sqlite3_step(insert), f.raw);
      sqlite3_reset(insert);
      sqlite3_clear_bindings(insert);
    }
    state.PauseTiming();
    Exec(f.raw, "ROLLBACK");
    state.ResumeTiming();
  }
  sqlite3_finalize(insert);
}
BENCHMARK(BM_Persist10k_Raw)->Unit(benchmark::kMillisecond);

void BM_Load10k_Store(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    size_t count = 0;
    f.store->LoadOperationQueue(
        [&](Status, std::vector<Operation> operations) { count = operations.size(); });
    // The count is filled by the callback before LoadOperationQueue returns; if the callback did
    // not run it would still be 0 and abort here.
    if (count != kRows) std::abort();
  }
}
BENCHMARK(BM_Load10k_Store)->Unit(benchmark::kMillisecond);

void BM_Load10k_Raw(benchmark::State& state) {
  Fixture& f = Shared();
  sqlite3_stmt* select = nullptr;
  Check(sqlite3_prepare_v2(f.raw, "SELECT * FROM operations ORDER BY id", -1, &select, nullptr),
        f.raw);
  for (auto _ : state) {
    std::vector<Operation> operations;
    while (sqlite3_step(select) == SQLITE_ROW) {
      Operation operation;
      // Result columns count from 0, unlike bound parameters, so 1 is the second column. The blob
      // pointer is valid only until the next step, so it is parsed at once.
      if (!operation.ParseFromArray(sqlite3_column_blob(select, 1), sqlite3_column_bytes(select, 1))) {
        std::abort();
      }
      operations.push_back(std::move(operation));
    }
    sqlite3_reset(select);
    if (operations.size() != kRows) std::abort();
  }
  sqlite3_finalize(select);
}
BENCHMARK(BM_Load10k_Raw)->Unit(benchmark::kMillisecond);

// A closed database of kItems items.
struct LargeDatabase {
  LargeDatabase() : dir(MakeTempDir()), path(dir + "/large.db") {
    // The store creates the schema and is shut down before the plain connection fills the tables.
    OpenStore(path)->Shutdown();
    sqlite3* db = nullptr;
    Check(sqlite3_open(path.c_str(), &db), db);
    Exec(db, "BEGIN");
    // The recursive query counts x from 1 to 100,000; x = 5 gives stable id 5, id 'item5' and
    // title 'title 5'. The random blobs alone add 20,000,000 bytes.
    Exec(db,
         "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100000) "
         "INSERT INTO items (stable_id, id, proto, trashed, starred, is_owner, mime_type, "
         "is_folder, title, explicitly_trashed, hidden, quota_bytes, torvy_space, "
         "app_data_folder_space, glimra_space, android_backup_space, is_tombstone, "
         "machine_root_folder, arbitrary_sync_folder, subscribed, viewed_by_me_date) "
         "SELECT x, 'item' || x, randomblob(200), 0, 0, 1, 'text/plain', 0, 'title ' || x, 0, "
         "0, 0, 1, 0, 0, 0, 0, 0, 0, 1, x FROM c");
    // Without a column list the values go in by position, so stable_ids must have exactly these
    // two columns in this order.
    Exec(db, "INSERT INTO stable_ids SELECT stable_id, id FROM items");
    Exec(db, "COMMIT");
    sqlite3_close_v2(db);
  }
  ~LargeDatabase() {
    RemoveDatabase(path);
    std::filesystem::remove_all(dir);  // with whatever the store left beside the database
  }
  std::string dir;
  std::string path;
};

LargeDatabase& Large() {
  static LargeDatabase* database = new LargeDatabase();
  return *database;
}

void BM_Open100k_Store(benchmark::State& state) {
  const std::string& path = Large().path;
  for (auto _ : state) {
    auto store = OpenStore(path);
    state.PauseTiming();
    store->Shutdown();
    // Released while the timer is paused; otherwise the last reference would go at the end of the
    // loop body, after timing has resumed.
    store.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Open100k_Store)->Unit(benchmark::kMillisecond);

// Returns the first column of the first row, or -1 when the step yields no row. A text result such
// as "wal" converts to 0, which does not matter where the value is ignored.
int64_t ReadInt(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  Check(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), db);
  int64_t value = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
  sqlite3_finalize(statement);
  return value;
}

// The same start-up work without the wrapper: main connection, query connection and
// local counter connection, each configured; one transaction with the version check, the
// eleven CREATE TABLE statements, the start-up records and the indexes.
void BM_Open100k_Raw(benchmark::State& state) {
  const std::string& path = Large().path;
  for (auto _ : state) {
    sqlite3* connections[3] = {nullptr, nullptr, nullptr};
    // The third name must match the one that RemoveDatabase deletes, the database path with
    // "_local_counter" added.
    const std::string paths[3] = {path, path, path + "_local_counter"};
    for (int i = 0; i < 3; ++i) {
      Check(sqlite3_open(paths[i].c_str(), &connections[i]), connections[i]);
      Exec(connections[i], "PRAGMA foreign_keys = ON");
      ReadInt(connections[i], "PRAGMA foreign_keys");
      ReadInt(connections[i], "PRAGMA journal_mode = WAL");
    }
    sqlite3* db = connections[0];
    Exec(db, "BEGIN TRANSACTION;");
    // The baseline has no migration step, so it is comparable only when the file is already at the
    // current version.
    if (ReadInt(db, "PRAGMA user_version") != kCurrentSchemaVersion) std::abort();
    for (const std::string& sql : CreateTableStatements(kSchemaGroupIos)) Exec(db, sql.c_str());
    ReadInt(db, "SELECT value FROM properties WHERE property = 'largest_change_id'");
    ReadInt(db, "SELECT value FROM properties WHERE property = 'cache_type'");
    // The mask holds one bit per schema group; an index is created only if the bit of this group
    // is set.
    for (const IndexDefinition& index : IndexTable()) {
      if (index.group_mask & kSchemaGroupIos) Exec(db, index.create_sql);
    }
    // From here on a locked database is retried for up to 100 milliseconds before SQLite reports
    // it busy.
    sqlite3_busy_timeout(db, 100);
    Exec(db, "END TRANSACTION;");
    Exec(connections[2],
         "CREATE TABLE IF NOT EXISTS properties (property TEXT PRIMARY KEY NOT NULL, value BLOB)");
    ReadInt(connections[2], "SELECT value FROM properties WHERE property = 'local_counter'");
    state.PauseTiming();
    // Closing is untimed here, as Shutdown is in the Store benchmark.
    for (sqlite3* connection : connections) sqlite3_close_v2(connection);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Open100k_Raw)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vasko
