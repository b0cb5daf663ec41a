/*
 * Downloads a byte range of a cloud file into the content cache and answers the requests waiting
 * for it. Run picks the outcome; RunInternal skips bytes already cached, opens the cache entry and
 * waits while chunks pass from the store through OnChunk into a batch that FlushChunkedBuffer
 * hands to the cache. Each written batch answers the requests it reaches, and Run answers the rest
 * at the end. Merge, before the download, and MergeWhenRunning, during it, take over another
 * flow's request for the same content. Flows of one content share its ContentContextImpl, with the
 * pending count and download state.
 */
#include "filesync/sync/client/sync/fetch_content_flow.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "filesync/base/client/base/metrics_delegate.h"
#include "filesync/base/client/base/platform_delegate.h"
#include "filesync/sync/client/sync/sync_engine_delegate.h"
#include "filesync/base/client/base/disk_io_executor_holder.h"
#include "filesync/base/client/base/execution_context.h"
#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/executor_task.h"
#include "filesync/cloud/torvy_api/cloud_store.h"
#include "filesync/store/client/common/store_log.h"
#include "filesync/base/client/base/await_on_execution_context.h"
#include "filesync/sync/client/sync/cloud_store.h"
#include "filesync/sync/client/sync/sync_engine_activity_tracker.h"
#include "filesync/sync/client/sync/task_environment.h"

namespace vasko {
namespace {

// Caps the latency that ReadAhead multiplies by the rate, so one very slow start can't ask for a
// huge read-ahead: a first byte after 40000 ms counts as 15000 ms.
constexpr int64_t kMaxFirstByteLatencyMs = 15000;
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

// An offset of 100 with a length of kInt64Max gives kInt64Max, where the plain sum would overflow,
// which is undefined for signed integers. Just a positive b is guarded; a negative one is added as
// it is.
int64_t SaturatingAdd(int64_t a, int64_t b) {
  if (b > 0 && a > kInt64Max - b) return kInt64Max;
  return a + b;
}

// A flow is counted in context_->pending_fetch_content_task_instances from its construction until
// its Run finishes or another flow absorbs its request. Both ways out take the count down by one,
// so an absorbed flow must not be run as well.
class FetchContentFlowImpl : public FetchContentFlow {
 public:
  struct FetchRequest {
    int64_t offset;
    int64_t length;
    std::function<void(Status)> completion;
    int64_t end() const { return SaturatingAdd(offset, length); }
  };

  FetchContentFlowImpl(std::shared_ptr<ContentContextImpl> context, FetchContentMode mode,
                       int64_t offset, int64_t length, bool force,
                       const FetchContentServices& services, int64_t request_id,
                       std::function<void(Status)> completion)
      : context_(std::move(context)),
        services_(services),
        request_id_(request_id),
        mode_(mode),
        force_(force),
        rate_stopwatch_(services.clock),
        first_byte_stopwatch_(services.clock) {
    MetricsDelegate* hooks = services_.hooks;
    if (hooks != nullptr) hooks->RecordLocation(VASKO_TRACE_SITE("FetchContentFlowImpl"));
    if (!(length >= 0)) STORE_REPORT_ASSERTION(hooks, "context.length >= 0");
    if (!(length < kInt64Max)) {
      STORE_REPORT_ASSERTION(hooks, "context.length < std::numeric_limits<int64_t>::max()");
    }
    // Until the download starts, the download range spans exactly the requests in contexts_. It
    // begins as the single request given here, Merge widens both together, and RunInternal checks
    // that they still agree.
    contexts_.push_back({offset, length, std::move(completion)});
    download_start_offset_ = offset;
    download_length_ = length;
    write_offset_ = offset;
    if (services_.tracker != nullptr) {
      services_.tracker->StartItemTransfer(context_->stable_id(), context_->content_cache_id,
                                           request_id_, static_cast<int32_t>(mode_), -1,
                                           context_->revision_cloud_content_size,
                                           context_->local_title);
    }
    // The first pending flow of a content marks it QUEUED. A later one leaves the state alone,
    // since an earlier flow may already have set it to RUNNING.
    if (++context_->pending_fetch_content_task_instances == 1) {
      context_->pending_download_state = ContentContextImpl::QUEUED;
    }
  }
  // Turning the flag false before the members go makes a callback that still holds a locked copy
  // of alive_ stop before it touches the flow.
  ~FetchContentFlowImpl() override { *alive_ = false; }

