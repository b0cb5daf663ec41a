#include "filesync/cloud/data/staged_body.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

namespace vasko {
namespace cloud {

// The buffer each read of a staging fills. A source writes a reply's bytes into it before
// it answers, and may answer after the staging was abandoned: each read's reply keeps the
// buffer, so such a late write still lands in memory that is there.
using ReadBuffer = std::shared_ptr<std::vector<char>>;

// One staging: the source, the spool it fills and the buffer each read fills.
class BodyStaging {
 public:
  enum Phase { kReading, kReplied, kReturned };

  BodyStaging(std::unique_ptr<AsyncDataReader> from, std::string spill_dir, int64_t memory_limit,
          StagedBodyCallback then)
      : source(std::move(from)),
        spool(std::make_unique<BodySpool>(std::move(spill_dir), memory_limit)),
        done(std::move(then)),
        buffer(std::make_shared<std::vector<char>>(static_cast<size_t>(kStagedBodyReadBytes))) {}

  std::unique_ptr<AsyncDataReader> source;
  std::unique_ptr<BodySpool> spool;
  StagedBodyCallback done;
  const ReadBuffer buffer;
  // Which of the read call and its reply came first: the later one goes on.
  std::atomic<int> phase{kReading};
  int64_t count = 0;  // the reply's; read by whichever goes on
};

namespace {

using Staging = BodyStaging;

void Finish(const std::shared_ptr<Staging>& staging, const util::Status& status) {
  StagedBodyCallback done = std::move(staging->done);
  std::unique_ptr<BodySpool> spool = status.ok() ? std::move(staging->spool) : nullptr;
  staging->spool.reset();
  done(status, std::move(spool));
}

// Keeps the reply's bytes; false when the staging ended (the source's end or a failure).
bool Take(const std::shared_ptr<Staging>& staging) {
  const int64_t count = staging->count;
  if (count < 0 || count > kStagedBodyReadBytes) {
    Finish(staging, util::UnavailableError("the request body could not be read"));
    return false;
  }
  if (count == 0) {
    Finish(staging, util::Status());
    return false;
  }
  const util::Status kept = staging->spool->Append(staging->buffer->data(), count);
  if (!kept.ok()) {
    Finish(staging, kept);
    return false;
  }
  return true;
}

void ReadNext(const std::shared_ptr<Staging>& staging);

// The reply of one read. A reply dropped unanswered (its executor stopped) ends the
// staging as a failed read, so the request still completes. It holds the staging weakly:
// the source may keep the reply, and the source is the staging's. It holds the buffer
// strongly: the source writes into it before it replies, whether the staging lives or not.
class PendingRead {
 public:
  explicit PendingRead(const std::shared_ptr<Staging>& staging)
      : staging_(staging), buffer_(staging->buffer) {}
  ~PendingRead() {
    if (!replied_) Reply(-1);
  }
  PendingRead(const PendingRead&) = delete;
  PendingRead& operator=(const PendingRead&) = delete;

  void Reply(int64_t count) {
    replied_ = true;
    const std::shared_ptr<Staging> staging = staging_.lock();
    if (staging == nullptr) return;  // abandoned by its owner
    staging->count = count;
    if (staging->phase.exchange(Staging::kReplied) == Staging::kReturned && Take(staging)) {
      ReadNext(staging);
    }
  }

 private:
  const std::weak_ptr<Staging> staging_;
  const ReadBuffer buffer_;
  bool replied_ = false;
};

void ReadNext(const std::shared_ptr<Staging>& staging) {
  for (;;) {
    staging->phase.store(Staging::kReading);
    auto pending = std::make_shared<PendingRead>(staging);
    staging->source->ReadToBuffer(kStagedBodyReadBytes, staging->buffer->data(),
                                  [pending](int64_t count) { pending->Reply(count); });
    pending.reset();
    // A reply still to come goes on from there; one that came in place goes on here, so
    // a source that answers at once costs no stack per read.
    if (staging->phase.exchange(Staging::kReturned) == Staging::kReading) return;
    if (!Take(staging)) return;
  }
}

class SpoolReader : public DataReader {
 public:
  explicit SpoolReader(std::unique_ptr<BodySpool> spool)
      : DataReader(nullptr), spool_(std::move(spool)) {
    set_total_length(spool_->size());
  }

  bool CanSeek() const override { return true; }

 protected:
  int64_t ReadSome(int64_t max_bytes, char* buffer) override {
    const int64_t read = spool_->ReadAt(offset(), max_bytes, buffer);
    if (read < 0) return -1;
    if (offset() + read >= spool_->size()) set_done(true);
    return read;
  }
  int64_t SeekTo(int64_t offset) override { return std::min(offset, spool_->size()); }

 private:
  const std::unique_ptr<BodySpool> spool_;
};

}  // namespace

void StageAsyncBody(std::unique_ptr<AsyncDataReader> source, std::string spill_dir,
                    int64_t memory_limit, StagedBodyCallback done,
                    std::shared_ptr<BodyStaging>* owner) {
  auto staging = std::make_shared<Staging>(std::move(source), std::move(spill_dir), memory_limit,
                                           std::move(done));
  *owner = staging;
  ReadNext(staging);
}

std::unique_ptr<DataReader> MakeSpoolReader(std::unique_ptr<BodySpool> spool) {
  return std::make_unique<SpoolReader>(std::move(spool));
}

}  // namespace cloud
}  // namespace vasko
