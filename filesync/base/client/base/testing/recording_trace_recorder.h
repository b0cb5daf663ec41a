// A TraceRecorder for tests: keeps every event and field-event call, thread-safely.
#ifndef FILESYNC_BASE_CLIENT_BASE_TESTING_RECORDING_TRACE_RECORDER_H_
#define FILESYNC_BASE_CLIENT_BASE_TESTING_RECORDING_TRACE_RECORDER_H_

#include <mutex>
#include <string>
#include <vector>

#include "filesync/base/client/base/tracing.h"

namespace vasko {

// Keeps trace calls in memory so that a test can check them afterwards. The recording methods
// append to two lists under one mutex, and the readers return copies made under the same mutex. A
// copy is therefore a snapshot: later calls do not change it.
class RecordingTraceRecorder : public TraceRecorder {
 public:
  void Record(const TraceEvent& event) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
  }
  void BeginFieldEvent(FieldEvent field_event, uint64_t span_id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The event goes in as its number: value 3 on span 7 gives "begin 3 7", and its end "end 3 ok
    // 7" or "end 3 failed 7".
    field_calls_.push_back("begin " + std::to_string(field_event) + " " +
                           std::to_string(span_id));
  }
  void EndFieldEvent(FieldEvent field_event, bool failed, uint64_t span_id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    field_calls_.push_back("end " + std::to_string(field_event) + (failed ? " failed " : " ok ") +
                           std::to_string(span_id));
  }

  std::vector<TraceEvent> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // The labels of the begin events, in order.
  std::vector<std::string> span_labels() const {
    std::vector<std::string> labels;
    // events() takes the mutex itself; holding it here too would deadlock, as std::mutex is not
    // recursive.
    for (const TraceEvent& event : events()) {
      if (event.has_location()) labels.push_back(event.location().label());
    }
    return labels;
  }
  std::vector<std::string> field_calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return field_calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<TraceEvent> events_;
  std::vector<std::string> field_calls_;
};

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_BASE_TESTING_RECORDING_TRACE_RECORDER_H_
