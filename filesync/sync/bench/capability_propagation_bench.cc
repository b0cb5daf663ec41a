// Capability propagation over N items of one TeamTorvy in a real SQLite mirror, against the
// sqlite3 C API doing the same work in one transaction: select the TeamTorvy's item rows,
// apply the capability change to each parsed item and write the blob back. In one binary;
// the argument is N, the smoke run uses the small size. The "SteadyProperties" pair gives
// every item three local-only properties besides its version counter, which a capability
// change leaves as they are (the raw side, writing only the blob, has the same items). The
// main is the store benchmarks' one: it puts SQLite in multi-threaded mode before the first
// connection, as the engine's start-up does (without it every SQLite call of both sides takes
// the connection's mutex).
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "filesync/base/client/common/item_capabilities.h"
#include "filesync/sync/bench/sync_bench_setup.h"
#include "filesync/sync/client/sync/capability_propagation.h"

namespace vasko {
namespace {

constexpr int64_t kRootStableId = 500000;

class NoFetcher : public DivergentItemFetcher {
 public:
  void FetchDivergentItems(std::vector<std::string>) override {}
};

torvy::ds::Item TeamRoot(bool can_edit) {
  torvy::ds::Item root;
  root.set_id("tt-bench");
  root.set_stable_id(kRootStableId);
  root.set_title("Team");
  root.set_mime_type("application/vnd.zarnex-apps.folder");
  root.set_team_torvy_id("tt-bench");
  root.set_team_torvy_stable_id(kRootStableId);
  root.mutable_capabilities()->set_can_edit(can_edit);
  return root;
}

// A mirror holding the TeamTorvy root (can_edit true) and `count` of its items, each with
// three more local-only properties when `steady_properties`.
std::unique_ptr<bench::SyncBenchSetup> MakeMirror(int count, bool steady_properties) {
  auto setup = std::make_unique<bench::SyncBenchSetup>(2, nullptr);
  std::vector<torvy::ds::Item> items = {TeamRoot(true)};
  for (int i = 1; i <= count; ++i) {
    torvy::ds::Item item = setup->Item(i + 1, setup->root);
    item.set_team_torvy_id("tt-bench");
    item.set_team_torvy_stable_id(kRootStableId);
    item.mutable_capabilities()->set_can_edit(true);
    if (steady_properties) {
      torvy::ds::LocalOnlyProperty* text = item.add_property();
      text->set_key("steady-text");
      text->set_string_value("note " + std::to_string(i));
      torvy::ds::LocalOnlyProperty* number = item.add_property();
      number->set_key("steady-int");
      number->set_int_value(i);
      torvy::ds::LocalOnlyProperty* flag = item.add_property();
      flag->set_key("steady-flag");
      flag->set_bool_value(true);
    }
    items.push_back(item);
  }
  // Written in one transaction: outside one every statement would commit (and sync) alone.
  std::unique_ptr<SyncLocalStore::Transaction> transaction;
  setup->sync->BeginTransaction(
      nullptr, [&transaction](Status, std::unique_ptr<SyncLocalStore::Transaction> begun) {
        transaction = std::move(begun);
      });
  setup->executor.RunUntilIdle();
  if (transaction == nullptr) std::abort();
  Status status = Status::UNKNOWN_STATUS;
  PersistItemsOptions options;
  options.skip_folder_parent_map = true;
  setup->sync->PersistItems(items, options, VASKO_TRACE_SITE("Bench"),
                            [&status](Status s, std::vector<Status>, std::vector<OwnedItem>) {
                              status = s;
                            });
  setup->executor.RunUntilIdle();
  if (status != Status::SUCCESS) std::abort();
  Status committed = Status::UNKNOWN_STATUS;
  setup->pool.Run([&](ExecutionContext* context) { committed = transaction->Commit(context); });
  setup->executor.RunUntilIdle();
  if (committed != Status::SUCCESS) std::abort();
  return setup;
}

void RunPropagation(benchmark::State& state, bool steady_properties) {
  const int count = static_cast<int>(state.range(0));
  std::unique_ptr<bench::SyncBenchSetup> setup = MakeMirror(count, steady_properties);
  NoFetcher fetcher;
  const bool can_edit = false;
  for (auto _ : state) {
    CapabilityPropagation::Changes changes;
    // A TeamTorvy change as the store hands it over: its TeamTorvy id and stable id.
    auto change = std::make_unique<torvy::ds::ItemChange>();
    change->set_team_torvy_id("tt-bench");
    change->set_team_torvy_stable_id(kRootStableId);
    *change->mutable_item() = TeamRoot(can_edit);
    changes.push_back(std::move(change));
    // As in the merge task: the propagation runs inside the view's write transaction and
    // its writes and change notifications join it; the commit is part of the measured work.
    ItemChangeBatch batch(/*origin=*/0, /*listener=*/nullptr, /*suppressed=*/false);
    std::unique_ptr<SyncLocalStore::Transaction> transaction;
    setup->sync->BeginTransaction(
        &batch, [&transaction](Status, std::unique_ptr<SyncLocalStore::Transaction> begun) {
          transaction = std::move(begun);
        });
    setup->executor.RunUntilIdle();
    if (transaction == nullptr) std::abort();
    auto propagation = CapabilityPropagation::Create(std::move(changes), setup->sync.get(), &fetcher);
    Status result = Status::UNKNOWN_STATUS;
    propagation->Run([&result](Status s, CapabilityPropagation::Changes, std::set<int64_t>) {
      result = s;
    });
    setup->executor.RunUntilIdle();
    if (result != Status::SUCCESS || batch.changes().empty()) std::abort();
    Status committed = Status::UNKNOWN_STATUS;
    setup->pool.Run(
        [&](ExecutionContext* context) { committed = transaction->Commit(context); });
    setup->executor.RunUntilIdle();
    if (committed != Status::SUCCESS) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void RunRawSqlite(benchmark::State& state, bool steady_properties) {
  const int count = static_cast<int>(state.range(0));
  std::unique_ptr<bench::SyncBenchSetup> setup = MakeMirror(count, steady_properties);
  sqlite3* db = nullptr;
  if (sqlite3_open((setup->dir + "/db").c_str(), &db) != SQLITE_OK) std::abort();
  torvy::ds::Capabilities delta;
  delta.set_can_edit(false);
  for (auto _ : state) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* select = nullptr;
    sqlite3_stmt* update = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT stable_id, proto FROM items WHERE team_torvy_stable_id = ? AND "
                       "stable_id != ?",
                       -1, &select, nullptr);
    sqlite3_prepare_v2(db, "UPDATE items SET proto = ? WHERE stable_id = ?", -1, &update, nullptr);
    sqlite3_bind_int64(select, 1, kRootStableId);
    sqlite3_bind_int64(select, 2, kRootStableId);
    int updated = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      torvy::ds::Item item;
      item.ParseFromArray(sqlite3_column_blob(select, 1), sqlite3_column_bytes(select, 1));
      ApplyCapabilityChange(&item, delta);
      const std::string blob = item.SerializeAsString();
      sqlite3_bind_blob(update, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
      sqlite3_bind_int64(update, 2, sqlite3_column_int64(select, 0));
      if (sqlite3_step(update) != SQLITE_DONE) std::abort();
      sqlite3_reset(update);
      ++updated;
    }
    sqlite3_finalize(select);
    sqlite3_finalize(update);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (updated != count) std::abort();
  }
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_CapabilityPropagation(benchmark::State& state) { RunPropagation(state, false); }
void BM_CapabilityPropagation_RawSqlite(benchmark::State& state) { RunRawSqlite(state, false); }
void BM_CapabilityPropagationSteadyProperties(benchmark::State& state) {
  RunPropagation(state, true);
}
void BM_CapabilityPropagationSteadyProperties_RawSqlite(benchmark::State& state) {
  RunRawSqlite(state, true);
}

BENCHMARK(BM_CapabilityPropagation)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CapabilityPropagation_RawSqlite)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CapabilityPropagationSteadyProperties)
    ->Arg(100)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CapabilityPropagationSteadyProperties_RawSqlite)
    ->Arg(100)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vasko
