/*
 * Runs pthreads under a process-wide registry of live threads. Start creates the pthread;
 * ThreadBody registers a record in a per-thread slot, waits until Start has stored the pthread id,
 * then calls Run, and the slot's destructor unlinks the record when the thread ends. New records
 * go onto a lock-free stack and are moved into the circular list by whoever next works on that
 * list. Two optional helper threads watch for a hanging exit and for registered threads that
 * vanished. The loading thread registers itself during static initialization.
 */
#include "base/thread/thread.h"

#include <alloca.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "absl/base/const_init.h"
#include "absl/base/internal/raw_logging.h"
#include "absl/debugging/stacktrace.h"
#include "absl/synchronization/internal/create_thread_identity.h"
#include "absl/synchronization/internal/per_thread_sem.h"
#include "absl/synchronization/mutex.h"
#include "base/examine_stack.h"
#include "base/init_zarnex.h"
#include "base/logging.h"
#include "base/malloc_extension.h"
#include "base/per_thread.h"
#include "base/thread/thread_dump.h"
#include "base/zarnexinit.h"

namespace {

using base_internal::PerThread;
using base_internal::PerThreadKey;

// Larger than any generation a walk can note, so a record marked with it is hidden from ForEach by
// the same comparison that hides late arrivals.
constexpr int64_t kLeavingGeneration = INT64_MAX;
constexpr size_t kMinimumStackSize = 8192;
constexpr size_t kHelperStackSize = 28672;
constexpr size_t kAltSignalStackSize = 64 * 1024;

std::atomic<int32_t> stack_offset_counter{0};
std::atomic<int> threads_blocked_in_join{0};

pid_t GetKernelThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

size_t PageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

// Integer division drops the partial page after page - 1 was added: with 4096-byte pages, 10000
// becomes 14095 / 4096 * 4096 = 12288, while 8192 stays 8192.
size_t RoundUpToPage(size_t bytes) {
  const size_t page = PageSize();
  return (bytes + page - 1) / page * page;
}

size_t StackSizeMultiplier() {
  size_t multiplier = 1;
  if (!base_internal::MallocExtensionGetNumericProperty("dynamic_tool.stack_size_multiplier",
                                                       &multiplier) ||
      multiplier == 0) {
    multiplier = 1;
  }
  return multiplier;
}

// Sleeps `ms` milliseconds, resuming after signals.
void SleepMilliseconds(int64_t ms) {
  struct timespec left;
  left.tv_sec = static_cast<time_t>(ms / 1000);
  left.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
  // nanosleep stores the unslept time back into left on EINTR, so each retry sleeps only what
  // remains. Any other error ends the wait.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// The live-thread registry: a circular list under one mutex, and a lock-free stack of
// records waiting to join it.
absl::Mutex live_list_mutex(absl::kConstInit);
LiveThread* live_list_head = nullptr;  // guarded by live_list_mutex
int64_t live_list_generation = 0;      // guarded by live_list_mutex
// Linked through pending_next_, so that a starting thread can publish its record without taking
// live_list_mutex, even while a walker or a leaving thread holds it.
std::atomic<LiveThread*> pending_records{nullptr};
PerThreadKey live_thread_key{0};

}  // namespace

// Moves records from Push through AbsorbPending into the circular list and out again in
// ThreadEnded. List links, generation and busy count change only under the list mutex.
class LiveThreadRegistry {
 public:
  // Moves every pending record into the list under a new generation. Caller holds the
  // list mutex.
  static void AbsorbPending() ABSL_EXCLUSIVE_LOCKS_REQUIRED(live_list_mutex) {
    // Taking the whole stack in one exchange leaves later pushes to start a fresh one. The acquire
    // side pairs with the release in Push, which makes the fields filled in by the registering
    // thread visible here.
    LiveThread* pending = pending_records.exchange(nullptr, std::memory_order_acq_rel);
    if (pending == nullptr) return;
    // One batch shares one generation. A walk that noted generation 5 skips records absorbed later
    // as 6, though they are already linked into the list it is following.
    ++live_list_generation;
    while (pending != nullptr) {
      LiveThread* next = pending->pending_next_;
      pending->pending_next_ = nullptr;
      pending->generation_ = live_list_generation;
      if (live_list_head == nullptr) {
        pending->prev_ = pending->next_ = pending;
        live_list_head = pending;
      } else {
        pending->next_ = live_list_head;
        pending->prev_ = live_list_head->prev_;
        live_list_head->prev_->next_ = pending;
        live_list_head->prev_ = pending;
      }
      pending = next;
    }
  }

