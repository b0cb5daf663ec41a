/*
 * Answers each build request of the engine with one new task, moving the keys, contexts, buffers
 * and callbacks it was given into that task. No method here queues the task. Most arguments pass
 * straight through; a few are adapted on the way: the commit numbers become a settings object, the
 * thumbnail flag a bool and the write kind the write flow's mode. The clock and logger are set
 * once, while the start-up options are replaced on every MakeInitTask call.
 */
#include "filesync/sync/client/sync/engine_task_factory_impl.h"

#include <utility>

#include "filesync/sync/client/sync/close_task.h"
#include "filesync/sync/client/sync/commit_task.h"
#include "filesync/sync/client/sync/fetch_content_task.h"
#include "filesync/sync/client/sync/fetch_task.h"
#include "filesync/sync/client/sync/fetch_thumbnail_task.h"
#include "filesync/sync/client/sync/init_task.h"
#include "filesync/sync/client/sync/merge_task.h"
#include "filesync/sync/client/sync/open_task.h"
#include "filesync/sync/client/sync/push_task.h"
#include "filesync/sync/client/sync/write_content_flow.h"

namespace vasko {

// MakeWriteContentTask casts the kind by number alone, so renumbering either enum must stop the
// build. If write and truncate changed places on one side, a write at offset 4096 would become a
// truncate to 4096 bytes. A kind added to WriteKind needs its own clause here.
static_assert(static_cast<int32_t>(WriteKind::kFlush) ==
                  static_cast<int32_t>(WriteContentMode::kFlush) &&
              static_cast<int32_t>(WriteKind::kWrite) ==
                  static_cast<int32_t>(WriteContentMode::kWrite) &&
              static_cast<int32_t>(WriteKind::kTruncate) ==
                  static_cast<int32_t>(WriteContentMode::kTruncate),
              "a write kind converts to the write flow's mode of the same value");

// The options copy starts out default-built and is not read until MakeInitTask fills it.
EngineTaskFactoryImpl::EngineTaskFactoryImpl(const Clock* clock,
                                             StructuredLogger* structured_logger)
    : clock_(clock), structured_logger_(structured_logger) {}

EngineTaskFactoryImpl::~EngineTaskFactoryImpl() = default;

std::unique_ptr<SyncEngineTask> EngineTaskFactoryImpl::MakeInitTask(
    TaskKey key, const TaskEnvironment& environment, const options::InitializeOptions& options) {
  // The task receives a pointer to this member, not to the caller's const object, so what it
  // changes stays out of the engine's options. A second call overwrites the same object, so an
  // earlier start-up task must be done with it by then. The factory must also outlive the task.
  init_options_ = options;
  return std::make_unique<InitTaskImpl>(std::move(key), environment, &init_options_, clock_);
}

std::unique_ptr<SyncEngineTask> EngineTaskFactoryImpl::MakeFetchTask(
    TaskKey key, const torvy::ds::PollForChangesOptions& poll_options,
    const options::InitializeOptions& options, bool is_startup,
    std::vector<std::string> item_ids, const TaskEnvironment& environment, Stopwatch* uptime,
    TokenBucket* token_bucket, CloudResultMerger* merger) {
  // The factory interface has no poller argument, so null is passed. The stopwatch, token bucket
  // and merger go on as plain pointers, unchecked here, and remain the caller's.
  return std::make_unique<FetchTaskImpl>(std::move(key), poll_options, options, is_startup,
                                         std::move(item_ids), environment, uptime, token_bucket,
                                         merger, /*poller=*/nullptr);
}

std::unique_ptr<SyncEngineTask> EngineTaskFactoryImpl::MakeMergeTask(
    TaskKey key, TaskKey second_key, const TaskEnvironment& environment,
    DivergentItemFetcher* divergent_items, CloudFetchResult fetch_result) {
  // Both keys have the same type, so exchanging them would still compile; keep the order. The
  // fetch result is moved all the way through, which spares a copy of its contents.
  return std::make_unique<MergeTaskImpl>(std::move(key), std::move(second_key), environment,
                                         divergent_items, std::move(fetch_result), clock_);
}

std::unique_ptr<SyncEngineTask> EngineTaskFactoryImpl::MakeCommitTask(
    TaskKey key, int64_t first, int64_t second, int64_t third, const TaskEnvironment& environment,
    FileDanceCommitSide* file_dance, std::unique_ptr<MutateItemRequest> request) {
  // The clock goes in twice, once inside the settings and once to the task itself, so both work
  // from the same time source. The three numbers share a type and must keep their order.
  return std::make_unique<CommitTaskImpl>(std::move(key),
                                          CommitAppendSettings(first, second, third, clock_),
                                          environment, file_dance, std::move(request), clock_);
}

std::unique_ptr<SyncEngineTask> EngineTaskFactoryImpl::MakePushTask(
    TaskKey key, const PushTaskOptions& push_options, const options::InitializeOptions& options,
    FileDancePushSide* file_dance, const TaskEnvironment& environment) {
  // The push task is the only one given the structured logger; a null logger is handed on as it
  // is.
  return std::make_unique<PushTaskImpl>(std::move(key), push_options, options, file_dance,
                                        environment, structured_logger_, clock_);
}

std::unique_ptr<SyncEngineTask> EngineTaskFactoryImpl::MakeThumbnailTask(
    TaskKey key, int64_t stable_id, int32_t flag, const TaskEnvironment& environment) {
  // Only the value 1 skips the cache: 0, and equally 2 or -1, gives false.
  return FetchThumbnailTask::Create(std::move(key), stable_id, /*skip_cache=*/flag == 1,
                                    environment);
}

std::unique_ptr<SyncEngineTask> EngineTaskFactoryImpl::MakeOpenTask(
    TaskKey key, OpenMode mode, int64_t /*reserved*/, int64_t stable_id,
    const LocalContentEntry& entry, const TaskEnvironment& environment) {
  // The reserved value is dropped here, so whatever a caller passes has no effect on the task.
  return std::make_unique<OpenTaskImpl>(std::move(key), mode, stable_id, entry, environment);
}

std::unique_ptr<SyncEngineTask> EngineTaskFactoryImpl::MakeCloseTask(
    std::shared_ptr<ContentContextImpl> context, const TaskEnvironment& environment) {
  // Unlike the other builders this one takes no key, so the caller has no say in it here.
  return std::make_unique<CloseTaskImpl>(std::move(context), environment, clock_);
}

std::unique_ptr<SyncEngineTask> EngineTaskFactoryImpl::MakeReadContentTask(
    TaskKey key, TaskKey fetch_key, std::shared_ptr<ContentContextImpl> context, int64_t offset,
    int64_t size, const TaskEnvironment& environment) {
  // The first key is the read task's own and the second is the fetch key; swapped, they would
  // still compile.
  return std::make_unique<ReadContentTask>(std::move(key), std::move(fetch_key),
                                           std::move(context), offset, size, environment);
}

std::unique_ptr<FetchContentTask> EngineTaskFactoryImpl::MakeFetchContentTask(
    TaskKey key, std::shared_ptr<ContentContextImpl> context,
    const FetchContentParameters& parameters, const TaskEnvironment& environment,
    std::function<void(Status)> unblock) {
  // Force is fixed to false and has no field in FetchContentParameters, so the engine cannot ask
  // for it through this factory.
  return std::make_unique<FetchContentTaskImpl>(std::move(key), std::move(context), parameters,
                                                environment, std::move(unblock),
                                                /*force=*/false, clock_);
}

std::unique_ptr<SyncEngineTask> EngineTaskFactoryImpl::MakeWriteContentTask(
    TaskKey key, WriteKind kind, int64_t value, ByteBuffer data,
    std::shared_ptr<ContentContextImpl> context, const TaskEnvironment& environment) {
  // The static_assert above is what makes this cast valid: kTruncate is 2 in both enums.
  return std::make_unique<WriteContentTask>(std::move(key), static_cast<WriteContentMode>(kind),
                                            value, std::move(data), std::move(context),
                                            environment, clock_);
}

}  // namespace vasko
