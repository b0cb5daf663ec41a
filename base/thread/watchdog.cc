/*
 * Checks watched threads' deadlines, kept in clock ticks, from inside WatchDog::Alive(). A call
 * that would barely move its deadline normally returns without the mutex. Otherwise it renews its
 * own dog under the mutex and, if a check is due, gathers the expired dogs, then runs their
 * callbacks with the mutex released and clears their firing marks. `firing_` ties these steps
 * together: it keeps a dog from being collected twice and holds back its destructor on other
 * threads. An expired dog without a callback ends the process during the check itself.
 */
#include "base/thread/watchdog.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "absl/base/const_init.h"
#include "absl/base/internal/raw_logging.h"
#include "absl/synchronization/mutex.h"
#include "base/examine_stack.h"
#include "base/logging.h"
#include "base/sysinfo.h"
#include "base/thread/thread_dump.h"
#include "base/timer.h"

namespace {

pid_t CurrentKernelThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

int64_t CycleTicks() { return base_internal::CycleTimer::Now(); }

}  // namespace

// The process's watchdogs. Everything except the dogs' atomics is guarded by `mutex`.
class WatchDogRegistry {
 public:
  static WatchDogRegistry& Get() {
    static WatchDogRegistry* registry = new WatchDogRegistry;  // never destroyed
    return *registry;
  }

  static WatchDog::Clock& Clock() {
    static WatchDog::Clock clock{&CycleTicks, 0};
    return clock;
  }

