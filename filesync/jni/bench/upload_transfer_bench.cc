// An upload of a large content (state.range(0) bytes: 1 GiB, and 64 MiB for the smoke
// run) through the REST store's resumable upload over the binding's Java transport, whose
// Java side is a stand-in with Java's threads: each exchange runs on the Java client's
// thread, which reads the request body through the context in 16 KiB pieces and answers as
// the service's session does (308 with the Range it holds, 200 with the file once it is whole).
// The content source reads the cached file in place, as the engine's content cache does.
//
// Counters, taken when each exchange's Java side starts reading its body (the piece is then
// staged whole, the most the upload holds): "most_memory_bytes", the most heap in use
// beyond what was in use before the upload (mallinfo2); "most_disk_bytes", the most disk
// allocated to files open in the spill directory; "memory_bound" and "disk_bound", the
// bounds they are held to (the staged body's memory part and one upload piece); "pieces",
// the PUTs sent. Goal: disk within its bound and memory within it but for the staging's
// 64 KiB read buffer and the Java side's 16 KiB piece, whatever the content's size.
// Baseline: a plain copy of the cached file to another file in 1 MiB pieces (read and
// write, no sync).
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "benchmark/benchmark.h"
#include "filesync/base/client/base/platform_delegate.h"
#include "filesync/base/client/base/executor_task.h"
#include "filesync/base/client/base/testing/patterned_bytes.h"
#include "filesync/base/client/base/testing/temp_dir.h"
#include "filesync/base/client/base/thread_executor.h"
#include "filesync/cloud/data/staged_body.h"
#include "filesync/cloud/testing/disk_use.h"
#include "filesync/cloud/torvy_api/content_source.h"
#include "filesync/cloud/torvy_api/torvy_v2_cloud_store.h"
#include "filesync/jni/client/jni/java_cloud_store.h"
#include "filesync/jni/testing/rest_store_over_java.h"
#include "vasko/client/android/vasko_proto_portable.pb.h"

namespace vasko {
namespace {

constexpr int64_t kJavaPiece = 16 * 1024;  // the Java transport's chunk
constexpr int64_t kCopyPiece = int64_t{1} << 20;

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "upload transfer benchmark: %s\n", why.c_str());
  std::abort();
}

int64_t HeapInUse() { return static_cast<int64_t>(mallinfo2().uordblks); }

// The most memory and disk seen while an upload ran, and its PUTs.
struct Held {
  std::atomic<int64_t> heap_before{0};
  std::atomic<int64_t> most_memory{0};
  std::atomic<int64_t> most_disk{0};
  std::atomic<int64_t> pieces{0};
  void Sample(const std::string& spill_dir) {
    const int64_t memory = HeapInUse() - heap_before.load();
    const int64_t disk = cloud::DiskBytesOpenIn(spill_dir);
    for (int64_t seen = most_memory.load(); memory > seen;) {
      if (most_memory.compare_exchange_weak(seen, memory)) break;
    }
    for (int64_t seen = most_disk.load(); disk > seen;) {
      if (most_disk.compare_exchange_weak(seen, disk)) break;
    }
  }
};

// "bytes a-b/total" into its parts; false for any other form.
bool ParseContentRange(const std::string& value, int64_t* first, int64_t* last, int64_t* total) {
  long long a = 0, b = 0, t = 0;
  if (std::sscanf(value.c_str(), "bytes %lld-%lld/%lld", &a, &b, &t) != 3) return false;
  *first = a;
  *last = b;
  *total = t;
  return true;
}

// Java's side of every exchange and the service's session behind it: the exchanges run
// one after the other on a thread of Java's own (its HTTP client's), each reading the body
// and answering.
class SessionJavaSide : public HttpContextSink {
 public:
  SessionJavaSide(std::string spill_dir, Held* held) : spill_dir_(std::move(spill_dir)), held_(held) {}
  ~SessionJavaSide() override { java_.Shutdown(); }

