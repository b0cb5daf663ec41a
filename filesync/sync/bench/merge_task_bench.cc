// Benchmarks of the merge task's change application, with their baselines in one binary:
//   - the bulk road: a whole merge of N new items into an empty store (the first sync, so
//     the indexes are dropped and rebuilt) against raw sqlite3 writing the same rows with
//     prepared statements in one transaction, with the same indexes dropped and rebuilt;
//   - the merge road: M changes whose items each have K queued operations, against the
//     same M changes with nothing queued (the bulk road).
// The merge is timed whole (both transactions, the item upkeep reads included), so the
// ratio is an upper bound for the change application itself. The smoke run uses the
// small sizes. The main is the store benchmarks' one: it puts SQLite in multi-threaded mode
// before the first connection, as the engine's start-up does (without it every SQLite call
// of the merge and of the baseline takes the connection's mutex).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filesync/store/bench/store_bench_util.h"
#include "filesync/sync/bench/sync_bench_setup.h"
#include "filesync/sync/client/sync/local_store.h"
#include "filesync/sync/client/sync/merge_task.h"
#include "filesync/sync/client/sync/operation_queue.h"
#include "filesync/sync/client/sync/task_context.h"
#include "filesync/sync/testing/numbering_title_platform.h"
#include "filesync/sync/testing/operation_builders.h"

namespace vasko {
namespace {

using Setup = bench::SyncBenchSetup;
// The FS schema group: the IOS group's property table has no index by stable id, so its
// per-item property rewrite scans the table and the bulk road grows with the square.
constexpr int32_t kFs = 4;

// Titles are numbered and hashed as on a device. With the default delegate the FS group's
// title step would refuse every item but the first (FILE_EXISTS) and the merge would write
// no items; its hash is 0 for every title, so each title check would read every sibling.
using QuietPlatform = testing_support::NumberingTitlePlatform;

CloudFetchResult NewItems(const Setup& setup, int count, int64_t first_id, int64_t change_id) {
  CloudFetchResult result;
  for (int i = 0; i < count; ++i) {
    torvy::ds::Item item = setup.Item(first_id + i, setup.root);
    item.set_title("t" + std::to_string(first_id + i));  // a first sync: distinct titles
    item.clear_stable_id();
    item.set_version(1);
    auto change = std::make_unique<torvy::ds::ItemChange>();
    change->set_item_id(item.id());
    *change->mutable_item() = std::move(item);
    result.changes.push_back(std::move(change));
  }
  result.main_largest_change_id = change_id;
  return result;
}

// Runs one merge of `result` to its end; aborts unless it succeeds. Not inlined, so that an
// instruction count can name it.
__attribute__((noinline)) void RunMerge(Setup* setup, CloudFetchResult result) {
  TaskEnvironment environment;
  environment.sync_store = setup->sync.get();
  environment.context_pool = &setup->pool;
  environment.executor = &setup->executor;
  MergeTaskImpl task(TaskKey("MergeTask"), TaskKey("PushTask"), environment, nullptr,
                     std::move(result));
  Status status = Status::UNKNOWN_STATUS;
  task.Run([&status](CloudResult merged) { status = merged.status; });
  setup->executor.RunUntilIdle();
  if (status != Status::SUCCESS) std::abort();
}

// --- Bulk road against raw sqlite3 ---------------------------------------------------------

// One column value as sqlite3 gave it.
struct Value {
  int type = SQLITE_NULL;
  int64_t integer = 0;
  double real = 0;
  std::string bytes;
};
struct TableRows {
  std::string name;
  int columns = 0;
  std::vector<std::vector<Value>> rows;
};

std::vector<TableRows> ReadTables(sqlite3* db, const std::vector<std::string>& names) {
  std::vector<TableRows> tables;
  for (const std::string& name : names) {
    TableRows table;
    table.name = name;
    sqlite3_stmt* statement = nullptr;
    bench::Check(sqlite3_prepare_v2(db, ("SELECT * FROM " + name).c_str(), -1, &statement,
                                    nullptr),
                 db);
    table.columns = sqlite3_column_count(statement);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::vector<Value> row(table.columns);
      for (int c = 0; c < table.columns; ++c) {
        Value& value = row[c];
        value.type = sqlite3_column_type(statement, c);
        if (value.type == SQLITE_INTEGER) value.integer = sqlite3_column_int64(statement, c);
        if (value.type == SQLITE_FLOAT) value.real = sqlite3_column_double(statement, c);
        if (value.type == SQLITE_TEXT || value.type == SQLITE_BLOB) {
          const void* data = sqlite3_column_blob(statement, c);
          value.bytes.assign(static_cast<const char*>(data),
                             static_cast<size_t>(sqlite3_column_bytes(statement, c)));
        }
      }
      table.rows.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    tables.push_back(std::move(table));
  }
  return tables;
}

std::vector<std::string> Column(sqlite3* db, const std::string& sql) {
  std::vector<std::string> values;
  sqlite3_stmt* statement = nullptr;
  bench::Check(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), db);
  while (sqlite3_step(statement) == SQLITE_ROW) {
    values.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
  }
  sqlite3_finalize(statement);
  return values;
}

void Exec(sqlite3* db, const std::string& sql) {
  bench::Check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db);
}

