// Benchmarks of SyncLocalStore against the same work done without it, in one binary:
//   - PersistItems of a batch of new items in one transaction vs SqliteStoreImpl::PersistItem
//     in a raw store transaction (IOS; FS with local titles assigned);
//   - GetDescendants and GetAncestorSet over a tree and a DAG vs a recursive CTE over
//     stable_parents in raw sqlite3;
//   - queued begin/commit pairs vs raw BEGIN/COMMIT.
// The argument is the item (or pair) count; the smoke run uses the small sizes.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "filesync/base/client/base/testing/manual_executor.h"
#include "filesync/store/bench/store_bench_util.h"
#include "filesync/store/client/common/sqlite_local_store.h"
#include "filesync/sync/bench/sync_bench_setup.h"
#include "filesync/sync/client/sync/local_store.h"

namespace vasko {
namespace {

// Makes local titles distinct by number: suffix 0 gives the title itself, and suffix 2 turns "a"
// into "a (2)".
class NumberingPlatform : public PlatformDelegate {
 public:
  void Initialize(const options::InitializeOptions&) override {}
  void GenerateLocalTitle(const torvy::ds::Item& item, int suffix, std::string* title) override {
    *title = suffix == 0 ? item.title() : item.title() + " (" + std::to_string(suffix) + ")";
  }
  uint64_t HashLocalTitle(const std::string& title) override {
    return std::hash<std::string>()(title);
  }
};

using Setup = bench::SyncBenchSetup;

void PersistThroughSyncStore(benchmark::State& state, int32_t group, bool titles) {
  const int count = static_cast<int>(state.range(0));
  NumberingPlatform platform;
  std::unique_ptr<Setup> owned;
  for (auto _ : state) {
    state.PauseTiming();
    // Destroys the old setup before the next is built, and does so while the clock is stopped.
    // Assigning alone would build the new one while the old one still existed.
    owned.reset();
    owned = std::make_unique<Setup>(group, &platform);
    Setup& setup = *owned;
    std::vector<torvy::ds::Item> items;
    // The items all share the root as parent, so the whole batch is one set of siblings.
    for (int i = 0; i < count; ++i) items.push_back(setup.Item(1000 + i, setup.root));
    PersistItemsOptions options;
    options.assign_local_titles = titles;
    // A batch this large preloads the sibling titles, as in a merge.
    setup.sync->set_preload_inhibited(false);
    state.ResumeTiming();
    std::unique_ptr<SyncLocalStore::Transaction> handle;
    // The begin and the persist may both be answered only while the executor runs, so `handle`
    // must not be used before RunUntilIdle below.
    setup.sync->BeginTransaction(nullptr, [&](Status, std::unique_ptr<SyncLocalStore::Transaction> h) {
      handle = std::move(h);
    });
    setup.sync->PersistItems(std::move(items), options, VASKO_TRACE_SITE("Bench"),
                             [](Status s, std::vector<Status>, std::vector<OwnedItem>) {
                               if (s != Status::SUCCESS) std::abort();
                             });
    setup.executor.RunUntilIdle();
    // Commit needs an ExecutionContext, which the pool supplies. The drain after it keeps any work
    // the commit queued inside the measured time.
    setup.pool.Run([&](ExecutionContext* context) { handle->Commit(context); });
    setup.executor.RunUntilIdle();
  }
}

void PersistThroughRawStore(benchmark::State& state, int32_t group, bool titles) {
  const int count = static_cast<int>(state.range(0));
  NumberingPlatform platform;
  std::unique_ptr<Setup> owned;
  for (auto _ : state) {
    state.PauseTiming();
    owned.reset();
    owned = std::make_unique<Setup>(group, &platform);
    Setup& setup = *owned;
    std::vector<torvy::ds::Item> items;
    for (int i = 0; i < count; ++i) {
      // The items the sync-level store writes: with their version counter (and title).
      items.push_back(setup.Item(1000 + i, setup.root));
      // Points into the vector's last element, so it is used up before the next push_back, which
      // may move the elements.
      auto* counter = items.back().add_property();
      counter->set_key("version-counter");
      counter->set_int_value(1);
      if (titles) {
        auto* title = items.back().add_property();
        title->set_key("local-title");
        // Adding the index keeps the titles distinct, as in "x 7" for item 7. This happens with
        // the clock stopped, so the raw side does not pay for choosing titles.
        title->set_string_value(items.back().title() + " " + std::to_string(i));
      }
    }
    state.ResumeTiming();
    int64_t id = 0;
    // No executor is driven here: the callback has to run before the call returns, since the
    // writes follow at once and the commit needs `id`.
    setup.store->BeginTransaction([&](Status, int64_t t) { id = t; });
    for (torvy::ds::Item& item : items) {
      if (setup.store->PersistItem(&item, PersistItemOptions{true, true, true}) != Status::SUCCESS) {
        std::abort();
      }
    }
    setup.store->CommitTransaction(id, [](Status) {});
  }
}

// Each Sync and Raw pair has to pass the same group and titles flag, or their times cannot be
// compared.
void BM_PersistItems_Ios_Sync(benchmark::State& s) { PersistThroughSyncStore(s, 2, false); }
void BM_PersistItems_Ios_Raw(benchmark::State& s) { PersistThroughRawStore(s, 2, false); }
void BM_PersistItems_FsTitles_Sync(benchmark::State& s) { PersistThroughSyncStore(s, 4, true); }
void BM_PersistItems_FsTitles_Raw(benchmark::State& s) { PersistThroughRawStore(s, 4, true); }
BENCHMARK(BM_PersistItems_Ios_Sync)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PersistItems_Ios_Raw)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PersistItems_FsTitles_Sync)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PersistItems_FsTitles_Raw)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

