// Benchmarks of the operation queue, with their baselines in the same binary:
//   - CommitOperationQueue of N logged operations into a real SQLite file, inside a store
//     transaction as a task does, against raw sqlite3 INSERT OR REPLACE of the same
//     serialized rows in one transaction (serialized before the clock starts, or inside
//     the timed loop as the queue's own write must);
//   - ApplyDelta appending a child create to a folder that already has N children (the
//     cost per delta should not grow with N), and appending an operation below a chain of
//     N nested folder creates (the cost may grow at most linearly with N).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "filesync/sync/bench/sync_bench_setup.h"
#include "filesync/sync/client/sync/local_store.h"
#include "filesync/sync/client/sync/operation_queue.h"
#include "filesync/sync/testing/operation_builders.h"

namespace vasko {
namespace {

using testing_support::CreateOp;

// Pauses the timing, replaces `setup` by a fresh store, and answers a queue over it
// holding `count` logged creates under one folder. The caller resumes the timing.
std::unique_ptr<OperationQueue> FreshStoreAndQueue(benchmark::State& state, int count,
                                                   std::unique_ptr<bench::SyncBenchSetup>* setup) {
  state.PauseTiming();
  setup->reset();
  *setup = std::make_unique<bench::SyncBenchSetup>(2, nullptr);
  auto queue = std::make_unique<OperationQueue>((*setup)->sync.get(), nullptr, nullptr,
                                                std::vector<Operation>(), nullptr);
  for (int i = 0; i < count; ++i) {
    if (queue->ApplyDelta(queue->end(), CreateOp(1000 + i, {7})) != Status::SUCCESS) std::abort();
  }
  return queue;
}

void BM_CommitOperationQueue(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::unique_ptr<bench::SyncBenchSetup> setup;
  for (auto _ : state) {
    std::unique_ptr<OperationQueue> queue = FreshStoreAndQueue(state, count, &setup);
    state.ResumeTiming();
    Status status = Status::UNKNOWN_STATUS;
    setup->pool.Run([&](ExecutionContext* context) {
      std::unique_ptr<SyncLocalStore::Transaction> transaction;
      setup->sync->BeginTransaction(
          nullptr, [&](Status, std::unique_ptr<SyncLocalStore::Transaction> begun) {
            transaction = std::move(begun);
          });
      status = CommitOperationQueue(std::move(queue), setup->sync.get(), context);
      if (transaction == nullptr || transaction->Commit(context) != Status::SUCCESS) std::abort();
    });
    setup->executor.RunUntilIdle();
    if (status != Status::SUCCESS) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// With `serialize_timed`, each operation is serialized inside the timed loop, as every
// writer of the rows must; otherwise the rows come serialized before the clock starts.
void CommitRawSqlite(benchmark::State& state, bool serialize_timed) {
  const int count = static_cast<int>(state.range(0));
  std::unique_ptr<bench::SyncBenchSetup> setup;
  for (auto _ : state) {
    OperationLog log = FreshStoreAndQueue(state, count, &setup)->TakeLog();
    std::vector<std::pair<int64_t, std::string>> rows;
    if (!serialize_timed) {
      for (LoggedOperation& entry : log) {
        rows.emplace_back(entry.id, entry.operation->SerializePartialAsString());
      }
    }
    sqlite3* db = nullptr;
    bench::Check(sqlite3_open((setup->dir + "/db").c_str(), &db), db);
    state.ResumeTiming();
    sqlite3_stmt* insert = nullptr;
    bench::Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    bench::Check(sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO operations (id, proto) VALUES (?,?)",
                                    -1, &insert, nullptr),
                 db);
    std::string bytes;
    for (size_t i = 0; i < (serialize_timed ? log.size() : rows.size()); ++i) {
      int64_t id = 0;
      const std::string* row = &bytes;
      if (serialize_timed) {
        id = log[i].id;
        bytes.clear();
        log[i].operation->AppendPartialToString(&bytes);
      } else {
        id = rows[i].first;
        row = &rows[i].second;
      }
      sqlite3_bind_int64(insert, 1, id);
      sqlite3_bind_blob(insert, 2, row->data(), static_cast<int>(row->size()), SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    bench::Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    state.PauseTiming();
    sqlite3_close(db);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_CommitOperationQueue_RawSqlite(benchmark::State& state) { CommitRawSqlite(state, false); }
void BM_CommitOperationQueue_RawSqliteSerializing(benchmark::State& state) {
  CommitRawSqlite(state, true);
}

BENCHMARK(BM_CommitOperationQueue)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommitOperationQueue_RawSqlite)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommitOperationQueue_RawSqliteSerializing)
    ->Arg(100)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

constexpr int kDeltasPerRound = 100;

// Appends `kDeltasPerRound` operations made by `make` per iteration, then erases them
// untimed, so the queue keeps its shape.
template <typename Make>
void AppendRounds(benchmark::State& state, OperationQueue* queue, Make make) {
  int64_t next = 1000000;
  for (auto _ : state) {
    for (int i = 0; i < kDeltasPerRound; ++i) {
      if (queue->ApplyDelta(queue->end(), make(next++)) != Status::SUCCESS) std::abort();
    }
    state.PauseTiming();
    for (int i = 0; i < kDeltasPerRound; ++i) queue->Erase(std::prev(queue->end()));
    queue->TakeLog();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kDeltasPerRound);
}

void BM_ApplyDelta_WideFolder(benchmark::State& state) {
  testing_support::CountingIdSource ids;
  OperationQueue queue(&ids, nullptr, nullptr, {}, nullptr);
  queue.ApplyDelta(queue.end(), CreateOp(1, {}, true));
  for (int64_t child = 0; child < state.range(0); ++child) {
    queue.ApplyDelta(queue.end(), CreateOp(10 + child, {1}));
  }
  queue.TakeLog();
  AppendRounds(state, &queue, [](int64_t item) { return CreateOp(item, {1}); });
}

void BM_ApplyDelta_DeepChain(benchmark::State& state) {
  testing_support::CountingIdSource ids;
  OperationQueue queue(&ids, nullptr, nullptr, {}, nullptr);
  const int64_t depth = state.range(0);
  queue.ApplyDelta(queue.end(), CreateOp(1, {}, true));
  for (int64_t level = 2; level <= depth; ++level) {
    queue.ApplyDelta(queue.end(), CreateOp(level, {level - 1}, true));
  }
  queue.TakeLog();
  AppendRounds(state, &queue, [depth](int64_t item) { return CreateOp(item, {depth}); });
}

BENCHMARK(BM_ApplyDelta_WideFolder)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_ApplyDelta_DeepChain)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace
}  // namespace vasko

BENCHMARK_MAIN();