// Aborts unless the store in `dir` holds `count` item rows: a merge that skipped items
// would time less work than its baseline.
void CheckItemRows(const std::string& dir, int count) {
  sqlite3* db = nullptr;
  bench::Check(sqlite3_open((dir + "/db").c_str(), &db), db);
  const std::vector<std::string> rows = Column(db, "SELECT count(*) FROM items");
  sqlite3_close(db);
  if (rows.size() != 1 || rows[0] != std::to_string(count)) {
    std::fprintf(stderr, "the store holds %s item rows, not %d\n",
                 rows.empty() ? "no" : rows[0].c_str(), count);
    std::abort();
  }
}

const std::vector<std::string> kTables = {"items", "stable_parents", "stable_ids",
                                          "item_properties"};

void BM_BulkRoad_Merge(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  QuietPlatform platform;
  std::unique_ptr<Setup> setup;
  for (auto _ : state) {
    state.PauseTiming();
    setup.reset();
    setup = std::make_unique<Setup>(kFs, &platform);
    CloudFetchResult result = NewItems(*setup, count, 1000, 10);
    state.ResumeTiming();
    RunMerge(setup.get(), std::move(result));
    state.PauseTiming();
    CheckItemRows(setup->dir, count);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// The timed part of the baseline, a function of its own so that an instruction count can
// name it: one transaction that drops the indexes, writes every row and rebuilds them.
__attribute__((noinline)) void WriteRowsRaw(sqlite3* db, const std::vector<TableRows>& tables,
                                            const std::vector<std::string>& index_names,
                                            const std::vector<std::string>& index_sql) {
  Exec(db, "BEGIN");
  for (const std::string& name : index_names) Exec(db, "DROP INDEX " + name);
  for (const TableRows& table : tables) {
    std::string sql = "INSERT OR REPLACE INTO " + table.name + " VALUES (";
    for (int c = 0; c < table.columns; ++c) sql += c == 0 ? "?" : ", ?";
    sql += ")";
    sqlite3_stmt* statement = nullptr;
    bench::Check(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), db);
    for (const std::vector<Value>& row : table.rows) {
      for (int c = 0; c < table.columns; ++c) {
        const Value& value = row[c];
        if (value.type == SQLITE_INTEGER) sqlite3_bind_int64(statement, c + 1, value.integer);
        if (value.type == SQLITE_FLOAT) sqlite3_bind_double(statement, c + 1, value.real);
        if (value.type == SQLITE_TEXT) {
          sqlite3_bind_text(statement, c + 1, value.bytes.data(),
                            static_cast<int>(value.bytes.size()), SQLITE_STATIC);
        }
        if (value.type == SQLITE_BLOB) {
          sqlite3_bind_blob(statement, c + 1, value.bytes.data(),
                            static_cast<int>(value.bytes.size()), SQLITE_STATIC);
        }
        if (value.type == SQLITE_NULL) sqlite3_bind_null(statement, c + 1);
      }
      if (sqlite3_step(statement) != SQLITE_DONE) std::abort();
      sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
  }
  for (const std::string& sql : index_sql) Exec(db, sql);
  Exec(db, "COMMIT");
}

void BM_BulkRoad_RawSqlite(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  QuietPlatform platform;
  for (auto _ : state) {
    state.PauseTiming();
    // The rows the merge writes, taken from a merge into a store of its own.
    std::vector<TableRows> tables;
    {
      Setup source(kFs, &platform);
      RunMerge(&source, NewItems(source, count, 1000, 10));
      sqlite3* db = nullptr;
      bench::Check(sqlite3_open((source.dir + "/db").c_str(), &db), db);
      Exec(db, "DELETE FROM stable_parents WHERE item_stable_id = " +
                   std::to_string(source.root));
      tables = ReadTables(db, kTables);
      sqlite3_close(db);
      CheckItemRows(source.dir, count);
    }
    auto target = std::make_unique<Setup>(kFs, &platform);
    sqlite3* db = nullptr;
    bench::Check(sqlite3_open((target->dir + "/db").c_str(), &db), db);
    const std::vector<std::string> index_sql =
        Column(db, "SELECT sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL");
    const std::vector<std::string> index_names =
        Column(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL");
    state.ResumeTiming();

    WriteRowsRaw(db, tables, index_names, index_sql);

    state.PauseTiming();
    sqlite3_close(db);
    target.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// --- Merge road against the bulk road ------------------------------------------------------

// How the queued renames name the items.
enum class RenameTitles {
  // Every item is renamed to the same "r<k>": the merge road then numbers the i-th item's
  // title after trying i taken candidates ("r1", "r1 (1)", ...), since each change is its
  // own persisted batch and the title numbering keeps nothing between batches.
  kShared,
  // Each item keeps a name of its own ("t<id> r<k>"), as renames in a folder do.
  kDistinct,
};

// `count` stored items, each with `queued` renames waiting, then one merge of a cloud
// version of each. With `queued` 0 every change takes the bulk road.
void MergeExistingItems(benchmark::State& state, int queued,
                        RenameTitles titles = RenameTitles::kShared) {
  const int count = static_cast<int>(state.range(0));
  QuietPlatform platform;
  std::unique_ptr<Setup> setup;
  for (auto _ : state) {
    state.PauseTiming();
    setup.reset();
    setup = std::make_unique<Setup>(kFs, &platform);
    std::vector<torvy::ds::Item> items;
    for (int i = 0; i < count; ++i) {
      items.push_back(setup->Item(1000 + i, setup->root));
      items.back().set_title("t" + std::to_string(1000 + i));  // distinct, as a folder's are
    }
    PersistItemsOptions persist;
    persist.assign_local_titles = true;  // the FS group stores no item without one
    setup->sync->PersistItems(items, persist, VASKO_TRACE_SITE("Bench"),
                              [](Status s, std::vector<Status>, std::vector<OwnedItem>) {
                                if (s != Status::SUCCESS) std::abort();
                              });
    setup->executor.RunUntilIdle();
    CheckItemRows(setup->dir, count);
    // A change id above 0: not a first sync, the indexes stay.
    RunMerge(setup.get(), NewItems(*setup, 0, 0, 5));
    if (queued > 0) {
      setup->pool.Run([&](ExecutionContext* context) {
        std::unique_ptr<OperationQueue> queue;
        if (TakeOperationQueue(setup->sync.get(), nullptr, nullptr, context, &queue) !=
            Status::SUCCESS) {
          std::abort();
        }
        for (const torvy::ds::Item& item : items) {
          const std::string prefix =
              titles == RenameTitles::kDistinct ? item.title() + " r" : std::string("r");
          for (int k = 0; k < queued; ++k) {
            Operation rename = testing_support::RenameOp(
                item.stable_id(), {setup->root}, prefix + std::to_string(k),
                prefix + std::to_string(k + 1));
            if (queue->ApplyDelta(queue->end(), rename) != Status::SUCCESS) std::abort();
          }
        }
        TaskContext task(setup->sync.get());
        task.BeginTransaction(nullptr, context);
        CommitOperationQueue(std::move(queue), setup->sync.get(), context);
        task.CommitTransaction(context);
      });
      setup->executor.RunUntilIdle();
    }
    CloudFetchResult result;
    for (torvy::ds::Item item : items) {
      item.set_description("from the cloud");
      item.set_version(2);
      auto change = std::make_unique<torvy::ds::ItemChange>();
      change->set_item_id(item.id());
      *change->mutable_item() = std::move(item);
      result.changes.push_back(std::move(change));
    }
    result.main_largest_change_id = 20;
    state.ResumeTiming();
    RunMerge(setup.get(), std::move(result));
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_MergeRoad(benchmark::State& state) {
  MergeExistingItems(state, static_cast<int>(state.range(1)));
}
void BM_MergeRoad_DistinctTitles(benchmark::State& state) {
  MergeExistingItems(state, static_cast<int>(state.range(1)), RenameTitles::kDistinct);
}
void BM_MergeRoad_BulkBaseline(benchmark::State& state) { MergeExistingItems(state, 0); }

BENCHMARK(BM_BulkRoad_Merge)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulkRoad_RawSqlite)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeRoad)
    ->Args({200, 1})
    ->Args({1000, 1})
    ->Args({1000, 2})
    ->Args({1000, 5})
    ->Args({1000, 10})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeRoad_DistinctTitles)
    ->Args({200, 1})
    ->Args({1000, 1})
    ->Args({1000, 2})
    ->Args({1000, 5})
    ->Args({1000, 10})
    ->Args({5000, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeRoad_BulkBaseline)->Arg(200)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vasko