// A graph of `count` items: folder i's parent is folder (i - 1) / 4 (a tree); with `dag`
// every fifth item also has folder (i - 1) / 3 as a second parent.
struct Graph {
  // In the FS group, whose schema indexes stable_parents by parent (the IOS group has no
  // such index, so every child lookup there scans the table).
  Graph(int count, bool dag) : setup(4, nullptr) {
    int64_t id_base = 1000;
    int64_t transaction = 0;
    setup.store->BeginTransaction([&](Status, int64_t t) { transaction = t; });
    for (int i = 0; i < count; ++i) {
      // Items 1 to 4 go under item 0, and item 5 under item 1. A parent's index is always below
      // its child's, so parents are written first and no cycle can form.
      const int64_t parent = i == 0 ? setup.root : id_base + (i - 1) / 4;
      torvy::ds::Item item = setup.Item(id_base + i, parent, true);
      auto* title = item.add_property();
      title->set_key("local-title");
      title->set_string_value("folder " + std::to_string(i));
      if (dag && i > 1 && i % 5 == 0) {
        const int64_t second = id_base + (i - 1) / 3;
        // Keeps the same parent from being listed twice. Item 5 gets 4 / 4 = 1 and 4 / 3 = 1, so
        // it has one parent; item 10 gets 9 / 4 = 2 and 9 / 3 = 3, so it has two.
        if (second != parent) {
          item.add_parent("cloud-" + std::to_string(second));
          item.add_parent_stable_id(second);
        }
      }
      setup.store->PersistItem(&item, PersistItemOptions{true, true, true});
    }
    setup.store->CommitTransaction(transaction, [](Status) {});
    // Every other item descends from item 0, so a search from here covers the whole graph: 999
    // items when the count is 1000.
    top = id_base;
    leaf = id_base + count - 1;
  }
  Setup setup;
  int64_t top = 0;
  int64_t leaf = 0;
};

// Builds a graph on first use and keeps it until the program ends. The library may call a
// benchmark function several times while it settles the iteration count, and the Sync and RawCte
// versions then also search the same data. Callers must leave the graph unchanged.
Graph& SharedGraph(int count, bool dag) {
  static std::map<std::pair<int, bool>, std::unique_ptr<Graph>> graphs;
  auto& graph = graphs[{count, dag}];
  if (graph == nullptr) graph = std::make_unique<Graph>(count, dag);
  return *graph;
}

void BM_Descendants_Sync(benchmark::State& state) {
  Graph& graph = SharedGraph(static_cast<int>(state.range(0)), state.range(1) != 0);
  torvy::ds::Item top;
  top.set_stable_id(graph.top);
  for (auto _ : state) {
    size_t found = 0;
    // The callback writes to a local of this iteration, so the executor is drained before `found`
    // is read or goes out of scope.
    graph.setup.sync->GetDescendants(top, [&](Status, StableIdList ids) { found = ids.size(); });
    graph.setup.executor.RunUntilIdle();
    benchmark::DoNotOptimize(found);
  }
}

void BM_Ancestors_Sync(benchmark::State& state) {
  Graph& graph = SharedGraph(static_cast<int>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    size_t found = 0;
    // Built anew for each iteration because GetAncestorSet takes it by non-const pointer.
    StableIdSet ids;
    for (int64_t i = 0; i < 100; ++i) ids.insert(graph.leaf - i * 97);
    // One call answers for all the starts with a single set, so an ancestor they share is counted
    // once.
    graph.setup.sync->GetAncestorSet(&ids, [&](Status, StableIdSet, StableIdSet ancestors) {
      found = ancestors.size();
    });
    graph.setup.executor.RunUntilIdle();
    benchmark::DoNotOptimize(found);
  }
}

