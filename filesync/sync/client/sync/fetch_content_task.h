// The two engine tasks of the app's read path.
//
// FetchContentTaskImpl ("FetchContentTask", the engine's FetchContentTask): owns one fetch
// content flow and runs it, for prefetches for reading, precaching and whole-file
// downloads. The task manager merges a later request of the same content into it, while it
// is queued (its flow's Merge) or running (MergeWhenRunning), and hands it the progress
// callback that lets waiting reads start after every stored batch. Its result is always
// posted to the engine executor.
//
// ReadContentTask ("ReadContentTask"): copies a byte range of an open file out of the
// content cache; it never downloads. It waits while a fetch of the same content is queued
// or has not yet written the read's range (`CanRunAlongside`), opens one read handle per
// content context (kept there for later reads), and answers UNAVAILABLE_RESOURCE when the
// cache cannot supply the bytes.
//
// Engine thread only; the bodies run in execution contexts of the pool.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_FETCH_CONTENT_TASK_H_
#define FILESYNC_SYNC_CLIENT_SYNC_FETCH_CONTENT_TASK_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "filesync/base/client/base/clock.h"
#include "filesync/sync/client/sync/engine_task_factory.h"
#include "filesync/sync/client/sync/fetch_content_flow.h"
#include "filesync/sync/client/sync/task_environment.h"

namespace vasko {

// The largest range one read asks of the cache; a longer read is answered short, as a
// file read may be.
inline constexpr int64_t kMaxReadChunk = int64_t{16} << 20;

class FetchContentTaskImpl : public FetchContentTask {
 public:
  // `first_completion` completes the flow's first request.
  FetchContentTaskImpl(TaskKey key, std::shared_ptr<ContentContextImpl> context,
                       const FetchContentParameters& parameters,
                       const TaskEnvironment& environment,
                       std::function<void(Status)> first_completion, bool force = false,
                       const Clock* clock = Clock::Real());
  FetchContentTaskImpl(const FetchContentTaskImpl&) = delete;
  FetchContentTaskImpl& operator=(const FetchContentTaskImpl&) = delete;

  void SetUnblockCallback(std::function<void()> unblock) override;
  void Run(TaskCompletion done) override;
  const TaskKey& GetTaskKey() const override { return key_; }
  // A queued request of the same kind whose range overlaps or touches this one's.
  bool MergeFrom(SyncEngineTask* other) override;
  // A request the running flow can still serve (not while flushing).
  bool Covers(const SyncEngineTask& other) const override;
  bool CanRunAlongside(const SyncEngineTask& other) const override;
  std::shared_ptr<ContentContextImpl> GetContentContext() const override;
  // The absorbed request's fetch context rides in this task's flow.
  bool SharesStatusWithAbsorbed() const override { return true; }
  void AddTraceAttributes(TaskAttributes* attributes) const override;
  void CancelFlow() override { flow_->Cancel(); }

  FetchContentFlow* flow() const { return flow_.get(); }

 private:
  const TaskKey key_;
  const TaskEnvironment environment_;
  bool flushing_ = false;
  const std::unique_ptr<FetchContentFlow> flow_;
};

class ReadContentTask : public SyncEngineTask {
 public:
  ReadContentTask(TaskKey key, TaskKey fetch_key, std::shared_ptr<ContentContextImpl> context,
                  int64_t offset, int64_t size, const TaskEnvironment& environment);
  ReadContentTask(const ReadContentTask&) = delete;
  ReadContentTask& operator=(const ReadContentTask&) = delete;

  void Run(TaskCompletion done) override;
  const TaskKey& GetTaskKey() const override { return key_; }
  bool CanRunAlongside(const SyncEngineTask& other) const override;
  std::shared_ptr<ContentContextImpl> GetContentContext() const override { return context_; }
  void AddTraceAttributes(TaskAttributes* attributes) const override;

 private:
  Status RunInternal(ByteBuffer* result, ExecutionContext* execution);

  const TaskKey key_;
  const TaskKey fetch_key_;
  const std::shared_ptr<ContentContextImpl> context_;
  const int64_t offset_;
  const int64_t size_;
  const TaskEnvironment environment_;
  bool flushing_ = false;
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_FETCH_CONTENT_TASK_H_