  bool DoHttpRequest(std::unique_ptr<JniHttpRequestContext> context) override {
    auto owned = std::make_shared<std::unique_ptr<JniHttpRequestContext>>(std::move(context));
    PostToExecutor(java_.GetSharedExecutor().get(), VASKO_TRACE_SITE("JavaExchange"),
                   [this, owned] { Exchange(std::move(*owned)); });
    return true;
  }

  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_bytes_ = 0;
  }

 private:
  void Exchange(std::unique_ptr<JniHttpRequestContext> context) {
    HttpRequestHeaders headers;
    headers.ParseFromString(context->RequestHeaders());
    std::string range;
    for (const HttpRequestHeader& header : headers.headers()) {
      if (header.name() == "Content-Range") range = header.value();
    }
    held_->Sample(spill_dir_);
    ++held_->pieces;
    std::vector<char> piece(kJavaPiece);
    int64_t received = 0;
    for (;;) {
      const int64_t read = context->ReadRequestBody(kJavaPiece, piece.data());
      if (read < 0) break;
      received += read;
    }
    int64_t first = 0, last = received - 1, total = received;
    if (!range.empty() && !ParseContentRange(range, &first, &last, &total)) Die("bad range " + range);
    int64_t held_now = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (first != held_bytes_ || last - first + 1 != received) Die("a piece out of place");
      held_bytes_ += received;
      held_now = held_bytes_;
    }
    if (held_now < total) {
      context->AddResponseHeader(":status", "308");
      context->AddResponseHeader("Range", "bytes=0-" + std::to_string(held_now - 1));
      context->OnSuccess(308);
    } else {
      const std::string file = R"({"kind":"torvy#file","id":"file-1","title":"T"})";
      context->AddResponseHeader(":status", "200");
      context->AddResponseHeader("Content-Type", "application/json");
      context->WriteResponseBody(static_cast<int64_t>(file.size()), file.data());
      context->OnSuccess(200);
    }
    context.reset();  // native_close
  }

  const std::string spill_dir_;
  Held* const held_;
  ThreadExecutor java_{"java", nullptr};
  std::mutex mutex_;
  int64_t held_bytes_ = 0;  // under `mutex_`: the session's size
};

// The engine's content source over the cached file (an open descriptor), answering each
// read in place, as the content cache's reads do; it keeps nothing per read.
class CachedFileSource : public ContentSource {
 public:
  explicit CachedFileSource(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) Die("cannot open the cached file");
  }
  ~CachedFileSource() override { close(fd_); }
  torvy::ds::Status GetSize(ContentInput, int64_t* size) override {
    struct stat info;
    if (fstat(fd_, &info) != 0) return torvy::ds::Status::FILE_IO_ERROR;
    *size = static_cast<int64_t>(info.st_size);
    return torvy::ds::Status::SUCCESS;
  }
  void Read(int64_t offset, int64_t count, int32_t, ContentInput, ReadCallback callback) override {
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    const ssize_t read_bytes = pread(fd_, bytes.data(), bytes.size(), offset);
    if (read_bytes < 0) {
      callback(torvy::ds::Status::FILE_IO_ERROR, ByteBuffer());
      return;
    }
    callback(torvy::ds::Status::SUCCESS, ByteBuffer(bytes.data(), read_bytes));
  }

 private:
  const int fd_;
};

class QuietPlatform : public PlatformDelegate {
 public:
  void Initialize(const options::InitializeOptions&) override {}
  bool IsBackgroundSyncingEnabled() override { return true; }
};

// The cached file of `size` bytes in `dir`.
std::string WriteCachedFile(const std::string& dir, int64_t size) {
  const std::string path = dir + "/cached-" + std::to_string(size);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) Die("cannot make the cached file");
  for (int64_t at = 0; at < size; at += kCopyPiece) {
    const size_t count = static_cast<size_t>(std::min(kCopyPiece, size - at));
    const std::string piece = PatternedBytes(count, 0, static_cast<uint64_t>(at));
    if (write(fd, piece.data(), count) != static_cast<ssize_t>(count)) Die("cannot write the cached file");
  }
  close(fd);
  return path;
}

// The content sizes both benchmarks run with, timed by the wall clock (the work runs on
// the engine's and Java's threads).
void TransferSizes(benchmark::internal::Benchmark* run) {
  run->Arg(int64_t{64} << 20)->Arg(int64_t{1} << 30)->Unit(benchmark::kMillisecond)->UseRealTime();
}

