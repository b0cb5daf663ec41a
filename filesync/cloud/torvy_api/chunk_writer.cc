#include "filesync/cloud/torvy_api/chunk_writer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "filesync/base/client/base/executor_task.h"
#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/cloud/torvy_api/torvy_util.h"

namespace vasko {
namespace cloud {

namespace {

// The wait for room of a request without a time-out of its own.
constexpr int64_t kDefaultRoomWaitMs = 10000;

// What the HTTP layer is told of a transfer that stopped with `status`.
util::Status WriteResult(Status status) {
  switch (status) {
    case Status::SUCCESS:
      return util::Status();
    case Status::DOWNLOAD_PAUSED:
      return util::Status(util::error::UNAVAILABLE, "Background syncing of downloads is paused");
    case Status::CANCELLED:
      return util::Status(util::error::CANCELLED, "Data transfer cancellation requested");
    default:
      return util::Status(util::error::ABORTED,
                          "Error writing data chunk: " + vasko::Status_Name(status));
  }
}

}  // namespace

struct ChunkWriter::Delivery {
  // A piece for the chunk callback, or (when `closure` is set) a closure to run after the
  // pieces before it.
  struct Item {
    ByteBuffer chunk;
    std::function<void(Status)> closure;
  };

  explicit Delivery(ChunkCallback callback) : on_chunk(std::move(callback)) {}

  // Hands the queued pieces and closures on, in order, on the executor.
  void Drain() {
    std::unique_lock<std::mutex> lock(mutex);
    while (!queue.empty()) {
      Item item = std::move(queue.front());
      queue.pop_front();
      if (item.closure) {
        const Status now = status;
        lock.unlock();
        item.closure(now);
        lock.lock();
        continue;
      }
      held_bytes -= item.chunk.size();
      room.notify_all();
      // After a refusal the pieces still queued are dropped.
      if (status != Status::SUCCESS) continue;
      lock.unlock();
      const Status result = on_chunk ? on_chunk(std::move(item.chunk)) : Status::SUCCESS;
      lock.lock();
      if (result != Status::SUCCESS && status == Status::SUCCESS) {
        status = result;
        room.notify_all();
      }
    }
    draining = false;
  }

