// Benchmarks of the revert flow, each with its baseline in the same binary:
//   - GetOperationsInPostOrder over N linked operations of an OperationQueue (a binary
//     tree of successor links plus a link from each operation to the next, so most
//     operations are reached over several links), against an iterative depth-first
//     post-order walk of the same graph held as plain index vectors, and a plain scan of
//     the queue's operations that reads each one's links once (what a walk that starts
//     from the queue's list would do at least). The queue keeps its links in a flat graph
//     that follows each change, so the walk is also measured right after a change (an
//     update, or an append or erase);
//   - CopyFileSync of an entry of the test file cache into a new lost-and-found file, in
//     128 KiB chunks through the cache's reads and the executor waits, against
//     copy_file_range of the entry's file into a new file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "filesync/base/client/base/execution_context.h"
#include "filesync/base/client/base/testing/manual_executor.h"
#include "filesync/base/client/base/testing/patterned_bytes.h"
#include "filesync/sync/client/sync/lost_and_found_copy.h"
#include "filesync/sync/client/sync/operation_queue.h"
#include "filesync/sync/client/sync/revert_flow.h"
#include "filesync/sync/testing/file_content_cache.h"
#include "filesync/sync/testing/operation_builders.h"

namespace vasko {
namespace {

// Successors of operation i (ids from 1): 2i, 2i + 1 and i + 1 when they exist.
std::vector<std::vector<int64_t>> LinkedGraph(int64_t count) {
  std::vector<std::vector<int64_t>> successors(count + 1);
  for (int64_t id = 1; id <= count; ++id) {
    for (int64_t next : {id + 1, 2 * id, 2 * id + 1}) {
      if (next <= count) successors[id].push_back(next);
    }
    std::sort(successors[id].begin(), successors[id].end());
    successors[id].erase(std::unique(successors[id].begin(), successors[id].end()),
                         successors[id].end());
  }
  return successors;
}

std::vector<Operation> StoredOperations(const std::vector<std::vector<int64_t>>& successors) {
  const int64_t count = static_cast<int64_t>(successors.size()) - 1;
  std::vector<Operation> operations(count);
  for (int64_t id = 1; id <= count; ++id) {
    Operation& operation = operations[id - 1];
    operation.set_id(id);
    operation.set_stable_id(1000 + id);
    *operation.mutable_final_item() = testing_support::QueueItem(1000 + id);
    operation.set_state(id == 1 ? Operation::FAILED : Operation::QUEUED);
    for (int64_t next : successors[id]) {
      operation.add_successor(next);
      operations[next - 1].add_predecessor(id);
    }
  }
  return operations;
}

void BM_GetOperationsInPostOrder(benchmark::State& state) {
  const auto successors = LinkedGraph(state.range(0));
  OperationQueue queue(nullptr, nullptr, nullptr, StoredOperations(successors), nullptr);
  if (queue.size() != state.range(0)) std::abort();
  for (auto _ : state) {
    std::vector<OperationQueue::Iterator> list =
        GetOperationsInPostOrder(&queue, queue.begin(), nullptr);
    if (static_cast<int64_t>(list.size()) != state.range(0)) std::abort();
    benchmark::DoNotOptimize(list.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GetOperationsInPostOrder)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same walk right after a change of the queue before each one (an `Update` of the
// last operation): the cost of the first walk after a revert, a push or a commit. The
// queue follows the change in its flat graph instead of building it again.
void BM_GetOperationsInPostOrderAfterChange(benchmark::State& state) {
  const auto successors = LinkedGraph(state.range(0));
  OperationQueue queue(nullptr, nullptr, nullptr, StoredOperations(successors), nullptr);
  const OperationQueue::Iterator last = std::prev(queue.end());
  const Operation unchanged = *last;
  for (auto _ : state) {
    if (queue.Update(last, unchanged) != Status::SUCCESS) std::abort();
    std::vector<OperationQueue::Iterator> list =
        GetOperationsInPostOrder(&queue, queue.begin(), nullptr);
    if (static_cast<int64_t>(list.size()) != state.range(0)) std::abort();
    benchmark::DoNotOptimize(list.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GetOperationsInPostOrderAfterChange)
    ->Arg(1000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

// The walk right after an operation is appended under the last operation's item (so the
// queue links the last operation to it) and, every other time, right after it is erased
// again: links, slots and ids change before each walk. Only the walk is timed: appending
// costs the queue's own reachability check over the new operation's ancestors (here all
// of them), which is not the walk's.
void BM_GetOperationsInPostOrderAfterAppendOrErase(benchmark::State& state) {
  const int64_t count = state.range(0);
  const auto successors = LinkedGraph(count);
  OperationQueue queue(nullptr, nullptr, nullptr, StoredOperations(successors), nullptr);
  Operation appended = testing_support::CreateOp(1000 + count + 1, {1000 + count});
  appended.set_id(count + 1);
  bool held = false;
  for (auto _ : state) {
    state.PauseTiming();
    if (held) {
      queue.Erase(std::prev(queue.end()));
    } else if (queue.ApplyDelta(queue.end(), appended) != Status::SUCCESS) {
      std::abort();
    }
    held = !held;
    state.ResumeTiming();
    std::vector<OperationQueue::Iterator> list =
        GetOperationsInPostOrder(&queue, queue.begin(), nullptr);
    if (static_cast<int64_t>(list.size()) != count + (held ? 1 : 0)) std::abort();
    benchmark::DoNotOptimize(list.data());
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_GetOperationsInPostOrderAfterAppendOrErase)
    ->Arg(1000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

// The baseline: the same walk (last link first, listed when finished, reversed) on index
// vectors.
void BM_PlainIterativePostOrder(benchmark::State& state) {
  const auto successors = LinkedGraph(state.range(0));
  for (auto _ : state) {
    std::vector<char> visited(successors.size(), 0);
    std::vector<std::pair<int64_t, int64_t>> stack;  // id, next link (counting down)
    std::vector<int64_t> finished;
    finished.reserve(successors.size());
    visited[1] = 1;
    stack.emplace_back(1, static_cast<int64_t>(successors[1].size()) - 1);
    while (!stack.empty()) {
      auto& top = stack.back();
      if (top.second < 0) {
        finished.push_back(top.first);
        stack.pop_back();
        continue;
      }
      const int64_t next = successors[top.first][top.second--];
      if (visited[next]) continue;
      visited[next] = 1;
      stack.emplace_back(next, static_cast<int64_t>(successors[next].size()) - 1);
    }
    std::reverse(finished.begin(), finished.end());
    if (static_cast<int64_t>(finished.size()) != state.range(0)) std::abort();
    benchmark::DoNotOptimize(finished.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlainIterativePostOrder)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The least any walk that starts from the queue must do: read every operation's id,
// state and successor ids once, in queue order, without walking. Shows how much of the
// walk's time is the queue's own layout (list nodes, one successor array per operation).
void BM_QueueScanOnly(benchmark::State& state) {
  const auto successors = LinkedGraph(state.range(0));
  OperationQueue queue(nullptr, nullptr, nullptr, StoredOperations(successors), nullptr);
  for (auto _ : state) {
    int64_t sum = 0;
    for (auto it = queue.begin(); it != queue.end(); ++it) {
      sum += it->id() + it->state();
      for (int64_t next : it->successor()) sum += next;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_QueueScanOnly)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

std::string MakeDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "revert_bench_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

constexpr int64_t kKey = 5;

// Initializes the cache and writes `bytes` bytes into its entry kKey, in 1 MiB chunks.
void FillEntry(testing_support::FileContentCache* cache, int64_t bytes) {
  Status initialized = Status::GENERIC_ERROR;
  cache->Initialize(options::ContentCacheOptions(), nullptr, nullptr, nullptr, nullptr,
                    [&](Status s, int64_t) { initialized = s; });
  if (initialized != Status::SUCCESS) std::abort();
  ContentCache::Handle handle = nullptr;
  cache->OpenEntryForWrite(kKey, [&](Status, ContentCache::Handle h) { handle = h; });
  const std::string chunk = PatternedBytes(1 << 20);
  for (int64_t offset = 0; offset < bytes; offset += static_cast<int64_t>(chunk.size())) {
    const int64_t length = std::min<int64_t>(static_cast<int64_t>(chunk.size()), bytes - offset);
    Status status = Status::GENERIC_ERROR;
    cache->Write(ChunkedBuffer(ByteBuffer(chunk.data(), length)), offset, handle,
                 [&](Status s) { status = s; });
    if (status != Status::SUCCESS) std::abort();
  }
  Status closed = Status::GENERIC_ERROR;
  cache->CloseEntry(handle, [&](Status s) { closed = s; });
  if (closed != Status::SUCCESS) std::abort();
}

void BM_CopyFileSync(benchmark::State& state) {
  const std::string directory = MakeDirectory();
  testing_support::FileContentCache cache(directory + "/cache");
  FillEntry(&cache, state.range(0));
  ManualExecutor executor;
  ExecutionContextPool pool;
  const std::string target = directory + "/copy";
  for (auto _ : state) {
    Status status = Status::UNKNOWN_STATUS;
    pool.Run([&](ExecutionContext* context) {
      auto file = std::make_shared<FileStream>(target);
      if (file->Open(FileStream::kCreateNew) != Status::SUCCESS) return;
      ContentCache::Handle handle = nullptr;
      cache.OpenEntryForRead(kKey, false, [&](Status, ContentCache::Handle h) { handle = h; });
      status = CopyFileSync(&cache, handle, file, &executor, &executor, context);
      cache.CloseEntry(handle, [](Status) {});
    });
    executor.RunUntilIdle();
    if (status != Status::SUCCESS) state.SkipWithError("copy failed");
    unlink(target.c_str());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  std::filesystem::remove_all(directory);
}
BENCHMARK(BM_CopyFileSync)->Arg(1 << 20)->Arg(256 << 20)->Unit(benchmark::kMillisecond);

void BM_CopyFileRange(benchmark::State& state) {
  const std::string directory = MakeDirectory();
  testing_support::FileContentCache cache(directory + "/cache");
  FillEntry(&cache, state.range(0));
  const std::string source = directory + "/cache/" + std::to_string(kKey);
  const std::string target = directory + "/copy";
  for (auto _ : state) {
    const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (in < 0 || out < 0) std::abort();
    int64_t left = state.range(0);
    while (left > 0) {
      const ssize_t copied = copy_file_range(in, nullptr, out, nullptr, left, 0);
      if (copied <= 0) break;
      left -= copied;
    }
    if (left != 0) state.SkipWithError("copy_file_range failed");
    close(out);
    close(in);
    unlink(target.c_str());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  std::filesystem::remove_all(directory);
}
BENCHMARK(BM_CopyFileRange)->Arg(1 << 20)->Arg(256 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vasko

BENCHMARK_MAIN();
