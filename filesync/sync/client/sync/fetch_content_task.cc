/*
 * Runs downloads into the content cache and reads out of it as engine tasks, each flushing pending
 * local writes before it touches the cache. A fetch leaves the transfer to its flow, and requests
 * with an equal key join that flow through MergeFrom or Covers. A read never starts a download, so
 * its CanRunAlongside compares its range with the pending download range kept in the shared
 * content context. In both tasks flushing_ is set for the flush and stays set when the flush
 * fails, which keeps turning away requests that could otherwise join or run alongside.
 */
#include "filesync/sync/client/sync/fetch_content_task.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "filesync/base/client/base/await_on_execution_context.h"
#include "filesync/base/client/base/execution_context.h"
#include "filesync/base/client/base/executor_task.h"
#include "filesync/sync/client/sync/cloud_store.h"
#include "filesync/sync/client/sync/content_cache.h"
#include "filesync/sync/client/sync/write_content_flow.h"

namespace vasko {
namespace {

const FetchContentTaskImpl* AsFetchTask(const SyncEngineTask& task) {
  return dynamic_cast<const FetchContentTaskImpl*>(&task);
}

}  // namespace

FetchContentTaskImpl::FetchContentTaskImpl(TaskKey key, std::shared_ptr<ContentContextImpl> context,
                                           const FetchContentParameters& parameters,
                                           const TaskEnvironment& environment,
                                           std::function<void(Status)> first_completion,
                                           bool force, const Clock* clock)
    : key_(std::move(key)),
      environment_(environment),
      flow_(MakeFetchContentFlow(std::move(context), parameters.mode, parameters.offset,
                                 parameters.length, force, FetchServicesOf(environment, clock),
                                 static_cast<int64_t>(parameters.request_id),
                                 std::move(first_completion))) {}

void FetchContentTaskImpl::SetUnblockCallback(std::function<void()> unblock) {
  flow_->SetDownloadProgressCallback(std::move(unblock));
}

void FetchContentTaskImpl::Run(TaskCompletion done) {
  // The result always arrives from the engine executor, never inside Run.
  Executor* executor = environment_.executor;
  auto posted = [executor, done = std::move(done)](Status status) {
    PostToExecutor(executor, VASKO_TRACE_SITE("Run"), [done, status] { done(CloudResult(status)); });
  };
  environment_.context_pool->Run([this, posted](ExecutionContext* execution) {
    Status status = Status::SUCCESS;
    if (!GetContentContext()->write_buffer.IsEmpty()) {
      flushing_ = true;
      status = RunWriteContentFlow(WriteContentMode::kFlush, 0, GetContentContext(), environment_,
                                   execution);
      if (status == Status::SUCCESS) flushing_ = false;
    }
    // An interrupted flush takes neither branch: the flow is not run, and INTERRUPTED becomes the
    // task's result.
    if (status == Status::SUCCESS) {
      status = flow_->Run(execution);
    } else if (status != Status::INTERRUPTED) {
      // No download after a failed flush, but the flow still ends its booking of the
      // transfer (the context's pending count, the tracker's transfer) and answers its
      // requests, which it does only from Run.
      flow_->Cancel();
      // The flow's own status is dropped so that the task still answers with the flush failure.
      flow_->Run(execution);
    }
    // Captures no `this`, because the callback runs after the body has left the context.
    execution->SetOnFinished([posted, status] { posted(status); });
  });
}

bool FetchContentTaskImpl::MergeFrom(SyncEngineTask* other) {
  const FetchContentTaskImpl* fetch = other != nullptr ? AsFetchTask(*other) : nullptr;
  if (fetch == nullptr || !(fetch->GetTaskKey() == key_)) return false;
  return flow_->Merge(fetch->flow());
}

// Not a pure query despite the const: when it returns true, this task's flow has already taken
// over the other's request, so the caller must not run that request again. The check against
// `this` keeps a flow from being merged into itself.
bool FetchContentTaskImpl::Covers(const SyncEngineTask& other) const {
  const FetchContentTaskImpl* fetch = AsFetchTask(other);
  if (fetch == nullptr || fetch == this || !(fetch->GetTaskKey() == key_) || flushing_) {
    return false;
  }
  return flow_->MergeWhenRunning(fetch->flow());
}

// Tasks on the same cache entry are kept apart, and so is a task without a content context.
bool FetchContentTaskImpl::CanRunAlongside(const SyncEngineTask& other) const {
  const std::shared_ptr<ContentContextImpl> theirs = other.GetContentContext();
  return theirs != nullptr && theirs->content_cache_id != GetContentContext()->content_cache_id;
}

std::shared_ptr<ContentContextImpl> FetchContentTaskImpl::GetContentContext() const {
  return flow_->GetContentContext();
}

void FetchContentTaskImpl::AddTraceAttributes(TaskAttributes* attributes) const {
  flow_->GetTraceAttributes(attributes);
}

ReadContentTask::ReadContentTask(TaskKey key, TaskKey fetch_key,
                                 std::shared_ptr<ContentContextImpl> context, int64_t offset,
                                 int64_t size, const TaskEnvironment& environment)
    : key_(std::move(key)),
      fetch_key_(std::move(fetch_key)),
      context_(std::move(context)),
      offset_(offset),
      size_(size),
      environment_(environment) {}

void ReadContentTask::Run(TaskCompletion done) {
  environment_.context_pool->Run([this, done = std::move(done)](ExecutionContext* execution) {
    // The buffer is shared because the finishing callback uses it after this body has returned.
    auto bytes = std::make_shared<ByteBuffer>();
    const Status status = RunInternal(bytes.get(), execution);
    execution->SetOnFinished([done, status, bytes] {
      CloudResult result(status);
      if (status == Status::SUCCESS) result.content = std::move(*bytes);
      done(std::move(result));
    });
  });
}

Status ReadContentTask::RunInternal(ByteBuffer* result, ExecutionContext* execution) {
  // Refused before the context or the cache is touched.
  if (offset_ < 0 || size_ < 0 || size_ > std::numeric_limits<int64_t>::max() - offset_) {
    return Status::INVALID_ARGUMENT;
  }
  if (context_->closed) return Status::CANCELLED;
  // A lost write left the entry holding part of the new bytes over the older ones: that
  // mix is never served, the write's failure is.
  if (context_->write_status != Status::SUCCESS) return context_->write_status;
  if (context_->has_unflushed_writes) {
    flushing_ = true;
    const Status flushed =
        RunWriteContentFlow(WriteContentMode::kFlush, 0, context_, environment_, execution);
    if (flushed != Status::SUCCESS) return flushed;
    flushing_ = false;
  }
  // Comes after the flush, so an empty read still writes out pending data and reports a failure to
  // do so.
  if (size_ == 0) return Status::SUCCESS;
  ContentCache* cache = environment_.content_cache;
  if (context_->read_handle == nullptr) {
    // Opened into a local first, since reads with the same key may run during the wait and set the
    // context's handle.
    ContentCache::Handle handle = nullptr;
    const Status opened = AwaitOnExecutionContext(cache, &ContentCache::OpenEntryForRead,
                                                  execution, &handle, context_->content_cache_id,
                                                  /*flag=*/false);
    if (opened != Status::SUCCESS) return opened;
    if (context_->read_handle != nullptr) {
      // Another read opened one meanwhile: the context keeps a single handle.
      const Status closed =
          AwaitOnExecutionContext(cache, &ContentCache::CloseEntry, execution, kNoOutSlot, handle);
      if (closed != Status::SUCCESS) return closed;
    } else {
      context_->read_handle = handle;
    }
  }
  const bool local = context_->has_local_content || context_->has_unflushed_writes
                         ? true
                         : context_->unclosed_flag_set;
  // A 20 MiB read asks for the first 16 MiB only; the caller has to request the rest from the new
  // offset.
  const Status read = AwaitOnExecutionContext(cache, &ContentCache::Read, execution, result,
                                              offset_, std::min(size_, kMaxReadChunk), local,
                                              context_->read_handle);
  // INTERRUPTED is passed on as it is; other read failures are folded into one status, while
  // failures to open the entry above keep their own.
  if (read == Status::SUCCESS || read == Status::INTERRUPTED) return read;
  return Status::UNAVAILABLE_RESOURCE;
}

bool ReadContentTask::CanRunAlongside(const SyncEngineTask& other) const {
  const std::shared_ptr<ContentContextImpl> theirs = other.GetContentContext();
  if (theirs == nullptr) return false;
  if (theirs->content_cache_id != context_->content_cache_id) return true;
  if (other.GetTaskKey() == key_) return !flushing_;
  // A fetch through another context object is refused even for the same content, because the
  // pending range checked below is the one of context_ alone.
  if (!(other.GetTaskKey() == fetch_key_) || flushing_ || theirs != context_) return false;
  switch (context_->pending_download_state) {
    case ContentContextImpl::NONE:
      return true;
    case ContentContextImpl::RUNNING: {
      // Clamped rather than summed blindly, as this check does not rely on the range validation in
      // RunInternal.
      const int64_t end = offset_ > std::numeric_limits<int64_t>::max() - size_
                              ? std::numeric_limits<int64_t>::max()
                              : offset_ + size_;
      // True when the two ranges do not overlap. A read of [100, 150) waits while the pending
      // range is [120, 400), as 120 < 150, and may run once that range starts at 150.
      return std::max(offset_, context_->pending_download_offset) >=
             std::min(end, context_->pending_download_end_offset);
    }
    case ContentContextImpl::QUEUED:
      return false;
  }
  return false;
}

// Reports the size as requested, which can exceed what the capped read asks of the cache.
void ReadContentTask::AddTraceAttributes(TaskAttributes* attributes) const {
  attributes->emplace_back("content cache ID", std::to_string(context_->content_cache_id));
  attributes->emplace_back("offset", std::to_string(offset_));
  attributes->emplace_back("size", std::to_string(size_));
}

}  // namespace vasko