  const ChunkCallback on_chunk;
  mutable std::mutex mutex;
  std::condition_variable room;  // signalled when held bytes leave or the transfer stops
  std::deque<Item> queue;        // under `mutex`
  int64_t held_bytes = 0;        // under `mutex`: bytes of the queued pieces
  int64_t most_held_bytes = 0;   // under `mutex`
  bool draining = false;         // under `mutex`: a drain is posted or running
  Status status = Status::SUCCESS;  // under `mutex`: the write status
};

ChunkWriter::ChunkWriter(ChunkCallback on_chunk, Executor* executor, const HttpRequest* request,
                         ChunkScreen screen, std::shared_ptr<SyncCallWatch> sync_calls)
    : executor_(executor),
      request_(request),
      screen_(std::move(screen)),
      sync_calls_(std::move(sync_calls)),
      delivery_(std::make_shared<Delivery>(std::move(on_chunk))) {}

ChunkWriter::~ChunkWriter() = default;

Status ChunkWriter::write_status() const {
  std::lock_guard<std::mutex> lock(delivery_->mutex);
  return delivery_->status;
}

int64_t ChunkWriter::most_held_bytes() const {
  std::lock_guard<std::mutex> lock(delivery_->mutex);
  return delivery_->most_held_bytes;
}

util::Status ChunkWriter::DoWrite(int64_t count, const char* bytes) {
  const int code = request_ != nullptr ? request_->response()->http_code() : 0;
  if (!IsHttpSuccessCode(code)) {
    const size_t room = kMaxErrorBodyBytes - std::min(kMaxErrorBodyBytes, error_body_.size());
    error_body_.append(bytes, std::min(room, static_cast<size_t>(std::max<int64_t>(0, count))));
    return util::Status();
  }
  Status status = write_status();
  if (status != Status::SUCCESS) return WriteResult(status);
  ByteBuffer passed;
  if (screen_) {
    status = screen_(bytes, count, &passed);
    if (status == Status::SUCCESS && passed.size() == 0) return util::Status();
  } else {
    passed = ByteBuffer(bytes, count);
  }
  Delivery& delivery = *delivery_;
  if (status == Status::SUCCESS && executor_ == nullptr) {
    status = delivery.on_chunk ? delivery.on_chunk(std::move(passed)) : Status::SUCCESS;
  }
  std::unique_lock<std::mutex> lock(delivery.mutex);
  if (status != Status::SUCCESS || executor_ == nullptr) {
    if (delivery.status == Status::SUCCESS) delivery.status = status;
    return WriteResult(delivery.status);
  }
  const int64_t size = passed.size();
  // A synchronous call waiting for this thread may come from the executor itself, which
  // then takes no piece until this write returns.
  SyncCallWatch* const sync_calls = sync_calls_.get();
  auto has_room = [&delivery, size, sync_calls] {
    return delivery.status != Status::SUCCESS || delivery.held_bytes == 0 ||
           delivery.held_bytes + size <= kMaxHeldBytes ||
           (sync_calls != nullptr && sync_calls->CallerWaitsOnThisThread());
  };
  if (!has_room()) {
    const int64_t wait_ms = request_ != nullptr && request_->options().timeout_ms > 0
                                ? request_->options().timeout_ms
                                : kDefaultRoomWaitMs;
    // Registered under the delivery's lock and checked again by the wait, so a call that
    // starts from here on wakes it.
    const int64_t watch = sync_calls == nullptr ? -1 : sync_calls->Watch([shared = delivery_] {
      std::lock_guard<std::mutex> wake_lock(shared->mutex);
      shared->room.notify_all();
    });
    if (!delivery.room.wait_for(lock, std::chrono::milliseconds(wait_ms), has_room)) {
      VASKO_LOG_ERROR("Download stalled: no chunk was taken for %lld ms.",
                      static_cast<long long>(wait_ms));
      delivery.status = Status::TEMPORARILY_UNAVAILABLE;
      delivery.room.notify_all();
    }
    if (sync_calls != nullptr) sync_calls->Unwatch(watch);
  }
  if (delivery.status != Status::SUCCESS) return WriteResult(delivery.status);
  delivery.queue.push_back(Delivery::Item{std::move(passed), nullptr});
  delivery.held_bytes += size;
  delivery.most_held_bytes = std::max(delivery.most_held_bytes, delivery.held_bytes);
  const bool post = !delivery.draining;
  delivery.draining = true;
  lock.unlock();
  if (post) {
    PostToExecutor(executor_, VASKO_TRACE_SITE("ChunkWriter::DoWrite"),
                   [shared = delivery_] { shared->Drain(); });
  }
  return util::Status();
}

void ChunkWriter::RunAfterChunks(std::function<void(Status write_status)> closure) {
  if (!closure) return;
  if (executor_ == nullptr) {
    closure(write_status());
    return;
  }
  bool post = false;
  {
    std::lock_guard<std::mutex> lock(delivery_->mutex);
    delivery_->queue.push_back(Delivery::Item{ByteBuffer(), std::move(closure)});
    post = !delivery_->draining;
    delivery_->draining = true;
  }
  if (post) {
    PostToExecutor(executor_, VASKO_TRACE_SITE("ChunkWriter::RunAfterChunks"),
                   [shared = delivery_] { shared->Drain(); });
  }
}

void ChunkWriter::RunClosureImpl(std::function<void()> closure) {
  if (!closure) return;
  RunAfterChunks([closure = std::move(closure)](Status) { closure(); });
}

std::unique_ptr<DataReader> ChunkWriter::ToReaderImpl(DataReader::OnDestroy on_destroy) {
  if (on_destroy) on_destroy();
  return nullptr;
}

}  // namespace cloud
}  // namespace vasko
