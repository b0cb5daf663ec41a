/*
 * Carries calls between two executors: whatever touches the platform delegate is posted to
 * client_executor_, while scheduled work and network reports go to executor_. A question with an
 * answer makes a round trip: Ask posts it, the task pushes the platform's bool into that
 * question's queue, and the asking thread sleeps in Pop until then. Close ends such waits when no
 * answer can be expected any more. The tracing half needs no answers, so it posts field events and
 * moves on, looking up the earlier recorder at the moment of use.
 */
#include "filesync/api/common/platform_delegate_wrapper.h"

#include <utility>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/executor_task.h"

namespace vasko {

PlatformDelegateWrapper::PlatformDelegateWrapper(std::shared_ptr<PlatformDelegate> delegate,
                                                 std::shared_ptr<Executor> executor,
                                                 std::shared_ptr<Executor> client_executor)
    : delegate_(std::move(delegate)),
      executor_(std::move(executor)),
      client_executor_(std::move(client_executor)) {}

void PlatformDelegateWrapper::NoteClientThread() {
  client_thread_id_.store(CurrentKernelThreadId());
}

void PlatformDelegateWrapper::Initialize(const options::InitializeOptions& options) {
  PostToExecutor(client_executor_.get(), VASKO_TRACE_SITE("Initialize"),
                 [self = shared_from_this(), options] {
                   // Noted before the delegate is entered, so a question asked from inside this
                   // call already finds its thread recorded and is answered directly instead of
                   // being posted.
                   self->NoteClientThread();
                   self->delegate_->Initialize(options);
                 });
}

void PlatformDelegateWrapper::ScheduleWork(uint32_t delay_ms, std::function<void()> task) {
  executor_->Post(delay_ms, std::move(task));
}

// Picks one of three routes by calling thread: direct call, immediate false, or post and wait. The
// client-thread test must stay first: when the client and construction threads are the same, a
// recorded client thread still gets the platform's real answer, not false.
bool PlatformDelegateWrapper::Ask(const TraceSite& location, BlockingQueue<bool>* answers,
                                  bool (PlatformDelegate::*question)()) {
  const int64_t current = CurrentKernelThreadId();
  // On the client thread (a Java transport that reads an upload body inline asks from
  // there) the platform is asked directly: a posted question would wait for this very
  // thread.
  if (current == client_thread_id_.load()) return ((*delegate_).*question)();
  thread_checker_.AssertNotCalledOnConstructionThread(location);
  // The platform runs the posted question on the construction thread: waiting here for its
  // answer would wait for ever, so the question is answered false at once.
  if (current == thread_checker_.thread_id()) return false;
  // `answers` is a bare pointer to a queue inside this wrapper; `self` keeps that queue alive even
  // if the asker was released by Close and has dropped the wrapper before the task runs.
  PostToExecutor(client_executor_.get(), location,
                 [self = shared_from_this(), answers, question] {
                   self->NoteClientThread();
                   answers->Push(((*self->delegate_).*question)());
                 });
  return answers->Pop();
}

bool PlatformDelegateWrapper::IsOnline() {
  return Ask(VASKO_TRACE_SITE("IsOnline"), &is_online_results_, &PlatformDelegate::IsOnline);
}

// Has a queue of its own because answers carry no label: with a shared one, a caller could pop the
// reply to a concurrent IsOnline.
bool PlatformDelegateWrapper::IsBackgroundSyncingEnabled() {
  return Ask(VASKO_TRACE_SITE("IsBackgroundSyncingEnabled"), &background_syncing_results_,
             &PlatformDelegate::IsBackgroundSyncingEnabled);
}

void PlatformDelegateWrapper::ListenForNetworkStatusChange(
    std::function<void(bool online)> listener) {
  const TraceSite& site = VASKO_TRACE_SITE("ListenForNetworkStatusChange");
  // Captures the executor rather than `self`: the delegate may keep this function, and a share of
  // the wrapper in it would form a cycle, since the wrapper owns the delegate. `listener` is
  // copied into each posted task, so it remains usable for the next report.
  std::function<void(bool)> reposting = [&site, executor = executor_,
                                         listener = std::move(listener)](bool online) {
    PostToExecutor(executor.get(), site, [listener, online] { listener(online); });
  };
  PostToExecutor(client_executor_.get(), site,
                 [self = shared_from_this(), reposting = std::move(reposting)] {
                   self->NoteClientThread();
                   self->delegate_->ListenForNetworkStatusChange(reposting);
                 });
}

void PlatformDelegateWrapper::NotifyInvalidCredentialInBatchResponse(
    const std::map<std::string, std::string>& headers) {
  // The headers are copied into the task because the caller's map may be gone by the time it runs.
  PostToExecutor(client_executor_.get(), VASKO_TRACE_SITE("NotifyInvalidCredentialInBatchResponse"),
                 [self = shared_from_this(), headers] {
                   self->delegate_->NotifyInvalidCredentialInBatchResponse(headers);
                 });
}

void PlatformDelegateWrapper::Close() {
  is_online_results_.Close();
  background_syncing_results_.Close();
}

TraceSinkWrapper::TraceSinkWrapper(std::weak_ptr<TraceRecorder> previous,
                                   std::shared_ptr<Executor> client_executor)
    : previous_(std::move(previous)), client_executor_(std::move(client_executor)) {}

void TraceSinkWrapper::Record(const TraceEvent& event) {
  // The locked share keeps the recorder alive for the length of the call; if it has expired, the
  // event is dropped.
  if (std::shared_ptr<TraceRecorder> previous = previous_.lock()) previous->Record(event);
}

void TraceSinkWrapper::BeginFieldEvent(FieldEvent field_event, uint64_t event_id) {
  PostToExecutor(client_executor_.get(), VASKO_TRACE_SITE("BeginFieldEvent"),
                 [self = shared_from_this(), field_event, event_id] {
                   // Locked when the task runs, not when it is posted, so a queued event doesn't
                   // prolong the recorder's life and is skipped if the recorder has gone
                   // meanwhile.
                   if (std::shared_ptr<TraceRecorder> previous = self->previous_.lock()) {
                     previous->BeginFieldEvent(field_event, event_id);
                   }
                 });
}

void TraceSinkWrapper::EndFieldEvent(FieldEvent field_event, bool failed, uint64_t event_id) {
  PostToExecutor(client_executor_.get(), VASKO_TRACE_SITE("EndFieldEvent"),
                 [self = shared_from_this(), field_event, failed, event_id] {
                   if (std::shared_ptr<TraceRecorder> previous = self->previous_.lock()) {
                     previous->EndFieldEvent(field_event, failed, event_id);
                   }
                 });
}

}  // namespace vasko
