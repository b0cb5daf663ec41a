// SyncEngineImpl's content roads (opens, fetches, reads, thumbnails, writes, closes and
// the content size), its pin handling, and the merges of query results.
#include <algorithm>
#include <string>
#include <utility>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/common/item_constants.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/base/client/common/item_util.h"
#include "filesync/store/client/common/store_log.h"
#include "filesync/sync/client/sync/content_cache.h"
#include "filesync/sync/client/sync/content_pinning.h"
#include "filesync/sync/client/sync/sync_engine_activity_tracker.h"
#include "filesync/sync/client/sync/sync_engine_impl.h"

namespace vasko {
namespace {

// Reaches RunContentFetchWithRetry through RunContentFetch, so opens with fetch and prefetches
// share this limit; only the recovery of a short read uses the smaller one below.
constexpr int64_t kContentFetchAttempts = 50;
// Kept low because an app's read stays unanswered while these attempts run.
constexpr int64_t kShortReadFetchAttempts = 3;

// OnRangeFetched leaves the reader unanswered for exactly these statuses, as the fetch may still
// be rerun. A status added here must therefore be one after which OnRangeFetchFinished still
// delivers a final answer.
bool IsRetriedStatus(Status status) {
  return status == Status::UNAVAILABLE_WHILE_OFFLINE ||
         status == Status::TEMPORARILY_UNAVAILABLE || status == Status::DOWNLOAD_PAUSED;
}

// The first `length` bytes of `data`.
ByteBuffer Prefix(const ByteBuffer& data, int64_t length) {
  // Clamps at both ends: with 10 bytes of data, a length of 30 gives 10 bytes and a length of -20
  // gives none. OnReadContentTaskComplete relies on the lower bound for reads that start past the
  // end of the cloud content.
  return ByteBuffer(data.data(), std::max<int64_t>(0, std::min(length, data.size())));
}

}  // namespace

// What a read entry asked for.
struct SyncEngineImpl::ReadRequest {
  int64_t offset = 0;
  int64_t size = 0;
  // The request's own reference: Read moves its argument into the first task, and a recovery still
  // needs the context for its fetch and its second read.
  std::shared_ptr<ContentContextImpl> context;
  BufferCallback done;
};

// The shared state of one short-read recovery; the first answer is the only one.
struct SyncEngineImpl::ShortReadRecovery {
  // Shared by the unblock and done callbacks of the fetch and by the second read, whichever of
  // them runs last.
  std::shared_ptr<ReadRequest> request;
  // The bytes the first read returned. OnRemainderRead moves them out when it answers, so they can
  // be used only once.
  std::shared_ptr<ByteBuffer> first_part;
  int64_t rest_offset = 0;
  int64_t rest_length = 0;
  bool answered = false;
  // True once a second read of the missing range has been queued. From then on that read owns the
  // answer, and the end of the fetch must not answer in its place.
  bool re_read = false;

