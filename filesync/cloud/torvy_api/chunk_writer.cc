#include "filesync/cloud/torvy_api/chunk_writer.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "filesync/base/client/base/executor_task.h"
#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/cloud/torvy_api/torvy_util.h"

namespace vasko {
namespace cloud {

namespace {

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

// The transfer's status when its spool failed: the bytes cannot be kept or read back.
Status SpoolFailed(const util::Status& error) {
  VASKO_LOG_ERROR("Download spool failed: %s", error.error_message().c_str());
  return Status::TEMPORARILY_UNAVAILABLE;
}

}  // namespace

struct ChunkWriter::Delivery {
  using Closure = std::function<void(Status)>;

  Delivery(ChunkCallback callback, ChunkCut chunk_cut, Executor* on, std::string spill_dir)
      : on_chunk(std::move(callback)),
        cut(std::move(chunk_cut)),
        executor(on),
        written(std::move(spill_dir), kMaxHeldBytes) {}

  // Posts a step unless one is posted or running. Under `mutex`; `self` is this delivery.
  bool NeedsStep() {
    const bool post = !stepping;
    stepping = true;
    return post;
  }
  static void PostStep(const std::shared_ptr<Delivery>& self) {
    PostToExecutor(self->executor, VASKO_TRACE_SITE("ChunkWriter::Step"),
                   [self] { self->Step(self); });
  }

  // Under `mutex`: the body bytes not yet taken are dropped (the transfer stopped).
  void DropBytes() {
    written.Clear();
    handed.reset();
    taken = appended;
  }

  void NoteHeld() {
    const int64_t memory = written.memory_bytes() + (handed ? handed->memory_bytes() : 0);
    const int64_t file = written.file_bytes() + (handed ? handed->file_bytes() : 0);
    const int64_t disk = written.disk_bytes() + (handed ? handed->disk_bytes() : 0);
    most_held_bytes = std::max(most_held_bytes, memory);
    most_spooled_bytes = std::max(most_spooled_bytes, file);
    most_disk_bytes = std::max(most_disk_bytes, disk);
  }

  // One posted step: hands the next piece to the chunk callback, then runs the closures
  // whose pieces have all been taken, and posts the next step while anything is left.
  void Step(const std::shared_ptr<Delivery>& self) {
    ByteBuffer piece;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (status == Status::SUCCESS) {
        util::Status read;
        if (!written.empty()) {
          read = written.TakeFront(&piece);
          taken += piece.size();
        } else if (handed != nullptr && !handed->empty()) {
          ByteBuffer raw;
          read = handed->TakeFront(&raw);
          taken += raw.size();
          piece = cut ? cut(raw.data(), raw.size()) : std::move(raw);
        }
        if (!read.ok()) status = SpoolFailed(read);
      }
      if (status != Status::SUCCESS) DropBytes();
    }
    if (piece.size() > 0) {
      const Status result = on_chunk ? on_chunk(std::move(piece)) : Status::SUCCESS;
      std::lock_guard<std::mutex> lock(mutex);
      if (result != Status::SUCCESS && status == Status::SUCCESS) {
        status = result;
        DropBytes();
      }
    }
    std::vector<Closure> due;
    Status now = Status::SUCCESS;
    {
      std::lock_guard<std::mutex> lock(mutex);
      while (!closures.empty() && closures.front().first <= taken) {
        due.push_back(std::move(closures.front().second));
        closures.pop_front();
      }
      now = status;
    }
    for (Closure& closure : due) closure(now);
    bool more = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      more = taken < appended || !closures.empty();
      stepping = more;
    }
    if (more) PostStep(self);
  }

  const ChunkCallback on_chunk;
  const ChunkCut cut;
  Executor* const executor;
  mutable std::mutex mutex;  // held only for bookkeeping and spool I/O, never across a call out
  BodySpool written;                  // under `mutex`: the cut pieces written
  std::unique_ptr<BodySpool> handed;  // under `mutex`: the uncut rest of the body
  std::deque<std::pair<int64_t, Closure>> closures;  // under `mutex`: run once `taken` reaches
  int64_t appended = 0;            // under `mutex`: bytes put into the spools
  int64_t taken = 0;               // under `mutex`: bytes taken out (or dropped)
  int64_t most_held_bytes = 0;     // under `mutex`
  int64_t most_spooled_bytes = 0;  // under `mutex`
  int64_t most_disk_bytes = 0;     // under `mutex`
  bool stepping = false;           // under `mutex`: a step is posted or running
  Status status = Status::SUCCESS;  // under `mutex`: the write status
};

ChunkWriter::ChunkWriter(ChunkCallback on_chunk, Executor* executor, const HttpRequest* request,
                         ResponseCheck check, ChunkCut cut, std::string spill_dir)
    : executor_(executor),
      request_(request),
      check_(std::move(check)),
      delivery_(std::make_shared<Delivery>(std::move(on_chunk), std::move(cut), executor,
                                           std::move(spill_dir))) {}

ChunkWriter::~ChunkWriter() = default;

Status ChunkWriter::write_status() const {
  std::lock_guard<std::mutex> lock(delivery_->mutex);
  return delivery_->status;
}

std::string ChunkWriter::error_body() const {
  std::lock_guard<std::mutex> lock(delivery_->mutex);
  return error_body_;
}