void RunCte(benchmark::State& state, const char* sql, bool ancestors) {
  Graph& graph = SharedGraph(static_cast<int>(state.range(0)), state.range(1) != 0);
  sqlite3* db = nullptr;
  // A second connection to the file the graph's store uses. It sees the graph because the
  // constructor committed it.
  bench::Check(sqlite3_open((graph.setup.dir + "/db").c_str(), &db), db);
  sqlite3_stmt* statement = nullptr;
  bench::Check(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), db);
  for (auto _ : state) {
    size_t found = 0;
    const int starts = ancestors ? 100 : 1;
    // Ancestors need one query per start, so an ancestor shared by several starts is counted once
    // for each. `found` can thus differ from the Sync version's; the times are what is compared.
    for (int i = 0; i < starts; ++i) {
      sqlite3_bind_int64(statement, 1, ancestors ? graph.leaf - i * 97 : graph.top);
      while (sqlite3_step(statement) == SQLITE_ROW) ++found;
      sqlite3_reset(statement);
    }
    benchmark::DoNotOptimize(found);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

// Starts from the children, so the top item is not in the result. UNION, unlike UNION ALL, drops
// ids already found, so in the DAG an item reached through two parents is expanded once.
void BM_Descendants_RawCte(benchmark::State& state) {
  RunCte(state,
         "WITH RECURSIVE d(id) AS (SELECT item_stable_id FROM stable_parents WHERE "
         "parent_stable_id = ?1 UNION SELECT p.item_stable_id FROM stable_parents p JOIN d ON "
         "p.parent_stable_id = d.id) SELECT id FROM d",
         false);
}
void BM_Ancestors_RawCte(benchmark::State& state) {
  RunCte(state,
         "WITH RECURSIVE a(id) AS (SELECT parent_stable_id FROM stable_parents WHERE "
         "item_stable_id = ?1 UNION SELECT p.parent_stable_id FROM stable_parents p JOIN a ON "
         "p.item_stable_id = a.id) SELECT id FROM a",
         true);
}
// The second number selects the DAG. There is no closing semicolon, so that the macro can end a
// BENCHMARK statement.
#define GRAPH_ARGS ->Args({1000, 0})->Args({100000, 0})->Args({100000, 1})->Unit(benchmark::kMillisecond)
BENCHMARK(BM_Descendants_Sync) GRAPH_ARGS;
BENCHMARK(BM_Descendants_RawCte) GRAPH_ARGS;
BENCHMARK(BM_Ancestors_Sync) GRAPH_ARGS;
BENCHMARK(BM_Ancestors_RawCte) GRAPH_ARGS;

void BM_BeginCommit_Sync(benchmark::State& state) {
  Setup setup(2, nullptr);
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // Sized in advance so that callbacks can store by index. Keeping each handle here lets it
    // outlive the callback that received it.
    std::vector<std::unique_ptr<SyncLocalStore::Transaction>> handles(count);
    int committed = 0;
    for (int i = 0; i < count; ++i) {
      // `i` is captured by value because the callback may run after the loop has moved on. It
      // commits straight away, so a queued begin behind it can get its turn.
      setup.sync->BeginTransaction(nullptr, [&, i](Status, std::unique_ptr<SyncLocalStore::Transaction> h) {
        handles[i] = std::move(h);
        setup.pool.Run([&, i](ExecutionContext* context) {
          if (handles[i]->Commit(context) == Status::SUCCESS) ++committed;
        });
      });
    }
    setup.executor.RunUntilIdle();
    // A pair that did not commit would make the run look faster than it is.
    if (committed != count) std::abort();
  }
}

void BM_BeginCommit_Raw(benchmark::State& state) {
  Setup setup(2, nullptr);
  sqlite3* db = nullptr;
  bench::Check(sqlite3_open((setup.dir + "/db").c_str(), &db), db);
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (int i = 0; i < count; ++i) {
      // A plain BEGIN is deferred and takes no lock until the first read or write, so this pair
      // measures little more than the two calls themselves.
      bench::Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
      bench::Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    }
  }
  sqlite3_close(db);
}
BENCHMARK(BM_BeginCommit_Sync)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BeginCommit_Raw)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vasko

BENCHMARK_MAIN();
