// ThreadChecker: a record of the thread that built its owner, and two checks of the
// calling thread against it. A failed check writes one error line through the core
// logger and the caller carries on: nothing is enforced.
//
// The owner fills the checker (as a rule in its constructor) before sharing itself with
// other threads; the checks only read it, take no lock and may run on any thread at once.
// The comparison is of kernel thread ids only: a later thread that the kernel gives the
// same id passes.
#ifndef FILESYNC_BASE_CLIENT_BASE_THREAD_CHECKER_H_
#define FILESYNC_BASE_CLIENT_BASE_THREAD_CHECKER_H_

#include <cstdint>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/trace_site.h"

namespace vasko {

class ThreadChecker {
 public:
  ThreadChecker() : thread_id_(CurrentKernelThreadId()) {}

  // Logs "Location: <file>:<base name>:<line> - Current thread-ID: <now> vs construction
  // thread-ID: <recorded>" when the calling thread is not the one that built the checker.
  void AssertCalledOnConstructionThread(const TraceSite& location) const {
    const int64_t current = CurrentKernelThreadId();
    if (current == thread_id_) return;
    VASKO_LOG_ERROR("Location: %s:%s:%d - Current thread-ID: %llu vs construction thread-ID: %llu",
                    location.file, location.base_name, location.line,
                    static_cast<unsigned long long>(current),
                    static_cast<unsigned long long>(thread_id_));
  }

  // Logs "Location: <file>:<base name>:<line> - Running on construction thread (ID:
  // <recorded>)" when the calling thread is the one that built the checker; for code that
  // blocks on another thread and would wait on itself.
  void AssertNotCalledOnConstructionThread(const TraceSite& location) const {
    if (CurrentKernelThreadId() != thread_id_) return;
    VASKO_LOG_ERROR("Location: %s:%s:%d - Running on construction thread (ID: %llu)",
                    location.file, location.base_name, location.line,
                    static_cast<unsigned long long>(thread_id_));
  }

  int64_t thread_id() const { return thread_id_; }

 private:
  const int64_t thread_id_;
};

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_BASE_THREAD_CHECKER_H_