int64_t ChunkWriter::most_held_bytes() const {
  std::lock_guard<std::mutex> lock(delivery_->mutex);
  return delivery_->most_held_bytes;
}

int64_t ChunkWriter::most_spooled_bytes() const {
  std::lock_guard<std::mutex> lock(delivery_->mutex);
  return delivery_->most_spooled_bytes;
}

int64_t ChunkWriter::most_disk_bytes() const {
  std::lock_guard<std::mutex> lock(delivery_->mutex);
  return delivery_->most_disk_bytes;
}

bool ChunkWriter::TakesContent() const {
  const int code = request_ != nullptr ? request_->response()->http_code() : 0;
  return IsHttpSuccessCode(code);
}

Status ChunkWriter::Checked() {
  Delivery& delivery = *delivery_;
  Status status = write_status();
  if (status != Status::SUCCESS || checked_ || !check_) return status;
  status = check_();
  checked_ = status == Status::SUCCESS;
  if (status != Status::SUCCESS) {
    std::lock_guard<std::mutex> lock(delivery.mutex);
    if (delivery.status == Status::SUCCESS) delivery.status = status;
    delivery.DropBytes();
    return delivery.status;
  }
  return status;
}

util::Status ChunkWriter::DoWrite(int64_t count, const char* bytes) {
  if (!TakesContent()) {
    std::lock_guard<std::mutex> lock(delivery_->mutex);
    const size_t room = kMaxErrorBodyBytes - std::min(kMaxErrorBodyBytes, error_body_.size());
    error_body_.append(bytes, std::min(room, static_cast<size_t>(std::max<int64_t>(0, count))));
    return util::Status();
  }
  Status status = Checked();
  if (status != Status::SUCCESS) return WriteResult(status);
  Delivery& delivery = *delivery_;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes);
  ByteBuffer passed = delivery.cut ? delivery.cut(data, count) : ByteBuffer(data, count);
  if (passed.size() == 0) return util::Status();
  if (executor_ == nullptr) {
    status = delivery.on_chunk ? delivery.on_chunk(std::move(passed)) : Status::SUCCESS;
    std::lock_guard<std::mutex> lock(delivery.mutex);
    if (delivery.status == Status::SUCCESS) delivery.status = status;
    return WriteResult(delivery.status);
  }
  bool post = false;
  {
    std::lock_guard<std::mutex> lock(delivery.mutex);
    if (delivery.status != Status::SUCCESS) return WriteResult(delivery.status);
    if (delivery.handed != nullptr) {
      return util::FailedPreconditionError("a body write after the rest of the body");
    }
    const int64_t size = passed.size();
    const util::Status kept = delivery.written.Append(std::move(passed));
    if (!kept.ok()) {
      delivery.status = SpoolFailed(kept);
      delivery.DropBytes();
      return WriteResult(delivery.status);
    }
    delivery.appended += size;
    delivery.NoteHeld();
    post = delivery.NeedsStep();
  }
  if (post) Delivery::PostStep(delivery_);
  return util::Status();
}

util::Status ChunkWriter::WriteSpoolImpl(std::unique_ptr<BodySpool> spool) {
  ByteBuffer piece;
  if (!TakesContent()) {
    // An error body: only its first bytes are kept, read here (they are in memory).
    for (bool full = false; !full;) {
      const util::Status read = spool->TakeFront(&piece);
      if (!read.ok()) return read;
      if (piece.size() == 0) break;
      std::lock_guard<std::mutex> lock(delivery_->mutex);
      const size_t room = kMaxErrorBodyBytes - std::min(kMaxErrorBodyBytes, error_body_.size());
      error_body_.append(reinterpret_cast<const char*>(piece.data()),
                         std::min(room, static_cast<size_t>(piece.size())));
      full = error_body_.size() >= kMaxErrorBodyBytes;
    }
    return util::Status();
  }
  Status status = Checked();
  if (status != Status::SUCCESS) return WriteResult(status);
  const int64_t size = spool->size();
  CountTaken(size);
  if (executor_ == nullptr) {
    // No executor: the chunks go to the callback here, as written pieces do.
    for (;;) {
      const util::Status read = spool->TakeFront(&piece);
      if (!read.ok()) {
        // The rest of the body is lost: the transfer fails, as with an executor.
        std::lock_guard<std::mutex> lock(delivery_->mutex);
        if (delivery_->status == Status::SUCCESS) delivery_->status = SpoolFailed(read);
        return WriteResult(delivery_->status);
      }
      if (piece.size() == 0) return util::Status();
      const util::Status written = DoWrite(piece.size(), reinterpret_cast<const char*>(piece.data()));
      if (!written.ok()) return written;
    }
  }
  Delivery& delivery = *delivery_;
  bool post = false;
  {
    std::lock_guard<std::mutex> lock(delivery.mutex);
    if (delivery.status != Status::SUCCESS) return WriteResult(delivery.status);
    if (delivery.handed != nullptr) {
      return util::FailedPreconditionError("the rest of the body was handed over twice");
    }
    delivery.handed = std::move(spool);
    delivery.appended += size;
    delivery.NoteHeld();
    post = delivery.NeedsStep();
  }
  if (post) Delivery::PostStep(delivery_);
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
    delivery_->closures.emplace_back(delivery_->appended, std::move(closure));
    post = delivery_->NeedsStep();
  }
  if (post) Delivery::PostStep(delivery_);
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
