// The library's own threads.
//
// A Thread is configured with ThreadOptions and a name prefix, started once, runs its
// virtual Run() on a new pthread, and is joined (joinable threads) or cleans up by itself
// (detached threads). Every thread started this way, and the thread that loaded the
// library ("main"), is registered as a LiveThread with its kernel id, name and the stack of
// the code that started it, so stack dumps and the watchdog can name it.
//
// The first Thread::Start of a process also starts two helpers: the exit-hang guard, which
// ends a process whose exit() hangs, and the liveness checker, which ticks every live
// thread's wait state and aborts the process when a registered thread vanished without
// unregistering. Their switches and timings are ThreadRuntimeSettings, so tests can make
// them fast or leave them off.
//
// Start() and Join() belong to the thread that owns the Thread object.
#ifndef BASE_THREAD_THREAD_H_
#define BASE_THREAD_THREAD_H_

#include <pthread.h>
#include <semaphore.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "base/callback.h"

class ThreadOptions {
 public:
  ThreadOptions();

  int32_t stack_size() const { return stack_size_; }
  void set_stack_size(int32_t bytes) { stack_size_ = bytes; }
  int32_t guard_size() const { return guard_size_; }
  void set_guard_size(int32_t bytes) { guard_size_ = bytes; }
  int32_t stack_offset() const { return stack_offset_; }
  void set_stack_offset(int32_t bytes) { stack_offset_ = bytes; }
  int32_t priority() const { return priority_; }
  void set_priority(int32_t priority) { priority_ = priority; }
  int32_t nice_increment() const { return nice_increment_; }
  void set_nice_increment(int32_t increment) { nice_increment_ = increment; }
  bool joinable() const { return joinable_; }
  void set_joinable(bool joinable) { joinable_ = joinable; }

  static constexpr int32_t kDefaultStackSize = 1998848;
  static constexpr int32_t kDefaultGuardSize = 16384;
  static constexpr int32_t kHighPriority = 3;

 private:
  int32_t stack_size_;
  int32_t guard_size_;
  int32_t stack_offset_ = 0;
  int32_t priority_ = 1;
  int32_t nice_increment_ = 0;
  int32_t reserved_[2] = {-1, -1};
  bool joinable_ = false;
};

// Process-wide settings of the thread machinery. Set them before the first Thread::Start;
// the helper timings are read by the helpers as they run.
struct ThreadRuntimeSettings {
  int32_t default_stack_size = 0;
  int32_t default_guard_size = 0;
  int32_t stack_offset_step = 0;
  int32_t stack_offset_modulus = 266240;

  bool start_exit_hang_guard = true;
  int exit_poll_ms = 1000;          // how often the guard looks for exit()
  int exit_abort_after_ms = 30000;  // exit() began: SIGABRT after this long
  int exit_kill_after_ms = 15000;   // then _exit(2) after this much more
  int exit_backstop_ms = 50000;     // a second thread's _exit(2), counted from exit()

  bool start_liveness_checker = true;
  int liveness_tick_ms = 1000;
  int liveness_check_every_ticks = 31;
  int liveness_abort_delay_ms = 2500;
};
ThreadRuntimeSettings* MutableThreadRuntimeSettings();

class LiveThread;

class Thread {
 public:
  Thread(const ThreadOptions& options, const std::string& name_prefix);
  // Logs a leak warning for a started joinable thread that was never joined.
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts the thread; a second call is fatal.
  void Start();
  // Waits for a started joinable thread to end; fatal for a detached or unstarted one.
  void Join();

  // Setters for before Start().
  void SetNamePrefix(const std::string& name_prefix);
  void SetHighPriority() { options_.set_priority(ThreadOptions::kHighPriority); }
  void SetNiceIncrement(int32_t increment) { options_.set_nice_increment(increment); }
  void SetStackSize(int32_t bytes) { options_.set_stack_size(bytes); }
  void SetSubcontainer(void* subcontainer) { subcontainer_ = subcontainer; }

