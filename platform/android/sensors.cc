// The simulated sensors service and the legacy conversions.
#include <string.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "android/hardware/sensors/1.0/ISensors.h"
#include "android_platform/sensors_testing.h"

namespace android {
namespace hardware {
namespace sensors {
namespace V1_0 {
namespace {

// One state for the whole process, shared by the service objects and the control functions below.
// Every access holds mu, and changed is notified after an update that a waiting poll or
// WaitForSensorPollIdle may depend on.
struct ServiceState {
  std::mutex mu;
  std::condition_variable changed;
  bool installed = false;
  // A positive count is used up by getService requests, a negative one keeps the service absent,
  // and zero lets requests through.
  int absent_attempts = 0;
  int requests = 0;
  uint64_t generation = 0;  // advanced by every reset: wakes the polls of the old service
  std::vector<SensorInfo> sensors;
  // Maps a call name such as "poll" to the transport error it returns.
  std::map<std::string, std::string> failing;
  Result poll_result = Result::OK;
  std::deque<Event> queued;
  std::map<int32_t, Event> steady;  // by sensor handle
  std::set<int32_t> active;
  // Polls now inside the wait; each poll raises and lowers its own share.
  int waiting_polls = 0;
  std::vector<android_platform::SensorCall> calls;
};

ServiceState& State() {
  // Allocated once and never destroyed, so a thread still blocked in poll at process exit does not
  // lose the mutex under it.
  static ServiceState* state = new ServiceState;
  return *state;
}

// The caller must hold s.mu. The entry is not consumed, so the named call goes on failing until
// ResetSensors clears it.
TransportStatus FailureLocked(ServiceState& s, const std::string& call) {
  auto it = s.failing.find(call);
  return it == s.failing.end() ? TransportStatus() : TransportStatus(it->second);
}

class SimulatedSensors : public ISensors {
 public:
  explicit SimulatedSensors(uint64_t generation) : generation_(generation) {}

  Return<void> getSensorsList(getSensorsList_cb callback) override {
    std::vector<SensorInfo> list;
    {
      ServiceState& s = State();
      std::lock_guard<std::mutex> lock(s.mu);
      s.calls.push_back({"getSensorsList"});
      TransportStatus status = FailureLocked(s, "getSensorsList");
      if (!status.isOk()) return Return<void>(status);
      list = s.sensors;
    }
    // Runs on a copy and after mu is released, so the callback may call the service or the control
    // functions without deadlocking on the mutex.
    callback(list);
    return {};
  }

  Return<Result> activate(int32_t handle, bool enabled) override {
    ServiceState& s = State();
    std::lock_guard<std::mutex> lock(s.mu);
    s.calls.push_back({"activate", handle, enabled ? 1 : 0});
    TransportStatus status = FailureLocked(s, "activate");
    // A failed call is still in the call log but leaves the active set as it was.
    if (!status.isOk()) return {status, Result::INVALID_OPERATION};
    if (enabled) {
      s.active.insert(handle);
    } else {
      s.active.erase(handle);
    }
    // Switching a sensor on can make its steady reading available to a poll that is already
    // waiting.
    s.changed.notify_all();
    return Result::OK;
  }