  static void Push(LiveThread* record) {
    LiveThread* head = pending_records.load(std::memory_order_relaxed);
    do {
      record->pending_next_ = head;
    } while (!pending_records.compare_exchange_weak(head, record, std::memory_order_release,
                                                    std::memory_order_relaxed));
  }

  // The slot destructor of a thread's record: unlink it once no walker holds it.
  static void ThreadEnded(void* value, bool /*earlier_ran*/) {
    LiveThread* record = static_cast<LiveThread*>(value);
    {
      absl::MutexLock lock(&live_list_mutex);
      // The thread's own record may still be on the pending stack. It must be absorbed first, both
      // to have links to undo and because AbsorbPending would overwrite the leaving mark set next.
      AbsorbPending();
      record->generation_ = kLeavingGeneration;
      auto not_busy = [record]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(live_list_mutex) {
        return record->busy_ == 0;
      };
      // Await releases the mutex while it waits, which lets the walker that pinned the record come
      // back and lower busy_. It returns with the mutex held and the count at zero, so no new pin
      // can appear before the unlink.
      live_list_mutex.Await(absl::Condition(&not_busy));
      if (record->next_ == record) {
        live_list_head = nullptr;
      } else {
        record->prev_->next_ = record->next_;
        record->next_->prev_ = record->prev_;
        if (live_list_head == record) live_list_head = record->next_;
      }
    }
    if (record->alt_signal_stack_addr_ != nullptr) {
      // The kernel must stop using the stack before its memory is unmapped. sigaltstack fails
      // while the thread is running on that stack, and the mapping is then left in place.
      stack_t disable;
      memset(&disable, 0, sizeof(disable));
      disable.ss_flags = SS_DISABLE;
      if (sigaltstack(&disable, nullptr) != 0) {
        ABSL_RAW_LOG(ERROR,
                     "Disabling alternate signal stack failed: %s.  We may be executing on "
                     "it; leaking it.",
                     strerror(errno));
      } else if (munmap(record->alt_signal_stack_addr_, record->alt_signal_stack_size_) != 0) {
        PLOG(FATAL) << "munmap(alt_signal_stack_addr_, alt_signal_stack_size_)";
      }
    }
    delete record;
  }

  // Builds the calling thread's record and publishes it. Fields that other threads read must be
  // filled in before Push, since a walker can reach the record from that moment on. The creator
  // stack is copied, so the caller's array need not outlive the call.
  static LiveThread* Register(const std::string& prefix, void* const* creator_stack,
                              int creator_stack_depth) {
    PerThread::AllocateKey(&live_thread_key, &LiveThreadRegistry::ThreadEnded);
    void** slot = PerThread::GetAddress(&live_thread_key);
    struct SlotHolder {
      void** slot;
      void* get() const { return *slot; }
    } holder{slot};
    const SlotHolder* live_thread_holder = &holder;
    // A second registration on one thread is a programming error.
    CHECK(static_cast<LiveThread*>(__null) == live_thread_holder->get());
    LiveThread* record = new LiveThread;
    record->pthread_id_ = pthread_self();
    record->wait_identity_ = absl::synchronization_internal::GetOrCreateCurrentThreadIdentity();
    record->kernel_thread_id_ = GetKernelThreadId();
    record->name_prefix_ = prefix.empty() ? "unnamed" : prefix;
    record->name_ =
        record->name_prefix_ + "/" + std::to_string(static_cast<long long>(record->kernel_thread_id_));
    record->creator_stack_depth_ = creator_stack_depth > 32 ? 32 : creator_stack_depth;
    for (int i = 0; i < record->creator_stack_depth_; ++i) {
      record->creator_stack_[i] = creator_stack[i];
    }
    LiveThreadRegistry::Push(record);
    *slot = record;
    return record;
  }

