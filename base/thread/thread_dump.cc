#include "base/thread/thread_dump.h"

#include <semaphore.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "absl/base/const_init.h"
#include "absl/base/internal/spinlock.h"
#include "absl/debugging/stacktrace.h"
#include "absl/synchronization/mutex.h"
#include "base/init_zarnex.h"
#include "base/thread_context.h"
#include "platform/signal_context.h"

namespace base_internal {
namespace {

using CaptureFunction = void (*)(const ucontext_t* context, ThreadStackSnapshot* snapshot);

// The one request of the process. The fields under `lock` are shared with the handler.
struct DumpRequest {
  absl::Mutex request_mutex;
  absl::base_internal::SpinLock lock{absl::base_internal::SCHEDULE_KERNEL_ONLY};
  CaptureFunction capture = nullptr;
  ThreadStackSnapshot* buffer = nullptr;
  LiveThread* target = nullptr;
  bool done = false;
  sem_t semaphore;
  std::atomic<bool> installed{false};
};

pthread_once_t request_once = PTHREAD_ONCE_INIT;
DumpRequest* request = nullptr;

void CreateRequest() {
  request = new DumpRequest;  // lives as long as the process
  sem_init(&request->semaphore, 0, 0);
}

void CaptureInHandler(const ucontext_t* context, ThreadStackSnapshot* snapshot) {
  CaptureThreadStackSnapshot(context, 2, snapshot);
}

void StackDumpSignalHandler(int /*signal*/, siginfo_t* /*info*/, void* context) {
  const int saved_errno = errno;
  LiveThread* self = LiveThread::Current();
  if (self != nullptr) {
    absl::base_internal::SpinLockHolder lock(&request->lock);
    if (request->capture != nullptr && request->target == self) {
      request->capture(static_cast<const ucontext_t*>(context), request->buffer);
      request->done = true;
    }
  }
  sem_post(&request->semaphore);
  errno = saved_errno;
}

bool ThreadExists(pid_t kernel_id) {
  return syscall(SYS_tgkill, getpid(), kernel_id, 0) == 0 || errno != ESRCH;
}

}  // namespace

void InitThreadStackDumps() {
  pthread_once(&request_once, &CreateRequest);
  absl::MutexLock lock(&request->request_mutex);
  if (request->installed.load()) return;
  if (!base_init::ShouldInstallSignalHandler("stackdump", kStackDumpSignal)) return;
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_sigaction = &StackDumpSignalHandler;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigfillset(&action.sa_mask);
  for (int allowed : {4, 5, 6, 7, 8, 11, 15, 27}) sigdelset(&action.sa_mask, allowed);
  if (sigaction(kStackDumpSignal, &action, nullptr) == 0) request->installed.store(true);
}

bool ThreadStackDumpHandlerInstalled() {
  return request != nullptr && request->installed.load();
}

void CaptureThreadStackSnapshot(const ucontext_t* context, int skip_frames,
                                ThreadStackSnapshot* snapshot) {
  snapshot->frame_count = absl::GetStackTrace(snapshot->frames, kSnapshotFrames, skip_frames);
  if (context != nullptr) {
    memcpy(&snapshot->context, context, sizeof(*context));
    snapshot->has_context = true;
  } else {
    memset(&snapshot->context, 0, sizeof(snapshot->context));
    snapshot->has_context = false;
  }
  snapshot->label[0] = '\0';
  const ThreadContext* thread_context = ThreadContext::CurrentIfPresent();
  if (thread_context != nullptr && thread_context->label() != nullptr) {
    strncpy(snapshot->label, thread_context->label(), kSnapshotLabelSize - 1);
    snapshot->label[kSnapshotLabelSize - 1] = '\0';
  }
}

bool RequestThreadStackSnapshot(LiveThread* record, int timeout_ms, bool wait,
                                ThreadStackSnapshot* snapshot) {
  pthread_once(&request_once, &CreateRequest);
  if (wait) {
    request->request_mutex.Lock();
  } else if (!request->request_mutex.TryLock()) {
    return false;
  }
  bool done = false;
  // The record may go away while we wait for its thread; only its ids are used below.
  pthread_t target_thread;
  pid_t target_kernel_id;
  if (!CopyLiveThreadIds(record, wait, &target_thread, &target_kernel_id)) {
    request->request_mutex.Unlock();
    return false;
  }
  if (request->installed.load()) {
    {
      absl::base_internal::SpinLockHolder lock(&request->lock);
      request->capture = &CaptureInHandler;
      request->buffer = snapshot;
      request->target = record;
      request->done = false;
    }
    if (pthread_kill(target_thread, kStackDumpSignal) == 0) {
      struct timespec deadline;
      clock_gettime(CLOCK_REALTIME, &deadline);
      deadline.tv_sec += timeout_ms / 1000;
      deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
      if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
      }
      while (true) {
        // A thread that is gone will never answer.
        if (!ThreadExists(target_kernel_id)) break;
        {
          absl::base_internal::SpinLockHolder lock(&request->lock);
          if (request->done) break;
        }
        // Wait in short slices, so that a thread that exits meanwhile ends the wait early.
        struct timespec slice;
        clock_gettime(CLOCK_REALTIME, &slice);
        slice.tv_nsec += 10 * 1000000L;
        if (slice.tv_nsec >= 1000000000L) {
          slice.tv_sec += 1;
          slice.tv_nsec -= 1000000000L;
        }
        const bool slice_is_last = slice.tv_sec > deadline.tv_sec ||
                                   (slice.tv_sec == deadline.tv_sec &&
                                    slice.tv_nsec >= deadline.tv_nsec);
        if (sem_timedwait(&request->semaphore, slice_is_last ? &deadline : &slice) != 0 &&
            errno == ETIMEDOUT && slice_is_last) {
          break;
        }
      }
    }
    absl::base_internal::SpinLockHolder lock(&request->lock);
    done = request->done;
    request->capture = nullptr;
    request->buffer = nullptr;
    request->target = nullptr;
  }
  request->request_mutex.Unlock();
  return done;
}

