// Reading a 1 MiB body made of 16 pieces through the composite readers, synchronous and
// asynchronous, with 4 KiB and 64 KiB buffers, against memcpy of the same pieces into a
// std::string through the same buffer.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "filesync/cloud/data/async_data_reader.h"
#include "filesync/cloud/data/composite_data_reader.h"

namespace vasko {
namespace cloud {
namespace {

constexpr int kPieces = 16;
// 16 pieces of 65,536 bytes make 1,048,576 bytes, the 1 MiB that each iteration reads.
constexpr size_t kPieceBytes = 64 * 1024;

// The list is built on the first call and never deleted, so the references and data pointers
// handed out stay valid until the process ends. Piece 0 is all 'a' and piece 15 all 'p'.
const std::vector<std::string>& Pieces() {
  static const auto* pieces = [] {
    auto* list = new std::vector<std::string>();
    for (int i = 0; i < kPieces; ++i) list->push_back(std::string(kPieceBytes, static_cast<char>('a' + i)));
    return list;
  }();
  return *pieces;
}

void BM_CompositeReader(benchmark::State& state) {
  const size_t buffer_size = static_cast<size_t>(state.range(0));
  std::vector<char> buffer(buffer_size);
  std::string out;
  // Reserved once for the whole body. clear() keeps the capacity, so the appends in the timed loop
  // do not allocate.
  out.reserve(kPieces * kPieceBytes);
  for (auto _ : state) {
    // Reading uses the readers up, so each iteration makes new ones. `owned` is declared before
    // the composite and is therefore destroyed after it, which keeps the composite's raw pointers
    // valid.
    std::vector<std::unique_ptr<DataReader>> owned;
    std::vector<DataReader*> readers;
    for (const std::string& piece : Pieces()) {
      owned.push_back(MakeMemoryReader(piece.data(), static_cast<int64_t>(piece.size())));
      readers.push_back(owned.back().get());
    }
    CompositeDataReader composite(readers, nullptr);
    out.clear();
    while (!composite.done()) {
      const int64_t n = composite.Read(static_cast<int64_t>(buffer_size), buffer.data());
      // Appends only the n bytes that were read, since a read may fill less than the buffer.
      out.append(buffer.data(), static_cast<size_t>(n));
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPieces * kPieceBytes));
}
// With 4 KiB buffers the body takes at least 256 reads, with 64 KiB at least 16.
BENCHMARK(BM_CompositeReader)->Arg(4096)->Arg(64 * 1024);

void BM_CompositeAsyncReader(benchmark::State& state) {
  const size_t buffer_size = static_cast<size_t>(state.range(0));
  std::vector<char> buffer(buffer_size);
  std::string out;
  out.reserve(kPieces * kPieceBytes);
  for (auto _ : state) {
    // The adapters point to these readers, so this vector comes first and is destroyed last.
    std::vector<std::unique_ptr<DataReader>> readers;
    std::vector<std::unique_ptr<AsyncDataReader>> owned;
    std::vector<AsyncDataReader*> pieces;
    for (const std::string& piece : Pieces()) {
      readers.push_back(MakeMemoryReader(piece.data(), static_cast<int64_t>(piece.size())));
      owned.push_back(std::make_unique<DataReaderAdapter>(readers.back().get()));
      pieces.push_back(owned.back().get());
    }
    // Moving `owned` hands the adapters over without moving the objects themselves, so the raw
    // pointers in `pieces` still hold.
    CompositeAsyncDataReader composite(pieces, std::move(owned), nullptr);
    out.clear();
    // Starts above zero only to enter the loop; a count of zero or less ends it.
    int64_t n = 1;
    while (n > 0) {
      // `n` is read right after the call, so the loop relies on the callback having run before
      // ReadToBuffer returns.
      composite.ReadToBuffer(static_cast<int64_t>(buffer_size), buffer.data(),
                             [&](int64_t count) { n = count; });
      if (n > 0) out.append(buffer.data(), static_cast<size_t>(n));
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPieces * kPieceBytes));
}
BENCHMARK(BM_CompositeAsyncReader)->Arg(4096)->Arg(64 * 1024);

void BM_MemcpyBaseline(benchmark::State& state) {
  const size_t buffer_size = static_cast<size_t>(state.range(0));
  std::vector<char> buffer(buffer_size);
  std::string out;
  out.reserve(kPieces * kPieceBytes);
  for (auto _ : state) {
    out.clear();
    size_t piece = 0;
    size_t offset = 0;
    while (piece < Pieces().size()) {
      size_t filled = 0;
      // Fills one buffer, across piece ends if need be. Both sizes used here divide the piece
      // evenly: a 4 KiB buffer takes 16 rounds per piece, a 64 KiB buffer one.
      while (filled < buffer_size && piece < Pieces().size()) {
        const size_t n = std::min(buffer_size - filled, kPieceBytes - offset);
        std::memcpy(buffer.data() + filled, Pieces()[piece].data() + offset, n);
        filled += n;
        offset += n;
        // Resetting the offset at the end of a piece keeps it below kPieceBytes, so the next copy
        // is never empty and the loop moves on.
        if (offset == kPieceBytes) {
          ++piece;
          offset = 0;
        }
      }
      out.append(buffer.data(), filled);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPieces * kPieceBytes));
}
BENCHMARK(BM_MemcpyBaseline)->Arg(4096)->Arg(64 * 1024);

}  // namespace
}  // namespace cloud
}  // namespace vasko

BENCHMARK_MAIN();
