// The sensors service, version 1.0, as a client reaches it: getService("default") returns the
// service or null; every call returns its answer in a Return<> that also carries the
// transport's status (isOk() false: the call never reached the service).
//
// The service here is the simulated one of android_platform/sensors_testing.h. Calls may
// come from any thread; poll blocks until it has events or its transport fails.
#ifndef PLATFORM_ANDROID_HARDWARE_SENSORS_V1_0_ISENSORS_H_
#define PLATFORM_ANDROID_HARDWARE_SENSORS_V1_0_ISENSORS_H_

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hardware/sensors.h"

namespace android {

template <typename T>
using sp = std::shared_ptr<T>;

namespace hardware {

template <typename T>
using hidl_vec = std::vector<T>;
using hidl_string = std::string;

// The transport's status of one call.
class TransportStatus {
 public:
  TransportStatus() = default;
  explicit TransportStatus(std::string failure) : ok_(false), description_(std::move(failure)) {}
  bool isOk() const { return ok_; }
  const std::string& description() const { return description_; }

 private:
  bool ok_ = true;
  std::string description_;
};

template <typename T>
class Return : public TransportStatus {
 public:
  Return(T value) : value_(value) {}  // NOLINT: implicit, as service code returns values
  Return(TransportStatus failure, T value) : TransportStatus(std::move(failure)), value_(value) {}
  operator T() const { return value_; }  // NOLINT
  T value() const { return value_; }

 private:
  T value_;
};

template <>
class Return<void> : public TransportStatus {
 public:
  Return() = default;
  explicit Return(TransportStatus status) : TransportStatus(std::move(status)) {}
};

namespace sensors {
namespace V1_0 {

enum class Result : int32_t {
  OK = 0,
  PERMISSION_DENIED = -1,
  NO_MEMORY = -12,
  BAD_VALUE = -22,
  INVALID_OPERATION = -38,
};

enum class SensorType : int32_t {
  META_DATA = 0,
  ACCELEROMETER = 1,
  MAGNETIC_FIELD = 2,
  ORIENTATION = 3,
  GYROSCOPE = 4,
  LIGHT = 5,
  PRESSURE = 6,
  PROXIMITY = 8,
};

enum class MetaDataEventType : uint32_t {
  META_DATA_FLUSH_COMPLETE = 1,
};

struct SensorInfo {
  int32_t sensorHandle = 0;
  hidl_string name;
  hidl_string vendor;
  int32_t version = 1;
  SensorType type = SensorType::ACCELEROMETER;
  hidl_string typeAsString;
  float maxRange = 0;
  float resolution = 0;
  float power = 0;
  int32_t minDelay = 0;
  uint32_t fifoReservedEventCount = 0;
  uint32_t fifoMaxEventCount = 0;
  hidl_string requiredPermission;
  int32_t maxDelay = 0;
  uint64_t flags = 0;
};

struct MetaData {
  MetaDataEventType what = MetaDataEventType::META_DATA_FLUSH_COMPLETE;
};

// The payload: the values of a reading, or the kind of a meta-data event.
struct EventPayload {
  std::array<float, 16> data{};
  MetaData meta;
};

struct Event {
  int64_t timestamp = 0;
  int32_t sensorHandle = 0;
  SensorType sensorType = SensorType::ACCELEROMETER;
  EventPayload u;
};

class ISensors {
 public:
  using getSensorsList_cb = std::function<void(const hidl_vec<SensorInfo>& list)>;
  using poll_cb = std::function<void(Result result, const hidl_vec<Event>& data,
                                     const hidl_vec<SensorInfo>& dynamicSensorsAdded)>;

  virtual ~ISensors() = default;

  virtual Return<void> getSensorsList(getSensorsList_cb callback) = 0;
  virtual Return<Result> activate(int32_t sensorHandle, bool enabled) = 0;
  // Calls `callback` once with up to `maxCount` events; maxCount 0 answers at once.
  virtual Return<void> poll(int32_t maxCount, poll_cb callback) = 0;
  virtual Return<Result> batch(int32_t sensorHandle, int64_t samplingPeriodNs,
                               int64_t maxReportLatencyNs) = 0;
  // Asks for a flush-complete meta-data event of the sensor.
  virtual Return<Result> flush(int32_t sensorHandle) = 0;

  // The registered instance `name`; null when none answers.
  static sp<ISensors> getService(const std::string& name = "default");
};

namespace implementation {

// Fill the legacy records. The name, vendor and permission texts of a converted sensor are
// copies that live as long as the process: sensor lists are read once and kept.
void convertToSensor(const SensorInfo& src, ::sensor_t* dst);
void convertToSensorEvent(const Event& src, ::sensors_event_t* dst);

}  // namespace implementation
}  // namespace V1_0
}  // namespace sensors
}  // namespace hardware
}  // namespace android

#endif  // PLATFORM_ANDROID_HARDWARE_SENSORS_V1_0_ISENSORS_H_