  Return<void> poll(int32_t max_count, poll_cb callback) override {
    std::vector<Event> events;
    Result result;
    {
      ServiceState& s = State();
      std::unique_lock<std::mutex> lock(s.mu);
      s.calls.push_back({"poll", max_count});
      TransportStatus status = FailureLocked(s, "poll");
      if (!status.isOk()) return Return<void>(status);
      // Taken before the wait, so SetSensorPollResult does not change the result of a poll already
      // blocked.
      result = s.poll_result;
      // With a scripted error result, or a max_count of zero or less, the poll does not wait and
      // calls back with no events.
      if (max_count > 0 && result == Result::OK) {
        // The steady reading of the first switched-on sensor that has one.
        auto steady_event = [&]() -> const Event* {
          // The map is ordered by handle, so with handles 3 and 7 both active and steady, 3 is the
          // one reported.
          for (const auto& [handle, event] : s.steady) {
            if (s.active.count(handle) > 0) return &event;
          }
          return nullptr;
        };
        auto steady_ready = [&] { return steady_event() != nullptr; };
        ++s.waiting_polls;
        // Wakes WaitForSensorPollIdle, which looks for a raised waiting_polls; the wait below
        // releases mu so that it can look.
        s.changed.notify_all();
        s.changed.wait(lock, [&] {
          return s.generation != generation_ || !s.queued.empty() || steady_ready();
        });
        --s.waiting_polls;
        // Must come before the events are read: a reset empties the queue and the steady readings,
        // and then steady_event() has nothing to point to.
        if (s.generation != generation_) return Return<void>(TransportStatus("service reset"));
        // Queued events go first and in order. With five queued and a max_count of 3, this poll
        // delivers three and the next one two.
        while (!s.queued.empty() && static_cast<int32_t>(events.size()) < max_count) {
          events.push_back(s.queued.front());
          s.queued.pop_front();
        }
        // An empty result means the queue was empty when the wait ended, so a steady reading ended
        // it. The lock has been held since then, so the pointer is not null. The reading stays in
        // place for the next poll.
        if (events.empty()) events.push_back(*steady_event());
      }
    }
    callback(result, events, {});
    return {};
  }

  Return<Result> batch(int32_t handle, int64_t period_ns, int64_t latency_ns) override {
    ServiceState& s = State();
    std::lock_guard<std::mutex> lock(s.mu);
    s.calls.push_back({"batch", handle, period_ns, latency_ns});
    TransportStatus status = FailureLocked(s, "batch");
    if (!status.isOk()) return {status, Result::INVALID_OPERATION};
    return Result::OK;
  }

  Return<Result> flush(int32_t handle) override {
    ServiceState& s = State();
    std::lock_guard<std::mutex> lock(s.mu);
    s.calls.push_back({"flush", handle});
    TransportStatus status = FailureLocked(s, "flush");
    if (!status.isOk()) return {status, Result::INVALID_OPERATION};
    // The completion joins the end of the queue, so a poll delivers it after the events queued
    // before the flush. The handle need not be active.
    s.queued.push_back(android_platform::FlushCompleteEvent(handle));
    s.changed.notify_all();
    return Result::OK;
  }

 private:
  const uint64_t generation_;
};

}  // namespace

sp<ISensors> ISensors::getService(const std::string& name) {
  ServiceState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  // Counted before the checks, so refused requests are included.
  ++s.requests;
  if (name != "default" || !s.installed) return nullptr;
  // With absent_attempts at 2, two requests get null and the third gets the service; at -1 the
  // value is not lowered and each request gets null.
  if (s.absent_attempts != 0) {
    if (s.absent_attempts > 0) --s.absent_attempts;
    return nullptr;
  }
  // The object keeps the current generation; after a reset its waiting polls fail, and the client
  // has to request a new service.
  return std::make_shared<SimulatedSensors>(s.generation);
}

namespace implementation {

void convertToSensor(const SensorInfo& src, ::sensor_t* dst) {
  memset(dst, 0, sizeof(*dst));
  // The strings are heap copies, so dst stays valid after src is gone. They belong to the caller;
  // nothing here frees them.
  dst->name = strdup(src.name.c_str());
  dst->vendor = strdup(src.vendor.c_str());
  dst->version = src.version;
  dst->handle = src.sensorHandle;
  dst->type = static_cast<int>(src.type);
  dst->maxRange = src.maxRange;
  dst->resolution = src.resolution;
  dst->power = src.power;
  dst->minDelay = src.minDelay;
  dst->fifoReservedEventCount = src.fifoReservedEventCount;
  dst->fifoMaxEventCount = src.fifoMaxEventCount;
  dst->stringType = strdup(src.typeAsString.c_str());
  dst->requiredPermission = strdup(src.requiredPermission.c_str());
  dst->maxDelay = src.maxDelay;
  dst->flags = static_cast<uint32_t>(src.flags);
}

void convertToSensorEvent(const Event& src, ::sensors_event_t* dst) {
  memset(dst, 0, sizeof(*dst));
  dst->version = sizeof(*dst);
  dst->sensor = src.sensorHandle;
  dst->type = static_cast<int32_t>(src.sensorType);
  dst->timestamp = src.timestamp;
  // meta_data and data share a union in sensors_event_t, so just the member that the type selects
  // is written.
  if (src.sensorType == SensorType::META_DATA) {
    dst->meta_data.what = static_cast<int32_t>(src.u.meta.what);
    dst->meta_data.sensor = src.sensorHandle;
  } else {
    for (size_t i = 0; i < src.u.data.size(); ++i) dst->data[i] = src.u.data[i];
  }
}

}  // namespace implementation
}  // namespace V1_0
}  // namespace sensors
}  // namespace hardware
}  // namespace android

