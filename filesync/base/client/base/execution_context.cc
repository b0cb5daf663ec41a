#include "filesync/base/client/base/execution_context.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <boost/context/detail/fcontext.hpp>
#include <cstdlib>
#include <exception>
#include <utility>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/thread_checker.h"
#include "filesync/base/client/base/trace_site.h"

#if defined(__SANITIZE_ADDRESS__)
#define VASKO_ASAN_FIBERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VASKO_ASAN_FIBERS 1
#endif
#endif

#if defined(VASKO_ASAN_FIBERS)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

// ThreadSanitizer: GCC defines __SANITIZE_THREAD__, the tsan build NATIVE_THREAD_SANITIZER;
// clang has the feature test.
#if defined(NATIVE_THREAD_SANITIZER) || defined(__SANITIZE_THREAD__)
#define VASKO_TSAN_FIBERS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VASKO_TSAN_FIBERS 1
#endif
#endif

#if defined(VASKO_TSAN_FIBERS)
#include <sanitizer/tsan_interface.h>
#endif

namespace vasko {
namespace {

namespace fctx = boost::context::detail;

constexpr size_t kDefaultStackSize = 131072;

// Broken invariants of the contexts are the one place the core stops the process.
[[noreturn]] void AbortWith(const char* what) {
  VASKO_LOG_ERROR("%s", what);
  std::abort();
}

void StartSwitch(void** fake_stack_save, const void* bottom, size_t size) {
#if defined(VASKO_ASAN_FIBERS)
  __sanitizer_start_switch_fiber(fake_stack_save, bottom, size);
#else
  (void)fake_stack_save;
  (void)bottom;
  (void)size;
#endif
}

void FinishSwitch(void* fake_stack_save, const void** bottom_old, size_t* size_old) {
#if defined(VASKO_ASAN_FIBERS)
  __sanitizer_finish_switch_fiber(fake_stack_save, bottom_old, size_old);
#else
  (void)fake_stack_save;
  (void)bottom_old;
  (void)size_old;
#endif
}

// ThreadSanitizer sees each context as a fiber of its own: without the switches it would
// take the context's frames for frames of whichever thread runs it, and miss that a
// context resumed by another thread follows what that thread did before the switch.
void* CreateFiber() {
#if defined(VASKO_TSAN_FIBERS)
  void* fiber = __tsan_create_fiber(0);
  __tsan_set_fiber_name(fiber, "execution context");
  return fiber;
#else
  return nullptr;
#endif
}

void* CurrentFiber() {
#if defined(VASKO_TSAN_FIBERS)
  return __tsan_get_current_fiber();
#else
  return nullptr;
#endif
}

// Call right before the jump: what runs after it belongs to `fiber`.
void SwitchToFiber(void* fiber) {
#if defined(VASKO_TSAN_FIBERS)
  __tsan_switch_to_fiber(fiber, 0);
#else
  (void)fiber;
#endif
}

void DestroyFiber(void* fiber) {
#if defined(VASKO_TSAN_FIBERS)
  if (fiber != nullptr) __tsan_destroy_fiber(fiber);
#else
  (void)fiber;
#endif
}

// A finished run leaves its frames' poisoning in the shadow of the stack (it never
// returns, it jumps away); a new run or an unmapping starts from a clean stack.
void UnpoisonStack(void* usable_bottom, size_t size) {
#if defined(VASKO_ASAN_FIBERS)
  ASAN_UNPOISON_MEMORY_REGION(usable_bottom, size);
#else
  (void)usable_bottom;
  (void)size;
#endif
}

}  // namespace

// ---- ExecutionContextPool ----

size_t ExecutionContextPool::StackSizeForPageSize(size_t page_size) {
  size_t size = kDefaultStackSize - kDefaultStackSize % page_size;
  if (size < 2 * page_size) size = 2 * page_size;
  return size;
}

ExecutionContextPool::ExecutionContextPool()
    : page_size_(static_cast<size_t>(sysconf(_SC_PAGESIZE))),
      stack_size_(StackSizeForPageSize(page_size_)) {}

ExecutionContextPool::~ExecutionContextPool() { Clear(); }

void ExecutionContextPool::Run(std::function<void(ExecutionContext*)> function) {
  ExecutionContext* context;
  if (!free_.empty()) {
    context = free_.front();
    free_.pop_front();
  } else {
    all_.push_back(std::unique_ptr<ExecutionContext>(
        new ExecutionContext(this, page_size_, stack_size_)));
    context = all_.back().get();
  }
  context->Start([function = std::move(function), context] { function(context); });
}

void ExecutionContextPool::Clear() {
  // An interrupted task may start further contexts of this pool while it winds down;
  // they are appended and destroyed in turn. Run takes free contexts first, so each
  // context leaves the free list before it is destroyed: a context that was free before
  // Clear, or that finished during it, must never be started on its unmapped stack.
  for (size_t i = 0; i < all_.size(); ++i) {
    ExecutionContext* context = all_[i].get();
    free_.erase(std::remove(free_.begin(), free_.end(), context), free_.end());
    context->Destroy();
  }
  free_.clear();
  all_.clear();
}

// ---- ExecutionContext ----

ExecutionContext::ExecutionContext(ExecutionContextPool* pool, size_t page_size,
                                   size_t stack_size)
    : pool_(pool), page_size_(page_size), stack_size_(stack_size) {
  stack_ = mmap(nullptr, stack_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                -1, 0);
  if (stack_ == MAP_FAILED) AbortWith("Could not map an execution context stack.");
  if (mprotect(stack_, page_size_, PROT_NONE) != 0) {
    AbortWith("Could not protect an execution context's guard page.");
  }
}

ExecutionContext::~ExecutionContext() {
  DestroyFiber(std::exchange(fiber_, nullptr));
  if (stack_ != nullptr) {
    UnpoisonStack(static_cast<char*>(stack_) + page_size_, stack_size_ - page_size_);
    munmap(stack_, stack_size_);
  }
}

void ExecutionContext::Start(Task task) {
  task_ = std::move(task);
  started_ = true;
  // A fiber per run: a finished run jumps away without unwinding, and its frames must not
  // pile up in the sanitizer's view of the next run.
  fiber_ = CreateFiber();
  UnpoisonStack(static_cast<char*>(stack_) + page_size_, stack_size_ - page_size_);
  suspended_ = fctx::make_fcontext(static_cast<char*>(stack_) + stack_size_,
                                   stack_size_ - page_size_,
                                   [](fctx::transfer_t transfer) { Entry(&transfer); });
  SwitchIn();
}

void ExecutionContext::JumpToContext() {
  StartSwitch(&outside_fake_stack_, static_cast<char*>(stack_) + page_size_,
              stack_size_ - page_size_);
  void* target = std::exchange(suspended_, nullptr);
  resumer_fiber_ = CurrentFiber();
  SwitchToFiber(fiber_);
  fctx::transfer_t back = fctx::jump_fcontext(target, this);
  FinishSwitch(outside_fake_stack_, nullptr, nullptr);
  // We are back on the outside: the context yielded or finished from `back.fctx`.
  suspended_ = back.fctx;
}

void ExecutionContext::JumpToResumer(bool finishing) {
  // A finishing run's fake stack frames die with it.
  StartSwitch(finishing ? nullptr : &inside_fake_stack_, resumer_stack_bottom_,
              resumer_stack_size_);
  void* target = std::exchange(resumer_, nullptr);
  SwitchToFiber(resumer_fiber_);
  fctx::transfer_t back = fctx::jump_fcontext(target, this);
  // Resumed (never reached by a finished run): whoever resumed us is the new resumer.
  FinishSwitch(inside_fake_stack_, &resumer_stack_bottom_, &resumer_stack_size_);
  resumer_ = back.fctx;
}

void ExecutionContext::SwitchIn() {
  JumpToContext();
  AfterSwitch();
}

void ExecutionContext::AfterSwitch() {
  if (finished_) {
    Task on_finished = std::move(on_finished_);
    finished_ = false;
    started_ = false;
    resumer_ = nullptr;
    suspended_ = nullptr;
    task_ = nullptr;
    on_finished_ = nullptr;
    after_yield_ = nullptr;
    ++generation_;
    interrupted_ = false;
    thread_check_ = nullptr;
    DestroyFiber(std::exchange(fiber_, nullptr));
    pool_->free_.push_back(this);
    if (on_finished) on_finished();
    return;
  }
  if (after_yield_) {
    Task after_yield = std::move(after_yield_);
    after_yield_ = nullptr;
    after_yield();
  }
}

void ExecutionContext::Entry(void* transfer_pointer) {
  auto* transfer = static_cast<fctx::transfer_t*>(transfer_pointer);
  auto* context = static_cast<ExecutionContext*>(transfer->data);
  context->resumer_ = transfer->fctx;
  FinishSwitch(nullptr, &context->resumer_stack_bottom_, &context->resumer_stack_size_);
  context->RunInternal();
}

void ExecutionContext::RunInternal() {
  const ThreadChecker thread_check;  // lives on this context's stack for the run
  thread_check_ = &thread_check;
  {
    Task task = std::move(task_);
    task_ = nullptr;
    // An exception must never unwind across the stack switch.
    try {
      task();
    } catch (...) {
      AbortWith("Uncaught exception in an execution context.");
    }
  }
  thread_check.AssertCalledOnConstructionThread(VASKO_TRACE_SITE("RunInternal"));
  finished_ = true;
  thread_check_ = nullptr;
  JumpToResumer(/*finishing=*/true);
  AbortWith("A finished execution context was resumed.");
}

void ExecutionContext::Yield(ResumeToken* token, Task after_yield) {
  if (thread_check_ != nullptr) {
    thread_check_->AssertCalledOnConstructionThread(VASKO_TRACE_SITE("Yield"));
  }
  if (interrupted_) return;
  token->armed = true;
  if (token->resumed) {
    if (after_yield) after_yield();
    return;
  }
  after_yield_ = std::move(after_yield);
  token->generation = generation_;
  JumpToResumer(/*finishing=*/false);
}

void ExecutionContext::Resume(ResumeToken* token) {
  token->resumed = true;
  if (!token->armed) return;
  if (token->generation != generation_) {
    AbortWith("Resume token of an earlier run of a recycled execution context.");
  }
  if (thread_check_ != nullptr) {
    thread_check_->AssertCalledOnConstructionThread(VASKO_TRACE_SITE("Resume"));
  }
  if (!started_ || suspended_ == nullptr) return;  // running now: Yield sees `resumed`
  SwitchIn();
}

void ExecutionContext::Destroy() {
  if (started_ && !finished_) {
    if (suspended_ == nullptr) AbortWith("An execution context was destroyed while running.");
    interrupted_ = true;
    JumpToContext();
    if (!finished_) AbortWith("An interrupted execution context did not finish.");
  }
  liveness_.reset();
  DestroyFiber(std::exchange(fiber_, nullptr));
  UnpoisonStack(static_cast<char*>(stack_) + page_size_, stack_size_ - page_size_);
  munmap(stack_, stack_size_);
  stack_ = nullptr;
  task_ = nullptr;
  on_finished_ = nullptr;
  after_yield_ = nullptr;
}

// ---- ResumeHandle and Await ----

bool ResumeHandle::IsCurrent() const {
  if (liveness_.expired()) return false;
  if (context_->generation_ != generation_) {
    AbortWith("Resume of an execution context that has been recycled since.");
  }
  return true;
}

void ResumeHandle::Resume() const {
  if (!IsCurrent()) {
    VASKO_LOG_ERROR("Dropping a completion for an execution context that is gone.");
    return;
  }
  context_->Resume(token_);
}

::torvy::ds::Status Await(
    ExecutionContext* context,
    const std::function<void(std::function<void(::torvy::ds::Status)>)>& start) {
  if (context->interrupted()) return ::torvy::ds::INTERRUPTED;
  ::torvy::ds::Status result = ::torvy::ds::INTERRUPTED;
  ResumeToken token;
  const ResumeHandle handle(context, &token);
  ::torvy::ds::Status* slot = &result;
  start([handle, slot](::torvy::ds::Status status) {
    if (!handle.IsCurrent()) {
      VASKO_LOG_ERROR("Dropping a completion for an execution context that is gone.");
      return;
    }
    *slot = status;
    handle.Resume();
  });
  context->Yield(&token, nullptr);
  return result;
}

}  // namespace vasko