  void SetDownloadProgressCallback(std::function<void()> callback) override {
    progress_ = std::move(callback);
  }
  Status Run(ExecutionContext* context) override;
  bool MergeWhenRunning(FetchContentFlow* other) override;
  bool Merge(FetchContentFlow* other) override;
  const std::shared_ptr<ContentContextImpl>& GetContentContext() const override {
    return context_;
  }
  void GetTraceAttributes(std::vector<std::pair<std::string, std::string>>* out) const override {
    out->emplace_back("content cache ID", std::to_string(context_->content_cache_id));
    // contexts_ is empty once its requests were answered or absorbed by another flow, and the
    // attributes then read 0.
    out->emplace_back("offset", std::to_string(contexts_.empty() ? 0 : contexts_[0].offset));
    out->emplace_back("size", std::to_string(contexts_.empty() ? 0 : contexts_[0].length));
  }
  // Just sets a flag. Run reads it before it starts anything, and OnChunk reads it at the next
  // chunk, so a running download ends when more bytes arrive, not at this call.
  void Cancel() override { cancelled_ = true; }

 private:
  Status RunInternal(ExecutionContext* context);
  Status DownloadAndWait(ExecutionContext* context);
  void StartDownload();
  Status OnChunk(ByteBuffer chunk);
  void OnDownloadFinished(Status status);
  // True when the buffered bytes reach the flush threshold of the flow's mode.
  bool ShouldFlushChunkedBuffer();
  void FlushChunkedBuffer();
  // The chunk's bytes as the batch keeps them: while a batch gathers several chunks, in a
  // buffer an earlier batch's write handed back (filled anew), else in the chunk itself.
  ByteBuffer IntoBatchBuffer(ByteBuffer chunk);
  // Keeps the buffers a write handed back for later batches, up to one batch's bytes.
  void KeepSpareBuffers(ChunkedBuffer written);
  void OnChunkWrittenToCache(int64_t count, int64_t offset, int64_t size, Status status);
  void CompleteSatisfiedContexts(int64_t end_offset, Status status);
  bool BackgroundPaused() const;
  // Bytes per millisecond since the first chunk, not counting it; 0 before a millisecond.
  int64_t Rate() const;
  // The bytes expected to arrive in the time a new download would need for its first byte. At 2000
  // bytes per millisecond and a latency of 120 ms that is 240000 bytes: going on for that long
  // costs no more time than starting again. Before the first chunk the latency is -1 and the
  // result 0.
  int64_t ReadAhead() const { return Rate() * std::max<int64_t>(first_byte_latency_ms_, 0); }
  int64_t GetSmallestContextOffset() const;
  int64_t GetLargestEndOffset() const;
  bool AbsorbSingleRequest(FetchContentFlowImpl* other);
  void ReportAssertion(const char* text) { STORE_REPORT_ASSERTION(services_.hooks, text); }

