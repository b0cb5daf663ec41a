#include "base/thread/timedcall.h"

#include <pthread.h>

#include <atomic>
#include <vector>

#include "absl/base/const_init.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/clock.h"
#include "base/logging.h"
#include "base/thread/thread.h"

// One timed call. Deadline states: -2 never scheduled or cancelled, 0 being run,
// -1 finished, > 0 scheduled.
class TimedCall {
 public:
  static constexpr double kCancelled = -2.0;
  static constexpr double kRunning = 0.0;
  static constexpr double kFinished = -1.0;

  double deadline = kCancelled;
  TimedCallFunction function = nullptr;
  void* argument = nullptr;
  int heap_index = -1;
  bool scheduled = false;
  TimedCallFunction user_function = nullptr;
  void* user_argument = nullptr;
  double period = 0;
};

namespace {

double NowSeconds() { return absl::ToDoubleSeconds(absl::Now() - absl::UnixEpoch()); }

// The timed-call service. Everything is guarded by `mutex`; callbacks run without it.
struct TimedCallService {
  absl::Mutex mutex;
  absl::CondVar wake;      // wakes the timer thread
  absl::CondVar finished;  // a call finished, or the thread started
  bool started = false;
  bool thread_created = false;
  pthread_t timer_thread{};
  TimedCall* current = nullptr;
  std::vector<TimedCall*> heap;
  absl::Duration idle_wait = absl::Seconds(10);
  std::atomic<int> idle_wakeups{0};
};

TimedCallService& Service() {
  static TimedCallService* service = new TimedCallService;  // lives as long as the process
  return *service;
}

bool Earlier(const TimedCall* a, const TimedCall* b) { return a->deadline < b->deadline; }

void Place(std::vector<TimedCall*>& heap, size_t index) {
  heap[index]->heap_index = static_cast<int>(index);
}

void SiftUp(std::vector<TimedCall*>& heap, size_t index) {
  while (index > 0) {
    const size_t parent = (index - 1) / 2;
    // At equal keys a child stays below its parent.
    if (!Earlier(heap[index], heap[parent])) break;
    std::swap(heap[index], heap[parent]);
    Place(heap, index);
    Place(heap, parent);
    index = parent;
  }
}

void SiftDown(std::vector<TimedCall*>& heap, size_t index) {
  while (true) {
    const size_t left = 2 * index + 1;
    if (left >= heap.size()) break;
    size_t child = left;
    const size_t right = left + 1;
    if (right < heap.size() && Earlier(heap[right], heap[left])) child = right;
    if (!Earlier(heap[child], heap[index])) break;
    std::swap(heap[index], heap[child]);
    Place(heap, index);
    Place(heap, child);
    index = child;
  }
}

void HeapPush(std::vector<TimedCall*>& heap, TimedCall* call) {
  heap.push_back(call);
  Place(heap, heap.size() - 1);
  SiftUp(heap, heap.size() - 1);
}

void HeapRemove(std::vector<TimedCall*>& heap, TimedCall* call) {
  const size_t index = static_cast<size_t>(call->heap_index);
  call->heap_index = -1;
  if (index + 1 == heap.size()) {
    heap.pop_back();
    return;
  }
  heap[index] = heap.back();
  heap.pop_back();
  Place(heap, index);
  SiftDown(heap, index);
  SiftUp(heap, index);
}

void TimerLoop() {
  TimedCallService& service = Service();
  service.mutex.Lock();
  service.timer_thread = pthread_self();
  service.started = true;
  service.finished.SignalAll();
  while (true) {
    double now = NowSeconds();
    if (service.heap.empty()) {
      service.wake.WaitWithTimeout(&service.mutex, service.idle_wait);
      if (service.heap.empty()) service.idle_wakeups.fetch_add(1);
      continue;
    }
    TimedCall* top = service.heap.front();
    if (now < top->deadline) {
      service.wake.WaitWithDeadline(&service.mutex,
                                    absl::UnixEpoch() + absl::Seconds(top->deadline));
      continue;
    }
    HeapRemove(service.heap, top);
    top->deadline = TimedCall::kRunning;
    service.current = top;
    service.mutex.Unlock();
    top->function(top->argument);
    service.mutex.Lock();
    // A callback that did not reschedule its record leaves it finished. The record may
    // have been freed by the callback; then `current` was cleared.
    if (service.current == top && top->deadline == TimedCall::kRunning) {
      top->deadline = TimedCall::kFinished;
      top->scheduled = false;
    }
    service.current = nullptr;
    service.finished.SignalAll();
  }
}

void StartTimerThreadLocked(TimedCallService& service)
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(service.mutex) {
  if (service.thread_created) return;
  service.thread_created = true;
  ThreadOptions options;
  options.set_stack_size(65536);
  // Runs for the life of the process.
  ClosureThread* thread = new ClosureThread(options, "timedcall", NewCallback(&TimerLoop));
  thread->Start();
}

bool OnTimerThread(TimedCallService& service) ABSL_EXCLUSIVE_LOCKS_REQUIRED(service.mutex) {
  return service.started && pthread_equal(service.timer_thread, pthread_self());
}

void CancelLocked(TimedCallService& service, TimedCall* call, bool no_wait)
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(service.mutex) {
  if (call->deadline < 0) return;  // never scheduled, cancelled or finished
  while (!service.started) service.finished.Wait(&service.mutex);
  if (!no_wait && !OnTimerThread(service)) {
    while (service.current == call && call->deadline == TimedCall::kRunning) {
      service.finished.Wait(&service.mutex);
    }
  }
  // A record that already left the heap (it is being run) has nothing to take out.
  if (call->scheduled && call->heap_index >= 0) {
    HeapRemove(service.heap, call);
    call->deadline = TimedCall::kCancelled;
    call->scheduled = false;
  }
}

void ScheduleLocked(TimedCallService& service, TimedCall* call, double deadline,
                    TimedCallFunction function, void* argument, bool no_wait)
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(service.mutex) {
  StartTimerThreadLocked(service);
  CancelLocked(service, call, no_wait);
  call->function = function;
  call->argument = argument;
  if (deadline > 0) {
    call->deadline = deadline;
    call->scheduled = true;
    HeapPush(service.heap, call);
    if (service.heap.front() == call) service.wake.Signal();
  }
}

// Cancel and destroy: the record is no longer scheduled afterwards, and the timer loop
// does not touch it again.
void CancelAndForgetLocked(TimedCallService& service, TimedCall* call)
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(service.mutex) {
  if (!call->scheduled) {
    if (service.current == call) service.current = nullptr;
    return;
  }
  CancelLocked(service, call, false);
  if (service.current == call) service.current = nullptr;
  call->scheduled = false;
}

// The trampoline of a one-shot record, on the timer thread.
void RunOneShot(void* argument) {
  TimedCall* call = static_cast<TimedCall*>(argument);
  call->user_function(call->user_argument);
  {
    TimedCallService& service = Service();
    absl::MutexLock lock(&service.mutex);
    CancelAndForgetLocked(service, call);
  }
  delete call;
}

}  // namespace

