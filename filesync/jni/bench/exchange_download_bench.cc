// A long download through the binding's Java exchange (JavaHttpTransport behind the
// cross-thread decorator, a stand-in for the Java transport writing the body in 16 KiB
// pieces on a thread of its own, the status code only after the body, as the binding's
// contract has it) into a cache file that the engine's executor writes, against a plain
// copy of the same bytes into a file. The Java side writes as fast as it can (rate 0) or at
// a network's rate in MiB/s. Reported beside the time: the most memory that waited for the
// engine (bound: the writer's 1 MiB and the held body's 256 KiB) and the most disk that the
// spools took beside the cache (bound: 8 MiB), by the spools' own count and as measured
// from the file system every MiB. The disk is what waits for the engine: a transport that
// outruns the engine spools the difference.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "benchmark/benchmark.h"
#include "filesync/base/client/base/executor_task.h"
#include "filesync/base/client/base/thread_executor.h"
#include "filesync/cloud/testing/disk_use.h"
#include "filesync/cloud/testing/patterned_bytes.h"
#include "filesync/cloud/torvy_api/chunk_writer.h"
#include "filesync/cloud/torvy_api/cross_thread_transport_decorator.h"
#include "filesync/cloud/transport/http_transport.h"
#include "filesync/jni/client/jni/java_cloud_store.h"
#include "testing/temp_dir.h"

namespace vasko {
namespace {

constexpr int64_t kPiece = 16 * 1024;  // what the Java transport writes at a time
constexpr int64_t kMiB = int64_t{1} << 20;
constexpr int64_t kDiskBound = 8 * kMiB;

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "exchange download benchmark: %s\n", why.c_str());
  std::abort();
}

// The piece of the body at `offset`: one patterned piece, its first word the offset, so
// that the body needs no whole copy in memory and a misplaced piece still shows.
void FillPiece(const std::string& pattern, int64_t offset, std::string* piece) {
  piece->assign(pattern);
  std::memcpy(&(*piece)[0], &offset, sizeof(offset));
}

// Plays the Java transport: on a thread of its own, the head, the body and then the code,
// and the close; measures the disk in the spill directory every MiB.
class JavaDownloadSide : public HttpContextSink {
 public:
  // `rate` in MiB/s, 0 for as fast as the exchange takes the bytes.
  JavaDownloadSide(int64_t size, int64_t rate, std::string spill_dir)
      : size_(size),
        rate_(rate),
        spill_dir_(std::move(spill_dir)),
        pattern_(cloud::PatternedBytes(kPiece)) {}
  ~JavaDownloadSide() override { Join(); }

  bool DoHttpRequest(std::unique_ptr<JniHttpRequestContext> context) override {
    Join();
    thread_ = std::thread([this, owned = std::move(context)]() mutable {
      owned->AddResponseHeader("Content-Type", "application/octet-stream");
      std::string piece;
      const auto start = std::chrono::steady_clock::now();
      for (int64_t at = 0; at < size_; at += kPiece) {
        if (rate_ > 0 && at % kMiB == 0) {
          std::this_thread::sleep_until(start + std::chrono::microseconds(at / rate_));
        }
        FillPiece(pattern_, at, &piece);
        if (!owned->WriteResponseBody(std::min(kPiece, size_ - at), piece.data())) break;
        if (at % kMiB == 0) {
          most_disk_ = std::max(most_disk_.load(), cloud::DiskBytesOpenIn(spill_dir_));
        }
      }
      owned->OnSuccess(200);
      owned.reset();
    });
    return true;
  }

  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  int64_t most_disk() const { return most_disk_; }

 private:
  const int64_t size_;
  const int64_t rate_;
  const std::string spill_dir_;
  const std::string pattern_;
  std::thread thread_;  // on the looper
  std::atomic<int64_t> most_disk_{0};
};

struct Outcome {
  Status status = Status::UNKNOWN_STATUS;
  int64_t written = 0;
  int64_t most_held = 0;
  int64_t most_disk = 0;
};

