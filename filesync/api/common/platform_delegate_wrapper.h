// PlatformDelegateWrapper and TraceSinkWrapper: what the threaded client adapter puts in
// front of the platform delegate and the tracer's recorder, so that the platform is only
// ever called from tasks the platform itself runs on the client thread.
//
// PlatformDelegateWrapper is the delegate the wrapped client API (and everything it
// builds) receives. Calls that must reach the platform (Initialize, IsOnline,
// ListenForNetworkStatusChange, IsBackgroundSyncingEnabled and the credential notice) are
// posted through the adapter's ClientExecutor; IsOnline and IsBackgroundSyncingEnabled
// block their caller until the answer has come back or Close was called (then false),
// except on the client thread itself, where they ask the platform directly (a transport
// that runs there may ask while it serves a request).
// ScheduleWork stays on "vasko_thread" and never reaches the platform. The local-title
// and download-length operations answer with the interface's defaults at once.
//
// TraceSinkWrapper is the tracer's recorder while the adapter lives: trace records reach
// the previous recorder at once on the tracer's thread; the begin and end of field events
// are posted through the ClientExecutor and reach it on the client side, in order.
//
// Both are built on the adapter's construction thread and owned through shared
// pointers; every method may be called from any thread. Posted tasks hold their wrapper
// by shared reference, so a wrapper outlives whatever of it is still queued.
#ifndef FILESYNC_API_COMMON_PLATFORM_DELEGATE_WRAPPER_H_
#define FILESYNC_API_COMMON_PLATFORM_DELEGATE_WRAPPER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "filesync/api/common/blocking_queue.h"
#include "filesync/base/client/base/platform_delegate.h"
#include "filesync/base/client/base/executor.h"
#include "filesync/base/client/base/thread_checker.h"
#include "filesync/base/client/base/tracing.h"

namespace vasko {

class PlatformDelegateWrapper final : public PlatformDelegate,
                                      public std::enable_shared_from_this<PlatformDelegateWrapper> {
 public:
  // `executor` is "vasko_thread"'s executor, `client_executor` the adapter's way to the
  // client side. The construction thread is recorded as the adapter's.
  PlatformDelegateWrapper(std::shared_ptr<PlatformDelegate> delegate,
                          std::shared_ptr<Executor> executor,
                          std::shared_ptr<Executor> client_executor);

  void Initialize(const options::InitializeOptions& options) override;
  void ScheduleWork(uint32_t delay_ms, std::function<void()> task) override;
  // Blocks until the platform has answered (false once Close has run). On the client
  // thread (the one that ran the wrapper's tasks) the platform is asked directly, without
  // waiting for a task that only this thread could run. On the construction thread
  // otherwise it logs and answers false at once.
  bool IsOnline() override;
  // The listener runs on "vasko_thread", once per report, whatever thread reports.
  void ListenForNetworkStatusChange(std::function<void(bool online)> listener) override;
  bool IsBackgroundSyncingEnabled() override;
  void NotifyInvalidCredentialInBatchResponse(
      const std::map<std::string, std::string>& headers) override;

  // Closes both answer queues: every waiter, now and later, gets false unless an answer
  // is already queued. The adapter calls it first in its shutdown.
  void Close();

 private:
  bool Ask(const TraceSite& location, BlockingQueue<bool>* answers,
           bool (PlatformDelegate::*question)());
  // Records the calling thread (a task of the wrapper runs on it) as the client thread.
  void NoteClientThread();

  const std::shared_ptr<PlatformDelegate> delegate_;
  const std::shared_ptr<Executor> executor_;
  const std::shared_ptr<Executor> client_executor_;
  const ThreadChecker thread_checker_;
  BlockingQueue<bool> is_online_results_;
  BlockingQueue<bool> background_syncing_results_;
  std::atomic<int64_t> client_thread_id_{0};  // 0 until a wrapper task has run
};

class TraceSinkWrapper final : public TraceRecorder,
                               public std::enable_shared_from_this<TraceSinkWrapper> {
 public:
  // `previous` is the tracer's recorder before the adapter (may be empty).
  TraceSinkWrapper(std::weak_ptr<TraceRecorder> previous,
                   std::shared_ptr<Executor> client_executor);

  void Record(const TraceEvent& event) override;
  void BeginFieldEvent(FieldEvent field_event, uint64_t event_id) override;
  void EndFieldEvent(FieldEvent field_event, bool failed, uint64_t event_id) override;

  const std::weak_ptr<TraceRecorder>& previous() const { return previous_; }

 private:
  const std::weak_ptr<TraceRecorder> previous_;
  const std::shared_ptr<Executor> client_executor_;
};

}  // namespace vasko

#endif  // FILESYNC_API_COMMON_PLATFORM_DELEGATE_WRAPPER_H_
