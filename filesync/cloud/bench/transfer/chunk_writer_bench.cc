// ChunkWriter::DoWrite of 200 MiB in 64 KiB pieces into a chunk callback that keeps the
// last chunk, against memcpy of the same pieces into a 64 KiB buffer.
// Goal: within 1.2x of the baseline.
#include <cstring>
#include <memory>
#include <vector>

#include "benchmark/benchmark.h"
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

}  // namespace
}  // namespace cloud
}  // namespace vasko

BENCHMARK_MAIN();
