#include "speech/core/thread.h"

#include <stdio.h>

#include <string>

#include "base/logging.h"

namespace trovi {
namespace {

class PosixThreadPlatform : public ThreadPlatform {
 public:
  int Create(pthread_t* thread, void* (*body)(void*), void* argument) override {
    return pthread_create(thread, nullptr, body, argument);
  }
  int Join(pthread_t thread) override { return pthread_join(thread, nullptr); }
};

}  // namespace

Status Runnable::Interrupt() {
  absl::MutexLock hold(&lock_);
  interrupted_ = true;
  return Status();
}

bool Runnable::interrupted() const {
  absl::MutexLock hold(&lock_);
  return interrupted_;
}

ThreadPlatform* ThreadPlatform::Posix() {
  static PosixThreadPlatform* const posix = new PosixThreadPlatform();
  return posix;
}

Thread::Thread(ThreadPlatform* platform) : platform_(platform) {}

Status Thread::Run() { return Status(); }

void* Thread::Body(void* self) {
  auto* thread = static_cast<Thread*>(self);
  Status result = thread->Run();
  thread->result_ = std::make_unique<Status>(result);
  return nullptr;
}

Status Thread::Start() {
  std::string text = "thread already started";
  if (!started_) {
    const int error = platform_->Create(&thread_id_, &Thread::Body, this);
    if (error == 0) {
      started_ = true;
      return Status();
    }
    text = ::base_logging::StrError(error);
  }
  ::base_logging::LogMessage("core/thread", 40, ::base_logging::ERROR).stream()
      << "Thread create failed: " << text << "\n";
  return Status(CREATE_THREAD_FAILED, text.c_str());
}

Status Thread::Join() {
  if (!started_) {
    fprintf(stderr, "Thread join failed: thread was never started\n");
    return Status(JOIN_THREAD_FAILED, "thread was never started");
  }
  const int error = platform_->Join(thread_id_);
  started_ = false;
  if (result_->code() < 0) return *result_;
  if (error != 0) {
    const std::string text = ::base_logging::StrError(error);
    fprintf(stderr, "Thread join failed: %s\n", text.c_str());
    return Status(JOIN_THREAD_FAILED, text.c_str());
  }
  return Status();
}

void Future::Set(const Status& status) {
  absl::MutexLock hold(&lock_);
  result_ = std::make_unique<Status>(status);
  ready_ = true;
  ready_condition_.SignalAll();
}

Status Future::Wait() {
  absl::MutexLock hold(&lock_);
  while (!ready_) ready_condition_.Wait(&lock_);
  return *result_;
}

}  // namespace trovi
