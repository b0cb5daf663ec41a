// RangedDownloadRig: the REST store over the binding's Java exchange (JavaHttpTransport,
// no decorator: the store runs on one engine thread), with a stand-in for the app's Java
// transport that answers ranged GETs of one body as the storage service does: each
// request's "Range: bytes=a-b" gets a 206 with "Content-Range: bytes a-b/size" and those
// bytes, written in 16 KiB pieces as fast as the exchange takes them (never paced by the
// engine), the code first (":status") or only after the body. With `on_looper` the body is
// written inside doHttpRequest, on the thread the engine runs on, so the engine drains
// nothing until the whole answer was written; else on a thread of Java's own.
//
// A `rate` in MiB/s paces each answer like a network (0: as fast as the exchange takes
// it). The disk that the open files in the spill directory take, and the heap in use, are
// measured after every 1 MiB written. For the exchange tests and the download benchmark; the rig's methods are called
// from the test's thread, the Java side runs where the transport calls it.
#ifndef FILESYNC_JNI_TESTS_RANGED_DOWNLOAD_RIG_H_
#define FILESYNC_JNI_TESTS_RANGED_DOWNLOAD_RIG_H_

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "filesync/base/client/base/executor_task.h"
#include "filesync/base/client/base/platform_delegate.h"
#include "filesync/base/client/base/thread_executor.h"
#include "filesync/cloud/testing/disk_use.h"
#include "filesync/cloud/torvy_api/torvy_v2_cloud_store.h"
#include "filesync/jni/client/jni/java_cloud_store.h"
#include "filesync/jni/testing/rest_store_over_java.h"
#include "vasko/client/android/vasko_proto_portable.pb.h"

namespace vasko {
namespace jni_testing {

// The body's byte at `position`: computable anywhere, so that no whole copy is needed and
// a misplaced byte shows.
inline char RangedBodyByteAt(int64_t position) {
  return static_cast<char>((position + (position >> 13) * 7) % 251);
}

class RangedJavaSide : public HttpContextSink {
 public:
  static constexpr int64_t kPiece = 16 * 1024;  // what the Java transport writes at a time

  RangedJavaSide(int64_t size, bool status_first, bool on_looper, std::string spill_dir,
                 int64_t rate = 0)
      : size_(size), status_first_(status_first), on_looper_(on_looper), rate_(rate),
        spill_dir_(std::move(spill_dir)) {}
  ~RangedJavaSide() override { Join(); }

  bool DoHttpRequest(std::unique_ptr<JniHttpRequestContext> context) override {
    ++requests_;
    if (on_looper_) {
      Answer(std::move(context));
      return true;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    threads_.emplace_back([this, owned = std::move(context)]() mutable { Answer(std::move(owned)); });
    return true;
  }

  void Join() {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      threads.swap(threads_);
    }
    for (std::thread& thread : threads) thread.join();
  }
  int64_t requests() const { return requests_; }
  int64_t most_disk() const { return most_disk_; }
  int64_t most_heap() const { return most_heap_; }
  static int64_t HeapInUse() { return static_cast<int64_t>(mallinfo2().uordblks); }

 private:
  void Answer(std::unique_ptr<JniHttpRequestContext> context) {
    HttpRequestHeaders headers;
    headers.ParseFromString(context->RequestHeaders());
    long long first = 0;
    long long last = size_ - 1;
    for (const HttpRequestHeader& header : headers.headers()) {
      if (header.name() == "Range") std::sscanf(header.value().c_str(), "bytes=%lld-%lld", &first, &last);
    }
    last = std::min<long long>(last, size_ - 1);
    context->AddResponseHeader("Content-Type", "application/octet-stream");
    context->AddResponseHeader("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                    std::to_string(last) + "/" +
                                                    std::to_string(size_));
    if (status_first_) context->AddResponseHeader(":status", "206");
    std::string piece;
    const auto start = std::chrono::steady_clock::now();
    for (int64_t at = first; at <= last; at += kPiece) {
      if (rate_ > 0 && (at - first) % (int64_t{1} << 20) == 0) {
        std::this_thread::sleep_until(start + std::chrono::microseconds((at - first) / rate_));
      }
      const int64_t count = std::min<int64_t>(kPiece, last + 1 - at);
      piece.resize(static_cast<size_t>(count));
      for (int64_t i = 0; i < count; ++i) piece[static_cast<size_t>(i)] = RangedBodyByteAt(at + i);
      if (!context->WriteResponseBody(count, piece.data())) break;
      if ((at - first) % (int64_t{1} << 20) == 0 || at + count > last) {
        most_disk_ = std::max(most_disk_.load(), cloud::DiskBytesOpenIn(spill_dir_));
        most_heap_ = std::max(most_heap_.load(), HeapInUse());
      }
    }
    context->OnSuccess(206);
    context.reset();  // native_close
  }

