/*
 * Turns spans and thread starts into TraceEvent records for a recorder that the tracer holds
 * weakly. A start call returns null unless a flag allows the span; otherwise the span takes an id,
 * starts its stopwatches and runs Begin, and its destructor runs End. Both steps look the recorder
 * up afresh through the tracer, so a replacement takes over at once and a vanished recorder leads
 * to an error line. The tracer has to outlive its spans, since they reach back to it until they
 * are destroyed.
 */
#include "filesync/base/client/base/tracing.h"

#include "filesync/proto/enum_names.h"

namespace vasko {
namespace {

// The event kinds of TraceEvent.type.
constexpr int kThreadRecord = 1;
constexpr int kBeginEvent = 2;
constexpr int kEndEvent = 3;

void SetType(TraceEvent* event, int type) {
  event->set_type(static_cast<decltype(event->type())>(type));
}

// Every span and every thread record takes the next id.
std::atomic<uint64_t> next_event_id{1};

uint64_t TakeEventId() { return next_event_id.fetch_add(1); }

}  // namespace

// The stopwatches started here are the zero point for the times in span events; thread records are
// not shifted by them.
Tracer::Tracer(std::weak_ptr<TraceRecorder> recorder, const Clock* clock)
    : clock_(clock),
      creation_cpu_(clock),
      creation_time_(clock),
      creating_thread_(CurrentKernelThreadId()),
      recorder_(std::move(recorder)) {}

// Stores the outcome rather than plain true, so calling it after the recorder has gone also
// switches recording off. The flag does not change when the recorder dies later, which is why
// Begin and End check again.
void Tracer::Enable() { enabled_.store(LockRecorder() != nullptr); }

void Tracer::EnableFieldEvents(bool enable) {
  field_events_.store(enable && LockRecorder() != nullptr);
}

std::weak_ptr<TraceRecorder> Tracer::recorder() const {
  std::lock_guard<std::mutex> lock(recorder_mutex_);
  return recorder_;
}

void Tracer::SetRecorder(std::weak_ptr<TraceRecorder> recorder) {
  std::lock_guard<std::mutex> lock(recorder_mutex_);
  recorder_ = std::move(recorder);
}

// The strong pointer keeps the recorder alive while the caller uses it, after the mutex is
// released; recorder calls therefore run without recorder_mutex_ held.
std::shared_ptr<TraceRecorder> Tracer::LockRecorder() const {
  std::lock_guard<std::mutex> lock(recorder_mutex_);
  return recorder_.lock();
}

void Tracer::RecordNewThread(const std::string& name, int64_t thread_id, int64_t time_micros) {
  std::shared_ptr<TraceRecorder> recorder = LockRecorder();
  if (recorder == nullptr) {
    VASKO_LOG_ERROR("Recording new thread beyond trace recorder's lifetime.");
    return;
  }
  // The lock covers the test and set alone, so of several threads arriving together just one sees
  // first as true. Recording happens after it is released, so another thread's record can get in
  // ahead of the "Vasko" one.
  bool first;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    first = !first_thread_recorded_;
    first_thread_recorded_ = true;
  }
  auto record = [&recorder](const std::string& thread_name, int64_t id, int64_t micros) {
    TraceEvent event;
    SetType(&event, kThreadRecord);
    event.set_id(TakeEventId());
    event.set_thread_id(id);
    event.set_time_micros(micros);
    event.set_name(thread_name);
    recorder->Record(event);
  };
  // Id 0 stands for the creating thread. The flag is already set by now, so if this is the
  // tracer's first call, no "Vasko" record follows later: the thread has been announced under the
  // given name.
  if (thread_id == 0) {
    record(name, creating_thread_, time_micros);
    return;
  }
  if (first) record("Vasko", creating_thread_, NanosToMicros(creation_time_.start_nanos()));
  record(name, thread_id, time_micros);
}

std::shared_ptr<TraceSpan> Tracer::StartSpan(
    const TraceSite& location, std::string name,
    std::vector<std::pair<std::string, std::string>> arguments) {
  if (!enabled_.load()) return nullptr;
  std::shared_ptr<TraceSpan> span(new TraceSpan(this, location, std::move(name),
                                                std::move(arguments), UNKNOWN_FIELD_EVENT));
  span->Begin();
  return span;
}

std::shared_ptr<TraceSpan> Tracer::StartFieldEventSpan(
    const TraceSite& location, FieldEvent field_event,
    std::vector<std::pair<std::string, std::string>> arguments) {
  if (!enabled_.load() && !field_events_.load()) return nullptr;
  return StartFieldEventSpan(location, ::vasko::FieldEvent_Name(static_cast<int32_t>(field_event)),
                             field_event, std::move(arguments));
}

