// A record of the thread that started a run, and the check that later steps of the run
// happen on that thread. A mismatch is logged, not prevented.
#ifndef FILESYNC_BASE_CLIENT_BASE_THREAD_CHECKER_H_
#define FILESYNC_BASE_CLIENT_BASE_THREAD_CHECKER_H_

#include <cstdint>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/trace_site.h"

namespace vasko {

class ThreadChecker {
 public:
  ThreadChecker() : thread_id_(CurrentKernelThreadId()) {}

  // Logs when the calling thread is not the one that built the checker.
  void AssertCalledOnConstructionThread(const TraceSite& location) const {
    const int64_t current = CurrentKernelThreadId();
    if (current == thread_id_) return;
    VASKO_LOG_ERROR("Location: %s:%s:%d - Current thread-ID: %llu vs construction thread-ID: %llu",
                    location.file, location.base_name, location.line,
                    static_cast<unsigned long long>(current),
                    static_cast<unsigned long long>(thread_id_));
  }

  int64_t thread_id() const { return thread_id_; }

 private:
  const int64_t thread_id_;
};

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_BASE_THREAD_CHECKER_H_