  // Ticks every live record's wait identity, so timed waits of idle threads make progress.
  static void TickAll() {
    absl::MutexLock lock(&live_list_mutex);
    AbsorbPending();
    LiveThread* record = live_list_head;
    if (record == nullptr) return;
    do {
      if (record->generation_ != kLeavingGeneration && record->wait_identity_ != nullptr) {
        absl::synchronization_internal::PerThreadSem::Tick(
            static_cast<absl::base_internal::ThreadIdentity*>(record->wait_identity_));
      }
      record = record->next_;
    } while (record != live_list_head);
  }

  // Walks the records that joined no later than the walk began, each pinned.
  static bool ForEach(bool wait, void (*visit)(LiveThread*, void*), void* arg) {
    if (wait) {
      live_list_mutex.Lock();
    } else if (!live_list_mutex.TryLock()) {
      return false;
    }
    // Absorbing first makes threads that registered before this walk part of it; the generation
    // noted next is the cut-off for later ones.
    AbsorbPending();
    const int64_t generation = live_list_generation;
    LiveThread* record = live_list_head;
    if (record != nullptr) {
      // Pin the first record, then always pin the next before releasing the current one.
      ++record->busy_;
      LiveThread* const first = record;
      while (true) {
        // Read under the mutex, before the visitor runs without it. If the thread begins to leave
        // after that, it blocks in ThreadEnded until the pin is dropped, so the visitor still has
        // a valid record.
        const bool visible = record->generation_ <= generation;
        live_list_mutex.Unlock();
        if (visible) visit(record, arg);
        live_list_mutex.Lock();
        // next_ is read only after relocking, because neighbours may have left or joined during
        // the visit. Pinning next before dropping the current pin keeps it from being deleted in
        // between.
        LiveThread* next = record->next_;
        const bool at_end = next == first || next == record;
        if (!at_end) ++next->busy_;
        --record->busy_;
        if (at_end) break;
        record = next;
      }
    }
    live_list_mutex.Unlock();
    return true;
  }
};

namespace base_internal {

bool ForEachLiveThread(bool wait, void (*visit)(LiveThread*, void*), void* arg) {
  return LiveThreadRegistry::ForEach(wait, visit, arg);
}

LiveThread* RegisterCurrentThread(const std::string& prefix, void* const* creator_stack,
                                  int creator_stack_depth) {
  return LiveThreadRegistry::Register(prefix, creator_stack, creator_stack_depth);
}

bool CopyLiveThreadIds(const LiveThread* record, bool wait, pthread_t* pthread_id,
                       pid_t* kernel_thread_id) {
  if (wait) {
    live_list_mutex.Lock();
  } else if (!live_list_mutex.TryLock()) {
    return false;
  }
  *pthread_id = record->pthread_id();
  *kernel_thread_id = record->kernel_thread_id();
  live_list_mutex.Unlock();
  return true;
}

int ThreadsBlockedInJoin() { return threads_blocked_in_join.load(std::memory_order_relaxed); }

}  // namespace base_internal

namespace {

// Allocated on first use and never destroyed, so static initializers elsewhere can build
// ThreadOptions and the helpers can read their timings while static destructors run.
ThreadRuntimeSettings& Settings() {
  static ThreadRuntimeSettings* settings = new ThreadRuntimeSettings;
  return *settings;
}

std::atomic<bool> exit_began{false};

void MarkExitBegan() {
  exit_began.store(true, std::memory_order_release);
  base_internal::SetProcessIsExiting();
}

// Bounds the guard itself: this thread sleeps independently, so the process ends even if the guard
// gets stuck in a write or after raising SIGABRT.
void* ExitBackstop(void*) {
  SleepMilliseconds(Settings().exit_backstop_ms);
  _exit(2);
}

// Polls until exit has begun, then escalates. With the default settings, counted from the poll
// that notices it, SIGABRT comes at 30 s, _exit(2) at 45 s and the backstop's _exit(2) at 50 s. If
// exit finishes sooner, the process takes this thread with it.
void* ExitHangGuard(void*) {
  while (!exit_began.load(std::memory_order_acquire)) {
    SleepMilliseconds(Settings().exit_poll_ms);
  }
  pthread_t backstop;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  const bool started = pthread_create(&backstop, &attr, &ExitBackstop, nullptr) == 0;
  pthread_attr_destroy(&attr);
  if (!started) _exit(2);
  SleepMilliseconds(Settings().exit_abort_after_ms);
  static const char kAbortText[] = "exit() hanging: killing process with SIGABRT\n";
  // write() goes straight to the descriptor; stdio could block on a lock held by the code that
  // hangs. sizeof - 1 leaves out the terminating null.
  ssize_t ignored = write(STDERR_FILENO, kAbortText, sizeof(kAbortText) - 1);
  kill(getpid(), SIGABRT);
  SleepMilliseconds(Settings().exit_kill_after_ms);
  static const char kExitText[] = "exit() hanging: exiting process with _exit()\n";
  ignored = write(STDERR_FILENO, kExitText, sizeof(kExitText) - 1);
  (void)ignored;
  _exit(2);
}

struct DeadThreadCheck {
  pthread_t pthread_id;
  pid_t kernel_id;
  bool dead;
};

void* LivenessChecker(void*) {
  int ticks = 0;
  while (true) {
    SleepMilliseconds(Settings().liveness_tick_ms);
    LiveThreadRegistry::TickAll();
    ++ticks;
    // Ticking happens on each pass, the scan less often: with the default of 31, on ticks 1, 31,
    // 62 and so on. The setting is a divisor from the second tick on and must not be zero.
    if (ticks != 1 && ticks % Settings().liveness_check_every_ticks != 0) continue;
    // pthread_kill(t, 0) says nothing about a thread that already exited; the kernel id
    // does: a thread that is gone answers ESRCH to tgkill.
    DeadThreadCheck found{pthread_t{}, 0, false};
    base_internal::ForEachLiveThread(
        true,
        [](LiveThread* record, void* arg) {
          auto* result = static_cast<DeadThreadCheck*>(arg);
          if (result->dead) return;
          // Signal 0 only probes. A thread that ends normally marks its record as leaving and
          // cannot finish while the record is pinned, so ESRCH on a visited record means that it
          // vanished without running ThreadEnded.
          if (syscall(SYS_tgkill, getpid(), record->kernel_thread_id(), 0) != 0 &&
              errno == ESRCH) {
            *result = DeadThreadCheck{record->pthread_id(), record->kernel_thread_id(), true};
          }
        },
        &found);
    if (found.dead) {
      fprintf(stderr, "Thread pthread_t=0x%lx gettid=%lu is dead\n",
              static_cast<unsigned long>(found.pthread_id),
              static_cast<unsigned long>(found.kernel_id));
      fflush(stderr);
      SleepMilliseconds(Settings().liveness_abort_delay_ms);
      abort();
    }
  }
}

// Helpers are plain detached pthreads, not Thread objects: this path gives them no LiveThread
// record, and starting one does not go back through Thread::Start into the call_once that is still
// running.
void StartHelper(void* (*body)(void*)) {
  pthread_attr_t attr;
  int error = pthread_attr_init(&attr);
  CHECK(error == 0) << ": pthread_attr_init " << strerror(error);
  error = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  CHECK(error == 0) << ": pthread_attr_setdetachstate " << strerror(error);
  size_t stack = RoundUpToPage(kHelperStackSize);
  const size_t minimum = static_cast<size_t>(sysconf(_SC_THREAD_STACK_MIN));
  // kHelperStackSize can lie below the platform's minimum, which pthread_attr_setstacksize would
  // reject with EINVAL.
  if (stack < minimum) stack = RoundUpToPage(minimum);
  error = pthread_attr_setstacksize(&attr, stack);
  CHECK(error == 0) << ": pthread_attr_setstacksize " << strerror(error);
  pthread_t helper;
  error = pthread_create(&helper, &attr, body, nullptr);
  CHECK(error == 0) << ": can't start helper thread: " << strerror(error);
  pthread_attr_destroy(&attr);
}

std::atomic<bool> thread_name_failure_logged{false};

// Writes the stack and the memory map of a thread that left Run() by cancellation or
// pthread_exit, to standard error and then to the log.
void ThreadBodyCleanup(void*) {
  base_logging::DumpStackTrace(1, &base_logging::WriteToStderrPreservingErrno, nullptr);
  base_logging::WriteMemoryMap(&base_logging::WriteToStderrPreservingErrno, nullptr);
  base_logging::LogWriterArgs where{base_logging::ERROR, "thread/thread", 1193};
  base_logging::DumpStackTrace(1, &base_logging::WriteToLog, &where);
  base_logging::WriteMemoryMap(&base_logging::WriteToLog, &where);
}

bool AlternateSignalStacksWanted() {
  return base_init::SignalGroupSwitch() && base_init::FailureSignalsEnabled() &&
         !base_init::FLAGS_signal_groups.Get().empty();
}

}  // namespace

ThreadRuntimeSettings* MutableThreadRuntimeSettings() { return &Settings(); }

ThreadOptions::ThreadOptions()
    : stack_size_(Settings().default_stack_size), guard_size_(Settings().default_guard_size) {
  // Each default-constructed ThreadOptions takes the next offset, whether or not a thread is
  // started with it. With step 100000 and modulus 266240 the offsets run 0, 100000, 200000, 33760;
  // the last is 300000 - 266240. The default step of 0 leaves the offset at 0.
  const int32_t step = Settings().stack_offset_step;
  if (step >= 1) {
    int64_t offset =
        static_cast<int64_t>(step) * stack_offset_counter.fetch_add(1, std::memory_order_relaxed);
    const int32_t modulus = Settings().stack_offset_modulus;
    if (modulus >= 1) offset %= modulus;
    stack_offset_ = static_cast<int32_t>(offset);
  }
  (void)reserved_;
}

// Accepts "pool-2" and rejects "2pool". An empty prefix passes too, and Register later replaces it
// with "unnamed".
bool Thread::IsValidThreadNamePrefix(const std::string& prefix) {
  for (size_t i = 0; i < prefix.size(); ++i) {
    const char c = prefix[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!(letter || c == '-' || c == '_' || (digit && i > 0))) return false;
  }
  return true;
}

Thread::Thread(const ThreadOptions& options, const std::string& name_prefix)
    : name_prefix_(name_prefix), options_(options) {
  if (!IsValidThreadNamePrefix(name_prefix)) {
    ABSL_RAW_LOG(ERROR,
                 "Thread name prefix \"%s\" contains a disallowed character: names may "
                 "contain only A-Z, a-z, 0-9, - and _ and may not start with a digit.",
                 name_prefix.c_str());
  }
  CHECK(0 == sem_init(&tid_set_sem_, 0 , 0 ));
}

Thread::~Thread() {
  // joinable_live_ is set by Start and cleared by a successful Join, so detached and never started
  // threads log nothing.
  if (created_ && joinable_live_) {
    ABSL_RAW_LOG(ERROR,
                 "Joinable thread was not joined.  This will likely leak resources "
                 "associated with the thread.");
  }
  sem_destroy(&tid_set_sem_);
}

void Thread::SetNamePrefix(const std::string& name_prefix) {
  // ThreadBody reads name_prefix_ on the new thread without a lock, so it must not change once the
  // thread was created.
  CHECK(!created_) << "Only call SetNamePrefix() *before* Start!";
  CHECK(IsValidThreadNamePrefix(name_prefix))
      << "Thread name prefix \"" << name_prefix << "\" contains a disallowed character.";
  name_prefix_ = name_prefix;
}

// An explicit size grows by the stack offset, so the alloca in ThreadBody does not use up what the
// caller asked for. Size 100000 with offset 33760 and multiplier 1 gives 133760, rounded up to
// 135168 with 4096-byte pages.
size_t Thread::EffectiveStackSize(const ThreadOptions& options) {
  size_t size = options.stack_size() == 0
                    ? static_cast<size_t>(ThreadOptions::kDefaultStackSize)
                    : static_cast<size_t>(options.stack_size()) +
                          static_cast<size_t>(options.stack_offset());
  size *= StackSizeMultiplier();
  // glibc refuses stacks below its own minimum, which is larger than 8192 on this host.
  size_t floor = kMinimumStackSize;
  const long platform_minimum = sysconf(_SC_THREAD_STACK_MIN);
  if (platform_minimum > 0 && static_cast<size_t>(platform_minimum) > floor) {
    floor = static_cast<size_t>(platform_minimum);
  }
  if (size < floor) size = floor;
  return RoundUpToPage(size);
}

size_t Thread::EffectiveGuardSize(const ThreadOptions& options) {
  // Zero selects the default of 16384 bytes, so it cannot be used to ask for no guard at all.
  const size_t guard = options.guard_size() == 0
                           ? static_cast<size_t>(ThreadOptions::kDefaultGuardSize)
                           : static_cast<size_t>(options.guard_size());
  return RoundUpToPage(guard);
}

namespace base_internal {
void StartThreadHelpersOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    InitThreadStackDumps();
    if (Settings().start_exit_hang_guard) {
      atexit(&MarkExitBegan);
      StartHelper(&ExitHangGuard);
    }
    if (Settings().start_liveness_checker) StartHelper(&LivenessChecker);
  });
}
}  // namespace base_internal