  const int64_t size_;
  const bool status_first_;
  const bool on_looper_;
  const int64_t rate_;
  const std::string spill_dir_;
  std::mutex mutex_;
  std::vector<std::thread> threads_;  // under `mutex_`
  std::atomic<int64_t> requests_{0};
  std::atomic<int64_t> most_disk_{0};
  std::atomic<int64_t> most_heap_{0};
};

class RangedDownloadRig {
 public:
  // What the engine saw of one download.
  struct Outcome {
    Status status = Status::UNKNOWN_STATUS;
    int64_t taken = 0;       // bytes that reached the chunk callback, in order
    int64_t misplaced = -1;  // the first position whose byte was wrong, -1 when none
  };

  // The rig over `spill_dir` (made if missing) for a body of `size` bytes.
  RangedDownloadRig(std::string spill_dir, int64_t size, bool status_first, bool on_looper,
                    int64_t rate = 0)
      : spill_dir_(std::move(spill_dir)),
        java_(std::make_shared<RangedJavaSide>(size, status_first, on_looper, spill_dir_, rate)) {
    mkdir(spill_dir_.c_str(), 0700);
    store_ = MakeRestStoreOverJava(java_, spill_dir_, &holder_);
    std::promise<Status> initialized;
    // The default read limiter, as the app has it; the store's spools go beside its
    // database, in the transport's spill directory.
    options::InitializeOptions init;
    init.set_database_path(spill_dir_ + "/db");
    OnEngine([&] {
      store_->Initialize(init, {}, false, &platform_,
                         engine_.GetSharedExecutor(), nullptr,
                         [&](Status status) { initialized.set_value(status); });
    });
    initialized_ = initialized.get_future().get();
  }
  ~RangedDownloadRig() {
    OnEngine([&] { store_->Shutdown(); });
    java_->Join();
    engine_.Shutdown();
  }

  Status initialized() const { return initialized_; }
  RangedJavaSide& java() { return *java_; }

  // Downloads bytes [offset, offset + length) on the engine; `on_bytes` (on the engine,
  // may be null) sees each chunk after it was checked.
  Outcome Download(int64_t offset, int64_t length,
                   std::function<void(const uint8_t*, int64_t)> on_bytes = nullptr) {
    auto outcome = std::make_shared<Outcome>();  // on the engine until `ended`
    std::promise<void> ended;
    OnEngine([&] {
      store_->DownloadContent(
          "file-1", "", offset, length, offset + length, false, engine_.GetSharedExecutor().get(),
          [outcome, offset, on_bytes](ByteBuffer chunk) {
            const int64_t at = offset + outcome->taken;
            for (int64_t i = 0; i < chunk.size() && outcome->misplaced < 0; ++i) {
              if (static_cast<char>(chunk.data()[i]) != RangedBodyByteAt(at + i)) {
                outcome->misplaced = at + i;
              }
            }
            if (on_bytes) on_bytes(chunk.data(), chunk.size());
            outcome->taken += chunk.size();
            return Status::SUCCESS;
          },
          [outcome, &ended](Status status) {
            outcome->status = status;
            ended.set_value();
          });
    });
    ended.get_future().wait();
    return *outcome;
  }

 private:
  class QuietPlatform : public PlatformDelegate {
   public:
    void Initialize(const options::InitializeOptions&) override {}
    bool IsBackgroundSyncingEnabled() override { return true; }
  };
  template <typename Function>
  void OnEngine(Function function) {
    std::promise<void> ran;
    PostToExecutor(engine_.GetSharedExecutor().get(), VASKO_TRACE_SITE("RangedDownloadRig"), [&] {
      function();
      ran.set_value();
    });
    ran.get_future().wait();
  }

  const std::string spill_dir_;
  std::shared_ptr<RangedJavaSide> java_;
  ThreadExecutor engine_{"engine", nullptr};
  QuietPlatform platform_;
  cloud::TorvyOptionsHolder holder_;
  std::shared_ptr<cloud::TorvyV2CloudStore> store_;
  Status initialized_ = Status::UNKNOWN_STATUS;
};

}  // namespace jni_testing
}  // namespace vasko

#endif  // FILESYNC_JNI_TESTS_RANGED_DOWNLOAD_RIG_H_