void BM_DownloadThroughJavaExchange(benchmark::State& state) {
  const int64_t size = state.range(0) * kMiB;
  base_testing::TempDir spill_dir;
  base_testing::TempDir cache_dir;
  ThreadExecutor engine("engine", nullptr);
  ThreadExecutor looper("looper", nullptr);
  cloud::TransportLayerConfig config;
  config.mutable_default_transport_options()->set_body_spill_dir(spill_dir.path());
  auto java = std::make_shared<JavaDownloadSide>(size, state.range(1), spill_dir.path());
  auto decorator = std::make_unique<cloud::CrossThreadTransportDecorator>(
      std::make_unique<JavaHttpTransport>(config.default_transport_options(), java, nullptr),
      looper.GetSharedExecutor(), engine.GetSharedExecutor());
  int64_t most_held = 0;
  int64_t most_spool_disk = 0;
  for (auto _ : state) {
    const std::string cache_path = cache_dir.path() + "/content";
    const int cache = open(cache_path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    if (cache < 0) Die("cannot open the cache file");
    auto outcome = std::make_shared<std::promise<Outcome>>();
    std::future<Outcome> ended = outcome->get_future();
    std::unique_ptr<cloud::HttpRequest> request;  // on the engine
    PostToExecutor(engine.GetSharedExecutor().get(), VASKO_TRACE_SITE("Download"), [&] {
      request = decorator->NewHttpRequest(cloud::kHttpGet);
      request->set_url("https://127.0.0.1/content");
      request->mutable_options()->timeout_ms = 600000;
      auto written = std::make_shared<int64_t>(0);  // on the engine
      request->response()->set_body_writer(std::make_unique<cloud::ChunkWriter>(
          [cache, written](ByteBuffer chunk) {
            if (pwrite(cache, chunk.data(), static_cast<size_t>(chunk.size()), *written) !=
                chunk.size()) {
              return Status::FILE_IO_ERROR;
            }
            *written += chunk.size();
            return Status::SUCCESS;
          },
          engine.GetSharedExecutor().get(), request.get(), nullptr, nullptr, spill_dir.path()));
      request->ExecuteAsync([outcome, written](cloud::HttpRequest* finished) {
        auto* writer = static_cast<cloud::ChunkWriter*>(finished->response()->body_writer());
        writer->RunAfterChunks([outcome, written, writer](Status status) {
          outcome->set_value(
              Outcome{status, *written, writer->most_held_bytes(), writer->most_disk_bytes()});
        });
      });
    });
    const Outcome got = ended.get();
    std::promise<void> dropped;
    PostToExecutor(engine.GetSharedExecutor().get(), VASKO_TRACE_SITE("Drop"), [&] {
      request.reset();
      dropped.set_value();
    });
    dropped.get_future().wait();
    java->Join();
    close(cache);
    unlink(cache_path.c_str());
    if (got.status != Status::SUCCESS || got.written != size) {
      Die("the download ended with " + vasko::Status_Name(got.status) + " after " +
          std::to_string(got.written) + " of " + std::to_string(size) + " bytes");
    }
    most_held = std::max(most_held, got.most_held);
    most_spool_disk = std::max(most_spool_disk, got.most_disk);
  }
  decorator->Shutdown();
  decorator.reset();
  state.SetBytesProcessed(state.iterations() * size);
  state.counters["most_memory_MiB"] = static_cast<double>(most_held) / kMiB;
  state.counters["memory_bound_MiB"] =
      static_cast<double>(cloud::ChunkWriter::kMaxHeldBytes +
                          static_cast<int64_t>(HeldResponseBody::kDefaultMemoryLimit)) / kMiB;
  state.counters["most_spool_disk_MiB"] = static_cast<double>(most_spool_disk) / kMiB;
  state.counters["most_measured_disk_MiB"] = static_cast<double>(java->most_disk()) / kMiB;
  state.counters["disk_bound_MiB"] = static_cast<double>(kDiskBound) / kMiB;
  engine.Shutdown();
  looper.Shutdown();
}
BENCHMARK(BM_DownloadThroughJavaExchange)
    ->ArgNames({"MiB", "rate"})
    ->Args({64, 0})
    ->Args({64, 256})
    ->Args({1024, 0})
    ->Args({1024, 256})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The baseline: the same bytes, made the same way, written into a file in the same pieces.
void BM_PlainFileCopy(benchmark::State& state) {
  const int64_t size = state.range(0) * kMiB;
  base_testing::TempDir cache_dir;
  const std::string pattern = cloud::PatternedBytes(kPiece);
  std::string piece;
  for (auto _ : state) {
    const std::string cache_path = cache_dir.path() + "/content";
    const int cache = open(cache_path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    if (cache < 0) Die("cannot open the cache file");
    for (int64_t at = 0; at < size; at += kPiece) {
      FillPiece(pattern, at, &piece);
      const int64_t count = std::min(kPiece, size - at);
      if (pwrite(cache, piece.data(), static_cast<size_t>(count), at) != count) {
        Die("cannot write the cache file");
      }
    }
    close(cache);
    unlink(cache_path.c_str());
  }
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
