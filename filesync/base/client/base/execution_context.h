// Cooperative execution contexts: long operations of the sync core written as
// straight-line code that waits for asynchronous results.
//
// ExecutionContextPool::Run starts a task on a stack of its own (128 KiB, mapped once per
// context, with a PROT_NONE guard page at its low end) and returns when the task first
// yields or finishes. A task waits with Await (or Yield and a ResumeToken); the awaited
// operation's completion resumes it. Finished contexts are recycled in FIFO order, each
// recycling adding one to the context's generation.
//
// Threads: a context is started, yielded, resumed and finished on one thread (the
// executor thread that started the current run); completions arriving on other threads
// must post their resume to that executor. Nothing here is locked. Clear and the pool's
// destructor must be called from outside the pool's contexts; they interrupt every
// suspended context, whose pending and later awaits then return INTERRUPTED, and let its
// task run to its end.
//
// Completions hold a ResumeHandle, not the token itself: a handle checks that its context
// is still alive and still in the same run before anything is touched, so a late
// completion after Clear is dropped and a stale one on a recycled context is caught.
#ifndef FILESYNC_BASE_CLIENT_BASE_EXECUTION_CONTEXT_H_
#define FILESYNC_BASE_CLIENT_BASE_EXECUTION_CONTEXT_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "filesync/base/client/base/executor.h"
#include "torvy/dataservice/proto/core_portable.pb.h"

namespace vasko {

class ExecutionContextPool;
class ThreadChecker;

// Owned by the waiting code, usually on the context's own stack.
struct ResumeToken {
  bool armed = false;    // set by Yield
  bool resumed = false;  // set by Resume
  uint64_t generation = ~uint64_t{0};
};

class ExecutionContext {
 public:
  ~ExecutionContext();
  ExecutionContext(const ExecutionContext&) = delete;
  ExecutionContext& operator=(const ExecutionContext&) = delete;

  // Replaces the callback run after the context finishes and is back in the free list.
  void SetOnFinished(Task on_finished) { on_finished_ = std::move(on_finished); }

  // Suspends the running context until Resume(token). Returns at once when the context
  // is interrupted, or when the token was already resumed (then runs `after_yield`
  // itself). Otherwise `after_yield` runs on the resumer's side once the context is
  // suspended. Call only from inside this context.
  void Yield(ResumeToken* token, Task after_yield);

  // Marks the token resumed and, if the context has yielded on it, switches into the
  // context until it yields again or finishes. Aborts on a token of an earlier run.
  void Resume(ResumeToken* token);

  bool interrupted() const { return interrupted_; }
  uint64_t generation() const { return generation_; }

 private:
  friend class ExecutionContextPool;
  friend class ResumeHandle;

  ExecutionContext(ExecutionContextPool* pool, size_t page_size, size_t stack_size);

  void Start(Task task);
  // Switches into the context; on return saves its fcontext and runs the after-switch
  // step (recycling when it finished, else its after-yield callback).
  void SwitchIn();
  void AfterSwitch();
  // Interrupts a suspended context, lets its task finish, then unmaps the stack.
  void Destroy();
  static void Entry(void* transfer);  // receives boost's transfer_t
  void RunInternal();

  // Stack switching, with the AddressSanitizer and ThreadSanitizer fiber annotations.
  void JumpToContext();
  void JumpToResumer(bool finishing);

  ExecutionContextPool* const pool_;
  const size_t page_size_;
  const size_t stack_size_;
  void* stack_ = nullptr;
  void* resumer_ = nullptr;    // fcontext of the side that started or last resumed us
  void* suspended_ = nullptr;  // our own fcontext while we are not running
  bool finished_ = false;
  bool started_ = false;
  Task task_;
  Task on_finished_;
  Task after_yield_;
  uint64_t generation_ = 1;
  bool interrupted_ = false;
  const ThreadChecker* thread_check_ = nullptr;
  // Alive as long as the context; ResumeHandles watch it.
  std::shared_ptr<const bool> liveness_ = std::make_shared<const bool>(true);
  // AddressSanitizer bookkeeping: the resumer's stack bounds and fake-stack handles.
  const void* resumer_stack_bottom_ = nullptr;
  size_t resumer_stack_size_ = 0;
  void* outside_fake_stack_ = nullptr;
  void* inside_fake_stack_ = nullptr;
  // ThreadSanitizer bookkeeping: the fiber of the current run and the one that switched
  // into it last.
  void* fiber_ = nullptr;
  void* resumer_fiber_ = nullptr;
};

// What a completion holds to resume a waiting context safely (see the file comment).
class ResumeHandle {
 public:
  ResumeHandle(ExecutionContext* context, ResumeToken* token)
      : liveness_(context->liveness_),
        context_(context),
        token_(token),
        generation_(context->generation_) {}

  // True while the context exists and is still in the run the handle was made in. A
  // handle whose context is alive but in a later run is a broken invariant: abort.
  bool IsCurrent() const;
  // Resumes when IsCurrent(); a late completion after the context is gone does nothing.
  void Resume() const;

 private:
  std::weak_ptr<const bool> liveness_;
  ExecutionContext* context_;
  ResumeToken* token_;
  uint64_t generation_;
};

class ExecutionContextPool {
 public:
  ExecutionContextPool();
  ~ExecutionContextPool();
  ExecutionContextPool(const ExecutionContextPool&) = delete;
  ExecutionContextPool& operator=(const ExecutionContextPool&) = delete;

  // Takes a free context (or makes one) and starts `function` in it at once; returns
  // when the context first yields or finishes.
  void Run(std::function<void(ExecutionContext*)> function);

  // Destroys every context (interrupting the suspended ones) and empties the free list.
  void Clear();

  size_t stack_size() const { return stack_size_; }
  size_t context_count() const { return all_.size(); }
  size_t free_count() const { return free_.size(); }

  // The stack size for a page size: 128 KiB rounded down to whole pages, at least two
  // pages (one usable page above the guard).
  static size_t StackSizeForPageSize(size_t page_size);

 private:
  friend class ExecutionContext;

  std::deque<ExecutionContext*> free_;
  std::vector<std::unique_ptr<ExecutionContext>> all_;
  const size_t page_size_;
  const size_t stack_size_;
};

// The await pattern: returns INTERRUPTED at once in an interrupted context; otherwise
// calls `start` with a completion, waits until the completion is called with the
// operation's status, and returns that status (INTERRUPTED when the context is
// interrupted first). The completion must be called at most once, on the context's
// thread; a completion called after the context is gone does nothing.
::torvy::ds::Status Await(
    ExecutionContext* context,
    const std::function<void(std::function<void(::torvy::ds::Status)>)>& start);

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_BASE_EXECUTION_CONTEXT_H_
