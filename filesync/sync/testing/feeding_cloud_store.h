// A CloudStore for tests whose content downloads the test feeds chunk by chunk: it keeps
// the download's callbacks, delivers pattern bytes on `Feed` and ends the download with a
// chunk's refusal or on `Finish`. Every other call is RecordingCloudStore's.
// FeedingThrottledStore puts one behind the engine's throttled store. Test thread only.
#ifndef FILESYNC_SYNC_TESTING_FEEDING_CLOUD_STORE_H_
#define FILESYNC_SYNC_TESTING_FEEDING_CLOUD_STORE_H_

#include <cstdint>
#include <string>
#include <utility>

#include "filesync/base/client/base/testing/patterned_bytes.h"
#include "filesync/sync/client/sync/cloud_store.h"
#include "filesync/sync/testing/recording_cloud_store.h"

namespace vasko {
namespace testing_support {

class FeedingCloudStore : public testing_support::RecordingCloudStore {
 public:
  void DownloadContent(const std::string& item_id, const std::string& revision_id,
                       int64_t offset, int64_t length, int64_t, bool flag, Executor*,
                       ChunkCallback on_chunk, StatusCallback done) override {
    ++downloads;
    last_item_id = item_id;
    last_revision_id = revision_id;
    last_offset = offset;
    last_length = length;
    last_flag = flag;
    on_chunk_ = std::move(on_chunk);
    done_ = std::move(done);
    next_byte_ = offset;
  }
  bool active() const { return static_cast<bool>(done_); }
  // Delivers `size` bytes of the pattern (byte i of the revision is PatternedByte(i)); a
  // refusal ends the download with its status.
  Status Feed(int64_t size) {
    const std::string bytes = PatternedBytes(static_cast<size_t>(size), 0, next_byte_);
    return FeedBytes(bytes.data(), size);
  }
  // Delivers the given bytes as the next chunk.
  Status FeedBytes(const void* data, int64_t size) {
    next_byte_ += size;
    const Status status = on_chunk_(ByteBuffer(data, size));
    if (status != Status::SUCCESS) Finish(status);
    return status;
  }
  void Finish(Status status) {
    StatusCallback done = std::move(done_);
    done_ = nullptr;
    if (done) done(status);
  }

  int downloads = 0;
  std::string last_item_id;
  std::string last_revision_id;
  int64_t last_offset = -1;
  int64_t last_length = -1;
  bool last_flag = false;

 private:
  ChunkCallback on_chunk_;
  StatusCallback done_;
  int64_t next_byte_ = 0;
};

// The engine's throttled store, its downloads handed straight to a feeding store.
class FeedingThrottledStore : public ThrottledCloudStore {
 public:
  explicit FeedingThrottledStore(FeedingCloudStore* feeding)
      : ThrottledCloudStore(nullptr, nullptr, nullptr, nullptr, Clock::Real()),
        feeding_(feeding) {}
  void DownloadContent(const std::string& item_id, const std::string& revision_id,
                       int64_t offset, int64_t length, int64_t expected_size, bool flag,
                       Executor* executor, ChunkCallback on_chunk, StatusCallback done) override {
    feeding_->DownloadContent(item_id, revision_id, offset, length, expected_size, flag, executor,
                              std::move(on_chunk), std::move(done));
  }

 private:
  FeedingCloudStore* const feeding_;
};

}  // namespace testing_support
}  // namespace vasko

#endif  // FILESYNC_SYNC_TESTING_FEEDING_CLOUD_STORE_H_