  // Calibrates the rate on first use, so under the mutex: dogs may be made on several
  // threads at once.
  double ticks_per_second() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex) {
    WatchDog::Clock& clock = Clock();
    if (clock.ticks_per_second <= 0) {
      clock.ticks_per_second = base_internal::CycleTimer::Factors().ticks_per_second;
    }
    return clock.ticks_per_second;
  }

  void Add(WatchDog* dog, int64_t now) {
    absl::MutexLock lock(&mutex);
    // One second in ticks, set by the first dog only; this is why a test clock must be installed
    // before any dog exists.
    if (check_interval == 0) check_interval = static_cast<int64_t>(ticks_per_second());
    dog->timeout_.store(static_cast<int64_t>(dog->timeout_sec_ * ticks_per_second()));
    dog->serial_ = ++serial_counter;
    dog->dogs_index_ = dogs.size();
    dog->deadline_.store(now + dog->timeout_.load());
    dog->last_alive_.store(now);
    dogs.push_back(dog);
  }

  using Collected = std::vector<std::pair<WatchDog*, std::shared_ptr<Callback1<WatchDog*>>>>;

  // Registry mutex held.
  void CheckLocked(int64_t now, Collected* collected) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex) {
    last_check = now;
    for (WatchDog* dog : dogs) {
      // Expiry is strict: a deadline equal to `now` is not missed yet. The checking thread's own
      // dog was just renewed with this same `now`, so it is passed over.
      if (dog->deadline_.load() >= now || dog->idle_.load() || dog->firing_ != 0) continue;
      if (dog->callback_ != nullptr) {
        // A thread id rather than a flag, so that the destructor can tell a callback deleting its
        // own dog from one running on another thread.
        dog->firing_ = CurrentKernelThreadId();
        // The copied shared_ptr keeps the callback alive through its run even if SetCallback()
        // replaces it meanwhile.
        collected->emplace_back(dog, dog->callback_);
        // With a 10 s timeout and an expiry found at 12 s, the next one cannot be found until
        // after 22 s.
        dog->deadline_.store(now + dog->timeout_.load());
      } else {
        ReportAndDie(dog, now);
      }
    }
  }

  [[noreturn]] void ReportAndDie(WatchDog* dog, int64_t now) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex) {
    const double tps = ticks_per_second();
    const int64_t last_alive = dog->last_alive_.load();
    const int seconds_ago = static_cast<int>(static_cast<double>(now - last_alive) / tps);
    // Ticks carry no wall-clock time, so the last call is counted back from the present: 65
    // seconds before 12:01:05 prints as 12:00:00.
    const time_t alive_wall = time(nullptr) - seconds_ago;
    struct tm local;
    localtime_r(&alive_wall, &local);
    char text[400];
    int used = snprintf(text, sizeof(text), "Watchdog: %s (pthread id: %lx, tid: %u) expired; ",
                        dog->name_.c_str(), static_cast<unsigned long>(dog->pthread_id_),
                        static_cast<unsigned>(dog->kernel_thread_id_));
    if (used < 0) used = 0;
    // snprintf returns the length the whole text needs. A long name may give 450, beyond the 400
    // bytes here; the second part is then dropped, because the remaining size would wrap to a huge
    // value.
    if (static_cast<size_t>(used) < sizeof(text)) {
      snprintf(text + used, sizeof(text) - used,
               "Thread id %d last called Alive() %ds ago (%02d:%02d:%02d) timeout is %d\n",
               static_cast<int>(dog->kernel_thread_id_), seconds_ago, local.tm_hour, local.tm_min,
               local.tm_sec, dog->timeout_sec_);
    }
    ABSL_RAW_LOG(ERROR, "%s", text);
    DumpWatchedThread(dog->kernel_thread_id_);
    LOG(FATAL) << text;
    __builtin_unreachable();
  }

  static void DumpWatchedThread(pid_t tid) {
    ABSL_RAW_LOG(ERROR, "Stack trace of thread %d:", static_cast<int>(tid));
    struct Found {
      pid_t tid;
      bool seen;
      bool fetched;
    } found{tid, false, false};
    base_internal::ThreadDumpOptions options;
    options.filter = [](LiveThread* record, void* arg) {
      return record->kernel_thread_id() == static_cast<Found*>(arg)->tid;
    };
    options.filter_arg = &found;
    options.printer = [](LiveThread*, const base_internal::ThreadStackSnapshot* snapshot,
                         void* arg) {
      Found* result = static_cast<Found*>(arg);
      result->seen = true;
      if (snapshot == nullptr) return;
      result->fetched = true;
      void* addresses[base_internal::kSnapshotFrames + 1];
      const int count =
          base_internal::ThreadStackSnapshotAddresses(*snapshot, addresses, 20);
      base_logging::DumpStackFramesWithPC(nullptr, addresses, count,
                                          &base_logging::WriteToStderrPreservingErrno, nullptr);
    };
    options.printer_arg = &found;
    options.timeout_ms = 10000;
    base_internal::DumpThreadStacks(options);
    if (found.seen) {
      ABSL_RAW_LOG(ERROR, "Stack dump of thread %d done.", static_cast<int>(tid));
    } else {
      ABSL_RAW_LOG(ERROR, "Thread %d not found.", static_cast<int>(tid));
    }
    // True both when the thread was not found and when it was found but the printer got a null
    // snapshot.
    if (!found.fetched) {
      std::string kernel_stack;
      if (base_logging::ReadProcFileToString("/proc/%d/stack", tid, 1024, &kernel_stack) >= 0) {
        const std::string text = "Unable to extract user stack.  Kernel stack is:\n" + kernel_stack;
        base_logging::WriteToStderrPreservingErrno(text.c_str(), nullptr);
      } else {
        base_logging::WriteToStderrPreservingErrno("Kernel Stack Unavailable", nullptr);
      }
    }
  }

  void FinishCallbacks(const Collected& collected) {
    absl::MutexLock lock(&mutex);
    for (const auto& entry : collected) {
      WatchDog* dog = entry.first;
      // Only a dog that is still registered may be touched.
      bool registered = false;
      // The callback may have deleted its dog, so the pointer is only compared until a match is
      // found; reading dogs_index_ through it could touch freed memory.
      for (WatchDog* live : dogs) registered = registered || live == dog;
      if (registered) dog->firing_ = 0;
    }
  }

  absl::Mutex mutex;
  std::vector<WatchDog*> dogs ABSL_GUARDED_BY(mutex);
  int64_t check_interval ABSL_GUARDED_BY(mutex) = 0;
  int64_t last_check ABSL_GUARDED_BY(mutex) = 0;
  int64_t serial_counter ABSL_GUARDED_BY(mutex) = 0;
};