int ThreadStackSnapshotAddresses(const ThreadStackSnapshot& snapshot, void** addresses,
                                 int max) {
  int count = 0;
  if (snapshot.has_context) {
    void* pc = platform::SignalContextProgramCounter(&snapshot.context);
    if (pc != nullptr && count < max) addresses[count++] = pc;
  }
  for (int i = 0; i < snapshot.frame_count && count < max; ++i) {
    addresses[count++] = snapshot.frames[i];
  }
  return count;
}

namespace {

struct DumpState {
  const ThreadDumpOptions* options;
  LiveThread* self;
  int without_stack;
  ThreadStackSnapshot snapshot;
};

void DumpOneThread(LiveThread* record, void* arg) {
  DumpState* state = static_cast<DumpState*>(arg);
  const ThreadDumpOptions& options = *state->options;
  if (options.filter != nullptr && !options.filter(record, options.filter_arg)) return;
  const ThreadStackSnapshot* snapshot = &state->snapshot;
  if (record == state->self) {
    CaptureThreadStackSnapshot(nullptr, 4, &state->snapshot);
  } else if (!RequestThreadStackSnapshot(record, options.timeout_ms, options.wait,
                                         &state->snapshot)) {
    ++state->without_stack;
    snapshot = nullptr;
  }
  if (options.printer != nullptr) options.printer(record, snapshot, options.printer_arg);
  if (options.summary != nullptr) {
    options.summary(record, snapshot, record->creator_stack(), record->creator_stack_depth(),
                    options.summary_arg);
  }
}

}  // namespace

int DumpThreadStacks(const ThreadDumpOptions& options) {
  // Large: kept off the caller's stack.
  std::unique_ptr<DumpState> state(new DumpState);
  state->options = &options;
  state->self = LiveThread::Current();
  state->without_stack = 0;
  if (!ForEachLiveThread(options.wait, &DumpOneThread, state.get())) return -1;
  return state->without_stack;
}

void StderrThreadStackWriter::Write(const char* text, size_t length) {
  while (length > 0) {
    const ssize_t written = write(STDERR_FILENO, text, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    text += written;
    length -= static_cast<size_t>(written);
  }
}

}  // namespace base_internal
