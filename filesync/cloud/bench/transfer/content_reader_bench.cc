// AsyncDataReaderFromInputStream streaming 200 MiB from a file-backed content source in
// 64 KiB reads, against pread of the same file into the same buffer size.
// Goal: within 1.1x of the baseline.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "filesync/base/client/base/testing/patterned_bytes.h"
#include "filesync/cloud/torvy_api/async_data_reader_from_input_stream.h"
#include "filesync/proto/enum_names.h"

namespace vasko {
namespace cloud {
namespace {

constexpr int64_t kFileBytes = int64_t{200} << 20;
constexpr int64_t kReadBytes = 64 << 10;

// A 200 MiB file in the temporary directory, made once and removed at exit.
const std::string& ContentFile() {
  static const std::string path = [] {
    const char* base = std::getenv("TMPDIR");
    std::string name = std::string(base != nullptr ? base : "/tmp") + "/transfer_bench_XXXXXX";
    const int fd = mkstemp(&name[0]);
    const std::string block = PatternedBytes(1 << 20);
    for (int64_t written = 0; written < kFileBytes; written += static_cast<int64_t>(block.size())) {
      if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) std::abort();
    }
    close(fd);
    return name;
  }();
  // Registered once the path exists, so the handler runs before the path is destroyed.
  static const bool removed_at_exit = (std::atexit([] { unlink(path.c_str()); }), true);
  (void)removed_at_exit;
  return path;
}

// A content source over one open file: each read is one pread, answered in place.
class FileSource : public ContentSource {
 public:
  explicit FileSource(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~FileSource() override { close(fd_); }
  Status GetSize(ContentInput, int64_t* size) override {
    *size = lseek(fd_, 0, SEEK_END);
    return Status::SUCCESS;
  }
  void Read(int64_t offset, int64_t count, int32_t, ContentInput, ReadCallback callback) override {
    scratch_.resize(static_cast<size_t>(count));
    const ssize_t n = pread(fd_, scratch_.data(), scratch_.size(), offset);
    if (n < 0) {
      callback(Status::FILE_IO_ERROR, ByteBuffer());
      return;
    }
    callback(Status::SUCCESS, ByteBuffer(scratch_.data(), n));
  }

 private:
  const int fd_;
  std::vector<char> scratch_;
};

void BM_ContentReader(benchmark::State& state) {
  const std::string& path = ContentFile();
  FileSource source(path);
  std::vector<char> buffer(kReadBytes);
  const int input = 0;
  for (auto _ : state) {
    AsyncDataReaderFromInputStream reader(&input, &source, nullptr, nullptr, MakeSharedReadStatus(),
                                          0, kUnlimitedLength);
    int64_t total = 0;
    int64_t got = 1;
    while (got > 0) {
      reader.ReadToBuffer(kReadBytes, buffer.data(), [&got](int64_t n) { got = n; });
      if (got > 0) total += got;
    }
    if (total != kFileBytes) state.SkipWithError("short read");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_ContentReader)->Unit(benchmark::kMillisecond);

void BM_Pread_Baseline(benchmark::State& state) {
  const std::string& path = ContentFile();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> buffer(kReadBytes);
  for (auto _ : state) {
    int64_t total = 0;
    ssize_t n = 1;
    while (n > 0) {
      n = pread(fd, buffer.data(), buffer.size(), total);
      if (n > 0) total += n;
    }
    if (total != kFileBytes) state.SkipWithError("short read");
    benchmark::DoNotOptimize(buffer.data());
  }
  close(fd);
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_Pread_Baseline)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cloud
}  // namespace vasko

BENCHMARK_MAIN();