namespace android_platform {

using android::hardware::sensors::V1_0::State;

// Replaces the whole list. Service objects of any generation read it from the shared state, so
// they report the new list at once.
void InstallSensorService(const std::vector<SensorInfo>& sensors) {
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.installed = true;
  s.sensors = sensors;
}

void SetSensorServiceAbsent(int attempts) {
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.absent_attempts = attempts;
}

void FailSensorTransport(const std::string& call, const std::string& description) {
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.failing[call] = description;
}

void SetSensorPollResult(Result result) {
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.poll_result = result;
}

// Events are delivered whether or not their sensor has been activated; the active set matters for
// steady readings alone.
void QueueSensorEvents(const std::vector<Event>& events) {
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.queued.insert(s.queued.end(), events.begin(), events.end());
  s.changed.notify_all();
}

void SetSteadySensorEvent(const Event& event) {
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  // Keeps one reading per handle, the latest. It is reported when that sensor is active and the
  // queue is empty.
  s.steady[event.sensorHandle] = event;
  s.changed.notify_all();
}

Event SensorReading(int32_t handle, SensorType type, float x, float y, float z) {
  Event event;
  event.sensorHandle = handle;
  event.sensorType = type;
  event.u.data[0] = x;
  event.u.data[1] = y;
  event.u.data[2] = z;
  return event;
}

Event FlushCompleteEvent(int32_t handle) {
  Event event;
  event.sensorHandle = handle;
  event.sensorType = SensorType::META_DATA;
  event.u.meta.what = android::hardware::sensors::V1_0::MetaDataEventType::META_DATA_FLUSH_COMPLETE;
  return event;
}

std::vector<SensorCall> SensorCalls() {
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.calls;
}

// Blocks, with no time limit, until some poll is waiting and nothing is queued. With a single
// polling thread this means that earlier events were delivered and their callback has returned. No
// active sensor may have a steady reading, since polls then finish without releasing the mutex in
// the wait.
void WaitForSensorPollIdle() {
  auto& s = State();
  std::unique_lock<std::mutex> lock(s.mu);
  s.changed.wait(lock, [&] { return s.waiting_polls > 0 && s.queued.empty(); });
}

int SensorServiceRequests() {
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.requests;
}

// Restores the initial state apart from two fields: generation moves on, so that old service
// objects stay outdated, and waiting_polls is left alone because the woken polls still lower it
// themselves.
void ResetSensors() {
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  ++s.generation;
  s.installed = false;
  s.absent_attempts = 0;
  s.requests = 0;
  s.sensors.clear();
  s.failing.clear();
  s.poll_result = Result::OK;
  s.queued.clear();
  s.steady.clear();
  s.active.clear();
  s.calls.clear();
  s.changed.notify_all();
}

}  // namespace android_platform