void BM_UploadThroughTheJavaExchange(benchmark::State& state) {
  const int64_t size = state.range(0);
  base_testing::TempDir dir;
  const std::string spill_dir = dir.path() + "/spill";
  mkdir(spill_dir.c_str(), 0700);
  const std::string cached = WriteCachedFile(dir.path(), size);
  Held held;
  auto java = std::make_shared<SessionJavaSide>(spill_dir, &held);
  ThreadExecutor engine("engine", nullptr);
  QuietPlatform platform;
  CachedFileSource source(cached);

  cloud::TorvyOptionsHolder holder;
  std::shared_ptr<cloud::TorvyV2CloudStore> store = MakeRestStoreOverJava(java, spill_dir, &holder);
  options::InitializeOptions init;
  init.mutable_write_token_bucket()->set_min_qps(1000);
  init.mutable_write_token_bucket()->set_max_qps(100000);
  std::promise<Status> initialized;
  PostToExecutor(engine.GetSharedExecutor().get(), VASKO_TRACE_SITE("Initialize"), [&] {
    store->Initialize(init, {}, false, &platform, engine.GetSharedExecutor(), nullptr,
                      [&](Status status) { initialized.set_value(status); });
  });
  if (initialized.get_future().get() != Status::SUCCESS) Die("the store did not start");
  torvy::ds::Item item;
  item.set_id("file-1");
  item.set_mime_type("application/octet-stream");
  const std::string session = "https://127.0.0.1:1/upload/session/bench";

  held.heap_before = HeapInUse();
  for (auto _ : state) {
    java->Reset();
    std::promise<torvy::ds::MutateItemResponse> answered;
    PostToExecutor(engine.GetSharedExecutor().get(), VASKO_TRACE_SITE("Upload"), [&] {
      store->ResumableUpload(session, item, 0, size, &cached, &source,
                             [&](const torvy::ds::MutateItemResponse& response) {
                               answered.set_value(response);
                             });
    });
    const torvy::ds::MutateItemResponse response = answered.get_future().get();
    if (response.status() != Status::SUCCESS) {
      state.SkipWithError(("the upload failed: " + response.error_message()).c_str());
      break;
    }
  }
  std::promise<void> stopped;
  PostToExecutor(engine.GetSharedExecutor().get(), VASKO_TRACE_SITE("Shutdown"), [&] {
    store->Shutdown();
    stopped.set_value();
  });
  stopped.get_future().get();
  engine.Shutdown();
  state.counters["most_memory_bytes"] = static_cast<double>(held.most_memory.load());
  state.counters["most_disk_bytes"] = static_cast<double>(held.most_disk.load());
  state.counters["memory_bound"] = static_cast<double>(cloud::kStagedBodyMemoryBytes);
  state.counters["disk_bound"] = static_cast<double>(cloud::kMaxUploadPieceBytes);
  state.counters["pieces"] = static_cast<double>(held.pieces.load()) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_UploadThroughTheJavaExchange)->Apply(TransferSizes);

// Baseline: a plain copy of the cached file to another file.
void BM_PlainFileCopy_Baseline(benchmark::State& state) {
  const int64_t size = state.range(0);
  base_testing::TempDir dir;
  const std::string cached = WriteCachedFile(dir.path(), size);
  const std::string copy = dir.path() + "/copy";
  std::vector<char> piece(static_cast<size_t>(kCopyPiece));
  for (auto _ : state) {
    const int in = open(cached.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (in < 0 || out < 0) Die("cannot open the copy's files");
    for (;;) {
      const ssize_t read_bytes = read(in, piece.data(), piece.size());
      if (read_bytes < 0) Die("cannot read the cached file");
      if (read_bytes == 0) break;
      if (write(out, piece.data(), static_cast<size_t>(read_bytes)) != read_bytes) Die("cannot write the copy");
    }
    close(in);
    close(out);
    unlink(copy.c_str());
  }
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_PlainFileCopy_Baseline)->Apply(TransferSizes);

}  // namespace
}  // namespace vasko

BENCHMARK_MAIN();
