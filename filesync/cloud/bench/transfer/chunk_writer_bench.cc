// ChunkWriter::DoWrite of 200 MiB in 64 KiB pieces into a chunk callback that keeps the
// last chunk, against memcpy of the same pieces into a 64 KiB buffer.
// Goal: within 1.2x of the baseline.
//
// The slow engine: 32 MiB written from the benchmark's thread, as a transport writes the
// body, to a ChunkWriter whose chunk callback runs on an engine thread that takes 200 us
// a chunk. Counters: "most_held_bytes", the most bytes that waited for the engine in
// memory at once; "most_spooled_bytes", on disk; "writer_ms", how long the writing thread
// was kept (per body). Goal: at most ChunkWriter::kMaxHeldBytes in memory (counter
// "bound") with a writer that is never kept waiting for the engine. Baselines: the waiting
// writer (a bounded queue whose writes wait for room, as the download writer did before
// it spooled: memory within the bound, but the writing thread waits for the engine for
// nearly the whole body) and the unbounded hand-off (a post per piece, no bound: nearly
// the whole body in memory).
//
// Staging: what an upload body costs before its exchange starts, read to its end into a
// spool (1 MiB in memory, the rest in a file) from a source that answers in place: the
// largest body one upload request carries (kMaxUploadPieceBytes, 8 MiB: a resumable
// upload's piece, or a batch's content at most) and a small batch body (256 KiB); counters
// "memory_bytes" and "file_bytes". Baseline: one copy of the same bytes into memory.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "benchmark/benchmark.h"
#include "filesync/base/client/base/executor_task.h"
#include "filesync/base/client/base/thread_executor.h"
#include "filesync/base/client/base/trace_site.h"
#include "testing/hang_guard.h"
#include "filesync/cloud/data/staged_body.h"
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

std::string BenchSpillDir() { return SpillDirectoryFor(std::string()); }

void BM_ChunkWriter_SlowEngine(benchmark::State& state) {
  TransportLayerConfig config;
  testing::LoopbackTransport transport(config.default_transport_options(), "");
  std::vector<char> piece(kPieceBytes, 'p');
  int64_t most_held = 0;
  int64_t most_spooled = 0;
  double writer_ms = 0;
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
        engine.GetSharedExecutor().get(), request.get(), nullptr, nullptr, BenchSpillDir());
    const auto started = std::chrono::steady_clock::now();
    for (int64_t done = 0; done < kSlowEngineBytes; done += kPieceBytes) {
      if (!writer.DoWrite(kPieceBytes, piece.data()).ok()) state.SkipWithError("write failed");
    }
    writer_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                           started).count();
    std::atomic<bool> drained{false};
    writer.RunAfterChunks([&drained](Status) { drained = true; });
    hang_guard::AwaitTrue([&drained] { return drained.load(); }, "the engine to drain");
    most_held = std::max(most_held, writer.most_held_bytes());
    most_spooled = std::max(most_spooled, writer.most_spooled_bytes());
  }
  state.counters["most_held_bytes"] = static_cast<double>(most_held);
  state.counters["most_spooled_bytes"] = static_cast<double>(most_spooled);
  state.counters["writer_ms"] = writer_ms / static_cast<double>(state.iterations());
  state.counters["bound"] = static_cast<double>(ChunkWriter::kMaxHeldBytes);
  state.SetBytesProcessed(state.iterations() * kSlowEngineBytes);
}
BENCHMARK(BM_ChunkWriter_SlowEngine)->Unit(benchmark::kMillisecond)->Iterations(3);

