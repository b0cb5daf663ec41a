// WatchDog: watches one thread that promises to call Alive() at least once per timeout.
//
// All watchdogs share one registry. Checking is done by whichever watched thread calls
// Alive() next, at most once per check interval (one second), so no extra thread exists.
// An expired dog runs its callback (on the checking thread, once per timeout while the
// hang lasts) or, without one, logs a report with the thread's stack and ends the process.
// Alive() and the idle mark belong to the watched thread; the rest is thread-safe.
#ifndef BASE_THREAD_WATCHDOG_H_
#define BASE_THREAD_WATCHDOG_H_

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/callback.h"

class WatchDog {
 public:
  // timeout_sec must be at least 1 (fatal otherwise).
  WatchDog(const std::string& name, int timeout_sec);
  // Waits for a callback of this dog that another thread is running.
  virtual ~WatchDog();
  WatchDog(const WatchDog&) = delete;
  WatchDog& operator=(const WatchDog&) = delete;

  // The watched thread reports progress.
  void Alive();
  // The watched thread waits for work and must not be reported; the next Alive() ends it.
  void SetIdle() { idle_.store(true, std::memory_order_release); }
  // Null or repeatable (fatal otherwise); the dog shares ownership.
  void SetCallback(std::shared_ptr<Callback1<WatchDog*>> callback);

  const std::string& name() const { return name_; }
  // The watched thread's kernel id: the constructing thread's until the first Alive(),
  // which binds the dog to its caller. Takes the registry mutex (callbacks run without it).
  pid_t kernel_thread_id() const;
  int timeout_sec() const { return timeout_sec_; }

  // Where the watchdogs read time: a tick counter and its rate. The cycle counter unless a
  // test replaces it (before the first dog exists).
  struct Clock {
    int64_t (*now_ticks)();
    double ticks_per_second;
  };
  static void SetClockForTesting(const Clock& clock);

 private:
  friend class WatchDogRegistry;

  std::atomic<int64_t> deadline_{0};
  std::atomic<int64_t> last_alive_{0};
  int64_t slack_ = 0;
  bool bound_ = false;  // the watched thread's; set under the registry mutex
  std::atomic<bool> idle_{false};
  pid_t kernel_thread_id_;  // both ids: changed and read by others under the registry mutex
  pthread_t pthread_id_;
  std::shared_ptr<Callback1<WatchDog*>> callback_;
  pid_t firing_ = 0;
  int64_t serial_ = 0;
  size_t dogs_index_ = 0;
  const std::string name_;
  const int timeout_sec_;
  std::atomic<int64_t> timeout_{0};
};

#endif  // BASE_THREAD_WATCHDOG_H_
