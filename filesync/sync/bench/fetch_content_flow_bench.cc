// The fetch content flow writing a download of N bytes, delivered in 64 KiB chunks, into
// the test file cache (modes 1 and 2: batches of 64 KiB and 4 MiB; the cache's close
// fsyncs its working copy and renames it over the entry), against a raw baseline in the
// same binary: pwrite of the same chunks into a new file, then the same fsync and rename;
// and that baseline holding each 4 MiB of chunks before writing them, as mode 2 does.
// Each iteration uses a new entry, removed afterwards.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filesync/base/client/base/execution_context.h"
#include "filesync/base/client/base/testing/manual_executor.h"
#include "filesync/base/client/base/testing/patterned_bytes.h"
#include "filesync/sync/client/sync/fetch_content_flow.h"
#include "filesync/sync/testing/feeding_cloud_store.h"
#include "filesync/sync/testing/file_content_cache.h"

namespace vasko {
namespace {

constexpr int64_t kChunk = 65536;

std::string MakeDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "fetch_bench_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

void BM_FetchContentFlowIntoFileCache(benchmark::State& state) {
  const int64_t total = state.range(0);
  const auto mode = static_cast<FetchContentMode>(state.range(1));
  const std::string directory = MakeDirectory();
  testing_support::FileContentCache cache(directory);
  cache.Initialize(options::ContentCacheOptions(), nullptr, nullptr, nullptr, nullptr,
                   [](Status, int64_t) {});
  testing_support::FeedingCloudStore cloud;
  ManualExecutor executor;
  ExecutionContextPool pool;
  FetchContentServices services;
  services.content_cache = &cache;
  services.cloud_store = &cloud;
  services.executor = &executor;
  const std::string chunk = PatternedBytes(kChunk);
  int64_t key = 1;
  for (auto _ : state) {
    auto context = std::make_shared<ContentContextImpl>(
        OpenMode::OPEN_FOR_READ, 70, "cloud-70", key, "rev-1", total, 0, true, false, true,
        false, "", false, "f", nullptr);
    auto flow = MakeFetchContentFlow(context, mode, 0, total, false, services, 1, [](Status) {});
    Status result = Status::UNKNOWN_STATUS;
    pool.Run([&](ExecutionContext* execution) { result = flow->Run(execution); });
    executor.RunUntilIdle();
    for (int64_t sent = 0; sent < total; sent += kChunk) {
      if (cloud.FeedBytes(chunk.data(), kChunk) != Status::SUCCESS) {
        state.SkipWithError("chunk refused");
      }
    }
    cloud.Finish(Status::SUCCESS);
    executor.RunUntilIdle();
    if (result != Status::SUCCESS) state.SkipWithError("fetch failed");
    state.PauseTiming();
    cache.RemoveEntries({key++});
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * total);
  std::filesystem::remove_all(directory);
}
BENCHMARK(BM_FetchContentFlowIntoFileCache)
    ->Args({1 << 20, 1})
    ->Args({256 << 20, 1})
    ->Args({256 << 20, 2})
    ->Unit(benchmark::kMillisecond);

// Runs a raw baseline: each iteration opens a new working file, lets `write_body` write
// `total` bytes into it, then fsyncs it, renames it over its entry and fsyncs the folder.
void RunRawBaseline(benchmark::State& state,
                    const std::function<void(int fd, int64_t total)>& write_body) {
  const int64_t total = state.range(0);
  const std::string directory = MakeDirectory();
  int64_t key = 1;
  for (auto _ : state) {
    const std::string path = directory + "/" + std::to_string(key++);
    const std::string work = path + ".work";
    const int fd = open(work.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    write_body(fd, total);
    fsync(fd);
    close(fd);
    if (rename(work.c_str(), path.c_str()) != 0) state.SkipWithError("rename");
    const int dir = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    fsync(dir);
    close(dir);
    state.PauseTiming();
    unlink(path.c_str());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * total);
  std::filesystem::remove_all(directory);
}

void BM_RawPwriteFsyncRename(benchmark::State& state) {
  const std::string chunk = PatternedBytes(kChunk);
  RunRawBaseline(state, [&](int fd, int64_t total) {
    for (int64_t offset = 0; offset < total; offset += kChunk) {
      if (pwrite(fd, chunk.data(), kChunk, offset) != kChunk) state.SkipWithError("pwrite");
    }
  });
}
BENCHMARK(BM_RawPwriteFsyncRename)->Arg(1 << 20)->Arg(256 << 20)->Unit(benchmark::kMillisecond);

// The raw baseline again, but each chunk arrives in a buffer of its own and 64 of them
// (4 MiB, as mode 2 gathers) are held before they are written, as mode 2 must. Shows the
// cost of holding a 4 MiB batch apart from the flow and the cache.
void BM_RawPwriteOf4MiBBatchesOfHeldChunks(benchmark::State& state) {
  constexpr size_t kChunksPerBatch = 64;
  const std::string chunk = PatternedBytes(kChunk);
  RunRawBaseline(state, [&](int fd, int64_t total) {
    std::vector<std::vector<char>> held;
    int64_t batch_offset = 0;
    for (int64_t offset = 0; offset < total; offset += kChunk) {
      held.emplace_back(chunk.begin(), chunk.end());
      if (held.size() < kChunksPerBatch && offset + kChunk < total) continue;
      for (const std::vector<char>& buffer : held) {
        if (pwrite(fd, buffer.data(), kChunk, batch_offset) != kChunk) {
          state.SkipWithError("pwrite");
        }
        batch_offset += kChunk;
      }
      held.clear();
    }
  });
}
BENCHMARK(BM_RawPwriteOf4MiBBatchesOfHeldChunks)->Arg(256 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vasko

BENCHMARK_MAIN();