  const std::shared_ptr<ContentContextImpl> context_;
  const FetchContentServices services_;
  const int64_t request_id_;
  const FetchContentMode mode_;
  const bool force_;
  // Requests not yet answered. It can run empty while the download still goes on, which is how
  // OnChunk sees that nobody waits.
  std::vector<FetchRequest> contexts_;
  int64_t download_start_offset_ = 0;
  // The length aimed for, not the length asked of the store. It grows with the platform's minimum,
  // with requests taken while running and with bytes received beyond it.
  int64_t download_length_ = 0;
  // Where the next batch goes in the entry. It advances when a batch is handed to the cache, not
  // when the write is reported, so it may be ahead of what is stored.
  int64_t write_offset_ = 0;
  // Chunks buffered or handed to the cache whose write has not been reported. The download's
  // status must not reach Run before this is 0, as Run then closes the handle.
  int64_t pending_chunks_ = 0;
  bool cancelled_ = false;
  // Set when another flow's request for this content could not be taken. OnChunk then gives up
  // reading ahead, so that the download ends sooner.
  bool merge_refused_ = false;
  // Set once the download has ended or a chunk refused more: no bytes come after it.
  bool download_stopped_ = false;
  std::function<void()> deferred_completion_;
  // Starts as a function that does nothing, so it is called without a check. A callback set in its
  // place must not be empty, since calling an empty std::function throws.
  std::function<void()> progress_ = [] {};
  ChunkedBuffer chunked_buffer_;
  int64_t buffered_bytes_ = 0;
  // Buffers of written batches, owned here again: filling them instead of holding each
  // chunk's own storage spares the allocator freeing and faulting in a batch's worth of
  // memory for every batch.
  std::vector<ByteBuffer> spare_buffers_;
  int64_t spare_bytes_ = 0;
  ContentCache::Handle write_handle_ = nullptr;
  Stopwatch rate_stopwatch_;
  Stopwatch first_byte_stopwatch_;
  int64_t first_byte_latency_ms_ = -1;
  int64_t first_chunk_size_ = 0;
  int64_t bytes_received_ = 0;
  // The value of bytes_received_ at the last chunk that came while a request was waiting. Reading
  // ahead is measured from here.
  int64_t bytes_received_while_waited_for_ = 0;
  Status write_status_ = Status::SUCCESS;
  // Delivers the download's status to the waiting Run.
  std::function<void(Status)> deliver_;
  // False once the flow is being destroyed. The download's chunk and done callbacks read
  // it on the engine's executor, where the store hands them on and where the flow is
  // destroyed, so no lock is needed.
  const std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

int64_t FetchContentFlowImpl::GetSmallestContextOffset() const {
  if (contexts_.empty()) {
    STORE_REPORT_ASSERTION(services_.hooks, "!contexts_.empty()");
    return kInt64Max;
  }
  int64_t smallest = kInt64Max;
  for (const FetchRequest& request : contexts_) smallest = std::min(smallest, request.offset);
  return smallest;
}

int64_t FetchContentFlowImpl::GetLargestEndOffset() const {
  if (contexts_.empty()) {
    STORE_REPORT_ASSERTION(services_.hooks, "!contexts_.empty()");
    return 0;
  }
  int64_t largest = 0;
  for (const FetchRequest& request : contexts_) largest = std::max(largest, request.end());
  return largest;
}

// Content opened for reading is never paused, because somebody waits for its bytes. Without a
// platform delegate to ask, syncing counts as enabled.
bool FetchContentFlowImpl::BackgroundPaused() const {
  if (context_->open_mode == OpenMode::OPEN_FOR_READ) return false;
  if (services_.disk_executor == nullptr || services_.disk_executor->platform_delegate() == nullptr) {
    return false;
  }
  return !services_.disk_executor->platform_delegate()->IsBackgroundSyncingEnabled();
}

// The clock restarts when the first chunk arrives, so that chunk's bytes took no measured time and
// are left out. With a first chunk of 16384 bytes and 116384 received after 50 ms, the rate is
// 100000 / 50 = 2000.
int64_t FetchContentFlowImpl::Rate() const {
  const int64_t millis = rate_stopwatch_.ElapsedMillis();
  const int64_t bytes = bytes_received_ - first_chunk_size_;
  if (millis < 1 || bytes < 0) return 0;
  return bytes / millis;
}

// Chooses between refusing, succeeding without a download and RunInternal, in that order of
// checks, then takes the flow out of the shared count and answers the requests left. Closed or
// cancelled content comes first, so it ends as CANCELLED even when syncing is paused too.
Status FetchContentFlowImpl::Run(ExecutionContext* context) {
  Status status = Status::SUCCESS;
  bool download = true;
  if (context_->closed || cancelled_) {
    status = Status::CANCELLED;
  } else if (BackgroundPaused()) {
    status = Status::DOWNLOAD_PAUSED;
  } else if ((context_->has_local_content && !context_->has_swap_stable_id) ||
             (context_->content_modified && !force_)) {
    download = false;
  } else if (!context_->downloadable) {
    VASKO_LOG_INFO("Content requested for undownloadable item with id: %s",
                   context_->cloud_read_only_item_id().c_str());
    status = Status::UNSUPPORTED;
  } else if (context_->revision_id.empty()) {
    download = false;
  } else {
    status = RunInternal(context);
    // An interrupted run leaves at once: the flow stays counted, its tracker entry stays open and
    // its requests stay unanswered.
    if (status == Status::INTERRUPTED) return status;
  }
  if (status == Status::SUCCESS || !download) {
    if (buffered_bytes_ != 0) {
      ReportAssertion("status != Status::SUCCESS || chunked_buffer_.empty()");
    }
    if (!download) status = Status::SUCCESS;
  }
  // The count and the shared state are settled before the completions are posted, so a completion
  // that looks at the context no longer finds this download running. While other flows remain, the
  // state goes back to QUEUED, which StartDownload expects of the next one.
  const int32_t remaining = --context_->pending_fetch_content_task_instances;
  if (services_.tracker != nullptr) {
    services_.tracker->EndItemTransfer(context_->stable_id(), request_id_,
                                       static_cast<int32_t>(mode_), status);
  }
  if (remaining < 0) ReportAssertion("fetch_content_task_count >= 0");
  context_->pending_download_state =
      remaining != 0 ? ContentContextImpl::QUEUED : ContentContextImpl::NONE;
  context_->pending_download_offset = 0;
  context_->pending_download_end_offset = 0;
  // The completions run from the engine executor, outside this context.
  const Status final_status = status;
  const Status waited = AwaitStatus(context, [this, final_status](std::function<void(Status)> done) {
    std::weak_ptr<bool> alive = alive_;
    PostToExecutor(services_.executor, VASKO_TRACE_SITE("CompleteFetchContexts"),
                   [this, alive, final_status, done] {
                     std::shared_ptr<bool> live = alive.lock();
                     // No end offset exceeds kInt64Max, not even a saturated one, so this answers
                     // whatever is left, including requests that reach past the end of the
                     // revision and that no written batch could satisfy.
                     if (live && *live) CompleteSatisfiedContexts(kInt64Max, final_status);
                     // Reported even when the flow is gone, so that the wait doesn't hang on a
                     // completion that never comes.
                     done(Status::SUCCESS);
                   });
  });
  if (waited == Status::INTERRUPTED) return waited;
  if (!contexts_.empty()) ReportAssertion("contexts_.empty()");
  return status;
}

Status FetchContentFlowImpl::RunInternal(ExecutionContext* context) {
  ContentCache* cache = services_.content_cache;
  // Empty content has no bytes to ask for. Opening the entry for writing and closing it again is
  // the whole fetch, and the store is not called.
  if (context_->revision_cloud_content_size == 0) {
    ContentCache::Handle handle = nullptr;
    Status status = AwaitOnExecutionContext(cache, &ContentCache::OpenEntryForWrite, context,
                                            &handle, context_->content_cache_id);
    if (status != Status::SUCCESS) return status;
    return AwaitOnExecutionContext(cache, &ContentCache::CloseEntry, context, kNoOutSlot, handle);
  }
  if (download_start_offset_ != GetSmallestContextOffset() ||
      download_length_ != GetLargestEndOffset() - GetSmallestContextOffset()) {
    ReportAssertion("download range == contexts range");
  }
  // Counts the cached bytes that follow the start offset, so just the rest is fetched. For a range
  // of 400 bytes from 100 with 150 cached, the download starts at 250 with 250 to go. A failed
  // lookup counts as nothing cached and costs a longer download, not an error.
  int64_t cached = 0;
  const Status held = AwaitOnExecutionContext(cache, &ContentCache::GetCachedLength, context,
                                              &cached, context_->content_cache_id,
                                              download_start_offset_);
  if (held == Status::INTERRUPTED) return held;
  if (held != Status::SUCCESS || cached < 0) cached = 0;
  if (cached >= download_length_) return Status::SUCCESS;
  download_start_offset_ += cached;
  write_offset_ = download_start_offset_;
  download_length_ -= cached;
  // A range that starts at or after the revision's end has nothing to fetch and succeeds; without
  // this check the length asked of the store would be zero or negative.
  if (download_start_offset_ >= context_->revision_cloud_content_size) return Status::SUCCESS;
  Status status = AwaitOnExecutionContext(cache, &ContentCache::OpenEntryForWrite, context,
                                          &write_handle_, context_->content_cache_id);
  if (status != Status::SUCCESS) return status;
  if (context->interrupted()) return Status::INTERRUPTED;
  write_status_ = Status::SUCCESS;
  // Taken before the download because OnChunkWrittenToCache raises the size with each stored
  // batch. If the bytes are dropped, the size must go back to this value, or to the download's
  // start if that is lower.
  const int64_t entry_size_before = context_->content_cache_entry_size;
  const Status downloaded = DownloadAndWait(context);
  if (downloaded == Status::INTERRUPTED) return downloaded;
  if (pending_chunks_ != 0) ReportAssertion("pending_chunks_ == 0");
  // The store could not use the answer after its bytes went on (a body taken for the
  // content before its status code came, the code then another): they are not the
  // revision's, so the entry is cut back to where this download began. Kept, the next
  // fetch would resume after them.
  Status dropped = Status::SUCCESS;
  if (downloaded == Status::TORVY_CLOUD_STORE_ERROR && write_offset_ > download_start_offset_) {
    dropped = AwaitOnExecutionContext(cache, &ContentCache::Truncate, context, kNoOutSlot,
                                      download_start_offset_, write_handle_);
    if (dropped == Status::INTERRUPTED) return dropped;
    context_->content_cache_entry_size = std::min(entry_size_before, download_start_offset_);
  }
  const Status closed =
      AwaitOnExecutionContext(cache, &ContentCache::CloseEntry, context, kNoOutSlot, write_handle_);
  if (closed == Status::INTERRUPTED) return closed;
  write_handle_ = nullptr;
  // The first failure in this order wins: dropping the bytes, closing the entry, writing a batch,
  // then the download itself. A download that went well is still a failure when its bytes did not
  // reach the cache.
  if (dropped != Status::SUCCESS) {
    VASKO_LOG_ERROR("Could not drop the bytes of an unusable download answer: %s",
                    vasko::Status_Name(dropped).c_str());
    status = dropped;
  } else if (closed != Status::SUCCESS) {
    status = closed;
  } else if (write_status_ != Status::SUCCESS) {
    status = write_status_;
  } else if (downloaded == Status::CANCELLED) {
    // OnChunk also answers CANCELLED when nobody waits any more. That stop is the flow's own
    // choice and counts as success unless Cancel was called.
    status = cancelled_ ? Status::CANCELLED : Status::SUCCESS;
  } else if (downloaded == Status::QUOTA_EXCEEDED) {
    status = Status::TEMPORARILY_UNAVAILABLE;
  } else {
    status = downloaded;
  }
  if (status == Status::SUCCESS) context_->download_complete = true;
  return status;
}

Status FetchContentFlowImpl::DownloadAndWait(ExecutionContext* context) {
  return AwaitStatus(context, [this](std::function<void(Status)> done) {
    // Stored before the download starts, because OnDownloadFinished needs it however early the
    // store answers.
    deliver_ = std::move(done);
    StartDownload();
  });
}

void FetchContentFlowImpl::StartDownload() {
  if (context_->pending_download_state != ContentContextImpl::QUEUED) {
    ReportAssertion("content_context_->pending_download_state == ContentContextImpl::QUEUED");
  }
  ++context_->download_count;
  SyncEngineActivityTracker* tracker = services_.tracker;
  const bool tracked = tracker != nullptr && mode_ != FetchContentMode::FETCH_FOR_PRECACHE;
  if (tracker != nullptr) tracker->AddDownloadProgress(1);
  if (tracked) {
    tracker->RecordDownloadStarted(context_->stable_id(), context_->content_cache_id, request_id_,
                                   static_cast<int32_t>(mode_), download_start_offset_,
                                   context_->revision_cloud_content_size, context_->local_title);
  }
  const int64_t start = GetSmallestContextOffset();
  const int64_t end = GetLargestEndOffset();
  int64_t minimum = 0;
  if (services_.delegate != nullptr) {
    // The platform's least download length, through the engine's delegate.
    minimum = services_.delegate->ForwardToPlatformDelegate(*context_, end - start, start);
  }
  // Raises the length to the platform's minimum but never past the revision's end. With 4096 bytes
  // wanted from offset 0, a minimum of 65536 and a revision of 50000 bytes, the result is 50000.
  download_length_ = std::min(std::max(download_length_, minimum),
                              context_->revision_cloud_content_size - download_start_offset_);
  context_->pending_download_state = ContentContextImpl::RUNNING;
  context_->pending_download_offset = download_start_offset_;
  context_->pending_download_end_offset = SaturatingAdd(download_start_offset_, download_length_);
  progress_();
  if (context_->cloud_read_only_item_id().empty()) {
    ReportAssertion("!content_context_->cloud_read_only_item_id().empty()");
  }
  context_->download_started = true;
  first_byte_stopwatch_.Restart();
  std::weak_ptr<bool> alive = alive_;
  // Asks for the rest of the revision, not just download_length_. That lets the flow read ahead
  // and take further requests without a new call, and leaves it to OnChunk to stop the download
  // through the status it returns.
  services_.cloud_store->DownloadContent(
      context_->cloud_read_only_item_id(), context_->revision_id, download_start_offset_,
      context_->revision_cloud_content_size - download_start_offset_,
      context_->revision_cloud_content_size, mode_ != FetchContentMode::FETCH_FOR_PRECACHE,
      services_.executor,
      [this, alive](ByteBuffer chunk) {
        std::shared_ptr<bool> live = alive.lock();
        if (!live || !*live) return Status::CANCELLED;
        return OnChunk(std::move(chunk));
      },
      [this, alive](Status status) {
        std::shared_ptr<bool> live = alive.lock();
        if (live && *live) OnDownloadFinished(status);
      });
}

// Takes one chunk from the store and answers whether more is wanted; any status but SUCCESS asks
// the store to stop. Bytes accepted before a stop stay buffered until OnDownloadFinished flushes
// them.
Status FetchContentFlowImpl::OnChunk(ByteBuffer chunk) {
  const int64_t size = chunk.size();
  if (first_byte_latency_ms_ < 0) {
    rate_stopwatch_.Restart();
    first_byte_latency_ms_ =
        std::min(first_byte_stopwatch_.ElapsedMillis(), kMaxFirstByteLatencyMs);
    first_chunk_size_ = size;
  }
  bytes_received_ += size;
  if (!contexts_.empty()) bytes_received_while_waited_for_ = bytes_received_;
  if (services_.hooks != nullptr) services_.hooks->RecordDownloadedBytes(size);
  if (size == 0) return Status::SUCCESS;
  const int64_t revision_size = context_->revision_cloud_content_size;
  // Counts bytes handed to the cache as well as those still buffered. With a download from 200, a
  // write offset of 600 and 100 buffered, 500 were received. In a revision of 1000 bytes that
  // leaves room for 300, so a chunk of 400 is cut to 300 and the download ends.
  const int64_t received_before = write_offset_ + buffered_bytes_ - download_start_offset_;
  // A response longer than the revision is cut at its end: the extra bytes never reach
  // the cache.
  const int64_t room = revision_size - download_start_offset_ - received_before;
  if (size > room) {
    if (room > 0) {
      chunked_buffer_.Append(ByteBuffer(chunk.data(), room));
      buffered_bytes_ += room;
      ++pending_chunks_;
    }
    download_stopped_ = true;
    return Status::RESPONSE_TOO_LARGE_ERROR;
  }
  chunked_buffer_.Append(IntoBatchBuffer(std::move(chunk)));
  buffered_bytes_ += size;
  ++pending_chunks_;
  const int64_t received = received_before + size;
  // Compared as an end offset, so that a download that began inside the revision is never
  // stopped once the revision's last byte has arrived.
  if (download_start_offset_ + received < revision_size) {
    // With no request left, the download still goes on to its target length and then through the
    // read-ahead, in case the next read follows on. If 65536 bytes had come while somebody waited
    // and the read-ahead is 240000, it stops at 305536. After a refused merge the read-ahead is
    // skipped.
    const bool nobody_waits = contexts_.empty() && received >= download_length_ &&
                              (merge_refused_ ||
                               received >= bytes_received_while_waited_for_ + ReadAhead());
    if (cancelled_ || nobody_waits) {
      download_stopped_ = true;
      return Status::CANCELLED;
    }
  }
  // Keeps the range in step with bytes read ahead, so that MergeWhenRunning measures from what has
  // really arrived.
  if (received > download_length_) download_length_ = received;
  if (ShouldFlushChunkedBuffer()) FlushChunkedBuffer();
  return BackgroundPaused() ? Status::DOWNLOAD_PAUSED : Status::SUCCESS;
}

bool FetchContentFlowImpl::ShouldFlushChunkedBuffer() {
  const int64_t threshold = FetchFlushThreshold(mode_);
  if (threshold == 0) {
    VASKO_LOG_ERROR("Unsupported fetch content mode.");
    ReportAssertion("false");
    return false;
  }
  return buffered_bytes_ >= threshold;
}

// Hands the buffered bytes to the cache as one write. The chunk count travels with the callback,
// because pending_chunks_ goes down when the write is reported, not here.
void FetchContentFlowImpl::FlushChunkedBuffer() {
  const int64_t size = buffered_bytes_;
  int64_t count = 0;
  for (auto it = chunked_buffer_.begin(); it != chunked_buffer_.end(); ++it) ++count;
  if (size == 0) {
    if (count != 0) ReportAssertion("chunk_count == 0");
    pending_chunks_ -= count;
    chunked_buffer_ = ChunkedBuffer();
    return;
  }
  // The buffer is emptied and the write offset moved on before the cache is called, so chunks that
  // arrive during the write start a new batch right behind this one.
  ChunkedBuffer batch = std::move(chunked_buffer_);
  chunked_buffer_ = ChunkedBuffer();
  buffered_bytes_ = 0;
  const int64_t offset = write_offset_;
  write_offset_ += size;
  std::weak_ptr<bool> alive = alive_;
  services_.content_cache->WriteAndReturnBuffers(
      std::move(batch), offset, write_handle_,
      [this, alive, count, offset, size](Status status, ChunkedBuffer written) {
        std::shared_ptr<bool> live = alive.lock();
        if (!live || !*live) return;
        KeepSpareBuffers(std::move(written));
        OnChunkWrittenToCache(count, offset, size, status);
      });
}

ByteBuffer FetchContentFlowImpl::IntoBatchBuffer(ByteBuffer chunk) {
  // A chunk this large fills a batch alone and is flushed right away, so copying it would gain
  // nothing.
  if (chunk.size() >= FetchFlushThreshold(mode_)) return chunk;
  // A spare too small for the chunk is dropped: chunks keep their size, mostly.
  while (!spare_buffers_.empty() && spare_buffers_.back().capacity() < chunk.size()) {
    spare_bytes_ -= spare_buffers_.back().capacity();
    spare_buffers_.pop_back();
  }
  if (spare_buffers_.empty()) return chunk;
  ByteBuffer spare = std::move(spare_buffers_.back());
  spare_buffers_.pop_back();
  spare_bytes_ -= spare.capacity();
  // The loop above left a spare with room for the whole chunk, so the copy fits the storage it
  // already has.
  spare.Clear();
  spare.Append(chunk.data(), chunk.size());
  return spare;
}

void FetchContentFlowImpl::KeepSpareBuffers(ChunkedBuffer written) {
  const int64_t limit = FetchFlushThreshold(mode_);
  for (ByteBuffer& buffer : written.TakeChunks()) {
    // With a limit of 4194304 bytes, 64 buffers of 65536 are kept and a 65th is let go. The loop
    // goes on after a buffer that doesn't fit, since a smaller one may still do so.
    if (buffer.capacity() == 0 || spare_bytes_ + buffer.capacity() > limit) continue;
    spare_bytes_ += buffer.capacity();
    spare_buffers_.push_back(std::move(buffer));
  }
}

// Accounts for one written batch, then answers the requests that end within it, with the write's
// status. A failed write doesn't stop the download: the status is kept in write_status_, and
// RunInternal returns it after the entry is closed.
void FetchContentFlowImpl::OnChunkWrittenToCache(int64_t count, int64_t offset, int64_t size,
                                                 Status status) {
  const int64_t end = offset + size;
  if (status == Status::SUCCESS) {
    context_->content_cache_entry_size = std::max(context_->content_cache_entry_size, end);
  }
  pending_chunks_ -= count;
  if (pending_chunks_ < 0) ReportAssertion("pending_chunks_ >= 0");
  CompleteSatisfiedContexts(end, status);
  if (status != Status::SUCCESS) {
    write_status_ = status;
  } else {
    context_->pending_download_offset = std::max(context_->pending_download_offset, end);
    if (services_.tracker != nullptr && mode_ != FetchContentMode::FETCH_FOR_PRECACHE) {
      services_.tracker->RecordChunkWritten(
          context_->stable_id(), context_->content_cache_id, request_id_,
          static_cast<int32_t>(mode_), services_.content_cache->GetEntrySize(write_handle_),
          context_->revision_cloud_content_size, status, context_->local_title);
    }
    progress_();
    if (services_.tracker != nullptr && BackgroundPaused()) {
      services_.tracker->RecordTransferProgress(context_->stable_id(), context_->content_cache_id,
                                                request_id_, static_cast<int32_t>(mode_));
    }
  }
  // Comes last, because it hands the download's status to the waiting Run, which goes on to close
  // the entry. The function is moved out first, so the member is already empty when it runs.
  if (pending_chunks_ == 0 && deferred_completion_) {
    std::function<void()> deferred = std::move(deferred_completion_);
    deferred_completion_ = nullptr;
    deferred();
  }
}

void FetchContentFlowImpl::OnDownloadFinished(Status status) {
  if (status != Status::SUCCESS && status != Status::DOWNLOAD_PAUSED &&
      services_.hooks != nullptr) {
    services_.hooks->ReportDownloadFailure(status);
  }
  download_stopped_ = true;
  if (services_.tracker != nullptr) services_.tracker->AddDownloadProgress(-1);
  // The last bytes are often fewer than the flush threshold and would never be written without
  // this flush. It must come before the check of pending_chunks_, which counts them.
  FlushChunkedBuffer();
  std::function<void(Status)> deliver = deliver_;
  if (pending_chunks_ == 0) {
    if (deliver) deliver(status);
    return;
  }
  // Writes are still on their way, so the status is held back until OnChunkWrittenToCache sees the
  // last of them. It is the download's status; a failed write is reported separately through
  // write_status_.
  deferred_completion_ = [deliver, status] {
    if (deliver) deliver(status);
  };
}

// Answers the requests that end at or before end_offset, in the order they were added. At 300, a
// request for 100 to 300 is answered and one for 200 to 400 stays. Just the end is compared, which
// relies on the download running forward from a start no later than the requests it serves and on
// batches being reported in order.
void FetchContentFlowImpl::CompleteSatisfiedContexts(int64_t end_offset, Status status) {
  std::vector<std::function<void(Status)>> done;
  for (;;) {
    auto satisfied = std::stable_partition(contexts_.begin(), contexts_.end(),
                                           [end_offset](const FetchRequest& request) {
                                             return request.end() > end_offset;
                                           });
    if (satisfied == contexts_.end()) break;
    for (auto it = satisfied; it != contexts_.end(); ++it) done.push_back(std::move(it->completion));
    contexts_.erase(satisfied, contexts_.end());
  }
  // Called after the answered requests have left contexts_, from a local list, so a completion
  // that leads to a change of contexts_ doesn't disturb this loop.
  for (auto& completion : done) completion(status);
}

bool FetchContentFlowImpl::AbsorbSingleRequest(FetchContentFlowImpl* other) {
  if (other->contexts_.size() != 1) {
    ReportAssertion("other_flow_impl->contexts_.size() == 1");
  }
  for (FetchRequest& request : other->contexts_) contexts_.push_back(std::move(request));
  other->contexts_.clear();
  // Undoes the count the other flow added in its constructor. This flow still counts itself, so
  // the result must stay above 0.
  --context_->pending_fetch_content_task_instances;
  if (!(context_->pending_fetch_content_task_instances > 0)) {
    ReportAssertion("content_context_->pending_fetch_content_task_instances > 0");
  }
  if (services_.tracker != nullptr) {
    services_.tracker->EndItemTransfer(context_->stable_id(), request_id_,
                                       static_cast<int32_t>(mode_), Status::SUCCESS);
  }
  return true;
}

// Joins another flow's request before the download starts, if the two ranges overlap or touch. 0
// to 100 and 100 to 250 become 0 to 250, while 0 to 100 and 150 to 200 are refused, as the gap
// would be fetched for nobody. The cast is unchecked, so the other flow must come from
// MakeFetchContentFlow.
bool FetchContentFlowImpl::Merge(FetchContentFlow* other_flow) {
  auto* other = static_cast<FetchContentFlowImpl*>(other_flow);
  if (other->context_ != context_) return false;
  const int64_t s1 = download_start_offset_;
  const int64_t e1 = SaturatingAdd(s1, download_length_);
  const int64_t s2 = other->download_start_offset_;
  const int64_t e2 = SaturatingAdd(s2, other->download_length_);
  const bool overlap = std::max(s1, s2) < std::min(e1, e2);
  const bool touch = e2 == s1 || e1 == s2;
  if (!overlap && !touch) {
    merge_refused_ = true;
    return false;
  }
  AbsorbSingleRequest(other);
  download_start_offset_ = std::min(s1, s2);
  // Moves with the start, which may now be lower; otherwise the first batch would be written at
  // the wrong place in the entry.
  write_offset_ = download_start_offset_;
  download_length_ = std::max(e1, e2) - download_start_offset_;
  return true;
}

// Takes another flow's request into a running download if it starts between the download's start
// and the end it would reach by reading ahead. With a range of 0 to 65536 and a read-ahead of
// 240000, a request at 300000 is taken and one at 400000 refused.
bool FetchContentFlowImpl::MergeWhenRunning(FetchContentFlow* other_flow) {
  auto* other = static_cast<FetchContentFlowImpl*>(other_flow);
  if (other->context_ != context_) return false;
  if (context_->pending_download_state == ContentContextImpl::QUEUED) return false;
  // A download that has stopped brings no more bytes: a request taken now would be
  // answered with the flow's result although its range was never fetched.
  if (download_stopped_) return false;
  if (context_->pending_download_state != ContentContextImpl::RUNNING) {
    ReportAssertion(
        "content_context_->pending_download_state == ContentContextImpl::DownloadState::RUNNING");
  }
  const int64_t s1 = download_start_offset_;
  const int64_t e1 = SaturatingAdd(s1, download_length_);
  const int64_t s2 = other->download_start_offset_;
  const int64_t e2 = SaturatingAdd(s2, other->download_length_);
  const int64_t projected_end = SaturatingAdd(e1, ReadAhead());
  // The start can't move back once bytes flow. RunInternal may have moved it past cached bytes, so
  // a request that begins among those is refused as well.
  if (s2 < s1 || s2 > projected_end) {
    merge_refused_ = true;
    return false;
  }
  AbsorbSingleRequest(other);
  download_length_ = std::max(e1, e2) - s1;
  // Reads of the taken range wait for it like reads of the first one.
  context_->pending_download_end_offset =
      std::max(context_->pending_download_end_offset, SaturatingAdd(s1, download_length_));
  return true;
}

}  // namespace

// Requests are answered as batches are written, so reads use small batches to get their bytes
// early, while whole-file and precache fetches save on writes with large ones. A value outside the
// enum gives 0, which ShouldFlushChunkedBuffer reports as unsupported.
int64_t FetchFlushThreshold(FetchContentMode mode) {
  switch (mode) {
    case FetchContentMode::FETCH_FOR_READ:
      return 65536;
    case FetchContentMode::FETCH_WHOLE_FILE:
    case FetchContentMode::FETCH_FOR_PRECACHE:
      return 4194304;
  }
  return 0;
}

std::unique_ptr<FetchContentFlow> MakeFetchContentFlow(
    std::shared_ptr<ContentContextImpl> context, FetchContentMode mode, int64_t offset,
    int64_t length, bool force, const FetchContentServices& services, int64_t request_id,
    std::function<void(Status)> completion) {
  return std::make_unique<FetchContentFlowImpl>(std::move(context), mode, offset, length, force,
                                                services, request_id, std::move(completion));
}

// The flow checks tracker, delegate, hooks and disk_executor for null before use, so the
// environment may leave them out. It uses content_cache and cloud_store unchecked, so a flow that
// downloads needs both.
FetchContentServices FetchServicesOf(const TaskReferences& environment, const Clock* clock) {
  FetchContentServices services;
  services.content_cache = environment.content_cache;
  services.cloud_store = environment.cloud_store;
  services.tracker = environment.activity_tracker;
  services.delegate = environment.listener;
  services.disk_executor = environment.platform;
  services.hooks = environment.metrics;
  services.executor = environment.executor;
  services.clock = clock;
  return services;
}

}  // namespace vasko
