// Sensor access of remotebench: the connection to the platform's sensors service (through
// the connection helper both programs share), the sensor list, switching a sensor by its
// handle, polling events into a 16-event buffer, finding a sensor by type, and the liveness
// check that switches a sensor on and waits for any event.
//
// Called from the main thread. Pollers run on one worker thread at a time and are stopped
// by a flag and a flush of their sensor, which wakes their poll (never by a signal).
#ifndef FACTORY_TEST_REMOTEBENCH_SENSOR_ACCESS_H_
#define FACTORY_TEST_REMOTEBENCH_SENSOR_ACCESS_H_

#include <atomic>
#include <vector>

#include "factory_test/common/sensor_connection.h"
#include "hardware/sensors.h"

namespace remotebench {

inline constexpr int kSensorEventSlots = 16;

class SensorAccess {
 public:
  SensorAccess() = default;
  // Frees the texts of every listed record (the conversion allocates them).
  ~SensorAccess();
  SensorAccess(const SensorAccess&) = delete;
  SensorAccess& operator=(const SensorAccess&) = delete;

  // `sensorOpen`: connects (10 attempts, 100 ms apart) and reads the list; 0 or -1.
  int sensorOpen();
  // `sensor_getlist`: appends the service's list (power floored) and sets the count; 1, or -1
  // when the service is unreachable.
  int sensor_getlist();
  // `sensor_poll`: up to `max` events into `buffer`; their number, or -1.
  int sensor_poll(sensors_event_t* buffer, int max);
  // `sensorActivate`: the liveness check of the first sensor of `type`: switched on, any event
  // within 1.9 s (scaled), switched off; 0 or -1.
  int sensorActivate(int type);
  int sensorClose();
  // `SKD_sensorgetid`: the first listed sensor of `type`: its handle and index; the type, or -1
  // (outputs left as they were).
  int SKD_sensorgetid(int type, int* handle, int* index);
  // `SKD_sensorActivate`: enable 1 first switches the sensor off and waits 200 ms (scaled).
  int SKD_sensorActivate(int handle, int enable);
  // `SKD_sensorGetdata`: clears the event buffer and polls up to 16 events into it; their
  // number, or -1.
  int SKD_sensorGetdata();
  // Asks for a flush-complete event of `handle`: wakes a poll waiting on it.
  void Flush(int handle);
  // `get_sensor_data`: the liveness check's worker: one poll of up to 16 events; `*flag`
  // becomes 0 when events came, else the failure is logged and `*flag` is left as it was.
  // There is no `thread_exit_handler`: a waiting worker is woken by a flush of its sensor,
  // since ending a thread from a signal handler would skip its unwinding and its locks.
  void get_sensor_data(int* flag);

  const sensors_event_t* events() const { return events_; }
  int sensor_count() const { return count_; }

 private:
  factory_sensors::sp<factory_sensors::ISensors> service_;
  std::vector<sensor_t> list_;
  int count_ = 0;
  sensors_event_t events_[kSensorEventSlots] = {};
};

}  // namespace remotebench

#endif  // FACTORY_TEST_REMOTEBENCH_SENSOR_ACCESS_H_