std::shared_ptr<TraceSpan> Tracer::StartFieldEventSpan(
    const TraceSite& location, std::string name, FieldEvent field_event,
    std::vector<std::pair<std::string, std::string>> arguments) {
  // Either flag is enough, because Begin and End decide separately what goes to the field
  // callbacks and what becomes a TraceEvent.
  if (!enabled_.load() && !field_events_.load()) return nullptr;
  std::shared_ptr<TraceSpan> span(
      new TraceSpan(this, location, std::move(name), std::move(arguments), field_event));
  span->Begin();
  return span;
}

TraceSpan::TraceSpan(Tracer* tracer, const TraceSite& location, std::string name,
                     std::vector<std::pair<std::string, std::string>> arguments,
                     FieldEvent field_event)
    : location_(location),
      name_(std::move(name)),
      arguments_(std::move(arguments)),
      id_(TakeEventId()),
      tracer_(tracer),
      field_event_(field_event),
      cpu_start_(tracer->clock_),
      wall_start_(tracer->clock_) {}

void TraceSpan::Begin() {
  std::shared_ptr<TraceRecorder> recorder = tracer_->LockRecorder();
  if (recorder == nullptr) {
    VASKO_LOG_ERROR("Beginning trace events beyond trace recorder's lifetime.");
    return;
  }
  if (location_.level <= kLogDebug) {
    LogPrintf(kLogDebug, &location_, "> %s[%llu]", name_.c_str(),
              static_cast<unsigned long long>(id_));
    for (const auto& [key, value] : arguments_) {
      LogPrintf(kLogDebug, &location_, ": %s = %s", key.c_str(), value.c_str());
    }
  }
  if (tracer_->field_events_.load() && field_event_ != UNKNOWN_FIELD_EVENT) {
    recorder->BeginFieldEvent(field_event_, id_);
  }
  if (tracer_->enabled_.load()) {
    TraceEvent event;
    SetType(&event, kBeginEvent);
    event.set_id(id_);
    event.set_thread_id(CurrentKernelThreadId());
    // Subtracts in nanoseconds and divides once, so rounding touches the difference alone:
    // creation at 1999 and start at 2000 give 0, where dividing first would give 2 - 1 = 1.
    event.set_time_micros((wall_start_.start_nanos() - tracer_->creation_time_.start_nanos()) /
                          1000);
    event.set_cpu_time_micros(cpu_start_.start_micros() -
                              tracer_->creation_cpu_.start_micros());
    ::vasko::TraceLocation* location = event.mutable_location();
    location->set_file_name(location_.base_name == nullptr ? "" : location_.base_name);
    location->set_label(location_.function == nullptr ? "" : location_.function);
    location->set_line(location_.line);
    event.set_name(name_);
    for (const auto& [key, value] : arguments_) {
      TraceEventArgument* argument = event.add_arguments();
      argument->set_name(key);
      argument->set_value(value);
    }
    recorder->Record(event);
    // Ties the end event to a recorded begin: enabling the tracer while a span is open yields no
    // lone end event, and there is no flag check at the end to cut a pair short.
    begun_ = true;
  }
}

TraceSpan::~TraceSpan() { End(); }

void TraceSpan::End() {
  std::shared_ptr<TraceRecorder> recorder = tracer_->LockRecorder();
  if (recorder == nullptr) {
    VASKO_LOG_ERROR("Ending trace events beyond trace recorder's lifetime.");
    return;
  }
  // Both readings come first so that the logging and callbacks below do not count towards the
  // span.
  const int64_t wall = wall_start_.ElapsedMicros();
  const int64_t cpu = cpu_start_.ElapsedMicros();
  if (location_.level <= kLogDebug) {
    static const LogSite end_site("trace_end", "", 0);
    LogPrintf(kLogDebug, &end_site, "< %s[%llu] %.01f(wall) %.01f(cpu)", name_.c_str(),
              static_cast<unsigned long long>(id_), wall / 1000.0, cpu / 1000.0);
  }
  if (tracer_->field_events_.load() && field_event_ != UNKNOWN_FIELD_EVENT) {
    recorder->EndFieldEvent(field_event_, failed_, id_);
  }
  if (begun_) {
    TraceEvent event;
    SetType(&event, kEndEvent);
    event.set_id(id_);
    event.set_thread_id(CurrentKernelThreadId());
    // Adds the reading taken above instead of asking the clock again, so the event and the log
    // line agree on the duration.
    event.set_time_micros((wall_start_.start_nanos() - tracer_->creation_time_.start_nanos()) /
                              1000 +
                          wall);
    event.set_cpu_time_micros(cpu_start_.start_micros() + cpu -
                              tracer_->creation_cpu_.start_micros());
    recorder->Record(event);
  }
}

}  // namespace vasko