  // The flag is set before the callback runs, so a call that comes back in from the reader's own
  // code finds the recovery already answered. Later answers are dropped silently, which lets
  // several paths report without checking first.
  void Answer(Status status, ByteBuffer data) {
    if (answered) return;
    answered = true;
    request->done(status, std::move(data));
  }
};

// Builds the state for a fresh series of attempts. Reruns must pass on the state they are given
// instead of calling this again, or the count would restart at 0 and the limit would never be
// reached.
RetryState SyncEngineImpl::MakeContentRetryState(int64_t max_attempts,
                                                 bool wait_for_network) const {
  RetryState state;
  state.max_attempts = max_attempts;
  state.attempt_count = 0;
  state.wait_for_network = wait_for_network;
  state.merge_results_first = false;
  // Held by a shared pointer, so the copies of the state that the rerun lambdas capture all use
  // the same backoff.
  state.backoff = std::shared_ptr<ExponentialBackoff>(
      ExponentialBackoff::FromOptions(options_.retry_backoff(), executor_, clock_));
  return state;
}

// --- Open and fetch ------------------------------------------------------------------------

void SyncEngineImpl::OpenContent(OpenMode mode, int64_t stable_id, const LocalContentEntry& entry,
                                 OpenCallback done) {
  std::unique_ptr<SyncEngineTask> task = tasks_->MakeOpenTask(
      TaskKey(task_names::kOpen), mode, 0, stable_id, entry, task_environment_);
  // This callback captures nothing of the engine and so needs no liveness check. Callers whose own
  // callback uses the engine, such as OpenForFetch, add the check themselves.
  QueueTask(std::move(task), [done = std::move(done)](CloudResult result) {
    done(result.status, std::move(result.content_context));
  });
}

void SyncEngineImpl::OpenForFetch(OpenMode mode, FetchContentMode fetch_mode, int64_t stable_id,
                                  uint64_t request_id, const LocalContentEntry& entry,
                                  StatusCallback done) {
  // The engine's callbacks hold this weak flag instead of trusting the captured this pointer. If
  // the flag is gone or false when the open completes, the callback returns before it touches the
  // engine, and done is not called.
  std::weak_ptr<bool> alive = alive_;
  OpenContent(mode, stable_id, entry,
              [this, alive, mode, fetch_mode, request_id, done = std::move(done)](
                  Status status, std::shared_ptr<ContentContextImpl> context) {
                std::shared_ptr<bool> live = alive.lock();
                if (!live || !*live) return;
                OnOpenedForFetch(mode, fetch_mode, request_id, done, status, std::move(context));
              });
}

// Turns the result of an open into one final status for the caller. A context that was opened is
// always passed to a fetch first and closed after it, so the caller never receives it and has
// nothing to close.
void SyncEngineImpl::OnOpenedForFetch(OpenMode mode, FetchContentMode fetch_mode,
                                      uint64_t request_id, const StatusCallback& done,
                                      Status status, std::shared_ptr<ContentContextImpl> context) {
  if (status == Status::SUCCESS && context != nullptr) {
    const int64_t length = context->revision_cloud_content_size;
    std::weak_ptr<bool> alive = alive_;
    // Fetches the whole revision, from 0 to its cloud size. The unblock callback is empty because
    // nobody here waits for a partial range; only the final status counts.
    RunContentFetch(context, fetch_mode, 0, length, request_id, [](Status) {},
                    [this, alive, context, done](Status fetch_status) {
                      std::shared_ptr<bool> live = alive.lock();
                      if (!live || !*live) return;
                      // The close runs whether or not the fetch succeeded, since the open took the
                      // context. A fetch failure wins over the close status, so a failed fetch
                      // followed by a clean close still reports the fetch's error.
                      Close(context, [fetch_status, done](Status close_status) {
                        done(fetch_status != Status::SUCCESS ? fetch_status : close_status);
                      });
                    });
    return;
  }
  if (status == Status::SUCCESS) {
    // An open that succeeded without a context has nothing to fetch or close.
    STORE_REPORT_ASSERTION(metrics_, "context");
    done(Status::SYNC_ENGINE_ERROR);
    return;
  }
  // The content is already there, so nothing needs fetching and the caller sees success. Only a
  // prefetch is expected to get this status; other modes are reported but receive the same answer.
  if (status == Status::FILE_EXISTS) {
    if (mode != OpenMode::OPEN_FOR_PREFETCH) {
      STORE_REPORT_ASSERTION(metrics_, "open_mode == OpenMode::OPEN_FOR_PREFETCH");
    }
    done(Status::SUCCESS);
    return;
  }
  VASKO_LOG_ERROR("Opening file in mode %d failed with status %s.", static_cast<int>(mode),
                  vasko::Status_Name(status).c_str());
  done(status);
}

void SyncEngineImpl::RunContentFetch(std::shared_ptr<ContentContextImpl> context,
                                     FetchContentMode mode, int64_t offset, int64_t length,
                                     uint64_t request_id, std::function<void(Status)> unblock,
                                     StatusCallback done) {
  // Fetches for a read do not wait for the network, because a reader is waiting for the bytes; the
  // other modes may wait until a connection returns.
  RetryState state = MakeContentRetryState(
      kContentFetchAttempts, /*wait_for_network=*/mode != FetchContentMode::FETCH_FOR_READ);
  RunContentFetchWithRetry(std::move(context), mode, offset, length, request_id,
                           std::move(unblock), std::move(done), std::move(state));
}

// Runs one attempt and hands the completion what it needs to run the next. Each rerun enters here
// again with the same range, request id and callbacks, and only the retry state differs.
void SyncEngineImpl::RunContentFetchWithRetry(std::shared_ptr<ContentContextImpl> context,
                                              FetchContentMode mode, int64_t offset,
                                              int64_t length, uint64_t request_id,
                                              std::function<void(Status)> unblock,
                                              StatusCallback done, RetryState retry_state) {
  FetchContentParameters parameters;
  parameters.mode = mode;
  parameters.offset = offset;
  parameters.length = length;
  parameters.extra = 0;
  parameters.request_id = request_id;
  // The context and unblock are passed as copies because the rerun lambda below captures them too.
  // Moving them into the task would leave a retry with empty ones.
  std::unique_ptr<FetchContentTask> task = tasks_->MakeFetchContentTask(
      TaskKey(task_names::kFetchContent), context, parameters, task_environment_, unblock);
  RetryableCompletion::RerunFactory rerun = [this, context, mode, offset, length, request_id,
                                             unblock, done](RetryState next) -> Task {
    // The rerun goes through Guarded and uses the engine pointer it is handed, not the this of the
    // first attempt, since it may run much later.
    return Guarded([context, mode, offset, length, request_id, unblock, done,
                    next](SyncEngineImpl* engine) {
      engine->RunContentFetchWithRetry(context, mode, offset, length, request_id, unblock, done,
                                       next);
    });
  };
  QueueTask(std::move(task),
            MakeRetryingCompletion(std::move(retry_state), std::move(rerun),
                                   [done](CloudResult result) { done(result.status); }));
}

// --- Reads ---------------------------------------------------------------------------------

void SyncEngineImpl::RunReadContentTask(std::shared_ptr<ContentContextImpl> context,
                                        int64_t offset, int64_t size, BufferCallback done) {
  std::unique_ptr<SyncEngineTask> task = tasks_->MakeReadContentTask(
      TaskKey(task_names::kReadContent), TaskKey(task_names::kFetchContent), std::move(context),
      offset, size, task_environment_);
  QueueTask(std::move(task), [done = std::move(done)](CloudResult result) {
    done(result.status, std::move(result.content));
  });
}

void SyncEngineImpl::Read(std::shared_ptr<ContentContextImpl> context, int64_t offset,
                          int64_t size, BufferCallback done) {
  // The content entries come from the app: a missing context or a negative range is refused
  // here, as no task could work on it.
  if (context == nullptr || offset < 0 || size < 0) {
    done(Status::INVALID_ARGUMENT, ByteBuffer());
    return;
  }
  // Shared because both the first read and a possible recovery need it, and just one of them calls
  // its done.
  auto request = std::make_shared<ReadRequest>();
  request->offset = offset;
  request->size = size;
  request->context = context;
  request->done = std::move(done);
  std::weak_ptr<bool> alive = alive_;
  RunReadContentTask(std::move(context), offset, size,
                     [this, alive, request](Status status, ByteBuffer data) {
                       std::shared_ptr<bool> live = alive.lock();
                       if (!live || !*live) return;
                       OnReadContentTaskComplete(request, status, std::move(data));
                     });
}

// Decides whether the bytes returned are the whole answer. The tests go in order: a failed read,
// an exact size, local content, the end of the cloud content, too many bytes. Only a short read
// inside the cloud content passes them all and starts a fetch.
void SyncEngineImpl::OnReadContentTaskComplete(const std::shared_ptr<ReadRequest>& request,
                                               Status status, ByteBuffer data) {
  if (status != Status::SUCCESS && status != Status::UNAVAILABLE_RESOURCE) {
    request->done(status, ByteBuffer());
    return;
  }
  // A missing resource counts as zero bytes read, not as a failure, so content that is not cached
  // yet goes on to the recovery below.
  if (status == Status::UNAVAILABLE_RESOURCE) data = ByteBuffer();
  const int64_t got = data.size();
  // A read of size 0 normally ends here with the task's own status, before the context is looked
  // at.
  if (got == request->size) {
    request->done(status, std::move(data));
    return;
  }
  const ContentContextImpl* context = request->context.get();
  // Content written here and not yet uploaded is the file's content, whatever the size of
  // the cloud revision it started from: a short read has reached its end, and nothing
  // past the cloud size may be cut off or fetched.
  if (context == nullptr || context->revision_id.empty() || context->has_local_content ||
      context->content_modified) {
    request->done(status, std::move(data));
    return;
  }
  const int64_t cloud_size = context->revision_cloud_content_size;
  if (request->offset + got >= cloud_size) {
    // The read reached the end of the cloud content: nothing more to fetch. Bytes past
    // the end are not part of the revision.
    if (got != 0 && status != Status::SUCCESS && cloud_size != 0) {
      STORE_REPORT_ASSERTION(
          metrics_,
          "status == Status::SUCCESS || context_impl->revision_cloud_content_size == 0 || "
          "(offset == context_impl->revision_cloud_content_size && data.empty())");
    }
    // With a cloud size of 100, a read of 50 at offset 90 that got 60 bytes keeps min(50, 10) =
    // 10. At offset 120 with nothing read, kept is -20, and Prefix turns that into an empty
    // buffer, so reading past the end is an empty success.
    const int64_t kept = std::min(request->size, cloud_size - request->offset);
    if (got > kept) data = Prefix(data, kept);
    request->done(Status::SUCCESS, std::move(data));
    return;
  }
  if (got > request->size) {
    // More than asked, inside the content: the asked range is complete.
    STORE_REPORT_ASSERTION(metrics_, "static_cast<int64_t>(data.size()) <= size");
    request->done(status, Prefix(data, request->size));
    return;
  }

  auto recovery = std::make_shared<ShortReadRecovery>();
  recovery->request = request;
  recovery->first_part = std::make_shared<ByteBuffer>(std::move(data));
  // A read of 50 at offset 100 that got 20 leaves a rest of 30 at offset 120. Only that rest is
  // fetched and read again; the first 20 bytes wait in first_part.
  recovery->rest_offset = request->offset + got;
  recovery->rest_length = request->size - got;
  const uint64_t request_id = ++next_request_id_;
  RetryState state = MakeContentRetryState(kShortReadFetchAttempts, /*wait_for_network=*/false);
  std::weak_ptr<bool> alive = alive_;
  // The first callback may hear that the range is readable before the fetch task ends, which lets
  // the reader be answered early. The second hears the final status and covers what the first left
  // open. Both do nothing once the engine is gone.
  RunContentFetchWithRetry(
      request->context, FetchContentMode::FETCH_FOR_READ, recovery->rest_offset,
      recovery->rest_length, request_id,
      [this, alive, recovery](Status fetched) {
        std::shared_ptr<bool> live = alive.lock();
        if (live && *live) OnRangeFetched(recovery, fetched);
      },
      [this, alive, recovery](Status finished) {
        std::shared_ptr<bool> live = alive.lock();
        if (live && *live) OnRangeFetchFinished(recovery, finished);
      },
      std::move(state));
}

// Called for each status the fetch reports through unblock, possibly once per attempt. Success
// starts the second read, a lasting failure answers the reader at once, and a retried status
// leaves the answer to a later attempt or to OnRangeFetchFinished.
void SyncEngineImpl::OnRangeFetched(const std::shared_ptr<ShortReadRecovery>& recovery,
                                    Status status) {
  if (status == Status::SUCCESS) {
    // Set before the read is queued, so that a fetch finishing in the meantime leaves the answer
    // to OnRemainderRead.
    recovery->re_read = true;
    std::weak_ptr<bool> alive = alive_;
    RunReadContentTask(recovery->request->context, recovery->rest_offset, recovery->rest_length,
                       [this, alive, recovery](Status read_status, ByteBuffer data) {
                         std::shared_ptr<bool> live = alive.lock();
                         if (live && *live) OnRemainderRead(recovery, read_status, std::move(data));
                       });
    return;
  }
  recovery->re_read = false;
  if (!IsRetriedStatus(status)) recovery->Answer(status, ByteBuffer());
}

void SyncEngineImpl::OnRemainderRead(const std::shared_ptr<ShortReadRecovery>& recovery,
                                     Status status, ByteBuffer data) {
  if (status == Status::SUCCESS) {
    ByteBuffer joined = std::move(*recovery->first_part);
    // Cut to the missing length so that the joined buffer never exceeds the size asked for: 20
    // first bytes and a rest of 30 give at most 50, even if the second read returns more.
    joined.Append(data.data(), std::min(data.size(), recovery->rest_length));
    recovery->Answer(Status::SUCCESS, std::move(joined));
  } else if (status == Status::UNAVAILABLE_RESOURCE) {
    // No bytes exist for the rest, so the reader gets the first part as a successful short read
    // instead of losing it.
    recovery->Answer(Status::SUCCESS, std::move(*recovery->first_part));
  } else {
    recovery->Answer(status, ByteBuffer());
  }
}

void SyncEngineImpl::OnRangeFetchFinished(const std::shared_ptr<ShortReadRecovery>& recovery,
                                          Status status) {
  // The second read was queued and will answer, whatever the fetch's final status is.
  if (recovery->re_read) return;
  if (status == Status::SUCCESS && !recovery->answered) {
    // The fetch stored the range without saying so first: read it now rather than
    // answer an empty success that would drop the bytes already read.
    OnRangeFetched(recovery, Status::SUCCESS);
    return;
  }
  // Reached after a failure or when the reader already has its answer. In the second case Answer
  // does nothing, so no further test is needed.
  recovery->Answer(status, ByteBuffer());
}

void SyncEngineImpl::PrefetchForRead(std::shared_ptr<ContentContextImpl> context, int64_t offset,
                                     int64_t length, StatusCallback done) {
  if (context == nullptr || offset < 0 || length < 0) {
    // Here done may be empty, unlike in Read and Write, which call theirs unconditionally. It is
    // therefore tested at both places that would call it.
    if (done) done(Status::INVALID_ARGUMENT);
    return;
  }
  // The caller hears the fetch's final status, so that every callback is answered once.
  const uint64_t request_id = ++next_request_id_;
  RunContentFetch(std::move(context), FetchContentMode::FETCH_FOR_READ, offset, length,
                  request_id, [](Status) {}, [done = std::move(done)](Status status) {
                    if (done) done(status);
                  });
}

// --- Thumbnails ----------------------------------------------------------------------------

void SyncEngineImpl::GetThumbnail(int64_t stable_id, BufferCallback done) {
  std::weak_ptr<bool> alive = alive_;
  thumbnails_cache_->HasEntry(stable_id, [this, alive, stable_id, done = std::move(done)](
                                             Status status, bool fetch_now) {
    std::shared_ptr<bool> live = alive.lock();
    if (!live || !*live) return;
    OnThumbnailQueryComplete(stable_id, done, status, fetch_now);
  });
}

void SyncEngineImpl::OnThumbnailQueryComplete(int64_t stable_id, const BufferCallback& done,
                                              Status status, bool fetch_now) {
  if (status != Status::SUCCESS) {
    done(status, ByteBuffer());
    return;
  }
  // With fetch_now the caller waits for the thumbnail task and gets its content. Otherwise the
  // item goes to the front of the thumbnail queue and the caller is told at once that there is no
  // thumbnail yet, so the bytes never arrive through this callback.
  if (fetch_now) {
    std::unique_ptr<SyncEngineTask> task = tasks_->MakeThumbnailTask(
        TaskKey(task_names::kFetchThumbnail), stable_id, 0, task_environment_);
    QueueTask(std::move(task), [done](CloudResult result) {
      done(result.status, std::move(result.content));
    });
    return;
  }
  thumbnail_queue_.EnqueueFront(stable_id);
  done(Status::UNAVAILABLE_RESOURCE, ByteBuffer());
}

// --- Writes, flushes and closes ------------------------------------------------------------

void SyncEngineImpl::RunWriteContentTask(std::shared_ptr<ContentContextImpl> context,
                                         WriteKind kind, int64_t value, ByteBuffer data,
                                         StatusCallback done) {
  // The meaning of value depends on kind: Write passes an offset, Truncate the new size, and Flush
  // 0. Data is empty for the last two.
  std::unique_ptr<SyncEngineTask> task =
      tasks_->MakeWriteContentTask(TaskKey(task_names::kWriteContent), kind, value,
                                   std::move(data), std::move(context), task_environment_);
  QueueTask(std::move(task), [done = std::move(done)](CloudResult result) { done(result.status); });
}

void SyncEngineImpl::Write(std::shared_ptr<ContentContextImpl> context, int64_t offset,
                           ByteBuffer data, StatusCallback done) {
  if (context == nullptr) {
    done(Status::INVALID_ARGUMENT);
    return;
  }
  // The old thumbnail no longer matches the content once it changes. This must also come before
  // the next statement, which moves the context away and would leave nothing to take the id from.
  thumbnails_cache_->RemoveEntries({context->stable_id()});
  RunWriteContentTask(std::move(context), WriteKind::kWrite, offset, std::move(data),
                      std::move(done));
}

void SyncEngineImpl::Truncate(std::shared_ptr<ContentContextImpl> context, int64_t size,
                              StatusCallback done) {
  if (context == nullptr) {
    done(Status::INVALID_ARGUMENT);
    return;
  }
  thumbnails_cache_->RemoveEntries({context->stable_id()});
  RunWriteContentTask(std::move(context), WriteKind::kTruncate, size, ByteBuffer(),
                      std::move(done));
}

void SyncEngineImpl::Flush(std::shared_ptr<ContentContextImpl> context, StatusCallback done) {
  if (context == nullptr) {
    done(Status::INVALID_ARGUMENT);
    return;
  }
  // Nothing is buffered, so success is reported at once and no task is queued.
  if (!context->has_unflushed_writes) {
    done(Status::SUCCESS);
    return;
  }
  RunWriteContentTask(std::move(context), WriteKind::kFlush, 0, ByteBuffer(), std::move(done));
}

void SyncEngineImpl::Close(std::shared_ptr<ContentContextImpl> context, StatusCallback done) {
  if (context == nullptr) {
    done(Status::INVALID_ARGUMENT);
    return;
  }
  const int64_t stable_id = context->stable_id();
  // A context already gone from the cache has no reference count (asking would report it).
  if (context->open_mode == OpenMode::OPEN_FOR_READ && content_contexts_.Contains(stable_id) &&
      content_contexts_.GetReferenceCount(stable_id) == 1) {
    // A read context closed by its last holder has nobody left to fetch for. The comparison is by
    // address, so fetches on other contexts go on, and the raw pointer is used only during this
    // call, while context still owns the object. With a reference count of 2, nothing is
    // cancelled.
    const ContentContextImpl* closing = context.get();
    CancelFetchFlows(
        [closing](const ContentContextImpl& candidate) { return &candidate == closing; });
  }
  std::unique_ptr<SyncEngineTask> task = tasks_->MakeCloseTask(context, task_environment_);
  std::weak_ptr<bool> alive = alive_;
  QueueTask(std::move(task), [this, alive, done = std::move(done)](CloudResult result) {
    std::shared_ptr<bool> live = alive.lock();
    if (!live || !*live) {
      // Unlike most callbacks here, this one still answers when the engine is gone, because the
      // status needs nothing from the engine. Only the follow-up push is skipped.
      done(result.status);
      return;
    }
    OnCloseTaskComplete(done, std::move(result));
  });
}

void SyncEngineImpl::OnCloseTaskComplete(const StatusCallback& done, CloudResult result) {
  // Content changed by a close may need uploading. The caller hears its status first, and the push
  // is scheduled after that.
  const bool push = result.push_requested;
  done(result.status);
  if (push) RunPushTaskSoon();
}

void SyncEngineImpl::CancelFetchFlows(
    const std::function<bool(const ContentContextImpl&)>& matches) {
  for (SyncEngineTask* task : task_manager_->GetTasks(TaskKey(task_names::kFetchContent))) {
    // Tasks under this key that are not fetch tasks, or that have no context, are passed over, so
    // the predicate always gets a real context.
    auto* fetch = dynamic_cast<FetchContentTask*>(task);
    if (fetch == nullptr) continue;
    std::shared_ptr<ContentContextImpl> context = fetch->GetContentContext();
    if (context != nullptr && matches(*context)) fetch->CancelFlow();
  }
}

// --- Open, precache and swap ---------------------------------------------------------------

void SyncEngineImpl::Open(int64_t stable_id, OpenCallback done) {
  OpenContent(OpenMode::OPEN_FOR_READ, stable_id, LocalContentEntry(), std::move(done));
}

void SyncEngineImpl::Precache(int64_t stable_id, StatusCallback done) {
  const int64_t capacity = content_cache_->GetCapacity();
  // A capacity of 0 means there is no room at all, so the total size is not even asked for.
  if (capacity == 0) {
    done(Status::CACHE_FULL_FOR_PRECACHING);
    return;
  }
  int64_t used = 0;
  const Status usage = content_cache_->GetTotalSize(&used);
  if (usage != Status::SUCCESS) {
    done(usage);
    return;
  }
  // A capacity the cache does not know (negative) sets no limit.
  if (capacity > 0 && used * 100 / capacity >= 101) {
    // The division drops the fraction, so being slightly over is tolerated: with a capacity of
    // 1000, a use of 1009 gives 100 and passes, while 1010 gives 101 and is refused.
    done(Status::CACHE_FULL_FOR_PRECACHING);
    return;
  }
  const uint64_t request_id = ++next_request_id_;
  // An item whose content is already cached makes the open return FILE_EXISTS, which
  // OnOpenedForFetch turns into success, so precaching it again does no harm.
  OpenForFetch(OpenMode::OPEN_FOR_PREFETCH, FetchContentMode::FETCH_FOR_PRECACHE, stable_id,
               request_id, LocalContentEntry(), [done = std::move(done)](Status status) {
                 if (status == Status::SUCCESS) {
                   VASKO_LOG_DEBUG("File offlined: %s", vasko::Status_Name(status).c_str());
                 } else {
                   VASKO_LOG_ERROR("File offlined: %s", vasko::Status_Name(status).c_str());
                 }
                 done(status);
               });
}

void SyncEngineImpl::OpenForSwap(int64_t stable_id, const LocalContentEntry& entry,
                                 StatusCallback done) {
  const uint64_t request_id = ++next_request_id_;
  OpenForFetch(OpenMode::OPEN_FOR_SWAP, FetchContentMode::FETCH_WHOLE_FILE, stable_id,
               request_id, entry, std::move(done));
}

// --- Sizes and state -----------------------------------------------------------------------

int64_t SyncEngineImpl::GetContentSize(const torvy::ds::Item& item) {
  // The size comes from the best source at hand: an open context, then the dirty local content,
  // then the item's own file size. The result is -1 when none of them knows it.
  const ContentContextImpl* content_context = content_contexts_.Lookup(item.stable_id());
  if (content_context == nullptr) {
    const int64_t local_size = GetDirtyContentSize(item);
    if (local_size >= 0) return local_size;
    return item.has_file_size() ? item.file_size() : -1;
  }
  // Without local content or changes, the context's size is that of its cloud revision; the cache
  // entry may hold only part of it.
  if (!content_context->has_local_content && !content_context->content_modified) {
    if (content_context->revision_cloud_content_size < 0) {
      STORE_REPORT_ASSERTION(metrics_, "content_context->revision_cloud_content_size >= 0");
    }
    return content_context->revision_cloud_content_size;
  }
  const int64_t current = content_context->content_cache_entry_size;
  if (content_context->write_buffer.IsEmpty()) return current;
  if (content_context->write_buffer_start_offset < 0) {
    STORE_REPORT_ASSERTION(metrics_, "content_context->write_buffer_start_offset >= 0");
  }
  // Unflushed bytes may reach past the cached entry: with an entry of 100, 30 bytes buffered at 90
  // give 120, while 20 bytes at 10 lie inside it and leave 100.
  return std::max(current,
                  content_context->write_buffer_start_offset + content_context->write_buffer.Size());
}

void SyncEngineImpl::GetState(StateCallback done) {
  // Answered before the call returns. Without a tracker the caller gets a default state and still
  // sees success.
  SyncEngineActivityTracker* tracker = task_environment_.activity_tracker;
  done(Status::SUCCESS, tracker != nullptr ? tracker->state() : SyncEngineActivityState());
}

// --- Pins ------------------------------------------------------------------------------------

void SyncEngineImpl::OnItemPinChanged(const torvy::ds::Item& item, bool pinned) {
  if (listener_ != nullptr) {
    torvy::ds::ListChangesResponse response;
    response.set_status(Status::SUCCESS);
    torvy::ds::ItemChange* change = response.add_changes();
    *change = ItemChangeFromItemCopy(item);
    // The "pinned" property rides along as the change's own local property change.
    if (const torvy::ds::LocalOnlyProperty* pinned_property = FindLocalProperty(kPinnedProperty, item)) {
      *change->add_local_property() = *pinned_property;
    }
    listener_->NotifyChangeObservers(response);
  }
  // Folders have no content to keep or release, so their pin change ends with the notification
  // above.
  if (item.mime_type() == kFolderMimeType) return;
  if (pinned) {
    CheckPinnedState(item, content_cache_);
    pinned_downloader_.AddItem(item);
    return;
  }
  ReleasePinnedContent(item, content_cache_);
  pinned_downloader_.RemoveItem(item);
  const int64_t stable_id = item.stable_id();
  // Matches by item id, not by context address as Close does, so a running download stops
  // whichever context it belongs to. The item has left the pinned downloader by then. Contexts
  // whose download is not running are left alone.
  CancelFetchFlows([stable_id](const ContentContextImpl& context) {
    return context.stable_id() == stable_id &&
           context.pending_download_state == ContentContextImpl::RUNNING;
  });
}

// --- Merges of query results -----------------------------------------------------------------

void SyncEngineImpl::MergeQueryResults(std::unique_ptr<torvy::ds::ItemQueryRequest> query,
                                       QueryCompanion companion,
                                       std::vector<torvy::ds::Item> items,
                                       MergedItemsCallback done) {
  CloudFetchResult result;
  // A null query is allowed: the items are merged just the same, and no query is queued with them.
  if (query != nullptr) {
    BackfillQuery queued;
    // Copied, since the request itself is freed when this method returns.
    queued.request = *query;
    queued.complete = companion.flag;
    queued.limit = companion.value;
    result.queued_item_queries.push_back(std::move(queued));
  }
  MergeItemsIntoLocalStore(std::move(result), std::move(items), options_.field_51(),
                           std::move(done));
}

void SyncEngineImpl::MergeItems(std::vector<torvy::ds::Item> items, QueryResponseCallback done) {
  CloudFetchResult result;
  // Distinguishes this merge from the one above: it carries no query but marks the team roots as
  // refreshed, so it should be used only for items that justify that mark.
  result.team_torvy_roots_refreshed = true;
  MergeItemsIntoLocalStore(std::move(result), std::move(items), options_.field_51(),
                           MakeQueryResponse(std::move(done)));
}

}  // namespace vasko