void Thread::Start() {
  CHECK(!created_) << "Thread is not restartable! Do not call Start() more than once.";
  created_ = true;
  joinable_live_ = options_.joinable();

  base_internal::StartThreadHelpersOnce();

  pthread_attr_t attr;
  CHECK(pthread_attr_init(&attr) == 0);
  pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM);
  const int detach = options_.joinable() ? PTHREAD_CREATE_JOINABLE : PTHREAD_CREATE_DETACHED;
  CHECK(pthread_attr_setdetachstate(&attr, detach) == 0);

  const size_t stack_size = EffectiveStackSize(options_);
  if (VLOG_IS_ON(2)) ABSL_RAW_LOG(INFO, "Thread stack size: %ld", static_cast<long>(stack_size));
  int error = pthread_attr_setstacksize(&attr, stack_size);
  if (error != 0) {
    ABSL_RAW_LOG(FATAL, "pthread_attr_setstacksize: (%s) required_stack = %u, PTHREAD_STACK_MIN= %u",
                 strerror(error), static_cast<unsigned>(stack_size),
                 static_cast<unsigned>(kMinimumStackSize));
  }
  error = pthread_attr_setguardsize(&attr, EffectiveGuardSize(options_));
  if (error != 0) ABSL_RAW_LOG(FATAL, "pthread_attr_setguardsize: (%s)", strerror(error));

  if (options_.priority() == ThreadOptions::kHighPriority) {
    CHECK(subcontainer_ == NULL);
    // Without PTHREAD_EXPLICIT_SCHED the new thread would inherit the creator's scheduling, and
    // the policy and priority set below would be ignored.
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_FIFO);
    struct sched_param param;
    memset(&param, 0, sizeof(param));
    param.sched_priority = sched_get_priority_max(SCHED_FIFO) - 1;
    pthread_attr_setschedparam(&attr, &param);
  }

  // Skips one frame, Start itself, so the trace begins with its caller. It must be stored before
  // pthread_create, as the new thread copies it into its record without waiting for the semaphore.
  creator_stack_depth_ = absl::GetStackTrace(creator_stack_, 32, 1);

  error = pthread_create(&pthread_id_, &attr, &Thread::ThreadBody, this);
  // SCHED_FIFO needs a privilege, so a process not running as root gets a second attempt with
  // normal, inherited scheduling rather than a fatal error. Root gets no retry: EPERM then falls
  // through to the checks below.
  if (error == EPERM && options_.priority() == ThreadOptions::kHighPriority && geteuid() != 0) {
    ABSL_RAW_LOG(INFO, "###### Warning: not running as root -- can't use high-priority threads");
    pthread_attr_setschedpolicy(&attr, SCHED_OTHER);
    struct sched_param param;
    memset(&param, 0, sizeof(param));
    pthread_attr_setschedparam(&attr, &param);
    pthread_attr_setinheritsched(&attr, PTHREAD_INHERIT_SCHED);
    error = pthread_create(&pthread_id_, &attr, &Thread::ThreadBody, this);
  }
  // Start must not touch the object after this post: it lets Run proceed, and a detached Thread
  // may be deleted there. Everything below uses locals.
  sem_post(&tid_set_sem_);
  if (error == EAGAIN) {
    ABSL_RAW_LOG(FATAL,
                 "pthread_create failed due to being unable to allocate resources (e.g. memory, "
                 "tid) to construct the thread. This generally indicates that you are trying to "
                 "create too many threads; either by implementation error (leaking threads, "
                 "unbounded thread creation) or specification error (memory or address space "
                 "limits).");
  } else if (error == ENOMEM) {
    ABSL_RAW_LOG(FATAL,
                 "pthread_create failed due to lack of memory. This might be due to thread stack "
                 "size issue, a possible workaround it to try running with "
                 "--default_thread_stack_size set to something reasonable, or better yet, "
                 "fixing it by with a call to Thread::SetDefaultStackSize() at the start of the "
                 "program.");
  } else if (error != 0) {
    ABSL_RAW_LOG(FATAL, "pthread_create: %s", strerror(error));
  }
  ABSL_RAW_CHECK(pthread_attr_destroy(&attr) == 0, "pthread_attr_destroy failed");
}