// Baseline: the waiting writer. Pieces wait in a queue of at most the bound, and a write
// that finds no room waits until the engine took enough.
void BM_WaitingWriter_SlowEngine_Baseline(benchmark::State& state) {
  std::vector<char> piece(kPieceBytes, 'p');
  int64_t most_held = 0;
  double writer_ms = 0;
  for (auto _ : state) {
    struct Queue {
      std::mutex mutex;
      std::condition_variable room;
      std::deque<ByteBuffer> pieces;
      int64_t held = 0;
      int64_t most = 0;
      bool draining = false;
    };
    auto queue = std::make_shared<Queue>();
    ThreadExecutor engine("engine", nullptr);
    std::function<void()> drain = [queue] {
      std::unique_lock<std::mutex> lock(queue->mutex);
      while (!queue->pieces.empty()) {
        ByteBuffer chunk = std::move(queue->pieces.front());
        queue->pieces.pop_front();
        queue->held -= chunk.size();
        queue->room.notify_all();
        lock.unlock();
        benchmark::DoNotOptimize(chunk.data());
        std::this_thread::sleep_for(kSlowChunk);
        lock.lock();
      }
      queue->draining = false;
    };
    const auto started = std::chrono::steady_clock::now();
    for (int64_t done = 0; done < kSlowEngineBytes; done += kPieceBytes) {
      std::unique_lock<std::mutex> lock(queue->mutex);
      queue->room.wait(lock, [&] {
        return queue->held == 0 || queue->held + kPieceBytes <= ChunkWriter::kMaxHeldBytes;
      });
      queue->pieces.emplace_back(piece.data(), kPieceBytes);
      queue->held += kPieceBytes;
      queue->most = std::max(queue->most, queue->held);
      const bool post = !queue->draining;
      queue->draining = true;
      lock.unlock();
      if (post) engine.PostTask(VASKO_TRACE_SITE("BM_WaitingWriter"), drain);
    }
    writer_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                           started).count();
    hang_guard::AwaitTrue(
        [&queue] {
          std::lock_guard<std::mutex> lock(queue->mutex);
          return !queue->draining;
        },
        "the engine to drain");
    most_held = std::max(most_held, queue->most);
  }
  state.counters["most_held_bytes"] = static_cast<double>(most_held);
  state.counters["most_spooled_bytes"] = 0;
  state.counters["writer_ms"] = writer_ms / static_cast<double>(state.iterations());
  state.SetBytesProcessed(state.iterations() * kSlowEngineBytes);
}
BENCHMARK(BM_WaitingWriter_SlowEngine_Baseline)->Unit(benchmark::kMillisecond)->Iterations(3);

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

// Staging an upload body of state.range(0) bytes before its exchange.
void BM_StageUploadBody(benchmark::State& state) {
  const std::string body(static_cast<size_t>(state.range(0)), 'u');
  int64_t memory_bytes = 0;
  int64_t file_bytes = 0;
  for (auto _ : state) {
    std::unique_ptr<BodySpool> staged;
    std::shared_ptr<BodyStaging> staging;
    StageAsyncBody(std::make_unique<DataReaderAdapter>(
                       MakeMemoryReader(body.data(), static_cast<int64_t>(body.size()))),
                   BenchSpillDir(), kStagedBodyMemoryBytes,
                   [&staged](util::Status status, std::unique_ptr<BodySpool> spool) {
                     if (status.ok()) staged = std::move(spool);
                   },
                   &staging);
    if (staged == nullptr || staged->size() != state.range(0)) {
      state.SkipWithError("staging failed");
      break;
    }
    memory_bytes = staged->memory_bytes();
    file_bytes = staged->file_bytes();
  }
  state.counters["memory_bytes"] = static_cast<double>(memory_bytes);
  state.counters["file_bytes"] = static_cast<double>(file_bytes);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StageUploadBody)
    ->Arg(kMaxUploadPieceBytes)  // the largest upload body
    ->Arg(int64_t{256} << 10)    // a small batch body
    ->Unit(benchmark::kMicrosecond);

// Baseline: one copy of the body into memory.
void BM_CopyUploadBody_Baseline(benchmark::State& state) {
  const std::string body(static_cast<size_t>(state.range(0)), 'u');
  for (auto _ : state) {
    std::string copy = body;
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CopyUploadBody_Baseline)
    ->Arg(kMaxUploadPieceBytes)
    ->Arg(int64_t{256} << 10)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace cloud
}  // namespace vasko

BENCHMARK_MAIN();
