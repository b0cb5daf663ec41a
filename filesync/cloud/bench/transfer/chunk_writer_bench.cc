// ChunkWriter::DoWrite of 200 MiB in 64 KiB pieces into a chunk callback that keeps the
// last chunk, against memcpy of the same pieces into a 64 KiB buffer.
// Goal: within 1.2x of the baseline.
//
// The slow engine: 32 MiB written from the benchmark's thread, as a transport writes the
// body, to a ChunkWriter whose chunk callback runs on an engine thread that takes 200 us
// a chunk. Counter "most_held_bytes" is the most bytes that waited for the engine at once.
// Goal: at most ChunkWriter::kMaxHeldBytes (counter "bound"), where the baseline, a
// hand-off that posts every piece to the engine as it comes, holds nearly the whole body.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "benchmark/benchmark.h"
#include "filesync/base/client/base/executor_task.h"
#include "filesync/base/client/base/thread_executor.h"
#include "filesync/base/client/base/trace_site.h"
#include "testing/hang_guard.h"
#include "filesync/cloud/testing/loopback_transport.h"
#include "filesync/cloud/torvy_api/chunk_writer.h"

namespace vasko {
namespace cloud {
namespace {

constexpr int64_t kTotalBytes = int64_t{200} << 20;
constexpr int64_t kPieceBytes = 64 << 10;

void BM_ChunkWriter_DoWrite(benchmark::State& state) {
  TransportLayerConfig config;
  testing::LoopbackTransport transport(config.default_transport_options(), "");
  std::unique_ptr<HttpRequest> request = transport.NewHttpRequest("GET");
  request->response()->state()->set_http_code(206);
  std::vector<char> piece(kPieceBytes, 'p');
  ByteBuffer last;
  ChunkWriter writer(
      [&last](ByteBuffer chunk) {
        last = std::move(chunk);
        return Status::SUCCESS;
      },
      nullptr, request.get());
  for (auto _ : state) {
    for (int64_t done = 0; done < kTotalBytes; done += kPieceBytes) {
      if (!writer.DoWrite(kPieceBytes, piece.data()).ok()) state.SkipWithError("write failed");
    }
    benchmark::DoNotOptimize(last.data());
  }
  state.SetBytesProcessed(state.iterations() * kTotalBytes);
}
BENCHMARK(BM_ChunkWriter_DoWrite)->Unit(benchmark::kMillisecond);

void BM_Memcpy_Baseline(benchmark::State& state) {
  std::vector<char> piece(kPieceBytes, 'p');
  std::vector<char> target(kPieceBytes);
  for (auto _ : state) {
    for (int64_t done = 0; done < kTotalBytes; done += kPieceBytes) {
      std::memcpy(target.data(), piece.data(), kPieceBytes);
      benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(target.data());
  }
  state.SetBytesProcessed(state.iterations() * kTotalBytes);
}
BENCHMARK(BM_Memcpy_Baseline)->Unit(benchmark::kMillisecond);

constexpr int64_t kSlowEngineBytes = int64_t{32} << 20;
constexpr auto kSlowChunk = std::chrono::microseconds(200);

void BM_ChunkWriter_SlowEngine(benchmark::State& state) {
  TransportLayerConfig config;
  testing::LoopbackTransport transport(config.default_transport_options(), "");
  std::vector<char> piece(kPieceBytes, 'p');
  int64_t most_held = 0;
  for (auto _ : state) {
    ThreadExecutor engine("engine", nullptr);
    std::unique_ptr<HttpRequest> request = transport.NewHttpRequest("GET");
    request->response()->state()->set_http_code(206);
    request->mutable_options()->timeout_ms = 60000;
    ChunkWriter writer(
        [](ByteBuffer chunk) {
          benchmark::DoNotOptimize(chunk.data());
          std::this_thread::sleep_for(kSlowChunk);
          return Status::SUCCESS;
        },
        engine.GetSharedExecutor().get(), request.get());
    for (int64_t done = 0; done < kSlowEngineBytes; done += kPieceBytes) {
      if (!writer.DoWrite(kPieceBytes, piece.data()).ok()) state.SkipWithError("write failed");
    }
    std::atomic<bool> drained{false};
    writer.RunAfterChunks([&drained](Status) { drained = true; });
    hang_guard::AwaitTrue([&drained] { return drained.load(); }, "the engine to drain");
    most_held = std::max(most_held, writer.most_held_bytes());
  }
  state.counters["most_held_bytes"] = static_cast<double>(most_held);
  state.counters["bound"] = static_cast<double>(ChunkWriter::kMaxHeldBytes);
  state.SetBytesProcessed(state.iterations() * kSlowEngineBytes);
}
BENCHMARK(BM_ChunkWriter_SlowEngine)->Unit(benchmark::kMillisecond)->Iterations(3);

// Baseline: every piece is copied and posted to the engine as it comes, without a bound.
void BM_UnboundedHandOff_SlowEngine_Baseline(benchmark::State& state) {
  std::vector<char> piece(kPieceBytes, 'p');
  int64_t most_held = 0;
  for (auto _ : state) {
    ThreadExecutor engine("engine", nullptr);
    auto held = std::make_shared<std::atomic<int64_t>>(0);
    int64_t most = 0;
    for (int64_t done = 0; done < kSlowEngineBytes; done += kPieceBytes) {
      auto chunk = std::make_shared<ByteBuffer>(piece.data(), kPieceBytes);
      most = std::max(most, held->fetch_add(kPieceBytes) + kPieceBytes);
      engine.PostTask(VASKO_TRACE_SITE("BM_UnboundedHandOff"), [chunk, held] {
        benchmark::DoNotOptimize(chunk->data());
        std::this_thread::sleep_for(kSlowChunk);
        held->fetch_sub(chunk->size());
      });
    }
    hang_guard::AwaitTrue([&held] { return held->load() == 0; }, "the engine to drain");
    most_held = std::max(most_held, most);
  }
  state.counters["most_held_bytes"] = static_cast<double>(most_held);
  state.SetBytesProcessed(state.iterations() * kSlowEngineBytes);
}
BENCHMARK(BM_UnboundedHandOff_SlowEngine_Baseline)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace cloud
}  // namespace vasko

BENCHMARK_MAIN();
