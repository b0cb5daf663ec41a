// 4 KiB sequential writes of N bytes through the write task into the test file cache (the
// first goes at once after the dirty-handle marker, the rest gather into 128 KiB writes),
// then a flush that records the metadata and queues the upload, against raw pwrite of the
// same bytes at 4 KiB and at 128 KiB in the same binary. Each iteration uses a new entry.
//
// One iteration is one file written whole and flushed once, as an app writing a file and
// closing it would: the flush's metadata transaction, committed with fsync, is a cost per
// file that the raw baseline has no counterpart for. The second argument says what is
// timed besides the writes: 0 nothing (the flush runs with the clock paused, which leaves
// the writes alone against the raw pwrite of the same bytes), 1 the flush, 2 the flush and
// the close task (the "dirty-handle" marker's removal and the cache's close, which fsyncs
// the file) against the durable baseline below, which writes the same bytes, fsyncs the
// file once and commits one small SQLite transaction.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "filesync/sync/bench/sync_bench_setup.h"
#include "filesync/sync/client/sync/close_task.h"
#include "filesync/sync/client/sync/content_context_impl.h"
#include "filesync/sync/client/sync/write_content_flow.h"
#include "filesync/sync/testing/file_content_cache.h"

namespace vasko {
namespace {

constexpr int64_t kBlock = 4096;

void BM_WriteTask4KiB(benchmark::State& state) {
  const int64_t total = state.range(0);
  const bool timed_flush = state.range(1) != 0;
  const bool timed_close = state.range(1) == 2;
  bench::SyncBenchSetup setup(2, nullptr);
  torvy::ds::Item item = setup.Item(70, setup.root);
  item.set_editable(true);
  setup.sync->PersistItems({item}, PersistItemsOptions(), VASKO_TRACE_SITE("bench"),
                           [](Status, std::vector<Status>, std::vector<OwnedItem>) {});
  setup.executor.RunUntilIdle();
  testing_support::FileContentCache cache(setup.dir + "/cache");
  cache.Initialize(options::ContentCacheOptions(), nullptr, nullptr, nullptr, nullptr,
                   [](Status, int64_t) {});
  ContentContextCache contexts(nullptr);
  TaskEnvironment environment;
  environment.sync_store = setup.sync.get();
  environment.context_pool = &setup.pool;
  environment.content_cache = &cache;
  environment.content_contexts = &contexts;
  environment.executor = &setup.executor;
  const std::vector<char> block(kBlock, 'w');
  int64_t key = 1;
  for (auto _ : state) {
    auto context = std::make_shared<ContentContextImpl>(
        OpenMode::OPEN_FOR_READ, 70, "cloud-70", key++, "", -1, 0, true, false, true, false, "",
        false, "t", nullptr);
    Status status = Status::SUCCESS;
    auto run = [&](WriteContentMode mode, int64_t value, ByteBuffer data) {
      WriteContentTask task(TaskKey("WriteContentTask"), mode, value, std::move(data), context,
                            environment);
      task.Run([&status](CloudResult result) {
        if (result.status != Status::SUCCESS) status = result.status;
      });
      setup.executor.RunUntilIdle();
    };
    for (int64_t offset = 0; offset < total; offset += kBlock) {
      run(WriteContentMode::kWrite, offset, ByteBuffer(block.data(), kBlock));
    }
    if (!timed_flush) state.PauseTiming();
    run(WriteContentMode::kFlush, 0, ByteBuffer());
    if (status != Status::SUCCESS) state.SkipWithError("write failed");
    if (timed_close) {
      contexts.Insert(context);
      CloseTaskImpl close(context, environment);
      close.Run([&status](CloudResult result) { status = result.status; });
      setup.executor.RunUntilIdle();
      if (status != Status::SUCCESS || !context->closed) state.SkipWithError("close failed");
    }
    if (timed_flush) state.PauseTiming();
    if (!timed_close) cache.CloseEntry(context->write_handle, [](Status) {});
    // The flush queued an upload, which holds the entry dirty; the entry is dropped all
    // the same, so that entries do not pile up on disk and in the page cache.
    while (cache.HasDirtyCount(key - 1)) cache.DecrementDirtyCount(key - 1);
    cache.RemoveEntries({key - 1});
    if (cache.GetEntryState(key - 1) != 0) state.SkipWithError("entry left on disk");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * total);
}
BENCHMARK(BM_WriteTask4KiB)
    ->Args({1 << 20, 1})
    ->Args({16 << 20, 1})
    ->Args({16 << 20, 0})
    ->Args({1 << 20, 2})
    ->Args({16 << 20, 2})
    ->Unit(benchmark::kMillisecond);

// One 4 KiB write that only joins the context's buffer (the context already wrote once),
// the engine's own cost per write: the task, its run and its completion. The buffer is
// emptied before it would reach the cache.
void BM_WriteTaskGatheringWrite(benchmark::State& state) {
  bench::SyncBenchSetup setup(2, nullptr);
  testing_support::FileContentCache cache(setup.dir + "/cache");
  TaskEnvironment environment;
  environment.sync_store = setup.sync.get();
  environment.context_pool = &setup.pool;
  environment.content_cache = &cache;
  environment.executor = &setup.executor;
  auto context = std::make_shared<ContentContextImpl>(OpenMode::OPEN_FOR_READ, 70, "cloud-70",
                                                      1, "", -1, 0, true, false, true, false,
                                                      "", false, "t", nullptr);
  context->content_modified = true;  // as after the context's first write
  const std::vector<char> block(kBlock, 'w');
  Status status = Status::SUCCESS;
  int64_t offset = 0;
  for (auto _ : state) {
    if (offset + kBlock >= kWriteBufferLimit) {
      context->write_buffer = ChunkedBuffer();
      offset = 0;
    }
    WriteContentTask task(TaskKey("WriteContentTask"), WriteContentMode::kWrite, offset,
                          ByteBuffer(block.data(), kBlock), context, environment);
    task.Run([&status](CloudResult result) {
      if (result.status != Status::SUCCESS) status = result.status;
    });
    offset += kBlock;
  }
  setup.executor.RunUntilIdle();
  // A write that reached the cache would fail: the cache has no entry open.
  if (status != Status::SUCCESS) state.SkipWithError("a write failed");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteTaskGatheringWrite);

// The third argument, when 1, fsyncs each file before it is removed, with the clock
// paused, as the cache does for an entry at its last close: the writes are then timed on
// a file system that also writes back and frees what earlier iterations synced, as the
// write task's are.
void BM_RawPwrite(benchmark::State& state) {
  const int64_t total = state.range(0);
  const int64_t chunk = state.range(1);
  const bool synced = state.range(2) != 0;
  std::string directory = (std::filesystem::temp_directory_path() / "write_bench_XXXXXX").string();
  if (mkdtemp(directory.data()) == nullptr) std::abort();
  const std::vector<char> bytes(static_cast<size_t>(chunk), 'w');
  int64_t key = 1;
  for (auto _ : state) {
    const std::string path = directory + "/" + std::to_string(key++);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    for (int64_t offset = 0; offset < total; offset += chunk) {
      if (pwrite(fd, bytes.data(), chunk, offset) != chunk) state.SkipWithError("pwrite");
    }
    if (synced) {
      state.PauseTiming();
      if (fsync(fd) != 0) state.SkipWithError("fsync");
      state.ResumeTiming();
    }
    close(fd);
    state.PauseTiming();
    unlink(path.c_str());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * total);
  std::filesystem::remove_all(directory);
}
BENCHMARK(BM_RawPwrite)
    ->Args({1 << 20, 4096, 0})
    ->Args({1 << 20, 131072, 0})
    ->Args({16 << 20, 4096, 0})
    ->Args({16 << 20, 131072, 0})
    ->Args({16 << 20, 131072, 1})
    ->Unit(benchmark::kMillisecond);

// The durable baseline of a written and closed file: the same bytes written with pwrite in
// chunks of range(1) bytes, one fsync of the file, its close, and one small SQLite commit
// (a row naming the file and its size, in a WAL database with the store's default
// synchronous mode, which fsyncs the log at the commit). The removal of the file is not
// timed.
void BM_DurableBaseline(benchmark::State& state) {
  const int64_t total = state.range(0);
  const int64_t chunk = state.range(1);
  std::string directory =
      (std::filesystem::temp_directory_path() / "durable_bench_XXXXXX").string();
  if (mkdtemp(directory.data()) == nullptr) std::abort();
  sqlite3* db = nullptr;
  if (sqlite3_open((directory + "/db").c_str(), &db) != SQLITE_OK ||
      sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_exec(db, "CREATE TABLE files (name TEXT PRIMARY KEY, size INTEGER)", nullptr,
                   nullptr, nullptr) != SQLITE_OK) {
    std::abort();
  }
  sqlite3_stmt* record = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO files (name, size) VALUES (?, ?)", -1,
                         &record, nullptr) != SQLITE_OK) {
    std::abort();
  }
  const std::vector<char> bytes(static_cast<size_t>(chunk), 'w');
  int64_t key = 1;
  for (auto _ : state) {
    const std::string name = std::to_string(key++);
    const std::string path = directory + "/" + name;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    for (int64_t offset = 0; offset < total; offset += chunk) {
      if (pwrite(fd, bytes.data(), chunk, offset) != chunk) state.SkipWithError("pwrite");
    }
    if (fsync(fd) != 0) state.SkipWithError("fsync");
    close(fd);
    sqlite3_bind_text(record, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(record, 2, total);
    if (sqlite3_step(record) != SQLITE_DONE) state.SkipWithError("commit");
    sqlite3_reset(record);
    state.PauseTiming();
    unlink(path.c_str());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * total);
  sqlite3_finalize(record);
  sqlite3_close(db);
  std::filesystem::remove_all(directory);
}
BENCHMARK(BM_DurableBaseline)
    ->Args({1 << 20, 4096})
    ->Args({16 << 20, 4096})
    ->Args({16 << 20, 131072})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vasko

BENCHMARK_MAIN();