TimedCall* NewTimedCall(double deadline_seconds, TimedCallFunction function, void* argument) {
  CHECK(deadline_seconds > 0);
  TimedCall* call = new TimedCall;
  call->user_function = function;
  call->user_argument = argument;
  TimedCallService& service = Service();
  absl::MutexLock lock(&service.mutex);
  ScheduleLocked(service, call, deadline_seconds, &RunOneShot, call, false);
  return call;
}

void* RescheduleTimedCall(TimedCall* call, double deadline_seconds, TimedCallFunction function,
                          void* argument, bool no_wait) {
  TimedCallService& service = Service();
  absl::MutexLock lock(&service.mutex);
  void* previous = call->user_argument;
  call->user_function = function;
  call->user_argument = argument;
  ScheduleLocked(service, call, deadline_seconds, &RunOneShot, call, no_wait);
  return previous;
}

void CancelTimedCall(TimedCall* call) {
  TimedCallService& service = Service();
  absl::MutexLock lock(&service.mutex);
  CancelLocked(service, call, false);
}

void DestroyTimedCall(TimedCall* call) {
  {
    TimedCallService& service = Service();
    absl::MutexLock lock(&service.mutex);
    CancelAndForgetLocked(service, call);
  }
  delete call;
}

void SetTimedCallIdleWaitForTesting(absl::Duration wait) {
  TimedCallService& service = Service();
  absl::MutexLock lock(&service.mutex);
  service.idle_wait = wait;
  service.wake.Signal();
}

int TimedCallIdleWakeupsForTesting() { return Service().idle_wakeups.load(); }

namespace thread {
namespace {

void RunClosure(void* argument) { static_cast<Closure*>(argument)->Run(); }

// Runs every closure on the "timedcall" thread.
class DefaultTimer : public Executor {
 public:
  using Executor::Schedule;
  using Executor::TrySchedule;
  using Executor::TryScheduleIfIdle;

  void AddAfter(int64_t milliseconds, Closure* closure) override {
    NewTimedCall(NowSeconds() + static_cast<double>(milliseconds) * 0.001, &RunClosure, closure);
  }
  void Schedule(Closure* closure) override { AddAfter(0, closure); }
  bool TrySchedule(Closure* closure) override {
    AddAfter(0, closure);
    return true;
  }
  bool TryScheduleIfIdle(Closure* /*closure*/) override { return false; }
};

}  // namespace

Executor* DefaultTimerExecutor() {
  static Executor* timer = new DefaultTimer;  // never destroyed
  return timer;
}

}  // namespace thread