  const ThreadOptions& options() const { return options_; }
  const std::string& name_prefix() const { return name_prefix_; }
  pthread_t pthread_id() const { return pthread_id_; }
  bool created() const { return created_; }

  // The stack size and guard size that Start() asks pthread for.
  static size_t EffectiveStackSize(const ThreadOptions& options);
  static size_t EffectiveGuardSize(const ThreadOptions& options);

  // Letters, digits (not first), '-' and '_' only.
  static bool IsValidThreadNamePrefix(const std::string& prefix);

 protected:
  virtual void Run() = 0;

 private:
  static void* ThreadBody(void* arg);

  pthread_t pthread_id_{};
  sem_t tid_set_sem_;
  bool created_ = false;
  bool joinable_live_ = false;
  void* creator_stack_[32];
  int creator_stack_depth_ = 0;
  std::string name_prefix_;
  ThreadOptions options_;
  void* subcontainer_ = nullptr;
};

// A Thread that runs an owned Closure.
class ClosureThread : public Thread {
 public:
  ClosureThread(const ThreadOptions& options, const std::string& name_prefix, Closure* closure);
  ~ClosureThread() override;

 protected:
  void Run() override;

 private:
  Closure* closure_;
};

// The record of one registered thread. Owned by the registry; pinned by a busy count while
// a walker uses it without the list mutex.
class LiveThread {
 public:
  pthread_t pthread_id() const { return pthread_id_; }
  pid_t kernel_thread_id() const { return kernel_thread_id_; }
  const std::string& name_prefix() const { return name_prefix_; }
  // "<prefix>/<kernel id>".
  const std::string& name() const { return name_; }
  int creator_stack_depth() const { return creator_stack_depth_; }
  void* const* creator_stack() const { return creator_stack_; }

  // The calling thread's record, or null.
  static LiveThread* Current();

  // Calls visit(record) for every registered, not leaving record, each pinned while the
  // list mutex is released. With `wait` false gives up at once (returning false) when the
  // list is busy.
  template <typename F>
  static bool ForEach(bool wait, F visit);

 private:
  friend class Thread;
  friend class LiveThreadRegistry;

  LiveThread* prev_ = nullptr;
  LiveThread* next_ = nullptr;
  LiveThread* pending_next_ = nullptr;
  pthread_t pthread_id_{};
  void* wait_identity_ = nullptr;
  pid_t kernel_thread_id_ = 0;
  int creator_stack_depth_ = 0;
  void* creator_stack_[32];
  std::string name_prefix_;
  std::string name_;
  void* alt_signal_stack_addr_ = nullptr;
  size_t alt_signal_stack_size_ = 0;
  int64_t generation_ = 0;
  int busy_ = 0;
};

namespace base_internal {
// Walks the live threads (see LiveThread::ForEach). visit is called without the list mutex.
bool ForEachLiveThread(bool wait, void (*visit)(LiveThread*, void*), void* arg);
// Creates and registers the calling thread's record with `prefix` (the loading thread
// does this as "main"); returns it.
LiveThread* RegisterCurrentThread(const std::string& prefix, void* const* creator_stack,
                                  int creator_stack_depth);
// Copies `record`'s ids under the list mutex, so that the copy is ordered before the
// record's removal when its thread leaves later (a caller may learn that only by a way the
// registry cannot see, e.g. a signal it sent). The caller keeps the record alive for the
// call. With `wait` false gives up at once (returning false) when the list is busy.
bool CopyLiveThreadIds(const LiveThread* record, bool wait, pthread_t* pthread_id,
                       pid_t* kernel_thread_id);
// Number of threads currently blocked in Thread::Join.
int ThreadsBlockedInJoin();
// Starts the helpers once (done by the first Thread::Start).
void StartThreadHelpersOnce();
}  // namespace base_internal

template <typename F>
bool LiveThread::ForEach(bool wait, F visit) {
  return base_internal::ForEachLiveThread(
      wait, [](LiveThread* record, void* arg) { (*static_cast<F*>(arg))(record); }, &visit);
}

#endif  // BASE_THREAD_THREAD_H_
