// CallLog: an ordered, thread-safe list of the callbacks a test's recording objects saw.
#ifndef CAMERA_GRAPH_TESTING_CALL_LOG_H_
#define CAMERA_GRAPH_TESTING_CALL_LOG_H_

#include <string>
#include <utility>
#include <vector>

#include "absl/synchronization/mutex.h"

namespace mauk {
namespace tesk {
namespace testing {

class CallLog {
 public:
  void Add(std::string entry) {
    absl::MutexLock lock(&mutex_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> Take() {
    absl::MutexLock lock(&mutex_);
    return std::move(entries_);
  }

 private:
  absl::Mutex mutex_;
  std::vector<std::string> entries_;
};

}  // namespace testing
}  // namespace tesk
}  // namespace mauk

#endif  // CAMERA_GRAPH_TESTING_CALL_LOG_H_
