// A long download through the REST store over the binding's Java exchange (a stand-in
// for the Java transport answering each ranged GET on a thread of its own in 16 KiB
// pieces, the status code only after the body, as the binding's contract has it) into a
// cache file that the engine's executor writes, against a plain copy of the same bytes
// into a file. The Java side writes as fast as it can (rate 0, far ahead of the engine) or
// at a network's rate in MiB/s. Reported beside the time: the number of requests (pieces
// of 8 MiB), the most heap in use above the start (bound: the writer's 1 MiB and the held
// body's 256 KiB, plus the pieces in flight) and the most disk that the spools took beside
// the cache (bound: one piece, 8 MiB), as measured from the file system every MiB.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "benchmark/benchmark.h"
#include "filesync/cloud/torvy_api/chunk_writer.h"
#include "filesync/jni/client/jni/java_cloud_store.h"
#include "filesync/jni/tests/ranged_download_rig.h"
#include "testing/temp_dir.h"

namespace vasko {
namespace {

using jni_testing::RangedDownloadRig;
using jni_testing::RangedJavaSide;

constexpr int64_t kPiece = RangedJavaSide::kPiece;  // what the Java transport writes at a time
constexpr int64_t kMiB = int64_t{1} << 20;

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "exchange download benchmark: %s\n", why.c_str());
  std::abort();
}

void BM_DownloadThroughJavaExchange(benchmark::State& state) {
  const int64_t size = state.range(0) * kMiB;
  base_testing::TempDir dir;
  const int64_t heap_before = RangedJavaSide::HeapInUse();
  RangedDownloadRig rig(dir.path() + "/spill", size, false, false, state.range(1));
  if (rig.initialized() != Status::SUCCESS) Die("the store did not start");
  const std::string cache_path = dir.path() + "/content";
  for (auto _ : state) {
    const int cache = open(cache_path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    if (cache < 0) Die("cannot open the cache file");
    int64_t written = 0;  // on the engine
    const RangedDownloadRig::Outcome got =
        rig.Download(0, size, [cache, &written](const uint8_t* bytes, int64_t count) {
          if (pwrite(cache, bytes, static_cast<size_t>(count), written) != count) {
            Die("cannot write the cache file");
          }
          written += count;
        });
    close(cache);
    unlink(cache_path.c_str());
    if (got.status != Status::SUCCESS || got.taken != size || got.misplaced >= 0) {
      Die("the download ended with " + vasko::Status_Name(got.status) + " after " +
          std::to_string(got.taken) + " of " + std::to_string(size) + " bytes, misplaced at " +
          std::to_string(got.misplaced));
    }
  }
  rig.java().Join();
  state.SetBytesProcessed(state.iterations() * size);
  state.counters["pieces"] =
      static_cast<double>(rig.java().requests()) / static_cast<double>(state.iterations());
  state.counters["most_heap_MiB"] =
      static_cast<double>(std::max<int64_t>(0, rig.java().most_heap() - heap_before)) / kMiB;
  state.counters["memory_bound_MiB"] =
      static_cast<double>(cloud::ChunkWriter::kMaxHeldBytes +
                          static_cast<int64_t>(HeldResponseBody::kDefaultMemoryLimit)) / kMiB;
  state.counters["most_measured_disk_MiB"] = static_cast<double>(rig.java().most_disk()) / kMiB;
  state.counters["disk_bound_MiB"] = static_cast<double>(cloud::kMaxDownloadPieceBytes) / kMiB;
}
BENCHMARK(BM_DownloadThroughJavaExchange)
    ->ArgNames({"MiB", "rate"})
    ->Args({64, 0})
    ->Args({64, 256})
    ->Args({1024, 0})
    ->Args({1024, 256})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The baseline: the same bytes, made the same way (and checked, as the download's engine
// checks each chunk), written into a file in the same pieces.
void BM_PlainFileCopy(benchmark::State& state) {
  const int64_t size = state.range(0) * kMiB;
  base_testing::TempDir cache_dir;
  std::string piece(static_cast<size_t>(kPiece), '\0');
  int64_t misplaced = -1;
  for (auto _ : state) {
    const std::string cache_path = cache_dir.path() + "/content";
    const int cache = open(cache_path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    if (cache < 0) Die("cannot open the cache file");
    for (int64_t at = 0; at < size; at += kPiece) {
      const int64_t count = std::min(kPiece, size - at);
      for (int64_t i = 0; i < count; ++i) {
        piece[static_cast<size_t>(i)] = jni_testing::RangedBodyByteAt(at + i);
      }
      for (int64_t i = 0; i < count && misplaced < 0; ++i) {
        if (piece[static_cast<size_t>(i)] != jni_testing::RangedBodyByteAt(at + i)) misplaced = at + i;
      }
      if (pwrite(cache, piece.data(), static_cast<size_t>(count), at) != count) {
        Die("cannot write the cache file");
      }
    }
    close(cache);
    unlink(cache_path.c_str());
  }
  if (misplaced >= 0) Die("the copy's bytes are wrong");
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_PlainFileCopy)
    ->ArgNames({"MiB"})
    ->Arg(64)
    ->Arg(1024)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vasko

BENCHMARK_MAIN();
