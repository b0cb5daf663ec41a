// Optional tracing of the file-sync core.
//
// A Tracer is handed (possibly null) to the core's components. Each traced operation
// opens a TraceSpan; the span becomes a begin and an end vasko::TraceEvent delivered to
// the TraceRecorder attached to the tracer. Threads are announced with thread records.
// Sites whose log level is debug also log their spans. The tracer never owns its
// recorder; once the recorder is gone, spans and records are dropped with a log line.
//
// Spans may start and end on any thread; the recorder is called on the calling thread
// and must be thread-safe. A Tracer must outlive its spans.
#ifndef FILESYNC_BASE_CLIENT_BASE_TRACING_H_
#define FILESYNC_BASE_CLIENT_BASE_TRACING_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "filesync/base/client/base/clock.h"
#include "filesync/base/client/base/trace_site.h"
#include "vasko/client/proto/vasko_proto_portable.pb.h"

namespace vasko {

class TraceRecorder {
 public:
  virtual ~TraceRecorder() = default;
  virtual void Record(const TraceEvent& event) = 0;
  virtual void BeginFieldEvent(FieldEvent field_event, uint64_t span_id) = 0;
  virtual void EndFieldEvent(FieldEvent field_event, bool failed, uint64_t span_id) = 0;
};

class Tracer;

// One traced operation; it ends (end event, end log line) when its last reference goes.
class TraceSpan {
 public:
  ~TraceSpan();
  TraceSpan(const TraceSpan&) = delete;
  TraceSpan& operator=(const TraceSpan&) = delete;

  // Drops the handle's reference (the span ends when no reference remains).
  static void End(std::shared_ptr<TraceSpan>& span) { span.reset(); }
  // Marks the span failed; nothing for a null handle.
  static void SetFailed(const std::shared_ptr<TraceSpan>& span, bool failed) {
    if (span != nullptr) span->failed_ = failed;
  }

  uint64_t id() const { return id_; }

 private:
  friend class Tracer;
  TraceSpan(Tracer* tracer, const TraceSite& location, std::string name,
            std::vector<std::pair<std::string, std::string>> arguments, FieldEvent field_event);
  void Begin();
  // The span's last step, run by the destructor (its lines name the step "End").
  void End();

  const TraceSite& location_;
  const std::string name_;
  const std::vector<std::pair<std::string, std::string>> arguments_;
  const uint64_t id_;
  Tracer* const tracer_;
  const FieldEvent field_event_;
  const ThreadCpuTimer cpu_start_;
  const Stopwatch wall_start_;
  bool failed_ = false;
  bool begun_ = false;
};

class Tracer {
 public:
  // `clock` is read for every time stamp (tests pass a FakeClock); it must outlive the
  // tracer.
  explicit Tracer(std::weak_ptr<TraceRecorder> recorder, const Clock* clock = Clock::Real());

  // Turns span recording on when the recorder is alive (else off).
  void Enable();
  // Turns field-event notifications on or off; off when the recorder is gone.
  void EnableFieldEvents(bool enable);
  bool enabled() const { return enabled_.load(); }
  bool field_events() const { return field_events_.load(); }

  // The recorder the tracer reports to now (may have expired). Any thread.
  std::weak_ptr<TraceRecorder> recorder() const;
  // Points the tracer at `recorder` from now on (the threaded client adapter puts its
  // own wrapper in front of the previous one). Any thread; spans that are running
  // report their remaining records to whichever recorder is current when they do.
  void SetRecorder(std::weak_ptr<TraceRecorder> recorder);

  // Records a thread. With thread_id 0, the record is for the creating thread at
  // `time_micros`; otherwise the first record made also announces the creating thread
  // as "Vasko" at the tracer's creation time.
  void RecordNewThread(const std::string& name, int64_t thread_id = 0, int64_t time_micros = 0);

  // A null span when recording is off; else the begun span.
  std::shared_ptr<TraceSpan> StartSpan(const TraceSite& location, std::string name,
                                       std::vector<std::pair<std::string, std::string>> arguments);
  // A span named after `field_event`; opened when recording or field events are on.
  std::shared_ptr<TraceSpan> StartFieldEventSpan(
      const TraceSite& location, FieldEvent field_event,
      std::vector<std::pair<std::string, std::string>> arguments);
  // The same under a name of the caller's choosing.
  std::shared_ptr<TraceSpan> StartFieldEventSpan(
      const TraceSite& location, std::string name, FieldEvent field_event,
      std::vector<std::pair<std::string, std::string>> arguments);

 private:
  friend class TraceSpan;

  std::shared_ptr<TraceRecorder> LockRecorder() const;

  const Clock* const clock_;
  const ThreadCpuTimer creation_cpu_;
  const Stopwatch creation_time_;
  const int64_t creating_thread_;
  mutable std::mutex recorder_mutex_;
  std::weak_ptr<TraceRecorder> recorder_;  // guarded by recorder_mutex_
  std::atomic<bool> enabled_{false};
  std::atomic<bool> field_events_{false};
  std::mutex mutex_;
  bool first_thread_recorded_ = false;
};

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_BASE_TRACING_H_