void* Thread::ThreadBody(void* arg) {
  Thread* thread = static_cast<Thread*>(arg);
  // Copied now: a detached Thread object may be deleted by its own Run().
  const ThreadOptions options = thread->options_;
  // Push and pop are macros that open and close one block, so both must stay at this level. The
  // pop passes 0, which drops the handler without running it after a normal return.
  pthread_cleanup_push(&ThreadBodyCleanup, nullptr);
  if (options.stack_offset() != 0) {
    VLOG(2) << "Offsetting thread stack by " << options.stack_offset() << " bytes.";
    // alloca memory lasts until ThreadBody returns, so Run and all it calls execute that much
    // deeper in the stack.
    void* deeper = alloca(static_cast<size_t>(options.stack_offset()));
    VLOG(1) << "ThreadBody stack addr " << deeper;
    // Keep the allocation alive in the frame.
    __asm__ volatile("" : : "r"(deeper) : "memory");
  }
  LiveThread* record = base_internal::RegisterCurrentThread(
      thread->name_prefix_, thread->creator_stack_, thread->creator_stack_depth_);

  if (AlternateSignalStacksWanted()) {
    // sigaltstack applies to the calling thread only, so each thread maps its own. Address and
    // size go into the record for ThreadEnded to disable and unmap the stack.
    const size_t size = RoundUpToPage(kAltSignalStackSize) * StackSizeMultiplier();
    void* stack = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED) ABSL_RAW_LOG(FATAL, "mmap for alternate signal stack: %s", strerror(errno));
    stack_t alt;
    memset(&alt, 0, sizeof(alt));
    alt.ss_sp = stack;
    alt.ss_size = size;
    if (sigaltstack(&alt, nullptr) != 0) ABSL_RAW_LOG(FATAL, "sigaltstack: %s", strerror(errno));
    record->alt_signal_stack_addr_ = stack;
    record->alt_signal_stack_size_ = size;
  }

  // Until this returns, Start may still be writing pthread_id_, which Run can read through
  // pthread_id(). The loop resumes the wait after a signal.
  while (sem_wait(&thread->tid_set_sem_) != 0 && errno == EINTR) {
  }
  // Linux allows 15 characters plus the terminating null and refuses longer names, so
  // "longworkername/4711" is cut to "longworkername/" and loses its id. The record keeps the full
  // name.
  const std::string short_name = record->name().substr(0, 15);
  const int name_error = pthread_setname_np(pthread_self(), short_name.c_str());
  if (name_error != 0 && !thread_name_failure_logged.exchange(true)) {
    LOG(INFO) << "Can't set pthread names: name: \"" << short_name << "\"; error: " << name_error;
  }

  if (options.nice_increment() != 0) {
    // -1 is also a valid new nice value, so only errno, cleared beforehand, tells failure from
    // success. On Linux nice changes the calling thread alone.
    errno = 0;
    if (nice(options.nice_increment()) == -1 && errno != 0) {
      LOG(ERROR) << "Could not change the nice priority level by " << options.nice_increment()
                 << ": " << base_logging::StrError(errno);
    } else {
      LOG(INFO) << "Changed the nice priority level by " << options.nice_increment();
    }
  }

  // Run may delete a detached Thread, so the object must not be used after this call; the record
  // is freed later by the slot destructor.
  thread->Run();
  pthread_cleanup_pop(0);
  return nullptr;
}

