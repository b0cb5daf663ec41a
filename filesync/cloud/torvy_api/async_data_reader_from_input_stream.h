// AsyncDataReaderFromInputStream: the body of an upload request, read from the engine's
// content through its ContentSource. The HTTP request owns the reader; the code that made
// it keeps a share of its read status and inspects it once the request is done.
//
// A length of kUnlimitedLength reads to the end of the content (the size is then asked of
// the content source). A read copies at most the asked count: a content source that
// delivers more than it was asked for fails the read. Reads stop (-1) while the platform
// refuses background syncing; that leaves the read status alone.
//
// Threads. One read at a time (the HTTP layer's rule). With an executor (the engine's), a
// read hops there: the platform's background-syncing answer and the content source's read
// run on it, and the reply comes from there (the content source is the engine thread's
// alone, and a transport may read bodies on threads of its own). A read whose reader is
// destroyed before its turn replies -1 without touching the source. Without an executor
// the read runs on the calling thread. The content source's callback may come on any
// thread. The content source, the metrics and platform delegates and the executor are not
// owned.
#ifndef FILESYNC_CLOUD_TORVY_API_ASYNC_DATA_READER_FROM_INPUT_STREAM_H_
#define FILESYNC_CLOUD_TORVY_API_ASYNC_DATA_READER_FROM_INPUT_STREAM_H_

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>

#include "filesync/base/client/base/executor.h"
#include "filesync/base/client/base/metrics_delegate.h"
#include "filesync/base/client/base/platform_delegate.h"
#include "filesync/cloud/data/async_data_reader.h"
#include "filesync/cloud/torvy_api/content_source.h"

namespace vasko {
namespace cloud {

inline constexpr int64_t kUnlimitedLength = std::numeric_limits<int64_t>::max();

// The status an upload's reader shares with the upload's completion.
using SharedReadStatus = std::shared_ptr<std::atomic<torvy::ds::Status>>;
inline SharedReadStatus MakeSharedReadStatus() {
  return std::make_shared<std::atomic<torvy::ds::Status>>(torvy::ds::Status::SUCCESS);
}

class AsyncDataReaderFromInputStream : public AsyncDataReader {
 public:
  AsyncDataReaderFromInputStream(ContentInput input, ContentSource* source,
                                 MetricsDelegate* metrics, PlatformDelegate* platform,
                                 SharedReadStatus read_status, int64_t offset, int64_t length,
                                 Executor* executor = nullptr);

  bool error() const override;
  void ReadToBuffer(int64_t max_bytes, char* buffer, CountCallback done) override;
  void TotalLengthIfKnown(CountCallback done) override;
  // Reads again from the first byte of the range (the content source reads by offset).
  bool Rewind() override;

  int64_t offset() const { return state_->offset; }
  int64_t remaining() const { return state_->remaining; }

 private:
  // What the reads and the content source's completions share with the reader.
  struct State {
    ContentInput input = nullptr;
    ContentSource* source = nullptr;
    MetricsDelegate* metrics = nullptr;
    PlatformDelegate* platform = nullptr;
    SharedReadStatus read_status;
    int64_t offset = 0;
    int64_t remaining = 0;
  };

  // One read, on the calling thread.
  static void ReadNow(const std::shared_ptr<State>& state, int64_t max_bytes, char* buffer,
                      CountCallback done);

  const ContentInput input_;
  ContentSource* const source_;
  MetricsDelegate* const metrics_;
  PlatformDelegate* const platform_;
  const SharedReadStatus read_status_;
  const std::shared_ptr<State> state_;
  const int64_t total_length_;
  const int64_t start_offset_;
  Executor* const executor_;
};

}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_TORVY_API_ASYNC_DATA_READER_FROM_INPUT_STREAM_H_