void WatchDog::SetClockForTesting(const Clock& clock) {
  WatchDogRegistry& registry = WatchDogRegistry::Get();
  absl::MutexLock lock(&registry.mutex);
  WatchDogRegistry::Clock() = clock;
}

WatchDog::WatchDog(const std::string& name, int timeout_sec)
    : kernel_thread_id_(CurrentKernelThreadId()),
      pthread_id_(pthread_self()),
      name_(name),
      timeout_sec_(timeout_sec) {
  CHECK_GE(timeout_sec, 1);
  WatchDogRegistry::Get().Add(this, WatchDogRegistry::Clock().now_ticks());
}

WatchDog::~WatchDog() {
  WatchDogRegistry& registry = WatchDogRegistry::Get();
  absl::MutexLock lock(&registry.mutex);
  const pid_t self = CurrentKernelThreadId();
  // The second case lets a callback delete its own dog without waiting for itself forever.
  auto not_firing = [this, self]() { return firing_ == 0 || firing_ == self; };
  // Await() gives up the mutex while waiting and holds it again on return, so no new check can
  // collect the dog before it leaves the list. FinishCallbacks() needs no signal: releasing the
  // mutex makes the condition be tested again.
  registry.mutex.Await(absl::Condition(&not_firing));
  std::vector<WatchDog*>* dogs = &registry.dogs;
  CHECK(dogs_index_ < dogs->size() && (*dogs)[dogs_index_] == this)
      << "Watchdog " << static_cast<const void*>(this) << " not found";
  // Removal moves the last dog into the gap: deleting A from [A, B, C] leaves [C, B], and C's
  // index must become 0 or its own destructor would fail the check above.
  WatchDog* last = dogs->back();
  (*dogs)[dogs_index_] = last;
  last->dogs_index_ = dogs_index_;
  dogs->pop_back();
}

pid_t WatchDog::kernel_thread_id() const {
  absl::MutexLock lock(&WatchDogRegistry::Get().mutex);
  return kernel_thread_id_;
}

void WatchDog::SetCallback(std::shared_ptr<Callback1<WatchDog*>> callback) {
  CHECK(callback == NULL || callback->IsRepeatable()) << "callback should be NULL or repeatable";
  WatchDogRegistry& registry = WatchDogRegistry::Get();
  absl::MutexLock lock(&registry.mutex);
  callback_ = std::move(callback);
}

void WatchDog::Alive() {
  WatchDogRegistry& registry = WatchDogRegistry::Get();
  const int64_t now = WatchDogRegistry::Clock().now_ticks();
  const int64_t timeout = timeout_.load(std::memory_order_relaxed);
  // The deadline moves only when it would move by at least the slack. The first call
  // always goes on: it binds the dog to the calling thread.
  if (bound_ && timeout + now - deadline_.load(std::memory_order_relaxed) < slack_ &&
      !idle_.load(std::memory_order_relaxed)) {
    // With a 10 s timeout and 1 s slack, a call 0.4 s after the last renewal stops here and one
    // after 1 s goes on, so last_alive_ can trail the latest call by just under a second. An idle
    // dog must go on, or its idle mark would never be cleared.
    return;
  }
  WatchDogRegistry::Collected collected;
  {
    absl::MutexLock lock(&registry.mutex);
    // Checking threads read the ids under the registry mutex.
    if (!bound_) {
      kernel_thread_id_ = CurrentKernelThreadId();
      pthread_id_ = pthread_self();
      bound_ = true;
    }
    slack_ = registry.check_interval;
    deadline_.store(now + timeout);
    last_alive_.store(now);
    idle_.store(false);
    // `now` was read before waiting for the mutex, so another thread may have stored a later
    // last_check; the difference is then negative and no second check starts.
    if (now - registry.last_check > registry.check_interval) registry.CheckLocked(now, &collected);
  }
  if (collected.empty()) return;
  // The mutex must be free here: a callback may call kernel_thread_id() or delete its dog, and
  // both lock it.
  for (const auto& entry : collected) entry.second->Run(entry.first);
  registry.FinishCallbacks(collected);
}