void Thread::Join() {
  CHECK(options_.joinable());
  CHECK(created_) << "Thread was not started before attempting to join";
  base_internal::MallocExtensionMarkThreadIdle();
  threads_blocked_in_join.fetch_add(1, std::memory_order_relaxed);
  const int result = pthread_join(pthread_id_, nullptr);
  threads_blocked_in_join.fetch_sub(1, std::memory_order_relaxed);
  base_internal::MallocExtensionMarkThreadBusy();
  CHECK_EQ(0, result) << ": Error code returned was " << result << ". "
                      << (result == EDEADLK ? "(Maybe thread tries to join itself?) " : "")
                      << "See the pthread_join man page for error codes.";
  joinable_live_ = false;
}

LiveThread* LiveThread::Current() {
  // A zero key means that no thread has registered yet, so there is no slot to look up.
  if (live_thread_key.load(std::memory_order_acquire) == 0) return nullptr;
  return static_cast<LiveThread*>(PerThread::Get(&live_thread_key));
}

ClosureThread::ClosureThread(const ThreadOptions& options, const std::string& name_prefix,
                             Closure* closure)
    : Thread(options, name_prefix), closure_(closure) {}

ClosureThread::~ClosureThread() {
  // A one-shot closure that ran deleted itself; anything still here is ours.
  delete closure_;
}

void ClosureThread::Run() {
  // closure_ is cleared before the call because a one-shot closure deletes itself, and it may also
  // destroy this ClosureThread, whose destructor would then delete it again. The local copy is
  // what runs, and a repeatable closure stays owned. The closure must not be null by the time the
  // thread runs.
  Closure* closure = closure_;
  if (!closure->IsRepeatable()) closure_ = nullptr;
  closure->Run();
}

namespace {

// Load time: the loading thread is "main", and the memory releaser is registered.
const bool main_thread_registered =
    (base_internal::RegisterCurrentThread("main", nullptr, 0), true);

// Defined after main_thread_registered and therefore initialized after it, so the loading thread
// already has its record when this initializer is constructed.
base_init::ZarnexInitializer memory_release_initializer("module", "malloc_memory_release_thread",
                                                        &base_init::MemoryReleaser);

}  // namespace
