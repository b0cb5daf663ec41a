// The test file cache's create-and-close of an empty entry (a working copy made, fsynced,
// renamed over the entry, and an extent record written the same durable way), against a
// raw baseline in the same binary that creates an empty file, fsyncs it and renames it
// into place with one directory fsync. Each iteration uses a new key.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "filesync/sync/testing/file_content_cache.h"

namespace vasko {
namespace {

std::string MakeDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "cache_bench_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

void BM_FileCacheCreateAndCloseEmptyEntry(benchmark::State& state) {
  const std::string directory = MakeDirectory();
  testing_support::FileContentCache cache(directory);
  int64_t key = 1;
  for (auto _ : state) {
    ContentCache::Handle handle = nullptr;
    cache.OpenEntryForWrite(key++, [&](Status, ContentCache::Handle h) { handle = h; });
    Status closed = Status::GENERIC_ERROR;
    cache.CloseEntry(handle, [&](Status s) { closed = s; });
    if (closed != Status::SUCCESS) state.SkipWithError("close failed");
  }
  std::filesystem::remove_all(directory);
}
BENCHMARK(BM_FileCacheCreateAndCloseEmptyEntry)->Unit(benchmark::kMicrosecond);

void BM_RawCreateEmptyFileDurably(benchmark::State& state) {
  const std::string directory = MakeDirectory();
  int64_t key = 1;
  for (auto _ : state) {
    const std::string path = directory + "/" + std::to_string(key++);
    const std::string temporary = path + ".tmp";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || fsync(fd) != 0) state.SkipWithError("create failed");
    close(fd);
    if (rename(temporary.c_str(), path.c_str()) != 0) state.SkipWithError("rename failed");
    int dir = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    fsync(dir);
    close(dir);
  }
  std::filesystem::remove_all(directory);
}
BENCHMARK(BM_RawCreateEmptyFileDurably)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vasko

BENCHMARK_MAIN();
