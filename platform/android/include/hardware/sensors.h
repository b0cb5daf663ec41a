// The platform's legacy sensor records, as the sensor service's conversion functions fill
// them for programs written against the old sensor interface. Plain data; any thread.
#ifndef PLATFORM_ANDROID_HARDWARE_SENSORS_H_
#define PLATFORM_ANDROID_HARDWARE_SENSORS_H_

#include <stddef.h>
#include <stdint.h>

#define SENSOR_TYPE_META_DATA 0
#define SENSOR_TYPE_ACCELEROMETER 1
#define SENSOR_TYPE_MAGNETIC_FIELD 2
#define SENSOR_TYPE_ORIENTATION 3
#define SENSOR_TYPE_GYROSCOPE 4
#define SENSOR_TYPE_LIGHT 5
#define SENSOR_TYPE_PRESSURE 6
#define SENSOR_TYPE_PROXIMITY 8

enum { META_DATA_FLUSH_COMPLETE = 1 };

// One sensor of the list (68 bytes on a 32-bit phone: pointers are four bytes there).
typedef struct sensor_t {
  const char* name;
  const char* vendor;
  int version;
  int handle;
  int type;
  float maxRange;
  float resolution;
  float power;  // milliamperes
  int32_t minDelay;
  uint32_t fifoReservedEventCount;
  uint32_t fifoMaxEventCount;
  const char* stringType;
  const char* requiredPermission;
  int32_t maxDelay;
  uint32_t flags;
  void* reserved[2];
} sensor_t;

typedef struct meta_data_event {
  int32_t what;
  int32_t sensor;
} meta_data_event_t;

// One event (104 bytes on every target): the values start at byte 24.
typedef struct sensors_event_t {
  int32_t version;
  int32_t sensor;
  int32_t type;
  int32_t reserved0;
  int64_t timestamp;
  union {
    float data[16];
    meta_data_event_t meta_data;
  };
  uint32_t flags;
  uint32_t reserved1[3];
} sensors_event_t;

static_assert(sizeof(sensors_event_t) == 104, "the legacy event record is 104 bytes");
static_assert(offsetof(sensors_event_t, data) == 24, "event values start at byte 24");

#endif  // PLATFORM_ANDROID_HARDWARE_SENSORS_H_
