// The engine runtime's threading layer: a runnable base, a thread over POSIX threads and a
// one-shot future that carries a status from a worker to the threads that wait on it.
//
// `Runnable::Interrupt` may be called from any thread. A `Thread` is started and joined by its
// owner's thread. A `Future` is set by one thread and may be waited on by any number of others.
#ifndef SPEECH_CORE_THREAD_H_
#define SPEECH_CORE_THREAD_H_

#include <pthread.h>

#include <memory>

#include "absl/synchronization/mutex.h"
#include "speech/common/status.h"

namespace trovi {

// The root of the runtime's class tree; it holds nothing.
class Object {
 public:
  virtual ~Object() = default;
};

class Runnable : public Object {
 public:
  Runnable() = default;
  Runnable(const Runnable&) = delete;
  Runnable& operator=(const Runnable&) = delete;
  ~Runnable() override = default;

  virtual Status Run() = 0;

  // Sets the interrupted flag; a runnable polls it with `interrupted()` to stop early.
  Status Interrupt();
  bool interrupted() const;

 private:
  mutable absl::Mutex lock_;
  bool interrupted_ ABSL_GUARDED_BY(lock_) = false;
};

// How threads are created and joined; tests inject failures. Calls return 0 or an errno value.
class ThreadPlatform {
 public:
  virtual ~ThreadPlatform() = default;
  virtual int Create(pthread_t* thread, void* (*body)(void*), void* argument) = 0;
  virtual int Join(pthread_t thread) = 0;
  // pthread_create and pthread_join with default attributes. Stateless, shared.
  static ThreadPlatform* Posix();
};

class Thread : public Runnable {
 public:
  explicit Thread(ThreadPlatform* platform = ThreadPlatform::Posix());
  ~Thread() override = default;

  // Does nothing.
  Status Run() override;

  // Creates the thread, whose body runs `Run` and keeps its result. CREATE_THREAD_FAILED (logged,
  // with the system's text as message) when it cannot be created or was started already.
  Status Start();
  // Joins the thread. The thread's own result when that is an error; else JOIN_THREAD_FAILED
  // when the join fails (written to stderr, not logged) or the thread was never started.
  Status Join();

  bool started() const { return started_; }

 private:
  static void* Body(void* self);

  ThreadPlatform* platform_;
  pthread_t thread_id_{};
  bool started_ = false;
  std::unique_ptr<Status> result_ = std::make_unique<Status>();
};

class Future {
 public:
  Future() = default;
  Future(const Future&) = delete;
  Future& operator=(const Future&) = delete;
  virtual ~Future() = default;

  // Stores a copy of `status`, marks the future ready and wakes every waiter. A later call
  // replaces the status and wakes them again.
  virtual void Set(const Status& status);
  // Blocks until the future is ready and returns a copy of its status.
  Status Wait();

 private:
  absl::Mutex lock_;
  bool ready_ ABSL_GUARDED_BY(lock_) = false;
  std::unique_ptr<Status> result_ ABSL_GUARDED_BY(lock_);
  absl::CondVar ready_condition_;
};

}  // namespace trovi

#endif  // SPEECH_CORE_THREAD_H_
